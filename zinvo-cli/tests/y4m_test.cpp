// The y4m reader: header rules, frame reading, plane splitting.
#include "zinvo/cli/y4m.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "zinvo/testing/support.hpp"

using namespace zinvo;
using namespace zinvo::cli;

namespace {

std::expected<Y4mInput, std::string> header_of(const std::string& bytes) {
  auto path = zinvo::testing::make_temp_dir("y4m") / "in.y4m";
  zinvo::testing::write_file(path, bytes);
  return open_y4m(path.string());
}

}  // namespace

TEST(Y4mHeader, Defaults) {
  auto in = header_of("YUV4MPEG2 W1920 H1080\n");
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->fps_num, 25u);
  EXPECT_EQ(in->fps_den, 1u);
  EXPECT_EQ(in->format, (FrameFormat{1920, 1080, 8, Chroma::C420}));
  EXPECT_EQ(in->frame_size, 3110400u);
}

TEST(Y4mHeader, TokensAndFailures) {
  struct Case {
    std::string header;
    std::string error;  // empty: success
    std::uint32_t num = 25, den = 1;
    std::uint8_t depth = 8;
    Chroma chroma = Chroma::C420;
  };
  const Case cases[] = {
      {"YUV4MPEG2 W8 H1080 F30000:1001 C420p10\n", "", 30000, 1001, 10},
      {"YUV4MPEG2 W8 H8 F24\n", "", 24, 1},
      {"YUV4MPEG2 W8 H8 F+24:1:x\n", "", 24, 1},  // a third part is not read
      {"YUV4MPEG2 W8 H8 C422\n", "", 25, 1, 8, Chroma::C422},
      {"YUV4MPEG2 W8 H8 C444p10\n", "", 25, 1, 10, Chroma::C444},
      {"YUV4MPEG2 W8 H8 C420paldv\n", "", 25, 1, 8, Chroma::C420},
      {"YUV4MPEG2 W8 H8 C420p12\n", "unsupported y4m colourspace 420p12"},
      {"YUV4MPEG2 W8 H8 C444p16\n", "unsupported y4m colourspace 444p16"},
      {"YUV4MPEG2 W8 H8 C420mpeg2 Ip A1:1 XYSCSS=420\n", ""},
      {"YUV4MPEG2  W8 H8 \xc3\xa9x\r\n", ""},  // empty and non-ASCII tokens are skipped
      {"YUV4MPEG2 W1 H2 W8 H8\n", ""},         // later tokens override
      {"", "not a y4m stream"},
      {"\n", "not a y4m stream"},
      {"YUV4MPEG W8 H8\n", "not a y4m stream"},
      {"YUV4MPEG2 W0 H8\n", "y4m without size"},
      {"YUV4MPEG2 W8\n", "y4m without size"},
      {"YUV4MPEG2 Wx H8\n", "bad W"},
      {"YUV4MPEG2 W-1 H8\n", "bad W"},
      {"YUV4MPEG2 W8 H4294967296\n", "bad H"},
      {"YUV4MPEG2 W8 H8 Cmono\n", "unsupported y4m colourspace mono"},
      // A fourth plane, alpha, is no 4:4:4 frame.
      {"YUV4MPEG2 W8 H8 C444alpha\n", "unsupported y4m colourspace 444alpha"},
      {"YUV4MPEG2 W8 H8 C444p10alpha\n", "unsupported y4m colourspace 444p10alpha"},
      {"YUV4MPEG2 W8 H8 Cx\xffy\n",
       "unsupported y4m colourspace x\xef\xbf\xbdy"},  // invalid UTF-8 shown as U+FFFD
      // No frame rate at all: zero or negative parts are refused.
      {"YUV4MPEG2 W8 H8 F0:0\n", "bad F: frame rate 0:0 is not above 0"},
      {"YUV4MPEG2 W8 H8 F0\n", "bad F: frame rate 0 is not above 0"},
      {"YUV4MPEG2 W8 H8 F-25:1\n", "bad F: frame rate -25:1 is not above 0"},
      {"YUV4MPEG2 W8 H8 F25:-1\n", "bad F: frame rate 25:-1 is not above 0"},
      // A denominator of 0 is an endless rate, not 30 or 1 frames a second.
      {"YUV4MPEG2 W8 H8 F30:0\n", "bad F: frame rate 30:0 has a denominator of 0"},
      {"YUV4MPEG2 W8 H8 F1:0\n", "bad F: frame rate 1:0 has a denominator of 0"},
      {"YUV4MPEG2 W8 H8 F1:+0:5\n", "bad F: frame rate 1:+0:5 has a denominator of 0"},
      // Parts that are no numbers are no frame rate either.
      {"YUV4MPEG2 W8 H8 Fabc:1\n", "bad F"},
      {"YUV4MPEG2 W8 H8 F30:abc\n", "bad F"},
      {"YUV4MPEG2 W8 H8 F24:x:9\n", "bad F"},
      {"YUV4MPEG2 W8 H8 F30:\n", "bad F"},
      {"YUV4MPEG2 W8 H8 F:1\n", "bad F"},
      {"YUV4MPEG2 W8 H8 F\n", "bad F"},
      {"YUV4MPEG2 W8 H8 F4294967296:1\n", "bad F"},
      // The header line must end, and within 4096 bytes.
      {"YUV4MPEG2 W8 H8", "y4m header line without a line feed"},
      {"YUV4MPEG2 W8 H8 " + std::string(5000, 'X') + "\n",
       "y4m header line longer than 4096 bytes"},
      {std::string(5000, '\0'), "not a y4m stream"},
      // What follows the header is frames or nothing.
      {"YUV4MPEG2 W8 H8\n" + std::string(96, '\x10'),
       "y4m data without a FRAME line after the header"},
      {"YUV4MPEG2 W8 H8\nFRAMX\n", "y4m data without a FRAME line after the header"},
  };
  for (const auto& c : cases) {
    auto in = header_of(c.header);
    if (!c.error.empty()) {
      ASSERT_FALSE(in) << c.header;
      EXPECT_EQ(in.error(), c.error) << c.header;
      continue;
    }
    ASSERT_TRUE(in) << c.header << ": " << in.error();
    EXPECT_EQ(in->fps_num, c.num) << c.header;
    EXPECT_EQ(in->fps_den, c.den) << c.header;
    EXPECT_EQ(in->format.depth, c.depth) << c.header;
    EXPECT_EQ(in->format.chroma, c.chroma) << c.header;
    EXPECT_EQ(in->format.width, 8u) << c.header;
  }
  auto deep = header_of("YUV4MPEG2 W1920 H1080 F30000:1001 C420p10\n");
  EXPECT_EQ(deep->frame_size, 6220800u);
}

// An input linked to /dev/zero (no line feed ever) or to a FIFO that sends
// endless bytes is refused after the header's 4096 bytes, however long the
// stream; the first frame line is read and still delivered.
TEST(Y4mHeader, EndlessInputsStopAtTheLineLimit) {
  const auto dir = zinvo::testing::make_temp_dir("y4m-endless");
  std::filesystem::create_symlink("/dev/zero", dir / "zero.y4m");
  auto zero = open_y4m((dir / "zero.y4m").string());
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "not a y4m stream");

  auto framed = header_of("YUV4MPEG2 W2 H2\nFRAME\n" + std::string(6, '\x07'));
  ASSERT_TRUE(framed) << framed.error();
  std::vector<std::uint8_t> frame;
  EXPECT_TRUE(next_y4m_frame(*framed, frame));
  EXPECT_EQ(frame, std::vector<std::uint8_t>(6, 7));
  EXPECT_FALSE(next_y4m_frame(*framed, frame));
}

TEST(Y4mHeader, MissingFileGivesThePlatformText) {
  auto in = open_y4m((zinvo::testing::make_temp_dir() / "absent.y4m").string());
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error(), "No such file or directory");
}

// The reader keeps the whole frames before whatever ends the stream, and
// says what that was unless it is the end of the file after a whole frame;
// both reading forms agree.
TEST(Y4mFrames, CompleteFramesOnlyAndWhatEndedTheStream) {
  // 5x3 4:2:0: Y 15 samples, chroma 3x2 each: 27 bytes a frame.
  std::string frame(27, '\0');
  for (int i = 0; i < 27; ++i) frame[i] = static_cast<char>(i);
  const std::string header = "YUV4MPEG2 W5 H3\n";
  const std::string f = "FRAME\n" + frame;
  struct Case {
    std::string body;
    int frames;
    std::string cut_short;
  };
  const Case cases[] = {
      {f + "FRAME Ixyz\n" + frame, 2, ""},
      {"", 0, ""},
      // The last frame short by one byte, by ten, or all of its samples.
      {f + f + f.substr(0, f.size() - 1), 2, "stream ends inside frame 3: 2 frames kept"},
      {f + "FRAME\n" + frame.substr(0, 10), 1, "stream ends inside frame 2: 1 frame kept"},
      {f + "FRAME\n", 1, "stream ends inside frame 2: 1 frame kept"},
      {f.substr(0, 20), 0, "stream ends inside frame 1: 0 frames kept"},
      // The file ends in the frame line: its start is a frame cut short...
      {f + "FRAM", 1, "stream ends inside frame 2: 1 frame kept"},
      {f + "FRAME", 1, "stream ends inside frame 2: 1 frame kept"},
      // ...and any other line ends the stream where it stands.
      {f + "FRAM\n" + f, 1, "line 'FRAM' after frame 1 ends the stream"},
      {f + "FRAMX\n" + f, 1, "line 'FRAMX' after frame 1 ends the stream"},
      {f + "JUNKJUNK\n" + f + f, 1, "line 'JUNKJUNK' after frame 1 ends the stream"},
      {f + f + "JUNK\r\n", 2, "line 'JUNK' after frame 2 ends the stream"},
      {f + "\n" + f, 1, "line '' after frame 1 ends the stream"},
      {f + "JUNK", 1, "line 'JUNK' after frame 1 ends the stream"},
      // Shown as text: control bytes escaped, invalid UTF-8 replaced, at
      // most 40 bytes and never half a character.
      {f + std::string(30, 'A') + "\x01\x1b\xff" + std::string(20, 'B') + "\n", 1,
       "line '" + std::string(30, 'A') + "\\x01\\x1b\xef\xbf\xbd" + std::string(7, 'B') +
           "...' after frame 1 ends the stream"},
      {f + std::string(39, 'a') + "\xc3\xa9zz\n", 1,
       "line '" + std::string(39, 'a') + "...' after frame 1 ends the stream"},
      {f + std::string(5000, 'x'), 1,
       "line '" + std::string(40, 'x') + "...' after frame 1 ends the stream"},
      // A frame line past 4096 bytes: its tail is no sample of the frame.
      {f + "FRAME " + std::string(5000, 'x') + "\n" + frame, 1,
       "frame line after frame 1 longer than 4096 bytes ends the stream"},
      {"FRAME " + std::string(4090, 'x') + "\n" + frame, 0,
       "frame line after frame 0 longer than 4096 bytes ends the stream"},
      // 4096 bytes, line feed included: a frame line still.
      {f + "FRAME " + std::string(4089, 'x') + "\n" + frame, 2, ""},
  };
  for (const auto& c : cases) {
    for (const bool reused : {false, true}) {
      auto in = header_of(header + c.body);
      ASSERT_TRUE(in) << c.body;
      EXPECT_EQ(in->frame_size, 27u);
      std::vector<std::uint8_t> buf;
      Y4mFrame frame_buf;
      int n = 0;
      while (reused ? next_y4m_frame(*in, frame_buf) : next_y4m_frame(*in, buf)) {
        const auto bytes =
            reused ? std::vector<std::uint8_t>(frame_buf.bytes().begin(), frame_buf.bytes().end())
                   : buf;
        ASSERT_EQ(bytes.size(), 27u);
        EXPECT_EQ(bytes[26], 26);
        ++n;
      }
      EXPECT_EQ(n, c.frames) << c.cut_short;
      EXPECT_EQ(in->frames_read, static_cast<std::uint64_t>(c.frames));
      EXPECT_EQ(in->cut_short, c.cut_short) << reused;
    }
  }
}

// Sizes whose frame is past 64 bits give the largest size, never a small
// wrapped one that a few bytes of data would fill.
TEST(Y4mHeader, FrameSizeNeverWraps) {
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    FrameFormat format;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {{4294760058u, 1431724848u, 8, Chroma::C444}, kAll},  // wrapped to 11,936 bytes
      {{4294967295u, 4294967295u, 8, Chroma::C444}, kAll},
      {{4294967295u, 4294967295u, 10, Chroma::C420}, kAll},
      {{3037000499u, 3037000499u, 10, Chroma::C420}, kAll},  // the samples fit, the bytes do not
      {{4294967295u, 1, 10, Chroma::C444}, 4294967295ull * 3 * 2},
      {{32768, 32768, 10, Chroma::C444}, 32768ull * 32768 * 3 * 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(y4m_frame_bytes(c.format), c.bytes) << c.format.width << "x" << c.format.height;
  auto in = header_of("YUV4MPEG2 W4294760058 H1431724848 C444\nFRAME\n" + std::string(11936, 'x'));
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->frame_size, kAll);
  std::vector<std::uint8_t> frame;
  EXPECT_FALSE(next_y4m_frame(*in, frame));
}

TEST(Y4mFrames, HugeClaimedFrameInTinyFileEndsTheStream) {
  // 32768x32768 4:4:4 at 10 bits claims 6 GiB a frame; the file holds 100 bytes.
  auto in = header_of("YUV4MPEG2 W32768 H32768 C444p10\nFRAME\n" + std::string(100, 'x'));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->frame_size, 32768ull * 32768 * 3 * 2);
  std::vector<std::uint8_t> buf;
  EXPECT_FALSE(next_y4m_frame(*in, buf));
  EXPECT_LE(buf.capacity(), 8u * 1024 * 1024);
  in = header_of("YUV4MPEG2 W32768 H32768 C444p10\nFRAME\n" + std::string(100, 'x'));
  ASSERT_TRUE(in);
  Y4mFrame frame;
  EXPECT_FALSE(next_y4m_frame(*in, frame));
  EXPECT_LE(frame.capacity(), 8u * 1024 * 1024);
}

// A Y4mFrame is read into frame after frame, also after frames of another
// size or depth: small buffers, huge-page ones taken whole and ones grown
// piece by piece past the first 4 MiB read. It holds the file's bytes, words
// as y4m_frame_planes widens them, and stops where the vector reader stops.
TEST(Y4mFrames, ReusedBufferTakesFramesOfAnyFormat) {
  struct Clip {
    std::string header;
    FrameFormat format;
    std::string path;
  };
  std::vector<Clip> clips = {
      {"YUV4MPEG2 W5 H3\n", {5, 3, 8, Chroma::C420}, ""},
      {"YUV4MPEG2 W4 H2 C422p10\n", {4, 2, 10, Chroma::C422}, ""},
      {"YUV4MPEG2 W1024 H1024 C444\n", {1024, 1024, 8, Chroma::C444}, ""},      // 3 MiB
      {"YUV4MPEG2 W1500 H1000 C444p10\n", {1500, 1000, 10, Chroma::C444}, ""},  // 9 MB
  };
  const auto dir = zinvo::testing::make_temp_dir("y4m");
  for (std::size_t c = 0; c < clips.size(); ++c) {
    const std::size_t size = y4m_frame_bytes(clips[c].format);
    std::string body;
    for (int f = 0; f < 3; ++f) {
      std::string frame(size, '\0');
      for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<char>(i * 7 + f * 13 + c);
      body += "FRAME\n" + (f < 2 ? frame : frame.substr(0, size / 2));  // the last one cut short
    }
    clips[c].path = (dir / ("clip" + std::to_string(c) + ".y4m")).string();
    zinvo::testing::write_file(clips[c].path, clips[c].header + body);
  }
  for (const Clip& clip : clips) {
    for (int before = -1; before < static_cast<int>(clips.size()); ++before) {
      const std::string label = clip.header + " after " + std::to_string(before);
      Y4mFrame frame;
      if (before >= 0) {
        auto earlier = open_y4m(clips[before].path);
        ASSERT_TRUE(earlier);
        ASSERT_TRUE(next_y4m_frame(*earlier, frame)) << label;
      }
      auto in = open_y4m(clip.path), want_in = open_y4m(clip.path);
      ASSERT_TRUE(in && want_in);
      std::vector<std::uint8_t> want;
      int n = 0;
      while (next_y4m_frame(*want_in, want)) {
        ASSERT_TRUE(next_y4m_frame(*in, frame)) << label;
        ASSERT_TRUE(std::ranges::equal(frame.bytes(), want)) << label;
        if (clip.format.depth > 8) {
          const auto planes = std::get<1>(y4m_frame_planes(want, clip.format).planes);
          std::vector<std::uint16_t> widened;
          for (const auto& p : planes) widened.insert(widened.end(), p.begin(), p.end());
          EXPECT_TRUE(std::ranges::equal(frame.words(), widened)) << label;
        }
        ++n;
      }
      EXPECT_EQ(n, 2) << label;
      EXPECT_FALSE(next_y4m_frame(*in, frame)) << label;
    }
  }
}

TEST(Y4mFrames, PlaneSplit) {
  FrameFormat f8{5, 3, 8, Chroma::C420};
  std::vector<std::uint8_t> bytes(27);
  for (int i = 0; i < 27; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  auto p8 = std::get<0>(y4m_frame_planes(bytes, f8).planes);
  EXPECT_EQ(p8[0].size(), 15u);
  EXPECT_EQ(p8[1].size(), 6u);
  EXPECT_EQ(p8[2].size(), 6u);
  EXPECT_EQ(p8[1][0], 15);
  EXPECT_EQ(p8[2][5], 26);

  FrameFormat f10{2, 1, 10, Chroma::C422};  // Y 2, Cb 1, Cr 1 samples
  std::vector<std::uint8_t> le = {0xff, 0x03, 0x01, 0x00, 0x00, 0x02, 0x34, 0x01};
  auto p16 = std::get<1>(y4m_frame_planes(le, f10).planes);
  EXPECT_EQ(p16[0], (std::vector<std::uint16_t>{1023, 1}));
  EXPECT_EQ(p16[1], (std::vector<std::uint16_t>{512}));
  EXPECT_EQ(p16[2], (std::vector<std::uint16_t>{0x134}));
}

TEST(Y4mWriter, HeaderLine) {
  EXPECT_EQ(y4m_header_line(960, 540, 30000, 1001, Chroma::C420, 8),
            "YUV4MPEG2 W960 H540 F30000:1001 Ip A1:1 C420jpeg\n");
  EXPECT_EQ(y4m_header_line(4, 2, 25, 1, Chroma::C422, 10), "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C422p10\n");
  EXPECT_EQ(y4m_header_line(4, 2, 25, 1, Chroma::C444, 8), "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C444\n");
}
