// Golden pictures: one rectangle of a harness screenshot compared with a PNG
// stored under tests/data/golden. Only the rectangle of the panel a test is
// about is compared, so changes elsewhere in the window leave it alone.
//
// ZINVO_UPDATE_GOLDENS=1 rewrites the stored pictures from this run instead
// of comparing; look at them before committing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zinvo/media/still.hpp"
#include "zinvo/testing/support.hpp"
#include "zinvo/ui/draw.hpp"

namespace zinvo::test {

// An RGB picture as decode_still gives it.
struct GoldenPixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// The pixels of `r` (logical pixels of a scale-1 screenshot, widened to whole
// pixels and cut to the picture).
inline GoldenPixels crop(const RgbImage& image, Rect r) {
  auto clamp_x = [&](float v) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(image.width)));
  };
  auto clamp_y = [&](float v) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(image.height)));
  };
  const std::uint32_t x0 = clamp_x(std::floor(r.x)), x1 = clamp_x(std::ceil(r.x + r.w));
  const std::uint32_t y0 = clamp_y(std::floor(r.y)), y1 = clamp_y(std::ceil(r.y + r.h));
  GoldenPixels out;
  out.width = x1 > x0 ? x1 - x0 : 0;
  out.height = y1 > y0 ? y1 - y0 : 0;
  out.rgb.reserve(std::size_t{out.width} * out.height * 3);
  for (std::uint32_t y = y0; y < y0 + out.height; ++y) {
    const auto row = image.rgb.begin() + (std::size_t{y} * image.width + x0) * 3;
    out.rgb.insert(out.rgb.end(), row, row + std::size_t{out.width} * 3);
  }
  return out;
}

inline void write_golden_png(const std::filesystem::path& path, const GoldenPixels& p) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(std::size_t{p.width} * p.height * 4);
  for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
    rgba.insert(rgba.end(), {p.rgb[i], p.rgb[i + 1], p.rgb[i + 2], 255});
  }
  auto png = encode_png(rgba, p.width, p.height);
  ASSERT_TRUE(png) << png.error();
  zinvo::testing::write_file(path, *png);
}

// Compares `region` of the screenshot `shot` with the golden `name`. A pixel
// differs when one channel is off by more than 24, and up to one pixel in a
// thousand may differ: room for a rasteriser's edge and glyph noise (runs on
// one machine agree exactly), while a moved or missing shape, badge or word
// is caught. On a mismatch this run's picture is written to the working
// folder as <name>.actual.png.
inline void expect_golden(const std::filesystem::path& shot, Rect region, const std::string& name) {
  auto image = decode_still(shot);
  ASSERT_TRUE(image) << "no screenshot " << shot;
  const GoldenPixels got = crop(*image, region);
  ASSERT_GT(got.width * got.height, 0u) << name << ": empty region";
  const std::filesystem::path golden =
      std::filesystem::path(ZINVO_TEST_DATA_DIR) / "golden" / (name + ".png");
  if (const char* update = std::getenv("ZINVO_UPDATE_GOLDENS");
      update && std::string(update) == "1") {
    write_golden_png(golden, got);
    std::printf("updated %s\n", golden.string().c_str());
    return;
  }
  auto want = decode_still(golden);
  ASSERT_TRUE(want) << "no golden " << golden << " (write it with ZINVO_UPDATE_GOLDENS=1)";
  const std::filesystem::path actual = std::filesystem::current_path() / (name + ".actual.png");
  if (want->width != got.width || want->height != got.height) {
    write_golden_png(actual, got);
    FAIL() << name << ": " << got.width << "x" << got.height << " against the golden's "
           << want->width << "x" << want->height << "; see " << actual;
  }
  std::size_t off = 0;
  for (std::size_t i = 0; i < got.rgb.size(); i += 3) {
    bool differs = false;
    for (std::size_t c = 0; c < 3; ++c) {
      differs = differs || std::abs(int(got.rgb[i + c]) - int(want->rgb[i + c])) > 24;
    }
    off += differs;
  }
  const std::size_t pixels = got.rgb.size() / 3;
  if (off * 1000 > pixels) {
    write_golden_png(actual, got);
    ADD_FAILURE() << name << ": " << off << " of " << pixels << " pixels differ; see " << actual;
  }
}

}  // namespace zinvo::test
