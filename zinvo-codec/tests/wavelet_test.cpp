// The 5/3 lifting: exact round trips at every size and level count, the
// boundary formulas and the 16-bit wrap rules.
#include <random>

#include <gtest/gtest.h>

#include "zinvo/codec/scratch.hpp"
#include "zinvo/codec/wavelet.hpp"

namespace zinvo {
namespace {

using wavelet::fwd_cols;
using wavelet::fwd_row;
using wavelet::inv_cols;
using wavelet::inv_row;

// Runs `levels` forward levels and all inverse levels on a w x h unit and
// returns whether the unit came back unchanged.
void round_trip(std::size_t w, std::size_t h, unsigned levels, std::mt19937& rng, bool extreme) {
  UnitScratch s;
  const std::size_t stride = unit_stride(w);
  s.grow(stride, h);
  // The small range keeps samples well inside 16 bits, while the full range makes sums and
  // differences wrap.
  std::uniform_int_distribution<int> small(-512, 511), any(-32768, 32767);
  // One row more than the unit, the size grow gives each plane, so the copy below fits exactly.
  std::vector<std::int16_t> input((h + 1) * stride, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) input[y * stride + x] = static_cast<std::int16_t>(extreme ? any(rng) : small(rng));
  std::copy(input.begin(), input.end(), s.plane.begin());
  // Keep every level's bands, as the decoder gets them back.
  std::vector<std::array<std::vector<std::int16_t>, 3>> bands;
  std::vector<std::pair<std::size_t, std::size_t>> sizes{{w, h}};
  for (unsigned j = 1; j <= levels; ++j) {
    const auto [cw, ch] = sizes.back();
    wavelet::forward_level(s, cw, ch, stride);
    // The bands are copied because the next level writes its own into the same three buffers.
    bands.push_back({s.band0, s.band1, s.band2});
    // forward_level leaves the low band in next, so the swap makes it the input of the following
    // level.
    std::swap(s.plane, s.next);
    // The low band takes the odd sample: 5 becomes 3, and a length of 1 stays 1.
    sizes.push_back({cw - cw / 2, ch - ch / 2});
  }
  // The deepest level is undone first, since its output is the low band that the level above
  // needs. sizes[j - 1] is the size level j started from.
  for (unsigned j = levels; j >= 1; --j) {
    s.band0 = bands[j - 1][0];
    s.band1 = bands[j - 1][1];
    s.band2 = bands[j - 1][2];
    const auto [cw, ch] = sizes[j - 1];
    wavelet::inverse_level(s, cw, ch, stride);
    std::swap(s.plane, s.next);
  }
  // Just the w x h samples are compared; the padding up to the stride may hold anything.
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      ASSERT_EQ(s.plane[y * stride + x], input[y * stride + x])
          << "size " << w << "x" << h << " levels " << levels << " at " << x << "," << y;
}

TEST(Wavelet, RoundTripIsExactAtEverySizeAndLevelCount) {
  std::mt19937 rng(7);
  for (unsigned L = 1; L <= 5; ++L) {
    // L = 1 gives sizes up to 5 and L = 5 up to 65. Starting at 1 also covers units that shrink to
    // a single row or column before the last level.
    const std::size_t top = (std::size_t{1} << (L + 1)) + 1;
    for (std::size_t w = 1; w <= top; ++w)
      for (std::size_t h = 1; h <= top; ++h) {
        round_trip(w, h, L, rng, false);
        // An ASSERT in round_trip leaves that function alone, so the loop has to stop itself.
        if (::testing::Test::HasFatalFailure()) return;
      }
  }
}

TEST(Wavelet, RoundTripSurvivesWrapAround) {
  std::mt19937 rng(11);
  for (unsigned L : {1u, 3u, 5u})
    for (std::size_t w : {1u, 2u, 3u, 8u, 17u, 64u})
      for (std::size_t h : {1u, 2u, 5u, 16u, 33u}) {
        round_trip(w, h, L, rng, true);
        if (::testing::Test::HasFatalFailure()) return;
      }
}

TEST(Wavelet, ShortRowFormulas) {
  std::int16_t lo[4], hi[4], ev[4], od[4];
  const std::int16_t one[] = {-77};
  fwd_row(one, lo, hi, ev, od, 1);
  EXPECT_EQ(lo[0], -77);

  const std::int16_t two[] = {10, 3};  // hi = 3 - 10 = -7; lo = 10 + ((-14 + 2) >> 2) = 7
  fwd_row(two, lo, hi, ev, od, 2);
  EXPECT_EQ(hi[0], -7);
  EXPECT_EQ(lo[0], 7);

  const std::int16_t three[] = {4, 9, 1};  // hi = 9 - ((4 + 1) >> 1) = 7; both lows add (14 + 2) >> 2 = 4
  fwd_row(three, lo, hi, ev, od, 3);
  EXPECT_EQ(hi[0], 7);
  EXPECT_EQ(lo[0], 8);
  EXPECT_EQ(lo[1], 5);
  std::int16_t out[3];
  inv_row(lo, hi, out, ev, od, 3);
  // Vectors compare by content; bare arrays would compare as addresses.
  EXPECT_EQ(std::vector<std::int16_t>(out, out + 3), std::vector<std::int16_t>(three, three + 3));
}

TEST(Wavelet, EvenLengthEndsDifferBetweenRowsAndColumns) {
  // Row of length 2 with x0 = 20000: the last high value is a plain
  // difference. Column of height 2: (X0 + X0) wraps before halving.
  std::int16_t lo[2], hi[2], ev[2], od[2];
  const std::int16_t row[] = {20000, 0};
  fwd_row(row, lo, hi, ev, od, 2);
  EXPECT_EQ(hi[0], -20000);

  const std::size_t stride = 4;
  std::int16_t col[8] = {20000, 0, 0, 0, 0, 0, 0, 0};  // one column: rows 0 and 1 at stride 4
  std::int16_t low[4], high[4];
  fwd_cols(col, stride, low, high, 1, 2);
  // 20000 + 20000 = 40000 wraps to -25536; >> 1 = -12768; 0 - (-12768) = 12768.
  EXPECT_EQ(high[0], 12768);
  std::int16_t back[8] = {};
  // The inverse has to wrap its prediction the same way: 12768 + (-12768) gives back 0, while an
  // unwrapped 20000 would not.
  inv_cols(low, high, stride, back, stride, 1, 2);
  EXPECT_EQ(back[0], 20000);
  EXPECT_EQ(back[stride], 0);
}

TEST(Wavelet, FlatUnitKeepsItsValueInEveryLowBand) {
  UnitScratch s;
  // The sizes run 37x19, 19x10, 10x5, 5x3, 3x2, 2x1, so odd and even lengths both occur. In a flat
  // unit each high value is 0 and the low update adds (0 + 2) >> 2 = 0.
  const std::size_t w = 37, h = 19, stride = unit_stride(w);
  s.grow(stride, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) s.plane[y * stride + x] = -93;
  std::size_t cw = w, ch = h;
  for (int j = 0; j < 5; ++j) {
    wavelet::forward_level(s, cw, ch, stride);
    std::swap(s.plane, s.next);
    cw -= cw / 2;
    ch -= ch / 2;
    for (std::size_t y = 0; y < ch; ++y)
      for (std::size_t x = 0; x < cw; ++x) ASSERT_EQ(s.plane[y * stride + x], -93);
  }
}

TEST(UnitScratch, StrideAndGrowth) {
  // The expected strides are the width rounded up to a multiple of 16, plus 16: 17 gives 32 + 16 =
  // 48.
  EXPECT_EQ(unit_stride(1), 32u);
  EXPECT_EQ(unit_stride(16), 32u);
  EXPECT_EQ(unit_stride(17), 48u);
  EXPECT_EQ(unit_stride(32), 48u);
  EXPECT_EQ(unit_stride(512), 528u);
  UnitScratch s;
  s.grow(528, 64);
  // A smaller request must not shrink the buffers: the sizes below still follow the first call,
  // with 64 + 1 rows of 528.
  s.grow(32, 3);
  for (auto* p : {&s.plane, &s.next, &s.low_rows, &s.high_rows, &s.band0, &s.band1, &s.band2})
    EXPECT_EQ(p->size(), 65u * 528);
  EXPECT_EQ(s.even_row.size(), 528u);
  EXPECT_EQ(s.odd_row.size(), 528u);
  EXPECT_EQ(s.stream_a.size(), 6u);
  EXPECT_EQ(s.stream_b.size(), 6u);
}

TEST(UnitScratch, LeaseGivesBackScratchAboveTheBound) {
  {
    // The inner scope ends the lease before the bytes are read.
    ScratchLease lease;
    lease->grow(unit_stride(512), 64);
  }
  const std::size_t kept = init_codec_scratch().bytes();
  // Seven planes of 16-bit samples take 480480 bytes; the row and stream buffers come on top,
  // hence strictly greater.
  EXPECT_GT(kept, 7u * 65 * 528 * 2);
  {
    ScratchLease lease;
    lease->grow(unit_stride(4096), 1200);  // about 69 MB: above the bound
  }
  // Above the bound everything is released, including what the smaller lease had kept.
  EXPECT_EQ(init_codec_scratch().bytes(), 0u);
}

}  // namespace
}  // namespace zinvo
