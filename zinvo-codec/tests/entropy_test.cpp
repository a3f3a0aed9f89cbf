// The coefficient coder: golden streams, width codes, decoder errors, the
// bounded group decoder with and without PDEP, and whole-unit round trips.
#include <random>

#include "codec_test_util.hpp"
#include "kernels.hpp"
#include "zinvo/codec/bits.hpp"
#include "zinvo/codec/entropy.hpp"
#include "zinvo/codec/scratch.hpp"
#include "zinvo/codec/simd.hpp"
#include "zinvo/codec/wavelet.hpp"

namespace zinvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Streams {
  Bytes a, b;
};

// Codes one band (rows given without padding) into fresh streams.
Streams code_band(const std::vector<std::vector<std::int16_t>>& rows, UnitScratch& s, bool* ok = nullptr) {
  const std::size_t n = rows.empty() ? 0 : rows[0].size(), stride = 96;
  std::vector<std::int16_t> band(rows.size() * stride + 32, 0);
  for (std::size_t y = 0; y < rows.size(); ++y) std::copy(rows[y].begin(), rows[y].end(), band.begin() + y * stride);
  Streams out;
  bits::BitWriter a(out.a), b(out.b);
  const bool good = entropy::encode_band(band.data(), n, rows.size(), stride, a, b, s);
  if (ok) *ok = good;
  a.finish();
  b.finish();
  return out;
}

std::expected<std::vector<std::vector<std::int16_t>>, CodecError> decode_rows(const Streams& st, std::size_t n,
                                                                              std::size_t m, UnitScratch& s) {
  const std::size_t stride = 96;
  std::vector<std::int16_t> band(m * stride + 32, 0x5555);
  bits::BitReader a(st.a);
  std::size_t b_bit = 0;
  if (auto e = entropy::decode_band(band.data(), band.size(), n, m, stride, a, st.a, b_bit, st.b, s); !e)
    return std::unexpected(e.error());
  std::vector<std::vector<std::int16_t>> rows(m);
  for (std::size_t y = 0; y < m; ++y) rows[y].assign(band.begin() + y * stride, band.begin() + y * stride + n);
  return rows;
}

TEST(BandCoder, GoldenLowBand) {
  // LL of 3, 3, 2, 2 has residuals 3, 0, -1, 0.
  std::int16_t ll[16] = {3, 3, 2, 2}, res[16] = {};
  entropy::ll_residual(ll, res, 4, 1, 16);
  EXPECT_EQ(std::vector<std::int16_t>(res, res + 4), (std::vector<std::int16_t>{3, 0, -1, 0}));
  UnitScratch s;
  const Streams st = code_band({{3, 0, -1, 0}}, s);
  EXPECT_EQ(st.a, (Bytes{0x71, 0x02}));
  EXPECT_EQ(st.b, (Bytes{0x02}));
  const auto back = decode_rows(st, 4, 1, s);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0], (std::vector<std::int16_t>{3, 0, -1, 0}));
}

TEST(BandCoder, GoldenTwoRowBand) {
  UnitScratch s;
  const std::vector<std::vector<std::int16_t>> rows = {{1, 0, 0, 0, 1, 0, 0, 0}, {3, 0, 0, 0, 0, 0, 0, -2}};
  const Streams st = code_band(rows, s);
  EXPECT_EQ(st.a, (Bytes{0x39, 0x02, 0x39, 0x00, 0x08}));
  EXPECT_EQ(st.b, (Bytes{0x08}));
  const auto back = decode_rows(st, 8, 2, s);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, rows);
}

TEST(BandCoder, ZeroAndEmptyBands) {
  UnitScratch s;
  const Streams zero = code_band({{0, 0, 0}, {0, 0, 0}}, s);
  EXPECT_EQ(zero.a, (Bytes{0x00}));
  EXPECT_TRUE(zero.b.empty());
  const Streams empty = code_band({}, s);
  EXPECT_TRUE(empty.a.empty());
  const auto back = decode_rows(zero, 3, 2, s);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[1], (std::vector<std::int16_t>{0, 0, 0}));
}

// Bits of a stream as a '0'/'1' string in stream order.
std::string bit_string(const Bytes& b, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += ((b[i / 8] >> (i % 8)) & 1) ? '1' : '0';
  return out;
}

TEST(BandCoder, WidthCodes) {
  // One group per row, so each row after the first costs a run flag, a width
  // code predicted from the row above and the magnitudes.
  struct Case {
    std::int16_t above, value;
    std::string code;  // run flag 0 then the width code
  };
  const Case cases[] = {
      {1, 1, "1"},                            // equal: the run flag alone
      {1, 3, "0" "001"},                      // width 2 from 1: v = 2
      {3, 1, "0" "01"},                       // width 1 from 2: v = 1
      {0, 32767, "0" "00000000000000000000"}, // width 15 from 0: v = 15
      {1, 32767, "0" "000000000000000" "10110"},  // width 15 from 1: v = 28, field 13
  };
  for (const auto& c : cases) {
    UnitScratch s;
    const Streams st = code_band({{c.above}, {c.value}}, s);
    const unsigned w0 = std::bit_width(static_cast<unsigned>(c.above));
    // Band flag; row 0: a run flag alone for width 0, else run flag 0, the
    // code of w0 from 0 and 4*w0 magnitude bits.
    const std::size_t row0 = w0 == 0 ? 2 : 1 + 1 + (w0 + 1) + 4 * w0;
    const std::string bits = bit_string(st.a, st.a.size() * 8);
    EXPECT_EQ(bits.substr(row0, c.code.size()), c.code) << c.above << " -> " << c.value;
    const auto back = decode_rows(st, 1, 2, s);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[1][0], c.value);
  }
}

TEST(BandCoder, RunsOfEightGroups) {
  // 9 groups: a run of 8 and a run of 1. Row 1 repeats row 0: two run flags.
  UnitScratch s;
  std::vector<std::int16_t> row(36, 0);
  for (std::size_t i = 0; i < 36; i += 4) row[i] = static_cast<std::int16_t>(i + 1);
  const Streams st = code_band({row, row}, s);
  auto back = decode_rows(st, 36, 2, s);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0], row);
  EXPECT_EQ((*back)[1], row);
  // Row 0 all zero groups after a nonzero band flag costs one flag per run.
  std::vector<std::int16_t> zeros(36, 0), last(36, 0);
  last[35] = -1;
  const Streams z = code_band({zeros, last}, s);
  const std::string bits = bit_string(z.a, 8 * z.a.size());
  EXPECT_EQ(bits.substr(0, 3), "111");  // band flag, then two equal runs in row 0
  back = decode_rows(z, 36, 2, s);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[1], last);
}

TEST(BandCoder, MinusThirtyTwoThousandIsAnEncodeError) {
  UnitScratch s;
  bool ok = true;
  code_band({{5, -32768, 0, 0}}, s, &ok);
  EXPECT_FALSE(ok);
  code_band({{5, -32767, 32767, 0}}, s, &ok);
  EXPECT_TRUE(ok);
}

TEST(BandDecoder, Errors) {
  UnitScratch s;
  // v = 31 with prediction 3: 3 + unzigzag(31) = 3 - 16. Row 0 width 2 from 0
  // then row 1: run flag 0, 15 zeros and the field 16.
  Streams bad;
  {
    bits::BitWriter a(bad.a), b(bad.b);
    a.write(1, 1);          // band flag
    a.write(0, 1);          // run flag
    a.write(0b1000, 4);     // v = 3 from 0: width 3
    a.write(7, 12);         // magnitudes 7, 0, 0, 0
    b.write(0, 1);
    a.write(0, 1);          // row 1 run flag
    a.write(0, 15);
    a.write(16, 5);         // v = 31
    a.finish();
    b.finish();
  }
  auto r = decode_rows(bad, 4, 2, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "corrupt stream: group width");

  // Width 16 from 0 (v = 16): also refused.
  Streams w16;
  {
    bits::BitWriter a(w16.a), b(w16.b);
    a.write(1, 1);
    a.write(0, 1);
    a.write(0, 15);
    a.write(1, 5);
    a.finish();
    b.finish();
  }
  r = decode_rows(w16, 4, 1, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "corrupt stream: group width");

  // A stream B one byte short, and a stream A cut inside the last magnitudes.
  std::vector<std::int16_t> row(16);
  for (int i = 0; i < 16; ++i) row[i] = static_cast<std::int16_t>(i % 2 ? -(i + 1) : i + 1);
  Streams good = code_band({row, row, row}, s);
  ASSERT_TRUE(decode_rows(good, 16, 3, s));
  Streams short_b = good;
  short_b.b.pop_back();
  r = decode_rows(short_b, 16, 3, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "data truncated");
  Streams short_a = good;
  short_a.a.pop_back();
  r = decode_rows(short_a, 16, 3, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "data truncated");
  Streams padded = good;
  padded.a.insert(padded.a.end(), {0xFF, 0xFF});
  padded.b.push_back(0xFF);
  const auto ok = decode_rows(padded, 16, 3, s);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[2], row);

  // A target smaller than the band.
  std::vector<std::int16_t> tiny(10);
  bits::BitReader a(good.a);
  std::size_t b_bit = 0;
  const auto e = entropy::decode_band(tiny.data(), tiny.size(), 16, 3, 32, a, good.a, b_bit, good.b, s);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "corrupt stream: band buffer");
}

TEST(BandCoder, RandomBandsRoundTrip) {
  std::mt19937 rng(5);
  UnitScratch s;
  for (int iter = 0; iter < 300; ++iter) {
    const std::size_t n = 1 + rng() % 70, m = 1 + rng() % 6;
    const int range = 1 << (rng() % 16);
    std::uniform_int_distribution<int> d(-range + 1, range - 1);
    std::vector<std::vector<std::int16_t>> rows(m, std::vector<std::int16_t>(n));
    for (auto& r : rows)
      for (auto& v : r) v = rng() % 3 == 0 ? 0 : static_cast<std::int16_t>(std::clamp(d(rng), -32767, 32767));
    const Streams st = code_band(rows, s);
    const auto back = decode_rows(st, n, m, s);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(*back, rows) << n << "x" << m;
  }
}

TEST(GroupDecoder, PdepAndShiftsAgree) {
  EXPECT_EQ(bits::PDEP_MASKS[0], 0u);
  EXPECT_EQ(bits::PDEP_MASKS[15], 0x7FFF7FFF7FFF7FFFull);
  EXPECT_EQ(bits::SIGN_TABLE[(0b1 << 4) | 0b1010], 0x00000000FFFF0000ull);
  EXPECT_EQ(bits::SIGN_TABLE[(0b10 << 4) | 0b1010], 0xFFFF000000000000ull);
  EXPECT_EQ(bits::pdep_soft(0b101, 0b11010), 0b10010u);
  std::mt19937_64 rng(3);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t src = rng(), mask = rng() & rng();
    if (pdep_mode() == 2) {
      EXPECT_EQ(bits::pdep_u64(src, mask), bits::pdep_soft(src, mask));
    }
  }
  Bytes a(40), b(6);
  for (auto& v : a) v = static_cast<std::uint8_t>(rng());
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  const std::uint8_t widths[] = {0, 1, 15, 7, 3, 15, 12};
  std::vector<std::int16_t> x(28), y(28);
  const auto p1 = bits::unpack_coeff_groups(a, 3, b, 1, widths, x, false);
  std::vector<std::int16_t> z(28);
  if (pdep_mode() == 2) {
    const auto p2 = bits::unpack_coeff_groups(a, 3, b, 1, widths, y, true);
    EXPECT_EQ(x, y);
    EXPECT_EQ(p1.a, p2.a);
    EXPECT_EQ(p1.b, p2.b);
  }
  EXPECT_EQ(p1.a, 3u + 4 * (0 + 1 + 15 + 7 + 3 + 15 + 12));
  // Past the end of the streams every bit reads as zero.
  const auto p3 = bits::unpack_coeff_groups(std::span(a).first(0), 3, std::span(b).first(0), 1, widths, z, false);
  EXPECT_EQ(p3.b, 1u);
  EXPECT_EQ(z, std::vector<std::int16_t>(28, 0));
}

// Parameters with every step 1 (no quantiser) and `levels` levels.
FrameParams unit_params(unsigned levels) {
  FrameParams p;
  p.luma_steps.fill(1);
  p.chroma_steps.fill(1);
  p.levels = static_cast<std::uint8_t>(levels);
  return p;
}

TEST(UnitKernels, LosslessRoundTripAndReducedDecodes) {
  std::mt19937 rng(9);
  FrameParams p = unit_params(1);
  for (unsigned L = 1; L <= 5; ++L) {
    p.levels = static_cast<std::uint8_t>(L);
    for (std::size_t w : {1u, 2u, 3u, 5u, 16u, 33u, 64u + 1})
      for (std::size_t h : {1u, 2u, 7u, 9u, 64u + 1}) {
        const std::size_t stride = unit_stride(w);
        UnitScratch enc;
        enc.grow(stride, h);
        std::vector<std::int16_t> input((h + 1) * stride);
        for (auto& v : input) v = static_cast<std::int16_t>(static_cast<int>(rng() % 1024) - 512);
        std::copy(input.begin(), input.end(), enc.plane.begin());
        ASSERT_TRUE(entropy::encode_unit_kernel(p, false, w, h, stride, enc));
        // Frame the chunks back to back in one byte string.
        Bytes bytes;
        std::vector<entropy::ChunkSpan> chunks(L + 1);
        for (unsigned k = 0; k <= L; ++k) {
          chunks[k] = {bytes.size(), enc.stream_a[k].size(), bytes.size() + enc.stream_a[k].size(),
                       enc.stream_b[k].size()};
          bytes.insert(bytes.end(), enc.stream_a[k].begin(), enc.stream_a[k].end());
          bytes.insert(bytes.end(), enc.stream_b[k].begin(), enc.stream_b[k].end());
        }
        std::vector<entropy::LevelSize> sizes{{w, h}};
        for (unsigned k = 1; k <= L; ++k) sizes.push_back({sizes.back().w - sizes.back().w / 2, sizes.back().h - sizes.back().h / 2});
        for (unsigned r = 0; r <= L; ++r) {
          // The forward transform's own LL_r.
          UnitScratch ref;
          ref.grow(stride, h);
          std::copy(input.begin(), input.end(), ref.plane.begin());
          for (unsigned j = 1; j <= r; ++j) {
            wavelet::forward_level(ref, sizes[j - 1].w, sizes[j - 1].h, stride);
            std::swap(ref.plane, ref.next);
          }
          UnitScratch dec;
          dec.grow(stride, h);
          const auto e = entropy::decode_unit_kernel(p, bytes, chunks, false, sizes, r, stride, dec);
          ASSERT_TRUE(e) << e.error().message();
          for (std::size_t y = 0; y < sizes[r].h; ++y)
            for (std::size_t x = 0; x < sizes[r].w; ++x)
              ASSERT_EQ(dec.plane[y * stride + x], ref.plane[y * stride + x])
                  << w << "x" << h << " L" << L << " r" << r << " at " << x << "," << y;
        }
      }
  }
}

TEST(UnitKernels, OneByOneUnitChunks) {
  const FrameParams p = unit_params(3);
  UnitScratch s;
  s.grow(unit_stride(1), 1);
  s.plane[0] = 0;
  ASSERT_TRUE(entropy::encode_unit_kernel(p, true, 1, 1, unit_stride(1), s));
  EXPECT_EQ(s.stream_a[0], Bytes{0x00});
  for (int k = 0; k <= 3; ++k) EXPECT_TRUE(s.stream_b[k].empty());
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(s.stream_a[k].empty());
  s.plane[0] = -5;
  ASSERT_TRUE(entropy::encode_unit_kernel(p, true, 1, 1, unit_stride(1), s));
  // flag 1, run flag 0, width 3 from 0 (0001), 12-bit magnitude field 5.
  EXPECT_EQ(s.stream_a[0], (Bytes{0x61, 0x01, 0x00}));
  EXPECT_EQ(s.stream_b[0], Bytes{0x01});
}

TEST(UnitKernels, EncoderRefusesACoefficientNeedingWidth16) {
  const FrameParams p = unit_params(1);
  UnitScratch s;
  const std::size_t stride = unit_stride(2);
  s.grow(stride, 1);
  // 1 x 2 row: hi = x1 - x0 = -32768 when x0 = 32767 and x1 = -1.
  s.plane[0] = 32767;
  s.plane[1] = -1;
  const auto e = entropy::encode_unit_kernel(p, false, 2, 1, stride, s);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "unsupported: coefficient out of range");
}

}  // namespace
}  // namespace zinvo
