// The research commands end to end: train's table, analyze's report and
// wbench's timing lines, on y4m clips made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "cli_util.hpp"

namespace zinvo::cli_test {
namespace {

// Writes a clip and returns its path as a string, ready for run_cli's argument list. The default
// colour space has 8-bit samples; the tests of refusals pass a 10-bit one such as 420p10.
std::string clip(const std::filesystem::path& dir, const std::string& name, unsigned w, unsigned h,
                 int frames, const std::string& cs = "420jpeg") {
  const auto path = dir / name;
  zinvo::testing::write_file(path, make_y4m(w, h, frames, cs));
  return path.string();
}

// Sum of every count of train's table; checks the table's layout on the way.
std::uint64_t table_sum(const std::string& out) {
  const auto l = lines(out);
  EXPECT_EQ(l.size(), 19u);
  // EXPECT does not stop the function, so this return keeps the loop below from indexing past the
  // end of a short output.
  if (l.size() != 19) return 0;
  EXPECT_EQ(l.front(), "pub const WIDTH_HIST: [[u64; 17]; 17] = [");
  EXPECT_EQ(l.back(), "];");
  std::uint64_t sum = 0;
  const std::regex row(R"(    \[(\d+)(, \d+){16}\],)");
  for (std::size_t i = 1; i < 18; ++i) {
    EXPECT_TRUE(std::regex_match(l[i], row)) << l[i];
    // Drops the 5 characters of indent and bracket in front and the 2 of "]," behind, 7 in all: "
    // [0, 1]," has 11 characters and leaves the 4 of "0, 1".
    std::string nums = l[i].substr(5, l[i].size() - 7);
    std::replace(nums.begin(), nums.end(), ',', ' ');
    std::istringstream in(nums);
    for (std::uint64_t v; in >> v;) sum += v;
  }
  return sum;
}

TEST(TrainCommand, CountsTwoFramesPerInputAtFiveQualities) {
  const auto dir = zinvo::testing::make_temp_dir("train");
  const std::string a = clip(dir, "a.y4m", 64, 64, 3), b = clip(dir, "b.y4m", 64, 64, 1);
  // The frame has 4096 luma and 2 * 1024 chroma samples, 6144 in all. 1536 is a quarter of that,
  // one group for four samples, and five qualities make 7680.
  constexpr std::uint64_t kFrame = 5 * 1536;  // groups of one 64 x 64 4:2:0 frame, five times

  // Without any input train still succeeds and prints a complete table of zeros, whereas analyze
  // treats a missing input as an error.
  const auto none = run_cli({"train"});
  EXPECT_EQ(none.status, 0) << none.err;
  std::string zeros = "pub const WIDTH_HIST: [[u64; 17]; 17] = [\n";
  for (int i = 0; i < 17; ++i)
    zeros += "    [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],\n";
  zeros += "];\n";
  EXPECT_EQ(none.out, zeros);
  EXPECT_EQ(none.err, "");

  EXPECT_EQ(run_cli({"train", a, "-n", "0"}).out, zeros);
  EXPECT_EQ(table_sum(run_cli({"train", a, "-n", "1"}).out), kFrame);
  // By default two frames are counted, although the clip has three.
  EXPECT_EQ(table_sum(run_cli({"train", a}).out), 2 * kFrame);
  // Clip a gives two frames and b has just one, hence three. The quality and thread options must
  // not change the count.
  EXPECT_EQ(table_sum(run_cli({"train", a, b, "-q", "lossless", "-t", "3"}).out), 3 * kFrame);
}

TEST(TrainCommand, RefusesDeepSamplesAndMissingFiles) {
  const auto dir = zinvo::testing::make_temp_dir("train10");
  const auto deep = run_cli({"train", clip(dir, "a.y4m", 16, 16, 1, "420p10")});
  EXPECT_EQ(deep.status, 1);
  EXPECT_EQ(deep.err, "error: planar8 only\n");
  // A refusal leaves standard output empty, so no partial table can be mistaken for a result.
  EXPECT_EQ(deep.out, "");
  const auto missing = run_cli({"train", (dir / "none.y4m").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("error: ", 0), 0u) << missing.err;
}

TEST(AnalyzeCommand, ReportLayoutAndCoefficientCounts) {
  const auto dir = zinvo::testing::make_temp_dir("analyze");
  const auto r =
      run_cli({"analyze", clip(dir, "a.y4m", 64, 64, 1), (dir / "ignored.y4m").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto l = lines(r.out);
  ASSERT_EQ(l.size(), 8u) << r.out;
  EXPECT_EQ(l[0],
            " band     coefs    nz%   current    widths  entropy0  signmag4       zz2       zz8    "
            "  rice");
  const char* names[] = {"LL", "L1", "L2", "L3"};
  // The counts add up to the frame's 6144 samples. Each level takes three quarters of what is
  // left: 4608 of 6144, 1152 of 1536 and 288 of 384, and the last 96 are LL.
  const char* coefs[] = {"96", "4608", "1152", "288"};
  for (int k = 0; k < 4; ++k) {
    const std::regex row(std::string(" +") + names[k] + " +" + coefs[k] +
                         " +\\d+\\.\\d% +(\\d+\\.\\d +){6}\\d+\\.\\d");
    EXPECT_TRUE(std::regex_match(l[1 + k], row)) << l[1 + k];
    // The pattern accepts any run of spaces, so this check of the length, 92 characters, is what
    // holds the columns in line.
    EXPECT_EQ(l[1 + k].size(), 5u + 10 + 7 + 7 * 10);
  }
  EXPECT_TRUE(std::regex_match(
      l[5], std::regex(R"(width schemes KB: run8 \d+\.\d  run4 \d+\.\d  run16 \d+\.\d  )"
                       R"(row\+run8 \d+\.\d  zero-run8 \d+\.\d  run8\+pred0-direct \d+\.\d)")))
      << l[5];
  EXPECT_TRUE(std::regex_match(
      l[6],
      std::regex(
          R"(width predictors \(unary KB / ctx-entropy KB\): above \d+\.\d/\d+\.\d  max\(a,l\) \d+\.\d/\d+\.\d  )"
          R"(avg\(a,l\) \d+\.\d/\d+\.\d  nbhd \d+\.\d/\d+\.\d  wavg \d+\.\d/\d+\.\d)")))
      << l[6];
  EXPECT_TRUE(std::regex_match(l[7], std::regex(R"(total {17}( +\d+\.\d){7}   \(KB/frame\))")))
      << l[7];
}

TEST(AnalyzeCommand, MeasuresAtMostThreeFrames) {
  const auto dir = zinvo::testing::make_temp_dir("analyze3");
  const std::string ten = clip(dir, "ten.y4m", 48, 40, 10),
                    three = clip(dir, "three.y4m", 48, 40, 3),
                    one = clip(dir, "one.y4m", 48, 40, 1);
  // The comparison relies on make_y4m giving the first frames the same content however many are
  // asked for.
  EXPECT_EQ(run_cli({"analyze", ten}).out, run_cli({"analyze", three}).out);
  EXPECT_EQ(run_cli({"analyze", ten, "-n", "1"}).out, run_cli({"analyze", one}).out);
  // Without this a command that measured only the first frame would pass the check of ten frames
  // against three.
  EXPECT_NE(run_cli({"analyze", ten}).out, run_cli({"analyze", one}).out);
}

TEST(AnalyzeCommand, NoFramePrintsZerosAndRefusals) {
  const auto dir = zinvo::testing::make_temp_dir("analyze0");
  const auto r = run_cli({"analyze", clip(dir, "a.y4m", 16, 16, 2), "-n", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto l = lines(r.out);
  // The four band rows are left out when nothing was measured; the header, the two width lines and
  // the total remain.
  ASSERT_EQ(l.size(), 4u) << r.out;
  EXPECT_EQ(l[1],
            "width schemes KB: run8 0.0  run4 0.0  run16 0.0  row+run8 0.0  zero-run8 0.0  "
            "run8+pred0-direct 0.0");
  std::string total = "total" + std::string(17, ' ');
  // Each value is right-aligned in 10 characters. With no frame to average over, the per-frame
  // figures must print as 0.0 and not as a division by zero.
  for (int i = 0; i < 7; ++i) total += "       0.0";
  EXPECT_EQ(l[3], total + "   (KB/frame)");

  const auto none = run_cli({"analyze"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: missing input\n");
  const auto deep = run_cli({"analyze", clip(dir, "d.y4m", 16, 16, 1, "444p10")});
  EXPECT_EQ(deep.status, 1);
  EXPECT_EQ(deep.err, "error: planar8 only\n");
  EXPECT_EQ(deep.out, "");
}

TEST(WbenchCommand, FourSizesOnBothStreamsAtEveryLevel) {
  const std::regex pass(
      R"( *\d+x\d+ +ns/sample  fwd_cols \d+\.\d{3}  inv_cols \d+\.\d{3}  fwd_row \d+\.\d{3}  inv_row \d+\.\d{3})");
  const std::regex step(
      R"(   unupdate \d+\.\d{3} update \d+\.\d{3} unpredict \d+\.\d{3} predict \d+\.\d{3} \| )"
      R"(in-place-odd \d+\.\d{3} separate \d+\.\d{3})");
  // The first run sets no variable, and the other two name a SIMD level. The layout must be the
  // same in all three.
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, {"ZINVO_SIMD=scalar"}, {"ZINVO_SIMD=avx2"}}) {
    const auto r = run_cli({"wbench", "extra", "-q", "max"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines(r.out), err = lines(r.err);
    // Both streams need exactly four lines before the loop below indexes them together: the passes
    // go to standard output and the single steps to standard error.
    ASSERT_EQ(out.size(), 4u) << r.out;
    ASSERT_EQ(err.size(), 4u) << r.err;
    const char* sizes[] = {" 512x64 ", " 256x32 ", "  64x8  ", "  32x4  "};
    for (int i = 0; i < 4; ++i) {
      // The pattern accepts any size, so this prefix is what fixes the four sizes, their order and
      // their padding. The timings vary from run to run, so only their format is checked.
      EXPECT_EQ(out[i].rfind(std::string(sizes[i]) + " ns/sample", 0), 0u) << out[i];
      EXPECT_TRUE(std::regex_match(out[i], pass)) << out[i];
      EXPECT_TRUE(std::regex_match(err[i], step)) << err[i];
    }
  }
}

}  // namespace
}  // namespace zinvo::cli_test
