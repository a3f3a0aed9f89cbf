// Codec research statistics: the coefficient-width histogram, the band
// statistics that compare the current group-width coder with other codings,
// and the timing of the 5/3 lifting routines. Everything runs on the calling
// thread on the codec's own analysis steps (tiles, forward transform,
// dead-zone quantiser), so the coefficients measured are the ones the encoder
// would code. Tiles are fixed at 512 x 64 luma samples and 3 levels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/codec/types.hpp"

namespace zinvo::research {

// Counts indexed by context, then by group width, both 0..16.
using WidthHist = std::array<std::array<std::uint64_t, 17>, 17>;

// One band of coefficients yielded by tile_bands: `level` 1..3 with `band`
// 0..2 for detail bands (level 1 is the finest), level 0 for the LL residuals.
struct Band {
  const std::int16_t* rows = nullptr;
  std::size_t stride = 0, width = 0, height = 0;
  unsigned level = 0, band = 0;
};

// An 8-bit plane: `width` samples in each of `height` rows, `stride` apart.
struct Plane8 {
  const std::uint8_t* samples = nullptr;
  std::size_t width = 0, height = 0, stride = 0;
};

// Cuts a plane (0 Y, 1 Cb, 2 Cr) into tiles, transforms and quantises each,
// and calls `yield` with its ten bands: levels 1, 2, 3 (bands 0, 1, 2 each),
// then the LL residuals. `plane` holds the plane's own size.
void tile_bands(const Plane8& plane, unsigned plane_index, Chroma chroma,
                const quant::QuantSteps& steps, const std::function<void(const Band&)>& yield);

// Median-edge prediction residuals of a band in place (wrapping 16-bit).
void med_residuals(std::int16_t* band, std::size_t width, std::size_t height, std::size_t stride);

// Adds one frame's group widths at quality preset 0..4 (Lossless, Max, High,
// Standard, Proxy) to `hist`. Fails with "planar8 only" for other samples.
std::expected<void, std::string> gather_width_hist(const FrameFormat& format,
                                                   const SourcePlanes& planes, unsigned quality,
                                                   WidthHist& hist);

// The 25 sums of band statistics, in bits except the two counts.
struct BandStats {
  double run8 = 0, run4 = 0, run16 = 0, row_run8 = 0, zero_run8 = 0, run8_pred0_direct = 0;
  double unary_above = 0, unary_max = 0, unary_avg = 0, unary_nbhd = 0, unary_wavg = 0;
  double ctx_above = 0, ctx_max = 0, ctx_avg = 0, ctx_nbhd = 0, ctx_wavg = 0;
  double current = 0, entropy0 = 0, signmag4 = 0, zz2 = 0, zz8 = 0, rice = 0;
  double coefs = 0, nonzero = 0, widths = 0;

  static constexpr std::size_t kCount = 25;
  // The sums in field order.
  std::array<double, kCount> values() const;
  BandStats& operator+=(const BandStats& other);
};

// Adds the figures of one band (width x height coefficients, rows `stride`
// apart) to `stats`. A band without rows or columns changes nothing.
void analyze_bands(BandStats& stats, const std::int16_t* rows, std::size_t stride,
                   std::size_t width, std::size_t height);

enum class GroupForm { SignMagnitude, ZigZag };

// Width bits and magnitude bits of coding the band in groups of n (2, 4, 8).
std::pair<double, double> group_widths(const std::int16_t* rows, std::size_t stride,
                                       std::size_t width, std::size_t height, unsigned n,
                                       GroupForm form);

// Measures one frame at `quality` into four records: 0 the LL residuals,
// k = 1..3 the detail bands of level k. Fails with "planar8 only".
std::expected<std::array<BandStats, 4>, std::string> analyze_frame(const FrameFormat& format,
                                                                   const SourcePlanes& planes,
                                                                   Quality quality);

// Wavelet timing: a signed 16-bit buffer and its length.
struct Buffer16 {
  std::int16_t* data = nullptr;
  std::size_t len = 0;
};

// Nanoseconds per sample of fwd_cols, inv_cols, fwd_row and inv_row.
using PassTimes = std::array<double, 4>;

// Nanoseconds per sample of the four passes; and of the single steps
// unupdate, update, unpredict and predict and the odd-row stores in place and
// separate, per sample of the rows each touches.
struct LiftingTimes {
  PassTimes passes{};
  std::array<double, 6> steps{};
};

// Times the four lifting passes, four single steps and two odd-row stores on
// the given buffers (source, output, low, high, even row, odd row) with the
// build of the codec's kernel level. Prints nothing: the caller reports the
// times once it knows it still wants them.
LiftingTimes time_lifting_steps(Buffer16 s, Buffer16 d, Buffer16 l, Buffer16 h, Buffer16 e,
                                Buffer16 o, std::size_t w, std::size_t rows, std::size_t stride,
                                std::uint32_t repetitions);

// Builds the buffers of one w x h plane, times it and frees them.
LiftingTimes bench_wavelet_plane(std::size_t w, std::size_t h);

// The fill pattern of the source plane: (i x 7919 mod 511) - 255.
inline std::int16_t wbench_fill(std::size_t i) {
  return static_cast<std::int16_t>(static_cast<int>(i * 7919 % 511) - 255);
}

// Row stride and repetitions of a w x h timing plane.
inline std::size_t wbench_stride(std::size_t w) { return ((w + 15) / 16) * 16 + 16; }
inline std::uint32_t wbench_repetitions(std::size_t w, std::size_t h) {
  return 50000000u / static_cast<std::uint32_t>(w * h);
}

}  // namespace zinvo::research
