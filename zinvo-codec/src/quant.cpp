// Quantiser steps from the quality, the synthesis-energy table, the tuning
// values from the environment, and the dead-zone quantiser.
#include "zinvo/codec/quant.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace zinvo {

// Refuses a depth or size out of range before anything is derived from it, then fills in the fixed
// tile size and level count.
std::expected<CodecParams, CodecError> CodecParams::create(FrameFormat format, Quality quality) {
  if (format.depth < 8 || format.depth > 10)
    return std::unexpected(CodecError::unsupported("bit depth (8..=10)"));
  if (format.width < 1 || format.width > 32768 || format.height < 1 || format.height > 32768)
    return std::unexpected(CodecError::unsupported("dimensions"));
  CodecParams p;
  p.quality = quality;
  p.format = format;
  // The level count given here must equal p.levels below, because plane_steps places each band's
  // step by it.
  const quant::QuantSteps steps = quant::build_quant_steps(quality, 3, format.depth);
  p.luma_steps = steps.luma;
  p.chroma_steps = steps.chroma;
  p.tile_w = 512;
  p.tile_h = 64;
  p.levels = 3;
  p.rb = quality.tag == Quality::Tag::Lossless ? 0 : quant::rb_from_env();
  return p;
}

namespace quant {
namespace {

// One inverse 5/3 level in doubles with mirror extension: n low and n high
// values give 2n output values.
std::vector<double> inverse_level_f64(const std::vector<double>& low, const std::vector<double>& high) {
  // low and high must have the same length and must not be empty, since even[0] is written without
  // a test.
  const std::size_t n = low.size();
  std::vector<double> even(n), out(2 * n);
  // The first even value has no high value on its left, so high[0] counts twice.
  even[0] = (high[0] + high[0]) * -0.25 + low[0];
  for (std::size_t k = 1; k < n; ++k) even[k] = (high[k - 1] + high[k]) * -0.25 + low[k];
  for (std::size_t k = 0; k < n; ++k) {
    out[2 * k] = even[k];
    // The last odd value has no even value on its right, so the min takes even[n - 1] twice.
    out[2 * k + 1] = (even[std::min(k + 1, n - 1)] + even[k]) * 0.5 + high[k];
  }
  return out;
}

// Puts a single 1 in the middle of a low or high band of level j, runs j inverse levels with zero
// high bands, and sums the squares of the output. At level 1 the low band gives 0.5, 1, 0.5 and so
// 1.5; the high band gives 0.71875. Entry 0 stays zero.
EnergyTable build_energy_table() {
  EnergyTable table{};
  for (unsigned j = 1; j <= 5; ++j) {
    for (int band = 0; band < 2; ++band) {
      const std::size_t n = 4096 >> j;
      std::vector<double> low(n, 0.0), high(n, 0.0);
      (band == 0 ? low : high)[2048 >> j] = 1.0;
      std::vector<double> signal = inverse_level_f64(low, high);
      for (unsigned i = 1; i < j; ++i)
        signal = inverse_level_f64(signal, std::vector<double>(signal.size(), 0.0));
      double energy = -0.0;
      for (double v : signal) energy += v * v;
      (band == 0 ? table[j].low : table[j].high) = energy;
    }
  }
  return table;
}

// Keeps each step in 1..4096: 0.4 gives 1 and 2.5 gives 3.
std::uint16_t to_step(double x) {
  const double r = std::round(x);  // halves away from zero
  if (!(r >= 1.0)) return 1;       // also catches NaN
  if (r >= 4096.0) return 4096;
  return static_cast<std::uint16_t>(r);
}

// Entry 0 is the low band, then come three entries a level from the coarsest to the finest; with 3
// levels, 1..3 belong to level 3 and 7..9 to level 1. Unused entries stay 1.
StepTable plane_steps(double qd, unsigned levels, const EnergyTable& e) {
  StepTable s;
  s.fill(1);
  s[0] = to_step(qd / std::sqrt(e[levels].low * e[levels].low));
  for (unsigned i = 0; i < 3 * levels; ++i) {
    const unsigned j = levels - i / 3, b = i % 3;
    double x;
    // A band's energy is the product of its two directions' energies. With qd = 10 at level 1, the
    // first two bands get 10 / sqrt(1.078) = 9.63, so 10, and the third 13 / 0.71875 = 18.09, so
    // 18.
    if (b < 2) {
      x = qd / std::sqrt(e[j].high * e[j].low);
    } else {
      x = qd / std::sqrt(e[j].high * e[j].high);
      if (j == 1) x = x * 1.3;
    }
    s[i + 1] = to_step(x);
  }
  return s;
}

template <class T>
T env_value(const char* name, unsigned bits, T fallback) {
  const char* text = std::getenv(name);
  std::uint64_t v = 0;
  // A variable that is unset or does not parse gives the fallback. The cast loses nothing as long
  // as `bits` is no more than the width of T.
  if (text == nullptr || !parse_env_unsigned(text, bits, v)) return fallback;
  return static_cast<T>(v);
}

}  // namespace

const EnergyTable& synthesis_energy_table() {
  static const EnergyTable table = build_energy_table();  // one-time, thread-safe
  return table;
}

QuantSteps build_quant_steps(Quality quality, std::uint8_t levels, std::uint8_t depth) {
  QuantSteps out;
  out.luma.fill(1);
  out.chroma.fill(1);
  // The quality's base is on the 8-bit scale, so depth 10 multiplies it by 4.
  const float factor = depth > 8 ? static_cast<float>(1u << (depth - 8)) : 1.0f;
  const float q = factor * quality.base();
  // Lossless, a Delta of zero or below, and a NaN Delta all mean "no quantiser".
  if (!(q > 0.0f)) return out;
  const EnergyTable& e = synthesis_energy_table();
  const float qc = q * 1.6f;
  out.luma = plane_steps(static_cast<double>(q), levels, e);
  out.chroma = plane_steps(static_cast<double>(qc), levels, e);
  return out;
}

// Takes one optional plus sign and then decimal digits only. On failure `value` is left as it was.
bool parse_env_unsigned(const char* text, unsigned bits, std::uint64_t& value) {
  const char* p = text;
  if (*p == '+') ++p;
  if (*p == '\0') return false;
  // Shifting a 64-bit value by 64 is undefined, hence the separate case.
  const std::uint64_t limit = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  std::uint64_t v = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Tested after each digit: with 8 bits, "256" passes 2 and 25 and fails at 256.
    if (v > limit) return false;
  }
  value = v;
  return true;
}

// Read once per process, so a later change of the variable has no effect. The default 4 stands for
// 4/16 of a step.
std::uint8_t rb_from_env() {
  static const std::uint8_t rb = env_value<std::uint8_t>("ZINVO_RB", 8, 4);
  return rb;
}

std::uint32_t dz_from_env() {
  static const std::uint32_t dz = env_value<std::uint32_t>("ZINVO_DZ", 32, 3);
  return dz;
}

void quantise_band(std::int16_t* band, std::size_t width, std::size_t height, std::size_t stride,
                   std::uint16_t step, std::uint32_t dz) {
  if (step <= 1) return;
  const std::uint32_t s = step;
  // With step 10 and dz 3, recip is 6554 and off is 1: 9 gives 65540 >> 16 = 1, while 8 gives
  // 58986 >> 16 = 0.
  const std::uint32_t recip = (s + 65535u) / s;  // ceil(65536 / s)
  const std::uint32_t off = (s * dz) >> 4;       // unsigned 32-bit wrap
  for (std::size_t y = 0; y < height; ++y) {
    std::int16_t* row = band + y * stride;
    for (std::size_t x = 0; x < width; ++x) {
      const std::int32_t c = row[x];
      std::uint32_t q;
      if (c >= 0) {
        q = ((off + static_cast<std::uint32_t>(c)) * recip) >> 16;
      } else {
        // Works on the magnitude and negates afterwards, so -9 gives -1 just as 9 gives 1.
        q = 0u - (((off + static_cast<std::uint32_t>(-c)) * recip) >> 16);
      }
      row[x] = static_cast<std::int16_t>(static_cast<std::uint16_t>(q));
    }
  }
}

void dequantise_band(std::int16_t* band, std::size_t width, std::size_t height, std::size_t stride,
                     std::uint16_t step, std::uint8_t rb) {
  if (step <= 1) return;
  const std::uint32_t s = step;
  // With step 10 and rb 4 the bias is 2, so 1 becomes 12 and -1 becomes -12. Zero gets no bias and
  // stays zero.
  const std::uint32_t bias = (s * rb) >> 4;
  for (std::size_t y = 0; y < height; ++y) {
    std::int16_t* row = band + y * stride;
    for (std::size_t x = 0; x < width; ++x) {
      const std::int16_t q = row[x];
      std::uint32_t v = 0;
      if (q > 0) v = static_cast<std::uint32_t>(q) * s + bias;
      else if (q < 0) v = static_cast<std::uint32_t>(static_cast<std::int32_t>(q)) * s - bias;
      row[x] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    }
  }
}

}  // namespace quant
}  // namespace zinvo
