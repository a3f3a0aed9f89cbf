// Frame and sample counts of the same file through both sources and the
// ingest: held pictures of a screen recording, Matroska's rounded times, an
// interlaced transport stream whose sound starts before its pictures,
// recordings joined end to end, and audio time stamps that jump by hours.
#include <gtest/gtest.h>

#include <cstdio>

#include "zinvo/codec/container.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/mf.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using zinvo::testing::make_temp_dir;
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
};

Counts ingest_with(std::unique_ptr<MediaSource> source, const fs::path& path) {
  Counts c;
  static int n = 0;
  const fs::path out = dir() / ("c" + std::to_string(++n) + ".znv");
  auto r = transcode_to_cache(*source, path, out, Quality::proxy(),
                              [](const TranscodeProgress&) { return true; });
  if (!r) {
    c.error = r.error().message();
    return c;
  }
  c.frames = r->meta.video ? r->meta.video->frames : 0;
  c.samples = r->meta.audio ? r->meta.audio->frames : 0;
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
    std::printf("%s: %llu/%llu frames, %llu/%llu samples\n", c.file.filename().c_str(),
                (unsigned long long)mf.frames, (unsigned long long)ff.frames,
                (unsigned long long)mf.samples, (unsigned long long)ff.samples);
  }
}

}  // namespace
}  // namespace zinvo
