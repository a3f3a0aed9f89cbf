// The bench command: encode speed, size, quality and decode speed at four
// sizes of a y4m clip held in memory.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "commands.hpp"
#include "planes.hpp"
#include "stop.hpp"
#include "text.hpp"
#include "zinvo/cli/params.hpp"
#include "zinvo/cli/y4m.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/pool.hpp"
#include "zinvo/codec/simd.hpp"

namespace zinvo::cli {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The element at index floor(n / 2) of the sorted list: the upper middle value.
double median(std::vector<double> v) {
  // The vector is a copy, so the caller's order survives. The list must not be empty; {4, 1, 3, 2}
  // gives 3.
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Widens both sample types to 32 bits, so the quality pass needs only one comparison loop.
std::uint32_t source_sample(const OwnedPlanes& owned, int plane, std::size_t i) {
  if (const auto* p8 = std::get_if<OwnedPlanes::Planes8>(&owned.planes)) return (*p8)[plane][i];
  return std::get<OwnedPlanes::Planes16>(owned.planes)[plane][i];
}

// Reads all wanted frames into memory first, so file access stays out of the timings. The encode
// pass then fills `coded`, which the size figures, the quality pass and the decode timings all
// use, so the passes must keep this order.
Outcome bench(const CliSettings& s) {
  const std::string& path = s.positional.at(0);
  auto input = open_y4m(path);
  if (!input) return std::unexpected(input.error());
  const FrameFormat format = input->format;
  if (auto ok = check_frame_format(format); !ok) return std::unexpected(ok.error().message());

  std::vector<OwnedPlanes> frames;
  std::vector<std::uint8_t> bytes;
  // A stop signal ends the command between two steps (a frame read, one
  // coding of a frame, one decoding), with no report after it.
  while (frames.size() < s.frames && next_y4m_frame(*input, bytes)) {
    if (stop_requested()) return cancelled();
    frames.push_back(y4m_frame_planes(bytes, format));
  }
  // Catches a signal that arrived during the read that ended the loop, before anything is reported
  // about the stream.
  if (stop_requested()) return cancelled();
  report_cut_short(*input);
  // The averages divide by the number of frames and median() needs at least one value, so an empty
  // clip must stop here.
  if (frames.empty()) return std::unexpected(std::string("no frames"));

  const double fps = static_cast<double>(input->fps_num) / static_cast<double>(input->fps_den);
  std::printf("%s  %ux%u %s %u-bit  %zu frames @ %s fps  |  quality %s  |  %zu threads, %s\n",
              std::filesystem::path(path).filename().string().c_str(), format.width, format.height,
              chroma_text(format.chroma), unsigned{format.depth}, frames.size(),
              fixed(fps, 2).c_str(), quality_fmt(s.quality).c_str(), pool::threads(),
              simd_level_name());
  // Shows the heading before the long encode pass even when the output is buffered.
  std::fflush(stdout);

  auto params = params_with_tiling(format, s.quality, s.tile_w, s.tile_h, s.levels);
  if (!params) return std::unexpected(params.error().message());

  // Encoding: the fastest of `iterations` runs of each frame.
  std::vector<std::vector<std::uint8_t>> coded(frames.size());
  std::vector<double> encode_ms;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const SourcePlanes src = source_of(frames[f], format);
    double best = std::numeric_limits<double>::max();
    for (std::uint64_t i = 0; i < s.iterations; ++i) {
      if (stop_requested()) return cancelled();
      auto start = Clock::now();
      auto ok = frame::encode_frame(*params, src, coded[f]);
      // The clock is read before the result is checked, so only the encoder call is timed. The
      // minimum is kept because other load on the machine can only add time.
      best = std::min(best, ms_since(start));
      if (!ok) return std::unexpected(ok.error().message());
    }
    encode_ms.push_back(best);
  }

  double total = 0;
  for (const auto& c : coded) total += static_cast<double>(c.size());
  const double avg = total / static_cast<double>(frames.size());
  const double raw = static_cast<double>(format.raw_size());
  // The cast makes the product a double, so large dimensions cannot overflow an integer.
  const double pixels = static_cast<double>(format.width) * format.height;

  // Quality: decode every frame at full size with samples at the file's depth.
  const double peak = std::ldexp(1.0, format.depth) - 1.0;
  // Samples are counted for each plane, since subsampled chroma planes hold fewer than luma.
  double count[3] = {0, 0, 0}, sum[3] = {0, 0, 0};
  bool exact = true;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (stop_requested()) return cancelled();
    auto decoded = PlanarFrame16::create(format, 0);
    // Decodes into 16-bit samples even for 8-bit clips, so one loop compares both depths without
    // scaling.
    auto ok = decoded.decode(coded[f], 0, kSamples16Native);
    if (!ok) return std::unexpected(ok.error().message());
    for (int p = 0; p < 3; ++p) {
      const auto& plane = decoded.planes[p];
      for (std::size_t i = 0; i < plane.size(); ++i) {
        // The source is converted to double before the subtraction; as unsigned values, 10 - 12
        // would wrap instead of giving -2.
        const double d = static_cast<double>(source_sample(frames[f], p, i)) - plane[i];
        count[p] += 1;
        sum[p] += d * d;
        if (d != 0) exact = false;
      }
    }
  }
  if (stop_requested()) return cancelled();
  // Takes the sum of squared errors and the sample count. A sum of 0 gives infinity instead of a
  // division by zero. At 8 bits the peak is 255, so a mean squared error of 1 gives about 48.13
  // dB.
  auto psnr = [peak](double sq, double n) {
    return sq == 0 ? std::numeric_limits<double>::infinity()
                   : 10.0 * std::log10(peak * peak / (sq / n));
  };

  // A KB is 1024 bytes here, while a Mbit is 1e6 bits. Frames of 518400 bytes at 1920x1080 and 25
  // fps come to 2 bits per pixel and 103.68 Mbit/s before rounding.
  std::printf("size     %s KB/frame  %s bpp  %s:1  %s Mbit/s\n", fixed(avg / 1024, 1, 8).c_str(),
              fixed(avg * 8 / pixels, 3).c_str(), fixed(raw / avg, 1).c_str(),
              fixed(avg * 8 * fps / 1e6, 0).c_str());
  // The "all" figure pools the errors and counts of the three planes, so each plane weighs by its
  // number of samples; it is not the mean of the three dB values.
  std::printf("quality  PSNR Y %s  Cb %s  Cr %s  all %s dB%s\n",
              fixed(psnr(sum[0], count[0]), 2).c_str(), fixed(psnr(sum[1], count[1]), 2).c_str(),
              fixed(psnr(sum[2], count[2]), 2).c_str(),
              fixed(psnr(sum[0] + sum[1] + sum[2], count[0] + count[1] + count[2]), 2).c_str(),
              exact ? "  (bit-exact)" : "");
  // The median over the frames of each frame's best time, so a few slow frames do not shift it. A
  // median of 8 ms prints as 125 fps.
  const double enc = median(encode_ms);
  std::printf("encode   %s ms/frame  (%s fps)\n", fixed(enc, 3, 7).c_str(),
              fixed(1000 / enc, 0).c_str());
  std::fflush(stdout);

  // Decoding speed at full, half, quarter and eighth size.
  static constexpr const char* kLabels[] = {"full", "1/2", "1/4", "1/8"};
  // r serves both as the size step given to the decoder and as the index of its label. Both output
  // frames are created before the clock starts, and the clip's depth picks the one that is used.
  for (unsigned r = 0; r < 4; ++r) {
    auto out8 = PlanarFrame::create(format, r);
    auto out16 = PlanarFrame16::create(format, r);
    std::vector<double> times;
    for (const auto& c : coded) {
      double best = std::numeric_limits<double>::max();
      for (std::uint64_t i = 0; i < s.iterations; ++i) {
        if (stop_requested()) return cancelled();
        auto start = Clock::now();
        // Deeper clips are timed with kSamples16Msb output, unlike the quality pass, which needs
        // kSamples16Native to compare with the source.
        auto ok = format.depth == 8 ? out8.decode(c, r) : out16.decode(c, r, kSamples16Msb);
        best = std::min(best, ms_since(start));
        if (!ok) return std::unexpected(ok.error().message());
      }
      times.push_back(best);
    }
    const double t = median(times);
    std::printf("decode %4s %s ms/frame  (%s fps)\n", kLabels[r], fixed(t, 3, 7).c_str(),
                fixed(1000 / t, 0).c_str());
  }
  return {};
}

}  // namespace

// Hands the dispatch table a pointer to bench, which has no linkage outside this source because of
// the unnamed namespace.
CommandFn bench_command() { return bench; }

}  // namespace zinvo::cli
