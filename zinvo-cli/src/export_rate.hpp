// The video bit rate of the export commands: --mbps when given, else
// 0.12 bits per pixel per frame with a floor of 2 Mbit/s.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zinvo::cli {

struct ExportRate {
  double bits = 0;           // bits per second as computed (before the limit)
  std::uint32_t stored = 0;  // limited to 0 .. 2^32 - 1 and cut to a whole number
};

inline ExportRate export_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t fps_num,
                                 std::uint32_t fps_den, double mbps) {
  ExportRate r;
  if (mbps > 0) {
    r.bits = mbps * 1'000'000.0;
  } else {
    const double fps = static_cast<double>(fps_num) / (fps_den == 0 ? 1.0 : static_cast<double>(fps_den));
    r.bits = std::max(static_cast<double>(width) * height * fps * 0.12, 2'000'000.0);
  }
  r.stored = static_cast<std::uint32_t>(std::clamp(r.bits, 0.0, 4294967295.0));
  return r;
}

}  // namespace zinvo::cli
