// The ffmpeg pipe source: probe report and y4m header parsing, finding the
// program, real files through Debian's ffmpeg, and a scripted stand-in
// ffmpeg for the failure paths of the children.
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/mf.hpp"
#include "zinvo/media/stop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

#include "samples.hpp"
#include "zinvo/media/av_api.hpp"

namespace zinvo {
namespace {

using testing::sample;
using testing::ScopedEnv;
namespace fs = std::filesystem;

using testing::probe_report;

// A report of one stream of `type` with these further members.
ffpipe::ProbeReport one_stream(const std::string& type, const std::string& members,
                               const std::string& format = "") {
  return ffpipe::parse_probe_report(
      probe_report({"\"codec_type\": \"" + type + "\"" + (members.empty() ? "" : ", " + members)}, format));
}

TEST(FfpipeProbeReport, DurationsStartsAndStreamEnds) {
  const auto p = one_stream("video", R"("width": 64, "height": 48, "start_time": "1.400000", "duration": "4.000000")",
                            R"("format_name": "mpegts", "start_time": "1.400000", "duration": "6.020000")");
  EXPECT_TRUE(p.video);
  EXPECT_DOUBLE_EQ(p.duration, 6.02);
  EXPECT_DOUBLE_EQ(p.start, 1.4);
  EXPECT_TRUE(p.restarting_stamps);
  EXPECT_DOUBLE_EQ(p.video_end, 4.0);  // its own duration, from the file's start
  struct Case {
    std::string stream, format;
    double duration, end;
  };
  for (const Case& c : {
           // Bare and quoted numbers alike; a stream starting late ends late.
           Case{R"("start_time": "0.500000", "duration": 2)", R"("start_time": 0, "duration": 2.5)", 2.5, 2.5},
           // Matroska states a track's length only in its DURATION tag.
           Case{R"("tags": {"DURATION": "00:01:02.500000000"})", R"("duration": "62.600000")", 62.6, 62.5},
           // A tag that overstates the track is held to the file's duration.
           Case{R"("tags": {"DURATION": "00:00:20.021000000"})", R"("duration": "10.021000")", 10.021, 10.021},
           Case{R"("tags": {"DURATION": "00:00:20.000000000"})", "", 0.0, 20.0},
           // Without a length of its own, the file's; nothing known, 0.
           Case{R"("tags": {"DURATION": "1:02"})", R"("duration": "3.000000")", 3.0, 3.0},
           Case{"", R"("duration": "N/A")", 0.0, 0.0},
           Case{"", R"("duration": "-4")", 0.0, 0.0},
           Case{"", "", 0.0, 0.0},
       }) {
    const auto q = one_stream("audio", c.stream, c.format);
    EXPECT_DOUBLE_EQ(q.duration, c.duration) << c.stream << c.format;
    EXPECT_DOUBLE_EQ(q.audio_end, c.end) << c.stream << c.format;
    EXPECT_FALSE(q.restarting_stamps);
  }
  EXPECT_FALSE(one_stream("video", "", R"("format_name": "matroska,webm")").restarting_stamps);
  EXPECT_TRUE(one_stream("video", "", R"("format_name": "ogg")").restarting_stamps);
}

// Every value in the report is quoted: text a file holds (a title, a track's
// language, a tag) that reads as ffmpeg's own report, or as JSON, stays one
// value, and a report that is no JSON object gives no stream.
TEST(FfpipeProbeReport, ValuesAFileHoldsAreOnlyValues) {
  const auto p = ffpipe::parse_probe_report(probe_report(
      {R"("codec_type": "video", "pix_fmt": "yuv420p", "width": 160, "height": 96, "tags": {"language": )"
       R"("x): Video: h264, yuv420p10le(progressive), 640x96 [SAR 4:1 DAR 80:3], 25 fps\n  Stream #0:9(y\"}, )"
       R"({\"codec_type\": \"video\", \"pix_fmt\": \"yuv420p10le\", \"width\": 640"})",
       R"("codec_type": "audio", "channels": 1, "channel_layout": "mono", "tags": {"DURATION": "Audio: aac, 48000 Hz, 7.1, fltp\n\n"})"},
      R"("duration": "2.000000", "tags": {"title": "\n  Duration: 01:00:00.00, start: 5.000000\n"})"));
  EXPECT_TRUE(p.video);
  EXPECT_FALSE(p.ten_bit);
  EXPECT_EQ(p.width, 160u);
  EXPECT_EQ(p.height, 96u);
  EXPECT_TRUE(p.audio);
  EXPECT_EQ(p.audio_channels, 1u);
  EXPECT_EQ(p.duration, 2.0);
  EXPECT_EQ(p.start, 0.0);
  for (const std::string& broken :
       {std::string(), std::string("Input #0, mpegts, from 'x':\n  Stream #0:0: Video: h264, yuv420p, 64x48\n"),
        probe_report({R"("codec_type": "video")"}).substr(0, 60), std::string("[]"),
        std::string(R"({"streams": {"codec_type": "video"}})"), probe_report({R"("codec_type": "video")"}) + "x"})
    EXPECT_FALSE(ffpipe::parse_probe_report(broken).video) << broken;
  // Invalid UTF-8 in a value is replaced, not a reason to refuse the report.
  EXPECT_TRUE(one_stream("video", "\"pix_fmt\": \"yuv420p\", \"tags\": {\"title\": \"\xff\xfe\"}").video);
}

TEST(FfpipeProbeReport, TheFirstStreamOfEachKind) {
  auto p = ffpipe::parse_probe_report(probe_report({R"("codec_type": "video", "pix_fmt": "yuv420p10le")",
                                                    R"("codec_type": "video", "pix_fmt": "yuv420p")",
                                                    R"("codec_type": "audio", "channels": 2)"}));
  EXPECT_TRUE(p.video);
  EXPECT_TRUE(p.ten_bit);
  EXPECT_TRUE(p.audio);
  p = ffpipe::parse_probe_report(
      probe_report({R"("codec_type": "video", "pix_fmt": "yuv420p")", R"("codec_type": "video", "pix_fmt": "p010le")"}));
  EXPECT_FALSE(p.ten_bit);  // only the first video stream decides
  EXPECT_FALSE(p.audio);
  // Cover art does not make a video stream; the real video after it does.
  p = ffpipe::parse_probe_report(probe_report(
      {R"("codec_type": "audio", "channels": 2)",
       R"("codec_type": "video", "pix_fmt": "rgb48be", "disposition": {"attached_pic": 1})"}));
  EXPECT_FALSE(p.video);
  EXPECT_TRUE(p.audio);
  p = ffpipe::parse_probe_report(
      probe_report({R"("codec_type": "video", "pix_fmt": "yuvj420p", "disposition": {"attached_pic": 1})",
                    R"("codec_type": "video", "pix_fmt": "yuv420p10be", "nb_frames": "120", "disposition": {"attached_pic": 0})"}));
  EXPECT_TRUE(p.video);
  EXPECT_TRUE(p.ten_bit);
  EXPECT_EQ(p.video_frames, 120u);
  EXPECT_FALSE(ffpipe::parse_probe_report(probe_report({R"("codec_type": "subtitle")", R"("codec_type": "data")"})).video);
  // A transport stream's track that never carries a packet is reported
  // with a sample rate of 0: the first audio stream with sound is read, by
  // its number among the audio streams; with none, none.
  const std::string empty = R"("codec_type": "audio", "sample_rate": "0", "channels": 0, "channel_layout": "unknown")";
  p = ffpipe::parse_probe_report(probe_report(
      {R"("codec_type": "video", "pix_fmt": "yuv420p", "duration": "2.000000")", empty,
       R"("codec_type": "audio", "sample_rate": "48000", "channels": 6, "channel_layout": "5.1", "duration": "1.992000")"}));
  EXPECT_TRUE(p.audio);
  EXPECT_EQ(p.audio_stream, 1u);
  EXPECT_EQ(p.audio_channels, 6u);
  EXPECT_DOUBLE_EQ(p.audio_end, 1.992);
  p = ffpipe::parse_probe_report(probe_report({R"("codec_type": "video", "pix_fmt": "yuv420p")", empty}));
  EXPECT_FALSE(p.audio);
  EXPECT_EQ(p.audio_stream, 1u);  // past the last: the video child's optional copy finds none
  EXPECT_EQ(ffpipe::parse_probe_report(probe_report({R"("codec_type": "audio", "channels": 2)"})).audio_stream, 0u);
}

TEST(FfpipeProbeReport, WhatTheProbeLeftUnknownOfTheStreamsRead) {
  // A first audio stream without a sample rate, or a first video stream
  // without a size or pixel format (as ffprobe reports a stream whose
  // first packet lies past its window), asks for the wider probe; an empty
  // track after the one that is read does not, nor does cover art.
  const std::string video = R"("codec_type": "video", "pix_fmt": "yuv420p", "width": 160, "height": 96)";
  const std::string audio = R"("codec_type": "audio", "sample_rate": "48000", "channels": 2)";
  const std::string no_rate = R"("codec_type": "audio", "sample_rate": "0", "channels": 0)";
  const std::string no_size = R"("codec_type": "video", "width": 0, "height": 0)";
  const std::string cover = R"("codec_type": "video", "width": 0, "height": 0, "disposition": {"attached_pic": 1})";
  const struct {
    std::vector<std::string> streams;
    bool rate, size;
  } cases[] = {
      {{video, audio}, false, false},
      {{video, no_rate}, true, false},
      {{video, no_rate, audio}, true, false},
      {{video, audio, no_rate}, false, false},
      {{no_size, audio}, false, true},
      {{R"("codec_type": "video", "width": 160, "height": 96)", audio}, false, true},
      {{no_size, no_rate}, true, true},
      {{cover, audio}, false, false},
      {{video, no_size, audio}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.streams.size());
    const auto p = ffpipe::parse_probe_report(probe_report(c.streams));
    EXPECT_EQ(p.missing_rate, c.rate);
    EXPECT_EQ(p.missing_size, c.size);
    EXPECT_FALSE(p.wide_probe);
  }
}

TEST(FfpipeChildren, TheWiderProbeOpensTheFileInEveryRun) {
  // Within the wider window, ffprobe's second run and every child that
  // opens the file give the window's options before the input; without
  // it, none.
  const std::vector<std::string> window = {"-probesize", "67108864", "-analyzeduration", "60000000"};
  EXPECT_TRUE(ffpipe::probe_window(false).empty());
  EXPECT_EQ(ffpipe::probe_window(true), window);
  ffpipe::ProbeReport seen = one_stream("video", R"("pix_fmt": "yuv420p", "width": 160, "height": 96)");
  const auto runs = [&](bool wide) {
    seen.wide_probe = wide;
    return std::vector<std::vector<std::string>>{
        ffpipe::probe_arguments("file:x", wide), ffpipe::video_arguments(seen, seen.color, "file:x", "t1"),
        ffpipe::first_picture_arguments("file:x", "t1", wide), ffpipe::audio_child_args("file:x", 0, 2, {}, "t1", wide)};
  };
  for (const bool wide : {false, true})
    for (const std::vector<std::string>& args : runs(wide)) {
      const auto input = std::find(args.begin(), args.end(), "file:x");
      ASSERT_NE(input, args.end());
      const auto at = std::search(args.begin(), input, window.begin(), window.end());
      EXPECT_EQ(at != input, wide) << ::testing::PrintToString(args);
      EXPECT_EQ(std::count(args.begin(), args.end(), "-probesize"), wide ? 1 : 0);
    }
}

TEST(FfpipeProbeReport, AudioChannelsOfTheFirstAudioStream) {
  using P = ChannelPosition;
  const std::vector<P> k51{P::FrontLeft,    P::FrontRight, P::FrontCenter,
                           P::LowFrequency, P::BackLeft,   P::BackRight};
  struct Case {
    std::string members;
    unsigned channels;
    std::vector<P> positions;  // empty: no named order
  };
  const auto named = [](const std::string& layout, int channels) {
    return "\"channels\": " + std::to_string(channels) + ", \"channel_layout\": \"" + layout + "\"";
  };
  const Case cases[] = {
      {named("5.1", 6), 6, k51},
      {named("5.1(side)", 6),
       6,
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency, P::SideLeft, P::SideRight}},
      {named("7.1", 8),
       8,
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency, P::BackLeft, P::BackRight,
        P::SideLeft, P::SideRight}},
      {named("stereo", 2), 2, {P::FrontLeft, P::FrontRight}},
      {named("mono", 1), 1, {P::FrontCenter}},
      {named("quad", 4), 4, {P::FrontLeft, P::FrontRight, P::BackLeft, P::BackRight}},
      {named("6.1", 7),
       7,
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency, P::BackCenter, P::SideLeft,
        P::SideRight}},
      {named("22.2", 24), 24, ffpipe::layout_positions("22.2")},
      // Channels in no named order have no layout in the report: libavutil's
      // default layout of the count (3 channels as 2.1, 7 as 6.1), none for 10.
      {"\"channels\": 3", 3, {P::FrontLeft, P::FrontRight, P::LowFrequency}},
      {"\"channels\": 5", 5, {P::FrontLeft, P::FrontRight, P::FrontCenter, P::BackLeft, P::BackRight}},
      {"\"channels\": 7",
       7,
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency, P::BackCenter, P::SideLeft,
        P::SideRight}},
      {"\"channels\": 10", 10, {}},
      {"\"channels\": 0", 0, {}},
      {"\"channels\": 65", 0, {}},
      {"\"channels\": \"many\"", 0, {}},
      // A sound field: W, then the directional components, then the
      // channels beyond the field.
      {named("ambisonic 1", 4),
       4,
       {P::AmbisonicW, P::AmbisonicDirectional, P::AmbisonicDirectional, P::AmbisonicDirectional}},
      {named("ambisonic 1+stereo", 6),
       6,
       {P::AmbisonicW, P::AmbisonicDirectional, P::AmbisonicDirectional, P::AmbisonicDirectional,
        P::FrontLeft, P::FrontRight}},
      {named("ambisonic 0", 1), 1, {P::AmbisonicW}},
      {named("ambisonic 8", 81), 0, {}},
      {named("ambisonic 1+USR7", 5), 0, {}},
      // A custom order keeps the given order; a part that names no position,
      // or too few parts, leaves the channels unnamed.
      {named("3 channels (FL+FR+LFE)", 3), 3, {P::FrontLeft, P::FrontRight, P::LowFrequency}},
      {named("3 channels (FC+FL+FR)", 3), 3, {P::FrontCenter, P::FrontLeft, P::FrontRight}},
      {named("3 channels (FL+FR+USR7)", 3), 3, {}},
      {named("3 channels (FL+FR)", 3), 3, {}},
      {named("something new", 2), 0, {}},  // not understood
      {"", 0, {}},                         // nothing said
  };
  for (const Case& c : cases) {
    const auto p = one_stream("audio", c.members);
    EXPECT_TRUE(p.audio) << c.members;
    EXPECT_EQ(p.audio_channels, c.channels) << c.members;
    EXPECT_EQ(p.audio_positions, c.positions) << c.members;
  }
  const auto first = ffpipe::parse_probe_report(probe_report(
      {"\"codec_type\": \"audio\", " + named("5.1", 6), "\"codec_type\": \"audio\", " + named("mono", 1)}));
  EXPECT_EQ(first.audio_positions, k51);
  // Every standard name's positions are in libavutil's order, one per channel.
  const auto l22 = ffpipe::layout_positions("22.2");
  EXPECT_EQ(l22.size(), 24u);
  EXPECT_TRUE(std::is_sorted(l22.begin(), l22.end()));
  EXPECT_EQ(l22.back(), P::BottomFrontRight);
}

// The input's name is taken out of the children's text (where ffmpeg
// prints it in its report and its messages), the name cut anywhere between
// two reads.
TEST(FfpipeText, TheNameIsTakenOutOfTheChildrensText) {
  const std::string name = "file:a\n  Stream #0:0: Video: rawvideo, yuv420p10le, 640x96\nfile:b";
  const std::string text = "Input #0, matroska,webm, from '" + name + "':\n  Duration: 00:00:02.00\nx " + name +
                           ": done\n" + name.substr(0, 9) + "file:" + name + name;
  std::string want = text;
  for (std::size_t at = 0; (at = want.find(name, at)) != std::string::npos;) want.erase(at, name.size());
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    ffpipe::NameRemover remover(name);
    std::string got;
    remover.feed(std::string_view(text).substr(0, cut), got);
    remover.feed(std::string_view(text).substr(cut), got);
    remover.finish(got);
    ASSERT_EQ(got, want) << "cut at " << cut;
  }
  // Bytes held back that turn out not to be the name come out unchanged.
  for (const char* other : {"aab", "abab", "ab", "aaa"}) {
    ffpipe::NameRemover remover("aaba");
    std::string got;
    for (const char c : std::string_view(other)) remover.feed(std::string_view(&c, 1), got);
    remover.finish(got);
    EXPECT_EQ(got, other);
  }
  std::string kept;
  ffpipe::NameRemover none("");
  none.feed("text", kept);
  EXPECT_EQ(kept, "text");
}

TEST(FfpipeProbeReport, ChannelsInNoNamedOrderTakeLibavutilsDefaultLayout) {

  // The pipe's table of default layouts against the libavutil this
  // program loads: the same positions for every count, and none where
  // libavutil has none.
  ASSERT_TRUE(av::load());
  const av::Api& lav = av::api();
  for (int n = 1; n <= 24; ++n) {
    AVChannelLayout d{};
    lav.av_channel_layout_default(&d, n);
    std::vector<ChannelPosition> want;
    if (d.order == AV_CHANNEL_ORDER_NATIVE)
      for (int bit = 0; bit < 64; ++bit)
        if (d.u.mask >> bit & 1)
          want.push_back(static_cast<ChannelPosition>(bit < AV_CHAN_STEREO_LEFT ? bit : bit - 11));
    lav.av_channel_layout_uninit(&d);
    EXPECT_EQ(ffpipe::layout_positions(std::to_string(n) + " channels"), want) << n;
  }
}

TEST(FfpipeChildren, AudioArgumentsTellEachBlockAndKeepSurround) {
  // Every block as decoded, told of by the named ashowinfo before it is
  // resampled; no aresample=async (the source places the blocks itself).
  const std::string filter = "asettb=AVTB,ashowinfo@t1,aresample=osr=48000:rematrix_maxval=1";
  const std::vector<std::string> head = {"-nostdin", "-hide_banner", "-nostats", "-v", "info",
                                         "-copyts", "-i"};
  std::vector<std::string> stereo = head;
  stereo.insert(stereo.end(), {"file:a b.mkv", "-map", "0:a:0", "-af", filter, "-f", "f32le",
                               "-ac", "2", "-ar", "48000", "-"});
  EXPECT_EQ(ffpipe::audio_child_args("file:a b.mkv", 0, 2, {}, "t1"), stereo);
  // More channels keep the probe's layout for the ingest's fold-down, every
  // block of the stream in it (a stereo part mixed into 5.1(side)), from
  // the audio stream the probe chose.
  using P = ChannelPosition;
  const std::vector<P> side = {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency,
                               P::SideLeft,  P::SideRight};
  std::vector<std::string> six = head;
  six.insert(six.end(), {"file:x", "-map", "0:a:2", "-af", filter + ",aformat=channel_layouts=FL+FR+FC+LFE+SL+SR",
                         "-f", "f32le", "-ar", "48000", "-"});
  EXPECT_EQ(ffpipe::audio_child_args("file:x", 2, 6, side, "t1"), six);
  // Channels in no named order are held to their count; a sound field's
  // components and a custom order stay as decoded.
  std::vector<std::string> nine = head;
  nine.insert(nine.end(), {"file:x", "-map", "0:a:0", "-af", filter, "-f", "f32le", "-ac", "9", "-ar",
                           "48000", "-"});
  EXPECT_EQ(ffpipe::audio_child_args("file:x", 0, 9, {}, "t1"), nine);
  std::vector<std::string> as_decoded = head;
  as_decoded.insert(as_decoded.end(),
                    {"file:x", "-map", "0:a:0", "-af", filter, "-f", "f32le", "-ar", "48000", "-"});
  const std::vector<P> field = {P::AmbisonicW, P::AmbisonicDirectional, P::AmbisonicDirectional,
                                P::AmbisonicDirectional};
  EXPECT_EQ(ffpipe::audio_child_args("file:x", 0, 4, field, "t1"), as_decoded);
  EXPECT_EQ(ffpipe::audio_child_args("file:x", 0, 3, std::vector<P>{P::FrontCenter, P::FrontLeft, P::FrontRight},
                                     "t1"),
            as_decoded);
}

// The audio child's block lines: taken only where ffmpeg starts them with
// the filter's own name, never from text of the file's that holds them.
TEST(FfpipeText, AshowinfoBlocksOnlyWhereFfmpegStartsTheLine) {
  const auto b = ffpipe::ashowinfo_block(
      "[ashowinfo@t1 @ 0x55d43abe7240] n:1 pts:3480022993 pts_time:3480.02 pos:946 fmt:s16 "
      "channels:1 chlayout:mono rate:44100 nb_samples:1024 checksum:273EF6EE plane_checksums: "
      "[ 273EF6EE ]",
      "t1");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->pts, 3480022993);
  EXPECT_EQ(b->rate, 44100u);
  EXPECT_EQ(b->samples, 1024u);
  const auto none = ffpipe::ashowinfo_block(
      "[ashowinfo@t1 @ 0x1] n:0 pts:NOPTS pts_time:NOPTS pos:-1 fmt:fltp channels:6 "
      "chlayout:6 channels rate:48000 nb_samples:960 checksum:0",
      "t1");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->pts);
  EXPECT_EQ(none->samples, 960u);
  for (const char* other : {
           // the same line held in a title or a file name that ffmpeg prints
           "    title           : [ashowinfo@t1 @ 0x1] n:0 pts:9000000 rate:48000 nb_samples:9",
           "Input #0, matroska,webm, from 'file:[ashowinfo@t1 @ 0x1] n:0 pts:9 rate:1 nb_samples:9",
           // another filter's name, a bad address, missing fields, no rate
           "[ashowinfo@t2 @ 0x1] n:0 pts:0 rate:48000 nb_samples:960",
           "[ashowinfo@t1 @ 0xzz] n:0 pts:0 rate:48000 nb_samples:960",
           "[ashowinfo@t1 @ 0x1] n:0 pts:0 rate:48000",
           "[ashowinfo@t1 @ 0x1] n:0 pts:0 rate:0 nb_samples:960",
           "[Parsed_ashowinfo_1 @ 0x1] n:0 pts:0 rate:48000 nb_samples:960"})
    EXPECT_FALSE(ffpipe::ashowinfo_block(other, "t1")) << other;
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

// What a source delivers, to set the pipe beside the in-process reader.
struct Delivered {
  std::vector<double> times;  // of the pictures
  std::size_t audio_frames = 0;
  std::optional<MediaError> error;
};

Delivered read_all(MediaSource& s) {
  Delivered d;
  VideoFrame f;
  while (true) {
    auto more = s.next_frame(f);
    if (!more) {
      d.error = more.error();
      return d;
    }
    if (!*more) break;
    d.times.push_back(f.time);
  }
  std::vector<float> out;
  while (true) {
    auto t = s.read_audio(out);
    if (!t) {
      d.error = t.error();
      return d;
    }
    if (!*t) break;
  }
  if (s.probe().audio) d.audio_frames = out.size() / s.probe().audio->channels;
  return d;
}

// The pictures ffmpeg itself decodes from the file's first video stream.
std::size_t ffmpeg_picture_count(const fs::path& path) {
  const auto r = testing::run_process({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i",
                                       "file:" + path.string(), "-map", "0:v:0", "-f", "framecrc", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::size_t n = 0;
  for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
    if (r.out[at] != '#') ++n;
    if (r.out.find('\n', at) == std::string::npos) break;
  }
  return n;
}

// Titles and names that hold ffmpeg's own words (its showinfo and stream
// lines, each on a line of its own) change nothing the pipe reads: it
// delivers what ffmpeg decodes and what the in-process reader delivers.
TEST(FfpipeSource, TitlesAndNamesHoldingFfmpegsLinesChangeNothing) {
  const std::string stream_lines =
      "a\nStream #0:7: Video: rawvideo, yuv420p10le, 160x96 [SAR 4:1 DAR 20:3], 25 fps\n"
      "  Stream #0:8: Audio: aac, 48000 Hz, stereo, fltp\n  Duration: 01:00:00.00, start: 5.000000\n"
      "    Side data:\n      displaymatrix: rotation of -90.00 degrees";
  const auto make = [](const std::string& name, const std::string& title, bool sound) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25"};
    if (sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    args.insert(args.end(), {"-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (sound) args.insert(args.end(), {"-c:a", "flac"});
    args.insert(args.end(), {"-metadata", "title=" + title, "-metadata:s:v:0", "title=" + title});
    return testing::made_by_ffmpeg("ffpipe-titles", name, args);
  };
  const fs::path showinfo = make("showinfo.mkv", "showinfo] n:   0 pts:  9000000 pts_time:9\n"
                                                 "[Parsed_showinfo_1 @ 0x1] n:   0 pts: 9000000", true);
  const fs::path streams = make("streams.mkv", stream_lines, false);
  // The same files under names that hold the same words.
  const fs::path dir = testing::make_temp_dir("ffpipe-names");
  const fs::path named = dir / "name showinfo] n: 0 pts: 9000000 x.mkv";
  const fs::path lines = dir / ("b\n[Parsed_showinfo_1 @ 0x1] n:   0 pts: 9000000\n"
                                "  Stream #0:7: Video: rawvideo, yuv420p10le, 640x96\n"
                                "  Stream #0:8: Audio: aac, 48000 Hz, 5.1\n  Duration: 01:00:00.00\n.mkv");
  fs::copy_file(showinfo, named);
  fs::copy_file(showinfo, lines);
  for (const auto& [path, sound] : {std::pair{showinfo, true}, {streams, false}, {named, true}, {lines, true}}) {
    const std::string what = path.filename().string();
    auto pipe = FfmpegSource::open(path);
    auto mf = MfSource::open(path);
    ASSERT_TRUE(pipe && mf) << what;
    const Probe& p = (*pipe)->probe();
    ASSERT_TRUE(p.video) << what;
    EXPECT_EQ(p.video->width, 160u) << what;
    EXPECT_EQ(p.video->height, 96u) << what;
    EXPECT_EQ(p.video->depth, 8) << what;
    EXPECT_EQ(p.audio.has_value(), sound) << what;
    EXPECT_NEAR(p.duration, 2.0, 0.05) << what;
    const Delivered a = read_all(**pipe), b = read_all(**mf);
    ASSERT_FALSE(a.error) << what << ": " << *a.error;
    EXPECT_FALSE((*pipe)->ended_early()) << what;
    EXPECT_EQ(a.times.size(), ffmpeg_picture_count(path)) << what;
    ASSERT_EQ(a.times.size(), b.times.size()) << what;
    for (std::size_t i = 0; i < a.times.size(); ++i) EXPECT_NEAR(a.times[i], b.times[i], 1e-6) << what;
    if (sound) EXPECT_NEAR(static_cast<double>(a.audio_frames), 96000.0, 1200.0) << what;
  }
}

// ffmpeg's log forced to colour in our environment (AV_LOG_FORCE_COLOR, as
// a user's shell may set it) is not forced on the children: the pipe reads
// the same pictures at the same times and the same sound as without it.
TEST(FfpipeSource, ColouredLogsOfOursAreNotTheChildrens) {
  const fs::path file = sample("h264_aac.mp4");
  std::optional<Delivered> plain;
  for (const bool coloured : {false, true}) {
    std::optional<ScopedEnv> colour;
    if (coloured) colour.emplace("AV_LOG_FORCE_COLOR", "1");
    auto pipe = FfmpegSource::open(file);
    ASSERT_TRUE(pipe) << pipe.error();
    const Delivered d = read_all(**pipe);
    ASSERT_FALSE(d.error) << *d.error;
    EXPECT_EQ(d.times.size(), ffmpeg_picture_count(file));
    EXPECT_GT(d.audio_frames, 0u);
    if (!plain) {
      plain = d;
    } else {
      EXPECT_EQ(d.times, plain->times);
      EXPECT_EQ(d.audio_frames, plain->audio_frames);
    }
  }
}

// The mean luma of each picture a source delivers, and the pictures' times.
struct Lumas {
  std::vector<double> mean, times;
};

Lumas lumas(MediaSource& s) {
  Lumas out;
  VideoFrame f;
  while (true) {
    auto more = s.next_frame(f);
    EXPECT_TRUE(more) << more.error();
    if (!more || !*more) return out;
    double sum = 0;
    const std::size_t n = std::size_t{f.width} * f.height;
    // On the 8-bit scale: 10-bit samples in the low bits of 16 (the pipe's
    // planes) or in the high ones (P010).
    const double unit = f.layout == PixelLayout::P010 ? 256.0 : f.layout == PixelLayout::Planar16 ? 4.0 : 1.0;
    for (std::size_t i = 0; i < n; ++i) sum += (unit > 1.0 ? f.y_wide[i] : f.y[i]) / unit;
    out.mean.push_back(sum / static_cast<double>(n));
    out.times.push_back(f.time);
  }
}

// One piece of a joined recording: `seconds` of the test picture in 10-bit
// HEVC (8-bit H.264 when `h264`), tagged with the transfer, primaries and
// matrix given (x265's names) and made in them from the SDR picture.
std::vector<std::string> colour_piece(const std::string& trc, const std::string& primaries,
                                      const std::string& matrix, double seconds = 0.4, bool h264 = false,
                                      const std::string& range = "tv") {
  const bool sdr = trc == "bt709";
  const std::string convert =
      sdr ? "" : ",zscale=t=" + trc + ":p=" + primaries + ":m=" + (matrix == "smpte2085" ? "bt2020nc" : matrix) +
                     ":npl=100";
  std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25", "-t", std::to_string(seconds),
                                "-vf",
                                "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv" +
                                    convert + ",format=" + (h264 ? (range == "pc" ? "yuvj420p" : "yuv420p") : "yuv420p10le")};
  if (h264)
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-color_range", range});
  else
    a.insert(a.end(), {"-c:v", "libx265", "-x265-params", "log-level=0:interlace=0:colorprim=" + primaries +
                                                              ":transfer=" + trc + ":colormatrix=" + matrix});
  a.insert(a.end(), {"-color_trc", trc, "-color_primaries", primaries, "-colorspace",
                     matrix == "smpte2085" ? "bt2020nc" : matrix, "-f", "mpegts"});
  return a;
}

// Pictures whose colours change part way (SDR and HLG pieces joined, each
// way round; a limited-range BT.709 recording joined to a full-range
// BT.601 one, as phones record it, whose pixel format makes ffmpeg rebuild
// its filters; ten pieces alternating SDR and PQ, twenty-one alternating
// SDR and HLG): the child is started again at each change with the
// conversion the new pictures call for, into the colour the first one
// set, and no picture is lost, added or moved; each piece's pictures come
// out as the in-process reader gives them and (where the first piece sets
// BT.709) as the piece's own file gives them into that colour.
TEST(FfpipeSource, PicturesWhoseColoursChangeAreConvertedAsTheyStateIt) {
  const auto sdr = colour_piece("bt709", "bt709", "bt709"), hlg = colour_piece("arib-std-b67", "bt2020", "bt2020nc");
  const auto sdr1 = colour_piece("bt709", "bt709", "bt709", 1.0),
             pq1 = colour_piece("smpte2084", "bt2020", "bt2020nc", 1.0);
  const struct Case {
    const char* name;
    std::vector<std::vector<std::string>> pieces;
    bool own_pieces = true;  // each piece against its own file
    bool matroska = false;   // the pieces joined by ffmpeg's concat into Matroska, not end to end
  } cases[] = {
      {"sdr-hlg", {sdr, hlg}},
      {"hlg-sdr", {hlg, sdr}},
      {"limited709-full601",
       {colour_piece("bt709", "bt709", "bt709", 2.0, true),
        colour_piece("bt709", "smpte170m", "smpte170m", 2.0, true, "pc")},
       false},
      {"sdr-pq-x5", {sdr1, pq1, sdr1, pq1, sdr1, pq1, sdr1, pq1, sdr1, pq1}},
      {"sdr-pq-x5-mkv", {sdr1, pq1, sdr1, pq1, sdr1, pq1, sdr1, pq1, sdr1, pq1}, true, true},
      {"sdr-hlg-x10", [&] {
         std::vector<std::vector<std::string>> p;
         for (int i = 0; i < 21; ++i) p.push_back(i % 2 ? hlg : sdr);
         return p;
       }()},
  };
  const fs::path dir = testing::make_temp_dir("ffpipe-colour-joined");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> pieces;
    std::string bytes, list;
    for (const auto& args : c.pieces) {
      std::string name;
      for (const std::string& a : args) name += a;
      pieces.push_back(testing::made_by_ffmpeg("ffpipe-colour", std::to_string(std::hash<std::string>{}(name)) + ".ts",
                                               args));
      bytes += testing::read_file(pieces.back());
      list += "file '" + pieces.back().string() + "'\n";
    }
    fs::path file = dir / (std::string(c.name) + ".ts");
    testing::write_file(file, bytes);
    if (c.matroska) {
      // One time line, the pictures' own parameter sets kept in the stream.
      testing::write_file(dir / "list.txt", list);
      file = testing::made_by_ffmpeg("ffpipe-colour", std::string(c.name) + ".mkv",
                                     {"-f", "concat", "-safe", "0", "-i", (dir / "list.txt").string(), "-c", "copy"});
    }
    auto joined = FfmpegSource::open(file);
    auto in_process = MfSource::open(file);
    ASSERT_TRUE(joined && in_process);
    EXPECT_EQ((*joined)->probe().video->color, kDefaultColor);
    const Lumas got = lumas(**joined), theirs = lumas(**in_process);
    const std::size_t total = ffmpeg_picture_count(file);
    ASSERT_EQ(got.times.size(), total);
    ASSERT_EQ(theirs.times.size(), total);
    for (std::size_t i = 0; i < total; ++i) {
      EXPECT_NEAR(got.times[i], theirs.times[i], 1e-6) << i;
      EXPECT_NEAR(got.mean[i], theirs.mean[i], 1.0) << i;
    }
    if (!c.own_pieces) continue;
    // Each piece as its own file gives it: the HLG and PQ ones converted,
    // the SDR ones not. (After HLG, libavcodec's HEVC decoder says an SDR
    // piece's pictures are HLG too, keeping the alternative transfer the
    // HLG piece set, so there both readers convert them as ffmpeg reads
    // them, and such a piece is held against the in-process reader only.)
    std::size_t at = 0;
    bool after_hlg = false;
    std::map<fs::path, Lumas> own_lumas;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (!own_lumas.contains(pieces[k])) {
        auto own = FfmpegSource::open(pieces[k]);
        ASSERT_TRUE(own);
        own_lumas[pieces[k]] = lumas(**own);
      }
      const Lumas& a = own_lumas[pieces[k]];
      if (!(after_hlg && c.pieces[k] == sdr))
        for (std::size_t i = 1; i + 1 < a.mean.size(); ++i) EXPECT_NEAR(got.mean[at + i], a.mean[i], 1.0) << k << " " << i;
      after_hlg = after_hlg || c.pieces[k] == hlg;
      at += a.mean.size();
    }
  }
}

// A stand-in that runs Debian's ffmpeg for every run but the one whose
// output is `format`, and lets that one's output stop after `bytes`: it is
// then killed (`end` "kill") or exits with status 1 ("fail").
fs::path stopping_ffmpeg(const std::string& format, std::size_t bytes, const std::string& end) {
  const fs::path p = testing::make_temp_dir("stopping") / "ffmpeg";
  testing::write_file(p, "#!/bin/sh\nfor a; do [ \"$a\" = " + format +
                             " ] && break; done\n"
                             "[ \"$a\" = " + format + " ] || exec /usr/bin/ffmpeg \"$@\"\n"
                             "/usr/bin/ffmpeg \"$@\" | head -c " + std::to_string(bytes) + "\n" +
                             (end == "kill" ? "kill -9 $$\n" : "exit 1\n"));
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// A child stopped half way is never the end of the file: killed, the read
// fails; ended with an error status, the source says the rest is lost.
TEST(FfpipeSource, AChildStoppedHalfWayIsNoEndOfTheFile) {
  const fs::path file = sample("long.mkv");  // 2 s, 64x48 pictures, a tone
  const std::size_t picture = 64 * 48 * 3 / 2 + 6;
  struct Case {
    const char* format;
    std::size_t bytes;
    const char* end;
    std::size_t pictures;  // delivered before the end
    const char* error;     // empty for none: ended early instead
  };
  for (Case c : {Case{"yuv4mpegpipe", 100 + picture * 20, "kill", 20,
                      "ffmpeg ended by signal 9 (Killed) while reading the video"},
                 Case{"yuv4mpegpipe", 100 + picture * 20, "fail", 20, ""},
                 Case{"f32le", 96000 * 4, "kill", 50,
                      "ffmpeg ended by signal 9 (Killed) while reading the audio"},
                 Case{"f32le", 96000 * 4, "fail", 50, ""}}) {
    const std::string what = std::string(c.format) + " " + c.end;
    ScopedEnv prog("ZINVO_FFMPEG", stopping_ffmpeg(c.format, c.bytes, c.end).c_str());
    auto s = FfmpegSource::open(file);
    ASSERT_TRUE(s) << what << ": " << s.error();
    const Delivered d = read_all(**s);
    EXPECT_EQ(d.times.size(), c.pictures) << what;
    if (*c.error) {
      ASSERT_TRUE(d.error) << what;
      EXPECT_EQ(d.error->message(), c.error) << what;
    } else {
      EXPECT_FALSE(d.error) << what << ": " << *d.error;
      EXPECT_TRUE((*s)->ended_early()) << what;
      if (std::string(c.format) == "f32le") EXPECT_EQ(d.audio_frames, 48000u) << what;
    }
  }
}

// Whether the process `pid` still runs (a zombie does not).
bool still_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z' &&
         text[paren + 2] != 'X';
}

// Launchers that leave a helper of their own in the background holding the
// child's pipes after the child has ended, in front of ffmpeg, of ffprobe,
// and of both when ffprobe gives up (the short runs then tell the facts):
// the file is read whole soon after each child ends (the helper would hold
// it two minutes), and the helpers end with their children.
TEST(FfpipeChildren, AHelperLeftHoldingTheChildsPipesEndsWithIt) {
  const fs::path file = sample("long.mkv");  // 2 s, 64x48 pictures, a tone
  const std::string helper = "sleep 120 & echo $! >> \"$HELPERS\"\n";
  struct Case {
    const char* what;
    std::string ffmpeg, ffprobe;  // what each launcher runs before the program
  };
  for (const Case& c : {Case{"ffmpeg", helper, ""}, Case{"ffprobe", "", helper},
                        Case{"ffprobe gave up", helper, helper + "echo {; exit 1\n"}}) {
    const fs::path dir = testing::make_temp_dir("helper");
    for (const auto& [name, before] : {std::pair{"ffmpeg", c.ffmpeg}, std::pair{"ffprobe", c.ffprobe}}) {
      testing::write_file(dir / name, "#!/bin/sh\n" + before + "exec /usr/bin/" + name + " \"$@\"\n");
      fs::permissions(dir / name, fs::perms::owner_all);
    }
    ScopedEnv prog("ZINVO_FFMPEG", (dir / "ffmpeg").c_str());
    ScopedEnv helpers("HELPERS", (dir / "helpers").c_str());
    const auto start = std::chrono::steady_clock::now();
    auto s = FfmpegSource::open(file);
    ASSERT_TRUE(s) << c.what << ": " << s.error();
    const Delivered d = read_all(**s);
    s->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << c.what;
    ASSERT_FALSE(d.error) << c.what << ": " << *d.error;
    EXPECT_EQ(d.times.size(), ffmpeg_picture_count(file)) << c.what;
    EXPECT_NEAR(static_cast<double>(d.audio_frames), 96000.0, 1200.0) << c.what;
    std::ifstream list(dir / "helpers");
    int started = 0;
    for (pid_t pid = 0; list >> pid; ++started) EXPECT_FALSE(still_running(pid)) << c.what << ": helper " << pid;
    EXPECT_GT(started, 0) << c.what;
  }
}

// ---------------------------------------------------------------- a scripted ffmpeg

// A stand-in for ffmpeg whose children misbehave on purpose, chosen by
// FAKE_FFMPEG_MODE, with an ffprobe beside it that reports the file; both
// log their arguments to FAKE_FFMPEG_LOG. The file lasts
// FAKE_FFMPEG_DURATION seconds (0.12 s: three pictures, unless set).
fs::path fake_ffmpeg() {
  static const fs::path path = [] {
    const fs::path dir = testing::make_temp_dir("fake");
    testing::write_file(dir / "ffprobe", R"(#!/bin/sh
[ -n "$FAKE_FFMPEG_LOG" ] && printf 'ffprobe %s\n' "$*" >> "$FAKE_FFMPEG_LOG"
audio=
case "$FAKE_FFMPEG_MODE" in audio*) audio=', {"index": 1, "codec_type": "audio", "channels": 2, "channel_layout": "stereo"}' ;; esac
printf '{"streams": [{"index": 0, "codec_type": "video", "pix_fmt": "yuv420p", "width": 4, "height": 2}%s], "format": {"duration": "%s"}}\n' "$audio" "${FAKE_FFMPEG_DURATION:-0.12}"
)");
    const fs::path p = dir / "ffmpeg";
    testing::write_file(p, R"(#!/bin/sh
[ -n "$FAKE_FFMPEG_LOG" ] && printf '%s\n' "$*" >> "$FAKE_FFMPEG_LOG"
for a; do
  [ "$a" = f32le ] || continue
  case "$FAKE_FFMPEG_MODE" in
    audio) printf 'AAAAAAAABBBBBBBBCCC'; exit 0 ;;
    audio_status) printf 'AAAAAAAABBBBBBBB'; exit 3 ;;
    audio_killed) printf 'AAAAAAAABBBBBBBB'; kill -9 $$ ;;
    audio_seven) printf 'AAAAAAA'; exit 0 ;;
  esac
done
[ "$FAKE_FFMPEG_MODE" = hang ] && echo $$ > "$FAKE_FFMPEG_PID"
case "$FAKE_FFMPEG_MODE" in
  nothing_killed) kill -9 $$ ;;
  nothing_status) exit 2 ;;
esac
printf 'YUV4MPEG2 W4 H2 F25:1 C420jpeg\n'
case "$FAKE_FFMPEG_MODE" in
  clean) printf 'FRAME\n0123456789abFRAME x\n0123456789ab'; exit 0 ;;
  partial) printf 'FRAME\n0123456789abFRAME\n01234'; exit 0 ;;
  status) printf 'FRAME\n0123456789ab'; exit 3 ;;
  killed) printf 'FRAME\n0123456789abFRAME\n0123'; kill -9 $$ ;;
  garbage) printf 'FRAME\n0123456789abJUNK\n'; exit 0 ;;
  hang) exec sleep 30 ;;
esac
)");
    fs::permissions(p, fs::perms::owner_all);
    fs::permissions(dir / "ffprobe", fs::perms::owner_all);
    return p;
  }();
  return path;
}

struct FakeRun {
  int frames = 0;
  bool ended_early = false;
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
    r.ended_early = (*s)->ended_early();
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

// How the video child ended decides what its pictures are: the end of the
// file, a read cut short (the pictures kept, `ended_early`), or a failed read.
TEST(FfpipeChildren, TheVideoChildsExitJudgesItsEnd) {
  struct Case {
    const char* mode;
    const char* duration;
    int frames;
    bool ended_early;
    const char* error;  // empty for none
  };
  for (Case c : {
           Case{"clean", "0.12", 2, false, ""},
           Case{"partial", "0.12", 1, true, ""},  // a picture cut short
           Case{"garbage", "0.12", 1, true, ""},  // the stream broke off
           // Well before the stream's end, whatever the status (ffmpeg
           // decodes a file cut short to the cut and exits 0); at its end,
           // an error status says nothing, and with no duration known it
           // says the child gave up.
           Case{"clean", "2.00", 2, true, ""},
           Case{"status", "2.00", 1, true, ""},
           Case{"status", "0.12", 1, false, ""},
           Case{"status", "N/A", 1, true, ""},
           Case{"killed", "0.12", 1, false, "ffmpeg ended by signal 9 (Killed) while reading the video"},
           // A child that ends before its stream begins says how.
           Case{"nothing_killed", "0.12", 0, false, "ffmpeg ended by signal 9 (Killed) while reading the video"},
           Case{"nothing_status", "0.12", 0, false, "ffmpeg exited with status 2 before the video began"},
       }) {
    ScopedEnv d("FAKE_FFMPEG_DURATION", c.duration);
    const FakeRun r = run_fake(c.mode);
    const std::string what = std::string(c.mode) + " " + c.duration;
    EXPECT_EQ(r.frames, c.frames) << what;
    EXPECT_EQ(r.ended_early, c.ended_early) << what;
    EXPECT_EQ(r.error ? r.error->message() : "", c.error) << what;
  }
  // A stop signal to us ends the children: that end is the run's stop, not
  // a failed read.
  const auto& stop = stop::stop_flag();
  stop->store(true);
  const FakeRun r = run_fake("killed");
  stop->store(false);
  EXPECT_EQ(r.frames, 1);
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_FALSE(r.ended_early);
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
  // ffprobe reports the fields read, and only those.
  EXPECT_EQ(probe,
            "ffprobe -v error -hide_banner -of json -show_entries format=format_name,start_time,duration"
            ":stream=index,codec_type,pix_fmt,width,height,sample_aspect_ratio,field_order,color_range,"
            "color_space,color_primaries,color_transfer,sample_rate,channels,channel_layout,start_time,duration,"
            "nb_frames"
            ":stream_disposition=attached_pic:stream_side_data=side_data_type,rotation:stream_tags=DURATION "
            "file:-i weird name.mp4");
  // The run that describes the first picture, with a showinfo of its own tag.
  EXPECT_TRUE(first.starts_with("-nostdin -hide_banner -nostats -v info -threads 1 -i file:-i weird "
                                "name.mp4 -map 0:V:0 -frames:v 1 -vf showinfo@"))
      << first;
  // The video child's showinfo has a tag of its own too, another one.
  const std::string head = "-nostdin -hide_banner -nostats -v info -i file:-i weird name.mp4 -map 0:V:0 -vf "
                           "settb=AVTB,showinfo@";
  ASSERT_TRUE(video.starts_with(head)) << video;
  const std::string tag = video.substr(head.size(), 16);
  EXPECT_EQ(video.substr(head.size() + 16),
            "=checksum=0 -fps_mode passthrough -f yuv4mpegpipe -strict -1 -pix_fmt yuv420p - "
            "-map 0:a:0? -c copy -f null -");
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
  EXPECT_EQ(first.find(tag), std::string::npos);
}

TEST(FfpipeChildren, AudioKeepsWholeSampleFramesAndItsExitJudgesItsEnd) {
  struct Case {
    const char* mode;
    const char* duration;  // of the file, in seconds
    std::size_t frames;    // sample frames delivered by the first call, 0 for absent
    bool ended_early;
    const char* error;  // of the call after them, empty for none
  };
  for (Case c : {Case{"audio", "N/A", 2, false, ""}, Case{"audio", "2.00", 2, true, ""},
                 Case{"audio_status", "2.00", 2, true, ""}, Case{"audio_seven", "2.00", 0, false, ""},
                 Case{"audio_killed", "2.00", 2, false,
                      "ffmpeg ended by signal 9 (Killed) while reading the audio"}}) {
    ScopedEnv prog("ZINVO_FFMPEG", fake_ffmpeg().c_str());
    ScopedEnv m("FAKE_FFMPEG_MODE", c.mode);
    ScopedEnv d("FAKE_FFMPEG_DURATION", c.duration);
    auto s = FfmpegSource::open("x");
    ASSERT_TRUE(s) << s.error();
    std::vector<float> out;
    auto t = (*s)->read_audio(out);
    if (c.frames > 0) {
      ASSERT_TRUE(t) << c.mode << ": " << t.error();
      EXPECT_TRUE(t->has_value()) << c.mode;
      EXPECT_EQ(out.size(), 2 * c.frames) << c.mode;
      t = (*s)->read_audio(out);  // the stream has ended
    }
    EXPECT_EQ(out.size(), 2 * c.frames) << c.mode;
    EXPECT_EQ((*s)->ended_early(), c.ended_early) << c.mode;
    if (*c.error) {
      ASSERT_FALSE(t) << c.mode;
      EXPECT_EQ(t.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(t) << c.mode << ": " << t.error();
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
