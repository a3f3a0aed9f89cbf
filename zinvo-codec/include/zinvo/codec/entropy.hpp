// Coefficient coding of one unit: the unit encoder and decoder kernels with
// the group-width band coder, the median prediction of the coarsest low band,
// and the level dispatch to the kernel build chosen by the kernel level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "zinvo/codec/bits.hpp"
#include "zinvo/codec/error.hpp"
#include "zinvo/codec/quant.hpp"

namespace zinvo {
struct UnitScratch;
}

namespace zinvo::entropy {

// Where chunk k's two streams lie in the bytes handed to the decoder kernel.
struct ChunkSpan {
  std::size_t a_pos = 0, a_len = 0;  // stream A: flags, width codes, magnitudes
  std::size_t b_pos = 0, b_len = 0;  // stream B: signs
};

// Width and height of level j of a unit; entry 0 is the unit itself.
struct LevelSize {
  std::size_t w = 0, h = 0;
};

// Encodes the unit's centred samples in s.plane (w x h at `stride`) into
// s.stream_a[k] / s.stream_b[k] for chunks k = 0..L. Fails only with
// Unsupported "coefficient out of range" when a coefficient to be coded is
// -32768, whose magnitude needs a group width of 16 that no stream carries.
std::expected<void, CodecError> encode_unit_kernel(const FrameParams& params, bool chroma, std::size_t w,
                                                   std::size_t h, std::size_t stride, UnitScratch& s);

// Decodes a unit at reduction r (0..L) from `bytes`: chunk k's streams are
// at chunks[k]. Leaves LL_r (sizes[r]) centred in s.plane at `stride`.
std::expected<void, CodecError> decode_unit_kernel(const FrameParams& params, std::span<const std::uint8_t> bytes,
                                                   std::span<const ChunkSpan> chunks, bool chroma,
                                                   std::span<const LevelSize> sizes, unsigned r,
                                                   std::size_t stride, UnitScratch& s);

// Median residuals of the quantised LL band x (w x h) into r, same stride.
void ll_residual(const std::int16_t* x, std::int16_t* r, std::size_t w, std::size_t h, std::size_t stride);
// Rebuilds LL from its residuals in place.
void ll_rebuild(std::int16_t* x, std::size_t w, std::size_t h, std::size_t stride);

// Writes one band (n x m, rows padded with zeros to a multiple of 4 values)
// to the chunk's writers. False when a coefficient is -32768 (nothing usable
// is written then).
bool encode_band(const std::int16_t* band, std::size_t n, std::size_t m, std::size_t stride,
                 bits::BitWriter& a, bits::BitWriter& b, UnitScratch& s);

// Reads one band back into `target` (`target_len` values, rows at `stride`).
// `a` reads stream A; `b_bit` is the bit position in stream B.
std::expected<void, CodecError> decode_band(std::int16_t* target, std::size_t target_len, std::size_t n,
                                            std::size_t m, std::size_t stride, bits::BitReader& a,
                                            std::span<const std::uint8_t> stream_a, std::size_t& b_bit,
                                            std::span<const std::uint8_t> stream_b, UnitScratch& s);

}  // namespace zinvo::entropy
