// The kernel table: one entry per kernel level, each holding the unit
// encoder and decoder kernels, the sample import and the tile store of one
// build. Only the scalar build exists so far; the AVX2 and AVX-512 entries
// point at it until their own builds land.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "zinvo/codec/entropy.hpp"
#include "zinvo/codec/simd.hpp"

namespace zinvo {

struct SourcePlanes;

struct UnitKernels {
  std::expected<void, CodecError> (*encode_unit)(const FrameParams&, bool, std::size_t, std::size_t, std::size_t,
                                                 UnitScratch&);
  std::expected<void, CodecError> (*decode_unit)(const FrameParams&, std::span<const std::uint8_t>,
                                                 std::span<const entropy::ChunkSpan>, bool,
                                                 std::span<const entropy::LevelSize>, unsigned, std::size_t,
                                                 UnitScratch&);
  // Imports plane p's w x h samples at (x0, y0), centred, into dst at stride.
  void (*import_unit)(const SourcePlanes&, unsigned depth, unsigned p, std::size_t x0, std::size_t y0,
                      std::size_t w, std::size_t h, std::int16_t* dst, std::size_t dst_len, std::size_t stride);
  // Stores w x h centred values (src at src_stride) clamped to the depth in
  // sample format `format` at dst (row stride in bytes).
  void (*store_tile)(const std::int16_t* src, std::size_t src_len, std::size_t src_stride, std::size_t w,
                     std::size_t h, unsigned depth, std::uint8_t* dst, std::size_t dst_stride,
                     std::uint8_t format);
};

// The kernels of one level.
const UnitKernels& unit_kernels(SimdLevel level);

namespace scalar {
std::expected<void, CodecError> encode_unit_kernel(const FrameParams&, bool, std::size_t, std::size_t, std::size_t,
                                                   UnitScratch&);
std::expected<void, CodecError> decode_unit_kernel(const FrameParams&, std::span<const std::uint8_t>,
                                                   std::span<const entropy::ChunkSpan>, bool,
                                                   std::span<const entropy::LevelSize>, unsigned, std::size_t,
                                                   UnitScratch&);
void import_unit(const SourcePlanes&, unsigned, unsigned, std::size_t, std::size_t, std::size_t, std::size_t,
                 std::int16_t*, std::size_t, std::size_t);
void store_tile(const std::int16_t*, std::size_t, std::size_t, std::size_t, std::size_t, unsigned, std::uint8_t*,
                std::size_t, std::uint8_t);
}  // namespace scalar

}  // namespace zinvo
