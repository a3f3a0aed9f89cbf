// encode, decode, info and decbench run as processes on clips made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "cli_util.hpp"
#include "planes.hpp"
#include "zinvo/cli/params.hpp"
#include "zinvo/cli/y4m.hpp"
#include "zinvo/codec/container.hpp"

using namespace zinvo;
using namespace zinvo::cli_test;
namespace fs = std::filesystem;

namespace {

// The frames of a y4m file (everything after the header line).
std::string y4m_body(const std::string& bytes) { return bytes.substr(bytes.find('\n') + 1); }

// Stores the bytes under the given name and returns the full path. The tests also pass containers
// and junk through it, and they write one name repeatedly, so each case starts from its own input.
fs::path write_clip(const fs::path& dir, const std::string& name, const std::string& bytes) {
  auto path = dir / name;
  zinvo::testing::write_file(path, bytes);
  return path;
}

// The files in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  // Directory iteration has no defined order, so the names are sorted to let a test compare them
  // with a literal list. Such a comparison also catches stray files left beside the output, not
  // just a missing one.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ContainerCommands, LosslessRoundTripForEveryLayout) {
  // The small sizes are mostly odd, so that halved chroma planes must round up: 37x21 in 4:2:0 has
  // chroma planes of (37+1)/2 = 19 by (21+1)/2 = 11 samples. The two large cases hold 1024*768*3 =
  // 2359296 and 1024*768*2*2 = 3145728 bytes a frame, both above 2 MiB (2097152).
  struct Case { unsigned w, h; const char* cs; const char* decode_cs; };
  const Case cases[] = {
      {37, 21, "420jpeg", "420jpeg"}, {16, 9, "422", "422"},   {5, 3, "444", "444"},
      {33, 17, "420p10", "420p10"},   {8, 8, "422p10", "422p10"}, {3, 7, "444p10", "444p10"},
      // Frames of 2 MiB and more are read and decoded into huge-page buffers.
      {1024, 768, "444", "444"},      {1024, 768, "422p10", "422p10"},
  };
  for (const auto& c : cases) {
    auto dir = zinvo::testing::make_temp_dir("rt");
    // The rate is a true fraction, so the decoded header shows whether numerator and denominator
    // both survive the container; a rate stored as a rounded number would not come back as
    // 30000:1001.
    const std::string clip = make_y4m(c.w, c.h, 3, c.cs, "30000:1001");
    auto in = write_clip(dir, "in.y4m", clip);
    auto r = run_cli({"encode", in.string(), (dir / "c.znv").string(), "-q", "lossless"});
    ASSERT_EQ(r.status, 0) << c.cs << r.err;
    // regex_match must cover the whole output, so an extra line or a missing final line feed fails
    // too. The timings and the size vary, so just their number of decimals is fixed.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("3 frames -> .*c\\.znv: \\d+\\.\\d MB, encode \\d+\\.\\d\\d ms/frame, wall \\d+\\.\\d\\ds\n")))
        << r.out;
    r = run_cli({"decode", (dir / "c.znv").string(), (dir / "out.y4m").string()});
    ASSERT_EQ(r.status, 0) << c.cs << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("3 frames decoded in \\d+\\.\\d\\ds\n"))) << r.out;
    const std::string back = zinvo::testing::read_file(dir / "out.y4m");
    // The header line is compared apart from the frames, because decode writes its own header. The
    // clip's frames must then match byte for byte, FRAME lines included.
    EXPECT_EQ(back.substr(0, back.find('\n') + 1),
              "YUV4MPEG2 W" + std::to_string(c.w) + " H" + std::to_string(c.h) +
                  " F30000:1001 Ip A1:1 C" + c.decode_cs + "\n");
    // The comparison is done inside EXPECT_TRUE, so that a mismatch prints the layout and not
    // megabytes of samples.
    EXPECT_TRUE(y4m_body(back) == y4m_body(clip)) << c.cs;
  }
}

// encode and decode pass frames between threads; their files hold the
// bytes of coding the frames one after another in this process, for clips
// longer than the frames in flight, at either depth and at a reduction.
TEST(ContainerCommands, FilesMatchFrameByFrameCoding) {
  // The scale is the power of two by which decode reduces the picture. The encoding is the same
  // with or without it, so one case checks a full-size 8-bit decode and the other a halved 10-bit
  // one.
  struct Case { unsigned w, h; const char* cs; unsigned scale; };
  for (const Case c : {Case{70, 38, "420jpeg", 0}, Case{40, 24, "422p10", 1}}) {
    auto dir = zinvo::testing::make_temp_dir("order");
    const int frames = 11;
    auto in = write_clip(dir, "in.y4m", make_y4m(c.w, c.h, frames, c.cs));
    auto r = run_cli({"encode", in.string(), (dir / "c.znv").string(), "-q", "high", "-t", "3"});
    ASSERT_EQ(r.status, 0) << r.err;

    // The expected container is built here from the same input with the library calls in a single
    // loop. Any frame reordered, dropped or coded with other parameters by the threaded command
    // then shows as a difference between the two files.
    auto input = cli::open_y4m(in.string());
    ASSERT_TRUE(input);
    const FrameFormat format = input->format;
    auto params = cli::params_new(format, Quality::high());
    ASSERT_TRUE(params);
    ContainerMeta meta;
    // Whole files are compared below, so this metadata must equal what the command stores: the
    // source path as it was passed, the file size, and the colour, rate and quality. The
    // modification time stays unset, as encode stores 0 for it.
    meta.source = in.string();
    meta.source_size = fs::file_size(in);
    // The frame count is given as 0, because the writer counts the frames added to it; the info
    // test relies on the same thing.
    meta.video = ContainerVideo{c.w, c.h, format.depth, format.chroma, {1, 1, 1, false},
                                25, 1, 0, Quality::high().base()};
    auto writer = ContainerWriter::create(dir / "want.znv", meta);
    ASSERT_TRUE(writer);
    std::vector<std::uint8_t> bytes, coded;
    // The two buffers are reused from frame to frame. The planes are rebuilt from the raw bytes
    // each time, and the coded frame is added before the next pass overwrites it.
    while (cli::next_y4m_frame(*input, bytes)) {
      const cli::OwnedPlanes planes = cli::y4m_frame_planes(bytes, format);
      ASSERT_TRUE(frame::encode_frame(*params, cli::source_of(planes, format), coded));
      ASSERT_TRUE(writer->add_frame(coded));
    }
    ASSERT_TRUE(writer->finish());
    EXPECT_TRUE(zinvo::testing::read_file(dir / "c.znv") ==
                zinvo::testing::read_file(dir / "want.znv"))
        << c.cs;

    r = run_cli({"decode", (dir / "c.znv").string(), (dir / "out.y4m").string(), "-s",
                 std::to_string(c.scale), "-t", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto reader = ContainerReader::open(dir / "want.znv");
    ASSERT_TRUE(reader);
    // A reduced side is rounded up: adding 2^scale - 1 before the shift makes 40x24 at scale 1
    // into (40+1)>>1 = 20 by (24+1)>>1 = 12, while scale 0 leaves 70x38 as it is. Odd remainders
    // would otherwise lose their last column or row.
    const std::uint32_t ow = (c.w + (1u << c.scale) - 1) >> c.scale,
                        oh = (c.h + (1u << c.scale) - 1) >> c.scale;
    std::string want = cli::y4m_header_line(ow, oh, 25, 1, format.chroma, format.depth);
    PlanarFrame pic8;
    PlanarFrame16 pic16;
    for (std::uint64_t i = 0; i < (*reader)->frame_index().size(); ++i) {
      want += "FRAME\n";
      // The two depths need different picture types: 8-bit planes are appended as they stand,
      // 10-bit ones are split into bytes by hand.
      if (format.depth == 8) {
        ASSERT_TRUE(pic8.decode(*(*reader)->frame(i), c.scale));
        for (const auto& plane : pic8.planes) want.append(plane.begin(), plane.end());
      } else {
        ASSERT_TRUE(pic16.decode(*(*reader)->frame(i), c.scale, kSamples16Native));
        for (const auto& plane : pic16.planes)
          for (std::uint16_t v : plane) {
            // Deep y4m samples are two bytes with the low one first, so writing them byte by byte
            // keeps the expected file independent of the host's byte order.
            want += static_cast<char>(v & 0xff);
            want += static_cast<char>(v >> 8);
          }
      }
    }
    EXPECT_TRUE(zinvo::testing::read_file(dir / "out.y4m") == want) << c.cs;
  }
}

TEST(ContainerCommands, EncodeMetadataAndFrameLimit) {
  auto dir = zinvo::testing::make_temp_dir("enc");
  auto in = write_clip(dir, "in.y4m", make_y4m(16, 16, 3, "420jpeg"));
  // The clip has three frames and the limit is two, so a count of 2 in the container proves that
  // the limit was applied and that the stored count follows the frames written.
  auto r = run_cli({"encode", in.string(), (dir / "c.znv").string(), "-n", "2", "-q", "std"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto reader = ContainerReader::open(dir / "c.znv");
  ASSERT_TRUE(reader);
  const auto& meta = (*reader)->meta();
  // The source is recorded exactly as the path was given on the command line, and its size is that
  // of the whole y4m file, not of the two frames taken from it.
  EXPECT_EQ(meta.source, in.string());
  EXPECT_EQ(meta.source_size, fs::file_size(in));
  EXPECT_EQ(meta.source_mtime, 0u);
  EXPECT_FALSE(meta.audio);
  ASSERT_TRUE(meta.video);
  EXPECT_EQ(meta.video->frames, 2u);
  EXPECT_EQ(meta.video->quality, 6.0f);
  EXPECT_EQ(meta.video->color, (ColorInfo{1, 1, 1, false}));
  EXPECT_EQ(meta.video->fps_num, 25u);

  // A header with no frames after it, or none asked for: a valid, empty
  // container.
  auto empty = write_clip(dir, "empty.y4m", "YUV4MPEG2 W8 H8\n");
  // The first pass gives no options and the second asks for zero frames. Both must count as
  // success, unlike a stream that is cut inside its first frame, which the next test expects to
  // fail.
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-n", "0"}}) {
    std::vector<std::string> args = {"encode", empty.string(), (dir / "e.znv").string()};
    args.insert(args.end(), options.begin(), options.end());
    r = run_cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("0 frames -> ")) << r.out;
    // The mean time per frame has no frames to divide by here, and encode must print 0.00 for it.
    // decbench differs: with zero iterations it prints NaN.
    EXPECT_NE(r.out.find("encode 0.00 ms/frame"), std::string::npos) << r.out;
    auto e = ContainerReader::open(dir / "e.znv");
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)->meta().video->frames, 0u);
  }
}

// A stream whose every frame is cut short fails encode as it fails bench:
// "no frames", status 1, after the note of a stream cut short; nothing is
// written and an earlier output stays as it was.
TEST(ContainerCommands, EncodeOfNoFramesFailsAndWritesNothing) {
  auto dir = zinvo::testing::make_temp_dir("encode-none");
  const std::string clip = make_y4m(16, 16, 1, "420jpeg");
  const std::string header = clip.substr(0, clip.find('\n') + 1);
  // Both inputs announce a first frame that never completes: one lacks its last byte, the other
  // has a FRAME line and no samples at all.
  const struct {
    std::string bytes;
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {clip.substr(0, clip.size() - 1), {}, "stream ends inside frame 1: 0 frames kept\nerror: no frames\n"},
      {header + "FRAME\n", {}, "stream ends inside frame 1: 0 frames kept\nerror: no frames\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    write_clip(dir, "in.y4m", c.bytes);
    // An output from an earlier run is put in place first, so the test can tell a command that
    // leaves it untouched from one that truncates it before finding that there is nothing to
    // encode.
    zinvo::testing::write_file(dir / "c.znv", "earlier");
    std::vector<std::string> args = {"encode", (dir / "in.y4m").string(), (dir / "c.znv").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = run_cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(zinvo::testing::read_file(dir / "c.znv"), "earlier");
    // The exact listing also rules out a temporary file left next to the output.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"c.znv", "in.y4m"}));
    // bench on the same input says the same.
    args[0] = "bench";
    // bench takes no output path, so the element at index 2 is removed, leaving the command and
    // the input. The later options, if a case has them, keep their places after these.
    args.erase(args.begin() + 2);
    r = run_cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ContainerCommands, DecodeReductions) {
  auto dir = zinvo::testing::make_temp_dir("red");
  auto in = write_clip(dir, "in.y4m", make_y4m(1919 / 8, 1079 / 8, 1, "420jpeg"));  // 239 x 134
  ASSERT_EQ(run_cli({"encode", in.string(), (dir / "c.znv").string()}).status, 0);
  struct Case { const char* s; const char* size; };
  // The sizes round up: 239x134 at scale 1 gives 120x67, and at scale 3 (239+7)/8 = 30 by
  // (134+7)/8 = 17. Scale 5 expects the same 30x17, so a larger request ends at the reduction by 8
  // and is no error.
  for (auto c : {Case{"1", "W120 H67"}, Case{"3", "W30 H17"}, Case{"5", "W30 H17"}}) {
    auto r = run_cli({"decode", (dir / "c.znv").string(), (dir / "o.y4m").string(), "-s", c.s});
    ASSERT_EQ(r.status, 0) << r.err;
    auto input = cli::open_y4m((dir / "o.y4m").string());
    ASSERT_TRUE(input);
    const std::string text = zinvo::testing::read_file(dir / "o.y4m");
    EXPECT_NE(text.find(c.size), std::string::npos) << c.s;
    std::vector<std::uint8_t> frame;
    // The first read must give a whole frame of the reduced size and the second must find the end,
    // so the output holds exactly one frame.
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
    // The inner scope destroys the writer before the command opens the file.
    auto w = ContainerWriter::create(dir / "a.znv", meta);
    ASSERT_TRUE(w);
    // These 1000 bytes are no coded picture. info still has to succeed on them, as it reports
    // sizes and counts and does not decode.
    std::vector<std::uint8_t> frame(1000, 7);
    ASSERT_TRUE(w->add_frame(frame));
    ASSERT_TRUE(w->add_frame(frame));
    // 960 values over two channels make the 480 sample frames that info is expected to print; the
    // count is per channel, not per value.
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
  // info accepts a container with sound alone and leaves out the video line, but the commands that
  // need pictures must fail. Their messages differ in wording, and both are fixed here.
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
  // No iterations means no time and no frames, so the mean is 0/0; the command prints it as NaN.
  r = run_cli({"decbench", (dir / "c.znv").string(), "-i", "0"});
  EXPECT_EQ(r.out, "NaN ms/frame\n");

  // Not a container at all, and a container cut short.
  auto junk = write_clip(dir, "junk.znv", std::string(4096, 'j'));
  std::string whole = zinvo::testing::read_file(dir / "c.znv");
  auto cut = write_clip(dir, "cut.znv", whole.substr(0, whole.size() / 2));
  // Three kinds of bad input go through three commands: junk bytes, the first half of a good
  // container, and a path that does not exist. The reasons differ, so just the error prefix, the
  // status and the empty standard output are checked.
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
  // The same junk given to encode is judged as a y4m stream, not as a container, and gets that
  // reader's message.
  r = run_cli({"encode", (dir / "junk.znv").string(), (dir / "o.znv").string()});
  EXPECT_EQ(r.err, "error: not a y4m stream\n");
}

namespace {

// A container header field rewritten in place (little-endian).
void poke(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  // Writes the low `width` bytes of the value, lowest first: 1280 = 0x500 with width 4 becomes 00
  // 05 00 00. The string is not extended, so the field must lie wholly inside it, and the width
  // may be at most 8 for the shift to be defined.
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

TEST(ContainerCommands, FramesMustMatchTheContainer) {
  auto dir = zinvo::testing::make_temp_dir("crafted");
  auto in = write_clip(dir, "in.y4m", make_y4m(32, 16, 2, "420jpeg"));
  ASSERT_EQ(run_cli({"encode", in.string(), (dir / "c.znv").string()}).status, 0);
  const std::string whole = zinvo::testing::read_file(dir / "c.znv");
  // One edit of the container header: the byte offset of a field, its new value and its width in
  // bytes. The offsets are written out as numbers, so a change of the header's layout must be
  // followed here.
  struct Case {
    const char* what;
    std::size_t at;
    std::uint64_t value;
    int width;
  };
  for (Case c : {Case{"larger size", 16, 1280, 4}, Case{"huge size", 20, 32768, 4},
                 Case{"chroma", 24, 2, 1}, Case{"depth", 25, 10, 1}}) {
    // Each case starts again from the undamaged bytes, so exactly one field disagrees with the
    // frames. The frames themselves stay valid, 32x16, 8-bit and 4:2:0, which means decoding them
    // alone would not reveal the mismatch.
    std::string edited = whole;
    poke(edited, c.at, c.value, c.width);
    const fs::path path = write_clip(dir, "edited.znv", edited);
    for (const char* cmd : {"decode", "decbench"}) {
      std::vector<std::string> args = {cmd, path.string()};
      if (std::string(cmd) == "decode") args.push_back((dir / "out.y4m").string());
      auto r = run_cli(args);
      EXPECT_EQ(r.status, 1) << c.what << " " << cmd;
      EXPECT_EQ(r.err, "error: corrupt stream: frame size differs from the container\n")
          << c.what << " " << cmd;
      EXPECT_EQ(r.out, "");
    }
  }
  // The listing is taken after all the cases: no decode may have left an out.y4m behind, not even
  // an empty one.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"c.znv", "edited.znv", "in.y4m"}));
}

TEST(ContainerCommands, FailedDecodeLeavesNoFileAndKeepsAnOldOne) {
  auto dir = zinvo::testing::make_temp_dir("staged");
  auto in = write_clip(dir, "in.y4m", make_y4m(64, 32, 3, "420jpeg"));
  ASSERT_EQ(run_cli({"encode", in.string(), (dir / "c.znv").string()}).status, 0);
  std::string damaged = zinvo::testing::read_file(dir / "c.znv");
  // The third frame's units: its header and table are kept, its coded data
  // turned into a byte pattern no unit framing accepts.
  const auto reader = ContainerReader::open(dir / "c.znv");
  ASSERT_TRUE(reader);
  // The last of the three frames is the damaged one, so decode meets good frames first and has
  // output to discard when the failure comes.
  const FrameEntry last = (*reader)->frame_index()[2];
  // The first 200 bytes are kept as the header and table of this small clip. The number is fixed,
  // so it has to be checked again if the clip's size changes; write_undecodable_copy works the
  // point out with frame::table_end instead.
  for (std::size_t k = 200; k < last.size; ++k) damaged[last.offset + k] = static_cast<char>(0xff);
  write_clip(dir, "damaged.znv", damaged);
  // The first pass has no earlier output and must leave none. The second puts a file there and
  // must find it unchanged, so a failed decode may neither create nor replace the destination.
  for (bool earlier : {false, true}) {
    if (earlier) zinvo::testing::write_file(dir / "out.y4m", "precious");
    auto r = run_cli({"decode", (dir / "damaged.znv").string(), (dir / "out.y4m").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("error: corrupt stream: ")) << r.err;
    std::vector<std::string> want = {"c.znv", "damaged.znv", "in.y4m"};
    if (earlier) {
      want.push_back("out.y4m");
      EXPECT_EQ(zinvo::testing::read_file(dir / "out.y4m"), "precious");
    }
    EXPECT_EQ(names_in(dir), want);
  }
  // A folder is not a container.
  auto r = run_cli({"info", dir.string()});
  // The message comes from the system's error for reading a directory, with the prefix for input
  // and output errors.
  EXPECT_EQ(r.err, "error: io: Is a directory\n");
}

// Frames decode a few at a time, yet the failure reported is that of the
// first bad frame, as when decoding one frame after another, however much
// sooner the frames after it fail: here a frame whose last unit lies outside
// it, found only as its other units decode, then frames that are not frames.
TEST(ContainerCommands, DecodeReportsTheFirstBadFrame) {
  auto dir = zinvo::testing::make_temp_dir("first_bad");
  auto in = write_clip(dir, "in.y4m", make_y4m(1024, 512, 10, "420jpeg"));
  ASSERT_EQ(run_cli({"encode", in.string(), (dir / "c.znv").string()}).status, 0);
  std::string damaged = zinvo::testing::read_file(dir / "c.znv");
  const auto reader = ContainerReader::open(dir / "c.znv");
  ASSERT_TRUE(reader);
  const auto index = (*reader)->frame_index();
  const auto h = FrameHeader::parse(*(*reader)->frame(3));
  ASSERT_TRUE(h);
  // The tile grid of the frame's format gives the number of units, which is needed to find the end
  // of the offset table.
  const std::size_t units = frame::tile_grid(h->format, h->tile_w, h->tile_h).units();
  // The table follows the frame header with 4-byte entries, one more than there are units; the
  // entry at index `units` is the end of the last unit. Setting it to 0xffffffff puts that end far
  // outside the frame, while the offsets before it stay good.
  poke(damaged, index[3].offset + h->header_len + 4 * units, 0xffffffff, 4);
  // The frames after it lose the first byte of their signature, so they can be refused at once.
  // With several threads they are likely to fail before frame 3 does, which is the order the
  // command must not report.
  for (std::size_t f = 4; f < index.size(); ++f) damaged[index[f].offset] = 'X';
  write_clip(dir, "damaged.znv", damaged);

  // The message of decoding the damaged file frame after frame in this process.
  const auto bad = ContainerReader::open(dir / "damaged.znv");
  ASSERT_TRUE(bad);
  std::string want;
  PlanarFrame pic;
  // The loop ends at the first message, since it runs while `want` is empty. The frame's header is
  // checked against the container before decoding, so a mismatch there takes precedence over a
  // decoding error in the same frame.
  for (std::uint64_t i = 0; i < index.size() && want.empty(); ++i) {
    if (auto hi = check_frame_header(*(*bad)->frame(i), *(*bad)->meta().video); !hi)
      want = hi.error().message();
    else if (auto ok = pic.decode(*(*bad)->frame(i), 0); !ok)
      want = ok.error().message();
  }
  // Fixes the reason itself, so that the test stops here if the edit above no longer hits the
  // offset table but breaks the frame in some other way.
  ASSERT_EQ(want, "corrupt stream: unit offsets");
  // One thread gives the plain order, two and eight let later frames run beside the bad one. The
  // message must be the same for each count.
  for (const char* threads : {"1", "2", "8"}) {
    auto r = run_cli({"decode", (dir / "damaged.znv").string(), (dir / "out.y4m").string(), "-t",
                      threads});
    EXPECT_EQ(r.status, 1) << threads;
    EXPECT_EQ(r.err, "error: " + want + "\n") << threads;
    EXPECT_FALSE(fs::exists(dir / "out.y4m")) << threads;
  }
}

// Allocation failures are failures of the command: a frame of 32768 x 32768
// in 4096 x 4096 tiles passes the codec's limits but its picture does not fit
// a 1 GiB address space.
TEST(ContainerCommands, AllocationFailureIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
  auto dir = zinvo::testing::make_temp_dir("alloc");
  ContainerMeta meta;
  // The container states the same 32768x32768, 8-bit, 4:2:0 picture as the frame below, so the
  // command gets past the header comparison and on to allocating the picture.
  meta.video = ContainerVideo{32768, 32768, 8, Chroma::C420, {1, 1, 1, false}, 25, 1, 0, 0.0f};
  auto writer = ContainerWriter::create(dir / "huge.znv", meta);
  ASSERT_TRUE(writer);
  // A frame header written byte by byte. The sides at offsets 8 and 12 are filled in below; the
  // tile sides at 16 and 18 are the bytes 00 10, which is 0x1000 = 4096.
  std::vector<std::uint8_t> frame = {'Z', 'N', 'V', '1', 1, 0,    8, 1,    0, 0, 0, 0,
                                     0,   0,   0,   0,   0, 0x10, 0, 0x10, 0, 0, 0, 0};
  // Bytes 9 and 13 are the second bytes of the little-endian width and height, so 0x80 there means
  // 0x8000 = 32768.
  frame[9] = frame[13] = 0x80;  // 32768 wide and high
  for (int i = 0; i < 8; ++i) frame.insert(frame.end(), {1, 0});
  // 32768/4096 = 8 tiles a side make 64 tiles for each of three planes, so 192 units. The offset
  // table needs one entry more, 193*4 = 772 bytes, all zero here.
  frame.resize(frame.size() + 4 * (3 * 64 + 1), 0);
  ASSERT_TRUE(writer->add_frame(frame));
  ASSERT_TRUE(writer->finish());
  // ulimit -v counts in KiB, so 1048576 is 1 GiB, and the luma plane alone needs 32768*32768
  // bytes, the same amount. The shell receives the program as $0 and its arguments as $@; exec
  // replaces the shell, so the status is that of the command itself.
  auto r = zinvo::testing::run_process({"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$0\" \"$@\"",
                                        ZINVO_CLI_PATH, "decode", (dir / "huge.znv").string(),
                                        (dir / "out.y4m").string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "error: std::bad_alloc\n");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"huge.znv"}));
}

// Streams that are no y4m video, or not wholly: a zero, negative or
// unreadable frame rate, an alpha plane, data without FRAME lines, a header
// that never ends (a link to /dev/zero, read under an address-space limit)
// end encode with an error and no output file.
TEST(ContainerCommands, EncodeRefusesBadStreamsAndWritesNothing) {
  auto dir = zinvo::testing::make_temp_dir("encode-bad");
  // Cuts off the header by its length, so that each case can put its own header before the same
  // two frames. The literal must stay as long as the line make_y4m writes for this clip.
  const std::string frames = make_y4m(8, 8, 2, "420jpeg").substr(std::string("YUV4MPEG2 W8 H8 F25:1 Ip A1:1 C420jpeg\n").size());
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"YUV4MPEG2 W8 H8 F0:0\n" + frames, "bad F: frame rate 0:0 is not above 0"},
      {"YUV4MPEG2 W8 H8 F-25:1\n" + frames, "bad F: frame rate -25:1 is not above 0"},
      {"YUV4MPEG2 W8 H8 Fabc:1\n" + frames, "bad F"},
      {"YUV4MPEG2 W8 H8 F30:abc\n" + frames, "bad F"},
      {"YUV4MPEG2 W8 H8 F30:0\n" + frames, "bad F: frame rate 30:0 has a denominator of 0"},
      {"YUV4MPEG2 W8 H8 F1:0\n" + frames, "bad F: frame rate 1:0 has a denominator of 0"},
      {"YUV4MPEG2 W8 H8 C444alpha\n" + frames, "unsupported y4m colourspace 444alpha"},
      {"YUV4MPEG2 W8 H8\n" + std::string(200, '\x10'),
       "y4m data without a FRAME line after the header"},
      {"YUV4MPEG2 W8 H8", "y4m header line without a line feed"},
  };
  for (const auto& c : cases) {
    zinvo::testing::write_file(dir / "in.y4m", c.bytes);
    auto r = run_cli({"encode", (dir / "in.y4m").string(), (dir / "out.znv").string()});
    EXPECT_EQ(r.status, 1) << c.error;
    // The whole of standard error is compared, so a case also fails if a further note or a second
    // message appears.
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"in.y4m"})) << c.error;
  }
#if !defined(__SANITIZE_ADDRESS__)
  // The regular input is removed first, so the final listing should hold the link alone.
  fs::remove(dir / "in.y4m");
  fs::create_symlink("/dev/zero", dir / "zero.y4m");
  // The link delivers zero bytes without end and never a line feed. A reader that kept collecting
  // the header line would run out of the 1 GiB address space; the expected message shows that it
  // gives up earlier.
  auto r = zinvo::testing::run_process({"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$0\" \"$@\"",
                                        ZINVO_CLI_PATH, "encode", (dir / "zero.y4m").string(),
                                        (dir / "out.znv").string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "error: not a y4m stream\n");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"zero.y4m"}));
#endif
}

// A stream cut short keeps the frames before the cut: the container holds
// exactly those (status 0, the usual summary), and standard error says where
// the stream ended.
TEST(ContainerCommands, EncodeOfAStreamCutShortKeepsItsWholeFramesAndSaysSo) {
  auto dir = zinvo::testing::make_temp_dir("encode-cut");
  const std::string clip = make_y4m(16, 16, 3, "420jpeg");
  const std::string header = clip.substr(0, clip.find('\n') + 1);
  // For 16x16 this is 6 + 384 = 390 bytes, the step by which whole frames are counted and cut
  // below.
  const std::size_t frame = 6 + 16 * 16 * 3 / 2;  // "FRAME\n" and the samples
  const std::string body = y4m_body(clip);
  // The first two cases lose the end of frame 3. The third puts a foreign line after frame 1,
  // which ends the stream although two whole frames follow it, so one frame is kept. The uncut
  // clip must give no note.
  const struct {
    std::string bytes;
    std::uint64_t kept;
    std::string note;
  } cases[] = {
      {clip.substr(0, clip.size() - 1), 2, "stream ends inside frame 3: 2 frames kept\n"},
      {clip.substr(0, clip.size() - 100), 2, "stream ends inside frame 3: 2 frames kept\n"},
      {header + body.substr(0, frame) + "JUNKJUNK\n" + body.substr(frame), 1,
       "line 'JUNKJUNK' after frame 1 ends the stream\n"},
      {clip, 3, ""},
  };
  for (const auto& c : cases) {
    write_clip(dir, "in.y4m", c.bytes);
    auto r =
        run_cli({"encode", (dir / "in.y4m").string(), (dir / "c.znv").string(), "-q", "lossless"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.note);
    EXPECT_TRUE(r.out.starts_with(std::to_string(c.kept) + " frames -> ")) << r.out;
    auto reader = ContainerReader::open(dir / "c.znv");
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->meta().video->frames, c.kept);
    // The frames kept are the stream's first ones, unchanged.
    r = run_cli({"decode", (dir / "c.znv").string(), (dir / "out.y4m").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // With two frames kept, the decoded body must be the first 780 bytes of the original one, so
    // neither a partial frame nor padding may follow.
    EXPECT_TRUE(y4m_body(zinvo::testing::read_file(dir / "out.y4m")) ==
                body.substr(0, c.kept * frame))
        << c.note;
  }
  // A frame limit reached before the cut says nothing.
  write_clip(dir, "in.y4m", clip.substr(0, clip.size() - 1));
  // The third frame lacks its last byte, but the limit of 2 is met before it is needed, so the cut
  // goes unmentioned.
  auto r = run_cli({"encode", (dir / "in.y4m").string(), (dir / "c.znv").string(), "-n", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// 10-bit samples above 1023 cannot come back unchanged from a lossless
// coding: such a frame is refused, named by its number, and nothing is
// written. A lossy coding takes them, and so does 1023 itself losslessly.
TEST(ContainerCommands, LosslessEncodeRefusesSamplesBeyondTheDepth) {
  auto dir = zinvo::testing::make_temp_dir("encode-deep");
  const std::string clip = make_y4m(16, 8, 3, "420p10");
  const std::size_t header = clip.find('\n') + 1;
  const std::size_t frame = 6 + 16 * 8 * 3 / 2 * 2;  // "FRAME\n" and the samples
  // Sample `index` of frame `n` (from 1) set to `value`.
  const auto with_sample = [&](int n, std::size_t index, unsigned value) {
    std::string bytes = clip;
    // Skips the header, the whole frames before this one and the 6 bytes of its FRAME line, then
    // two bytes a sample: sample 5 of frame 2 lies at header + 390 + 6 + 10.
    const std::size_t at = header + (n - 1) * frame + 6 + index * 2;
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
    return bytes;
  };
  // The edits cover a luma sample, a chroma sample (index 131, where luma ends at 127) and the
  // very last sample (index 191), so a check that skips a plane or stops early fails. The pair
  // 1023 and 1024 marks the exact limit.
  const struct {
    std::string bytes;
    const char* quality;
    std::string error;  // empty: encoded
  } cases[] = {
      {with_sample(2, 5, 1024), "lossless",
       "frame 2 has samples above 1023, which 10-bit lossless coding cannot keep"},
      {with_sample(1, 16 * 8 + 3, 65535), "lossless",  // in a chroma plane
       "frame 1 has samples above 1023, which 10-bit lossless coding cannot keep"},
      {with_sample(3, 16 * 8 * 3 / 2 - 1, 0x8000), "lossless",  // the last sample
       "frame 3 has samples above 1023, which 10-bit lossless coding cannot keep"},
      {with_sample(2, 5, 1023), "lossless", ""},
      {with_sample(2, 5, 1024), "high", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    write_clip(dir, "in.y4m", c.bytes);
    auto r =
        run_cli({"encode", (dir / "in.y4m").string(), (dir / "out.znv").string(), "-q", c.quality});
    if (!c.error.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "error: " + c.error + "\n");
      EXPECT_FALSE(fs::exists(dir / "out.znv"));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    // A lossy result is not expected to equal its input, so for that case a successful encode is
    // enough.
    if (std::string(c.quality) != "lossless") continue;
    r = run_cli({"decode", (dir / "out.znv").string(), (dir / "out.y4m").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(y4m_body(zinvo::testing::read_file(dir / "out.y4m")) == y4m_body(c.bytes));
    // Clears the container, since a refused case checks that none exists. The lossy case leaves
    // its own behind, so refused cases must stay ahead of it in the list.
    fs::remove(dir / "out.znv");
  }
}

// A lossy coding takes every 10-bit sample above 1023 alike, as 1023: a
// constant frame of any such value decodes as one of 1023 does (none wraps
// to 0).
TEST(ContainerCommands, LossySamplesAboveTheDepthDecodeAsItsLargest) {
  auto dir = zinvo::testing::make_temp_dir("encode-deep-lossy");
  // Builds one frame whose 192 samples, chroma included, have the same value, so any difference
  // after decoding comes from how that value was treated and not from picture detail.
  const auto constant = [](unsigned value) {
    std::string frame;
    for (int i = 0; i < 16 * 8 * 3 / 2; ++i) {
      frame += static_cast<char>(value & 0xff);
      frame += static_cast<char>(value >> 8);
    }
    return "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420p10\nFRAME\n" + frame;
  };
  const auto decoded = [&](unsigned value) {
    write_clip(dir, "in.y4m", constant(value));
    auto r = run_cli({"encode", (dir / "in.y4m").string(), (dir / "out.znv").string(), "-q", "max"});
    // EXPECT is used here because the lambda returns a string, and a failed ASSERT would return
    // without a value. Each call overwrites the files of the one before.
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_cli({"decode", (dir / "out.znv").string(), (dir / "out.y4m").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return y4m_body(zinvo::testing::read_file(dir / "out.y4m"));
  };
  const auto top = decoded(1023);
  // Keeping just the low ten bits would turn 1500 into 476, 40000 into 64 and 32768 into 0, and
  // the values from 32768 up are negative when taken as signed 16-bit numbers. 4095 and 65535
  // would pass such a mask as 1023, so the others are needed to expose it.
  for (const unsigned value : {1500u, 2000u, 4095u, 32768u, 40000u, 65535u})
    EXPECT_TRUE(decoded(value) == top) << value;
}
