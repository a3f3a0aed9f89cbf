// Sources whose colours players show only by their tags, made by the ffmpeg
// program: SMPTE colour bars in BT.601 SD, the bars at full range, and the
// bars as a still picture; each turned into a container the way the editor
// imports it. And the colours ffmpeg decodes a file's first picture to.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_util.hpp"
#include "zinvo/engine/jobs.hpp"
#include "zinvo/media/still.hpp"

namespace zinvo::cli_test {

inline constexpr unsigned kBarsW = 320, kBarsH = 240;

struct ColourSource {
  const char* name;   // file name of the source
  std::vector<std::string> ffmpeg;  // the ffmpeg arguments between the input and the output
  bool still;         // imported as a still picture, not ingested
};

// 5 pictures of bars: BT.601 (smpte170m matrix, primaries and transfer) at
// limited range; BT.709 at full range (yuvj420p); and one RGB picture. And
// the bars with no colour description, which players (and ffmpeg) show as
// BT.601 at this SD size.
inline const std::vector<ColourSource>& colour_sources() {
  static const std::vector<ColourSource> sources = {
      {"bars601.mp4",
       {"-t", "0.2", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p",
        "-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m"},
       false},
      {"barsfull.mp4",
       {"-t", "0.2", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuvj420p",
        "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "pc"},
       false},
      {"bars.png", {"-frames:v", "1", "-pix_fmt", "rgb24"}, true},
      {"barsuntagged.mp4",
       {"-t", "0.2", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p"},
       false},
  };
  return sources;
}

inline void run_ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/ffmpeg", "-hide_banner", "-v", "error", "-nostdin", "-y"});
  const auto r = zinvo::testing::run_process(args);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Makes the source in `dir` and its container: `ingest -q lossless` for a
// clip, the editor's still-image import for a picture. Returns the source
// and the container.
inline std::pair<std::filesystem::path, std::filesystem::path> make_colour_source(
    const ColourSource& c, const std::filesystem::path& dir) {
  const std::filesystem::path src = dir / c.name;
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "smptebars=size=" + std::to_string(kBarsW) + "x" + std::to_string(kBarsH) +
                                       ":rate=25"};
  args.insert(args.end(), c.ffmpeg.begin(), c.ffmpeg.end());
  args.push_back(src.string());
  run_ffmpeg(args);
  if (!c.still) {
    const std::filesystem::path znv = dir / (std::string(c.name) + ".znv");
    const auto r = run_cli({"ingest", src.string(), znv.string(), "-q", "lossless"});
    EXPECT_EQ(r.status, 0) << r.err;
    return {src, znv};
  }
  auto [tx, rx] = job_channel();
  import_still(ImageIngestStart{std::move(tx), src, 1});
  auto event = rx.try_recv();
  const auto* done = event ? event->get<JobEvent::IngestDone>() : nullptr;
  EXPECT_TRUE(done);
  return {src, done ? done->media.cache : std::filesystem::path{}};
}

// The first picture of `file` as ffmpeg decodes it to RGB (by the file's
// colour tags), sampled in the middle of each of the seven upper bars.
inline std::array<std::array<int, 3>, 7> bar_colours(const std::filesystem::path& file) {
  const auto r = zinvo::testing::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-frames:v",
                                              "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::array<std::array<int, 3>, 7> out{};
  if (r.out.size() != std::size_t{kBarsW} * kBarsH * 3) {
    ADD_FAILURE() << file << ": " << r.out.size() << " bytes of RGB";
    return out;
  }
  const std::size_t y = kBarsH / 3;
  for (std::size_t k = 0; k < 7; ++k) {
    const std::size_t x = (2 * k + 1) * kBarsW / 14;
    for (std::size_t c = 0; c < 3; ++c)
      out[k][c] = static_cast<unsigned char>(r.out[(y * kBarsW + x) * 3 + c]);
  }
  return out;
}

// Every bar of `got` within `tolerance` levels of `want` in each channel.
inline void expect_same_bars(const std::array<std::array<int, 3>, 7>& got,
                             const std::array<std::array<int, 3>, 7>& want, int tolerance) {
  for (std::size_t k = 0; k < 7; ++k)
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(got[k][c], want[k][c], tolerance) << "bar " << k << " channel " << c;
}

}  // namespace zinvo::cli_test
