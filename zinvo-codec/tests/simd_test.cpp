// Kernel level and PDEP mode decisions, and their environment variables read
// in child processes.
#include <cstdio>

#include "codec_test_util.hpp"
#include "zinvo/codec/simd.hpp"

namespace zinvo {
namespace {

cpu::Features avx512_cpu() {
  cpu::Features f;
  f.avx2 = f.fma = f.bmi2 = f.lzcnt = true;
  f.avx512f = f.avx512bw = f.avx512vl = f.avx512dq = true;
  return f;
}

// The variable can only lower the level, and its value has to match exactly: on a processor with
// every flag "avx2" gives Avx2, while "AVX2" and " avx2" change nothing and leave Avx512. Asking
// for avx2 where the processor lacks it leaves Scalar.
TEST(SimdLevel, FromFeaturesAndZinvoSimd) {
  const cpu::Features full = avx512_cpu();
  cpu::Features no_dq = full;
  no_dq.avx512dq = false;
  cpu::Features no_lzcnt = full;
  no_lzcnt.lzcnt = false;
  const cpu::Features none{};
  cpu::Features avx2_only = full;
  // The other AVX-512 flags stay set, so the Avx2 result shows that losing avx512f alone is
  // enough.
  avx2_only.avx512f = false;
  struct Case {
    cpu::Features f;
    const char* env;
    SimdLevel want;
  };
  const Case cases[] = {
      {full, nullptr, SimdLevel::Avx512},   {full, "scalar", SimdLevel::Scalar},
      {full, "avx2", SimdLevel::Avx2},      {full, "AVX2", SimdLevel::Avx512},
      {full, " avx2", SimdLevel::Avx512},   {full, "avx512", SimdLevel::Avx512},
      {no_dq, nullptr, SimdLevel::Avx2},    {no_lzcnt, nullptr, SimdLevel::Scalar},
      {none, "avx2", SimdLevel::Scalar},    {avx2_only, "avx2", SimdLevel::Avx2},
      {avx2_only, "scalar", SimdLevel::Scalar},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu::level_for(c.f, c.env), c.want) << (c.env ? c.env : "(absent)");
}

// The steps build on one another: amd stays true when family moves to 25, and bmi2 is cleared
// last. Mode 2 needs bmi2, a false second argument and a processor other than AMD family 23, where
// PDEP is slow microcode.
TEST(PdepMode, FromFeatures) {
  cpu::Features f = avx512_cpu();
  EXPECT_EQ(cpu::pdep_mode_for(f, false), 2);
  EXPECT_EQ(cpu::pdep_mode_for(f, true), 1);
  f.amd = true;
  f.family = 23;
  EXPECT_EQ(cpu::pdep_mode_for(f, false), 1);
  f.family = 25;
  EXPECT_EQ(cpu::pdep_mode_for(f, false), 2);
  EXPECT_EQ(cpu::pdep_mode_for(f, true), 1);
  f.bmi2 = false;
  EXPECT_EQ(cpu::pdep_mode_for(f, false), 1);
}

TEST(SimdProbe, Print) {
  if (!test::in_child()) GTEST_SKIP() << "runs only as a child process";
  const char* name = simd_level_name();  // decides and caches the level
  setenv("ZINVO_SIMD", "scalar", 1);
  // The cached level has to survive the new ZINVO_SIMD, while simd_level() below reads the
  // variable again and gives 1.
  const unsigned cached = static_cast<unsigned>(kernel_level());
  // This first call has to come before ZINVO_NO_PDEP is set, or pdep_again could not show that the
  // mode is kept.
  const unsigned mode = pdep_mode();
  setenv("ZINVO_NO_PDEP", "1", 1);
  std::printf("PROBE:name=%s cached=%u direct=%u pdep=%u pdep_again=%u\n", name, cached,
              static_cast<unsigned>(simd_level()), mode, unsigned{pdep_mode()});
}

TEST(SimdProbe, EnvironmentDecidesOnceAndSimdLevelRereads) {
  const cpu::Features f = cpu::features();
  const SimdLevel native = cpu::level_for(f, nullptr);
  // Indexed by the numeric SimdLevel, which starts at 1 for scalar.
  const char* names[] = {"", "scalar", "AVX2", "AVX-512"};
  const unsigned n = static_cast<unsigned>(native);
  const unsigned pdep = cpu::pdep_mode_for(f, false);
  const auto want = [&](unsigned level, unsigned pd) {
    return std::string("name=") + names[level] + " cached=" + std::to_string(level) + " direct=1 pdep=" +
           std::to_string(pd) + " pdep_again=" + std::to_string(pd);
  };
  EXPECT_EQ(test::run_child("SimdProbe.Print", {"ZINVO_SIMD=scalar"}), want(1, pdep));
  EXPECT_EQ(test::run_child("SimdProbe.Print", {}), want(n, pdep));
  // An empty value still counts as set, so the mode drops to 1.
  EXPECT_EQ(test::run_child("SimdProbe.Print", {"ZINVO_NO_PDEP="}), want(n, 1));
  // A value that is not valid UTF-8 counts as absent.
  EXPECT_EQ(test::run_child("SimdProbe.Print", {"ZINVO_NO_PDEP=\xFF"}), want(n, pdep));
  EXPECT_EQ(test::run_child("SimdProbe.Print", {"ZINVO_SIMD=scalar\xC3"}), want(n, pdep));
  // Asking for avx2 lowers level 3 to 2 but cannot raise a scalar processor above 1.
  const unsigned lowered = n == 3 ? 2 : n;
  EXPECT_EQ(test::run_child("SimdProbe.Print", {"ZINVO_SIMD=avx2"}), want(lowered, pdep));
}

}  // namespace
}  // namespace zinvo
