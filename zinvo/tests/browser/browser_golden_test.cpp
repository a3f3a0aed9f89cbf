// The browser panel as a person sees it: one harness screenshot per tab of a
// project with two media, each compared with its golden picture over the
// panel's rectangle once the thumbnails and preview tiles are drawn.
#include <gtest/gtest.h>

#include <cmath>

#include "golden_image.hpp"
#include "zinvo/app/browser_panel.hpp"
#include "zinvo/app/prefs.hpp"
#include "zinvo/app/window.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/engine/project_file.hpp"

namespace zinvo {
namespace {

constexpr std::uint32_t kWindowW = 1280, kWindowH = 800;
constexpr std::uint32_t kVideoW = 160, kVideoH = 90;

// A lossless 160 × 90 container of 60 frames at 30 fps: a horizontal luma
// ramp tinted by (cb, cr) with a dark square near the top-left corner, so
// that each thumbnail shows which media it is.
void write_media(const std::filesystem::path& path, std::uint8_t cb_value, std::uint8_t cr_value) {
  const FrameFormat format{kVideoW, kVideoH, 8, Chroma::C420};
  auto params = CodecParams::create(format, Quality::lossless());
  ASSERT_TRUE(params);
  ContainerMeta meta;
  meta.video = ContainerVideo{kVideoW, kVideoH, 8, Chroma::C420, {}, 30, 1, 0, 0.0f};
  auto writer = ContainerWriter::create(path, meta);
  ASSERT_TRUE(writer);
  const std::size_t cw = format.chroma_width(), ch = (kVideoH + 1) / 2;
  const std::vector<std::uint8_t> cb(cw * ch, cb_value), cr(cw * ch, cr_value);
  std::vector<std::uint8_t> y(std::size_t{kVideoW} * kVideoH);
  for (std::uint32_t row = 0; row < kVideoH; ++row) {
    for (std::uint32_t col = 0; col < kVideoW; ++col) {
      const bool square = row >= 10 && row < 35 && col >= 10 && col < 35;
      y[row * kVideoW + col] = square ? 24 : static_cast<std::uint8_t>(50 + col);
    }
  }
  SourcePlanes::Planar8 planes{{y, cb, cr}, {kVideoW, cw, cw}};
  std::vector<std::uint8_t> coded;
  ASSERT_TRUE(frame::encode_frame(*params, planes, coded));
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(writer->add_frame(coded));
  ASSERT_TRUE(writer->finish());
}

// A 640 × 360 project with the media "beach" and "city", nothing placed.
std::filesystem::path write_fixture(const std::filesystem::path& dir) {
  write_media(dir / "beach.znv", 150, 110);
  write_media(dir / "city.znv", 100, 165);
  Project p = Project::new_project("Browser", Settings{640, 360, 30, 1});
  std::uint32_t id = 1;
  for (const char* name : {"beach", "city"}) {
    Media m;
    m.id = id++;
    m.name = std::string(name) + ".mp4";
    m.source = dir / m.name;  // not there: the cache container is used as it is
    m.cache = dir / (std::string(name) + ".znv");
    m.video = VideoMeta{kVideoW, kVideoH, 30, 1, 60, 8};
    m.duration = 2;
    p.media.push_back(m);
  }
  p.next_id = id;
  const std::filesystem::path file = dir / "browser.zinvo";
  zinvo::testing::write_file(file, *project_to_json(p));
  return file;
}

// The browser panel at the harness size with the default panel sizes.
Rect browser_rect() {
  Prefs p;
  float left = p.left_w, right = p.right_w;
  return window_layout({0, 0, float(kWindowW), float(kWindowH)}, left, right, p.top_frac, false)
      .browser;
}

// The centre of tab `i` in the panel's strip: six equal tabs across the
// panel less 6 px each side, 6 px below its top and 46 px high.
std::string tab_centre(std::size_t i) {
  const Rect b = browser_rect();
  const float t = (b.w - 12) / 6;
  return std::to_string(std::lround(b.x + 6 + (static_cast<float>(i) + 0.5f) * t)) + "," +
         std::to_string(std::lround(b.y + 29));
}

// Takes a screenshot of the fixture with tab `tab` chosen, the pointer moved
// off the window (nothing hovered) and the pictures waited for.
void expect_tab_golden(std::size_t tab, const std::string& name) {
  const auto dir = zinvo::testing::make_temp_dir("golden-browser");
  const std::filesystem::path png = dir / "out.png";
  const std::string d = dir.string();
  const auto run = zinvo::testing::run_process(
      {ZINVO_EDITOR_PATH, "--shot", png.string(), "--size",
       std::to_string(kWindowW) + "x" + std::to_string(kWindowH), write_fixture(dir).string(),
       "--script", "click " + tab_centre(tab) + "; move -10,-10; settle"},
      {},
      {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
       "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
       "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
  ASSERT_EQ(run.status, 0) << run.err;
  test::expect_golden(png, browser_rect(), name);
}

TEST(BrowserGolden, MediaTabShowsBothThumbnails) {
  expect_tab_golden(browser::kMediaTab, "browser_media");
}

TEST(BrowserGolden, TitlesTab) { expect_tab_golden(browser::kTitlesTab, "browser_titles"); }

TEST(BrowserGolden, EffectsTab) { expect_tab_golden(browser::kEffectsTab, "browser_effects"); }

TEST(BrowserGolden, TransitionsTab) {
  expect_tab_golden(browser::kTransitionsTab, "browser_transitions");
}

TEST(BrowserGolden, FiltersTab) { expect_tab_golden(browser::kFiltersTab, "browser_filters"); }

TEST(BrowserGolden, AnimationTab) {
  expect_tab_golden(browser::kAnimationTab, "browser_animation");
}

}  // namespace
}  // namespace zinvo
