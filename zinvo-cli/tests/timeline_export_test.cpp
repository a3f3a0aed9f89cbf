// zinvo_cli timeline-export end to end on the headless GPU: the summary and
// progress lines, the MP4 read back with ffprobe and ffmpeg against
// render-frame's PNG, two containers end to end, and the failures.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "cli_util.hpp"
#include "colour_sources.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"

namespace zinvo::cli {
namespace {

namespace fs = std::filesystem;
using cli_test::lines;
using cli_test::run_cli;

// A lossless container of `frames` copies of one picture (luma 200 on the
// left half, 60 on the right, neutral chroma) at 25 / fps_den fps, with `audio_frames`
// of 48 kHz stereo when not 0, or audio only when `video` is false.
std::string make_container(const fs::path& path, std::uint32_t w, std::uint32_t h,
                           std::uint64_t frames, std::uint64_t audio_frames, bool video = true,
                           std::uint32_t fps_den = 1) {
  ContainerMeta meta;
  // With `video` false, `meta.video` stays unset, so `w`, `h`, `frames` and `fps_den` then have no
  // effect and callers may pass zeros.
  if (video)
    meta.video = ContainerVideo{w, h, 8, Chroma::C420, {1, 1, 1, false}, 25, fps_den, 0, 0.0f};
  if (audio_frames) meta.audio = ContainerAudio{0, 48000, 2};
  auto writer = ContainerWriter::create(path, meta);
  EXPECT_TRUE(writer);
  if (video) {
    auto params = CodecParams::create(FrameFormat{w, h, 8, Chroma::C420}, Quality::lossless());
    EXPECT_TRUE(params);
    // 4:2:0 chroma rounds up, so an odd luma size still has its last column and row covered: 67x35
    // luma takes 34x18 chroma.
    const std::uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // One plane of 128 serves as both chroma planes, since neutral chroma is the same value in
    // each. `coded` is only the third vector declared here and starts empty for the encoder to
    // fill.
    std::vector<std::uint8_t> y(std::size_t{w} * h), c(std::size_t{cw} * ch, 128), coded;
    for (std::uint32_t r = 0; r < h; ++r)
      for (std::uint32_t x = 0; x < w; ++x) y[r * w + x] = x < w / 2 ? 200 : 60;
    EXPECT_TRUE(frame::encode_frame(*params, SourcePlanes(SourcePlanes::Planar8{{y, c, c}, {w, cw, cw}}), coded));
    EXPECT_TRUE(writer->add_frame(coded));
    // Starts at 1 because add_frame has already stored the first picture: 10 frames are one coded
    // picture and nine repeats.
    for (std::uint64_t i = 1; i < frames; ++i) EXPECT_TRUE(writer->repeat_last_frame());
  }
  if (audio_frames) {
    // Samples are interleaved, two for each audio frame. Dividing the index by 2 gives left and
    // right the same value, a ramp that restarts every 50 frames (960 Hz at 48 kHz) and peaks at
    // 0.2 * 49 / 50 = 0.196, well clear of clipping.
    std::vector<float> samples(audio_frames * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * static_cast<float>((i / 2) % 50) / 50.0f;
    EXPECT_TRUE(writer->add_audio(samples));
  }
  EXPECT_TRUE(writer->finish());
  return path.string();
}

// Returns one stream entry as ffprobe's bare text: nw=1 drops the section wrappers and nk=1 the
// key, and the trailing line ends are trimmed so callers can compare with plain strings.
// -count_frames makes ffprobe decode the stream, which nb_read_frames depends on. A failed run is
// reported as a non-fatal failure and the caller still gets whatever was printed.
std::string probe(const fs::path& file, const std::string& stream, const std::string& entry) {
  auto r = zinvo::testing::run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream, "-count_frames",
                                        "-show_entries", "stream=" + entry, "-of", "default=nw=1:nk=1",
                                        file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r.out;
}

// GoogleTest builds a new fixture object for each test, so `dir` is made again each time and the
// tests can reuse names such as a.znv and out.mp4.
class TimelineExport : public ::testing::Test {
 protected:
  fs::path dir = zinvo::testing::make_temp_dir();
};

// The odd 67x35 source must come out as 66x34, one column and one row smaller. Sound and picture
// last equally long: 10 frames at 25 fps and 19200 samples at 48 kHz are both 0.4 s.
TEST_F(TimelineExport, OneContainerWithAudioToH264) {
  const std::string in = make_container(dir / "a.znv", 67, 35, 10, 19200);
  const fs::path out = dir / "out.mp4";
  auto r = run_cli({"timeline-export", in, out.string(), "--mbps", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto l = lines(r.out);
  ASSERT_EQ(l.size(), 2u) << r.out;
  EXPECT_TRUE(std::regex_match(l[0], std::regex(R"(GPU: .+; timeline 10 frames 66x34 @ 25\.000)"))) << l[0];
  EXPECT_TRUE(std::regex_match(l[1], std::regex(R"(exported 10 frames in \d+\.\d\ds \(\d+ fps\) with .+)"))) << l[1];
  ASSERT_FALSE(r.err.empty());
  // Standard error ends with a line break even when no progress was sent; a length of 1 is that
  // line break alone, which is why the progress pattern is checked only above it.
  EXPECT_EQ(r.err.back(), '\n');
  // Progress lines, when any were sent, overwrite one terminal line.
  if (r.err.size() > 1) {
    // A search, not a full match, because any number of updates may share the text, each starting
    // with a carriage return.
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\r  \d+/10 frames  \d+ fps   )"))) << r.err;
  }
  EXPECT_EQ(probe(out, "v:0", "codec_name"), "h264");
  EXPECT_EQ(probe(out, "v:0", "width"), "66");
  EXPECT_EQ(probe(out, "v:0", "height"), "34");
  EXPECT_EQ(probe(out, "v:0", "nb_read_frames"), "10");
  EXPECT_EQ(probe(out, "a:0", "codec_name"), "aac");
  EXPECT_EQ(probe(out, "a:0", "sample_rate"), "48000");
}

// A timed export prints milliseconds per frame of every stage and writes the
// same bytes as an untimed one.
TEST_F(TimelineExport, TimedExportPrintsEveryStageAndTheSameFile) {
  const std::string in = make_container(dir / "a.znv", 66, 34, 8, 19200);
  auto plain = run_cli({"timeline-export", in, (dir / "plain.mp4").string(), "--mbps", "2"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  auto timed = run_cli({"timeline-export", in, (dir / "timed.mp4").string(), "--mbps", "2"},
                       {"ZINVO_EXPORT_TIMING=1"});
  ASSERT_EQ(timed.status, 0) << timed.err;
  const auto l = lines(timed.out);
  // The two summary lines, the table header and six stage rows make nine; the rows start at index
  // 3 and their order is part of the check.
  ASSERT_EQ(l.size(), 9u) << timed.out;
  EXPECT_EQ(l[2], "stage       ms/frame");
  const char* stages[] = {"decode", "upload", "composite", "nv12", "readback", "encode"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::regex_match(l[3 + i], std::regex(std::string(stages[i]) + R"( +\d+\.\d\d)"))) << l[3 + i];
  }
  EXPECT_EQ(lines(plain.out).size(), 2u) << plain.out;
  std::ifstream a(dir / "plain.mp4", std::ios::binary), b(dir / "timed.mp4", std::ios::binary);
  const std::string bytes_a{std::istreambuf_iterator<char>(a), {}}, bytes_b{std::istreambuf_iterator<char>(b), {}};
  // Two missing or empty files would compare equal, so the content is checked first.
  EXPECT_FALSE(bytes_a.empty());
  // Compared as a bool so that a mismatch does not print both binary files into the test log.
  EXPECT_TRUE(bytes_a == bytes_b);
}

TEST_F(TimelineExport, PicturesMatchRenderFrameWithinCodecTolerance) {
  // The even size needs no cropping, so the PNG and the exported picture share the same 66x34 grid
  // and can be compared pixel by pixel.
  const std::string in = make_container(dir / "a.znv", 66, 34, 6, 0);
  const fs::path out = dir / "out.mp4", png = dir / "f2.png";
  ASSERT_EQ(run_cli({"timeline-export", in, out.string(), "--mbps", "4"}).status, 0);
  ASSERT_EQ(run_cli({"render-frame", in, "2", png.string()}).status, 0);
  auto image = OIIO::ImageInput::open(png.string());
  ASSERT_TRUE(image);
  std::vector<std::uint8_t> ref(66 * 34 * 4);
  ASSERT_TRUE(image->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, ref.data()));
  image->close();
  // Writes the raw RGB bytes of frame 2, counted from 0, to standard output. The comma in the
  // select expression is escaped because a bare one would separate two filters.
  auto decoded = zinvo::testing::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", out.string(), "-vf",
                                              "select=eq(n\\,2)", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                                              "rgb24", "-"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  ASSERT_EQ(decoded.out.size(), 66u * 34 * 3);
  // Grey content: the same in any Y'CbCr matrix; away from the edge between the halves.
  for (auto [x, y] : {std::pair{5, 5}, std::pair{20, 28}, std::pair{50, 10}, std::pair{62, 30}}) {
    for (int c = 0; c < 3; ++c) {
      // The cast to uint8_t matters where char is signed: a byte of 200 would otherwise read as
      // -56. The decoded picture has 3 bytes per pixel and the reference 4, so pixel (20, 28),
      // number 1868, starts at 5604 here and at 7472 in `ref`.
      const int got = static_cast<std::uint8_t>(decoded.out[(std::size_t(y) * 66 + x) * 3 + c]);
      EXPECT_NEAR(got, ref[(std::size_t(y) * 66 + x) * 4 + c], 8) << x << "," << y << " channel " << c;
    }
  }
}

// The GPU converts every source to BT.709 at limited range, whatever its
// container says, and the file is tagged so: a BT.601 clip, a full-range
// clip and a still picture come out with their own colours as ffmpeg shows
// the sources.
TEST_F(TimelineExport, ConvertsEverySourceToBt709LimitedRange) {
  for (const cli_test::ColourSource& source : cli_test::colour_sources()) {
    SCOPED_TRACE(source.name);
    const auto [src, znv] = cli_test::make_colour_source(source, dir);
    const fs::path out = dir / (std::string(source.name) + ".mp4");
    auto r = run_cli({"timeline-export", znv.string(), out.string(), "--mbps", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(out, "v:0", "color_primaries"), "bt709");
    EXPECT_EQ(probe(out, "v:0", "color_transfer"), "bt709");
    EXPECT_EQ(probe(out, "v:0", "color_space"), "bt709");
    EXPECT_EQ(probe(out, "v:0", "color_range"), "tv");
    // Both sides are read by the same helper, the export against the source file rather than the
    // container, so a colour error made on the way into the container would show too.
    cli_test::expect_same_bars(cli_test::bar_colours(out), cli_test::bar_colours(src), 4);
  }
}

// The last path is the output and those before it are inputs, played in order: 4 + 3 = 7 frames.
TEST_F(TimelineExport, TwoContainersPlayEndToEnd) {
  const std::string a = make_container(dir / "a.znv", 64, 32, 4, 0);
  const std::string b = make_container(dir / "b.znv", 64, 32, 3, 0);
  const fs::path out = dir / "out.mp4";
  auto r = run_cli({"timeline-export", a, b, out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("timeline 7 frames 64x32"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exported 7 frames"), std::string::npos) << r.out;
  EXPECT_EQ(probe(out, "v:0", "nb_read_frames"), "7");
}

TEST_F(TimelineExport, SummaryCountsLayersThatCouldNotBeDecoded) {
  const std::string good = make_container(dir / "a.znv", 64, 32, 3, 0);
  // The undecodable copy plays second, after frames 0 to 2 of the good clip, so its first warning
  // names frame 3. Its three frames are counted in the summary, yet the export still ends with
  // status 0.
  cli_test::write_undecodable_copy(good, (dir / "bad.znv").string());
  auto r =
      run_cli({"timeline-export", good, (dir / "bad.znv").string(), (dir / "out.mp4").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: frame 3: "), std::string::npos) << r.err;
  EXPECT_TRUE(lines(r.out).back().ends_with("; 3 layer(s) could not be decoded")) << r.out;
  // Without the bad clip the summary must drop the suffix altogether instead of reporting a count
  // of zero.
  r = run_cli({"timeline-export", good, (dir / "out.mp4").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).back().find("could not be decoded"), std::string::npos) << r.out;
}

TEST_F(TimelineExport, Failures) {
  // A single path cannot be both input and output, which is a usage error with status 2; the
  // failures below get past the arguments and end with 1.
  auto r = run_cli({"timeline-export", (dir / "only.mp4").string()});
  EXPECT_EQ(r.status, 2);

  const std::string audio_only = make_container(dir / "a.znv", 0, 0, 0, 4800, false);
  r = run_cli({"timeline-export", audio_only, (dir / "out.mp4").string()});
  EXPECT_EQ(r.status, 1);
  // Empty standard output shows that the refusal comes before the GPU and timeline summary line.
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("error: first file has no video"), std::string::npos) << r.err;

  r = run_cli({"timeline-export", (dir / "missing.znv").string(), (dir / "out.mp4").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out.mp4"));

  // Frames of 40000 s each: refused before any file is made.
  const std::string slow = make_container(dir / "slow.znv", 64, 48, 2, 4800, true, 1000000);
  r = run_cli({"timeline-export", slow, (dir / "out.mp4").string()});
  EXPECT_EQ(r.status, 1);
  // The line break in the expected text pins the end of the message, so nothing may follow "frame
  // rate" on that line.
  EXPECT_NE(r.err.find("error: unsupported: frame rate\n"), std::string::npos) << r.err;
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
  EXPECT_FALSE(fs::exists(dir / "out.mp4"));
}

}  // namespace
}  // namespace zinvo::cli
