// Research statistics over the codec's own bands: the tile cutter, the
// width histogram of `train` and the band statistics of `analyze`.
#include "zinvo/codec/research.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "zinvo/codec/entropy.hpp"
#include "zinvo/codec/scratch.hpp"
#include "zinvo/codec/wavelet.hpp"

namespace zinvo::research {
namespace {

constexpr unsigned kLevels = 3;
constexpr std::size_t kTileW = 512, kTileH = 64;

// Negated as an int, so -32768 gives 32768 and does not overflow.
inline unsigned magnitude16(std::int16_t c) {
  return static_cast<std::uint16_t>(c < 0 ? -static_cast<int>(c) : static_cast<int>(c));
}
// Puts the sign in the lowest bit: 3 gives 6 and -3 gives 5. The cut to 16 bits still holds the
// extreme, as -32768 gives 65535.
inline unsigned zz16(std::int16_t v) {
  return static_cast<std::uint16_t>((2 * static_cast<int>(v)) ^ (static_cast<int>(v) >> 15));
}
inline std::uint32_t zz(int d) {
  return d >= 0 ? static_cast<std::uint32_t>(2 * d) : static_cast<std::uint32_t>(-2 * d - 1);
}
// Length of the unary code with its escape at 15.
inline unsigned len(std::uint32_t z) { return z <= 14 ? z + 1 : 20; }

// Group widths W[r][g] of a band, groups of `n` with missing columns as 0.
struct Widths {
  std::size_t groups = 0, rows = 0;
  // Row by row, `groups` entries to a row.
  std::vector<std::uint8_t> w;
  unsigned at(std::size_t r, std::size_t g) const { return w[r * groups + g]; }
  // The run schemes' prediction: above, or left in the first row.
  unsigned pred(std::size_t r, std::size_t g) const {
    // Only groups already passed in row order are used, and the very first group is predicted as
    // 0.
    if (r > 0) return at(r - 1, g);
    return g == 0 ? 0 : at(0, g - 1);
  }
};

template <typename Width>
Widths group_widths_of(const std::int16_t* rows, std::size_t stride, std::size_t width,
                       std::size_t height, unsigned n, Width width_of) {
  Widths out;
  out.groups = (width + n - 1) / n;
  out.rows = height;
  out.w.resize(out.groups * height);
  for (std::size_t r = 0; r < height; ++r) {
    const std::int16_t* row = rows + r * stride;
    for (std::size_t g = 0; g < out.groups; ++g) {
      // The OR of the values has the bit width of the widest one, so no maximum is needed: 5 and 8
      // give 13, which is 4 bits wide. Columns missing from a short last group add nothing.
      unsigned bits = 0;
      for (std::size_t k = g * n; k < std::min<std::size_t>(g * n + n, width); ++k)
        bits |= width_of(row[k]);
      out.w[r * out.groups + g] = static_cast<std::uint8_t>(std::bit_width(bits));
    }
  }
  return out;
}

Widths magnitude_widths(const std::int16_t* rows, std::size_t stride, std::size_t width,
                        std::size_t height, unsigned n) {
  return group_widths_of(rows, stride, width, height, n, magnitude16);
}

// Bits of the run scheme with runs of `run` groups over W: 1 bit a run, and
// the residual codes of every group of a run that does not match. `code`
// gives the cost of one group from (width, prediction).
template <typename Code>
double run_cost(const Widths& W, std::size_t r, std::size_t start, std::size_t run, Code code) {
  // The last run of a row is cut at the row's end.
  const std::size_t end = std::min(start + run, W.groups);
  bool match = true;
  for (std::size_t g = start; g < end; ++g) match = match && W.at(r, g) == W.pred(r, g);
  // One bit tells whether the run matches. With widths 3, 3 and predictions 3, 2 it does not, and
  // the matching group pays as well: with residual codes, 1 + 1 + 3 = 5 bits.
  double bits = 1;
  if (!match)
    for (std::size_t g = start; g < end; ++g) bits += code(W.at(r, g), W.pred(r, g));
  return bits;
}

// Runs start afresh in each row, so none goes on from one row to the next.
double run_scheme(const Widths& W, std::size_t run) {
  const auto code = [](unsigned w, unsigned p) {
    return len(zz(static_cast<int>(w) - static_cast<int>(p)));
  };
  double bits = 0;
  for (std::size_t r = 0; r < W.rows; ++r)
    for (std::size_t start = 0; start < W.groups; start += run)
      bits += run_cost(W, r, start, run, code);
  return bits;
}

// -sum of n log2(n / total) over the counted keys; `total` gives the count
// that a key's share is taken of.
template <typename Total>
double entropy_bits(const std::unordered_map<std::int64_t, std::uint64_t>& counts, Total total) {
  // Counts of 1 and 3 out of 4 give 2 + 1.245 = 3.245 bits. A key with count 0 must not be passed
  // in, as its logarithm is infinite.
  double bits = 0;
  for (const auto& [key, n] : counts)
    bits -= static_cast<double>(n) *
            std::log2(static_cast<double>(n) / static_cast<double>(total(key)));
  return bits;
}

}  // namespace

// The order here must be that of the pointer list in operator+=, which pairs the two by index
// alone. A new field goes into both lists at the same place, with kCount raised to match.
std::array<double, BandStats::kCount> BandStats::values() const {
  return {run8,        run4,      run16,     row_run8,   zero_run8,  run8_pred0_direct,
          unary_above, unary_max, unary_avg, unary_nbhd, unary_wavg, ctx_above,
          ctx_max,     ctx_avg,   ctx_nbhd,  ctx_wavg,   current,    entropy0,
          signmag4,    zz2,       zz8,       rice,       coefs,      nonzero,
          widths};
}

BandStats& BandStats::operator+=(const BandStats& o) {
  double* mine[] = {
      &run8,        &run4,      &run16,     &row_run8,   &zero_run8,  &run8_pred0_direct,
      &unary_above, &unary_max, &unary_avg, &unary_nbhd, &unary_wavg, &ctx_above,
      &ctx_max,     &ctx_avg,   &ctx_nbhd,  &ctx_wavg,   &current,    &entropy0,
      &signmag4,    &zz2,       &zz8,       &rice,       &coefs,      &nonzero,
      &widths};
  // A copy taken before the first addition, so adding an object to itself doubles every field.
  const auto theirs = o.values();
  for (std::size_t i = 0; i < kCount; ++i) *mine[i] += theirs[i];
  return *this;
}

// Replaces the band by its prediction residual, through a buffer because ll_residual writes to a
// separate output. Columns between width and stride keep their contents.
void med_residuals(std::int16_t* band, std::size_t width, std::size_t height, std::size_t stride) {
  // Without this test, height - 1 would wrap for an empty band and ask for a huge buffer.
  if (width == 0 || height == 0) return;
  std::vector<std::int16_t> out((height - 1) * stride + width);
  entropy::ll_residual(band, out.data(), width, height, stride);
  for (std::size_t y = 0; y < height; ++y)
    std::copy_n(out.data() + y * stride, width, band + y * stride);
}

// Cuts the plane into tiles, transforms and quantises each, and yields its bands: the three detail
// bands of levels 1, 2 and 3, then the low band as level 0. A Band points into scratch memory that
// later levels and tiles overwrite, so the callback must use or copy the data before it returns.
void tile_bands(const Plane8& plane, unsigned plane_index, Chroma chroma,
                const quant::QuantSteps& steps, const std::function<void(const Band&)>& yield) {
  const bool is_chroma = plane_index != 0;
  // Chroma tiles shrink with the subsampling to cover the same picture area as luma: 256 x 32
  // where both shifts are 1.
  const std::size_t tile_w = is_chroma ? kTileW >> chroma_shift_x(chroma) : kTileW;
  const std::size_t tile_h = is_chroma ? kTileH >> chroma_shift_y(chroma) : kTileH;
  const StepTable& st = is_chroma ? steps.chroma : steps.luma;
  const std::uint32_t dz = quant::dz_from_env();
  const std::size_t stride = unit_stride(tile_w);
  UnitScratch s;
  // Sized once for a full tile. Smaller tiles at the right and bottom edges use the same stride
  // and leave the rest unused.
  s.grow(stride, tile_h);

  for (std::size_t ty = 0; ty < plane.height; ty += tile_h) {
    for (std::size_t tx = 0; tx < plane.width; tx += tile_w) {
      const std::size_t w = std::min(tile_w, plane.width - tx),
                        h = std::min(tile_h, plane.height - ty);
      for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* src = plane.samples + (ty + y) * plane.stride + tx;
        std::int16_t* dst = s.plane.data() + y * stride;
        // Centres 8-bit samples as import_unit does at depth 8.
        for (std::size_t x = 0; x < w; ++x) dst[x] = static_cast<std::int16_t>(src[x] - 128);
      }
      std::size_t cw = w, ch = h;
      for (unsigned k = 1; k <= kLevels; ++k) {
        wavelet::forward_level(s, cw, ch, stride);
        // The low half takes the odd sample: 5 columns split into 3 low and 2 high. A side of 1
        // leaves the high half empty, so a yielded band can have width or height 0.
        const std::size_t lw = cw - cw / 2, lh = ch - ch / 2;
        const std::pair<std::size_t, std::size_t> size[3] = {
            {cw - lw, lh}, {lw, ch - lh}, {cw - lw, ch - lh}};
        std::int16_t* data[3] = {s.band0.data(), s.band1.data(), s.band2.data()};
        for (unsigned b = 0; b < 3; ++b) {
          // Steps are stored from the coarsest level, while k counts from the finest: k = 1 reads
          // entries 7..9 and k = 3 reads 1..3, which fits only three levels.
          quant::quantise_band(data[b], size[b].first, size[b].second, stride, st[10 - 3 * k + b],
                               dz);
          yield(Band{data[b], stride, size[b].first, size[b].second, k, b});
        }
        // The new low band was written to s.next; the swap makes it the input of the next level,
        // or the final low band after the last one.
        std::swap(s.plane, s.next);
        cw = lw;
        ch = lh;
      }
      quant::quantise_band(s.plane.data(), cw, ch, stride, st[0], dz);
      // Prediction runs on the quantised values. The contents of s.next are no longer needed after
      // the last swap, so it can take the output.
      entropy::ll_residual(s.plane.data(), s.next.data(), cw, ch, stride);
      yield(Band{s.next.data(), stride, cw, ch, 0, 0});
    }
  }
}

namespace {

// The three 8-bit planes of a frame with their own sizes, or nothing when the
// frame does not hold planar 8-bit samples.
std::expected<std::array<Plane8, 3>, std::string> planes8(const FrameFormat& format,
                                                          const SourcePlanes& planes) {
  // The views made below only point at the frame's samples, so the frame must outlive them.
  const auto* p8 = std::get_if<SourcePlanes::Planar8>(&planes.planes);
  if (!p8) return std::unexpected(std::string("planar8 only"));
  std::array<Plane8, 3> out;
  for (unsigned p = 0; p < 3; ++p)
    out[p] = Plane8{p8->planes[p].data(), p ? format.chroma_width() : format.width,
                    p ? format.chroma_height() : format.height, p8->strides[p]};
  return out;
}

}  // namespace

// Adds to the counts already in hist, indexed by predicted width and then actual width. A frame
// that is not planar 8-bit returns an error before any count changes.
std::expected<void, std::string> gather_width_hist(const FrameFormat& format,
                                                   const SourcePlanes& planes, unsigned quality,
                                                   WidthHist& hist) {
  static constexpr Quality kPresets[] = {Quality::lossless(), Quality::max(), Quality::high(),
                                         Quality::standard(), Quality::proxy()};
  // `quality` indexes the presets, and a number above 4 counts as the last one.
  const quant::QuantSteps steps =
      quant::build_quant_steps(kPresets[std::min(quality, 4u)], kLevels, format.depth);
  auto view = planes8(format, planes);
  if (!view) return std::unexpected(view.error());
  for (unsigned p = 0; p < 3; ++p)
    tile_bands((*view)[p], p, format.chroma, steps, [&](const Band& band) {
      if (band.width == 0 || band.height == 0) return;
      const Widths W = magnitude_widths(band.rows, band.stride, band.width, band.height, 4);
      for (std::size_t r = 0; r < W.rows; ++r)
        for (std::size_t g = 0; g < W.groups; ++g) ++hist[std::min(W.pred(r, g), 16u)][W.at(r, g)];
    });
  return {};
}

// Returns the bits spent on the group widths and, apart from them, the bits spent on the values.
// Both are computed sizes; no stream is written.
std::pair<double, double> group_widths(const std::int16_t* rows, std::size_t stride,
                                       std::size_t width, std::size_t height, unsigned n,
                                       GroupForm form) {
  const Widths W = form == GroupForm::SignMagnitude
                       ? magnitude_widths(rows, stride, width, height, n)
                       : group_widths_of(rows, stride, width, height, n, zz16);
  double magnitude_bits = 0;
  for (std::size_t r = 0; r < height; ++r)
    for (std::size_t g = 0; g < W.groups; ++g) {
      const unsigned w = W.at(r, g);
      if (w == 0) continue;
      // A short last group is charged as a full one.
      magnitude_bits += n * w;
      // Signs cost a bit for each nonzero value here, while zig-zag values already contain them.
      // For 3, 0, -1, 2 the magnitudes are 2 bits wide, so 8 + 3 = 11 bits; the zig-zag values 6,
      // 0, 1, 4 are 3 bits wide, so 12 bits.
      if (form == GroupForm::SignMagnitude)
        for (std::size_t k = g * n; k < std::min<std::size_t>(g * n + n, width); ++k)
          magnitude_bits += rows[r * stride + k] != 0;
    }
  // A run covers 32 columns whatever the group size: 16 groups of 2, or 4 groups of 8. The leading
  // 1 is the flag bit of the band.
  return {1 + run_scheme(W, 32 / n), magnitude_bits};
}

// Adds to st what the band would cost under each scheme, in bits, beside its plain counts. An
// empty band adds nothing, not even a flag bit.
void analyze_bands(BandStats& st, const std::int16_t* rows, std::size_t stride, std::size_t width,
                   std::size_t height) {
  if (width == 0 || height == 0) return;
  const Widths W = magnitude_widths(rows, stride, width, height, 4);
  const std::size_t G = W.groups;
  std::size_t nonzero = 0;
  std::unordered_map<std::int64_t, std::uint64_t> values;
  for (std::size_t r = 0; r < height; ++r)
    for (std::size_t x = 0; x < width; ++x) {
      const std::int16_t v = rows[r * stride + x];
      nonzero += v != 0;
      ++values[v];
    }
  const auto residual = [](unsigned w, unsigned p) {
    return len(zz(static_cast<int>(w) - static_cast<int>(p)));
  };
  // The current coder codes a width directly where its prediction is 0.
  const auto direct_code = [](unsigned w, unsigned p) {
    // A width predicted as 0 cannot lie below its prediction, so it needs no zig-zag: width 3
    // costs 4 bits here and 7 as a residual.
    return p == 0 ? len(w) : len(zz(static_cast<int>(w) - static_cast<int>(p)));
  };

  // Width schemes.
  if (nonzero == 0) {
    // A band of zeros costs its flag bit alone in each of these schemes.
    st.run8 += 1, st.run4 += 1, st.run16 += 1, st.row_run8 += 1, st.zero_run8 += 1,
        st.run8_pred0_direct += 1;
  } else {
    st.run8 += 1 + run_scheme(W, 8);
    st.run4 += 1 + run_scheme(W, 4);
    st.run16 += 1 + run_scheme(W, 16);
    // Each sum starts with the flag bit of the band.
    double row_run8 = 1, zero_run8 = 1, direct = 1;
    for (std::size_t r = 0; r < height; ++r) {
      bool row_match = true;
      for (std::size_t g = 0; g < G; ++g) row_match = row_match && W.at(r, g) == W.pred(r, g);
      // One bit tells whether the whole row matches its prediction. Only a row that does not match
      // goes on to pay for its runs.
      row_run8 += 1;
      for (std::size_t start = 0; start < G; start += 8) {
        const std::size_t end = std::min(start + 8, G);
        if (!row_match) row_run8 += run_cost(W, r, start, 8, residual);
        direct += run_cost(W, r, start, 8, direct_code);
        bool context_zero = true, own_zero = true;
        for (std::size_t g = start; g < end; ++g) {
          if (r > 0)
            context_zero = context_zero && W.at(r - 1, g) == 0;
          else if (g > 0)
            context_zero = context_zero && W.at(0, g - 1) == 0;
          own_zero = own_zero && W.at(r, g) == 0;
        }
        if (context_zero) zero_run8 += 1;
        // Where the context is all zero, the bit above tells whether the run is zero too, and a
        // zero run ends there. Otherwise no such bit is spent and each group pays its residual
        // code, which takes at least 1 bit.
        if (!context_zero || !own_zero)
          for (std::size_t g = start; g < end; ++g) zero_run8 += residual(W.at(r, g), W.pred(r, g));
      }
    }
    st.row_run8 += row_run8;
    st.zero_run8 += zero_run8;
    st.run8_pred0_direct += direct;
  }

  // Width predictors: unary residual codes and context entropy per band.
  double* unary[5] = {&st.unary_above, &st.unary_max, &st.unary_avg, &st.unary_nbhd,
                      &st.unary_wavg};
  // Index k stands for the same predictor in unary, ctx, p, pairs and contexts, so their orders
  // must agree.
  double* ctx[5] = {&st.ctx_above, &st.ctx_max, &st.ctx_avg, &st.ctx_nbhd, &st.ctx_wavg};
  std::unordered_map<std::int64_t, std::uint64_t> pairs[5], contexts[5];
  for (std::size_t r = 0; r < height; ++r)
    for (std::size_t g = 0; g < G; ++g) {
      int p[5];
      if (r == 0) {
        // With no row above, all five predictors use the width on the left, or 0 for the first
        // group.
        std::fill(p, p + 5, g == 0 ? 0 : static_cast<int>(W.at(0, g - 1)));
      } else {
        const int a = W.at(r - 1, g);
        // A neighbour missing at the left or right edge is replaced by the width above.
        const int l = g == 0 ? a : W.at(r, g - 1);
        const int ar = g + 1 == G ? a : W.at(r - 1, g + 1);
        const int top =
            g == 0 ? std::max(a, ar) : std::max({static_cast<int>(W.at(r - 1, g - 1)), a, ar});
        // With 4 above, 2 on the left, 3 above right and 1 above left, the five predictions are 4,
        // 4, 3, 3 and 15 >> 2 = 3.
        p[0] = a;
        p[1] = std::max(a, l);
        p[2] = (a + l + 1) >> 1;
        p[3] = (l + top + 1) >> 1;
        p[4] = (l + 2 * a + ar + 2) >> 2;
      }
      for (unsigned k = 0; k < 5; ++k) {
        const int d = static_cast<int>(W.at(r, g)) - p[k];
        *unary[k] += len(zz(d));
        // Predictions of 8 and more share one context, but d is still taken from the full
        // prediction.
        const std::int64_t context = std::min(p[k], 8);
        // The context sits in the upper half of the key and the residual in the lower. The cast to
        // 32 bits keeps the sign of a negative d out of the context, so that key >> 32 gives it
        // back below.
        ++pairs[k][(context << 32) | static_cast<std::uint32_t>(d)];
        ++contexts[k][context];
      }
    }
  for (unsigned k = 0; k < 5; ++k)
    *ctx[k] += entropy_bits(pairs[k], [&](std::int64_t key) { return contexts[k].at(key >> 32); });

  // The current coder's exact length, both streams, unfilled.
  if (nonzero == 0) {
    st.current += 1;
  } else {
    // The flag bit of the band and one sign bit for each nonzero coefficient.
    double bits = 1 + static_cast<double>(nonzero);
    for (std::size_t r = 0; r < height; ++r) {
      for (std::size_t start = 0; start < G; start += 8)
        bits += run_cost(W, r, start, 8, direct_code);
      // Four magnitudes of the group's width, also for a short last group.
      for (std::size_t g = 0; g < G; ++g) bits += 4.0 * W.at(r, g);
    }
    st.current += bits;
  }

  // Every value is measured against the whole band, without context. The cost of sending the
  // counts is not included.
  st.entropy0 += entropy_bits(values, [&](std::int64_t) { return width * height; });

  // Alternative group coders.
  {
    const auto [wb4, mb4] = group_widths(rows, stride, width, height, 4, GroupForm::SignMagnitude);
    st.signmag4 += wb4 + mb4;
    const auto [wb2, mb2] = group_widths(rows, stride, width, height, 2, GroupForm::ZigZag);
    st.zz2 += wb2 + mb2;
    const auto [wb8, mb8] = group_widths(rows, stride, width, height, 8, GroupForm::ZigZag);
    st.zz8 += wb8 + mb8;
    // Only the width part is kept, for zig-zag groups of 4.
    st.widths += group_widths(rows, stride, width, height, 4, GroupForm::ZigZag).first;
  }

  // Adaptive Rice code of the zig-zag values.
  {
    double bits = 0;
    for (std::size_t r = 0; r < height; ++r) {
      const std::int16_t* row = rows + r * stride;
      const std::int16_t* up = r > 0 ? row - stride : nullptr;
      for (std::size_t x = 0; x < width; ++x) {
        const unsigned z = zz16(row[x]);
        // The first value has no neighbours and is coded with parameter 0: unary below 20, a fixed
        // 37 bits from there on.
        if (r == 0 && x == 0) {
          bits += z < 20 ? z + 1 : 37;
          continue;
        }
        unsigned t;
        if (r == 0) {
          t = zz16(row[x - 1]) >> 1;
        } else {
          // Past the right edge the neighbour counts as 0, which lowers the estimate in the last
          // column.
          const unsigned above_right = x + 1 < width ? zz16(up[x + 1]) : 0;
          // The left neighbour weighs double: with 3 above right, 5 above and 6 on the left, t is
          // 20 >> 2 = 5. The first column has no left neighbour but is still divided by 4.
          t = x == 0 ? (zz16(up[0]) + above_right) >> 2
                     : (above_right + zz16(up[x]) + 2 * zz16(row[x - 1])) >> 2;
        }
        // The largest k with 2^k <= t, and 0 for t = 0, where bit_width - 1 would wrap.
        const unsigned k = t == 0 ? 0 : static_cast<unsigned>(std::bit_width(t)) - 1;
        const unsigned q = z >> k;
        // A quotient in unary with its end bit, then k low bits: z = 9 with k = 2 gives 2 + 1 + 2
        // = 5 bits. From a quotient of 20 on the cost is k + 37, so z = 100 with k = 2 costs 39.
        bits += q < 20 ? q + 1 + k : k + 37;
      }
    }
    st.rice += bits;
  }

  st.coefs += static_cast<double>(width * height);
  st.nonzero += static_cast<double>(nonzero);
}

// Sums the statistics of the three planes by level: entry 0 holds the low bands and entries 1 to 3
// the detail bands, 1 being the finest. A frame that is not planar 8-bit gives an error.
std::expected<std::array<BandStats, 4>, std::string> analyze_frame(const FrameFormat& format,
                                                                   const SourcePlanes& planes,
                                                                   Quality quality) {
  const quant::QuantSteps steps = quant::build_quant_steps(quality, kLevels, format.depth);
  std::array<BandStats, 4> out{};
  auto view = planes8(format, planes);
  if (!view) return std::unexpected(view.error());
  for (unsigned p = 0; p < 3; ++p)
    tile_bands((*view)[p], p, format.chroma, steps, [&](const Band& band) {
      analyze_bands(out[band.level], band.rows, band.stride, band.width, band.height);
    });
  return out;
}

}  // namespace zinvo::research
