// The kernel table and the scalar sample import and tile store.
#include "kernels.hpp"

#include <algorithm>
#include <cassert>

#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/wavelet.hpp"

namespace zinvo {

namespace scalar {

// Visits the plane layout once and copies row by row, so each layout gets a loop of its own.
// Centring takes half the range off a sample: at depth 8, 0 becomes -128 and 255 becomes 127.
void import_unit(const SourcePlanes& src, unsigned depth, unsigned p, std::size_t x0, std::size_t y0,
                 std::size_t w, std::size_t h, std::int16_t* dst, std::size_t dst_len, std::size_t stride) {
  // The last row needs only w values, not a whole stride. Testing h first keeps h - 1 from
  // wrapping.
  assert(h == 0 || (h - 1) * stride + w <= dst_len);
  (void)dst_len;
  const int centre = 1 << (depth - 1);
  // Samples above the depth's largest value (possible only in 16-bit words
  // holding the value in their low bits) are taken as that value, whatever
  // their size: one past it and 65535 alike.
  const int top = (1 << depth) - 1;
  const auto put = [&](std::size_t i, std::size_t k, unsigned s) {
    dst[i * stride + k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<int>(s) - centre));
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        for (std::size_t i = 0; i < h; ++i) {
          const std::size_t y = y0 + i;
          if constexpr (std::is_same_v<T, SourcePlanes::Planar8>) {
            const std::uint8_t* row = v.planes[p].data() + y * v.strides[p] + x0;
            for (std::size_t k = 0; k < w; ++k) put(i, k, row[k]);
          } else if constexpr (std::is_same_v<T, SourcePlanes::Planar16>) {
            const std::uint16_t* row = v.planes[p].data() + y * v.strides[p] + x0;
            // Left-aligned words carry the sample in their top bits: at depth 10 the shift is 6,
            // so 65472 gives 1023.
            const unsigned shift = v.msb_aligned ? 16 - depth : 0;
            for (std::size_t k = 0; k < w; ++k) put(i, k, std::min(row[k] >> shift, top));
          } else {
            const unsigned shift = std::is_same_v<T, SourcePlanes::P010> ? 16 - depth : 0;
            if (p == 0) {
              const auto* row = v.y.data() + y * v.y_stride + x0;
              for (std::size_t k = 0; k < w; ++k) put(i, k, static_cast<unsigned>(row[k]) >> shift);
            } else {
              // Chroma values alternate in one plane, so x0 counts pairs. With x0 = 3 and p = 2
              // the reads start at element 7 and go on to 9 and 11.
              const auto* row = v.uv.data() + y * v.uv_stride + 2 * x0 + (p - 1);
              for (std::size_t k = 0; k < w; ++k) put(i, k, static_cast<unsigned>(row[2 * k]) >> shift);
            }
          }
        }
      },
      src.planes);
}

// Undoes the centring of import_unit and clamps to the depth. src_stride counts values while
// dst_stride counts bytes, and a row takes w bytes in kSamples8 and 2 * w otherwise.
void store_tile(const std::int16_t* src, std::size_t src_len, std::size_t src_stride, std::size_t w,
                std::size_t h, unsigned depth, std::uint8_t* dst, std::size_t dst_stride, std::uint8_t format) {
  assert(h == 0 || (h - 1) * src_stride + w <= src_len);
  (void)src_len;
  const int centre = 1 << (depth - 1);
  const int max = (1 << depth) - 1;
  for (std::size_t i = 0; i < h; ++i) {
    const std::int16_t* row = src + i * src_stride;
    std::uint8_t* out = dst + i * dst_stride;
    for (std::size_t k = 0; k < w; ++k) {
      // The sum is cut to 16 bits before the clamp: at depth 8, 32767 becomes -32641 and is stored
      // as 0. The vector builds have to give the same samples.
      const std::int16_t v = static_cast<std::int16_t>(static_cast<std::uint16_t>(row[k] + centre));
      const unsigned c = v < 0 ? 0u : static_cast<unsigned>(std::min<int>(v, max));
      if (format == kSamples8) {
        // Rounds to nearest: at depth 10, 510 gives 512 >> 2 = 128. The cap is needed because 1023
        // gives 1025 >> 2 = 256. At depth 8 nothing is added or shifted.
        out[k] = static_cast<std::uint8_t>(std::min(255u, (c + ((1u << (depth - 8)) >> 1)) >> (depth - 8)));
        continue;
      }
      unsigned s = c;
      // The top bits of the sample are repeated in the free low bits, so full scale stays full
      // scale: at depth 10, 1023 gives 65472 | 63 = 65535.
      if (format == kSamples16Msb) s = ((c << (16 - depth)) | (c >> (2 * depth - 16))) & 0xFFFF;
      // Low byte first on any host, and writing bytes asks no alignment of dst.
      out[2 * k] = static_cast<std::uint8_t>(s);
      out[2 * k + 1] = static_cast<std::uint8_t>(s >> 8);
    }
  }
}

}  // namespace scalar

const UnitKernels& unit_kernels(SimdLevel level) {
  // Entries match the members of UnitKernels by position. The tables are static, so the returned
  // reference stays valid.
  static constexpr UnitKernels kScalar{scalar::encode_unit_kernel, scalar::decode_unit_kernel, scalar::import_unit,
                                       scalar::store_tile,         wavelet::fwd_row,           wavelet::fwd_cols,
                                       wavelet::inv_row,           wavelet::inv_cols};
  static constexpr UnitKernels kAvx2{avx2::encode_unit_kernel, avx2::decode_unit_kernel, avx2::import_unit,
                                     avx2::store_tile,         avx2::fwd_row,            avx2::fwd_cols,
                                     avx2::inv_row,            avx2::inv_cols};
  static constexpr UnitKernels kAvx512{avx512::encode_unit_kernel, avx512::decode_unit_kernel, avx512::import_unit,
                                       avx512::store_tile,         avx512::fwd_row,            avx512::fwd_cols,
                                       avx512::inv_row,            avx512::inv_cols};
  // Index 0 (undecided) and anything out of range fall back to the scalar build.
  static constexpr const UnitKernels* kTable[4] = {&kScalar, &kScalar, &kAvx2, &kAvx512};
  const auto i = static_cast<unsigned>(level);
  return *kTable[i < 4 ? i : 1];
}

}  // namespace zinvo
