// Scalar unit kernels: dead-zone quantiser, LL median prediction and the
// group-width coder with its two streams. Groups are four coefficients;
// widths are coded in runs of eight against the row above (row 0: the group
// to the left) as unary zigzag differences with an escape at 15.
#include "zinvo/codec/entropy.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "kernels.hpp"
#include "zinvo/codec/scratch.hpp"
#include "zinvo/codec/wavelet.hpp"

namespace zinvo::entropy {
namespace {

// Codes one plane of samples into chunks of two bit streams each, and back. The encoder splits the
// plane level by level, quantises and codes the three detail bands of a level into one chunk, and
// codes the predicted low band last, as chunk 0. The decoder starts from chunk 0 and adds levels
// until it reaches the one asked for. Planes, bands and width rows live in the caller's
// UnitScratch and are swapped between steps, so the two band coders must mirror each other bit for
// bit.
inline std::int16_t w16(int v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

inline unsigned magnitude(std::int16_t c) {
  return c < 0 ? static_cast<unsigned>(-static_cast<int>(c)) : static_cast<unsigned>(c);
}

// Small differences of either sign get small codes: 0, -1, 1, -2 become 0, 1, 2, 3, and unzigzag
// reverses this.
inline unsigned zigzag(int d) { return d >= 0 ? static_cast<unsigned>(2 * d) : static_cast<unsigned>(-2 * d - 1); }
inline int unzigzag(unsigned v) { return (v & 1) ? -static_cast<int>((v + 1) / 2) : static_cast<int>(v / 2); }

// With a to the left, b above and c above-left, a = 10 and b = 14 give 10 for c = 15, 14 for c = 9
// and 12 for c = 12.
inline std::int16_t median_prediction(int a, int b, int c) {
  const int lo = std::min(a, b), hi = std::max(a, b);
  if (c >= hi) return static_cast<std::int16_t>(lo);
  if (c <= lo) return static_cast<std::int16_t>(hi);
  return w16(a + b - c);
}

// Clears the columns from n up to the next multiple of four, since encode_band reads whole groups;
// n = 5 clears columns 5 to 7. The stride must have room for them, or the next row is overwritten.
void pad_rows(std::int16_t* band, std::size_t n, std::size_t m, std::size_t stride) {
  const std::size_t padded = (n + 3) & ~std::size_t{3};
  for (std::size_t y = 0; y < m; ++y) std::fill(band + y * stride + n, band + y * stride + padded, std::int16_t{0});
}

// The lowest bit goes first, so 3 is written as 8 in four bits. From 15 on, fifteen zeros lead a
// five-bit remainder; widths up to 15 give codes of at most 29, so it fits.
void write_width_code(bits::BitWriter& a, unsigned v) {
  if (v < 15) a.write(std::uint64_t{1} << v, v + 1);
  else {
    a.write(0, 15);
    a.write(v - 15, 5);
  }
}

struct BandGeom {
  std::size_t n, m;
};

}  // namespace

// Differences wrap at 16 bits: 30000 predicted as -30000 stores -5536, and the wrapping sum in
// ll_rebuild returns 30000. The output needs its own buffer, because later predictions still read
// the original neighbours.
void ll_residual(const std::int16_t* x, std::int16_t* r, std::size_t w, std::size_t h, std::size_t stride) {
  for (std::size_t y = 0; y < h; ++y) {
    const std::int16_t* row = x + y * stride;
    std::int16_t* out = r + y * stride;
    if (y == 0) {
      out[0] = row[0];
      for (std::size_t i = 1; i < w; ++i) out[i] = w16(row[i] - row[i - 1]);
      continue;
    }
    const std::int16_t* up = row - stride;
    out[0] = w16(row[0] - up[0]);
    for (std::size_t i = 1; i < w; ++i) out[i] = w16(row[i] - median_prediction(row[i - 1], up[i], up[i - 1]));
  }
}

// Works in place: row order guarantees that the left, upper and upper-left values are already
// rebuilt when a residual is added. The first value of row 0 was stored as it is, so nothing
// changes it.
void ll_rebuild(std::int16_t* x, std::size_t w, std::size_t h, std::size_t stride) {
  for (std::size_t y = 0; y < h; ++y) {
    std::int16_t* row = x + y * stride;
    if (y == 0) {
      for (std::size_t i = 1; i < w; ++i) row[i] = w16(row[i - 1] + row[i]);
      continue;
    }
    const std::int16_t* up = row - stride;
    row[0] = w16(up[0] + row[0]);
    for (std::size_t i = 1; i < w; ++i) row[i] = w16(median_prediction(row[i - 1], up[i], up[i - 1]) + row[i]);
  }
}

// Returns false on a value of -32768, with part of the band already written, so the streams are
// then unusable. Rows must be zero-padded to whole groups beforehand. An empty band writes no
// bits, and a band of zeros a single 0 bit.
bool encode_band(const std::int16_t* band, std::size_t n, std::size_t m, std::size_t stride,
                 bits::BitWriter& a, bits::BitWriter& b, UnitScratch& s) {
  if (n == 0 || m == 0) return true;
  const std::size_t G = (n + 3) / 4;
  bool any = false;
  for (std::size_t y = 0; y < m && !any; ++y)
    for (std::size_t x = 0; x < 4 * G; ++x)
      if (band[y * stride + x] != 0) {
        any = true;
        break;
      }
  a.write(any ? 1 : 0, 1);
  if (!any) return true;
  s.widths_prev.assign(G, 0);
  s.widths_cur.assign(G, 0);
  for (std::size_t y = 0; y < m; ++y) {
    const std::int16_t* row = band + y * stride;
    std::uint8_t* cur = s.widths_cur.data();
    const std::uint8_t* prev = s.widths_prev.data();
    for (std::size_t g = 0; g < G; ++g) {
      // The OR of four magnitudes has the bit width of the largest: 5, 0, 2, 1 give 7 and width 3.
      unsigned bits_or = 0;
      for (unsigned k = 0; k < 4; ++k) {
        if (row[4 * g + k] == INT16_MIN) return false;  // would need width 16
        bits_or |= magnitude(row[4 * g + k]);
      }
      cur[g] = static_cast<std::uint8_t>(std::bit_width(bits_or));
    }
    // Width codes, run by run.
    for (std::size_t start = 0; start < G; start += 8) {
      const std::size_t end = std::min(start + 8, G);
      bool same = true;
      for (std::size_t g = start; g < end && same; ++g) {
        const unsigned want = y == 0 ? (g == 0 ? 0 : cur[g - 1]) : prev[g];
        same = cur[g] == want;
      }
      a.write(same ? 1 : 0, 1);
      if (same) continue;
      for (std::size_t g = start; g < end; ++g) {
        const int p = y == 0 ? (g == 0 ? 0 : cur[g - 1]) : prev[g];
        // A difference from zero cannot be negative, so the width itself is the code: 5 stays 5,
        // where zigzag would make it 10.
        const unsigned v = p == 0 ? cur[g] : zigzag(static_cast<int>(cur[g]) - p);
        write_width_code(a, v);
      }
    }
    // Magnitudes, one 4c-bit field per group of width c > 0.
    for (std::size_t g = 0; g < G; ++g) {
      const unsigned c = cur[g];
      if (c == 0) continue;
      std::uint64_t field = 0;
      // Lane k starts at bit k * c: magnitudes 5, 0, 2, 1 at width 3 make 5 + 128 + 512 = 645 in
      // 12 bits. Width 15 needs 60 bits, which still fits the 64-bit field.
      for (unsigned k = 0; k < 4; ++k) field |= std::uint64_t{magnitude(row[4 * g + k])} << (k * c);
      a.write(field, 4 * c);
    }
    // Signs of the non-zero lanes.
    for (std::size_t g = 0; g < G; ++g) {
      if (cur[g] == 0) continue;
      for (unsigned k = 0; k < 4; ++k) {
        const std::int16_t v = row[4 * g + k];
        if (v != 0) b.write(v < 0 ? 1 : 0, 1);
      }
    }
    std::swap(s.widths_prev, s.widths_cur);
  }
  return true;
}

// Reads back what encode_band wrote, moving a and b_bit past it so the next band in the same chunk
// can follow. Padding lanes are written too, so target needs whole groups even in its last row.
std::expected<void, CodecError> decode_band(std::int16_t* target, std::size_t target_len, std::size_t n,
                                            std::size_t m, std::size_t stride, bits::BitReader& a,
                                            std::span<const std::uint8_t> stream_a, std::size_t& b_bit,
                                            std::span<const std::uint8_t> stream_b, UnitScratch& s) {
  if (n == 0 || m == 0) return {};
  const std::size_t G = (n + 3) / 4;
  if (target_len < (m - 1) * stride + 4 * G) return std::unexpected(CodecError::corrupt("band buffer"));
  const bool use_pdep = pdep_mode() == 2;
  bits::refill_bits(a);
  if (a.take(1) == 0) {
    for (std::size_t y = 0; y < m; ++y) std::fill_n(target + y * stride, 4 * G, std::int16_t{0});
    return {};
  }
  s.widths_prev.assign(G, 0);
  s.widths_cur.assign(G, 0);
  const std::size_t a_limit = 8 * stream_a.size(), b_limit = 8 * stream_b.size();
  for (std::size_t y = 0; y < m; ++y) {
    std::uint8_t* cur = s.widths_cur.data();
    const std::uint8_t* prev = s.widths_prev.data();
    for (std::size_t start = 0; start < G; start += 8) {
      const std::size_t end = std::min(start + 8, G);
      bits::refill_bits(a);
      if (a.take(1) != 0) {
        if (y == 0) std::fill(cur + start, cur + end, start == 0 ? std::uint8_t{0} : cur[start - 1]);
        else std::copy(prev + start, prev + end, cur + start);
        continue;
      }
      for (std::size_t g = start; g < end; ++g) {
        const int p = y == 0 ? (g == 0 ? 0 : cur[g - 1]) : prev[g];
        bits::refill_bits(a);
        // The added bit 15 stops the zero count at 15, which marks the escape, even when the
        // buffer holds nothing but zeros.
        const unsigned z = static_cast<unsigned>(std::countr_zero(a.buf | (std::uint64_t{1} << 15)));
        unsigned v;
        if (z < 15) {
          a.take(z + 1);
          v = z;
        } else {
          a.take(15);
          v = 15 + static_cast<unsigned>(a.take(5));
        }
        const int width = p == 0 ? static_cast<int>(v) : p + unzigzag(v);
        // Damaged codes can leave the range: from p = 3, code 7 means -4 and gives -1, and an
        // escape after p = 0 can reach 46. The unpacker below gets widths of 0 to 15 only.
        if (width < 0 || width > 15) return std::unexpected(CodecError::corrupt("group width"));
        cur[g] = static_cast<std::uint8_t>(width);
      }
    }
    const bits::BitPositions pos =
        bits::unpack_coeff_groups(stream_a, a.consumed(), stream_b, b_bit, std::span(cur, G),
                                  std::span(target + y * stride, 4 * G), use_pdep);
    a.seek(pos.a);
    b_bit = pos.b;
    if (pos.a > a_limit) return std::unexpected(CodecError::truncated());
    if (pos.b > b_limit) return std::unexpected(CodecError::truncated());
    std::swap(s.widths_prev, s.widths_cur);
  }
  return {};
}

std::expected<void, CodecError> encode_unit_kernel(const FrameParams& params, bool chroma, std::size_t w,
                                                   std::size_t h, std::size_t stride, UnitScratch& s) {
  return unit_kernels(kernel_level()).encode_unit(params, chroma, w, h, stride, s);
}

std::expected<void, CodecError> decode_unit_kernel(const FrameParams& params, std::span<const std::uint8_t> bytes,
                                                   std::span<const ChunkSpan> chunks, bool chroma,
                                                   std::span<const LevelSize> sizes, unsigned r,
                                                   std::size_t stride, UnitScratch& s) {
  return unit_kernels(kernel_level()).decode_unit(params, bytes, chunks, chroma, sizes, r, stride, s);
}

}  // namespace zinvo::entropy

namespace zinvo::scalar {

using entropy::ChunkSpan;
using entropy::LevelSize;

// Chunk L + 1 - j holds level j, so the coarsest details come first after the low band. Steps run
// in the same order: with L = 3, level 3 uses steps 1 to 3 and level 1 uses 7 to 9.
std::expected<void, CodecError> encode_unit_kernel(const FrameParams& params, bool chroma, std::size_t w,
                                                   std::size_t h, std::size_t stride, UnitScratch& s) {
  const StepTable& steps = chroma ? params.chroma_steps : params.luma_steps;
  const std::uint32_t dz = quant::dz_from_env();
  const unsigned L = params.levels;
  const auto code_chunk = [&](unsigned k, std::initializer_list<std::pair<const std::int16_t*, entropy::BandGeom>> bands) {
    auto& sa = s.stream_a[k];
    auto& sb = s.stream_b[k];
    sa.clear();
    sb.clear();
    std::size_t coeffs = 0;
    for (const auto& [ptr, g] : bands) coeffs += g.n * g.m;
    sa.reserve(coeffs / 4 + 16);
    sb.reserve(coeffs / 8 + 16);
    // One pair of writers serves all bands of the chunk, so bands follow each other without byte
    // alignment.
    bits::BitWriter a(sa), b(sb);
    for (const auto& [ptr, g] : bands)
      if (!entropy::encode_band(ptr, g.n, g.m, stride, a, b, s)) return false;
    a.finish();
    b.finish();
    return true;
  };
  const auto out_of_range = [] { return std::unexpected(CodecError::unsupported("coefficient out of range")); };

  std::size_t cw = w, ch = h;
  for (unsigned j = 1; j <= L; ++j) {
    wavelet::forward_level(s, cw, ch, stride);
    // The low half takes the odd sample: 5 columns split into 3 low and 2 high.
    const std::size_t lw = cw - cw / 2, lh = ch - ch / 2;
    const entropy::BandGeom g0{cw - lw, lh}, g1{lw, ch - lh}, g2{cw - lw, ch - lh};
    const unsigned base = 3 * (L - j) + 1;
    quant::quantise_band(s.band0.data(), g0.n, g0.m, stride, steps[base], dz);
    quant::quantise_band(s.band1.data(), g1.n, g1.m, stride, steps[base + 1], dz);
    quant::quantise_band(s.band2.data(), g2.n, g2.m, stride, steps[base + 2], dz);
    entropy::pad_rows(s.band0.data(), g0.n, g0.m, stride);
    entropy::pad_rows(s.band1.data(), g1.n, g1.m, stride);
    entropy::pad_rows(s.band2.data(), g2.n, g2.m, stride);
    if (!code_chunk(L + 1 - j, {{s.band0.data(), g0}, {s.band1.data(), g1}, {s.band2.data(), g2}}))
      return out_of_range();
    std::swap(s.plane, s.next);
    cw = lw;
    ch = lh;
  }
  quant::quantise_band(s.plane.data(), cw, ch, stride, steps[0], dz);
  // Prediction runs on quantised values, the same ones the decoder has, so quantisation error does
  // not build up from sample to sample.
  entropy::ll_residual(s.plane.data(), s.next.data(), cw, ch, stride);
  entropy::pad_rows(s.next.data(), cw, ch, stride);
  if (!code_chunk(0, {{s.next.data(), entropy::BandGeom{cw, ch}}})) return out_of_range();
  return {};
}

// Rebuilds from the coarsest level up to level r and leaves it in s.plane, so r = 0 gives full
// size and r = L the low band alone. Only chunks 0 to L - r are checked and read.
std::expected<void, CodecError> decode_unit_kernel(const FrameParams& params, std::span<const std::uint8_t> bytes,
                                                   std::span<const ChunkSpan> chunks, bool chroma,
                                                   std::span<const LevelSize> sizes, unsigned r,
                                                   std::size_t stride, UnitScratch& s) {
  const StepTable& steps = chroma ? params.chroma_steps : params.luma_steps;
  const unsigned L = params.levels;
  if (chunks.size() < L + 1 || sizes.size() < L + 1 || r > L) return std::unexpected(CodecError::truncated());
  const auto stream = [&](std::size_t pos, std::size_t len) -> std::span<const std::uint8_t> {
    if (pos > bytes.size() || len > bytes.size() - pos) return {};
    return bytes.subspan(pos, len);
  };
  for (unsigned k = 0; k <= L - r; ++k) {
    const ChunkSpan& c = chunks[k];
    // Comparing a length with the bytes left after its position avoids a sum that could wrap
    // around.
    if (c.a_pos > bytes.size() || c.a_len > bytes.size() - c.a_pos || c.b_pos > bytes.size() ||
        c.b_len > bytes.size() - c.b_pos)
      return std::unexpected(CodecError::truncated());
  }

  {  // Chunk 0: LL of the coarsest level.
    const auto sa = stream(chunks[0].a_pos, chunks[0].a_len);
    const auto sb = stream(chunks[0].b_pos, chunks[0].b_len);
    bits::BitReader a(sa);
    std::size_t b_bit = 0;
    const LevelSize ll = sizes[L];
    if (auto e = entropy::decode_band(s.plane.data(), s.plane.size(), ll.w, ll.h, stride, a, sa, b_bit, sb, s); !e)
      return e;
    // The residuals were taken after quantising, so the rebuild has to come before the
    // dequantiser.
    entropy::ll_rebuild(s.plane.data(), ll.w, ll.h, stride);
    quant::dequantise_band(s.plane.data(), ll.w, ll.h, stride, steps[0], params.rb);
  }
  for (unsigned j = L; j > r; --j) {
    const ChunkSpan& c = chunks[L + 1 - j];
    const auto sa = stream(c.a_pos, c.a_len);
    const auto sb = stream(c.b_pos, c.b_len);
    bits::BitReader a(sa);
    std::size_t b_bit = 0;
    const LevelSize big = sizes[j - 1], small = sizes[j];
    const entropy::BandGeom g[3] = {{big.w - small.w, small.h}, {small.w, big.h - small.h},
                                    {big.w - small.w, big.h - small.h}};
    std::vector<std::int16_t>* planes[3] = {&s.band0, &s.band1, &s.band2};
    const unsigned base = 3 * (L - j) + 1;
    for (unsigned b = 0; b < 3; ++b) {
      if (auto e = entropy::decode_band(planes[b]->data(), planes[b]->size(), g[b].n, g[b].m, stride, a, sa, b_bit,
                                        sb, s);
          !e)
        return e;
    }
    for (unsigned b = 0; b < 3; ++b)
      quant::dequantise_band(planes[b]->data(), g[b].n, g[b].m, stride, steps[base + b], params.rb);
    wavelet::inverse_level(s, big.w, big.h, stride);
    // The rebuilt level becomes the input of the next finer one, or the result after the last
    // pass.
    std::swap(s.plane, s.next);
  }
  return {};
}

}  // namespace zinvo::scalar
