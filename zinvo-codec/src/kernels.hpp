// The kernel table: one entry per kernel level, each holding the unit
// encoder and decoder kernels, the sample import, the tile store and the
// lifting routines of one build. The scalar build runs on every x86-64
// processor; the AVX2 and AVX-512 builds (kernels_avx2.cpp, kernels_avx512.cpp)
// compile one shared body for those instruction sets and give the scalar
// build's bytes, samples and errors.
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
  std::expected<void, CodecError> (*encode_unit)(const FrameParams&, bool, std::size_t, std::size_t,
                                                 std::size_t, UnitScratch&);
  std::expected<void, CodecError> (*decode_unit)(const FrameParams&, std::span<const std::uint8_t>,
                                                 std::span<const entropy::ChunkSpan>, bool,
                                                 std::span<const entropy::LevelSize>, unsigned,
                                                 std::size_t, UnitScratch&);
  // Imports plane p's w x h samples at (x0, y0), centred, into dst at stride.
  void (*import_unit)(const SourcePlanes&, unsigned depth, unsigned p, std::size_t x0,
                      std::size_t y0, std::size_t w, std::size_t h, std::int16_t* dst,
                      std::size_t dst_len, std::size_t stride);
  // Stores w x h centred values (src at src_stride) clamped to the depth in
  // sample format `format` at dst (row stride in bytes).
  void (*store_tile)(const std::int16_t* src, std::size_t src_len, std::size_t src_stride,
                     std::size_t w, std::size_t h, unsigned depth, std::uint8_t* dst,
                     std::size_t dst_stride, std::uint8_t format);
  // The lifting routines of the build, with the arguments of wavelet::fwd_row,
  // fwd_cols, inv_row and inv_cols.
  void (*fwd_row)(const std::int16_t*, std::int16_t*, std::int16_t*, std::int16_t*, std::int16_t*,
                  std::size_t);
  void (*fwd_cols)(const std::int16_t*, std::size_t, std::int16_t*, std::int16_t*, std::size_t,
                   std::size_t);
  void (*inv_row)(const std::int16_t*, const std::int16_t*, std::int16_t*, std::int16_t*,
                  std::int16_t*, std::size_t);
  void (*inv_cols)(const std::int16_t*, const std::int16_t*, std::size_t, std::int16_t*,
                   std::size_t, std::size_t, std::size_t);
};

// The kernels of one level. Calling a level the processor lacks is a
// programming error (its first vector instruction faults).
const UnitKernels& unit_kernels(SimdLevel level);

// Sets the cached kernel level that every frame encode and decode reads.
// Only for tests and the fuzz target, which compare the builds within one
// process; the level must be one the processor has (cpu::level_for).
void force_kernel_level(SimdLevel level);

namespace scalar {
std::expected<void, CodecError> encode_unit_kernel(const FrameParams&, bool, std::size_t,
                                                   std::size_t, std::size_t, UnitScratch&);
std::expected<void, CodecError> decode_unit_kernel(const FrameParams&,
                                                   std::span<const std::uint8_t>,
                                                   std::span<const entropy::ChunkSpan>, bool,
                                                   std::span<const entropy::LevelSize>, unsigned,
                                                   std::size_t, UnitScratch&);
void import_unit(const SourcePlanes&, unsigned, unsigned, std::size_t, std::size_t, std::size_t,
                 std::size_t, std::int16_t*, std::size_t, std::size_t);
void store_tile(const std::int16_t*, std::size_t, std::size_t, std::size_t, std::size_t, unsigned,
                std::uint8_t*, std::size_t, std::uint8_t);
}  // namespace scalar

// What each vector build defines: the table's entries plus the band routines
// the unit kernels use (same arguments as their quant:: and entropy:: twins),
// so tests can hold them against the scalar ones one by one.
#define ZINVO_VECTOR_BUILD_DECLARATIONS                                                            \
  std::expected<void, CodecError> encode_unit_kernel(const FrameParams&, bool, std::size_t,        \
                                                     std::size_t, std::size_t, UnitScratch&);      \
  std::expected<void, CodecError> decode_unit_kernel(                                              \
      const FrameParams&, std::span<const std::uint8_t>, std::span<const entropy::ChunkSpan>,      \
      bool, std::span<const entropy::LevelSize>, unsigned, std::size_t, UnitScratch&);             \
  void import_unit(const SourcePlanes&, unsigned, unsigned, std::size_t, std::size_t, std::size_t, \
                   std::size_t, std::int16_t*, std::size_t, std::size_t);                          \
  void store_tile(const std::int16_t*, std::size_t, std::size_t, std::size_t, std::size_t,         \
                  unsigned, std::uint8_t*, std::size_t, std::uint8_t);                             \
  void fwd_row(const std::int16_t*, std::int16_t*, std::int16_t*, std::int16_t*, std::int16_t*,    \
               std::size_t);                                                                       \
  void fwd_cols(const std::int16_t*, std::size_t, std::int16_t*, std::int16_t*, std::size_t,       \
                std::size_t);                                                                      \
  void inv_row(const std::int16_t*, const std::int16_t*, std::int16_t*, std::int16_t*,             \
               std::int16_t*, std::size_t);                                                        \
  void inv_cols(const std::int16_t*, const std::int16_t*, std::size_t, std::int16_t*, std::size_t, \
                std::size_t, std::size_t);                                                         \
  void quantise_band(std::int16_t*, std::size_t, std::size_t, std::size_t, std::uint16_t,          \
                     std::uint32_t);                                                               \
  void dequantise_band(std::int16_t*, std::size_t, std::size_t, std::size_t, std::uint16_t,        \
                       std::uint8_t);                                                              \
  void ll_residual(const std::int16_t*, std::int16_t*, std::size_t, std::size_t, std::size_t);

namespace avx2 {
ZINVO_VECTOR_BUILD_DECLARATIONS
}  // namespace avx2

namespace avx512 {
ZINVO_VECTOR_BUILD_DECLARATIONS
}  // namespace avx512

}  // namespace zinvo
