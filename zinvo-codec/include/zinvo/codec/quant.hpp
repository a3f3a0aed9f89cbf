// Encoder parameters, quantiser steps and the dead-zone quantiser: the
// quality-to-step computation, the synthesis-energy table it rests on, the
// ZINVO_RB / ZINVO_DZ tuning values and the band quantiser and dequantiser.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "zinvo/codec/error.hpp"
#include "zinvo/codec/types.hpp"

namespace zinvo {

// Steps of one plane kind: index 0 is LL of the coarsest level L; band b of
// level j sits at 3 x (L - j) + 1 + b. The first 3L + 1 are used, the rest 1.
using StepTable = std::array<std::uint16_t, 16>;

// The part of the parameters that a coded frame's header also carries; the
// unit kernels take this part from the encoder's parameters or the header.
struct FrameParams {
  FrameFormat format;
  StepTable luma_steps{};
  StepTable chroma_steps{};
  std::uint16_t tile_w = 512;  // tile width in luma samples, multiple of 2^(L+1)
  std::uint16_t tile_h = 64;   // tile height in luma samples, multiple of 2^(L+1)
  std::uint8_t levels = 3;     // wavelet levels L, 1..5
  std::uint8_t rb = 0;         // reconstruction bias, sixteenths of a step
};

// The encoder's parameters. `create` is the constructor the editor uses
// (512 x 64 tiles, 3 levels); other tile sizes and level counts are built by
// filling the fields with quant::build_quant_steps.
struct CodecParams : FrameParams {
  Quality quality;

  // Validates the format (depth first, then dimensions) and fills the
  // parameters. ZINVO_RB is not read for Quality::Lossless.
  static std::expected<CodecParams, CodecError> create(FrameFormat format, Quality quality);
};

namespace quant {

struct Energy {
  double low = 0.0;   // energy of a unit impulse in the low band
  double high = 0.0;  // energy of a unit impulse in the high band
};
using EnergyTable = std::array<Energy, 6>;  // index = level 0..5; entry 0 is zero

// The synthesis energies of the inverse 5/3 transform, built once per process.
const EnergyTable& synthesis_energy_table();

struct QuantSteps {
  StepTable luma;
  StepTable chroma;
};
// Steps for a quality at `levels` (1..5) wavelet levels and a bit depth.
QuantSteps build_quant_steps(Quality quality, std::uint8_t levels, std::uint8_t depth);

// ZINVO_RB, read once per process on first call: 0..255, default 4.
std::uint8_t rb_from_env();
// ZINVO_DZ, read once per process on first call: 0..2^32-1, default 3.
std::uint32_t dz_from_env();

// Parses an unsigned decimal of `bits` width: an optional single '+', then
// ASCII digits only. Returns false for anything else or a value too large.
bool parse_env_unsigned(const char* text, unsigned bits, std::uint64_t& value);

// Quantises `width` values of each of `height` rows (row stride `stride`)
// in place with step `step` and dead-zone offset `dz` (sixteenths of a step).
// Steps 0 and 1 leave the band unchanged.
void quantise_band(std::int16_t* band, std::size_t width, std::size_t height, std::size_t stride,
                   std::uint16_t step, std::uint32_t dz);
// Dequantises in place with reconstruction bias `rb` (sixteenths of a step).
void dequantise_band(std::int16_t* band, std::size_t width, std::size_t height, std::size_t stride,
                     std::uint16_t step, std::uint8_t rb);

}  // namespace quant
}  // namespace zinvo
