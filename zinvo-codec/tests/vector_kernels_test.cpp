// The AVX2 and AVX-512 builds held against the scalar build: each routine of
// the kernel table and each band routine on random and structured input,
// whole units encoded and decoded (also damaged), whole frames, and the
// library's machine code (no vector instruction outside the vector builds).
// A level the processor lacks is skipped.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "codec_test_util.hpp"
#include "kernels.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/codec/scratch.hpp"
#include "zinvo/codec/simd.hpp"
#include "zinvo/codec/wavelet.hpp"

namespace zinvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

// The band routines of one build, beside the table's entries.
struct BandRoutines {
  // Works in place on a width, a row count and a stride, then takes the step and the dead-zone
  // value.
  void (*quantise)(std::int16_t*, std::size_t, std::size_t, std::size_t, std::uint16_t,
                   std::uint32_t);
  void (*dequantise)(std::int16_t*, std::size_t, std::size_t, std::size_t, std::uint16_t,
                     std::uint8_t);
  // Unlike the other two it writes to a second buffer, since the prediction reads neighbours that
  // must still hold their source values.
  void (*residual)(const std::int16_t*, std::int16_t*, std::size_t, std::size_t, std::size_t);
};
// Any level other than the two vector ones gets the library's scalar routines, which serve as the
// reference.
BandRoutines band_routines(SimdLevel level) {
  switch (level) {
    case SimdLevel::Avx2:
      return {avx2::quantise_band, avx2::dequantise_band, avx2::ll_residual};
    case SimdLevel::Avx512:
      return {avx512::quantise_band, avx512::dequantise_band, avx512::ll_residual};
    default:
      return {quant::quantise_band, quant::dequantise_band, entropy::ll_residual};
  }
}

// Passing a null variable ignores ZINVO_SIMD, so a setting in the environment cannot make the
// vector tests skip themselves.
SimdLevel native_level() { return cpu::level_for(cpu::features(), nullptr); }

// Row lengths around every register and block size of both builds.
const std::vector<std::size_t> kLengths = {1,  2,  3,   4,   5,   6,   7,   8,  9,
                                           15, 16, 17,  31,  32,  33,  40,  63, 64,
                                           65, 96, 127, 128, 129, 255, 256, 257};

// Each test runs once per vector level and compares vec(), the build under test, with ref(), the
// scalar one. GoogleTest makes a new fixture for every test, so the generator restarts from seed 7
// and a failure repeats with the same data.
class VectorBuild : public ::testing::TestWithParam<SimdLevel> {
 protected:
  // The levels are ordered by number, so an AVX-512 processor also runs the AVX2 cases. A skip in
  // SetUp keeps the test body from running, which matters because an instruction the processor
  // lacks would kill the whole process.
  void SetUp() override {
    if (static_cast<unsigned>(native_level()) < static_cast<unsigned>(GetParam()))
      GTEST_SKIP() << "this processor cannot run the "
                   << (GetParam() == SimdLevel::Avx2 ? "AVX2" : "AVX-512") << " build";
  }
  const UnitKernels& vec() const { return unit_kernels(GetParam()); }
  const UnitKernels& ref() const { return unit_kernels(SimdLevel::Scalar); }
  std::mt19937 rng{7};

  // Full-range values (sums wrap) or values of a 10-bit picture.
  Samples random_samples(std::size_t n, bool full) {
    Samples v(n);
    std::uniform_int_distribution<int> d(full ? -32768 : -512, full ? 32767 : 511);
    for (auto& x : v) x = static_cast<std::int16_t>(d(rng));
    return v;
  }
};

// GoogleTest accepts only letters, digits and underscores in these names, so the "AVX-512"
// spelling used in the skip message would not do here.
std::string level_name(const ::testing::TestParamInfo<SimdLevel>& info) {
  return info.param == SimdLevel::Avx2 ? "Avx2" : "Avx512";
}
INSTANTIATE_TEST_SUITE_P(Levels, VectorBuild, ::testing::Values(SimdLevel::Avx2, SimdLevel::Avx512),
                         level_name);

// Rows are checked first, then columns, each forwards and backwards. The builds have to agree on
// every sample of the output buffers, including those that lie past the row.
TEST_P(VectorBuild, LiftingRoutines) {
  for (const bool full : {false, true})
    for (std::size_t n : kLengths) {
      SCOPED_TRACE(::testing::Message() << "n=" << n << " full=" << full);
      // The 32 extra samples give a vector routine room beyond n. They are compared too, so
      // whatever a build leaves there has to match the scalar result.
      const Samples x = random_samples(n + 32, full);
      // Outputs start from the same filler, so stray writes show as well.
      Samples lo[2], hi[2], ev[2], od[2], out[2];
      // Index 0 is the scalar build and index 1 the vector build, here and in the later tests.
      for (int b = 0; b < 2; ++b) {
        lo[b] = hi[b] = ev[b] = od[b] = out[b] = Samples(n + 32, 0x3A3A);
        (b ? vec() : ref())
            .fwd_row(x.data(), lo[b].data(), hi[b].data(), ev[b].data(), od[b].data(), n);
      }
      EXPECT_EQ(lo[0], lo[1]);
      EXPECT_EQ(hi[0], hi[1]);
      EXPECT_EQ(ev[0], ev[1]);
      EXPECT_EQ(od[0], od[1]);
      // The inverse gets two unrelated random rows instead of the forward result, so it also meets
      // pairs that no forward pass would produce. ev and od still hold the forward pass's values,
      // which were just found equal.
      const Samples y = random_samples(n + 32, full);
      for (int b = 0; b < 2; ++b)
        (b ? vec() : ref())
            .inv_row(x.data(), y.data(), out[b].data(), ev[b].data(), od[b].data(), n);
      EXPECT_EQ(out[0], out[1]);
      EXPECT_EQ(ev[0], ev[1]);
      EXPECT_EQ(od[0], od[1]);
    }
  for (const bool full : {false, true})
    for (std::size_t w : kLengths)
      for (std::size_t h : {1, 2, 3, 4, 5, 8, 9, 17}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " full=" << full);
        const std::size_t stride = unit_stride(w);
        // One row more than h is allocated. In the outputs it starts as filler, so a write below
        // the last row by one build alone shows up in the comparison.
        const Samples src = random_samples((h + 1) * stride, full),
                      src2 = random_samples((h + 1) * stride, full);
        Samples low[2], high[2], dst[2];
        for (int b = 0; b < 2; ++b) {
          low[b] = high[b] = dst[b] = Samples((h + 1) * stride, 0x3A3A);
          (b ? vec() : ref()).fwd_cols(src.data(), stride, low[b].data(), high[b].data(), w, h);
          (b ? vec() : ref())
              .inv_cols(src.data(), src2.data(), stride, dst[b].data(), stride, w, h);
        }
        EXPECT_EQ(low[0], low[1]);
        EXPECT_EQ(high[0], high[1]);
        EXPECT_EQ(dst[0], dst[1]);
      }
}

// The scalar and vector band routines run on equal copies, with lengths that leave every kind of
// row tail and with the padding up to the stride compared as well.
TEST_P(VectorBuild, QuantiserDequantiserAndPrediction) {
  const BandRoutines r = band_routines(SimdLevel::Scalar), v = band_routines(GetParam());
  // These hold the limits of 16 bits, where -32768 has no positive counterpart, and values next to
  // a step of 4096, one of the steps tried below.
  const std::int16_t edges[] = {0, 1, -1, 32767, -32767, -32768, 2, -2, 4095, -4096};
  for (std::size_t n : kLengths) {
    const std::size_t stride = unit_stride(n), rows = 3;
    Samples band = random_samples(rows * stride, true);
    // Every third sample becomes an edge value: index 0 gets 0, index 3 gets 1, index 6 gets -1,
    // and the list starts over at index 30. As 3 does not divide a register's lane count, the edge
    // values move from lane to lane along a long row.
    for (std::size_t i = 0; i < band.size(); ++i)
      if (i % 3 == 0) band[i] = edges[(i / 3) % std::size(edges)];
    // 65535 and 0xFFFFFFFF are the largest values the two parameter types hold. They push the
    // intermediate arithmetic to its widest, where narrower vector lanes would first part from the
    // scalar result.
    for (std::uint16_t step : {2, 3, 7, 100, 4095, 4096, 65535})
      for (std::uint32_t dz : {0u, 3u, 16u, 0xFFFFFFFFu}) {
        // The routine overwrites its input, so each step and dead-zone pair needs two new copies
        // of the band.
        Samples a = band, b = band;
        r.quantise(a.data(), n, rows, stride, step, dz);
        v.quantise(b.data(), n, rows, stride, step, dz);
        ASSERT_EQ(a, b) << "quantise n=" << n << " step=" << step << " dz=" << dz;
      }
    for (std::uint16_t step : {1, 2, 4096, 65535})
      for (std::uint8_t rb : {0, 4, 255}) {
        Samples a = band, b = band;
        r.dequantise(a.data(), n, rows, stride, step, rb);
        v.dequantise(b.data(), n, rows, stride, step, rb);
        ASSERT_EQ(a, b) << "dequantise n=" << n << " step=" << step << " rb=" << int{rb};
      }
    // Median ties: values from {-1, 0, 1} make a, b and c equal, or c equal
    // to the smaller or the larger of a and b, all the time.
    for (const int spread : {1, 32767}) {
      // With spread 32767 the samples are -32767, 0 and 32767. A difference such as 32767 -
      // (-32767) = 65534 no longer fits 16 bits, so this round checks that both builds wrap alike,
      // while spread 1 keeps to the ties.
      Samples x(rows * stride);
      std::uniform_int_distribution<int> d(-1, 1);
      for (auto& s : x) s = static_cast<std::int16_t>(d(rng) * spread);
      Samples a(rows * stride, 0x3A3A), b = a;
      r.residual(x.data(), a.data(), n, rows, stride);
      v.residual(x.data(), b.data(), n, rows, stride);
      ASSERT_EQ(a, b) << "residual n=" << n << " spread=" << spread;
    }
  }
}

// ------------------------------------------------------------ whole units

struct Unit {
  std::size_t w, h;
  FrameParams params;
};

// A fixed_step of 0 means "take the steps from the quality table"; any other value fills every
// luma and chroma step and leaves q unused for them. The format stays at 10 bits and 4:4:4
// whatever the unit, whose size is passed to the kernels separately.
FrameParams params_with(unsigned levels, std::uint16_t fixed_step,
                        Quality q = Quality::lossless()) {
  FrameParams p;
  p.format = {512, 512, 10, Chroma::C444};
  p.levels = static_cast<std::uint8_t>(levels);
  if (fixed_step != 0) {
    p.luma_steps.fill(fixed_step);
    p.chroma_steps.fill(fixed_step);
  } else {
    const auto steps = quant::build_quant_steps(q, p.levels, 10);
    p.luma_steps = steps.luma;
    p.chroma_steps = steps.chroma;
  }
  // rb is 0 only for lossless steps taken from the table. params_with(2, 2) also has the default
  // lossless quality, but its fixed step makes the coding lossy, so it gets 4.
  p.rb = q.tag == Quality::Tag::Lossless && fixed_step == 0 ? 0 : 4;
  return p;
}

// Compares the working buffers as well as the coded streams, so a difference that happens not to
// reach the output still shows. The checks do not stop at the first mismatch, which helps to tell
// the stage where the builds parted.
void expect_same_scratch(const UnitScratch& a, const UnitScratch& b) {
  EXPECT_EQ(a.plane, b.plane);
  EXPECT_EQ(a.next, b.next);
  EXPECT_EQ(a.low_rows, b.low_rows);
  EXPECT_EQ(a.high_rows, b.high_rows);
  EXPECT_EQ(a.band0, b.band0);
  EXPECT_EQ(a.band1, b.band1);
  EXPECT_EQ(a.band2, b.band2);
  EXPECT_EQ(a.even_row, b.even_row);
  EXPECT_EQ(a.odd_row, b.odd_row);
  EXPECT_EQ(a.widths_prev, b.widths_prev);
  EXPECT_EQ(a.widths_cur, b.widths_cur);
  EXPECT_EQ(a.stream_a, b.stream_a);
  EXPECT_EQ(a.stream_b, b.stream_b);
}

// The unit's chunks laid out as a frame lays them out (stream A, then B),
// followed by a few bytes that belong to no stream.
struct CodedUnit {
  Bytes bytes;
  std::vector<entropy::ChunkSpan> chunks;
};
// There is one chunk per k from 0 to levels, and its positions are byte offsets into the joined
// buffer. If stream A has 5 bytes and B has 3 at k = 0, then a_pos is 0, b_pos is 5 and the next
// a_pos is 8.
CodedUnit lay_out(const UnitScratch& s, unsigned levels) {
  CodedUnit u;
  for (unsigned k = 0; k <= levels; ++k) {
    entropy::ChunkSpan c;
    c.a_pos = u.bytes.size();
    c.a_len = s.stream_a[k].size();
    u.bytes.insert(u.bytes.end(), s.stream_a[k].begin(), s.stream_a[k].end());
    c.b_pos = u.bytes.size();
    c.b_len = s.stream_b[k].size();
    u.bytes.insert(u.bytes.end(), s.stream_b[k].begin(), s.stream_b[k].end());
    u.chunks.push_back(c);
  }
  // A decoder that loads whole words may touch these 8 bytes at the end of the last stream, but
  // its result must not depend on them. The damage code below subtracts the same 8, so the two
  // counts have to change together.
  u.bytes.insert(u.bytes.end(), {0xFF, 0x00, 0xA5, 0x5A, 0xFF, 0xFF, 0x01, 0x80});
  return u;
}

// Entry 0 is the full unit, and each further entry is the low half of the one before, rounded up:
// a width of 5 gives 5, 3, 2, 1. A size of 1 stays 1, so no level becomes empty.
std::vector<entropy::LevelSize> level_sizes(std::size_t w, std::size_t h, unsigned levels) {
  std::vector<entropy::LevelSize> sizes{{w, h}};
  for (unsigned k = 1; k <= levels; ++k)
    sizes.push_back({sizes.back().w - sizes.back().w / 2, sizes.back().h - sizes.back().h / 2});
  return sizes;
}

// Turning success into "ok" lets one string comparison cover both whether a call failed and how.
std::string error_text(const std::expected<void, CodecError>& e) {
  return e ? "ok" : e.error().message();
}

// Each unit is encoded by both builds, and the scalar build's bytes are then decoded by both at
// every r and again after several kinds of damage. Decoding the same bytes keeps an encoder
// difference from showing up as a decoder one.
TEST_P(VectorBuild, UnitsEncodeAndDecodeAlike) {
  struct ParamCase {
    const char* name;
    FrameParams p;
  };
  const ParamCase param_cases[] = {
      {"lossless L3", params_with(3, 0)},
      {"high L3", params_with(3, 0, Quality::high())},
      {"max L1", params_with(1, 0, Quality::max())},
      {"proxy L5", params_with(5, 0, Quality::proxy())},
      {"step 2 L2", params_with(2, 2)},
      {"step 4096 L3", params_with(3, 4096)},
  };
  const std::size_t widths[] = {1,  2,  3,  4,  5,  6,  7,  8,   15,  16,
                                17, 31, 32, 33, 63, 64, 65, 127, 128, 129};
  const std::size_t heights[] = {1, 2, 3, 7, 16, 17};
  std::set<std::string> damaged_errors;
  for (const auto& pc : param_cases)
    for (std::size_t w : widths)
      for (std::size_t h : heights)
        for (int content = 0; content < 3; ++content) {
          SCOPED_TRACE(::testing::Message()
                       << pc.name << " " << w << "x" << h << " content " << content);
          const unsigned L = pc.p.levels;
          const std::size_t stride = unit_stride(w);
          // 0: a 10-bit picture; 1: full 16-bit range (wraps, may need width
          // 16); 2: extremes and zeros in blocks (width-0 and width-15 groups).
          Samples plane = random_samples((h + 1) * stride, content == 1);
          // The random samples are replaced by runs of 8: indices 0 to 7 are 0, 8 to 15 are 16383,
          // 16 to 23 are -16384, and so on.
          if (content == 2)
            for (std::size_t i = 0; i < plane.size(); ++i)
              plane[i] = (i / 8) % 3 == 0 ? 0 : ((i / 8) % 3 == 1 ? 16383 : -16384);
          UnitScratch s[2];
          for (int b = 0; b < 2; ++b) {
            // grow has to come first, because the copy writes (h + 1) * stride samples and does
            // not enlarge the plane itself.
            s[b].grow(stride, h);
            std::copy(plane.begin(), plane.end(), s[b].plane.begin());
          }
          const auto er = ref().encode_unit(pc.p, false, w, h, stride, s[0]);
          const auto ev = vec().encode_unit(pc.p, false, w, h, stride, s[1]);
          ASSERT_EQ(error_text(er), error_text(ev));
          expect_same_scratch(s[0], s[1]);
          // Full-range content may be refused, which is fine as long as both builds give the same
          // error. The scratch was compared before this line, so even the state left by a refused
          // unit has to match.
          if (!er) continue;
          const CodedUnit cu = lay_out(s[0], L);
          const auto sizes = level_sizes(w, h, L);
          for (unsigned r = 0; r <= L; ++r) {
            // New scratch for each r keeps the leftovers of an earlier decode from hiding a sample
            // that one build failed to write.
            UnitScratch d[2];
            for (int b = 0; b < 2; ++b) d[b].grow(stride, h);
            const auto dr =
                ref().decode_unit(pc.p, cu.bytes, cu.chunks, false, sizes, r, stride, d[0]);
            const auto dv =
                vec().decode_unit(pc.p, cu.bytes, cu.chunks, false, sizes, r, stride, d[1]);
            ASSERT_EQ(error_text(dr), "ok");
            ASSERT_EQ(error_text(dv), "ok");
            SCOPED_TRACE(::testing::Message() << "decode at r=" << r);
            expect_same_scratch(d[0], d[1]);
          }
          // Damage: flipped bytes, a chunk cut short in stream A or B, and a
          // unit claimed larger than the scratch holds.
          for (int damage = 0; damage < 6; ++damage) {
            CodedUnit bad = cu;
            auto sz = sizes;
            if (damage < 3) {
              // Damage 0, 1 and 2 flip one, two and three bits at random places. The last 8 bytes
              // are left out of the draw, so each flip lands in a stream and not in the filler
              // behind it.
              for (int f = 0; f < 1 + damage; ++f)
                bad.bytes[rng() % (bad.bytes.size() - 8)] ^= 1u << (rng() % 8);
            } else if (damage == 3) {
              // Each stream A loses one byte. An empty one keeps length 0, as subtracting from it
              // would wrap the unsigned length. The positions stay put, so the lost byte is still
              // in the buffer and the decoder has to go by the length alone.
              for (auto& c : bad.chunks) c.a_len -= c.a_len > 0;
            } else if (damage == 4) {
              for (auto& c : bad.chunks) c.b_len -= c.b_len > 0;
            } else {
              sz[L].h = h + 2;  // the coarsest low band, checked first, no longer fits
            }
            UnitScratch d[2];
            for (int b = 0; b < 2; ++b) d[b].grow(stride, h);
            const auto dr =
                ref().decode_unit(pc.p, bad.bytes, bad.chunks, false, sz, 0, stride, d[0]);
            const auto dv =
                vec().decode_unit(pc.p, bad.bytes, bad.chunks, false, sz, 0, stride, d[1]);
            // A flipped bit need not be noticed, so success is allowed here. The builds only have
            // to agree, including on which error they report when a unit holds several.
            ASSERT_EQ(error_text(dr), error_text(dv)) << "damage " << damage;
            // After an error the builds may have stopped at different points of their work, so
            // their buffers are compared only when the decode succeeded.
            if (dr) expect_same_scratch(d[0], d[1]);
            damaged_errors.insert(error_text(dr));
          }
        }
  // The damage above reached every error of the unit decoder.
  for (const char* e :
       {"data truncated", "corrupt stream: group width", "corrupt stream: band buffer"})
    EXPECT_TRUE(damaged_errors.count(e)) << e;
}

// ------------------------------------------------------------ import and store

TEST_P(VectorBuild, SampleImportAndTileStore) {
  // The source is wider than any tile taken from it, so tiles end in the middle of a row with
  // other samples to their right.
  const std::size_t W = 300, H = 3;
  for (unsigned depth : {8u, 9u, 10u}) {
    // Random 16-bit words: most of them beyond the depth's range.
    std::vector<std::uint8_t> y8(W * H), uv8(W * H);
    std::vector<std::uint16_t> y16(W * H), uv16(W * H);
    for (auto& v : y8) v = static_cast<std::uint8_t>(rng());
    for (auto& v : uv8) v = static_cast<std::uint8_t>(rng());
    for (auto& v : y16) v = static_cast<std::uint16_t>(rng());
    for (auto& v : uv16) v = static_cast<std::uint16_t>(rng());
    // Plane 2 of the planar layouts reuses the Y samples, while plane 1 has its own, so mixing up
    // planes 0 and 1 changes the result. In the NV12 and P010 layouts one buffer holds both chroma
    // planes, interleaved.
    const SourcePlanes layouts[] = {
        SourcePlanes::Planar8{{y8, uv8, y8}, {W, W, W}},
        SourcePlanes::Planar16{{y16, uv16, y16}, {W, W, W}, false},
        SourcePlanes::Planar16{{y16, uv16, y16}, {W, W, W}, true},
        SourcePlanes::Nv12{y8, uv8, W, W},
        SourcePlanes::P010{y16, uv16, W, W},
    };
    for (std::size_t li = 0; li < std::size(layouts); ++li)
      for (unsigned p = 0; p < 3; ++p)
        for (std::size_t w : kLengths) {
          // An interleaved chroma row has 300 entries, or 150 pairs. A tile of 128 starting at
          // column 5 ends at entry 2 * 133 = 266, but one of 255 would need 2 * 260 = 520 and read
          // beyond the row.
          if (w > 128) continue;
          // Starting at column 5 makes the source address unaligned and, in the interleaved
          // layouts, starts at an odd pair.
          for (std::size_t x0 : {0, 5}) {
            const std::size_t stride = unit_stride(w);
            Samples a(H * stride, 0x3A3A), b = a;
            ref().import_unit(layouts[li], depth, p, x0, 0, w, H, a.data(), a.size(), stride);
            vec().import_unit(layouts[li], depth, p, x0, 0, w, H, b.data(), b.size(), stride);
            ASSERT_EQ(a, b) << "layout " << li << " plane " << p << " depth " << depth << " w " << w
                            << " x0 " << x0;
          }
        }
    for (std::uint8_t format : {kSamples8, kSamples16Native, kSamples16Msb})
      for (std::size_t w : kLengths) {
        // 2 * w bytes hold a row of 16-bit samples, and the 7 bytes more leave a gap whose filler
        // shows a write past the row. The odd total also puts every second row at an odd distance
        // from the first.
        const std::size_t stride = unit_stride(w), dstride = 2 * w + 7;
        // Only the even indices are overwritten below; the odd ones keep their full-range values.
        // At depth 8, index 0 becomes -4 - 128 = -132 and index 2 becomes -2 + 128 = 126, on
        // either side of the range's lower end and just inside its upper end.
        Samples src = random_samples(H * stride, true);
        // Values around the clamping edges of the depth.
        for (std::size_t i = 0; i < src.size(); i += 2)
          src[i] =
              static_cast<std::int16_t>(static_cast<int>(i % 9) - 4 +
                                        ((i / 2) % 2 ? (1 << (depth - 1)) : -(1 << (depth - 1))));
        Bytes a(H * dstride, 0xA5), b = a;
        ref().store_tile(src.data(), src.size(), stride, w, H, depth, a.data(), dstride, format);
        vec().store_tile(src.data(), src.size(), stride, w, H, depth, b.data(), dstride, format);
        ASSERT_EQ(a, b) << "format " << int{format} << " depth " << depth << " w " << w;
      }
  }
}

// ------------------------------------------------------------ whole frames

// Restores the cached kernel level when a test that forces it ends.
struct LevelGuard {
  // The level is read when the guard is made, so the guard has to exist before the first
  // force_kernel_level. Its destructor also runs when an ASSERT leaves the test early, which keeps
  // a forced level from reaching later tests.
  SimdLevel saved = kernel_level();
  ~LevelGuard() { force_kernel_level(saved); }
};

// Here the builds are reached through the frame functions, with the cached kernel level forced
// before each call, so the choice of kernels and the joining of units are covered too.
TEST_P(VectorBuild, FramesGiveTheSameBytesAndPictures) {
  LevelGuard guard;
  struct Case {
    FrameFormat f;
    Quality q;
  };
  const Case cases[] = {
      {{1, 1, 8, Chroma::C420}, Quality::lossless()},
      {{33, 17, 9, Chroma::C422}, Quality::high()},
      {{700, 150, 10, Chroma::C420}, Quality::standard()},
      {{1100, 200, 8, Chroma::C444}, Quality::lossless()},
      {{517, 131, 10, Chroma::C444}, Quality::max()},
      {{1920, 80, 8, Chroma::C420}, Quality::proxy()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.f.width << "x" << c.f.height << " depth " << int{c.f.depth});
    std::array<std::vector<std::uint16_t>, 3> planes;
    SourcePlanes::Planar16 src;
    for (int p = 0; p < 3; ++p) {
      const std::size_t pw = p ? c.f.chroma_width() : c.f.width,
                        ph = p ? c.f.chroma_height() : c.f.height;
      planes[p] = test::natural_plane(pw, ph, c.f.depth, 3 + p);
      // This only refers to the samples, so the planes array has to live until the last encode of
      // this case.
      src.planes[p] = planes[p];
      src.strides[p] = pw;
    }
    const auto params = CodecParams::create(c.f, c.q);
    ASSERT_TRUE(params);
    Bytes coded[2];
    std::string result[2];
    for (int b = 0; b < 2; ++b) {
      force_kernel_level(b ? GetParam() : SimdLevel::Scalar);
      result[b] = error_text(frame::encode_frame(*params, src, coded[b]));
    }
    // Only an extreme dead-zone value (set in the child below) makes a
    // quantised coefficient wrap to -32768, which no build can code.
    ASSERT_EQ(result[0], result[1]);
    // A frame that both builds refuse leaves nothing to decode.
    if (result[0] != "ok") continue;
    ASSERT_EQ(coded[0], coded[1]);
    for (unsigned r = 0; r <= 3; ++r)
      for (std::uint8_t format : {kSamples8, kSamples16Msb}) {
        // Only the pair matching the format is decoded into. The other stays as constructed on
        // both sides, so its comparison below says nothing about the kernels.
        PlanarFrame16 out16[2];
        PlanarFrame out8[2];
        for (int b = 0; b < 2; ++b) {
          force_kernel_level(b ? GetParam() : SimdLevel::Scalar);
          if (format == kSamples8)
            ASSERT_TRUE(out8[b].decode(coded[0], r));
          else
            ASSERT_TRUE(out16[b].decode(coded[0], r, format));
        }
        EXPECT_EQ(out8[0].planes, out8[1].planes) << "r=" << r;
        EXPECT_EQ(out16[0].planes, out16[1].planes) << "r=" << r;
      }
  }
}

// The same tests with PDEP switched off, and with the largest dead-zone
// value; both are read once per process, so each runs in a child.
TEST(VectorBuildChild, WithoutPdepAndWithTheLargestDeadZone) {
  if (test::in_child()) GTEST_SKIP() << "runs the vector build tests in a child";
  // Without a vector build the child would skip every test it was started for.
  if (native_level() == SimdLevel::Scalar) GTEST_SKIP() << "this processor runs no vector build";
  // The empty ZINVO_NO_PDEP is enough, since the variable counts by being set. 4294967295 is the
  // largest 32-bit value.
  for (const char* env : {"ZINVO_NO_PDEP=", "ZINVO_DZ=4294967295"}) {
    // /proc/self/exe starts this same test program again, and the filter limits it to the
    // parameterised tests above.
    const auto r = zinvo::testing::run_process(
        {"/proc/self/exe", "--gtest_filter=Levels/VectorBuild.*"}, {}, {env, "ZINVO_TEST_CHILD=1"});
    EXPECT_EQ(r.status, 0) << env << "\n" << r.out << r.err;
    // An exit status of 0 could also come from a process that ended before its tests did. This
    // line is printed only in GoogleTest's closing summary.
    EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << env << "\n" << r.out;
  }
}

// ------------------------------------------------------------ machine code

// Disassembles the codec library and refuses any AVX instruction (a mnemonic
// starting with "v") in a function outside the avx2:: and avx512:: builds:
// the scalar code must run on every x86-64 processor.
TEST(VectorBuildCode, NoVectorInstructionOutsideTheVectorBuilds) {
  // -C restores the readable names, without which the search for avx2:: and avx512:: would find
  // nothing. Leaving out the raw bytes puts the mnemonic directly behind the address.
  const auto r = zinvo::testing::run_process(
      {"/usr/bin/objdump", "-d", "-C", "--no-show-raw-insn", ZINVO_CODEC_LIBRARY});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string line, function;
  std::set<std::string> offenders;
  bool vector_builds_seen = false;
  while (std::getline(in, line)) {
    // A line such as "0000000000000040 <name>:" opens a function, and every instruction up to the
    // next such line belongs to it.
    if (!line.empty() && line.back() == ':' && line.find(" <") != std::string::npos) {
      function = line;
      continue;
    }
    // Instruction lines are indented and have a colon and a tab after the address. Section titles
    // and blank lines fail this test.
    const auto tab = line.find(":\t");
    if (tab == std::string::npos || line.empty() || line[0] != ' ') continue;
    // An instruction without operands, such as vzeroupper, may have no blank after it. The search
    // then gives npos, the length becomes very large, and substr cuts it at the end of the line.
    const std::string mnemonic =
        line.substr(tab + 2, line.find_first_of(" \t", tab + 2) - (tab + 2));
    if (mnemonic.empty() || mnemonic[0] != 'v') continue;
    const bool in_build = function.find("avx2::") != std::string::npos ||
                          function.find("avx512::") != std::string::npos;
    if (in_build)
      vector_builds_seen = true;
    else
      offenders.insert(function + " " + mnemonic);
  }
  // If the output had another layout, nothing would be parsed and no offender found. Requiring at
  // least one vector instruction inside the builds keeps the test from passing that way.
  EXPECT_TRUE(vector_builds_seen) << "the disassembly shows no vector build";
  // The set holds each function and mnemonic pair once, and ADD_FAILURE carries on, so one run
  // lists them all.
  for (const auto& o : offenders) ADD_FAILURE() << o;
}

}  // namespace
}  // namespace zinvo
