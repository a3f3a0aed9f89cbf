// Frame and sample counts of the same file through both sources and the
// ingest: held pictures of a screen recording, Matroska's rounded times, an
// interlaced transport stream whose sound starts before its pictures,
// recordings joined end to end, and audio time stamps that jump by hours;
// the runs of stamps that start again, and the pipe's text it reads them by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "stamp_runs.hpp"
#include "samples.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/mf.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using zinvo::testing::make_temp_dir;
using zinvo::testing::onsets;
using zinvo::testing::run_process;

const fs::path kFfmpeg = "/usr/bin/ffmpeg";

const fs::path& dir() {
  static const fs::path d = make_temp_dir("backend-timing");
  return d;
}

// Runs ffmpeg with `args` and the output `name` (in the test folder) last.
fs::path ffmpeg(const std::string& name, std::vector<std::string> args) {
  std::vector<std::string> argv = {kFfmpeg.string(), "-hide_banner", "-loglevel",
                                   "error",          "-nostdin",     "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back((dir() / name).string());
  const auto r = run_process(argv);
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  return dir() / name;
}

struct Counts {
  std::uint64_t frames = 0, samples = 0;
  std::string error;
  std::vector<double> onsets;  // seconds at which the left channel starts to sound
};

Counts ingest_with(std::unique_ptr<MediaSource> source, const fs::path& path) {
  Counts c;
  static int n = 0;
  fs::path out = dir() / std::to_string(++n);
  out += ".znv";
  auto r = transcode_to_cache(*source, path, out, Quality::proxy(),
                              [](const TranscodeProgress&) { return true; });
  if (!r) {
    c.error = r.error().message();
    return c;
  }
  c.frames = r->meta.video ? r->meta.video->frames : 0;
  c.samples = r->meta.audio ? r->meta.audio->frames : 0;
  if (auto reader = ContainerReader::open(out); reader && c.samples) {
    std::vector<float> stereo(c.samples * 2);
    (*reader)->read_audio(0, stereo);
    c.onsets = onsets(stereo);
  }
  return c;
}

// The file through the in-process reader and through the ffmpeg pipe.
std::pair<Counts, Counts> both(const fs::path& path) {
  auto mf = MfSource::open(path);
  auto ff = FfmpegSource::open(path);
  EXPECT_TRUE(mf) << mf.error();
  EXPECT_TRUE(ff) << ff.error();
  if (!mf || !ff) return {};
  return {ingest_with(std::move(*mf), path), ingest_with(std::move(*ff), path)};
}

TEST(BackendTiming, BothSourcesGiveTheSameFramesAndSamples) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const std::string tone = "sine=frequency=440:sample_rate=44100:duration=6";
  struct Case {
    fs::path file;
    std::uint64_t frames;  // 0: not checked against a figure
  } cases[] = {
      // A screen recording: ten pictures at 30 fps, then each held a second;
      // ffmpeg's fps=30 gives 151 pictures.
      {ffmpeg("held.mp4", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30:d=5.5", "-f", "lavfi", "-i",
                           tone, "-vf", "select='lt(n\\,10)+not(mod(n\\,30))'", "-fps_mode",
                           "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                           "-shortest"}),
       151},
      // Matroska keeps times in milliseconds: 29.97 and 25 fps, with sound.
      {ffmpeg("ntsc.mkv", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30000/1001:d=2", "-f", "lavfi",
                           "-i", tone, "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                           "flac"}),
       60},
      {ffmpeg("pal.mkv", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=2", "-f", "lavfi", "-i",
                          tone, "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                          "libopus"}),
       50},
      {ffmpeg("vfr.mkv", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1", "-vf",
                          "setpts=N/25/TB+gte(N\\,12)*(N-12)/25/TB", "-fps_mode", "passthrough",
                          "-c:v", "libx264", "-preset", "ultrafast"}),
       0},
      // Interlaced MPEG-2 in a transport stream: sound and pictures start
      // at different times.
      {ffmpeg("interlaced.ts", {"-f", "lavfi", "-i", "testsrc2=s=720x576:r=25:d=2", "-f", "lavfi",
                                "-i", tone, "-t", "2", "-vf", "setfield=tff",
                                "-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1",
                                "-c:a", "mp2"}),
       50},
      // Ogg is read with its own stamps in the pipe as well (its format may
      // start them again).
      {ffmpeg("theora.ogg", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=2", "-f", "lavfi", "-i",
                             tone, "-t", "2", "-c:v", "libtheora", "-c:a", "libvorbis"}),
       50},
  };
  for (const Case& c : cases) {
    const auto [mf, ff] = both(c.file);
    EXPECT_EQ(mf.error, "") << c.file;
    EXPECT_EQ(ff.error, "") << c.file;
    EXPECT_EQ(ff.frames, mf.frames) << c.file;
    EXPECT_EQ(ff.samples, mf.samples) << c.file;
    if (c.frames) {
      EXPECT_EQ(mf.frames, c.frames) << c.file;
    }
  }
}

// Two 6 s recordings, each with a beep at 1 s, joined end to end as `cat`
// joins them: the stamps start again at the join. Both halves are kept by
// both sources (ffmpeg decodes 300 pictures), the second beep comes 6 s
// after the first, with the pictures.
TEST(BackendTiming, JoinedTransportStreamsKeepBothHalvesInStep) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const fs::path half = ffmpeg(
      "half.ts", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=6", "-f", "lavfi", "-i",
                  "aevalsrc='if(between(t\\,1\\,1.1)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:d=6",
                  "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "mp2"});
  const std::string bytes = zinvo::testing::read_file(half);
  const fs::path joined = dir() / "joined.ts";
  zinvo::testing::write_file(joined, bytes + bytes);
  const auto [mf, ff] = both(joined);
  for (const Counts* c : {&mf, &ff}) {
    const char* what = c == &mf ? "in process" : "ffmpeg pipe";
    EXPECT_EQ(c->error, "") << what;
    EXPECT_EQ(c->frames, 300u) << what;
    EXPECT_NEAR(static_cast<double>(c->samples) / 48000, 12.0, 0.05) << what;
    ASSERT_EQ(c->onsets.size(), 2u) << what;
    EXPECT_NEAR(c->onsets[0], 1.0, 0.04) << what;
    EXPECT_NEAR(c->onsets[1], 7.0, 0.04) << what;
  }
  EXPECT_EQ(ff.samples, mf.samples);
}

// Audio stamps that jump by three hours after ten blocks. In Matroska the
// jump is a gap past an hour: both sources refuse it with the ingest's
// message, quickly and in bounded memory (neither fills it first). In a
// transport stream a jump of more than ten seconds is a join: the sound
// goes on without a break.
TEST(BackendTiming, AudioStampsThatJumpByHours) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const std::vector<std::string> jump = {"-f", "lavfi", "-i", "sine=r=44100:d=4", "-af",
                                         "asetpts=PTS+gte(N\\,10)*10800/TB"};
  std::vector<std::string> mkv = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=4"};
  mkv.insert(mkv.end(), jump.begin(), jump.end());
  mkv.insert(mkv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac",
                         "-frame_size", "1024"});
  const auto [mf, ff] = both(ffmpeg("jump.mkv", mkv));
  for (const Counts* c : {&mf, &ff})
    EXPECT_TRUE(c->error.starts_with("audio time stamp gap too large: block at 108"))
        << (c == &mf ? "in process: " : "ffmpeg pipe: ") << c->error;

  // A gap of twenty seconds becomes silence in both, filled by the ingest a
  // second at a time: the same length but for the rounding of the gap to a
  // sample, which each side does on its own.
  const std::vector<std::string> gap = {"-f", "lavfi", "-i", "sine=r=44100:d=4", "-af",
                                        "asetpts=PTS+gte(N\\,10)*20/TB", "-c:a", "flac",
                                        "-frame_size", "1024"};
  const auto [mg, fg] = both(ffmpeg("gap.mkv", gap));
  EXPECT_EQ(mg.error, "");
  EXPECT_EQ(fg.error, "");
  EXPECT_NEAR(static_cast<double>(mg.samples) / 48000, 24.0, 0.05);
  EXPECT_NEAR(static_cast<double>(fg.samples), static_cast<double>(mg.samples), 2);

  std::vector<std::string> ts = jump;
  ts.insert(ts.end(), {"-c:a", "mp2"});
  const auto [mt, ft] = both(ffmpeg("jump.ts", ts));
  for (const Counts* c : {&mt, &ft}) {
    EXPECT_EQ(c->error, "");
    EXPECT_NEAR(static_cast<double>(c->samples) / 48000, 4.0, 0.05);
  }
}

// 44.1 kHz FLAC whose second block is stamped 58 minutes after the first
// (more than ffmpeg's aresample can fill at once): both sources put the
// sound after the gap where its stamp says, and the gap is silence.
TEST(BackendTiming, AGapOfMostOfAnHourKeepsTheSoundAfterItInPlace) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const fs::path file = ffmpeg("gap58.mkv", {"-f", "lavfi", "-i", "sine=r=44100:d=4", "-af",
                                             "asetpts=PTS+gte(N\\,10)*3480/TB", "-c:a", "flac",
                                             "-frame_size", "1024"});
  // Where the second block's stamp puts it, from ffmpeg's own listing.
  const auto listed = run_process({kFfmpeg.string(), "-v", "error", "-i", file.string(), "-map",
                                   "0:a:0", "-c", "copy", "-f", "framecrc", "-"});
  double after = 0;
  for (std::size_t at = 0; at < listed.out.size() && after == 0;) {
    const std::size_t nl = std::min(listed.out.find('\n', at), listed.out.size());
    const std::string line = listed.out.substr(at, nl - at);
    long long dts = 0;
    if (!line.starts_with("#") && std::sscanf(line.c_str(), "0, %lld", &dts) == 1 && dts > 1000)
      after = static_cast<double>(dts) / 1000.0;  // Matroska's milliseconds
    at = nl + 1;
  }
  ASSERT_NEAR(after, 3480.0, 0.1);
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "ffmpeg pipe" : "in process");
    std::unique_ptr<MediaSource> source;
    if (pipe) {
      auto s = FfmpegSource::open(file);
      ASSERT_TRUE(s) << s.error();
      source = std::move(*s);
    } else {
      auto s = MfSource::open(file);
      ASSERT_TRUE(s) << s.error();
      source = std::move(*s);
    }
    const fs::path out = dir() / (pipe ? "gap58-pipe.znv" : "gap58-mf.znv");
    auto r = transcode_to_cache(*source, file, out, Quality::proxy(),
                                [](const TranscodeProgress&) { return true; });
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->meta.audio);
    EXPECT_NEAR(static_cast<double>(r->meta.audio->frames) / 48000, after + 4.0, 0.05);
    // The sound starts again at the stamp, after silence (two seconds of
    // the cache read around it, not all of it).
    auto reader = ContainerReader::open(out);
    ASSERT_TRUE(reader);
    const auto from = static_cast<std::uint64_t>((after - 1.0) * 48000);
    std::vector<float> window(2 * 48000 * 2);
    (*reader)->read_audio(from, window);
    const auto heard = onsets(window);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NEAR(static_cast<double>(from) / 48000 + heard[0], after, 0.01);
    fs::remove(out);
  }
}

}  // namespace
}  // namespace zinvo

namespace zinvo {
namespace {

// A stream's runs: stamps that go on, go back a little from where the
// stream was to go on (reordering within a tenth of a second), start again,
// and jump forward past ten seconds.
TEST(StampRuns, ANewRunFollowsOnFromTheLast) {
  StampRuns runs;
  const struct {
    std::int64_t at, want;  // microseconds: the stamp, and where it lands
  } steps[] = {
      {1'400'000, 1'400'000}, {1'440'000, 1'440'000},
      {1'390'000, 1'390'000},  // 90 ms behind the end of the last one: left as it is
      {1'480'000, 1'480'000},
      {1'430'000, 1'430'000},  // 90 ms behind the latest end: still within the run
      {1'300'000, 1'520'000},  // 220 ms behind: a new run, where the stream was to go on
      {1'340'000, 1'560'000},  // the new run goes on
      {20'000'000, 1'600'000},  // forward by more than ten seconds: another run
      {20'040'000, 1'640'000},
      {28'000'000, 9'600'000},  // forward by less: a gap, kept
  };
  for (const auto& s : steps) EXPECT_EQ(s.at + runs.shift(s.at, 40'000), s.want) << s.at;
  EXPECT_EQ(runs.shift(StampRuns::kNone, 40'000), 9'600'000 - 28'000'000);  // no stamp: the shift
}

// Three pieces joined: pictures of 6 s from 1.4213 s, sound of 6.0373 s
// from 1.4 s (an AAC encoder's extra block). The pictures cross each join
// first; the sound takes their shift there, not one from its own end (which
// would move it 37 ms against the pictures at every join). A run that one
// stream starts far from any join of the others keeps its own shift.
TEST(StampRuns, EveryStreamTakesTheFirstStreamsShiftAtAJoin) {
  StampJoins joins;
  StampRuns video(&joins), audio(&joins);
  const std::int64_t frame = 40'000, block = 21'333;
  std::vector<std::int64_t> video_shifts, audio_shifts;
  for (int piece = 0; piece < 3; ++piece)
    for (std::int64_t t = 1'421'333; t < 7'421'333; t += frame) {
      const std::int64_t s = video.shift(t, frame);
      if (t == 1'421'333) video_shifts.push_back(s);
    }
  for (int piece = 0; piece < 3; ++piece)
    for (std::int64_t t = 1'400'000; t < 7'437'333; t += block) {
      const std::int64_t s = audio.shift(t, block);
      if (t == 1'400'000) audio_shifts.push_back(s);
    }
  EXPECT_EQ(video_shifts, (std::vector<std::int64_t>{0, 6'000'000, 12'000'000}));
  EXPECT_EQ(audio_shifts, video_shifts);
  // Stamps 20 s on, 3 s into the sound of a file whose pictures join only
  // at 6 s: the sound's own run.
  StampJoins other;
  StampRuns pictures(&other), sound(&other);
  for (std::int64_t t = 0; t < 6'000'000; t += frame) pictures.shift(t, frame);
  pictures.shift(100'000, frame);  // a join at 6 s
  sound.shift(0, 3'000'000);
  EXPECT_EQ(sound.shift(23'000'000, block), 3'000'000 - 23'000'000);
}

TEST(FfpipeText, ShowinfoTimesAndTheFilesStart) {
  const std::string tag = "0123abcd4567ef89";
  const auto line = [&](const std::string& text) { return "[showinfo@" + tag + " @ 0x5619] " + text; };
  EXPECT_EQ(ffpipe::showinfo_time(line("n:   3 pts: 120000 pts_time:0.12 pos: 8055 fmt:yuv420p"), tag), 0.12);
  EXPECT_EQ(ffpipe::showinfo_time(line("n:  12 pts:-40000 pts_time:-0.04"), tag), -0.04);
  EXPECT_TRUE(std::isnan(*ffpipe::showinfo_time(line("n:   0 pts:NOPTS"), tag)));
  for (const std::string& other :
       {line("color_range:tv color_space:bt709"), std::string("[mpeg2video @ 0x1] ac-tex damaged at 3 4"),
        std::string("frame=  1 fps=0.0"), std::string("n:   0 pts: 3 (no filter's tag)"),
        // Another filter's lines, or ffmpeg's words where a title, a tag or
        // a name puts them: without the run's own tag.
        std::string("[Parsed_showinfo_1 @ 0x1] n:   0 pts: 9000000"),
        std::string("[showinfo@0123abcd4567ef8a @ 0x1] n:   0 pts: 9000000"),
        "    title           : " + line("n:   0 pts:  9000000 pts_time:9"),
        "x" + line("n:   0 pts: 9000000"), "[showinfo@" + tag + " @ 0x] n:   0 pts: 9000000",
        line("n:   pts: 9000000"), line("config in time_base: 1/1000000, frame_rate: 25/1")})
    EXPECT_FALSE(ffpipe::showinfo_time(other, tag)) << other;
  EXPECT_FALSE(ffpipe::showinfo_time("[showinfo@ @ 0x1] n:   0 pts: 9000000", ""));

  const auto ts = ffpipe::parse_probe_report(testing::probe_report(
      {R"("codec_type": "video", "pix_fmt": "yuv420p", "width": 64, "height": 48)"},
      R"("format_name": "mpegts", "start_time": "1.400000", "duration": "6.020000")"));
  EXPECT_TRUE(ts.restarting_stamps);
  EXPECT_DOUBLE_EQ(ts.start, 1.4);
  const auto mkv = ffpipe::parse_probe_report(testing::probe_report(
      {R"("codec_type": "video", "pix_fmt": "yuv420p", "width": 64, "height": 48)"},
      R"("format_name": "matroska,webm", "start_time": "0.000000", "duration": "2.000000")"));
  EXPECT_FALSE(mkv.restarting_stamps);
  EXPECT_DOUBLE_EQ(mkv.start, 0.0);
  // A transport stream's video child keeps its stamps (the source follows
  // each stream's runs); a Matroska file's uses ffmpeg's time line.
  const auto video = ffpipe::video_arguments(ts, ts.color, "file:x", tag);
  EXPECT_NE(std::find(video.begin(), video.end(), "-copyts"), video.end());
  const auto mkv_video = ffpipe::video_arguments(mkv, mkv.color, "file:x", tag);
  EXPECT_EQ(std::find(mkv_video.begin(), mkv_video.end(), "-copyts"), mkv_video.end());
}

}  // namespace
}  // namespace zinvo
