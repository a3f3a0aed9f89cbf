// The bench command and the tool's codec parameters.
#include <cmath>
#include <gtest/gtest.h>
#include <regex>

#include "cli_util.hpp"
#include "zinvo/cli/params.hpp"

using namespace zinvo;
using namespace zinvo::cli_test;

TEST(ToolParams, QualityText) {
  // Deltas print in short form: no trailing zeros for 10, and 0.1 without the digits that a
  // float's rounding would add.
  EXPECT_EQ(cli::quality_fmt(Quality::make_delta(2.5f)), "delta 2.5");
  EXPECT_EQ(cli::quality_fmt(Quality::make_delta(10.0f)), "delta 10");
  EXPECT_EQ(cli::quality_fmt(Quality::make_delta(0.1f)), "delta 0.1");
  EXPECT_EQ(cli::quality_fmt(Quality::make_delta(INFINITY)), "delta inf");
  EXPECT_EQ(cli::quality_fmt(Quality::max()), "max");
  EXPECT_EQ(cli::quality_fmt(Quality::lossless()), "lossless");
}

TEST(ToolParams, TilingChecksInOrder) {
  const FrameFormat ok{64, 64, 8, Chroma::C420};
  struct Case { FrameFormat f; std::uint16_t tw, th; std::uint8_t levels; std::string error; };
  // The early rows break several rules at once and expect the message of the first check: bit
  // depth, then dimensions, levels and tile size. At 3 levels a side must be a multiple of 2^4 =
  // 16, so 520 fails (32 * 16 = 512, remainder 8). Zero is a multiple of 16 and so needs its own
  // refusal. The last row holds the widest picture, 32768, and the smallest step, 2^2 = 4.
  const Case cases[] = {
      {{64, 64, 12, Chroma::C420}, 7, 7, 0, "unsupported: bit depth (8..=10)"},
      {{32769, 64, 8, Chroma::C420}, 7, 7, 0, "unsupported: dimensions"},
      {{64, 0, 8, Chroma::C420}, 7, 7, 0, "unsupported: dimensions"},
      {ok, 7, 7, 0, "unsupported: levels"},
      {ok, 7, 7, 6, "unsupported: levels"},
      {ok, 520, 64, 3, "unsupported: tile size must be a multiple of 2^(levels+1)"},
      {ok, 0, 64, 3, "unsupported: tile size"},
      {ok, 512, 64, 3, ""},
      {ok, 16, 16, 3, ""},
      {{32768, 8, 8, Chroma::C444}, 4, 4, 1, ""},
  };
  for (const auto& c : cases) {
    auto p = cli::params_with_tiling(c.f, Quality::high(), c.tw, c.th, c.levels);
    // Success is turned into an empty string, which lets one comparison cover accepted and refused
    // rows.
    EXPECT_EQ(p ? std::string() : p.error().message(), c.error);
  }
  auto p = cli::params_with_tiling(ok, Quality::high(), 32, 16, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->levels, 2);
  EXPECT_EQ(p->tile_w, 32);
  // The steps must come from the same quality, level count and bit depth that were passed in, here
  // 2 levels and 8 bits.
  EXPECT_EQ(p->luma_steps, quant::build_quant_steps(Quality::high(), 2, 8).luma);
}

TEST(ToolParams, NanDeltaIsRefusedInfinityIsNot) {
  const FrameFormat f{64, 64, 8, Chroma::C420};
  // The option parser lets NaN through, so this is where it must stop; params_new refuses it as
  // well.
  auto nan = cli::params_with_tiling(f, Quality::make_delta(NAN), 512, 64, 3);
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().message(), "unsupported: quality delta is not a number");
  EXPECT_FALSE(cli::params_new(f, Quality::make_delta(NAN)));
  auto inf = cli::params_with_tiling(f, Quality::make_delta(INFINITY), 512, 64, 3);
  ASSERT_TRUE(inf);
  // An infinite delta still gives a finite first step, 4096.
  EXPECT_EQ(inf->luma_steps[0], 4096);
}

// Supplies y4m clips on disk for the bench tests, which run the command on them and read its
// report.
class BenchCommand : public ::testing::Test {
 protected:
  // The default 37x21 is odd both ways, so halved chroma and the reduced decode sizes do not
  // divide evenly. The file name stays clip.y4m because the report's first line is matched against
  // it.
  std::string clip(const std::string& colourspace, int frames = 2, unsigned w = 37,
                   unsigned h = 21, const std::string& rate = "25:1") {
    auto path = zinvo::testing::make_temp_dir("bench") / "clip.y4m";
    zinvo::testing::write_file(path, make_y4m(w, h, frames, colourspace, rate));
    return path.string();
  }
};

TEST_F(BenchCommand, LosslessReportIsBitExact) {
  for (const char* cs : {"420jpeg", "422p10", "444"}) {
    auto r = run_cli({"bench", clip(cs), "-q", "lossless", "-i", "1", "-t", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines(r.out);
    // One line each for the heading, size, quality and encode, then four for decode. It must be an
    // ASSERT because the lines are indexed below.
    ASSERT_EQ(out.size(), 8u) << r.out;
    const bool deep = std::string(cs).find("p10") != std::string::npos;
    EXPECT_TRUE(std::regex_match(
        out[0], std::regex(std::string("clip\\.y4m  37x21 4:\\d:\\d ") + (deep ? "10" : "8") +
                           "-bit  2 frames @ 25\\.00 fps  \\|  quality lossless  \\|  2 threads, .+")))
        << out[0];
    // Measured values differ between runs, so the patterns fix the layout instead: the size is
    // right-aligned in 8 characters, five of padding or digits and then a form like "0.0".
    EXPECT_TRUE(std::regex_match(
        out[1], std::regex(R"(size     [ \d]{5}\d\.\d KB/frame  \d+\.\d{3} bpp  \d+\.\d:1  \d+ Mbit/s)")))
        << out[1];
    // Lossless coding leaves no error, and PSNR over a zero error is infinite.
    EXPECT_EQ(out[2], "quality  PSNR Y inf  Cb inf  Cr inf  all inf dB  (bit-exact)");
    EXPECT_TRUE(std::regex_match(out[3], std::regex(R"(encode   [ \d]{2}\d\.\d{3} ms/frame  \(\d+ fps\))")))
        << out[3];
    const char* labels[] = {"full", " 1/2", " 1/4", " 1/8"};
    // The decode lines go from full size down to an eighth, halving each time.
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(std::regex_match(out[4 + i], std::regex(std::string("decode ") + labels[i] +
                                                          R"( [ \d]{2}\d\.\d{3} ms/frame  \(\d+ fps\))")))
          << out[4 + i];
  }
}

TEST_F(BenchCommand, LossyReportHasFinitePsnrWithoutSuffix) {
  auto r = run_cli({"bench", clip("420jpeg", 1, 64, 48), "-q", "proxy", "-i", "1", "-L", "1",
                "--tile", "64x16"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  // Still eight lines with a single level, so the number of decode rows does not follow -L.
  ASSERT_EQ(out.size(), 8u);
  // regex_match needs the whole line to fit, so a "(bit-exact)" at the end would fail here.
  EXPECT_TRUE(std::regex_match(out[2], std::regex(R"(quality  PSNR Y \d+\.\d\d  Cb \d+\.\d\d  Cr \d+\.\d\d  all \d+\.\d\d dB)")))
      << out[2];
}

TEST_F(BenchCommand, Failures) {
  const std::string c = clip("420jpeg");
  // out_lines tells how far the run got: 0 when it fails before printing, 1 when the report's
  // first line is already out. Bad tiling, levels, quality or an iteration count of 0 belong to
  // the second group.
  struct Case { std::vector<std::string> args; int out_lines; std::string err; };
  const Case cases[] = {
      {{"bench", c, "-n", "0"}, 0, "error: no frames\n"},
      {{"bench", c, "--tile", "520x64"}, 1,
       "error: unsupported: tile size must be a multiple of 2^(levels+1)\n"},
      {{"bench", c, "-i", "0"}, 1, "error: data truncated\n"},
      {{"bench", c, "-L", "9"}, 1, "error: unsupported: levels\n"},
      {{"bench", c, "-q", "nan"}, 1, "error: unsupported: quality delta is not a number\n"},
      {{"bench", c + ".missing"}, 0, "error: No such file or directory\n"},
  };
  for (const auto& k : cases) {
    auto r = run_cli(k.args);
    EXPECT_EQ(r.status, 1) << k.args[2];
    EXPECT_EQ(r.err, k.err) << k.args[2];
    EXPECT_EQ(static_cast<int>(lines(r.out).size()), k.out_lines) << r.out;
  }
  auto path = zinvo::testing::make_temp_dir("bench") / "text.y4m";
  // The file opens and reads normally, so the refusal comes from its first line lacking the y4m
  // signature.
  zinvo::testing::write_file(path, "hello\n");
  auto r = run_cli({"bench", path.string()});
  EXPECT_EQ(r.err, "error: not a y4m stream\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(BenchCommand, ZeroDenominatorIsRefused) {
  for (const char* rate : {"30:0", "1:0"}) {
    // The rate is refused while reading the header, before the report would print frames per
    // second. The message repeats the rate as written.
    auto r = run_cli({"bench", clip("420jpeg", 1, 16, 16, rate), "-i", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("error: bad F: frame rate ") + rate + " has a denominator of 0\n");
    EXPECT_EQ(r.out, "");
  }
}

// The commands that read y4m frames check the header's sizes as encode does
// before a frame is read: a size no codec takes is refused at once, never
// read into memory (a picture of 10^10 samples) nor, through a wrapped
// frame size, taken for a small frame that a few bytes of data fill.
TEST(Y4mCommands, SizesAreCheckedBeforeAFrameIsRead) {
  const auto dir = zinvo::testing::make_temp_dir("y4m-sizes");
  struct Clip {
    std::string header;
    std::size_t data;  // bytes after the first frame line
  };
  // Take the second clip: 4294760058 * 1431724848 * 3 is 2^64 + 11936, which 64 bits hold as
  // 11936, just the bytes supplied. The last two carry a full frame of data and are one past 32768
  // on one side, so only the dimension check can refuse them. The 10-bit one takes 2 bytes per
  // sample and 3 full planes.
  const Clip clips[] = {
      {"YUV4MPEG2 W100000 H100000", 8 << 20},
      {"YUV4MPEG2 W4294760058 H1431724848 C444", 11936},  // its frame size wrapped to 11,936
      {"YUV4MPEG2 W32769 H16", 32769 * 16 * 3 / 2},
      {"YUV4MPEG2 W16 H32769 C444p10", 16 * 32769 * 3 * 2},
  };
  for (const Clip& c : clips) {
    const auto path = dir / "in.y4m";
    // Each clip overwrites the same file, and the commands below then read it in turn.
    zinvo::testing::write_file(path, c.header + "\nFRAME\n" + std::string(c.data, '\x10'));
    for (const char* command : {"bench", "analyze", "train", "encode"}) {
      SCOPED_TRACE(c.header + " " + command);
      std::vector<std::string> args = {command, path.string()};
      // Without an output path encode would stop at the usage check with status 2 and not reach
      // the header.
      if (std::string(command) == "encode") args.push_back((dir / "out.znv").string());
      const auto r = run_cli(args);
      EXPECT_EQ(r.status, 1);
      // The four commands must give the same message, and an empty stdout shows that bench stops
      // before its first report line.
      EXPECT_EQ(r.err, "error: unsupported: dimensions\n");
      EXPECT_EQ(r.out, "");
    }
  }
}
