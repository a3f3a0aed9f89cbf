// The project built from container files, and render-frame end to end on the
// headless GPU: the PNG's pixels against the source picture.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "cli_util.hpp"
#include "render_commands.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"

namespace zinvo::cli {
namespace {

namespace fs = std::filesystem;

// Tests fill this with designated initializers, which must name members in declaration order, so
// moving a member breaks calls such as {.audio_frames = 480, .video = false}. An empty {} gives a
// 66x34 clip of 4 frames at 25 fps without sound.
struct Spec {
  std::uint32_t width = 66, height = 34, fps_num = 25, fps_den = 1;
  std::uint64_t frames = 4;
  std::uint64_t audio_frames = 0;  // 48 kHz stereo; 0 for no audio
  bool video = true;
};

// A container whose frames are one lossless picture: luma 200 on the left
// half, 60 on the right, neutral chroma (BT.709 limited range).
fs::path make_container(const fs::path& path, const Spec& s) {
  // The streams are declared here, before the writer exists, and the blocks below then supply data
  // for the ones declared. The same two Spec tests, video and audio_frames, guard both places and
  // have to stay in step.
  ContainerMeta meta;
  if (s.video)
    meta.video = ContainerVideo{s.width,   s.height,  8, Chroma::C420, {1, 1, 1, false},
                                s.fps_num, s.fps_den, 0, 0.0f};
  if (s.audio_frames) meta.audio = ContainerAudio{0, 48000, 2};
  auto w = ContainerWriter::create(path, meta);
  // EXPECT is used throughout because the ASSERT macros return without a value and so cannot stand
  // in a function that returns a path.
  EXPECT_TRUE(w);
  if (s.video) {
    const FrameFormat format{s.width, s.height, 8, Chroma::C420};
    auto params = CodecParams::create(format, Quality::lossless());
    EXPECT_TRUE(params);
    // 4:2:0 chroma has half the luma size, rounded up so that an odd last column or row is still
    // covered: 66x34 gives 33x17, and 1919x1081 gives 960x541.
    const std::uint32_t cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
    std::vector<std::uint8_t> y(std::size_t{s.width} * s.height), c(std::size_t{cw} * ch, 128);
    // With width 66 the edge lies at 33: columns 0 to 32 are 200 and columns 33 to 65 are 60. The
    // render test samples columns 5 and 60, well away from that edge.
    for (std::uint32_t r = 0; r < s.height; ++r)
      for (std::uint32_t x = 0; x < s.width; ++x) y[r * s.width + x] = x < s.width / 2 ? 200 : 60;
    // One neutral plane serves as both chroma planes. The rows are packed, so each stride equals
    // its plane's width.
    SourcePlanes src(SourcePlanes::Planar8{{y, c, c}, {s.width, cw, cw}});
    std::vector<std::uint8_t> coded;
    EXPECT_TRUE(frame::encode_frame(*params, src, coded));
    EXPECT_TRUE(w->add_frame(coded));
    // The count starts at 1 because add_frame has already stored the first picture: 100 frames are
    // one coded frame and 99 repeats, so long clips need only a single encode.
    for (std::uint64_t i = 1; i < s.frames; ++i) EXPECT_TRUE(w->repeat_last_frame());
  }
  if (s.audio_frames) {
    // Stereo takes two floats per audio frame, so 48000 audio frames are 96000 samples, which make
    // one second of silence.
    std::vector<float> samples(s.audio_frames * 2, 0.0f);
    EXPECT_TRUE(w->add_audio(samples));
  }
  EXPECT_TRUE(w->finish());
  return path;
}

// GoogleTest builds a new fixture object for each test, so make_temp_dir runs once per test and
// the tests can reuse names such as a.znv.
class FilesProjectTest : public ::testing::Test {
 protected:
  fs::path dir = zinvo::testing::make_temp_dir();
};

TEST_F(FilesProjectTest, OneFileWithVideoAndAudio) {
  // Both streams last 4 s, 100 frames at 25 fps and 192000 audio frames at 48 kHz, so the duration
  // checked below does not depend on which of them is measured.
  const std::string a = make_container(dir / "a.znv", {.frames = 100, .audio_frames = 192000});
  auto built = project_from_files(std::vector<std::string>{a});
  ASSERT_TRUE(built) << built.error();
  const Project& p = built->project;
  EXPECT_EQ(p.name, "cli");
  EXPECT_EQ(p.settings, (Settings{66, 34, 25, 1}));
  ASSERT_EQ(p.media.size(), 1u);
  // Media and clips draw their ids from one sequence: the media takes 5, the video clip 6 and the
  // audio clip 7, which leaves next_id at 8.
  EXPECT_EQ(p.media[0].id, 5u);
  EXPECT_EQ(p.media[0].name, "a.znv");
  EXPECT_EQ(p.media[0].source, fs::path(a));
  EXPECT_EQ(p.media[0].cache, fs::path(a));
  EXPECT_DOUBLE_EQ(p.media[0].duration, 4.0);
  // Track 0 receives the picture and track 2 the sound. The video clip's link holds the id of the
  // audio clip from the same file.
  ASSERT_EQ(p.tracks[0].clips.size(), 1u);
  ASSERT_EQ(p.tracks[2].clips.size(), 1u);
  EXPECT_EQ(p.tracks[0].clips[0].id, 6u);
  EXPECT_EQ(p.tracks[2].clips[0].id, 7u);
  EXPECT_EQ(p.tracks[0].clips[0].link, std::optional<std::uint32_t>(7u));
  EXPECT_EQ(p.tracks[0].clips[0].len, 100);
  EXPECT_EQ(p.next_id, 8u);
  EXPECT_TRUE(built->media.contains(5u));
}

TEST_F(FilesProjectTest, FilesPlayEndToEndAtTheFirstFilesRate) {
  const std::string a =
      make_container(dir / "a.znv", {.width = 1919, .height = 1081, .frames = 100});
  const std::string b = make_container(dir / "b.znv", {.fps_num = 50, .frames = 100});  // 2 s
  const std::string sound = make_container(dir / "s.znv", {.audio_frames = 48000, .video = false});
  const std::string still = make_container(dir / "one.znv", {.fps_num = 30, .frames = 1});
  // The clips are laid end to end in 25 fps frames: a covers 0 to 99, b 100 to 149, the sound 150
  // to 174, the still 175, and the second a starts at 176.
  auto built = project_from_files(std::vector<std::string>{a, b, sound, still, a});
  ASSERT_TRUE(built) << built.error();
  const Project& p = built->project;
  // The project takes its size from the first file, with odd sides lowered to even ones: 1919x1081
  // becomes 1918x1080.
  EXPECT_EQ(p.settings.width, 1918u);
  EXPECT_EQ(p.settings.height, 1080u);
  const auto& v1 = p.tracks[0].clips;
  const auto& a1 = p.tracks[2].clips;
  ASSERT_EQ(v1.size(), 4u);
  EXPECT_EQ(v1[1].start, 100);
  // Lengths are converted through time and not copied as frame counts: 100 frames at 50 fps last 2
  // s, which is 50 frames at 25 fps.
  EXPECT_EQ(v1[1].len, 50);
  ASSERT_EQ(a1.size(), 1u);  // the audio-only file
  EXPECT_EQ(a1[0].start, 150);
  EXPECT_EQ(a1[0].len, 25);
  EXPECT_EQ(v1[2].start, 175);  // after the audio-only stretch
  // The exact length is 25 / 30, about 0.83 of a frame, yet the clip still gets a whole frame and
  // does not vanish.
  EXPECT_EQ(v1[2].len, 1);      // 1/30 s at 25 fps
  EXPECT_EQ(v1[3].start, 176);
  EXPECT_NE(p.media[0].id, p.media[4].id);  // the same path twice: two media
  EXPECT_EQ(built->media.size(), 5u);
}

TEST_F(FilesProjectTest, Failures) {
  const std::string sound = make_container(dir / "s.znv", {.audio_frames = 480, .video = false});
  const std::string a = make_container(dir / "a.znv", {});
  // Only the position is wrong here: the test above accepts an audio-only file in third place, but
  // the first file has to supply the picture size and rate.
  auto r = project_from_files(std::vector<std::string>{sound});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "first file has no video");
  std::ofstream(dir / "junk.znv") << "not a container at all";
  // The valid file goes first so that the failure can only come from the second one.
  r = project_from_files(std::vector<std::string>{a, (dir / "junk.znv").string()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find(dir.string()), std::string::npos);  // no path in the text
  EXPECT_FALSE(project_from_files(std::vector<std::string>{(dir / "missing.znv").string()}));
}

TEST(FrameNumber, Grammar) {
  EXPECT_EQ(parse_frame_number("12"), 12);
  EXPECT_EQ(parse_frame_number("+12"), 12);
  EXPECT_EQ(parse_frame_number("-3"), -3);
  // The lowest value has a magnitude one above INT64_MAX, so a parser that reads the digits as a
  // positive number and then negates it would overflow. The same digits without the minus sign are
  // refused below.
  EXPECT_EQ(parse_frame_number("-9223372036854775808"), INT64_MIN);
  // The whole string has to be at most one sign followed by digits, within the range of int64.
  // Blanks, trailing letters, a decimal point and a second sign each fail.
  for (const char* bad : {"", "-", "+", "12a", " 1", "9223372036854775808", "1.0", "--1"}) {
    EXPECT_FALSE(parse_frame_number(bad)) << bad;
  }
}

// Reads a PNG as packed 8-bit pixels of four channels, so pixel (x, y) starts at (y * w + x) * 4.
// A file that cannot be opened gives an empty vector and leaves w and h as they were, so callers
// check the size or emptiness before they index.
std::vector<std::uint8_t> read_png(const fs::path& path, int& w, int& h) {
  auto in = OIIO::ImageInput::open(path.string());
  if (!in) return {};
  const auto& spec = in->spec();
  w = spec.width;
  h = spec.height;
  EXPECT_EQ(spec.nchannels, 4);
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  EXPECT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, px.data()));
  in->close();
  return px;
}

TEST_F(FilesProjectTest, RenderFrameWritesTheSourcePicture) {
  const std::string a = make_container(dir / "a.znv", {});
  const fs::path png = dir / "out.png";
  std::ofstream(png) << "old";  // replaced
  auto r = cli_test::run_cli({"render-frame", a, "+2", png.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = cli_test::lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  // rfind with position 0 can match only at the start of the string, so a result of 0 means that
  // the line begins with this text.
  EXPECT_EQ(out[0].rfind("GPU: ", 0), 0u);
  EXPECT_EQ(out[1].rfind("rendered frame 2: 1 layer(s), decode ", 0), 0u) << out[1];
  int w = 0, h = 0;
  const auto px = read_png(png, w, h);
  ASSERT_EQ(w, 66);
  ASSERT_EQ(h, 34);
  // Limited-range luma: (200 - 16) * 255 / 219 = 214, (60 - 16) * 255 / 219 = 51.
  for (auto [x, y, v] : {std::tuple{5, 5, 214}, std::tuple{60, 30, 51}}) {
    // For (60, 30) in the 66-wide picture the offset is (30 * 66 + 60) * 4 = 8160.
    const std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
    // Neutral chroma makes red, green and blue equal, so one expected value serves all three. The
    // tolerance of 2 leaves room for rounding in the colour conversion.
    EXPECT_NEAR(p[0], v, 2);
    EXPECT_NEAR(p[1], v, 2);
    EXPECT_NEAR(p[2], v, 2);
    EXPECT_EQ(p[3], 255);
  }
  // Before the timeline: no layer, an opaque black picture.
  r = cli_test::run_cli({"render-frame", a, "-3", png.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The leading minus has to reach the frame parser and not be taken for an option.
  EXPECT_NE(r.out.find("rendered frame -3: 0 layer(s)"), std::string::npos);
  const auto black = read_png(png, w, h);
  // This has to stop the test when the PNG could not be read, since the next lines index the
  // vector.
  ASSERT_FALSE(black.empty());
  EXPECT_EQ(black[0], 0);
  EXPECT_EQ(black[3], 255);
}

TEST_F(FilesProjectTest, RenderFrameFailures) {
  const std::string a = make_container(dir / "a.znv", {});
  auto r = cli_test::run_cli({"render-frame", a, "1"});
  // A missing argument is a usage error with status 2. The later cases have all their arguments
  // and fail with status 1.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  r = cli_test::run_cli({"render-frame", a, "12a", (dir / "x.png").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: bad frame"), std::string::npos);
  EXPECT_EQ(r.out, "");
  std::ofstream(dir / "junk.znv") << "junk";
  r = cli_test::run_cli(
      {"render-frame", (dir / "junk.znv").string(), "0", (dir / "x.png").string()});
  EXPECT_EQ(r.status, 1);
  // A successful render prints two lines. Here the second one, the report of the rendered frame,
  // must be absent.
  EXPECT_EQ(cli_test::lines(r.out).size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "x.png"));
  // A frame whose media cannot be decoded is a failure, not a black picture.
  cli_test::write_undecodable_copy(a, (dir / "bad.znv").string());
  r = cli_test::run_cli(
      {"render-frame", (dir / "bad.znv").string(), "0", (dir / "x.png").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: frame 0: 1 layer(s) could not be decoded\n"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "x.png"));
  r = cli_test::run_cli({"render-frame", a, "0", (dir / "no" / "x.png").string()});
  EXPECT_EQ(r.status, 1);
  // Both lines are out by now: the frame was rendered and reported, and only writing the PNG into
  // a folder that does not exist failed.
  EXPECT_EQ(cli_test::lines(r.out).size(), 2u);
  EXPECT_NE(r.err.find("error: No such file or directory"), std::string::npos) << r.err;
}

// The PNG writer is a module loaded at the first PNG: a copy of the program
// finds it beside itself or in its ../lib/zinvo, and without it the command
// fails with a text that names the places it looked, leaving no picture.
TEST_F(FilesProjectTest, StillModuleBesideTheProgramOrInItsLibFolder) {
  const std::string a = make_container(dir / "a.znv", {});
  const fs::path bin = dir / "bin", lib = dir / "lib" / "zinvo";
  fs::create_directories(bin);
  fs::create_directories(lib);
  // The program runs from a folder of its own so that the search starts with no module in either
  // place. The failing run has to come before any module is copied in.
  fs::copy_file(ZINVO_CLI_PATH, bin / "zinvo_cli");
  const auto render = [&](const fs::path& png) {
    return zinvo::testing::run_process({(bin / "zinvo_cli").string(), "render-frame", a, "1",
                                        png.string()});
  };
  auto r = render(dir / "none.png");
  EXPECT_EQ(r.status, 1);
  // The folder is expected in its plain form, without a "bin/.." part in the text.
  EXPECT_NE(r.err.find("error: The still-image module libzinvo_still.so was not found beside "
                       "the program or in " + lib.string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "none.png"));

  ASSERT_EQ(cli_test::run_cli({"render-frame", a, "1", (dir / "ref.png").string()}).status, 0);
  const std::string ref = zinvo::testing::read_file(dir / "ref.png");
  // One place is tried at a time. The module is removed at the end of each round, otherwise the
  // copy in lib could satisfy the round meant for bin.
  for (const fs::path& place : {lib, bin}) {
    fs::copy_file(ZINVO_STILL_MODULE_PATH, place / "libzinvo_still.so");
    r = render(place / "out.png");
    ASSERT_EQ(r.status, 0) << place << r.err;
    // The PNG is compared byte for byte with the reference, so the place the module is loaded from
    // must not affect the output.
    EXPECT_EQ(zinvo::testing::read_file(place / "out.png"), ref) << place;
    fs::remove(place / "libzinvo_still.so");
  }
}

// Without the still-image module no picture can be made, and the output
// path is left as it was: an earlier PNG keeps its bytes, a link stays a
// link with its file untouched, and a FIFO or a link to a device stays. The
// error names the module.
TEST_F(FilesProjectTest, AMissingStillModuleLeavesTheOutputPathAlone) {
  const std::string a = make_container(dir / "a.znv", {});
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  fs::copy_file(ZINVO_CLI_PATH, bin / "zinvo_cli");
  ASSERT_EQ(cli_test::run_cli({"render-frame", a, "1", (dir / "earlier.png").string()}).status, 0);
  const std::string earlier = zinvo::testing::read_file(dir / "earlier.png");
  fs::create_directories(dir / "far");
  zinvo::testing::write_file(dir / "far" / "real.png", "old");
  fs::create_symlink(dir / "far" / "real.png", dir / "link.png");
  fs::create_symlink("/dev/null", dir / "device.png");
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  // A reader of the FIFO, so that a program opening it to write never waits.
  const int fifo_reader = ::open((dir / "fifo.png").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo_reader, 0);
  for (const char* name : {"earlier.png", "link.png", "device.png", "fifo.png"}) {
    SCOPED_TRACE(name);
    auto r = zinvo::testing::run_process(
        {(bin / "zinvo_cli").string(), "render-frame", a, "1", (dir / name).string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error: The still-image module libzinvo_still.so was not found"),
              std::string::npos)
        << r.err;
  }
  char byte;
  // The child has ended and no other writer holds the FIFO, so an empty pipe reads as its end and
  // returns 0. A byte left in it would return 1.
  EXPECT_EQ(::read(fifo_reader, &byte, 1), 0);  // nothing was written into it
  ::close(fifo_reader);
  EXPECT_EQ(zinvo::testing::read_file(dir / "earlier.png"), earlier);
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_EQ(zinvo::testing::read_file(dir / "far" / "real.png"), "old");
  EXPECT_TRUE(fs::is_symlink(dir / "device.png"));
  EXPECT_EQ(fs::read_symlink(dir / "device.png"), "/dev/null");
  EXPECT_EQ(fs::symlink_status(dir / "fifo.png").type(), fs::file_type::fifo);
  // The iteration order of a directory is unspecified, hence the sort. Comparing the full list
  // also catches a temporary file left beside the output.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.znv", "bin", "device.png", "earlier.png", "far",
                                             "fifo.png", "link.png"}));
}

}  // namespace
}  // namespace zinvo::cli
