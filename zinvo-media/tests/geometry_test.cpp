// Picture geometry: orientations of display matrices, square-pixel sizes,
// the ffmpeg pipe's probe text and arguments, and files made as phones and
// cameras make them (turned, non-square pixels, interlaced) read by both
// sources and compared with ffmpeg's own pictures of the same files.
#include "zinvo/media/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "samples.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/mf.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using O = Orientation;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// ---------------------------------------------------------------- pure rules

std::array<std::int32_t, 9> matrix(int a, int b, int c, int d) {
  return {a * 65536, b * 65536, 0, c * 65536, d * 65536, 0, 0, 0, 1 << 30};
}

TEST(PictureGeometry, DisplayMatricesTurnAsFfmpegTurnsThem) {
  // The filters ffmpeg's automatic rotation picks for each matrix (checked
  // against its output in BothSources.TurnedPicturesAreFfmpegs below).
  const struct {
    std::array<std::int32_t, 9> m;
    O want;
    const char* filter;
  } cases[] = {
      {matrix(1, 0, 0, 1), O::Upright, ""},
      {matrix(-1, 0, 0, 1), O::MirrorH, "hflip"},
      {matrix(1, 0, 0, -1), O::MirrorV, "vflip"},
      {matrix(-1, 0, 0, -1), O::Rotate180, "hflip,vflip"},
      {matrix(0, 1, -1, 0), O::Rotate90, "transpose=clock"},
      {matrix(0, -1, 1, 0), O::Rotate270, "transpose=cclock"},
      {matrix(0, 1, 1, 0), O::Transpose, "transpose=cclock_flip"},
      {matrix(0, -1, -1, 0), O::Transverse, "transpose=clock_flip"},
      {matrix(0, 2, -2, 0), O::Rotate90, "transpose=clock"},  // a scale does not count
      {matrix(0, 0, 0, 0), O::Upright, ""},                   // degenerate
      // 45 degrees: no quarter turn, left upright.
      {{46341, 46341, 0, -46341, 46341, 0, 0, 0, 1 << 30}, O::Upright, ""},
  };
  for (const auto& c : cases) {
    const O got = orientation_from_display_matrix(c.m);
    EXPECT_EQ(got, c.want) << c.m[0] << " " << c.m[1] << " " << c.m[3] << " " << c.m[4];
    EXPECT_EQ(orientation_filter(got), c.filter);
  }
  for (long v : {0L, 9L, -1L}) EXPECT_EQ(orientation_from_exif(v), O::Upright) << v;
  for (long v = 1; v <= 8; ++v) EXPECT_EQ(static_cast<long>(orientation_from_exif(v)), v);
}

TEST(PictureGeometry, SquarePixelSizesKeepTheDisplayAspect) {
  const struct {
    std::uint32_t w, h;
    int sar_num, sar_den;
    O turn;
    PictureSize want;
  } cases[] = {
      {1440, 1080, 4, 3, O::Upright, {1920, 1080}},   // HDV
      {720, 480, 8, 9, O::Upright, {640, 480}},       // NTSC 4:3
      {720, 480, 32, 27, O::Upright, {854, 480}},     // NTSC 16:9, 853.3 to even
      {720, 576, 16, 15, O::Upright, {768, 576}},     // PAL 4:3
      {720, 576, 64, 45, O::Upright, {1024, 576}},    // PAL 16:9
      {704, 480, 10, 11, O::Upright, {640, 480}},     // BT.601 active width
      {1920, 1080, 1, 1, O::Upright, {1920, 1080}},   // square
      {65, 49, 0, 1, O::Upright, {64, 48}},           // unknown ratio: square, even
      {65, 49, 2, 2, O::Upright, {64, 48}},           // 2:2 is square
      {1440, 1080, 4, 3, O::Rotate90, {1080, 1920}},  // turned after widening
      {1920, 1080, 1, 1, O::Transverse, {1080, 1920}},
      {1920, 1080, 1, 1, O::MirrorH, {1920, 1080}},
      {30000, 100, 2, 1, O::Upright, {30000, 100}},  // wider than the codec allows: kept
  };
  for (const auto& c : cases) {
    PictureGeometry g = geometry_from_stream(c.sar_num, c.sar_den, false, true);
    g.orientation = c.turn;
    EXPECT_EQ(delivered_size(c.w, c.h, g), c.want)
        << c.w << "x" << c.h << " " << c.sar_num << ":" << c.sar_den;
  }
  EXPECT_TRUE(is_plain(geometry_from_stream(0, 0, false, false)));
  EXPECT_TRUE(is_plain(geometry_from_stream(1, 1, false, true)));
  EXPECT_EQ(deinterlace_filter(geometry_from_stream(1, 1, false, true)), "");
  EXPECT_EQ(deinterlace_filter(geometry_from_stream(1, 1, true, true)),
            "bwdif=mode=send_frame:parity=tff:deint=all");
  EXPECT_EQ(deinterlace_filter(geometry_from_stream(1, 1, true, false)),
            "bwdif=mode=send_frame:parity=bff:deint=all");
}

// ---------------------------------------------------------------- ffprobe's report

// A report of one video stream with these members.
ffpipe::ProbeReport video_report(const std::string& members) {
  return ffpipe::parse_probe_report(testing::probe_report({"\"codec_type\": \"video\", " + members}));
}

TEST(FfpipeProbeReport, PictureGeometryOfTheFirstVideoStream) {
  const struct {
    std::string members;
    std::uint32_t w, h;
    int sar_num, sar_den;
    bool interlaced, top_first;
    double rotation;
  } cases[] = {
      {R"("width": 1920, "height": 1080, "sample_aspect_ratio": "1:1", "field_order": "progressive")", 1920, 1080, 1, 1,
       false, true, 0.0},
      {R"("width": 1440, "height": 1080, "sample_aspect_ratio": "4:3")", 1440, 1080, 4, 3, false, true, 0.0},
      {R"("width": 720, "height": 576, "sample_aspect_ratio": "64:45", "field_order": "tt")", 720, 576, 64, 45, true,
       true, 0.0},
      {R"("width": 720, "height": 480, "sample_aspect_ratio": "0:1", "field_order": "bb")", 720, 480, 0, 1, true, false,
       0.0},
      // The swapped orders code one field first and show the other first.
      {R"("width": 720, "height": 480, "field_order": "tb")", 720, 480, 0, 0, true, false, 0.0},
      {R"("width": 720, "height": 480, "field_order": "bt")", 720, 480, 0, 0, true, true, 0.0},
      {R"("width": 720, "height": 480, "field_order": "unknown", "sample_aspect_ratio": "N/A")", 720, 480, 0, 0, false,
       true, 0.0},
      // The display matrix's angle; other side data says nothing.
      {R"("width": 320, "height": 240, "side_data_list": [{"side_data_type": "CPB properties"},)"
       R"( {"side_data_type": "Display Matrix", "displaymatrix": "\n00000000: 0 65536 0\n", "rotation": -90}])",
       320, 240, 0, 0, false, true, -90.0},
      {R"("width": 64, "height": 48, "side_data_list": [{"side_data_type": "Stereo 3D", "rotation": 90}])", 64, 48, 0,
       0, false, true, 0.0},
      // Sizes that are no whole positive numbers are no size.
      {R"("width": -64, "height": 4.5)", 0, 0, 0, 0, false, true, 0.0},
  };
  for (const auto& c : cases) {
    const auto p = video_report(c.members);
    EXPECT_TRUE(p.video) << c.members;
    EXPECT_EQ(p.width, c.w) << c.members;
    EXPECT_EQ(p.height, c.h) << c.members;
    EXPECT_EQ(p.sar_num, c.sar_num) << c.members;
    EXPECT_EQ(p.sar_den, c.sar_den) << c.members;
    EXPECT_EQ(p.interlaced, c.interlaced) << c.members;
    EXPECT_EQ(p.top_first, c.top_first) << c.members;
    EXPECT_EQ(p.rotation, c.rotation) << c.members;
  }
  // A later stream's side data is not the first's.
  const auto p = ffpipe::parse_probe_report(testing::probe_report(
      {R"("codec_type": "audio", "side_data_list": [{"side_data_type": "Display Matrix", "rotation": 90}])",
       R"("codec_type": "video", "width": 64, "height": 48)",
       R"("codec_type": "video", "side_data_list": [{"side_data_type": "Display Matrix", "rotation": 180}])"}));
  EXPECT_EQ(p.rotation, 0.0);
}

TEST(FfpipeVideoArguments, FiltersOnlyWhereTheStreamNeedsThem) {
  const std::string tag = "0123456789abcdef";
  const std::string times = "settb=AVTB,showinfo@" + tag + "=checksum=0";
  // Each picture once with its time and colours from showinfo; the sound's
  // stream is copied to a null output so that the time line starts where
  // the in-process reader's does.
  const std::string tail =
      " -fps_mode passthrough -f yuv4mpegpipe -strict -1 -pix_fmt yuv420p - -map 0:a:0? -c copy "
      "-f null -";
  const std::string head = "-nostdin -hide_banner -nostats -v info -i file:x -map 0:V:0 -vf ";
  const std::string turned = R"(, "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}])";
  const struct {
    ffpipe::ProbeReport seen;
    std::vector<std::string> from;
    std::string want;
  } cases[] = {
      {video_report(R"("width": 1920, "height": 1080, "sample_aspect_ratio": "1:1", "field_order": "progressive")"), {},
       head + times + tail},
      {video_report(R"("width": 64, "height": 48)"), {}, head + times + tail},
      {video_report(R"("width": 1440, "height": 1080, "sample_aspect_ratio": "4:3")"), {},
       head + times + ",scale=1920:1080,setsar=1" + tail},
      {video_report(R"("width": 1920, "height": 1080, "sample_aspect_ratio": "1:1", "field_order": "tt")"), {},
       head + "bwdif=mode=send_frame:parity=tff:deint=all," + times + tail},
      {video_report(R"("width": 720, "height": 480, "sample_aspect_ratio": "8:9", "field_order": "bb")"), {},
       head + "bwdif=mode=send_frame:parity=bff:deint=all," + times + ",scale=640:480,setsar=1" + tail},
      // ffmpeg turns the picture itself, before the filters: sizes are turned.
      {video_report(R"("width": 1440, "height": 1080, "sample_aspect_ratio": "4:3")" + turned), {},
       head + times + ",scale=1080:1920,setsar=1" + tail},
      // Interlaced and turned: deinterlaced before the turn.
      {video_report(R"("width": 1920, "height": 1080, "field_order": "tt")" + turned), {},
       "-nostdin -hide_banner -nostats -v info -noautorotate -i file:x -map 0:V:0 -vf "
       "bwdif=mode=send_frame:parity=tff:deint=all,transpose=clock," + times + tail},
      // Started part way: the seek goes before the input, the filters are
      // the same.
      {video_report(R"("width": 64, "height": 48, "field_order": "tt")"), {"-ss", "12.041000", "-noaccurate_seek"},
       "-nostdin -hide_banner -nostats -v info -ss 12.041000 -noaccurate_seek -i file:x -map 0:V:0 -vf "
       "bwdif=mode=send_frame:parity=tff:deint=all," + times + tail},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const std::string& a : ffpipe::video_arguments(c.seen, ffpipe::read_color(c.seen, c.seen.color), "file:x",
                                                        tag, c.from))
      got += (got.empty() ? "" : " ") + a;
    EXPECT_EQ(got, c.want);
  }
}

// ---------------------------------------------------------------- files made by ffmpeg

// A file made by ffmpeg from `args`, once.
fs::path made(const std::string& name, const std::vector<std::string>& args) {
  return testing::made_by_ffmpeg("geometry", name, args);
}

// A lossless 64x48 H.264 clip of moving patterns, upright.
fs::path upright() {
  return made("land.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "0.2", "-c:v",
                           "libx264", "-qp", "0", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// A copy of an MP4 whose first track header carries the display matrix
// (a b; c d), as cameras write it for a turned or mirrored picture.
fs::path with_matrix(const fs::path& src, const std::string& name, int a, int b, int c, int d) {
  std::string bytes = testing::read_file(src);
  const auto at = bytes.find("tkhd");
  EXPECT_NE(at, std::string::npos);
  // Version 0: 20 bytes of times, ids and duration, 8 reserved, 8 of layer,
  // group, volume and reserved before the matrix; version 1: 12 more.
  const std::size_t m = at + 4 + (bytes[at + 4] == 0 ? 40 : 52);
  const std::int32_t values[9] = {a << 16, b << 16, 0, c << 16, d << 16, 0, 0, 0, 1 << 30};
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < 4; ++k)
      bytes[m + i * 4 + k] =
          static_cast<char>((static_cast<std::uint32_t>(values[i]) >> (24 - 8 * k)) & 0xFF);
  const fs::path out = src.parent_path() / name;
  testing::write_file(out, bytes);
  return out;
}

// ffmpeg's own luma of the first `frames` w x h pictures of a file, as the
// ffmpeg program shows it (turned by the display matrix), after `filters`.
std::string ffmpeg_luma(const fs::path& file, const std::string& filters, int frames,
                        std::uint32_t w, std::uint32_t h) {
  std::vector<std::string> argv = {kFfmpeg, "-v",          "error",     "-nostdin",
                                   "-i",    file.string(), "-frames:v", std::to_string(frames)};
  if (!filters.empty()) argv.insert(argv.end(), {"-vf", filters});
  argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
  const auto r = testing::run_process(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t luma = std::size_t{w} * h, picture = luma + 2 * (std::size_t{w / 2} * (h / 2));
  std::string out;
  for (std::size_t at = 0; at + picture <= r.out.size(); at += picture)
    out += r.out.substr(at, luma);
  return out;
}

struct Pictures {
  std::uint32_t width = 0, height = 0;
  std::string luma;  // every picture's luma rows, one after the other
  std::vector<double> times;
};

// Up to `frames` pictures of a source (8-bit layouts).
Pictures read_pictures(MediaSource& s, int frames) {
  Pictures p;
  VideoFrame f;
  for (int i = 0; i < frames; ++i) {
    auto more = s.next_frame(f);
    EXPECT_TRUE(more) << more.error();
    if (!more || !*more) break;
    p.width = f.width, p.height = f.height;
    for (std::uint32_t y = 0; y < f.height; ++y)
      p.luma.append(reinterpret_cast<const char*>(f.y.data() + y * f.stride_y), f.width);
    p.times.push_back(f.time);
  }
  return p;
}

double mean_difference(const std::string& a, const std::string& b) {
  EXPECT_EQ(a.size(), b.size());
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += std::abs(static_cast<int>(static_cast<std::uint8_t>(a[i])) -
                    static_cast<std::uint8_t>(b[i]));
  return sum / static_cast<double>(a.size());
}

// Mean |2 row(y) - row(y-1) - row(y+1)| over a picture: high where the two
// fields of a moving picture are woven together.
double combing(const std::string& luma, std::uint32_t w, std::uint32_t h) {
  double sum = 0;
  for (std::uint32_t y = 1; y + 1 < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto at = [&](std::uint32_t yy) {
        return static_cast<int>(static_cast<std::uint8_t>(luma[yy * w + x]));
      };
      sum += std::abs(2 * at(y) - at(y - 1) - at(y + 1));
    }
  return sum / (static_cast<double>(w) * (h - 2));
}

struct Sources {
  std::unique_ptr<MfSource> mf;
  std::unique_ptr<FfmpegSource> ff;
};
Sources open_both(const fs::path& file) {
  Sources s;
  auto mf = MfSource::open(file);
  EXPECT_TRUE(mf) << mf.error();
  if (mf) s.mf = std::move(*mf);
  auto ff = FfmpegSource::open(file);
  EXPECT_TRUE(ff) << ff.error();
  if (ff) s.ff = std::move(*ff);
  return s;
}

TEST(BothSources, TurnedPicturesAreFfmpegs) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const fs::path land = upright();
  const struct {
    const char* name;
    int a, b, c, d;
    O turn;
  } cases[] = {
      {"m_identity.mp4", 1, 0, 0, 1, O::Upright},
      {"m_hflip.mp4", -1, 0, 0, 1, O::MirrorH},
      {"m_vflip.mp4", 1, 0, 0, -1, O::MirrorV},
      {"m_180.mp4", -1, 0, 0, -1, O::Rotate180},
      {"m_clock.mp4", 0, 1, -1, 0, O::Rotate90},
      {"m_cclock.mp4", 0, -1, 1, 0, O::Rotate270},
      {"m_transpose.mp4", 0, 1, 1, 0, O::Transpose},
      {"m_transverse.mp4", 0, -1, -1, 0, O::Transverse},
  };
  std::vector<std::pair<fs::path, O>> files;
  for (const auto& c : cases)
    files.emplace_back(with_matrix(land, c.name, c.a, c.b, c.c, c.d), c.turn);
  // The tag a phone's clip carries, set as the issue's users set it.
  files.emplace_back(
      made("phone.mp4", {"-i", land.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"}),
      O::Rotate270);
  for (const auto& [file, turn] : files) {
    SCOPED_TRACE(file.filename().string());
    const bool sideways = swaps_sides(turn);
    const std::uint32_t w = sideways ? 48 : 64, h = sideways ? 64 : 48;
    const std::string want = ffmpeg_luma(file, "", 3, w, h);
    ASSERT_EQ(want.size(), std::size_t{3} * w * h);
    Sources s = open_both(file);
    ASSERT_TRUE(s.mf && s.ff);
    EXPECT_EQ(s.mf->geometry().orientation, turn);
    for (MediaSource* src :
         {static_cast<MediaSource*>(s.mf.get()), static_cast<MediaSource*>(s.ff.get())}) {
      SCOPED_TRACE(src->probe().backend);
      ASSERT_TRUE(src->probe().video);
      EXPECT_EQ(src->probe().video->width, w);
      EXPECT_EQ(src->probe().video->height, h);
      const Pictures p = read_pictures(*src, 3);
      EXPECT_EQ(p.width, w);
      EXPECT_EQ(p.height, h);
      EXPECT_LT(mean_difference(p.luma, want), 0.5);  // the turn itself is lossless
    }
  }
}

TEST(BothSources, NonSquarePixelsBecomeSquare) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const struct {
    const char* name;
    const char* size;
    const char* sar;
    std::uint32_t w, h;
  } cases[] = {
      {"hdv.mp4", "1440x1080", "4/3", 1920, 1080},
      {"ntsc43.mp4", "720x480", "8/9", 640, 480},
      {"pal169.mp4", "720x576", "64/45", 1024, 576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file =
        made(c.name, {"-f", "lavfi", "-i", std::string("testsrc2=rate=25:size=") + c.size, "-t",
                      "0.08", "-vf", std::string("setsar=") + c.sar, "-c:v", "libx264", "-qp", "0",
                      "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const std::string want =
        ffmpeg_luma(file, "scale=" + std::to_string(c.w) + ":" + std::to_string(c.h), 2, c.w, c.h);
    Sources s = open_both(file);
    ASSERT_TRUE(s.mf && s.ff);
    EXPECT_NE(s.mf->geometry().sar_num, s.mf->geometry().sar_den);
    for (MediaSource* src :
         {static_cast<MediaSource*>(s.mf.get()), static_cast<MediaSource*>(s.ff.get())}) {
      SCOPED_TRACE(src->probe().backend);
      ASSERT_TRUE(src->probe().video);
      EXPECT_EQ(src->probe().video->width, c.w);
      EXPECT_EQ(src->probe().video->height, c.h);
      const Pictures p = read_pictures(*src, 2);
      EXPECT_EQ(p.width, c.w);
      EXPECT_LT(mean_difference(p.luma, want), 2.0);
    }
  }
}

TEST(BothSources, InterlacedSourcesAreDeinterlacedFrameForFrame) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  // 1080i MPEG-2 in a transport stream, top field first, as HD cameras and
  // broadcasts make it: two 50 Hz pictures woven into each frame.
  const fs::path file =
      made("1080i.ts", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=50", "-t", "0.24", "-vf",
                        "tinterlace=interleave_top,fieldorder=tff", "-pix_fmt", "yuv420p", "-flags",
                        "+ilme+ildct", "-top", "1", "-c:v", "mpeg2video", "-b:v", "20M"});
  const int frames = 6;
  const std::string woven = ffmpeg_luma(file, "", frames, 1920, 1080);
  const std::string want =
      ffmpeg_luma(file, "bwdif=mode=send_frame:parity=tff:deint=all", frames, 1920, 1080);
  ASSERT_EQ(want.size(), std::size_t{frames} * 1920 * 1080);
  Sources s = open_both(file);
  ASSERT_TRUE(s.mf && s.ff);
  EXPECT_TRUE(s.mf->geometry().interlaced);
  EXPECT_TRUE(s.mf->geometry().top_first);
  const double woven_comb = combing(woven.substr(1920 * 1080), 1920, 1080);
  for (MediaSource* src :
       {static_cast<MediaSource*>(s.mf.get()), static_cast<MediaSource*>(s.ff.get())}) {
    SCOPED_TRACE(src->probe().backend);
    const Pictures p = read_pictures(*src, frames + 1);  // one more than there are
    ASSERT_EQ(p.times.size(), std::size_t{frames});      // one picture per frame
    for (int i = 0; i < frames; ++i) EXPECT_NEAR(p.times[i] - p.times[0], i / 25.0, 1e-3);
    EXPECT_LT(mean_difference(p.luma, want), 0.5);
    EXPECT_LT(combing(p.luma.substr(1920 * 1080, 1920 * 1080), 1920, 1080), woven_comb / 2);
  }
}

TEST(MfSource, PlainStreamsPassAsDecoded) {
  // Progressive, square-pixel, upright sources take no filter and no
  // resampling: their pictures (and so their cache files) stay as before.
  for (const char* name :
       {"h264_aac.mp4", "hevc10.mkv", "vp9.webm", "prores.mov", "odd.mkv", "vfr.mkv"}) {
    auto s = MfSource::open(testing::sample(name));
    ASSERT_TRUE(s) << name << ": " << s.error();
    EXPECT_TRUE(is_plain((*s)->geometry())) << name;
  }
}

TEST(Transcode, CacheFilesArePortraitAndSquarePixelled) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const fs::path land = upright();
  const fs::path phone =
      made("phone.mp4", {"-i", land.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
  const fs::path hdv = made("hdv_small.mp4", {"-f", "lavfi", "-i", "testsrc2=size=144x108:rate=25",
                                              "-t", "0.2", "-vf", "setsar=4/3", "-c:v", "libx264",
                                              "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const struct {
    fs::path file;
    std::uint32_t w, h;
  } cases[] = {{phone, 48, 64}, {hdv, 192, 108}};
  const fs::path dir = testing::make_temp_dir("geometry-cache");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    auto src = probe_media(c.file);
    ASSERT_TRUE(src) << src.error();
    const fs::path out = dir / (c.file.stem().string() + ".znv");
    auto r = transcode_to_cache(**src, c.file, out, Quality::high(),
                                [](const TranscodeProgress&) { return true; });
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->meta.video);
    EXPECT_EQ(r->meta.video->width, c.w);
    EXPECT_EQ(r->meta.video->height, c.h);
    EXPECT_EQ(r->meta.video->frames, 5u);
  }
}

}  // namespace
}  // namespace zinvo
