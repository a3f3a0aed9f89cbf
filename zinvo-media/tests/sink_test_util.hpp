// Helpers of the export sink tests: NV12 test pictures, stereo test audio,
// folder listings and ffprobe queries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zinvo/testing/support.hpp"

namespace zinvo::sink_test {

namespace fs = std::filesystem;

// One NV12 picture with rows of `stride` bytes; padding bytes are 0xEE so a
// sink that reads them shows it. The content moves with `frame` and carries
// noise, so encoders must spend bits on it.
struct Nv12Picture {
  std::vector<std::uint8_t> y, uv;
  std::size_t stride = 0;
};

inline Nv12Picture nv12_picture(unsigned w, unsigned h, unsigned frame, std::size_t stride) {
  Nv12Picture p;
  p.stride = stride;
  p.y.assign(stride * h, 0xEE);
  p.uv.assign(stride * ((h + 1) / 2), 0xEE);
  std::uint32_t seed = 0x9E3779B9u * (frame + 1);
  auto noise = [&] {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    return seed % 48;
  };
  for (unsigned r = 0; r < h; ++r)
    for (unsigned x = 0; x < w; ++x)
      p.y[r * stride + x] = static_cast<std::uint8_t>(16 + (x * 3 + r * 2 + frame * 5) % 160 + noise());
  for (unsigned r = 0; r < (h + 1) / 2; ++r)
    for (unsigned x = 0; x < w; ++x)
      p.uv[r * stride + x] = static_cast<std::uint8_t>(64 + (x * 5 + r * 7 + frame * 3) % 96 + noise() / 2);
  return p;
}

// `frames` sample frames of a 440 Hz tone on the left and 660 Hz on the right.
inline std::vector<float> tone(std::size_t first, std::size_t frames) {
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first + i) / 48000.0;
    out[2 * i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t));
    out[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * M_PI * 660 * t));
  }
  return out;
}

// The names in a folder, sorted.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ffprobe's "key=value" lines for one stream ("v:0", "a:0"), or an empty map
// when the stream is missing.
inline std::map<std::string, std::string> probe_stream(const fs::path& file, const std::string& stream,
                                                       const std::string& entries) {
  auto r = zinvo::testing::run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream,
                                        "-count_frames", "-show_entries", "stream=" + entries, "-of",
                                        "default=noprint_wrappers=1", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t nl = r.out.find('\n', start);
    if (nl == std::string::npos) nl = r.out.size();
    const std::string line = r.out.substr(start, nl - start);
    if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    start = nl + 1;
  }
  return out;
}

// Presentation times (in the stream's time base) of the decoded video frames, in order.
inline std::vector<std::int64_t> frame_times(const fs::path& file) {
  auto r = zinvo::testing::run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                        "-show_entries", "frame=pts", "-of", "csv=p=0", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t nl = r.out.find('\n', start);
    if (nl == std::string::npos) nl = r.out.size();
    const std::string line = r.out.substr(start, nl - start);
    if (!line.empty()) out.push_back(std::stoll(line));
    start = nl + 1;
  }
  return out;
}

}  // namespace zinvo::sink_test
