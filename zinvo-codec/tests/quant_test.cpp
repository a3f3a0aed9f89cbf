// Quantiser steps, the energy table, parameter validation, the tuning values
// from the environment and the band quantiser.
#include <cmath>
#include <cstdio>

#include "codec_test_util.hpp"
#include "zinvo/codec/quant.hpp"

namespace zinvo {
namespace {

TEST(EnergyTable, HoldsTheExactEnergies) {
  const auto& t = quant::synthesis_energy_table();
  const double low[] = {0, 1.5, 2.75, 5.375, 10.6875, 21.34375};
  const double high[] = {0, 0.71875, 0.921875, 1.5859375, 3.04296875, 6.021484375};
  // Exact comparison works because the energies are binary fractions that a double holds without
  // rounding, such as 21.34375 = 683 / 32.
  for (int j = 0; j <= 5; ++j) {
    EXPECT_EQ(t[j].low, low[j]) << j;
    EXPECT_EQ(t[j].high, high[j]) << j;
  }
  // Repeated calls must return the same object, not a fresh copy.
  EXPECT_EQ(&t, &quant::synthesis_energy_table());
}

// Copies the leading n steps into a vector so that one EXPECT_EQ compares them all; n must not
// exceed the 16 entries of the table.
std::vector<int> first(const StepTable& s, int n) { return {s.begin(), s.begin() + n}; }

TEST(QuantSteps, PresetTables) {
  struct Case {
    Quality q;
    std::uint8_t depth;
    std::vector<int> luma, chroma;
  };
  // Index 0 is the LL step, then come three steps per level, the first two of them equal in these
  // rows: standard luma reads 1, then 2 2 4, 4 4 7, 6 6 11. Two more bits of depth scale the steps
  // by about four before rounding, so proxy luma goes from 3 to 12 and from 29 to 116.
  const Case cases[] = {
      {Quality::max(), 8, {1, 1, 1, 1, 1, 1, 2, 2, 2, 3}, {1, 1, 1, 2, 2, 2, 3, 2, 2, 5}},
      {Quality::high(), 8, {1, 1, 1, 2, 2, 2, 3, 3, 3, 6}, {1, 2, 2, 3, 3, 3, 6, 5, 5, 9}},
      {Quality::standard(), 8, {1, 2, 2, 4, 4, 4, 7, 6, 6, 11}, {2, 3, 3, 6, 6, 6, 10, 9, 9, 17}},
      {Quality::proxy(), 8, {3, 5, 5, 10, 10, 10, 17, 15, 15, 29}, {5, 9, 9, 16, 16, 16, 28, 25, 25, 46}},
      {Quality::high(), 10, {2, 4, 4, 8, 8, 8, 14, 12, 12, 23}, {4, 7, 7, 13, 13, 13, 22, 20, 20, 37}},
      {Quality::proxy(), 10, {12, 22, 22, 40, 40, 40, 69, 62, 62, 116}, {19, 35, 35, 65, 64, 64, 111, 99, 99, 185}},
  };
  for (const auto& c : cases) {
    const auto s = quant::build_quant_steps(c.q, 3, c.depth);
    // The int casts matter for the message: a std::uint8_t would be streamed as a character.
    EXPECT_EQ(first(s.luma, 10), c.luma) << static_cast<int>(c.q.tag) << " depth " << int(c.depth);
    EXPECT_EQ(first(s.chroma, 10), c.chroma) << static_cast<int>(c.q.tag) << " depth " << int(c.depth);
    for (int i = 10; i < 16; ++i) EXPECT_EQ(s.luma[i] + s.chroma[i], 2);
  }
}

TEST(QuantSteps, StepsBeyondTheLevelsAreOneAndExtremesClamp) {
  for (std::uint8_t L = 1; L <= 5; ++L) {
    const auto s = quant::build_quant_steps(Quality::proxy(), L, 9);
    // A table uses 3L + 1 entries, from 4 at one level to all 16 at five, where this loop has
    // nothing left to check.
    for (int i = 3 * L + 1; i < 16; ++i) EXPECT_EQ(s.luma[i], 1);
    for (int i = 0; i < 3 * L + 1; ++i) EXPECT_GE(s.chroma[i], s.luma[i]);
  }
  // Such values do not fit a 16-bit step, and converting an out-of-range float to an integer is
  // undefined, so the limit of 4096 has to be applied before the conversion.
  const auto huge = quant::build_quant_steps(Quality::make_delta(1e30f), 3, 8);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(huge.luma[i], 4096);
  const auto inf = quant::build_quant_steps(Quality::make_delta(INFINITY), 3, 8);
  EXPECT_EQ(inf.chroma[0], 4096);
  // Zero, negative and NaN deltas all end at step 1. NaN needs its own row because every ordered
  // comparison with it is false, so a plain range test can let it through.
  for (float v : {0.0f, -3.0f, NAN}) {
    const auto s = quant::build_quant_steps(Quality::make_delta(v), 3, 10);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.luma[i] + s.chroma[i], 2) << v;
  }
}

TEST(CodecParams, ValidatesDepthBeforeDimensions) {
  struct Case {
    FrameFormat f;
    const char* want;  // nullptr: accepted
  };
  // The last row has both a bad depth and zero dimensions and must report the depth. 32768 is the
  // largest accepted side.
  const Case cases[] = {
      {{32768, 32768, 8, Chroma::C420}, nullptr},
      {{1, 1, 10, Chroma::C444}, nullptr},
      {{32769, 16, 8, Chroma::C420}, "unsupported: dimensions"},
      {{16, 0, 9, Chroma::C420}, "unsupported: dimensions"},
      {{0, 16, 8, Chroma::C420}, "unsupported: dimensions"},
      {{16, 16, 7, Chroma::C420}, "unsupported: bit depth (8..=10)"},
      {{0, 0, 11, Chroma::C420}, "unsupported: bit depth (8..=10)"},
  };
  for (const auto& c : cases) {
    const auto p = CodecParams::create(c.f, Quality::high());
    if (c.want == nullptr) {
      ASSERT_TRUE(p.has_value()) << p.error().message();
      EXPECT_EQ(p->tile_w, 512);
      EXPECT_EQ(p->tile_h, 64);
      EXPECT_EQ(p->levels, 3);
    } else {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error().message(), c.want);
    }
  }
  const auto lossless = CodecParams::create({64, 64, 8, Chroma::C420}, Quality::lossless());
  ASSERT_TRUE(lossless);
  EXPECT_EQ(lossless->rb, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(lossless->luma_steps[i] + lossless->chroma_steps[i], 2);
}

TEST(FrameFormat, RawSize) {
  EXPECT_EQ((FrameFormat{4, 2, 8, Chroma::C420}.raw_size()), 12u);
  EXPECT_EQ((FrameFormat{4, 2, 10, Chroma::C420}.raw_size()), 24u);
  EXPECT_EQ((FrameFormat{1, 1, 8, Chroma::C420}.raw_size()), 3u);
  // Odd chroma sizes round up: 9 luma samples plus two planes of 2 x 3 make 21. Depths above 8
  // take two bytes per sample, so the next row is 27 * 2 = 54.
  EXPECT_EQ((FrameFormat{3, 3, 8, Chroma::C422}.raw_size()), 21u);
  EXPECT_EQ((FrameFormat{3, 3, 9, Chroma::C444}.raw_size()), 54u);
}

TEST(EnvNumbers, ParseRule) {
  struct Case {
    const char* text;
    unsigned bits;
    bool ok;
    std::uint64_t value;
  };
  // One leading plus is allowed, then only digits to the end, and the value must fit the given
  // bits. The 23-digit row exceeds even 64 bits, so overflow must be caught while accumulating and
  // not by a final range check.
  const Case cases[] = {
      {"+7", 8, true, 7},       {"7 ", 8, false, 0},   {"-0", 8, false, 0},  {"+", 8, false, 0},
      {"", 8, false, 0},        {"256", 8, false, 0},  {"255", 8, true, 255}, {"0", 8, true, 0},
      {"++1", 8, false, 0},     {" 1", 8, false, 0},   {"0007", 8, true, 7},
      {"4294967295", 32, true, 4294967295u}, {"4294967296", 32, false, 0},
      {"99999999999999999999999", 32, false, 0},
  };
  for (const auto& c : cases) {
    // 12345 is no row's value, so an accepted text that fails to write its result is noticed.
    std::uint64_t v = 12345;
    EXPECT_EQ(quant::parse_env_unsigned(c.text, c.bits, v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// Child probes: print what the environment gave. Changing the environment
// after the first read must change nothing.
TEST(EnvProbe, Print) {
  if (!test::in_child()) GTEST_SKIP() << "runs only as a child process";
  // These reads must come before the setenv calls; 99 is valid for both variables, so a second
  // look at the environment would show up in the output.
  const unsigned rb = quant::rb_from_env(), dz = quant::dz_from_env();
  setenv("ZINVO_RB", "99", 1);
  setenv("ZINVO_DZ", "99", 1);
  const auto high = CodecParams::create({8, 8, 8, Chroma::C420}, Quality::high());
  // A delta of 0 gives steps of 1 like lossless, but it still takes rb from the environment,
  // whereas lossless has rb 0.
  const auto delta0 = CodecParams::create({8, 8, 8, Chroma::C420}, Quality::make_delta(0));
  std::printf("PROBE:rb=%u dz=%u again=%u,%u high_rb=%u delta0_rb=%u\n", rb, dz, unsigned{quant::rb_from_env()},
              quant::dz_from_env(), unsigned{high->rb}, unsigned{delta0->rb});
}

// Lossless parameters do not read ZINVO_RB: a value set afterwards is still
// the one the first real read sees.
TEST(EnvProbe, PrintAfterLossless) {
  if (!test::in_child()) GTEST_SKIP() << "runs only as a child process";
  const auto lossless = CodecParams::create({8, 8, 8, Chroma::C420}, Quality::lossless());
  setenv("ZINVO_RB", "9", 1);
  std::printf("PROBE:lossless_rb=%u rb=%u\n", unsigned{lossless->rb}, unsigned{quant::rb_from_env()});
}

TEST(EnvProbe, TuningValuesComeFromTheEnvironmentOnce) {
  struct Case {
    std::vector<std::string> env;
    const char* want;
  };
  // Each row needs its own process because the values are kept after the first read. A rejected
  // value falls back to its own default, rb 4 or dz 3, without affecting the other. The limits
  // differ: rb must fit 8 bits, so 256 is refused, while dz takes 32 bits.
  const Case cases[] = {
      {{}, "rb=4 dz=3 again=4,3 high_rb=4 delta0_rb=4"},
      {{"ZINVO_RB=+7", "ZINVO_DZ=4294967295"}, "rb=7 dz=4294967295 again=7,4294967295 high_rb=7 delta0_rb=7"},
      {{"ZINVO_RB=0", "ZINVO_DZ=4294967296"}, "rb=0 dz=3 again=0,3 high_rb=0 delta0_rb=0"},
      {{"ZINVO_RB=256", "ZINVO_DZ=-1"}, "rb=4 dz=3 again=4,3 high_rb=4 delta0_rb=4"},
      {{"ZINVO_RB=", "ZINVO_DZ=+"}, "rb=4 dz=3 again=4,3 high_rb=4 delta0_rb=4"},
      {{"ZINVO_RB=7 ", "ZINVO_DZ=16"}, "rb=4 dz=16 again=4,16 high_rb=4 delta0_rb=4"},
      {{"ZINVO_RB=-0", "ZINVO_DZ=+0"}, "rb=4 dz=0 again=4,0 high_rb=4 delta0_rb=4"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::run_child("EnvProbe.Print", c.env), c.want);
  // The child starts with 3 and sets 9 after creating the lossless parameters; an early read would
  // have kept 3.
  EXPECT_EQ(test::run_child("EnvProbe.PrintAfterLossless", {"ZINVO_RB=3"}), "lossless_rb=0 rb=9");
}

TEST(Quantiser, WorkedExamples) {
  struct Case {
    std::uint16_t step;
    std::int16_t in, out;
  };
  // The rows fit (|v| + step * 3 / 16) / step in whole numbers with the sign put back: for step 6
  // the offset is 1, so 4 gives 5 / 6 = 0 and 5 gives 6 / 6 = 1. The exception is -32768 with step
  // 3, where 10923 is one more than truncating division yields, so a rewrite with plain division
  // would change it.
  const Case cases[] = {
      {2, 1, 0},       {2, 3, 1},       {2, -3, -1},     {2, 32767, 16383}, {2, -32768, -16384},
      {3, 2, 0},       {3, 3, 1},       {3, 5, 1},       {3, 6, 2},         {3, 32767, 10922},
      {3, -32768, -10923}, {6, 4, 0},   {6, 5, 1},       {6, -5, -1},       {6, 12, 2},
      {16, 12, 0},     {16, 13, 1},     {16, -13, -1},   {4096, 32767, 8},  {1, -32768, -32768},
  };
  for (const auto& c : cases) {
    std::int16_t v = c.in;
    quant::quantise_band(&v, 1, 1, 1, c.step, 3);
    EXPECT_EQ(v, c.out) << "step " << c.step << " in " << c.in;
  }
}

TEST(Dequantiser, WorkedExamples) {
  struct Case {
    std::uint16_t step;
    std::uint8_t rb;
    std::int16_t in, out;
  };
  // Nonzero values grow by step * rb / 16 in magnitude: 2 * 6 + 1 = 13, while 0 stays 0. In the
  // last row the magnitude is 32768 * 65535 + 1044464 = 2148495344, too large for a signed 32-bit
  // integer; the result is the low 16 bits of its negation, -28656, not a saturated value.
  const Case cases[] = {{6, 4, 2, 13},  {6, 4, 1, 7},   {6, 4, -1, -7}, {6, 4, 0, 0},
                        {16, 4, 1, 20}, {16, 4, 3, 52}, {1, 4, 5, 5},   {65535, 255, -32768, -28656}};
  for (const auto& c : cases) {
    std::int16_t v = c.in;
    quant::dequantise_band(&v, 1, 1, 1, c.step, c.rb);
    EXPECT_EQ(v, c.out) << "step " << c.step << " in " << c.in;
  }
}

}  // namespace
}  // namespace zinvo
