// The in-process source reader: probes, delivered layouts and sizes, sample
// times, audio at 48 kHz stereo, colour descriptions and failures; and the
// two sources side by side on the same files.
#include "zinvo/media/mf.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "samples.hpp"
#include "zinvo/media/ffpipe.hpp"

namespace zinvo {
namespace {

using testing::sample;
namespace fs = std::filesystem;

struct Decoded {
  std::vector<double> times;
  std::uint32_t width = 0, height = 0;
  PixelLayout layout = PixelLayout::Nv12;
  VideoFrame first;
};

Decoded decode_all(MediaSource& s) {
  Decoded d;
  VideoFrame f;
  while (true) {
    auto more = s.next_frame(f);
    EXPECT_TRUE(more) << more.error();
    if (!more || !*more) break;
    if (d.times.empty()) d.first = f;
    d.times.push_back(f.time);
    d.width = f.width, d.height = f.height, d.layout = f.layout;
  }
  return d;
}

std::size_t audio_frames(MediaSource& s, std::vector<float>* keep = nullptr) {
  std::vector<float> out;
  while (true) {
    auto t = s.read_audio(out);
    EXPECT_TRUE(t) << t.error();
    if (!t || !*t) break;
  }
  EXPECT_EQ(out.size() % 2, 0u);
  if (keep) *keep = out;
  return out.size() / 2;
}

TEST(MfSource, VideoWithAudio) {
  auto s = MfSource::open(sample("h264_aac.mp4"));
  ASSERT_TRUE(s) << s.error();
  const Probe& p = (*s)->probe();
  EXPECT_EQ(p.backend, "Media Foundation");
  EXPECT_NEAR(p.duration, 1.0, 0.03);
  ASSERT_TRUE(p.video);
  // Untagged at SD size: BT.601's matrix, as players read it.
  EXPECT_EQ(*p.video, (VideoProbe{64, 48, 25, 1, 8, ColorInfo{6, 1, 1, false}, false}));
  EXPECT_EQ(p.audio, (AudioProbe{48000, 2}));
  const Decoded d = decode_all(**s);
  ASSERT_EQ(d.times.size(), 25u);
  for (std::size_t i = 0; i < d.times.size(); ++i) EXPECT_NEAR(d.times[i], i / 25.0, 1e-9);
  EXPECT_EQ(d.layout, PixelLayout::Nv12);
  EXPECT_EQ(d.first.y.size(), 64u * 48u);
  EXPECT_EQ(d.first.u.size(), 64u * 24u);
  EXPECT_EQ(d.first.stride_u, 64u);
  EXPECT_EQ(d.first.stride_v, 0u);
  std::vector<float> audio;
  EXPECT_NEAR(static_cast<double>(audio_frames(**s, &audio)), 48000.0, 1200.0);
  float peak = 0;
  for (float v : audio) peak = std::max(peak, std::abs(v));
  EXPECT_NEAR(peak, 0.125f * 0.7071f, 0.01f);
}

TEST(MfSource, LayoutsAndSizes) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::uint8_t depth;
    PixelLayout layout;
    std::size_t frames;
  };
  // Every source of more than 8 bits at 10, whatever its codec.
  for (Case c : {Case{"hevc10.mkv", 64, 48, 10, PixelLayout::P010, 10},
                 Case{"prores.mov", 64, 48, 10, PixelLayout::P010, 10},
                 Case{"full10.mkv", 64, 48, 10, PixelLayout::P010, 5},
                 Case{"vp9.webm", 64, 48, 8, PixelLayout::Nv12, 10},
                 Case{"odd.mkv", 64, 48, 8, PixelLayout::Nv12, 5},  // 65x49 rounded down to even
                 Case{"still.png", 64, 48, 8, PixelLayout::Nv12, 1}}) {
    auto s = MfSource::open(sample(c.name));
    ASSERT_TRUE(s) << c.name << ": " << s.error();
    const auto& v = (*s)->probe().video;
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->width, c.w) << c.name;
    EXPECT_EQ(v->height, c.h) << c.name;
    EXPECT_EQ(v->depth, c.depth) << c.name;
    EXPECT_FALSE(v->hardware) << c.name;  // no decoding device on the test machines
    const Decoded d = decode_all(**s);
    EXPECT_EQ(d.times.size(), c.frames) << c.name;
    EXPECT_EQ(d.width, c.w) << c.name;
    EXPECT_EQ(d.height, c.h) << c.name;
    EXPECT_EQ(d.layout, c.layout) << c.name;
    if (c.layout == PixelLayout::P010) {
      EXPECT_EQ(d.first.y_wide.size(), 64u * 48u);
      EXPECT_EQ(d.first.u_wide.size(), 64u * 24u);
      for (auto w : d.first.y_wide) ASSERT_EQ(w & 63, 0);  // ten bits in the high bits
    }
  }
}

// A device that cannot decode a stream leaves only software formats in the
// decoder's offer: the pictures then come in software and must not be
// reported as hardware-decoded.
TEST(MfSource, HardwareOnlyWhenTheDeviceFormatIsChosen) {
  constexpr int kDevice = 1000, kOther = 1001, kNv12 = 23, kYuv = 0;
  struct Case {
    std::vector<int> offered;
    std::vector<bool> hw;
    DecoderFormat want;
  } cases[] = {
      {{kDevice, kYuv}, {true, false}, {kDevice, true}},
      {{kYuv, kNv12}, {false, false}, {kYuv, false}},
      {{kOther, kNv12}, {true, false}, {kNv12, false}},
      {{kOther}, {true}, {-1, false}},
  };
  for (const Case& c : cases) {
    const DecoderFormat got = mf_pick_decoder_format(c.offered, c.hw, kDevice);
    EXPECT_EQ(got.format, c.want.format);
    EXPECT_EQ(got.hardware, c.want.hardware);
  }
}

TEST(MfSource, VariableRateKeepsSampleTimes) {
  auto s = MfSource::open(sample("vfr.mkv"));
  ASSERT_TRUE(s) << s.error();
  const Decoded d = decode_all(**s);
  const std::vector<double> expect = {0, 0.04, 0.08, 0.12, 0.16, 0.2, 0.28, 0.36};
  ASSERT_EQ(d.times.size(), expect.size());
  for (std::size_t i = 0; i < expect.size(); ++i) EXPECT_NEAR(d.times[i], expect[i], 1e-6);
}

TEST(MfSource, GreyPixelsKeepTheirValues) {
  auto s = MfSource::open(sample("gray.mkv"));
  ASSERT_TRUE(s) << s.error();
  VideoFrame f;
  ASSERT_TRUE((*s)->next_frame(f).value());
  for (auto y : f.y) ASSERT_NEAR(y, 126, 2);
  for (auto c : f.u) ASSERT_NEAR(c, 128, 1);
}

TEST(MfSource, ColourDescription) {
  auto s = MfSource::open(sample("bt601.mp4"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ((*s)->probe().video->color, (ColorInfo{6, 5, 13, false}));
  // Untagged and of SD size (64x48): BT.601's matrix, as players read it.
  s = MfSource::open(sample("full10.mkv"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ((*s)->probe().video->color, (ColorInfo{6, 1, 1, true}));
  s = MfSource::open(sample("still.png"));  // RGB is converted to BT.709 limited range
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ((*s)->probe().video->color, (ColorInfo{1, 1, 1, false}));
}

// Two interlaced H.264 pieces joined end to end, one in BT.709 and one in
// HLG, in either order: at the change the deinterlacer's last pictures of
// the old colour come out before the first of the new, none is lost or
// repeated, and the probe says what the first piece's pictures state.
TEST(MfSource, EveryPictureIsKeptWhenTheColourChangesPartWay) {
  const auto piece = [](const std::string& trc, const std::string& primaries, const std::string& matrix) {
    return std::vector<std::string>{
        "-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25", "-t", "0.4", "-vf", "format=yuv420p",
        "-c:v", "libx264", "-preset", "ultrafast", "-flags", "+ildct+ilme", "-color_trc", trc,
        "-color_primaries", primaries, "-colorspace", matrix, "-f", "mpegts"};
  };
  const auto made = [](const std::string& name, const std::vector<std::string>& args) {
    return testing::read_file(testing::made_by_ffmpeg("colour-change", name, args));
  };
  const std::string sdr = made("sdr.ts", piece("bt709", "bt709", "bt709"));
  const std::string hlg = made("hlg.ts", piece("arib-std-b67", "bt2020", "bt2020nc"));
  const fs::path dir = testing::make_temp_dir("colour-change-joined");
  for (const bool sdr_first : {true, false}) {
    SCOPED_TRACE(sdr_first ? "SDR then HLG" : "HLG then SDR");
    const fs::path file = dir / (sdr_first ? "sdr-hlg.ts" : "hlg-sdr.ts");
    testing::write_file(file, sdr_first ? sdr + hlg : hlg + sdr);
    auto s = MfSource::open(file);
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE((*s)->geometry().interlaced);
    EXPECT_EQ((*s)->color_conversion(), sdr_first ? ColorConversion::None : ColorConversion::Hlg);
    EXPECT_EQ((*s)->probe().video->color, kDefaultColor);
    const Decoded d = decode_all(**s);
    ASSERT_EQ(d.times.size(), 20u);
    for (std::size_t i = 1; i < d.times.size(); ++i) EXPECT_NEAR(d.times[i] - d.times[i - 1], 0.04, 1e-3) << i;
  }
}

TEST(MfSource, AudioOnlyAndVideoOnly) {
  for (const char* name : {"mono44.wav", "cover.mp3"}) {
    auto s = MfSource::open(sample(name));
    ASSERT_TRUE(s) << name << ": " << s.error();
    EXPECT_FALSE((*s)->probe().video) << name;  // cover art is not video
    EXPECT_EQ((*s)->probe().audio, (AudioProbe{48000, 2}));
    VideoFrame f;
    EXPECT_FALSE((*s)->next_frame(f).value());
  }
  auto wav = MfSource::open(sample("mono44.wav"));
  ASSERT_TRUE(wav);
  std::vector<float> audio;
  const std::size_t n = audio_frames(**wav, &audio);
  EXPECT_NEAR(static_cast<double>(n), 48000.0, 64.0);
  // The 440 Hz tone of amplitude 1/8 at 48 kHz: same in both channels,
  // crossing zero 880 times a second.
  int crossings = 0;
  for (std::size_t i = 1; i < n; ++i) {
    ASSERT_NEAR(audio[2 * i], audio[2 * i + 1], 1e-6f);
    crossings += (audio[2 * i - 2] < 0) != (audio[2 * i] < 0);
  }
  EXPECT_NEAR(crossings, 880, 3);

  auto v = MfSource::open(sample("video_only.mp4"));
  ASSERT_TRUE(v);
  std::vector<float> none;
  EXPECT_FALSE((*v)->read_audio(none).value());
  EXPECT_TRUE(none.empty());
}

TEST(MfSource, WaveCutInsideASampleKeepsTheWholeSamples) {
  // Two full packets of 4096 bytes and one byte of the next sample frame.
  const std::string bytes = testing::read_file(sample("stereo48.wav"));
  const std::size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  const fs::path cut = testing::make_temp_dir("cutwav") / "cut.wav";
  testing::write_file(cut, bytes.substr(0, data + 8 + 2 * 4096 + 1));
  auto s = MfSource::open(cut);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(audio_frames(**s), 2u * 4096u / 8u);
}

TEST(MfFrameRate, ReportedPartsAreAtLeastOne) {
  struct Case {
    int num, den;
    VideoRate want;
  };
  for (Case c : {Case{30000, 1001, {30000, 1001}}, Case{0, 0, {30, 1}}, Case{0, 1, {1, 1}},
                 Case{25, 0, {25, 1}}, Case{-5, 2, {1, 2}}})
    EXPECT_EQ(mf_frame_rate(c.num, c.den), c.want) << c.num << "/" << c.den;
}

TEST(MfSource, Failures) {
  auto missing = MfSource::open(testing::temp_root() / "missing.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open: No such file or directory");
  auto junk = MfSource::open(sample("notmedia.dat"));
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().kind(), MediaError::Kind::Msg);
  EXPECT_TRUE(junk.error().message().starts_with("open: ")) << junk.error();
}

TEST(MfSource, TruncatedFileEndsOrFailsCleanly) {
  auto s = MfSource::open(sample("truncated.mkv"));
  if (!s) {
    EXPECT_TRUE(s.error().message().starts_with("open: ")) << s.error();
    return;
  }
  VideoFrame f;
  int n = 0;
  MediaResult<bool> more = true;
  while ((more = (*s)->next_frame(f)) && *more) ++n;
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 50);
  std::vector<float> out;
  MediaResult<std::optional<double>> t;
  while ((t = (*s)->read_audio(out)) && *t) {
  }
  EXPECT_LT(out.size(), 2u * 96000u);
}

TEST(MediaErrorText, Kinds) {
  EXPECT_EQ(MediaError::unsupported("ffmpeg not found").message(), "unsupported: ffmpeg not found");
  EXPECT_EQ(MediaError::msg("not a y4m stream").message(), "not a y4m stream");
  EXPECT_EQ(MediaError::from_errno(ENOENT).message(), "No such file or directory");
  EXPECT_EQ(MediaError::from_errno(ENOENT).kind(), MediaError::Kind::Io);
  const MediaError codec = CodecError::truncated();
  EXPECT_EQ(codec.kind(), MediaError::Kind::Codec);
  EXPECT_EQ(codec.message(), "data truncated");
  EXPECT_EQ(mf_error("ReadSample", -541478725).message(), "ReadSample: End of file");
}

// ---------------------------------------------------------------- both sources

TEST(BothSources, EvenConstantRateFilesAgree) {
  for (const char* name : {"h264_aac.mp4", "hevc10.mkv", "vp9.webm", "prores.mov", "gray.mkv"}) {
    auto mf = MfSource::open(sample(name));
    auto ff = FfmpegSource::open(sample(name));
    ASSERT_TRUE(mf) << name << ": " << mf.error();
    ASSERT_TRUE(ff) << name << ": " << ff.error();
    const Probe& a = (*mf)->probe();
    const Probe& b = (*ff)->probe();
    EXPECT_NEAR(a.duration, b.duration, 0.011) << name;  // the pipe's text has 1/100 s
    EXPECT_EQ(a.video->width, b.video->width) << name;
    EXPECT_EQ(a.video->height, b.video->height) << name;
    EXPECT_EQ(a.video->fps_num, b.video->fps_num) << name;
    EXPECT_EQ(a.video->fps_den, b.video->fps_den) << name;
    EXPECT_EQ(a.audio.has_value(), b.audio.has_value()) << name;
    const Decoded da = decode_all(**mf);
    const Decoded db = decode_all(**ff);
    ASSERT_EQ(da.times.size(), db.times.size()) << name;
    // The same times on the same time line: the pictures' offset from the
    // sound (vp9.webm's sound starts 14 ms earlier) is kept by both.
    for (std::size_t i = 0; i < da.times.size(); ++i)
      EXPECT_NEAR(da.times[i], db.times[i], 1e-6) << name << " frame " << i;
    // Same decoder inside: the luma of the first picture matches, up to the
    // 10-to-8-bit rounding where the two sources deliver different depths.
    const std::size_t n = std::size_t{da.width} * da.height;
    const auto luma = [](const VideoFrame& f, std::size_t i) {
      switch (f.layout) {
        case PixelLayout::Nv12:
        case PixelLayout::Planar8:
          return f.y[i] * 4;
        case PixelLayout::P010:
          return f.y_wide[i] >> 6;
        case PixelLayout::Planar16:
          return static_cast<int>(f.y_wide[i]);
      }
      return 0;
    };
    int worst = 0;
    for (std::size_t i = 0; i < n; ++i)
      worst = std::max(worst, std::abs(luma(da.first, i) - luma(db.first, i)));
    EXPECT_LE(worst, 4) << name;
    if (a.audio) {
      const double fa = static_cast<double>(audio_frames(**mf));
      const double fb = static_cast<double>(audio_frames(**ff));
      EXPECT_NEAR(fa, fb, 1200.0) << name;
    }
  }
}

TEST(BothSources, ReusedFrameKeepsTheListsOfTheOtherWidth) {
  auto mf = MfSource::open(sample("h264_aac.mp4"));
  auto ff = FfmpegSource::open(sample("hevc10.mkv"));
  ASSERT_TRUE(mf && ff);
  VideoFrame f;
  ASSERT_TRUE((*mf)->next_frame(f).value());
  const std::vector<std::uint8_t> y = f.y, u = f.u;
  ASSERT_TRUE((*ff)->next_frame(f).value());
  EXPECT_EQ(f.layout, PixelLayout::Planar16);
  EXPECT_EQ(f.y, y);  // stale 8-bit lists stay as they were
  EXPECT_EQ(f.u, u);
  EXPECT_EQ(f.y_wide.size(), 64u * 48u);
  EXPECT_EQ(f.stride_u, 32u);
}

}  // namespace
}  // namespace zinvo

namespace zinvo {
namespace {

TEST(BothSources, WaveAudioAgrees) {
  // Both convert with libswresample's defaults: the same samples, give or
  // take the converter's rounding, for a rate change and a pass-through.
  for (const char* name : {"mono44.wav", "stereo48.wav"}) {
    auto mf = MfSource::open(testing::sample(name));
    auto ff = FfmpegSource::open(testing::sample(name));
    ASSERT_TRUE(mf && ff) << name;
    EXPECT_NEAR((*mf)->probe().duration, (*ff)->probe().duration, 0.011) << name;
    std::vector<float> a, b;
    audio_frames(**mf, &a);
    audio_frames(**ff, &b);
    ASSERT_NEAR(static_cast<double>(a.size()), static_cast<double>(b.size()), 128.0) << name;
    float worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()) - 256; ++i)
      worst = std::max(worst, std::abs(a[i] - b[i]));
    EXPECT_LT(worst, 1e-3f) << name;
  }
}

}  // namespace
}  // namespace zinvo
