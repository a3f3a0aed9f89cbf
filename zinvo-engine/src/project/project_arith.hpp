// Saturating frame arithmetic for the project model: sums, differences and
// products of 64-bit frame numbers stop at the type's limits instead of
// overflowing, and float-to-integer conversions saturate with NaN giving 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zinvo::sat {

inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

inline std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

inline std::int64_t sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

inline std::int64_t mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? kMin : kMax;
  return r;
}

// Truncates toward zero; saturates outside the 64-bit range; NaN gives 0.
inline std::int64_t from_double(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; every double below it converts safely.
  if (v >= 9223372036854775808.0) return kMax;
  if (v <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(v);
}

// Keeps a computed float field finite: an overflow to infinity stops at the
// largest finite value of its sign (NaN, which finite inputs cannot give, is 0).
inline double finite(double v) {
  if (std::isnan(v)) return 0.0;
  if (std::isinf(v))
    return v > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
  return v;
}

// Narrows a double to float without leaving the float range: values beyond it
// become the infinity of their sign, NaN stays NaN.
inline float to_float(double v) {
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  if (v > kFloatMax) return std::numeric_limits<float>::infinity();
  if (v < -kFloatMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Round half away from zero, then saturate (NaN gives 0).
inline std::int64_t round_from_double(double v) { return from_double(std::round(v)); }

}  // namespace zinvo::sat
