// encode, decode, info and decbench run as processes on clips made here.
#include <gtest/gtest.h>
#include <regex>

#include "cli_util.hpp"
#include "zinvo/cli/y4m.hpp"
#include "zinvo/codec/container.hpp"

using namespace zinvo;
using namespace zinvo::cli_test;
namespace fs = std::filesystem;

namespace {

// The frames of a y4m file (everything after the header line).
std::string y4m_body(const std::string& bytes) { return bytes.substr(bytes.find('\n') + 1); }

fs::path write_clip(const fs::path& dir, const std::string& name, const std::string& bytes) {
  auto path = dir / name;
  zinvo::testing::write_file(path, bytes);
  return path;
}

}  // namespace

TEST(ContainerCommands, LosslessRoundTripForEveryLayout) {
  struct Case { unsigned w, h; const char* cs; const char* decode_cs; };
  const Case cases[] = {
      {37, 21, "420jpeg", "420jpeg"}, {16, 9, "422", "422"},   {5, 3, "444", "444"},
      {33, 17, "420p10", "420p10"},   {8, 8, "422p10", "422p10"}, {3, 7, "444p10", "444p10"},
  };
  for (const auto& c : cases) {
    auto dir = zinvo::testing::make_temp_dir("rt");
    const std::string clip = make_y4m(c.w, c.h, 3, c.cs, "30000:1001");
    auto in = write_clip(dir, "in.y4m", clip);
    auto r = run_cli({"encode", in.string(), (dir / "c.znv").string(), "-q", "lossless"});
    ASSERT_EQ(r.status, 0) << c.cs << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("3 frames -> .*c\\.znv: \\d+\\.\\d MB, encode \\d+\\.\\d\\d ms/frame, wall \\d+\\.\\d\\ds\n")))
        << r.out;
    r = run_cli({"decode", (dir / "c.znv").string(), (dir / "out.y4m").string()});
    ASSERT_EQ(r.status, 0) << c.cs << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("3 frames decoded in \\d+\\.\\d\\ds\n"))) << r.out;
    const std::string back = zinvo::testing::read_file(dir / "out.y4m");
    EXPECT_EQ(back.substr(0, back.find('\n') + 1),
              "YUV4MPEG2 W" + std::to_string(c.w) + " H" + std::to_string(c.h) +
                  " F30000:1001 Ip A1:1 C" + c.decode_cs + "\n");
    EXPECT_TRUE(y4m_body(back) == y4m_body(clip)) << c.cs;
  }
}

TEST(ContainerCommands, EncodeMetadataAndFrameLimit) {
  auto dir = zinvo::testing::make_temp_dir("enc");
  auto in = write_clip(dir, "in.y4m", make_y4m(16, 16, 3, "420jpeg"));
  auto r = run_cli({"encode", in.string(), (dir / "c.znv").string(), "-n", "2", "-q", "std"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto reader = ContainerReader::open(dir / "c.znv");
  ASSERT_TRUE(reader);
  const auto& meta = (*reader)->meta();
  EXPECT_EQ(meta.source, in.string());
  EXPECT_EQ(meta.source_size, fs::file_size(in));
  EXPECT_EQ(meta.source_mtime, 0u);
  EXPECT_FALSE(meta.audio);
  ASSERT_TRUE(meta.video);
  EXPECT_EQ(meta.video->frames, 2u);
  EXPECT_EQ(meta.video->quality, 6.0f);
  EXPECT_EQ(meta.video->color, (ColorInfo{1, 1, 1, false}));
  EXPECT_EQ(meta.video->fps_num, 25u);

  // A header with no frames after it: a valid, empty container.
  auto empty = write_clip(dir, "empty.y4m", "YUV4MPEG2 W8 H8\n");
  r = run_cli({"encode", empty.string(), (dir / "e.znv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("0 frames -> ")) << r.out;
  EXPECT_NE(r.out.find("encode 0.00 ms/frame"), std::string::npos) << r.out;
  auto e = ContainerReader::open(dir / "e.znv");
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->meta().video->frames, 0u);
}

TEST(ContainerCommands, DecodeReductions) {
  auto dir = zinvo::testing::make_temp_dir("red");
  auto in = write_clip(dir, "in.y4m", make_y4m(1919 / 8, 1079 / 8, 1, "420jpeg"));  // 239 x 134
  ASSERT_EQ(run_cli({"encode", in.string(), (dir / "c.znv").string()}).status, 0);
  struct Case { const char* s; const char* size; };
  for (auto c : {Case{"1", "W120 H67"}, Case{"3", "W30 H17"}, Case{"5", "W30 H17"}}) {
    auto r = run_cli({"decode", (dir / "c.znv").string(), (dir / "o.y4m").string(), "-s", c.s});
    ASSERT_EQ(r.status, 0) << r.err;
    auto input = cli::open_y4m((dir / "o.y4m").string());
    ASSERT_TRUE(input);
    const std::string text = zinvo::testing::read_file(dir / "o.y4m");
    EXPECT_NE(text.find(c.size), std::string::npos) << c.s;
    std::vector<std::uint8_t> frame;
    EXPECT_TRUE(cli::next_y4m_frame(*input, frame));
    EXPECT_FALSE(cli::next_y4m_frame(*input, frame));
  }
}

TEST(ContainerCommands, InfoLines) {
  auto dir = zinvo::testing::make_temp_dir("info");
  ContainerMeta meta;
  meta.source = "/media/clip.mov";
  meta.source_size = 1234;
  meta.video = ContainerVideo{64, 32, 10, Chroma::C422, {}, 24, 0, 0, 0.0f};
  meta.audio = ContainerAudio{0, 48000, 2};
  {
    auto w = ContainerWriter::create(dir / "a.znv", meta);
    ASSERT_TRUE(w);
    std::vector<std::uint8_t> frame(1000, 7);
    ASSERT_TRUE(w->add_frame(frame));
    ASSERT_TRUE(w->add_frame(frame));
    std::vector<float> audio(2 * 480, 0.25f);
    ASSERT_TRUE(w->add_audio(audio));
    ASSERT_TRUE(w->finish());
  }
  auto r = run_cli({"info", (dir / "a.znv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // fps 24 (denominator 0 counts as 1), 2 frames = 0.0833 s, 16000 bits.
  EXPECT_EQ(r.out,
            "source: /media/clip.mov (1234 bytes)\n"
            "video:  64x32 4:2:2 10-bit, 24.000 fps, 2 frames (0.08s), 0.2 Mbit/s\n"
            "audio:  48000 Hz, 2 ch, 480 sample frames\n");

  ContainerMeta audio_only;
  audio_only.source = "s.wav";
  audio_only.audio = ContainerAudio{0, 48000, 1};
  {
    auto w = ContainerWriter::create(dir / "b.znv", audio_only);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->finish());
  }
  r = run_cli({"info", (dir / "b.znv").string()});
  EXPECT_EQ(r.out, "source: s.wav (0 bytes)\naudio:  48000 Hz, 1 ch, 0 sample frames\n");
  r = run_cli({"decode", (dir / "b.znv").string(), (dir / "x.y4m").string()});
  EXPECT_EQ(r.err, "error: no video stream\n");
  EXPECT_EQ(r.status, 1);
  r = run_cli({"decbench", (dir / "b.znv").string()});
  EXPECT_EQ(r.err, "error: no video\n");
  EXPECT_EQ(r.status, 1);
}

TEST(ContainerCommands, DecbenchAndDamagedInput) {
  auto dir = zinvo::testing::make_temp_dir("db");
  auto in = write_clip(dir, "in.y4m", make_y4m(32, 32, 2, "420jpeg"));
  ASSERT_EQ(run_cli({"encode", in.string(), (dir / "c.znv").string()}).status, 0);
  auto r = run_cli({"decbench", (dir / "c.znv").string(), "-s", "2", "-i", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("\\d+\\.\\d{3} ms/frame\n"))) << r.out;
  r = run_cli({"decbench", (dir / "c.znv").string(), "-i", "0"});
  EXPECT_EQ(r.out, "NaN ms/frame\n");

  // Not a container at all, and a container cut short.
  auto junk = write_clip(dir, "junk.znv", std::string(4096, 'j'));
  std::string whole = zinvo::testing::read_file(dir / "c.znv");
  auto cut = write_clip(dir, "cut.znv", whole.substr(0, whole.size() / 2));
  for (const auto& bad : {junk, cut, dir / "absent.znv"}) {
    for (const char* cmd : {"info", "decbench", "decode"}) {
      std::vector<std::string> args = {cmd, bad.string()};
      if (std::string(cmd) == "decode") args.push_back((dir / "o.y4m").string());
      r = run_cli(args);
      EXPECT_EQ(r.status, 1) << cmd << " " << bad;
      EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
      EXPECT_EQ(r.out, "") << cmd;
    }
  }
  r = run_cli({"encode", (dir / "junk.znv").string(), (dir / "o.znv").string()});
  EXPECT_EQ(r.err, "error: not a y4m stream\n");
}
