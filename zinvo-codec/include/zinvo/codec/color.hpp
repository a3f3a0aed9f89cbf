// The colour description of a video stream (ITU-T H.273 code points). The
// codec and its container store and return these values without reading them.
#pragma once

#include <cstdint>

namespace zinvo {

struct ColorInfo {
  std::uint8_t matrix = 0;     // matrix coefficients code point
  std::uint8_t primaries = 0;  // colour primaries code point
  std::uint8_t transfer = 0;   // transfer characteristics code point
  bool full_range = false;     // set: full-range samples; clear: limited range

  friend bool operator==(const ColorInfo&, const ColorInfo&) = default;
};

}  // namespace zinvo
