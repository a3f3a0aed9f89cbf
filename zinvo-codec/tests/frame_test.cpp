// Whole frames: exact bytes of small frames, every preset, depth and chroma
// through every source layout, reduced decodes, sample formats, thread-count
// independence and damaged input.
#include "zinvo/codec/frame.hpp"

#include <cmath>
#include <cstring>
#include <random>

#include "codec_test_util.hpp"
#include "zinvo/codec/pool.hpp"
#include "zinvo/codec/scratch.hpp"
#include "zinvo/codec/wavelet.hpp"

namespace zinvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture held as three u16 planes at their own depth, packed rows.
struct Picture {
  // Has to come first: natural_picture and the tests build a Picture by position as {format,
  // planes}, and w() and h() read the plane sizes from here.
  FrameFormat format;
  std::array<std::vector<std::uint16_t>, 3> planes;
  // Samples per row of plane p, where 0 is luma and 1 and 2 share the chroma size. Rows are
  // packed, so the same number serves as the row stride.
  std::size_t w(int p) const { return p == 0 ? format.width : format.chroma_width(); }
  std::size_t h(int p) const { return p == 0 ? format.height : format.chroma_height(); }

  // Builds a view, not a copy: the spans point into planes, or into *store when one is given, so
  // that storage has to outlive the view. The msb flag only labels the samples; a caller that sets
  // it must pass a store whose values are already shifted up.
  SourcePlanes planar16(bool msb = false, std::array<std::vector<std::uint16_t>, 3>* store = nullptr) const {
    SourcePlanes::Planar16 v;
    for (int p = 0; p < 3; ++p) {
      v.planes[p] = store ? std::span<const std::uint16_t>((*store)[p]) : std::span<const std::uint16_t>(planes[p]);
      v.strides[p] = w(p);
    }
    v.msb_aligned = msb;
    return v;
  }
};

// Seeds differ by one between planes, so Cb and Cr do not share a seed and a mix-up of the two can
// show in a comparison.
Picture natural_picture(FrameFormat f, unsigned seed) {
  // The format goes in before the planes are filled, because pic.w(p) and pic.h(p) in the loop
  // depend on it.
  Picture pic{f, {}};
  for (int p = 0; p < 3; ++p) pic.planes[p] = test::natural_plane(pic.w(p), pic.h(p), f.depth, seed + p);
  return pic;
}

// Narrows sample by sample, keeping the low 8 bits, so it fits only pictures of depth 8: a 10-bit
// 514 would come out as 2.
std::array<std::vector<std::uint8_t>, 3> to8(const Picture& pic) {
  std::array<std::vector<std::uint8_t>, 3> out;
  for (int p = 0; p < 3; ++p) out[p].assign(pic.planes[p].begin(), pic.planes[p].end());
  return out;
}

// The planes borrow b, which must stay alive while the view is in use; pic supplies only the
// strides.
SourcePlanes planar8(const Picture& pic, const std::array<std::vector<std::uint8_t>, 3>& b) {
  SourcePlanes::Planar8 v;
  for (int p = 0; p < 3; ++p) {
    v.planes[p] = b[p];
    v.strides[p] = pic.w(p);
  }
  return v;
}

Bytes encode(const CodecParams& params, const SourcePlanes& src) {
  Bytes out;
  const auto e = frame::encode_frame(params, src, out);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns bytes. The message is read only when the check fails.
  EXPECT_TRUE(e) << e.error().message();
  return out;
}

CodecParams params_for(FrameFormat f, Quality q) {
  auto p = CodecParams::create(f, q);
  EXPECT_TRUE(p);
  return *p;
}

// The 107 bytes add up as a 24-byte fixed header, 20 two-byte steps (40), four 4-byte offsets (16)
// and three units of 9 bytes (27).
TEST(Frame, OneByOneGreyIs107Bytes) {
  for (std::uint8_t depth : {8, 10}) {
    const FrameFormat f{1, 1, depth, Chroma::C420};
    // Mid-grey is 128 at 8 bits and 512 at 10. Centring takes it to zero, so the unit bytes
    // expected below are the same for both depths and only the header's depth byte changes.
    const std::uint16_t grey = static_cast<std::uint16_t>(1u << (depth - 1));
    // The first element names its type so that the braces are not taken for those of the array
    // inside std::array, which would leave too many initializers.
    const std::array<std::vector<std::uint16_t>, 3> planes = {std::vector<std::uint16_t>{grey}, {grey}, {grey}};
    const Picture pic{f, planes};
    const Bytes out = encode(params_for(f, Quality::lossless()), pic.planar16());
    ASSERT_EQ(out.size(), 107u);
    Bytes want = {'Z', 'N', 'V', '1', 1, 0, depth, 3, 1, 0, 0, 0, 1, 0, 0, 0, 0, 2, 64, 0, 0, 0, 0, 0};
    // Luma and chroma steps of a 3-level frame, 3 x 3 + 1 = 10 for each, all 1 because the frame
    // is lossless. By the same count the hand-built headers further down hold 14 for 2 levels and
    // 8 for 1.
    for (int i = 0; i < 20; ++i) want.insert(want.end(), {1, 0});
    // One offset more than there are units. They count from the end of the table in steps of 9,
    // and the last, 27, marks the end of the payload.
    for (std::uint32_t off : {0u, 9u, 18u, 27u}) want.insert(want.end(), {std::uint8_t(off), 0, 0, 0});
    for (int u = 0; u < 3; ++u) want.insert(want.end(), {0x02, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(out, want);
    auto back = PlanarFrame16::create(f, 0);
    // Reduction 3 on a single sample: sizes round up, so the plane stays 1 x 1 instead of
    // vanishing.
    ASSERT_TRUE(back.decode(out, 3, kSamples16Native));
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(back.plane_sizes[p], (std::pair<std::size_t, std::size_t>{1, 1}));
      EXPECT_EQ(back.planes[p][0], grey);
    }
  }
}

TEST(Frame, GeometryOfA1080pFrame) {
  const FrameFormat f{1920, 1080, 8, Chroma::C420};
  // 1920 / 512 rounds up to 4 columns and 1080 / 64 to 17 rows, giving 68 tiles and, with three
  // planes, 204 units. Unit numbers run tile by tile, row by row, as 3 * tile + plane.
  const auto g = frame::tile_grid(f, 512, 64);
  EXPECT_EQ(g.tiles_x * g.tiles_y, 68u);
  EXPECT_EQ(g.units(), 204u);
  // Tile 3 ends the first row: 1920 - 3 * 512 leaves 384 columns.
  const auto last_col = frame::unit_rect(f, 512, 64, g, 3 * 3);
  EXPECT_EQ(last_col.w, 384u);
  // Tile 64 is 16 * 4, the first of the last row: 1080 - 16 * 64 leaves 56 lines.
  const auto last_row_y = frame::unit_rect(f, 512, 64, g, 3 * 64);
  EXPECT_EQ(last_row_y.h, 56u);
  const auto last_col_cb = frame::unit_rect(f, 512, 64, g, 3 * 3 + 1);
  EXPECT_EQ(last_col_cb.w, 192u);
  EXPECT_EQ(last_col_cb.h, 32u);
  // Tile 67 is the bottom right one; its 56 luma lines halve to 28 in Cr.
  const auto last_row_cr = frame::unit_rect(f, 512, 64, g, 3 * 67 + 2);
  EXPECT_EQ(last_row_cr.h, 28u);
}

// Pools the squared error of all three planes, so planes weigh by sample count: at 4:2:0 luma
// counts four times as much as either chroma plane. b must be decoded at reduction 0 in native
// 16-bit samples, or sizes and scales would not match a.
double psnr(const Picture& a, const PlanarFrame16& b) {
  double se = 0, n = 0;
  for (int p = 0; p < 3; ++p)
    for (std::size_t i = 0; i < a.planes[p].size(); ++i) {
      const double d = double(a.planes[p][i]) - double(b.planes[p][i]);
      se += d * d;
      n += 1;
    }
  const double peak = (1u << a.format.depth) - 1;
  // An exact match would divide by zero, so it gets a fixed 99 dB. Otherwise this is peak squared
  // over the mean squared error se / n, in decibels.
  return se == 0 ? 99.0 : 10 * std::log10(peak * peak * n / se);
}

// The forward transform's LL_r of every unit, centred back and clamped: what
// a lossless frame decodes to at reduction r.
std::array<std::vector<std::uint16_t>, 3> reference_at(const Picture& pic, const CodecParams& params, unsigned r) {
  // Must cut the picture as the encoder does: the transform runs on single units, so other tile
  // edges would give other low-pass samples.
  const auto g = frame::tile_grid(pic.format, params.tile_w, params.tile_h);
  std::array<std::vector<std::uint16_t>, 3> out;
  // Division by 2^r rounded up: a width of 203 at r = 3 gives (203 + 7) >> 3 = 26.
  const auto pw = [&](int p) { return (pic.w(p) + (1u << r) - 1) >> r; };
  const auto ph = [&](int p) { return (pic.h(p) + (1u << r) - 1) >> r; };
  for (int p = 0; p < 3; ++p) out[p].assign(pw(p) * ph(p), 0);
  const int centre = 1 << (pic.format.depth - 1), max = (1 << pic.format.depth) - 1;
  for (std::size_t u = 0; u < g.units(); ++u) {
    // Units interleave the planes within a tile, so the remainder picks Y, Cb or Cr.
    const int p = int(u % 3);
    const auto rect = frame::unit_rect(pic.format, params.tile_w, params.tile_h, g, u);
    UnitScratch s;
    // The scratch rows have their own stride, which need not equal the unit's width, so scratch
    // indexing here goes through stride while the picture is indexed with pic.w(p).
    const std::size_t stride = unit_stride(rect.w);
    // Room has to be made before the samples are written into s.plane.
    s.grow(stride, rect.h);
    for (std::size_t y = 0; y < rect.h; ++y)
      for (std::size_t x = 0; x < rect.w; ++x)
        s.plane[y * stride + x] = std::int16_t(pic.planes[p][(rect.y0 + y) * pic.w(p) + rect.x0 + x] - centre);
    std::size_t w = rect.w, h = rect.h;
    for (unsigned j = 0; j < r; ++j) {
      wavelet::forward_level(s, w, h, stride);
      // The level's output is in s.next; the swap makes it the input of the next level, and leaves
      // the final LL in s.plane even when r is 0.
      std::swap(s.plane, s.next);
      // Subtracting the half rounds up, because the low-pass side keeps the odd sample: 203 goes
      // to 102, 51 and 26, in step with pw above.
      w -= w / 2;
      h -= h / 2;
    }
    // Shifting the unit's origin is exact only if it is a multiple of 2^r, as 64-line tiles and
    // their 32-line chroma halves are at r = 3. The clamp is needed because low-pass values can
    // overshoot the sample range near edges.
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        out[p][((rect.y0 >> r) + y) * pw(p) + (rect.x0 >> r) + x] =
            std::uint16_t(std::clamp(s.plane[y * stride + x] + centre, 0, max));
  }
  return out;
}

// PSNR floors (dB) over all three planes of natural_picture content (smooth
// shading, edges and noise of 2 levels at 8 bits). Measured lowest over every
// depth and chroma: Max 46.6, High 42.3, Standard 39.9, Proxy 33.8; the floors
// sit 1.3 to 1.9 dB below.
double psnr_floor(Quality::Tag t) {
  switch (t) {
    case Quality::Tag::Max: return 45.0;
    case Quality::Tag::High: return 41.0;
    case Quality::Tag::Standard: return 38.0;
    case Quality::Tag::Proxy: return 32.0;
    // Lossless lands here too, but the round-trip test compares it sample for sample and does not
    // ask for a floor.
    default: return 99.0;
  }
}

TEST(Frame, EveryPresetDepthAndChromaRoundTrips) {
  const Quality qualities[] = {Quality::lossless(), Quality::max(), Quality::high(), Quality::standard(),
                               Quality::proxy()};
  for (Chroma c : {Chroma::C420, Chroma::C422, Chroma::C444})
    for (std::uint8_t depth : {8, 9, 10}) {
      const FrameFormat f{203, 141, depth, c};  // odd sizes: partial tiles at both edges
      // The seed depends on depth and chroma, so the content varies between formats while a
      // failing combination can be reproduced.
      const Picture pic = natural_picture(f, depth * 3 + unsigned(c));
      for (const Quality q : qualities) {
        // Names the combination in failure messages, which would otherwise give only the line
        // inside the nested loops.
        SCOPED_TRACE(::testing::Message() << "chroma " << int(c) << " depth " << int(depth) << " tag " << int(q.tag));
        const CodecParams params = params_for(f, q);
        const Bytes coded = encode(params, pic.planar16());
        // The same samples in the other layouts give the same frame.
        auto shifted = pic.planes;
        // Moves the samples to the top of the word, by 6 bits at depth 10 and 8 bits at depth 8,
        // which is what the msb flag in the next call promises.
        for (auto& plane : shifted)
          for (auto& v : plane) v = std::uint16_t(v << (16 - depth));
        EXPECT_EQ(encode(params, pic.planar16(true, &shifted)), coded);
        if (depth == 8) {
          const auto b8 = to8(pic);
          EXPECT_EQ(encode(params, planar8(pic, b8)), coded);
        }
        // Semi-planar sources are accepted for 4:2:0 only, so the interleaved layouts are tried
        // just there.
        if (c == Chroma::C420) {
          std::vector<std::uint16_t> uv(2 * pic.planes[1].size());
          for (std::size_t i = 0; i < pic.planes[1].size(); ++i) {
            // Cb takes the even places and Cr the odd ones. The values come from shifted, since
            // P010 carries its samples in the high bits.
            uv[2 * i] = shifted[1][i];
            uv[2 * i + 1] = shifted[2][i];
          }
          // The UV stride counts two samples per chroma column: for a width of 203 that is 2 * 102
          // = 204, one more than the luma stride.
          EXPECT_EQ(encode(params, SourcePlanes::P010{shifted[0], uv, f.width, 2 * f.chroma_width()}), coded);
          if (depth == 8) {
            std::vector<std::uint8_t> y8(pic.planes[0].begin(), pic.planes[0].end()), uv8(uv.size());
            // At depth 8 the shifted samples sit in the high byte, so dropping the low byte
            // restores them exactly.
            for (std::size_t i = 0; i < uv.size(); ++i) uv8[i] = std::uint8_t(uv[i] >> 8);
            EXPECT_EQ(encode(params, SourcePlanes::Nv12{y8, uv8, f.width, 2 * f.chroma_width()}), coded);
          }
        }
        // Starts empty; decode lays out the planes from the header. The same object then takes the
        // smaller reductions, so relaying out is exercised as well.
        PlanarFrame16 out;
        const auto h = out.decode(coded, 0, kSamples16Native);
        ASSERT_TRUE(h) << h.error().message();
        EXPECT_EQ(h->format, f);
        EXPECT_EQ(h->luma_steps, params.luma_steps);
        EXPECT_EQ(h->chroma_steps, params.chroma_steps);
        EXPECT_EQ(h->rb, params.rb);
        if (q.tag == Quality::Tag::Lossless) {
          // Compares whole vectors, so a plane of the wrong size fails too.
          EXPECT_EQ(out.planes, pic.planes);
          for (unsigned r = 1; r <= 3; ++r) {
            ASSERT_TRUE(out.decode(coded, r, kSamples16Native));
            EXPECT_EQ(out.planes, reference_at(pic, params, r)) << "reduction " << r;
          }
        } else {
          EXPECT_GT(psnr(pic, out), psnr_floor(q.tag));
        }
      }
    }
}

// Both buffers in the first part are big enough even for 4:2:2, whose chroma needs 8 rows of 8
// interleaved bytes. The refusal is therefore due to the layout, although the message speaks of
// size.
TEST(Frame, SemiPlanarNeeds420AndOddWidthReadsTheLastUvByte) {
  const FrameFormat f422{8, 8, 8, Chroma::C422};
  std::vector<std::uint8_t> y(64, 100), uv(64, 100);
  Bytes out = {1, 2, 3};
  const auto e = frame::encode_frame(params_for(f422, Quality::high()), SourcePlanes::Nv12{y, uv, 8, 8}, out);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "unsupported: source planes too small for the format");
  // A refused encode leaves the caller's vector as it was.
  EXPECT_EQ(out, (Bytes{1, 2, 3}));

  // 5 x 3 NV12: chroma 3 x 2, UV rows of 6 bytes; Cr of the last column is byte 5.
  const FrameFormat f{5, 3, 8, Chroma::C420};
  std::vector<std::uint8_t> y5(15, 50), uv5 = {10, 20, 30, 40, 50, 60, 11, 21, 31, 41, 51, 61};
  const auto params = params_for(f, Quality::lossless());
  const Bytes coded = encode(params, SourcePlanes::Nv12{y5, uv5, 5, 6});
  auto pf = PlanarFrame::create(f, 0);
  ASSERT_TRUE(pf.decode(coded, 0));
  // Taking alternate bytes of a row 10 20 30 40 50 60 gives Cb 10 30 50 and Cr 20 40 60. A row cut
  // to the luma width of 5 would lose the 60.
  EXPECT_EQ(pf.planes[1], (std::vector<std::uint8_t>{10, 30, 50, 11, 31, 51}));
  EXPECT_EQ(pf.planes[2], (std::vector<std::uint8_t>{20, 40, 60, 21, 41, 61}));
  // One UV byte short of the even-rounded width is refused.
  std::vector<std::uint8_t> uv_short(11, 0);
  EXPECT_FALSE(frame::encode_frame(params, SourcePlanes::Nv12{y5, uv_short, 5, 6}, out));
}

TEST(Frame, SourceTooSmall) {
  const FrameFormat f{16, 4, 8, Chroma::C420};
  const auto params = params_for(f, Quality::lossless());
  // Luma needs 16 * 4 = 64 bytes and is one short; the chroma planes have exactly the 8 * 2 = 16
  // they need, so luma alone causes the refusal.
  std::vector<std::uint8_t> y(63), c(16);
  Bytes out;
  auto e = frame::encode_frame(params, SourcePlanes::Planar8{{y, c, c}, {16, 8, 8}}, out);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "unsupported: source planes too small for the format");
  // The one missing byte makes the encode succeed, which places the limit exactly. The source is
  // built anew below because resizing may move the buffer.
  y.resize(64);
  EXPECT_TRUE(frame::encode_frame(params, SourcePlanes::Planar8{{y, c, c}, {16, 8, 8}}, out));
}

// 16-bit words holding samples above the depth's largest value code as that
// value, whatever their size and the quality: the same bytes as the largest
// value itself, so past 32767 nothing wraps.
TEST(Frame, SamplesAboveTheDepthCodeAsItsLargestValue) {
  const FrameFormat f{16, 8, 10, Chroma::C420};
  for (const Quality q : {Quality::max(), Quality::high(), Quality::lossless()}) {
    // Codes a flat frame with all three planes at one value. The local vectors live until encode
    // returns, which is as long as the spans are needed.
    const auto coded = [&](std::uint16_t value) {
      const std::vector<std::uint16_t> y(16 * 8, value), c(8 * 4, value);
      return encode(params_for(f, q), SourcePlanes::Planar16{{y, c, c}, {16, 8, 8}});
    };
    const Bytes top = coded(1023);
    // The list starts one above the limit of 1023 and straddles the sign bit: 32768 read as a
    // signed 16-bit number would be -32768, and clamping after that would give black.
    for (const std::uint16_t value : {1024, 1500, 4095, 32767, 32768, 40000, 65535})
      EXPECT_EQ(coded(value), top) << value;
  }
}

TEST(Frame, ReducedSizesAndClampedReduction) {
  const FrameFormat f{1920, 1080, 8, Chroma::C420};
  std::vector<std::uint8_t> y(1920 * 1080, 77), c(960 * 540, 140);
  const Bytes coded = encode(params_for(f, Quality::high()), SourcePlanes::Planar8{{y, c, c}, {1920, 960, 960}});
  struct Case {
    unsigned r;
    std::size_t yw, yh, cw, ch;
  };
  // Chroma height 540 / 8 = 67.5 rounds up to 68. Reduction 7 expects the sizes of reduction 3,
  // because the request is clamped to the frame's 3 levels rather than refused.
  for (const Case k : {Case{1, 960, 540, 480, 270}, Case{3, 240, 135, 120, 68}, Case{7, 240, 135, 120, 68}}) {
    PlanarFrame pf;
    ASSERT_TRUE(pf.decode(coded, k.r));
    EXPECT_EQ(pf.plane_sizes[0], (std::pair{k.yw, k.yh}));
    EXPECT_EQ(pf.plane_sizes[1], (std::pair{k.cw, k.ch}));
    EXPECT_EQ(pf.width, k.yw);
    // A flat picture decodes to its value at every reduction.
    EXPECT_TRUE(std::all_of(pf.planes[0].begin(), pf.planes[0].end(), [](auto v) { return v == 77; }));
    EXPECT_TRUE(std::all_of(pf.planes[2].begin(), pf.planes[2].end(), [](auto v) { return v == 140; }));
  }
  const FrameFormat tiny{1, 1, 8, Chroma::C420};
  const std::vector<std::uint8_t> one = {9};
  PlanarFrame pf;
  // One sample at the deepest reduction: halving with rounding up never takes a plane to zero.
  ASSERT_TRUE(pf.decode(encode(params_for(tiny, Quality::high()), SourcePlanes::Planar8{{one, one, one}, {1, 1, 1}}), 3));
  for (int p = 0; p < 3; ++p) EXPECT_EQ(pf.plane_sizes[p], (std::pair<std::size_t, std::size_t>{1, 1}));
}

TEST(Frame, SampleFormats) {
  // A lossless 10-bit picture holding the values to store, in a 4 x 1 4:4:4 frame.
  const FrameFormat f{4, 1, 10, Chroma::C444};
  const std::vector<std::uint16_t> y = {1023, 514, 512, 0}, c = {0, 0, 0, 0};
  const Bytes coded = encode(params_for(f, Quality::lossless()), SourcePlanes::Planar16{{y, c, c}, {4, 4, 4}});
  // Eight bytes hold four 16-bit samples, and the 8-bit decode uses only the first four.
  // Destination strides are in bytes, hence 4 for the 8-bit decode and 8 for the 16-bit ones.
  std::vector<std::uint8_t> py(8), pc(8), pr(8);
  ASSERT_TRUE(frame::decode_frame(coded, 0, {py, pc, pr, {4, 4, 4}, kSamples8}));
  // Going from 10 to 8 bits rounds and then clamps: 514 becomes (514 + 2) >> 2 = 129, where
  // cutting would give 128, and 1023 becomes 256, held at 255.
  EXPECT_EQ(std::vector<std::uint8_t>(py.begin(), py.begin() + 4), (std::vector<std::uint8_t>{255, 129, 128, 0}));
  // Puts a sample together from its bytes, low byte first.
  const auto u16 = [](const std::vector<std::uint8_t>& b, int i) { return b[2 * i] | b[2 * i + 1] << 8; };
  ASSERT_TRUE(frame::decode_frame(coded, 0, {py, pc, pr, {8, 8, 8}, kSamples16Msb}));
  EXPECT_EQ(u16(py, 0), 65535);
  // The low bits are filled with the sample's own top bits: 512 gives 512 << 6 = 32768 plus 512 >>
  // 4 = 32. This is how 1023 reaches the full 65535 instead of 65472.
  EXPECT_EQ(u16(py, 2), 32800);
  ASSERT_TRUE(frame::decode_frame(coded, 0, {py, pc, pr, {8, 8, 8}, kSamples16Native}));
  EXPECT_EQ(u16(py, 1), 514);

  const FrameFormat f8{4, 1, 8, Chroma::C444};
  const std::vector<std::uint8_t> y8 = {255, 3, 128, 0}, c8 = {1, 1, 1, 1};
  const Bytes coded8 = encode(params_for(f8, Quality::lossless()), SourcePlanes::Planar8{{y8, c8, c8}, {4, 4, 4}});
  ASSERT_TRUE(frame::decode_frame(coded8, 0, {py, pc, pr, {8, 8, 8}, kSamples16Msb}));
  // The same filling at 8 bits repeats the byte, which is multiplication by 257: 3 gives 771 and
  // 255 gives 65535.
  EXPECT_EQ(u16(py, 1), 3 * 257);
  EXPECT_EQ(u16(py, 0), 65535);
  ASSERT_TRUE(frame::decode_frame(coded8, 0, {py, pc, pr, {8, 8, 8}, kSamples16Native}));
  EXPECT_EQ(u16(py, 1), 3);
}

TEST(Frame, DestinationTooSmall) {
  const FrameFormat f{40, 20, 8, Chroma::C420};
  const Picture pic = natural_picture(f, 1);
  const Bytes coded = encode(params_for(f, Quality::high()), pic.planar16());
  // Filled with a marker value, so that a write made before the refusal shows up in the check of
  // y.
  std::vector<std::uint8_t> y(40 * 20, 0xEE), c(20 * 10, 0xEE);
  struct Case {
    std::array<std::size_t, 3> strides;
    std::size_t ylen;
  };
  // In turn: a luma stride one below the width, a Cb stride one below, and a luma plane one byte
  // short of 40 * 20. The other sizes are just enough, so one fault at a time is tested.
  for (const Case k : {Case{{39, 20, 20}, 800}, Case{{40, 19, 20}, 800}, Case{{40, 20, 20}, 799}}) {
    const auto r = frame::decode_frame(coded, 0, {std::span(y).first(k.ylen), c, c, k.strides, kSamples8});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsupported: destination plane too small");
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](auto v) { return v == 0xEE; }));
  }
}

TEST(Frame, LastByteRemovedFailsOnlyTheLastUnit) {
  const FrameFormat f{1100, 70, 8, Chroma::C420};  // 3 x 2 tiles
  const Picture pic = natural_picture(f, 4);
  // Lossless, so the surviving units can be compared for equality.
  Bytes coded = encode(params_for(f, Quality::lossless()), pic.planar16());
  coded.pop_back();
  PlanarFrame16 out = PlanarFrame16::create(f, 0);
  const auto r = out.decode(coded, 0, kSamples16Native);
  ASSERT_FALSE(r);
  // The last offset now points one byte past the data. That is charged to the unit it closes, not
  // to the frame as a whole, so the call fails while the other units are still decoded.
  EXPECT_EQ(r.error().message(), "corrupt stream: unit offsets");
  // Every unit but the last Cr unit (bottom right) is stored exactly.
  EXPECT_EQ(out.planes[0], pic.planes[0]);
  EXPECT_EQ(out.planes[1], pic.planes[1]);
  EXPECT_NE(out.planes[2], pic.planes[2]);
  // Cr is 550 x 35 and its last unit starts at column 512, row 32. Row 34, column 549 is therefore
  // the last sample of the plane, and still has the zero it was created with.
  const std::size_t cw = f.chroma_width();
  EXPECT_EQ(out.planes[2][0], pic.planes[2][0]);
  EXPECT_EQ(out.planes[2][cw - 1 + 34 * cw], 0);  // inside the failed unit: untouched
}

TEST(Frame, PlanarFrameReallocatesOnlyOnLayoutChange) {
  const FrameFormat f{64, 32, 8, Chroma::C420};
  const Picture pic = natural_picture(f, 5);
  const Bytes coded = encode(params_for(f, Quality::high()), pic.planar16());
  PlanarFrame pf;
  ASSERT_TRUE(pf.decode(coded, 1));
  // Buffer addresses, not contents: if they are unchanged after a second decode of the same
  // layout, nothing was reallocated.
  const auto* y = pf.planes[0].data();
  const auto* cb = pf.planes[1].data();
  ASSERT_TRUE(pf.decode(coded, 1));
  EXPECT_EQ(pf.planes[0].data(), y);
  EXPECT_EQ(pf.planes[1].data(), cb);
  const FrameFormat g{64, 32, 8, Chroma::C444};
  // The temporary picture lives until the end of this statement, so the spans from planar16() are
  // valid throughout encode.
  const Bytes other = encode(params_for(g, Quality::high()), natural_picture(g, 6).planar16());
  ASSERT_TRUE(pf.decode(other, 1));
  EXPECT_EQ(pf.chroma, Chroma::C444);
  EXPECT_EQ(pf.plane_sizes[1], (std::pair<std::size_t, std::size_t>{32, 16}));
  // A broken header leaves the picture as it was.
  Bytes broken = other;
  // Spoils the first byte of the magic. The decode below asks for reduction 0, which would give 64
  // x 32 planes, so finding 32 x 16 afterwards shows that the layout was not touched.
  broken[0] = 'X';
  EXPECT_FALSE(pf.decode(broken, 0));
  EXPECT_EQ(pf.plane_sizes[0], (std::pair<std::size_t, std::size_t>{32, 16}));
}

TEST(Frame, SameBytesOnOneThreadAndMany) {
  const FrameFormat f{1300, 300, 10, Chroma::C422};
  const Picture pic = natural_picture(f, 7);
  const auto params = params_for(f, Quality::standard());
  // Starts with stray bytes: an encoder that appended would carry them into many, which would then
  // differ from the frames coded into empty vectors below.
  Bytes out = {9, 9, 9};
  ASSERT_TRUE(frame::encode_frame(params, pic.planar16(), out));
  const Bytes many = out;
  ASSERT_TRUE(frame::encode_frame(params, pic.planar16(), out));
  EXPECT_EQ(out, many);  // replaced, not appended
  // The thread count belongs to the shared pool, not to a call, so it is changed between the runs
  // and set to 0 at the end for the tests that follow.
  pool::set_threads(1);
  const Bytes one = encode(params, pic.planar16());
  PlanarFrame16 a, b;
  ASSERT_TRUE(a.decode(many, 0));
  pool::set_threads(8);
  const Bytes eight = encode(params, pic.planar16());
  ASSERT_TRUE(b.decode(many, 0));
  pool::set_threads(0);
  EXPECT_EQ(one, many);
  EXPECT_EQ(eight, many);
  EXPECT_EQ(a.planes, b.planes);
}

// Coding into the caller's memory gives the bytes of coding into a vector,
// for planar and semi-planar sources; the room is asked once, for exactly the
// frame, and not at all when the frame fails; too little room is an error.
TEST(Frame, EncodeIntoCallersMemoryGivesTheSameBytes) {
  const FrameFormat f{700, 130, 8, Chroma::C420};
  const Picture pic = natural_picture(f, 3);
  const auto b8 = to8(pic);
  std::vector<std::uint8_t> uv;
  // Interleaves Cb and Cr into rows of 2 * 350 = 700 bytes, the UV stride passed below.
  for (std::size_t i = 0; i < b8[1].size(); ++i) uv.insert(uv.end(), {b8[1][i], b8[2][i]});
  const auto params = params_for(f, Quality::high());
  // The Nv12 source is wrapped explicitly because the braced list needs elements of one type. The
  // views borrow pic, b8 and uv, which outlive the loop.
  for (const SourcePlanes& src : {planar8(pic, b8), pic.planar16(), SourcePlanes(SourcePlanes::Nv12{b8[0], uv, 700, 700})}) {
    const Bytes want = encode(params, src);
    std::vector<std::size_t> asked;
    // Larger than the frame and filled with a marker, so that a write past the end can be seen.
    Bytes room(want.size() + 100, 0xAB);
    auto n = frame::encode_frame_into(params, src, [&](std::size_t size) {
      asked.push_back(size);
      return std::span(room);
    });
    ASSERT_TRUE(n) << n.error().message();
    // One entry equal to the frame's size proves two things at once: the callback ran once, and it
    // was given the exact size rather than an upper bound.
    EXPECT_EQ(asked, std::vector<std::size_t>{want.size()});
    EXPECT_EQ(*n, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), room.begin()));
    EXPECT_EQ(room[want.size()], 0xAB);  // nothing past the frame

    auto short_room = frame::encode_frame_into(params, src, [&](std::size_t size) {
      // Offers one byte less than asked, the smallest shortage there can be.
      return std::span(room).first(size - 1);
    });
    ASSERT_FALSE(short_room);
    EXPECT_EQ(short_room.error().message(), "unsupported: no room for the coded frame");
  }
  // Far too small for 700 x 130. The source is checked before room is requested, so the callback
  // must not run.
  std::vector<std::uint8_t> y(10), c(4);
  bool asked = false;
  auto e = frame::encode_frame_into(params, SourcePlanes::Planar8{{y, c, c}, {700, 350, 350}},
                                    [&](std::size_t) {
                                      asked = true;
                                      return std::span<std::uint8_t>();
                                    });
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "unsupported: source planes too small for the format");
  EXPECT_FALSE(asked);
}

TEST(Frame, HugeHeadersAreRefusedBeforeAllocating) {
  // 32768 x 32768 4:4:4 in one 32768 x 32768 tile: about 15 GB of scratch.
  Bytes b = {'Z', 'N', 'V', '1', 1, 2, 8, 1, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0x80, 0, 0, 0, 0};
  // Eight steps complete the header of a 1-level frame. The buffer ends there, without an offset
  // table, so the first decode fails on length before size limits matter.
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {1, 0});
  PlanarFrame pf;
  auto r = pf.decode(b, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "data truncated");  // shorter than its offset table
  EXPECT_TRUE(pf.planes[0].empty());
  // One tile has three units and so four offsets of 4 bytes. With the table present, the length
  // check passes and the size limit is what refuses the frame.
  b.resize(b.size() + 16, 0);
  r = pf.decode(b, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported: frame too large to decode");
  EXPECT_TRUE(pf.planes[0].empty());
  // Decoding into the caller's planes checks the scratch too: one 16384 x
  // 16384 tile would need 3.7 GB of scratch per thread.
  Bytes big = {'Z', 'N', 'V', '1', 1, 0, 8, 1, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0x40, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) big.insert(big.end(), {1, 0});
  big.resize(big.size() + 16, 0);
  // Exactly the planes that reduction 1 needs, so the refusal cannot come from the destination and
  // must come from the scratch.
  std::vector<std::uint8_t> y(8192 * 8192), c(4096 * 4096);
  r = frame::decode_frame(big, 1, {y, c, c, {8192, 4096, 4096}, kSamples8});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported: frame too large to decode");
  // Tiny tiles: a 2-level frame of 8 x 8 tiles over 32768 x 32768 needs a
  // 200 MB offset table; a short frame fails at once.
  Bytes t = {'Z', 'N', 'V', '1', 1, 0, 8, 2, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 8, 0, 8, 0, 0, 0, 0, 0};
  for (int i = 0; i < 14; ++i) t.insert(t.end(), {1, 0});
  // 4096 x 4096 tiles of three units need over 50 million offsets of 4 bytes; 4096 bytes hold the
  // header and only the start of them.
  t.resize(4096, 0);
  r = pf.decode(t, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "data truncated");
}

TEST(Frame, OutcomeNeverDependsOnTheThreadCount) {
  // 16384 x 8192 4:2:0 in 4096 x 4096 tiles: 24 units of about 235 MB of
  // scratch each, more than the limit allows at once on a wide pool. The
  // offset table is all zeros, so every unit is empty.
  Bytes b = {'Z', 'N',  'V', '1', 1, 0,    8, 1,    0, 0x40, 0, 0,
             0,   0x20, 0,   0,   0, 0x10, 0, 0x10, 0, 0,    0, 0};
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {1, 0});
  // Four by two tiles give 24 units, and the table holds one offset more.
  b.resize(b.size() + 4 * 25, 0);
  const auto h = FrameHeader::parse(b);
  ASSERT_TRUE(h);
  // Bytes of the decoded 4:2:0 picture: one per pixel for luma and half as much for both chroma
  // planes together.
  const std::size_t picture = 16384u * 8192u * 3 / 2, scratch = unit_scratch_bytes(4096, 4096);
  for (std::size_t threads : {1u, 8u, 64u}) {
    // The answer may be lower than the thread count to stay within memory, but it must not drop to
    // zero or turn into an error just because the pool is wide.
    const auto n = frame::decode_units_at_once(*h, picture, threads);
    ASSERT_TRUE(n) << threads;
    EXPECT_GE(*n, 1u);
    EXPECT_LE(*n, threads);
    // Scratch of the units running together and the picture itself share one limit.
    EXPECT_LE(*n * scratch + picture, kMaxDecodeBytes) << threads;
    pool::set_threads(threads);
    PlanarFrame pf;
    const auto r = pf.decode(b, 0);
    ASSERT_FALSE(r);
    // The empty units fail in the same way whatever the thread count, so the error must not turn
    // into the one about size on a wide pool.
    EXPECT_EQ(r.error().message(), "corrupt stream: unit data") << threads;
  }
  pool::set_threads(0);
  EXPECT_EQ(frame::decode_units_at_once(*h, picture, 8).value(), 8u);
  // A picture that leaves no room for a single unit is still refused.
  EXPECT_EQ(frame::decode_units_at_once(*h, kMaxDecodeBytes - scratch + 1, 1).error().message(),
            "unsupported: frame too large to decode");
}

TEST(Frame, DamagedFramesNeverCrash) {
  const FrameFormat f{150, 90, 9, Chroma::C420};
  const Picture pic = natural_picture(f, 8);
  const Bytes coded = encode(params_for(f, Quality::high()), pic.planar16());
  // One object takes all the damaged input, so a failed decode must also leave it fit for the
  // next.
  PlanarFrame pf;
  // Every cut point in the header and table, then a stride through the payload.
  for (std::size_t cut = 0; cut < coded.size(); cut += cut < 200 ? 1 : 37) {
    const auto r = pf.decode(std::span(coded).first(cut), 0);
    EXPECT_FALSE(r) << cut;
  }
  // A fixed seed makes the damage the same on each run, so a crash can be repeated.
  std::mt19937 rng(12);
  int ok = 0;
  for (int i = 0; i < 400; ++i) {
    Bytes d = coded;
    const int flips = 1 + rng() % 8;
    for (int k = 0; k < flips; ++k) {
      // 64 is the length of a 3-level header, 24 + 20 * 2, so the damage falls on the offset table
      // and the units.
      const std::size_t at = 64 + rng() % (d.size() - 64);  // keep the header, damage the rest
      d[at] = static_cast<std::uint8_t>(rng());
    }
    // Either outcome is accepted, since changed payload bytes may still form a decodable stream;
    // what matters is that the call returns, at any reduction from 0 to 3.
    ok += pf.decode(d, rng() % 4).has_value();
  }
  SUCCEED() << ok << " damaged frames still decoded";
}

}  // namespace
}  // namespace zinvo

namespace zinvo {
namespace {

// XORs a byte in and multiplies, wrapping modulo 2^64, so the order of bytes matters. Passing the
// last result as h chains several buffers into one hash.
std::uint64_t fnv(std::span<const std::uint8_t> b, std::uint64_t h = 1469598103934665603ull) {
  for (std::uint8_t v : b) h = (h ^ v) * 1099511628211ull;
  return h;
}

// Child probe: encodes and decodes fixed pictures at the level and PDEP
// mode the environment chose, and prints hashes of the results. The first
// frame has 60 units, so the pool threads start their first units (and
// decide the level) at once.
TEST(KernelLevelProbe, Print) {
  // In an ordinary run the probe has nothing to compare with; the test below starts it in child
  // processes and reads its output.
  if (!test::in_child()) GTEST_SKIP() << "runs only as a child process";
  std::uint64_t h = 1469598103934665603ull;
  // The three frames differ in depth and in quality, and two chroma layouts occur, so lossless and
  // quantised paths both feed the hash.
  for (const auto& [f, q] : {std::pair{FrameFormat{1920, 300, 8, Chroma::C420}, Quality::lossless()},
                             std::pair{FrameFormat{700, 150, 10, Chroma::C420}, Quality::high()},
                             std::pair{FrameFormat{333, 97, 9, Chroma::C422}, Quality::standard()}}) {
    const Picture pic = natural_picture(f, 21);
    Bytes coded;
    ASSERT_TRUE(frame::encode_frame(params_for(f, q), pic.planar16(), coded));
    h = fnv(coded, h);
    for (unsigned r = 0; r <= 3; ++r) {
      PlanarFrame16 out;
      ASSERT_TRUE(out.decode(coded, r, kSamples16Msb));
      // Hashes the samples as raw bytes, two for each, at all four reductions, so a kernel that
      // differs in one low bit changes the result.
      for (const auto& p : out.planes) h = fnv({reinterpret_cast<const std::uint8_t*>(p.data()), 2 * p.size()}, h);
    }
  }
  // Padded to 16 hex digits, the length the parent checks. A failed ASSERT above returns first, so
  // a broken probe prints no hash.
  std::printf("PROBE:%016llx\n", static_cast<unsigned long long>(h));
}

TEST(KernelLevelProbe, EveryLevelAndPdepModeGivesTheSameBytesAndSamples) {
  // The kernel level is chosen once in a process, so each setting needs a process of its own. This
  // one adds no settings and serves as the reference.
  const std::string base = test::run_child("KernelLevelProbe.Print", {});
  // Without this check, children that all failed to print a hash could compare as equal.
  EXPECT_EQ(base.size(), 16u);
  EXPECT_EQ(test::run_child("KernelLevelProbe.Print", {"ZINVO_SIMD=scalar"}), base);
  EXPECT_EQ(test::run_child("KernelLevelProbe.Print", {"ZINVO_SIMD=avx2"}), base);
  EXPECT_EQ(test::run_child("KernelLevelProbe.Print", {"ZINVO_NO_PDEP="}), base);
  // Sets both variables together, as the level and the PDEP mode are chosen separately and their
  // combination is a path of its own.
  EXPECT_EQ(test::run_child("KernelLevelProbe.Print", {"ZINVO_SIMD=avx2", "ZINVO_NO_PDEP="}), base);
}

}  // namespace
}  // namespace zinvo
