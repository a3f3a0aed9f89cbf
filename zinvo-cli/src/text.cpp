// Report number formatting.
#include "text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zinvo::cli {

std::string fixed(double value, int decimals, int width) {
  std::string text;
  if (std::isnan(value)) {
    text = "NaN";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-inf" : "inf";
  } else {
    // 512 bytes hold the largest double (309 digits before the point) with its sign and up to 200
    // decimals; snprintf would cut a longer text.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    text = buf;
  }
  // Longer text is kept whole: `width` is a minimum.
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string shortest(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[128];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // to_chars writes no terminating zero, so the end pointer sets the length.
  return ec == std::errc{} ? std::string(buf, end) : std::string("NaN");
}

}  // namespace zinvo::cli
