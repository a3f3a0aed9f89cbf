// The ffmpeg pipe source: probe text and y4m header parsing, finding the
// program, real files through Debian's ffmpeg, and a scripted stand-in
// ffmpeg for the failure paths of the children.
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/mf.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "samples.hpp"

namespace zinvo {
namespace {

using testing::sample;
using testing::ScopedEnv;
namespace fs = std::filesystem;

TEST(FfpipeProbeText, DurationForms) {
  struct Case {
    const char* text;
    double expect;
  };
  for (Case c : {Case{"  Duration: 00:01:02.50, start: 0.000000", 62.5}, Case{"  Duration: N/A, bitrate: N/A", 0.0},
                 Case{"  Duration: 01:02.5, start", 0.0}, Case{"no duration here", 0.0},
                 Case{"Duration: 1:00:00.25", 3600.25}, Case{"Duration:  00 : 00 : 03 ,", 3.0}})
    EXPECT_EQ(ffpipe::parse_probe_text(c.text).duration, c.expect) << c.text;
}

TEST(FfpipeProbeText, StreamLines) {
  auto p = ffpipe::parse_probe_text(
      "Input #0\r\n  Stream #0:0(und): Video: hevc (Main 10), yuv420p10le(tv), 64x48\r\n"
      "  Stream #0:1: Video: h264, yuv420p, 64x48\n  Stream #0:2: Audio: aac, 44100 Hz\n");
  EXPECT_TRUE(p.video);
  EXPECT_TRUE(p.ten_bit);
  EXPECT_TRUE(p.audio);
  p = ffpipe::parse_probe_text("  Stream #0:0: Video: h264, yuv420p, 64x48\n  Stream #0:1: Video: x, p010le\n");
  EXPECT_TRUE(p.video);
  EXPECT_FALSE(p.ten_bit);  // only the first video line decides
  EXPECT_FALSE(p.audio);
  // Cover art does not make a video stream; the real video after it does.
  p = ffpipe::parse_probe_text(
      "  Stream #0:0: Audio: mp3, 44100 Hz\n  Stream #0:1: Video: png, rgb48be(pc), 600x600 (attached pic)\n");
  EXPECT_FALSE(p.video);
  EXPECT_TRUE(p.audio);
  p = ffpipe::parse_probe_text("Stream #0:0: Video: mjpeg, yuvj420p (attached pic)\nStream #0:1: Video: vp9, yuv420p10be\n");
  EXPECT_TRUE(p.video);
  EXPECT_TRUE(p.ten_bit);
  EXPECT_FALSE(ffpipe::parse_probe_text("Video: h264 without a stream mark\n").video);
}

TEST(FfpipeProbeText, AudioChannelsFromTheFirstAudioLine) {
  using P = ChannelPosition;
  const std::vector<P> k51{P::FrontLeft,    P::FrontRight, P::FrontCenter,
                           P::LowFrequency, P::BackLeft,   P::BackRight};
  struct Case {
    const char* text;
    unsigned channels;
    std::vector<P> positions;  // empty: no named order
  };
  const Case cases[] = {
      {"  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, 5.1, fltp, 394 "
       "kb/s\n",
       6, k51},
      {"  Stream #0:0: Audio: pcm_f32le ([3][0][0][0] / 0x0003), 48000 Hz, 5.1(side), flt, 9216 "
       "kb/s\n",
       6,
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency, P::SideLeft, P::SideRight}},
      {"  Stream #0:0: Audio: flac, 44100 Hz, 7.1, s16\n",
       8,
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency, P::BackLeft, P::BackRight,
        P::SideLeft, P::SideRight}},
      {"  Stream #0:0: Audio: aac, 44100 Hz, stereo, fltp\n", 2, {P::FrontLeft, P::FrontRight}},
      {"  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n", 1, {P::FrontCenter}},
      {"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, quad, s16\n",
       4,
       {P::FrontLeft, P::FrontRight, P::BackLeft, P::BackRight}},
      {"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, 6.1, s16\n",
       7,
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency, P::BackCenter, P::SideLeft,
        P::SideRight}},
      {"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, 22.2, s16\n", 24,
       ffpipe::layout_positions("22.2")},
      {"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, 10 channels, s16\n", 10, {}},
      {"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, 3 channels (FL+FR+LFE), s16\n",
       3,
       {P::FrontLeft, P::FrontRight, P::LowFrequency}},
      // A custom order keeps the printed order; a part that names no
      // position, or too few parts, leaves the channels unnamed.
      {"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, 3 channels (FC+FL+FR), s16\n",
       3,
       {P::FrontCenter, P::FrontLeft, P::FrontRight}},
      {"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, 3 channels (FL+FR+USR7), s16\n", 3, {}},
      {"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, 3 channels (FL+FR), s16\n", 3, {}},
      {"  Stream #0:0: Audio: opus, 48000 Hz, something new, fltp\n", 0, {}},  // not understood
      {"  Stream #0:0: Audio: aac\n", 0, {}},                                  // no rate, no layout
      {"  Stream #0:0: Audio: aac, 48000 Hz, 5.1\n  Stream #0:1: Audio: aac, 48000 Hz, mono\n", 6,
       k51},  // the first
  };
  for (const Case& c : cases) {
    const auto p = ffpipe::parse_probe_text(c.text);
    EXPECT_TRUE(p.audio) << c.text;
    EXPECT_EQ(p.audio_channels, c.channels) << c.text;
    EXPECT_EQ(p.audio_positions, c.positions) << c.text;
  }
  // Every standard name's positions are in libavutil's order, one per channel.
  const auto l22 = ffpipe::layout_positions("22.2");
  EXPECT_EQ(l22.size(), 24u);
  EXPECT_TRUE(std::is_sorted(l22.begin(), l22.end()));
  EXPECT_EQ(l22.back(), P::BottomFrontRight);
}

TEST(FfpipeChildren, AudioArgumentsPlaceBlocksAndKeepSurround) {
  const std::string filter =
      "aresample=osr=48000:async=1:min_hard_comp=0.010000:first_pts=0:rematrix_maxval=1";
  EXPECT_EQ(
      ffpipe::audio_child_args("file:a b.mkv", 2),
      (std::vector<std::string>{"-nostdin", "-v", "error", "-i", "file:a b.mkv", "-map", "0:a:0",
                                "-af", filter, "-f", "f32le", "-ac", "2", "-ar", "48000", "-",
                                "-map", "0:V:0?", "-c", "copy", "-f", "null", "-"}));
  // More channels keep the file's layout for the ingest's fold-down.
  EXPECT_EQ(ffpipe::audio_child_args("file:x", 6),
            (std::vector<std::string>{"-nostdin", "-v", "error", "-i", "file:x", "-map", "0:a:0",
                                      "-af", filter, "-f", "f32le", "-ar", "48000", "-",
                                      "-map", "0:V:0?", "-c", "copy", "-f", "null", "-"}));
}

TEST(FfpipeY4mHeader, Accepted) {
  auto h = ffpipe::parse_y4m_header("YUV4MPEG2 W1920 H1080 F30000:1001 Ip A1:1 C420jpeg\n");
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->width, 1920u);
  EXPECT_EQ(h->height, 1080u);
  EXPECT_EQ(h->fps_num, 30000u);
  EXPECT_EQ(h->fps_den, 1001u);
  EXPECT_EQ(h->depth, 8);
  EXPECT_EQ(h->chroma, Chroma::C420);
  EXPECT_FALSE(h->full_range);

  struct Case {
    const char* line;
    std::uint32_t num, den;
    std::uint8_t depth;
    Chroma chroma;
    bool full;
  };
  for (Case c : {Case{"YUV4MPEG2 W2 H2 F30", 30, 1, 8, Chroma::C420, false},
                 Case{"YUV4MPEG2 W2 H2 Fa:b", 25, 1, 8, Chroma::C420, false},
                 Case{"YUV4MPEG2 W+2 H2", 25, 1, 8, Chroma::C420, false},
                 Case{"YUV4MPEG2 W2 H2 C420p10 XYSCSS=420P10 XCOLORRANGE=FULL", 25, 1, 10, Chroma::C420, true},
                 Case{"YUV4MPEG2 W2 H2 C422p10 XCOLORRANGE=LIMITED", 25, 1, 10, Chroma::C422, false},
                 Case{"YUV4MPEG2 W2 H2 C444  C420mpeg2", 25, 1, 8, Chroma::C420, false},
                 Case{"  YUV4MPEG2 W2 H2 C444 \r\n", 25, 1, 8, Chroma::C444, false}}) {
    auto r = ffpipe::parse_y4m_header(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error();
    EXPECT_EQ(r->fps_num, c.num) << c.line;
    EXPECT_EQ(r->fps_den, c.den) << c.line;
    EXPECT_EQ(r->depth, c.depth) << c.line;
    EXPECT_EQ(r->chroma, c.chroma) << c.line;
    EXPECT_EQ(r->full_range, c.full) << c.line;
  }
}

TEST(FfpipeY4mHeader, Refused) {
  struct Case {
    const char* line;
    const char* message;
  };
  for (Case c : {Case{"", "not a y4m stream"}, Case{"YUV4MPEG W2 H2", "not a y4m stream"},
                 Case{"YUV4MPEG2 H2", "y4m without size"}, Case{"YUV4MPEG2 W-2 H2", "bad W"},
                 Case{"YUV4MPEG2 W2 H", "bad H"}, Case{"YUV4MPEG2 W4294967296 H2", "bad W"},
                 Case{"YUV4MPEG2 W2 H2 C411", "unsupported y4m colourspace 411"},
                 Case{"YUV4MPEG2 W0 H2", "y4m without size"},
                 Case{"YUV4MPEG2 W40000 H2", "y4m frame size 40000x2 too large"},
                 Case{"YUV4MPEG2 W32768 H32768", "y4m frame size 32768x32768 too large"}}) {
    auto r = ffpipe::parse_y4m_header(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().kind(), MediaError::Kind::Msg);
    EXPECT_EQ(r.error().message(), c.message) << c.line;
  }
}

TEST(FfpipeFind, SearchOrder) {
  const fs::path dir = testing::make_temp_dir("find");
  fs::create_directories(dir / "a" / "ffmpeg");  // a folder is never the program
  testing::write_file(dir / "b" / "ffmpeg", "");
  {
    ScopedEnv env("ZINVO_FFMPEG", "/some/where/ffmpeg-custom");
    EXPECT_EQ(ffpipe::find_ffmpeg().value(), "/some/where/ffmpeg-custom");  // taken unchecked
  }
  ScopedEnv no_env("ZINVO_FFMPEG", nullptr);
  {
    ScopedEnv path("PATH", ((dir / "a").string() + ":" + (dir / "b").string()).c_str());
    EXPECT_EQ(ffpipe::find_ffmpeg().value(), (dir / "b" / "ffmpeg").string());
    ScopedEnv bad("ZINVO_FFMPEG", "\xff\xfe");  // not UTF-8: ignored
    EXPECT_EQ(ffpipe::find_ffmpeg().value(), (dir / "b" / "ffmpeg").string());
  }
  {
    ScopedEnv path("PATH", (dir / "nothing").c_str());
    EXPECT_EQ(ffpipe::find_ffmpeg().value(), "/usr/bin/ffmpeg");
  }
}

TEST(FfpipeFind, NothingFound) {
  const fs::path dir = testing::make_temp_dir("none");
  testing::write_file(dir / "fixed", "");
  const char* const fixed[] = {"/nonexistent/ffmpeg", "/tmp", nullptr};
  auto r = ffpipe::find_ffmpeg_in(nullptr, dir.c_str(), std::span(fixed, 2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MediaError::Kind::Unsupported);
  EXPECT_EQ(r.error().message(), "unsupported: ffmpeg not found");
  const std::string found = (dir / "fixed").string();
  const char* const more[] = {"/tmp", found.c_str()};
  EXPECT_EQ(ffpipe::find_ffmpeg_in(nullptr, nullptr, more).value(), found);  // fixed paths in order
}

TEST(FfpipeFind, WrongProgramIsAnIoErrorAtStart) {
  ScopedEnv env("ZINVO_FFMPEG", "/nonexistent/ffmpeg");
  auto s = FfmpegSource::open(sample("h264_aac.mp4"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), MediaError::Kind::Io);
  EXPECT_EQ(s.error().message(), "No such file or directory");
}

// ---------------------------------------------------------------- real files

TEST(FfpipeSource, VideoWithAudio) {
  auto s = FfmpegSource::open(sample("h264_aac.mp4"));
  ASSERT_TRUE(s) << s.error();
  const Probe& p = (*s)->probe();
  EXPECT_EQ(p.backend, "ffmpeg");
  EXPECT_DOUBLE_EQ(p.duration, 1.0);
  ASSERT_TRUE(p.video);
  // Untagged at SD size: BT.601's matrix, as players read it.
  EXPECT_EQ(*p.video, (VideoProbe{64, 48, 25, 1, 8, ColorInfo{6, 1, 1, false}, false}));
  EXPECT_EQ(p.audio, (AudioProbe{48000, 2}));

  VideoFrame f;
  int n = 0;
  while (true) {
    auto more = (*s)->next_frame(f);
    ASSERT_TRUE(more) << more.error();
    if (!*more) break;
    EXPECT_EQ(f.layout, PixelLayout::Planar8);
    EXPECT_EQ(f.width, 64u);
    EXPECT_EQ(f.y.size(), 64u * 48u);
    EXPECT_EQ(f.u.size(), 32u * 24u);
    EXPECT_EQ(f.stride_u, 32u);
    EXPECT_DOUBLE_EQ(f.time, n / 25.0);
    ++n;
  }
  EXPECT_EQ(n, 25);
  EXPECT_FALSE((*s)->next_frame(f).value());  // stays ended

  std::vector<float> audio = {7.0f};
  std::size_t blocks = 0;
  double last_t = -1;
  while (true) {
    auto t = (*s)->read_audio(audio);
    ASSERT_TRUE(t) << t.error();
    if (!*t) break;
    EXPECT_GT(**t, last_t);
    last_t = **t;
    ++blocks;
  }
  EXPECT_EQ(audio[0], 7.0f);  // appended, never cleared
  const std::size_t frames = (audio.size() - 1) / 2;
  EXPECT_NEAR(static_cast<double>(frames), 48000.0, 1200.0);
  EXPECT_EQ(blocks, frames > 48000 ? 2u : 1u);
  float peak = 0;
  for (std::size_t i = 1; i < audio.size(); ++i) peak = std::max(peak, std::abs(audio[i]));
  EXPECT_NEAR(peak, 0.125f * 0.7071f, 0.01f);  // the mono tone spread over both channels
}

TEST(FfpipeSource, AudioOnlyStartsNoVideo) {
  auto s = FfmpegSource::open(sample("mono44.wav"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE((*s)->probe().video);
  EXPECT_EQ((*s)->probe().audio, (AudioProbe{48000, 2}));
  VideoFrame f;
  EXPECT_FALSE((*s)->next_frame(f).value());
  std::vector<float> out;
  auto t0 = (*s)->read_audio(out);
  ASSERT_TRUE(t0 && *t0);
  EXPECT_EQ(**t0, 0.0);
  EXPECT_EQ(out.size(), 96000u);  // one second per block at most
  EXPECT_FALSE((*s)->read_audio(out).value());
  EXPECT_EQ(out.size(), 96000u);

  // Half a second: one short block, then the end.
  s = FfmpegSource::open(sample("stereo48.wav"));
  ASSERT_TRUE(s) << s.error();
  out.clear();
  EXPECT_EQ((*s)->read_audio(out).value(), 0.0);
  EXPECT_EQ(out.size(), 48000u);
  EXPECT_FALSE((*s)->read_audio(out).value());
}

TEST(FfpipeSource, VideoOnlyHasNoAudio) {
  auto s = FfmpegSource::open(sample("video_only.mp4"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE((*s)->probe().audio);
  std::vector<float> out;
  EXPECT_FALSE((*s)->read_audio(out).value());
  EXPECT_TRUE(out.empty());
}

TEST(FfpipeSource, CoverArtIsAudio) {
  auto s = FfmpegSource::open(sample("cover.mp3"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE((*s)->probe().video);
  EXPECT_TRUE((*s)->probe().audio);
}

TEST(FfpipeSource, FormatsFollowTheHeader) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::uint8_t depth;
    bool full;
    int frames;
  };
  for (Case c : {Case{"odd.mkv", 65, 49, 8, false, 5}, Case{"hevc10.mkv", 64, 48, 10, false, 10},
                 Case{"full10.mkv", 64, 48, 10, true, 5}, Case{"prores.mov", 64, 48, 10, false, 10},
                 Case{"vfr.mkv", 64, 48, 8, false, 8}, Case{"still.png", 64, 48, 8, false, 1}}) {
    auto s = FfmpegSource::open(sample(c.name));
    ASSERT_TRUE(s) << c.name << ": " << s.error();
    const auto& v = (*s)->probe().video;
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->width, c.w) << c.name;
    EXPECT_EQ(v->height, c.h) << c.name;
    EXPECT_EQ(v->depth, c.depth) << c.name;
    EXPECT_EQ(v->color.full_range, c.full) << c.name;
    VideoFrame f;
    int n = 0;
    while ((*s)->next_frame(f).value()) {
      const std::size_t cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
      if (c.depth == 10) {
        EXPECT_EQ(f.layout, PixelLayout::Planar16);
        EXPECT_EQ(f.u_wide.size(), cw * ch);
        EXPECT_LE(*std::max_element(f.y_wide.begin(), f.y_wide.end()), 1023);
      } else {
        EXPECT_EQ(f.layout, PixelLayout::Planar8);
        EXPECT_EQ(f.v.size(), cw * ch);
      }
      // Each picture once, at its own time (vfr.mkv's last four 80 ms
      // apart); the ingest puts them on the grid.
      const bool slower = std::string(c.name) == "vfr.mkv" && n >= 5;
      EXPECT_NEAR(f.time, (slower ? 2 * n - 5 : n) / 25.0, 1e-6) << c.name;
      ++n;
    }
    EXPECT_EQ(n, c.frames) << c.name;
  }
}

// The pipe's samples are the file's own, so it describes them as the
// in-process reader does: a BT.601 clip is no BT.709 one.
TEST(FfpipeSource, ColourDescriptionMatchesTheInProcessReader) {
  for (const char* name : {"bt601.mp4", "full10.mkv", "odd.mkv", "still.png"}) {
    auto pipe = FfmpegSource::open(sample(name));
    auto mf = MfSource::open(sample(name));
    ASSERT_TRUE(pipe && mf) << name;
    ASSERT_TRUE((*pipe)->probe().video && (*mf)->probe().video) << name;
    EXPECT_EQ((*pipe)->probe().video->color, (*mf)->probe().video->color) << name;
  }
}

TEST(FfpipeSource, GreyPixels) {
  auto s = FfmpegSource::open(sample("gray.mkv"));
  ASSERT_TRUE(s) << s.error();
  VideoFrame f;
  ASSERT_TRUE((*s)->next_frame(f).value());
  for (auto y : f.y) ASSERT_NEAR(y, 126, 2);
  for (auto u : f.u) ASSERT_NEAR(u, 128, 1);
  for (auto v : f.v) ASSERT_NEAR(v, 128, 1);
}

TEST(FfpipeSource, FilesFfmpegCannotRead) {
  for (const fs::path& p : {fs::path(testing::temp_root() / "missing.mp4"), sample("notmedia.dat")}) {
    auto s = FfmpegSource::open(p);
    ASSERT_FALSE(s) << p;
    EXPECT_EQ(s.error().kind(), MediaError::Kind::Unsupported);
    EXPECT_EQ(s.error().message(), "unsupported: ffmpeg cannot open " + p.string());
  }
}

TEST(FfpipeSource, NamesAreNeverOptionsOrProtocols) {
  // A file called like an option or a protocol is still just a file.
  const fs::path dir = testing::make_temp_dir("names");
  for (const char* name : {"-y", "concat:x|y.mp4", "pipe:0"}) {
    fs::copy_file(sample("video_only.mp4"), dir / name);
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    auto s = FfmpegSource::open(name);
    fs::current_path(old);
    ASSERT_TRUE(s) << name << ": " << s.error();
    EXPECT_TRUE((*s)->probe().video) << name;
  }
}

TEST(FfpipeSource, TruncatedFileEndsCleanly) {
  // The first half of a file: ffmpeg decodes what is there and ends cleanly,
  // or reports an error; it never hangs or returns garbage.
  auto s = FfmpegSource::open(sample("truncated.mkv"));
  if (!s) GTEST_SKIP() << s.error();
  VideoFrame f;
  int n = 0;
  MediaResult<bool> more = true;
  while ((more = (*s)->next_frame(f)) && *more) ++n;
  EXPECT_LT(n, 50);
  std::vector<float> out;
  MediaResult<std::optional<double>> t;
  while ((t = (*s)->read_audio(out)) && *t) {
  }
  EXPECT_LT(out.size(), 2u * 96000u);
}

// ---------------------------------------------------------------- a scripted ffmpeg

// A stand-in for ffmpeg whose children misbehave on purpose, chosen by
// FAKE_FFMPEG_MODE; it logs its arguments to FAKE_FFMPEG_LOG.
fs::path fake_ffmpeg() {
  static const fs::path path = [] {
    const fs::path p = testing::make_temp_dir("fake") / "ffmpeg";
    testing::write_file(p, R"(#!/bin/sh
[ -n "$FAKE_FFMPEG_LOG" ] && printf '%s\n' "$*" >> "$FAKE_FFMPEG_LOG"
case "$1" in
  -hide_banner)
    printf '%s\n' "Input #0, rawvideo:" "  Duration: 00:00:00.12, start: 0.000000" "  Stream #0:0: Video: rawvideo, yuv420p, 4x2" >&2
    case "$FAKE_FFMPEG_MODE" in audio*) printf '  Stream #0:1: Audio: pcm_f32le, 48000 Hz, stereo\n' >&2 ;; esac
    exit 1 ;;
esac
for a; do
  [ "$a" = f32le ] || continue
  case "$FAKE_FFMPEG_MODE" in
    audio) printf 'AAAAAAAABBBBBBBBCCC'; exit 0 ;;
    audio_status) printf 'AAAAAAAABBBBBBBB'; exit 3 ;;
    audio_seven) printf 'AAAAAAA'; exit 0 ;;
  esac
done
[ "$FAKE_FFMPEG_MODE" = hang ] && echo $$ > "$FAKE_FFMPEG_PID"
printf 'YUV4MPEG2 W4 H2 F25:1 C420jpeg\n'
case "$FAKE_FFMPEG_MODE" in
  clean) printf 'FRAME\n0123456789abFRAME x\n0123456789ab'; exit 0 ;;
  partial) printf 'FRAME\n0123456789abFRAME\n01234'; exit 0 ;;
  status) printf 'FRAME\n0123456789ab'; exit 3 ;;
  garbage) printf 'FRAME\n0123456789abJUNK\n'; exit 0 ;;
  hang) exec sleep 30 ;;
esac
)");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }();
  return path;
}

struct FakeRun {
  int frames = 0;
  std::optional<MediaError> error;
};

FakeRun run_fake(const char* mode, const fs::path& input = "input.bin") {
  ScopedEnv prog("ZINVO_FFMPEG", fake_ffmpeg().c_str());
  ScopedEnv m("FAKE_FFMPEG_MODE", mode);
  FakeRun r;
  auto s = FfmpegSource::open(input);
  if (!s) {
    r.error = s.error();
    return r;
  }
  VideoFrame f;
  while (true) {
    auto more = (*s)->next_frame(f);
    if (!more) {
      r.error = more.error();
      return r;
    }
    if (!*more) return r;
    EXPECT_EQ(f.y, (std::vector<std::uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7'}));
    EXPECT_EQ(f.v, (std::vector<std::uint8_t>{'a', 'b'}));
    ++r.frames;
  }
}

TEST(FfpipeChildren, ShortFramesBadLinesAndExitStatusEndTheVideo) {
  struct Case {
    const char* mode;
    int frames;
  };
  for (Case c : {Case{"clean", 2}, Case{"partial", 1}, Case{"status", 1}, Case{"garbage", 1}}) {
    const FakeRun r = run_fake(c.mode);
    EXPECT_EQ(r.frames, c.frames) << c.mode;
    EXPECT_FALSE(r.error) << c.mode << ": " << *r.error;
  }
}

TEST(FfpipeChildren, ArgumentsKeepThePathAFile) {
  const fs::path log = testing::make_temp_dir("args") / "log";
  ScopedEnv l("FAKE_FFMPEG_LOG", log.c_str());
  run_fake("clean", "-i weird name.mp4");
  std::ifstream in(log);
  std::string probe, first, video;
  std::getline(in, probe);
  std::getline(in, first);
  std::getline(in, video);
  EXPECT_EQ(probe, "-hide_banner -nostdin -guess_layout_max 0 -i file:-i weird name.mp4");
  // The run that describes the first picture, with a showinfo of its own tag.
  EXPECT_TRUE(first.starts_with("-nostdin -hide_banner -nostats -v info -threads 1 -i file:-i weird "
                                "name.mp4 -map 0:V:0 -frames:v 1 -vf showinfo@"))
      << first;
  EXPECT_EQ(video,
            "-nostdin -hide_banner -nostats -v info -i file:-i weird name.mp4 -map 0:V:0 -vf "
            "settb=AVTB,showinfo=checksum=0 -fps_mode passthrough -f yuv4mpegpipe -strict -1 -pix_fmt yuv420p - "
            "-map 0:a:0? -c copy -f null -");
}

TEST(FfpipeChildren, AudioKeepsWholeSampleFramesWhateverTheExit) {
  struct Case {
    const char* mode;
    std::size_t frames;  // sample frames delivered by the first call, 0 for absent
  };
  for (Case c : {Case{"audio", 2}, Case{"audio_status", 2}, Case{"audio_seven", 0}}) {
    ScopedEnv prog("ZINVO_FFMPEG", fake_ffmpeg().c_str());
    ScopedEnv m("FAKE_FFMPEG_MODE", c.mode);
    auto s = FfmpegSource::open("x");
    ASSERT_TRUE(s) << s.error();
    std::vector<float> out;
    auto t = (*s)->read_audio(out);
    ASSERT_TRUE(t) << c.mode << ": " << t.error();
    EXPECT_EQ(t->has_value(), c.frames > 0) << c.mode;
    EXPECT_EQ(out.size(), 2 * c.frames) << c.mode;
    t = (*s)->read_audio(out);  // the stream has ended
    ASSERT_TRUE(t) << c.mode;
    EXPECT_FALSE(*t) << c.mode;
  }
}

TEST(FfpipeChildren, DestroyingTheSourceKillsAndReapsTheChild) {
  const fs::path pidfile = testing::make_temp_dir("pid") / "pid";
  ScopedEnv p("FAKE_FFMPEG_PID", pidfile.c_str());
  ScopedEnv prog("ZINVO_FFMPEG", fake_ffmpeg().c_str());
  ScopedEnv m("FAKE_FFMPEG_MODE", "hang");
  auto s = FfmpegSource::open("x");
  ASSERT_TRUE(s) << s.error();
  pid_t pid = 0;
  std::ifstream(pidfile) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);  // running
  const auto start = std::chrono::steady_clock::now();
  s->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(::kill(pid, 0), -1);  // gone and reaped: not even a zombie is left
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace zinvo
