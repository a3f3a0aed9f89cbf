// Sound of media made as cameras and phones make it, through both sources,
// the ingest and an export: beeps after a gap in the audio time stamps (an
// MKV with audio cut out, a transport stream with damage in the middle)
// stay with the pictures, and surround layouts fold to stereo by their named
// positions as ffmpeg's normalised fold-down does, never past full scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "sink_test_util.hpp"
#include "samples.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/mf.hpp"
#include "zinvo/media/mf_sink.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using zinvo::testing::make_temp_dir;
using zinvo::testing::onsets;
using zinvo::testing::run_process;

const fs::path kFfmpeg = "/usr/bin/ffmpeg";

// Runs ffmpeg with `args` and the output `out` last.
void ffmpeg(std::vector<std::string> args, const fs::path& out) {
  std::vector<std::string> argv = {kFfmpeg.string(), "-hide_banner", "-loglevel",
                                   "error",          "-nostdin",     "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out.string());
  const auto r = run_process(argv);
  ASSERT_EQ(r.status, 0) << out << ": " << r.err;
}

// ffmpeg's own decoding of the first audio stream to 48 kHz stereo float,
// through `filter`.
std::vector<float> ffmpeg_audio(const fs::path& in, const std::string& filter) {
  const fs::path raw = make_temp_dir("ref") / "a.f32";
  std::vector<std::string> args = {"-i", in.string(), "-map", "0:a:0"};
  if (!filter.empty()) args.insert(args.end(), {"-af", filter});
  args.insert(args.end(), {"-ac", "2", "-ar", "48000", "-f", "f32le"});
  ffmpeg(args, raw);
  const std::string bytes = zinvo::testing::read_file(raw);
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// The sound of the cache container that the ingest makes with `source`.
std::vector<float> ingested_audio(MediaSource& source, const fs::path& path) {
  const fs::path out = make_temp_dir("cache") / "c.znv";
  auto r = transcode_to_cache(source, path, out, Quality::proxy(),
                              [](const TranscodeProgress&) { return true; });
  EXPECT_TRUE(r) << r.error();
  if (!r) return {};
  auto reader = ContainerReader::open(out);
  EXPECT_TRUE(reader);
  if (!reader || !(*reader)->meta().audio) return {};
  std::vector<float> samples((*reader)->meta().audio->frames * 2);
  (*reader)->read_audio(0, samples);
  return samples;
}

// Both sources of a file, opened.
struct Sources {
  std::unique_ptr<MediaSource> mf, ff;
};
Sources open_both(const fs::path& path) {
  Sources s;
  auto mf = MfSource::open(path);
  auto ff = FfmpegSource::open(path);
  EXPECT_TRUE(mf) << mf.error();
  EXPECT_TRUE(ff) << ff.error();
  if (mf) s.mf = std::move(*mf);
  if (ff) s.ff = std::move(*ff);
  return s;
}

// Beeps of 0.1 s at whole seconds from 1 s on, with a flash of the picture
// at each: what a clapper gives a camera.
const std::string kFlashes =
    "color=c=black:size=64x48:rate=30,geq=lum='if(lt(mod(T\\,1)\\,0.1)*gte(T\\,0.9)\\,235\\,16)':"
    "cb=128:cr=128";
std::string beeps(double seconds) {
  return "aevalsrc='if(lt(mod(t\\,1)\\,0.1)*gte(t\\,0.9)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:d=" +
         std::to_string(seconds);
}

// The beeps of `got` against those of ffmpeg's aresample=async=1 decoding
// (`want`): as many, each within one frame at 30 fps, and one second apart
// from the first within one frame.
void expect_beeps_in_step(const std::vector<double>& got, const std::vector<double>& want,
                          std::size_t count, const char* what) {
  ASSERT_EQ(want.size(), count) << "reference decoding";
  ASSERT_EQ(got.size(), count) << what;
  for (std::size_t k = 0; k < count; ++k) {
    EXPECT_NEAR(got[k], want[k], 1.0 / 30) << what << " beep " << k;
    EXPECT_NEAR(got[k] - got[0], static_cast<double>(k), 1.0 / 30) << what << " beep " << k;
  }
}

TEST(AudioSync, BeepsAfterAGapInTheTimeStampsStayWithThePictures) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  // Beeps at 1, 2 and 3 s; the audio between 1.4 and 1.7 s is cut out and
  // its time stamps keep the gap.
  const fs::path dir = make_temp_dir("gap");
  const fs::path mkv = dir / "gap.mkv";
  ffmpeg({"-f", "lavfi", "-i", kFlashes, "-f", "lavfi", "-i", beeps(4), "-t", "4", "-af",
          "aselect='not(between(t\\,1.4\\,1.7))'", "-c:v", "libx264", "-preset", "ultrafast",
          "-c:a", "aac"},
         mkv);
  const auto want = onsets(ffmpeg_audio(mkv, "aresample=async=1:first_pts=0"));
  Sources s = open_both(mkv);
  ASSERT_TRUE(s.mf && s.ff);
  const auto a = ingested_audio(*s.mf, mkv);
  const auto b = ingested_audio(*s.ff, mkv);
  expect_beeps_in_step(onsets(a), want, 3, "in-process reader");
  expect_beeps_in_step(onsets(b), want, 3, "ffmpeg pipe");
  // The gap is silence of its own length: the sound is as long as the file.
  EXPECT_NEAR(static_cast<double>(a.size()) / 96000, 4.0, 0.05);
  EXPECT_NEAR(static_cast<double>(b.size()) / 96000, 4.0, 0.05);
}

TEST(AudioSync, DamageInTheMiddleOfATransportStreamKeepsTheLaterBeepsInStep) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = make_temp_dir("ts");
  const fs::path whole = dir / "whole.ts";
  ffmpeg({"-f", "lavfi", "-i", kFlashes, "-f", "lavfi", "-i", beeps(5), "-t", "5", "-c:v",
          "mpeg2video", "-c:a", "mp2", "-b:a", "192k"},
         whole);
  // 3 % of the packets cut out half way through (between the second and
  // the third beep), as a broken recording or a bad transmission leaves it.
  const std::string bytes = zinvo::testing::read_file(whole);
  const std::size_t packets = bytes.size() / 188;
  const std::size_t from = packets / 2 * 188, to = (packets / 2 + packets * 3 / 100) * 188;
  const fs::path ts = dir / "damaged.ts";
  zinvo::testing::write_file(ts, bytes.substr(0, from) + bytes.substr(to));
  const auto want = onsets(ffmpeg_audio(ts, "aresample=async=1:first_pts=0"));
  Sources s = open_both(ts);
  ASSERT_TRUE(s.mf && s.ff);
  expect_beeps_in_step(onsets(ingested_audio(*s.mf, ts)), want, 4, "in-process reader");
  expect_beeps_in_step(onsets(ingested_audio(*s.ff, ts)), want, 4, "ffmpeg pipe");
}

// Peak and RMS of one channel of interleaved stereo, from `skip` frames on.
struct Level {
  double peak = 0, rms = 0;
};
Level level(const std::vector<float>& stereo, int channel, std::size_t skip = 4800) {
  Level l;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = skip; i + 4800 < stereo.size() / 2; ++i, ++n) {
    const double v = stereo[2 * i + channel];
    l.peak = std::max(l.peak, std::abs(v));
    sum += v * v;
  }
  l.rms = n ? std::sqrt(sum / static_cast<double>(n)) : 0;
  return l;
}
double db(double ratio) { return 20 * std::log10(ratio); }

TEST(AudioFold, SurroundFoldsLikeFfmpegsNormalisedFoldDownAndNeverClips) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = make_temp_dir("fold");
  const std::string tone = "sine=frequency=1000:sample_rate=48000";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // the audio of the file
    double peak_db_tolerance;       // against ffmpeg's fold; 7.1 averages its two surround pairs
  };
  const Case cases[] = {
      // Six channels of one 1 kHz sine at 0.5 peak, LFE included.
      {"same51.m4a",
       {"-f", "lavfi", "-i", tone, "-af", "volume=4,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0",
        "-c:a", "aac", "-b:a", "384k"},
       0.5},
      // Distinct tones on every channel of 5.1(side), in a 48 kHz PCM file.
      {"tones51.wav",
       {"-f", "lavfi", "-i",
        "aevalsrc='0.4*sin(2*PI*300*t)|0.4*sin(2*PI*500*t)|0.4*sin(2*PI*700*t)|0.4*sin(2*PI*60*t)|"
        "0.4*sin(2*PI*1100*t)|0.4*sin(2*PI*1300*t)':s=48000:c=5.1(side)",
        "-c:a", "pcm_f32le"},
       0.5},
      // 7.1 at 44.1 kHz, distinct tones, every channel at full scale.
      {"tones71.flac",
       {"-f", "lavfi", "-i",
        "aevalsrc='sin(2*PI*300*t)|sin(2*PI*500*t)|sin(2*PI*700*t)|sin(2*PI*60*t)|sin(2*PI*1100*t)|"
        "sin(2*PI*1300*t)|sin(2*PI*1700*t)|sin(2*PI*1900*t)':s=44100:c=7.1",
        "-c:a", "flac"},
       1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-t", "1"});
    ffmpeg(args, file);
    const auto want = ffmpeg_audio(file, "aresample=rematrix_maxval=1");
    Sources s = open_both(file);
    ASSERT_TRUE(s.mf && s.ff);
    EXPECT_GT(s.mf->probe().audio->channels, 2u);
    EXPECT_EQ(s.mf->probe().audio->channels, s.ff->probe().audio->channels);
    const auto a = ingested_audio(*s.mf, file);
    const auto b = ingested_audio(*s.ff, file);
    ASSERT_GT(a.size(), 48000u);
    // The same table for both sources: the same samples.
    ASSERT_NEAR(static_cast<double>(a.size()), static_cast<double>(b.size()), 256.0);
    float worst = 0;
    for (std::size_t i = 0; i + 512 < std::min(a.size(), b.size()); ++i)
      worst = std::max(worst, std::abs(a[i] - b[i]));
    EXPECT_LT(worst, 1e-3f);
    for (int ch = 0; ch < 2; ++ch) {
      const Level got = level(a, ch), ref = level(want, ch);
      EXPECT_LE(got.peak, 1.0) << "channel " << ch;
      EXPECT_NEAR(db(got.peak / ref.peak), 0.0, c.peak_db_tolerance) << "channel " << ch;
      EXPECT_NEAR(db(got.rms / ref.rms), 0.0, c.peak_db_tolerance) << "channel " << ch;
    }
  }
}

// Surround layouts as cameras record them (LPCM in MOV, which keeps the
// layout), with sound on one or two named channels: the fold puts it on the
// sides ffmpeg's normalised fold-down does, at its levels, through both
// sources; a side ffmpeg leaves silent stays silent.
TEST(AudioFold, OtherLayoutsFoldByTheirNamedPositionsAsFfmpegDoes) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = make_temp_dir("named");
  const std::string t = "0.5*sin(2*PI*1000*t)", low = "0.5*sin(2*PI*60*t)";
  struct Case {
    const char* layout;
    std::string channels;  // aevalsrc's expressions, one per channel
  };
  const Case cases[] = {
      {"3.0", "0|0|" + t},            // the centre alone: both sides at -16.7 dB RMS
      {"4.0", "0|0|" + t + "|0"},     // the centre alone
      {"4.0", "0|0|0|" + t},          // the back centre alone
      {"5.0", "0|0|" + t + "|0|0"},   // the centre alone
      {"5.0(side)", "0|0|0|0|" + t},  // the right surround alone
      {"6.1", "0|0|0|0|0|0|" + t},    // the right surround alone: the left stays silent
      {"2.1", t + "|0|" + low},       // front left and LFE: left at full level, right silent
      {"quad", t + "|0|0|" + t},      // front left and back right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + ": " + c.channels);
    const fs::path file = dir / "f.mov";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-f", "lavfi", "-i",
            "aevalsrc='" + c.channels + "':s=48000:c=" + c.layout, "-t", "1", "-c:v", "libx264",
            "-preset", "ultrafast", "-c:a", "pcm_s16le"},
           file);
    const auto want = ffmpeg_audio(file, "aresample=rematrix_maxval=1");
    Sources s = open_both(file);
    ASSERT_TRUE(s.mf && s.ff);
    EXPECT_FALSE(s.mf->probe().audio->positions.empty());
    EXPECT_EQ(s.mf->probe().audio->positions, s.ff->probe().audio->positions);
    for (MediaSource* source : {s.mf.get(), s.ff.get()}) {
      SCOPED_TRACE(source->probe().backend);
      const auto got = ingested_audio(*source, file);
      ASSERT_GT(got.size(), 48000u);
      for (int ch = 0; ch < 2; ++ch) {
        const Level a = level(got, ch), ref = level(want, ch);
        if (ref.rms < 1e-4) {
          EXPECT_LT(a.rms, 1e-4) << "channel " << ch << " should be silent";
        } else {
          EXPECT_NEAR(db(a.rms / ref.rms), 0.0, 0.5) << "channel " << ch;
          EXPECT_LE(a.peak, 1.0) << "channel " << ch;
        }
      }
    }
  }
}

// aevalsrc's expressions for `n` channels that sound one at a time, each
// alone for 0.4 s of its own half second: a 440 Hz tone at 0.5 peak.
std::string tone_in_each_channel(unsigned n) {
  std::string e;
  for (unsigned k = 0; k < n; ++k) {
    if (k > 0) e += "|";
    e += "0.5*sin(2*PI*440*t)*between(t\\," + std::to_string(0.5 * k + 0.05) + "\\," +
         std::to_string(0.5 * k + 0.45) + ")";
  }
  return e;
}

// The RMS level in dB of each side of 48 kHz stereo while channel `k` of
// tone_in_each_channel sounds alone (its middle 0.2 s); -200 for silence.
std::array<double, 2> levels_of_channel(const std::vector<float>& stereo, unsigned k) {
  std::array<double, 2> out{};
  const std::size_t from = 24000 * k + 7200, to = from + 9600;
  for (int side = 0; side < 2; ++side) {
    double sum = 0;
    for (std::size_t i = from; i < to && 2 * i + 1 < stereo.size(); ++i)
      sum += static_cast<double>(stereo[2 * i + side]) * stereo[2 * i + side];
    const double rms = std::sqrt(sum / static_cast<double>(to - from));
    out[side] = rms > 1e-10 ? db(rms) : -200.0;
  }
  return out;
}

// Each channel sounding alone lands where ffmpeg's normalised fold-down puts
// it: a side ffmpeg leaves silent (below -50 dB) stays below -40 dB, the
// other within `tolerance_db` of ffmpeg's level; through both sources.
void expect_each_channel_as_ffmpeg_folds(const fs::path& file, unsigned n, double tolerance_db) {
  const auto want = ffmpeg_audio(file, "aresample=rematrix_maxval=1");
  Sources s = open_both(file);
  ASSERT_TRUE(s.mf && s.ff);
  ASSERT_EQ(s.mf->probe().audio->channels, n);
  EXPECT_EQ(s.ff->probe().audio->channels, n);
  EXPECT_EQ(s.mf->probe().audio->positions.size(), n);
  EXPECT_EQ(s.mf->probe().audio->positions, s.ff->probe().audio->positions);
  for (MediaSource* source : {s.mf.get(), s.ff.get()}) {
    SCOPED_TRACE(source->probe().backend);
    const auto got = ingested_audio(*source, file);
    ASSERT_GE(got.size(), std::size_t{48000} * n - 14400);  // to the last channel's middle
    for (unsigned k = 0; k < n; ++k) {
      const auto a = levels_of_channel(got, k), ref = levels_of_channel(want, k);
      for (int side = 0; side < 2; ++side) {
        if (ref[side] < -50)
          EXPECT_LT(a[side], -40) << "channel " << k << " side " << side << " should be silent";
        else
          EXPECT_NEAR(a[side], ref[side], tolerance_db) << "channel " << k << " side " << side;
      }
    }
  }
}

// PCM in a WAV whose header has no channel mask, 3 to 8 channels (the
// table against ffmpeg holds the other files of channels in no named
// order): both sources take them as libavutil's default layout for their
// count, as ffmpeg does, and each channel lands on the side ffmpeg's
// fold-down puts it. Eight channels are taken as 7.1, whose side and back
// pairs share their side's surround weight where ffmpeg gives each pair its
// own (3.8 dB).
TEST(AudioFold, ChannelsOfAWaveWithoutAMaskFoldAsFfmpegTakesThem) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = make_temp_dir("unnamed");
  for (unsigned n = 3; n <= 8; ++n) {
    SCOPED_TRACE(std::to_string(n) + " channels");
    const fs::path mkv = dir / ("pcm" + std::to_string(n) + ".mkv");
    const fs::path wav = dir / ("pcm" + std::to_string(n) + ".wav");
    ffmpeg({"-f", "lavfi", "-i",
            "aevalsrc='" + tone_in_each_channel(n) + "':s=48000:d=" + std::to_string(0.5 * n),
            "-c:a", "pcm_s16le"},
           mkv);
    // Matroska keeps no mask: its channels copied without a layout guessed
    // for them.
    ffmpeg({"-guess_layout_max", "0", "-i", mkv.string(), "-c", "copy"}, wav);
    const auto described =
        run_process({kFfmpeg.string(), "-hide_banner", "-guess_layout_max", "0", "-i", wav.string()});
    ASSERT_NE(described.err.find(", " + std::to_string(n) + " channels, s16"), std::string::npos)
        << described.err;
    expect_each_channel_as_ffmpeg_folds(wav, n, n == 8 ? 4.0 : 0.1);
  }
}

TEST(AudioFold, AnExportOfAFoldedSourceStaysUnderFullScale) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  // The file: six channels of a 1 kHz sine at 0.5 peak, imported
  // and exported; ffmpeg's fold-down of it peaks near -6 dBFS.
  const fs::path dir = make_temp_dir("foldexport");
  const fs::path file = dir / "s51.mp4";
  ffmpeg({"-f",   "lavfi",   "-i",      "testsrc2=size=64x64:rate=25",
          "-f",   "lavfi",   "-i",      "sine=frequency=1000:sample_rate=48000",
          "-t",   "1",       "-af",     "volume=4,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0",
          "-c:v", "libx264", "-preset", "ultrafast",
          "-c:a", "aac",     "-b:a",    "384k"},
         file);
  auto mf = MfSource::open(file);
  ASSERT_TRUE(mf) << mf.error();
  const auto cached = ingested_audio(**mf, file);
  ASSERT_GE(cached.size(), 2u * 25 * 1920);

  ExportSettings settings;
  settings.width = 64, settings.height = 64, settings.fps_num = 25, settings.fps_den = 1;
  settings.bitrate = 300000, settings.audio_bitrate = 192000, settings.codec = kExportH264;
  const fs::path out = dir / "out.mp4";
  {
    auto sink = MfSink::create(out, settings);
    ASSERT_TRUE(sink) << sink.error();
    for (unsigned i = 0; i < 25; ++i) {
      const auto p = sink_test::nv12_picture(64, 64, i, 64);
      ASSERT_TRUE((*sink)->write_video(p.y, p.uv, p.stride));
      ASSERT_TRUE((*sink)->write_audio(
          std::span<const float>(cached).subspan(std::size_t{i} * 3840, 3840)));
    }
    ASSERT_TRUE((*sink)->finish());
  }
  const auto exported = ffmpeg_audio(out, "");
  for (int ch = 0; ch < 2; ++ch) {
    const Level l = level(exported, ch);
    EXPECT_LT(db(l.peak), -4.5) << "channel " << ch;  // before: +1.5 dBFS, clipped
    EXPECT_GT(db(l.peak), -7.5) << "channel " << ch;
  }
}

}  // namespace
}  // namespace zinvo
