// Option parsing and dispatch of zinvo_cli, run as a real process where the
// exit status matters.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include "zinvo/cli/main.hpp"
#include "zinvo/testing/support.hpp"

using zinvo::Quality;
using zinvo::cli::CliSettings;
using zinvo::cli::kUsage;
using zinvo::cli::parse_options;
using zinvo::testing::run_process;

namespace {

// Takes just the words after the command, with no program name or command word in front. A refused
// option comes back as nullopt, which the tests read through has_value().
std::optional<CliSettings> parse(std::vector<std::string> words) { return parse_options(words); }

// Runs the real binary with its path put in front as the program word, so args start at the
// command. The result carries the exit status and both output streams.
zinvo::testing::ProcessResult cli(std::vector<std::string> args) {
  args.insert(args.begin(), ZINVO_CLI_PATH);
  return run_process(args);
}

}  // namespace

TEST(CliOptions, DefaultsWhenNoOptions) {
  auto s = parse({});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->quality, Quality::high());
  // The default frame limit equals 18446744073709551615, the largest value -n accepts in
  // IntegerAndSizeRules.
  EXPECT_EQ(s->frames, UINT64_MAX);
  EXPECT_EQ(s->iterations, 3u);
  EXPECT_EQ(s->threads, 0u);
  EXPECT_EQ(s->scale, 0u);
  EXPECT_EQ(s->tile_w, 512);
  EXPECT_EQ(s->tile_h, 64);
  EXPECT_EQ(s->codec, 0);
  EXPECT_EQ(s->levels, 3);
  EXPECT_EQ(s->mbps, 0.0);
}

TEST(CliOptions, QualityValues) {
  // A want of nullopt means the text must be refused.
  struct Case { const char* text; std::optional<Quality> want; };
  // Names match whatever their case, and other text must be a decimal number from start to end:
  // "+.5e1" is 0.5 times 10, so delta 5, while "1e" lacks its exponent digits and " 1" starts with
  // a space.
  const Case cases[] = {
      {"HQ", Quality::high()},          {"high", Quality::high()},
      {"Lossless", Quality::lossless()}, {"max", Quality::max()},
      {"std", Quality::standard()},     {"STANDARD", Quality::standard()},
      {"proxy", Quality::proxy()},      {"2.5", Quality::make_delta(2.5f)},
      {"-1", Quality::make_delta(-1.0f)}, {"0", Quality::make_delta(0.0f)},
      {"+.5e1", Quality::make_delta(5.0f)}, {"INF", Quality::make_delta(INFINITY)},
      {"fast", std::nullopt},           {"", std::nullopt},
      {"1e", std::nullopt},             {"0x10", std::nullopt},
      {" 1", std::nullopt},             {".", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = parse({"-q", c.text});
    // Has to be an ASSERT, since s is dereferenced below whenever a value is wanted.
    ASSERT_EQ(s.has_value(), c.want.has_value()) << c.text;
    if (c.want) {
      EXPECT_EQ(s->quality, *c.want) << c.text;
    }
  }
  // NaN is unequal to itself, so it cannot sit in the table and be compared there. The parser
  // accepts it; params_with_tiling is what refuses it later.
  auto nan = parse({"-q", "NaN"});
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->quality.tag, Quality::Tag::Delta);
  EXPECT_TRUE(std::isnan(nan->quality.delta));
}

TEST(CliOptions, IntegerAndSizeRules) {
  struct Case { std::vector<std::string> words; bool ok; };
  // Each limit follows the width of the target: 2^64 - 1 passes for -n and one more fails, 2^32
  // fails for -s, 300 exceeds the 8 bits of levels and 70000 the 16 bits of a tile side. The tile
  // separator is a lowercase x with digits on both sides.
  const Case cases[] = {
      {{"-n", "+5"}, true},        {{"-n", "-5"}, false},     {{"-n", "5x"}, false},
      {{"-n", "+"}, false},        {{"-n", ""}, false},       {{"-n"}, false},
      {{"-n", "18446744073709551615"}, true}, {{"-n", "18446744073709551616"}, false},
      {{"-L", "9"}, true},         {{"-L", "300"}, false},    {{"-s", "4294967296"}, false},
      {{"--tile", "256x32"}, true}, {{"--tile", "256X32"}, false},
      {{"--tile", "x32"}, false},  {{"--tile", "70000x64"}, false},
      {{"--tile", "256x"}, false}, {{"--codec", "H264"}, false},
      {{"--codec", "av1"}, true},  {{"--mbps", "12.5"}, true}, {{"--mbps", "abc"}, false},
  };
  for (const auto& c : cases) {
    // The quotes keep an empty word visible in a failure message, as in '-n' ''.
    std::string joined;
    for (auto& w : c.words) joined += "'" + w + "' ";
    EXPECT_EQ(parse(c.words).has_value(), c.ok) << joined;
  }
  EXPECT_EQ(parse({"-n", "+5"})->frames, 5u);
  auto tile = parse({"--tile", "256x32"});
  EXPECT_EQ(tile->tile_w, 256);
  EXPECT_EQ(tile->tile_h, 32);
  // The two spellings are compared with each other, so the test does not depend on the number
  // behind them.
  EXPECT_EQ(parse({"--codec", "h265"})->codec, parse({"--codec", "hevc"})->codec);
  // Parsing keeps 9 as given. The codec's range of levels is checked later, where bench fails with
  // status 1 instead of a usage error.
  EXPECT_EQ(parse({"-L", "9"})->levels, 9);
}

TEST(CliOptions, PositionalsAndRepeats) {
  // Unknown words with a dash, and an empty word, count as positionals and keep their order. A
  // repeated -q overwrites the earlier one, so proxy wins over max.
  auto s = parse({"--weird", "a.znv", "-q", "max", "", "-q", "proxy", "-x"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->positional, (std::vector<std::string>{"--weird", "a.znv", "", "-x"}));
  EXPECT_EQ(s->quality, Quality::proxy());
  auto t = parse({"--tile", "8x8", "--tile", "16x4"});
  EXPECT_EQ(t->tile_w, 16);
  EXPECT_EQ(t->tile_h, 4);
}

TEST(CliDispatch, WrongUsageExitsTwoWithUsageText) {
  // Bad option values and missing positionals end the same way as an unknown command: status 2,
  // against 1 for a command that starts and then fails.
  const std::vector<std::vector<std::string>> cases = {
      {},                              // no arguments
      {"-q", "max", "bench", "x.y4m"},  // an option before the command word
      {"encode", "in.y4m"},             // too few positionals
      {"decode", "in.znv"},
      {"ingest", "in.mp4"},
      {"timeline-export", "a.znv"},
      {"bench", "in.y4m", "-q", "fast"},
      {"bench", "in.y4m", "-n"},
      {"bnech", "x"},                   // known length, other letters
      {"Bench", "x"},                   // capitalised command
      {"frobnicate"},                   // unknown length
  };
  for (const auto& args : cases) {
    auto r = cli(args);
    std::string joined;
    for (auto& a : args) joined += a + " ";
    EXPECT_EQ(r.status, 2) << joined;
    // The whole of stderr must equal the usage text, so no extra line may name the offending word.
    EXPECT_EQ(r.err, kUsage) << joined;
    EXPECT_EQ(r.out, "") << joined;
  }
}

TEST(CliDispatch, MissingInputFailsWithStatusOne) {
  for (const char* word : {"info", "bench", "probe", "analyze", "decbench"}) {
    // The options parse, but no positional is left. These commands report that themselves with
    // status 1, unlike encode or decode, where too few positionals is wrong usage.
    auto r = cli({word, "-q", "max"});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.err, "error: missing input\n") << word;
    EXPECT_EQ(r.out, "") << word;
  }
}

// A pool wider than kMaxThreads is refused before any thread starts or any
// file is read; one the system will not start (here its address space
// cannot hold the threads' stacks) fails with the system's reason, before
// the command stages anything. Wrong usage still comes first.
TEST(CliDispatch, AThreadCountPastWhatCanRunFailsWithStatusOne) {
  const auto dir = zinvo::testing::make_temp_dir("cli-threads");
  const std::string in = (dir / "in.y4m").string(), out = (dir / "out.znv").string();
  // One complete 8x8 4:2:0 frame: 64 luma bytes plus two 4x4 chroma planes of 16 make 96.
  zinvo::testing::write_file(in, "YUV4MPEG2 W8 H8 F25:1 C420jpeg\nFRAME\n" + std::string(96, 'x'));
  // The first count is one past the limit and the last is the largest 64-bit value. Each parses as
  // a number, so the refusal is status 1, not 2.
  for (const char* threads : {"1025", "99999999", "18446744073709551615"}) {
    auto r = cli({"encode", in, out, "-t", threads});
    EXPECT_EQ(r.status, 1) << threads;
    EXPECT_EQ(r.err, "error: too many threads (more than 1024)\n") << threads;
    EXPECT_EQ(r.out, "") << threads;
  }
  // An unknown command, and below it an encode without its output path, give 2 even though the
  // thread count would be refused too.
  EXPECT_EQ(cli({"bnech", in, "-t", "99999999"}).status, 2);
  EXPECT_EQ(cli({"encode", in, "-t", "99999999"}).status, 2);
#if !defined(__SANITIZE_ADDRESS__)
  // The widest pool allowed starts and codes.
  auto widest = cli({"encode", in, out, "-t", "1024"});
  EXPECT_EQ(widest.status, 0) << widest.err;
  // Clears the successful run's file, so that the exists() check below speaks for the failing run
  // alone.
  std::filesystem::remove(out);
  // 1000 threads of oneTBB's 4 MiB stacks do not fit in 2 GiB.
  auto r = run_process({"/bin/sh", "-c", "ulimit -v 2097152 && exec \"$0\" \"$@\"", ZINVO_CLI_PATH,
                        "encode", in, out, "-t", "1000"});
  // The shell replaces itself with the tool through exec, so this status is the tool's own and the
  // limit still applies to it. ulimit counts in KiB: 2097152 is 2 GiB, against about 3.9 GiB for
  // 1000 stacks.
  EXPECT_EQ(r.status, 1) << r.err;
  // The reason is the failed start's ("pthread_create has failed: ...") or,
  // when a started thread found no memory, the allocation's.
  EXPECT_TRUE(r.err.starts_with("error: cannot start 1000 threads: ")) << r.err;
  // One newline means the system's reason stays on a single line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(r.out, "");
#endif
}
