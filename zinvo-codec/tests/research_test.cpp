// Research statistics: band sums on hand-worked bands, the current coder's
// length against the real coder, the tile cutter and the width histogram.
#include "zinvo/codec/research.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zinvo/codec/bits.hpp"
#include "zinvo/codec/entropy.hpp"
#include "zinvo/codec/scratch.hpp"

namespace zinvo::research {
namespace {

BandStats stats_of(const std::vector<std::int16_t>& band, std::size_t w, std::size_t h) {
  BandStats s;
  analyze_bands(s, band.data(), w, w, h);
  return s;
}

TEST(BandStats, ZeroBandAddsOnlyFlagsAndOneBitCodes) {
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1, 1}, {13, 3}, {64, 5}, {33, 2}}) {
    const BandStats s = stats_of(std::vector<std::int16_t>(w * h, 0), w, h);
    const double groups4 = static_cast<double>(h * ((w + 3) / 4));
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    for (double v :
         {s.run8, s.run4, s.run16, s.row_run8, s.zero_run8, s.run8_pred0_direct, s.current})
      EXPECT_EQ(v, 1);
    for (double v : {s.unary_above, s.unary_max, s.unary_avg, s.unary_nbhd, s.unary_wavg})
      EXPECT_EQ(v, groups4);
    for (double v :
         {s.ctx_above, s.ctx_max, s.ctx_avg, s.ctx_nbhd, s.ctx_wavg, s.entropy0, s.nonzero})
      EXPECT_EQ(v, 0);
    const double g4 = static_cast<double>((w + 3) / 4), g2 = static_cast<double>((w + 1) / 2),
                 g8 = static_cast<double>((w + 7) / 8);
    EXPECT_EQ(s.widths, 1 + h * std::ceil(g4 / 8));
    EXPECT_EQ(s.signmag4, 1 + h * std::ceil(g4 / 8));
    EXPECT_EQ(s.zz2, 1 + h * std::ceil(g2 / 16));
    EXPECT_EQ(s.zz8, 1 + h * std::ceil(g8 / 4));
    EXPECT_EQ(s.rice, static_cast<double>(w * h));
    EXPECT_EQ(s.coefs, static_cast<double>(w * h));
  }
}

TEST(BandStats, OneNonZeroCoefficient) {
  const BandStats s = stats_of({1, 0, 0, 0}, 4, 1);
  EXPECT_EQ(s.current, 9);
  for (double v : {s.run8, s.run4, s.run16, s.zero_run8}) EXPECT_EQ(v, 5);
  EXPECT_EQ(s.row_run8, 6);
  EXPECT_EQ(s.run8_pred0_direct, 4);
  for (double v : {s.unary_above, s.unary_max, s.unary_avg, s.unary_nbhd, s.unary_wavg})
    EXPECT_EQ(v, 3);
  for (double v : {s.ctx_above, s.ctx_max, s.ctx_avg, s.ctx_nbhd, s.ctx_wavg}) EXPECT_EQ(v, 0);
  EXPECT_EQ(s.signmag4, 10);
  EXPECT_EQ(s.widths, 7);
  EXPECT_EQ(s.zz2, 15);
  EXPECT_EQ(s.zz8, 23);
  EXPECT_EQ(s.rice, 6);
  EXPECT_NEAR(s.entropy0, 3.2451, 1e-4);
  EXPECT_EQ(s.coefs, 4);
  EXPECT_EQ(s.nonzero, 1);
}

TEST(BandStats, EscapedWidthCodesCostTwentyBits) {
  // Row 0 has width 8, row 1 width 0: the difference -8 zig-zags to 15.
  const std::vector<std::int16_t> band = {255, 0, 0, 0, 0, 0, 0, 0};
  const BandStats s = stats_of(band, 4, 2);
  // Both rows: a run bit and an escaped code (zig-zags 16 and 15).
  EXPECT_EQ(s.run8, 1 + (1 + 20) + (1 + 20));
  // The current coder codes row 0's width directly (prediction 0): len(8) = 9.
  EXPECT_EQ(s.current, 1 + (1 + 9 + 32) + (1 + 20) + 1);
}

TEST(BandStats, OneWideBandAndSharedHighContexts) {
  // One group per row; rice takes above-right as 0 at column 0.
  const std::vector<std::int16_t> band = {3, 3, 3};
  const BandStats s = stats_of(band, 1, 3);
  // z = 6 for every value: first 7; later rows t = (6 + 0) >> 2 = 1, k 0, q 6: 7.
  EXPECT_EQ(s.rice, 21);
  // Predictions of 9 and 16 share context 8: one residual each in one context.
  std::vector<std::int16_t> high(4 * 3, 0);
  high[0] = 256;     // width 9
  high[4] = -32768;  // width 16 below it
  high[8] = 1;       // width 1
  const BandStats t = stats_of(high, 4, 3);
  // above: residuals 7 (ctx 8), -15 (ctx 8): two values in context 8 -> 2 bits.
  EXPECT_EQ(t.ctx_above, 2);
}

TEST(BandStats, CurrentMatchesTheCodersLength) {
  std::mt19937 rng(7);
  UnitScratch scratch;
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t w = 1 + rng() % 70, h = 1 + rng() % 9, stride = (w + 3) / 4 * 4;
    const int spread = 1 << (rng() % 12);
    std::vector<std::int16_t> band(stride * h, 0);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        band[y * stride + x] =
            rng() % 3 == 0 ? 0 : static_cast<std::int16_t>(int(rng() % (2 * spread + 1)) - spread);
    BandStats s;
    analyze_bands(s, band.data(), stride, w, h);
    std::vector<std::uint8_t> a_bytes, b_bytes;
    bits::BitWriter a(a_bytes), b(b_bytes);
    ASSERT_TRUE(entropy::encode_band(band.data(), w, h, stride, a, b, scratch));
    a.finish();
    b.finish();
    const double coded = 8.0 * static_cast<double>(a_bytes.size() + b_bytes.size());
    EXPECT_LE(s.current, coded) << trial;
    EXPECT_LT(coded, s.current + 16) << trial;
  }
}

TEST(TileBands, TileGridAndBandSizes) {
  const quant::QuantSteps steps = quant::build_quant_steps(Quality::high(), 3, 8);
  struct Case {
    std::size_t w, h;
    unsigned plane;
    Chroma chroma;
    std::size_t tiles;
    std::size_t last_ll_h;  // LL height of the last tile
  };
  const Case cases[] = {
      {64, 64, 0, Chroma::C420, 1, 8},      {32, 32, 1, Chroma::C420, 1, 4},
      {1920, 1080, 0, Chroma::C420, 68, 7}, {960, 540, 2, Chroma::C420, 68, 4},
      {960, 1080, 1, Chroma::C422, 68, 7},  {5, 3, 0, Chroma::C444, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> samples(c.w * c.h, 128);
    std::size_t tiles = 0, bands = 0, last_ll_h = 0;
    double coefs = 0;
    tile_bands(Plane8{samples.data(), c.w, c.h, c.w}, c.plane, c.chroma, steps, [&](const Band& b) {
      ++bands;
      coefs += static_cast<double>(b.width * b.height);
      if (b.level == 0) {
        ++tiles;
        last_ll_h = b.height;
      }
    });
    EXPECT_EQ(tiles, c.tiles) << c.w << "x" << c.h;
    EXPECT_EQ(bands, 10 * c.tiles);
    EXPECT_EQ(last_ll_h, c.last_ll_h) << c.w << "x" << c.h;
    EXPECT_EQ(coefs, static_cast<double>(c.w * c.h));
  }
}

TEST(TileBands, MedianResidualsUseTheQuantisedNeighbours) {
  std::vector<std::int16_t> x = {5, 7, 6,  //
                                 4, 9, 2};
  med_residuals(x.data(), 3, 2, 3);
  // Row 0: 5, 7-5, 6-7. Row 1: 4-5; 9 with a=4 b=7 c=5 -> p = 4+7-5 = 6;
  // 2 with a=9 b=6 c=7 -> c between -> p = 9+6-7 = 8.
  EXPECT_EQ(x, (std::vector<std::int16_t>{5, 2, -1, -1, 3, -6}));
}

TEST(WidthHist, OneFrameCountsEveryGroupAtEachQuality) {
  const FrameFormat f{64, 64, 8, Chroma::C420};
  std::vector<std::uint8_t> y(64 * 64), c(32 * 32, 128);
  std::mt19937 rng(3);
  for (auto& v : y) v = static_cast<std::uint8_t>(rng());
  const SourcePlanes planes =
      SourcePlanes::Planar8{{std::span<const std::uint8_t>(y), c, c}, {64, 32, 32}};
  WidthHist hist{};
  for (unsigned q = 0; q < 5; ++q) ASSERT_TRUE(gather_width_hist(f, planes, q, hist));
  std::uint64_t total = 0;
  for (const auto& row : hist)
    for (auto n : row) total += n;
  EXPECT_EQ(total, 5u * 1536u);  // 1024 groups of Y, 256 of each chroma plane
  // The flat chroma planes give all-zero detail bands: context 0, width 0.
  EXPECT_GE(hist[0][0], 5u * 2 * 256);

  std::vector<std::uint16_t> deep(64 * 64);
  const SourcePlanes ten =
      SourcePlanes::Planar16{{std::span<const std::uint16_t>(deep), deep, deep}, {64, 32, 32}};
  const auto refused = gather_width_hist(FrameFormat{64, 64, 10, Chroma::C420}, ten, 2, hist);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "planar8 only");
}

TEST(WaveletTiming, PlaneLayout) {
  const std::int16_t first[] = {-255, -1, 253, -4, 250, -7};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(wbench_fill(i), first[i]);
  const std::size_t sizes[][4] = {
      {512, 64, 528, 1525}, {256, 32, 272, 6103}, {64, 8, 80, 97656}, {32, 4, 48, 390625}};
  for (const auto& s : sizes) {
    EXPECT_EQ(wbench_stride(s[0]), s[2]);
    EXPECT_EQ(wbench_repetitions(s[0], s[1]), s[3]);
  }
}

}  // namespace
}  // namespace zinvo::research
