// probe and ingest: the printed probe records and their duration notation,
// the reader's diagnostic log, the ingest report lines, the frame limit that
// cancels, and failures that leave no output behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "cli_util.hpp"
#include "probe_text.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/media/mf_diag.hpp"

namespace zinvo::cli {
namespace {

namespace fs = std::filesystem;
using cli_test::lines;
using cli_test::run_cli;

// Tiny media made once per test process by Debian's ffmpeg.
fs::path media(const std::string& name) {
  // The folder and the table are static, so each name is built on its first request and later
  // tests get the same path. Callers must treat the files as read-only and write their own output
  // elsewhere.
  static const fs::path dir = zinvo::testing::make_temp_dir("cli-media");
  static std::map<std::string, fs::path> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25"};
  const std::vector<std::string> tone = {"-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=44100"};
  std::vector<std::string> args = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel",
                                   "error",           "-nostdin",     "-y"};
  // Appends to the shared ffmpeg command line. A branch below either only adds arguments and falls
  // through to the run at the end, or writes its file itself, records it in `made` and returns
  // early.
  const auto add = [&](const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
  };
  if (name == "av.mkv") {  // 1 s, mono 44.1 kHz
    // Both lavfi inputs run without end, so the `-t` on the output is what stops ffmpeg.
    add(video), add(tone),
        add({"-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac"});
  } else if (name == "jump.mkv") {  // 4 s; the sound's stamps jump by 3 h after ten blocks
    // No `-t` here, because it would cut off the sound blocks whose stamps lie hours ahead. The
    // length comes from the tone's own duration and from 100 frames at 25 fps, both 4 s. The
    // filter adds 10800 s (3 x 3600), divided by TB to count in stream ticks, and its comma is
    // escaped because a bare one would start a new filter.
    add(video), add({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4"}),
        add({"-frames:v", "100", "-af", "asetpts=PTS+gte(N\\,10)*10800/TB", "-c:v", "libx264",
             "-preset", "ultrafast", "-c:a", "flac", "-frame_size", "1024"});
  } else if (name == "half.ts") {  // 3 s of a transport stream
    // 3 s at 25 fps is 75 frames, which the joined file doubles to 150.
    add(video), add(tone), add({"-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "mp2"});
  } else if (name == "joined.ts") {  // two recordings joined as cat joins them
    // A transport stream has no header or index covering the whole file, so plain concatenation
    // still reads. The second copy repeats the first one's stamps, so time starts again half way.
    // The nested call is fine because both statics are already initialised.
    const std::string bytes = zinvo::testing::read_file(media("half.ts"));
    zinvo::testing::write_file(dir / name, bytes + bytes);
    return made[name] = dir / name;
  } else if (name == "sdr.ts" || name == "smpte2085.ts") {  // 10-bit HEVC: BT.709, or HLG in Y'D'zD'x
    // The two files differ only in the colour tags given to x265. Size, depth and codec are the
    // same, and the filter changes just the pixel format, so joining them changes nothing but the
    // colour part way.
    const bool sdr = name == "sdr.ts";
    add(video), add({"-t", "0.4", "-vf", "format=yuv420p10le", "-c:v", "libx265", "-x265-params",
                     sdr ? "log-level=error:colorprim=bt709:transfer=bt709:colormatrix=bt709"
                         : "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=smpte2085",
                     "-f", "mpegts"});
  } else if (name == "refused-part-way.ts") {  // SDR, then a colour neither back end converts
    // SDR comes first so that the file opens and delivers pictures before the reader meets the
    // colour it has to refuse.
    zinvo::testing::write_file(dir / name, zinvo::testing::read_file(media("sdr.ts")) +
                                               zinvo::testing::read_file(media("smpte2085.ts")));
    return made[name] = dir / name;
  } else if (name == "video.mkv") {  // 2 s, 50 frames
    add(video), add({"-t", "2", "-c:v", "libx264", "-preset", "ultrafast"});
  } else if (name == "tone.wav") {
    add(tone), add({"-t", "1", "-ac", "2"});
  } else if (name == "cut.mp4") {  // a 5 s faststart MP4 whose last 40 % are missing
    // Faststart puts the index ahead of the media data, so the shortened file still opens and
    // still claims 5 s while its last samples are gone. Multiplying before dividing keeps the
    // integer arithmetic from rounding the size down early.
    const fs::path whole = media("whole.mp4");
    const std::string bytes = zinvo::testing::read_file(whole);
    zinvo::testing::write_file(dir / name, bytes.substr(0, bytes.size() * 6 / 10));
    return made[name] = dir / name;
  } else if (name == "whole.mp4") {
    // 5 s at 30 fps gives 150 frames, the upper bound in the test of the cut file.
    add({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30"}), add(tone);
    add({"-t", "5", "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac", "-movflags",
         "+faststart"});
  } else if (name == "mute.mkv") {  // av.mkv as PCM whose track says it has 0 channels
    // This branch runs ffmpeg itself, into a helper file that is not recorded in `made`, because
    // the result must be patched before anyone sees it. `-ac 1` matters: the search below looks
    // for a channel count of 1.
    add(video), add(tone), add({"-t", "1", "-ac", "1", "-c:v", "libx264", "-preset", "ultrafast",
                                "-c:a", "pcm_s16le", (dir / "pcm.mkv").string()});
    EXPECT_EQ(zinvo::testing::run_process(args).status, 0);
    std::string bytes = zinvo::testing::read_file(dir / "pcm.mkv");
    // The search starts at the codec ID so that the same three bytes earlier in the file cannot
    // match. They are the element's ID, its size of one byte and its value. Overwriting just the
    // value leaves the file's length and every offset unchanged.
    const auto at = bytes.find(std::string("\x9f\x81\x01", 3), bytes.find("A_PCM"));
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) bytes[at + 2] = 0;  // the Channels element
    zinvo::testing::write_file(dir / name, bytes);
    return made[name] = dir / name;
  } else if (name == "not-media.txt") {
    zinvo::testing::write_file(dir / name, "plain text, not media\n");
    return made[name] = dir / name;
  }
  // The output comes last, and its extension selects the container unless `-f` was given.
  args.push_back((dir / name).string());
  const auto r = zinvo::testing::run_process(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return made[name] = dir / name;
}

// The cases sit on both sides of each switch of notation: 0.0001 stays decimal and 0.00005 becomes
// 5e-5, while 9999999999999998.0, the last double below 1e16, stays decimal and 1e16 does not.
// Whole numbers in decimal form keep a ".0", and 1/3 prints just the digits needed to read the
// same double back.
TEST(ProbeText, DurationNotation) {
  const std::pair<double, const char*> cases[] = {
      {10.0, "10.0"},       {0.00005, "5e-5"},
      {12.5, "12.5"},       {0.04, "0.04"},
      {0.0, "0.0"},         {-3.0, "-3.0"},
      {1e16, "1e16"},       {2.5e-5, "2.5e-5"},
      {0.0001, "0.0001"},   {9999999999999998.0, "9999999999999998.0"},
      {1.5e300, "1.5e300"}, {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(duration_text(v), text) << v;
}

TEST(ProbeText, TheRecordLine) {
  Probe p;
  p.video = VideoProbe{1920, 1080, 30000, 1001, 8, ColorInfo{1, 1, 1, false}, true};
  p.audio = AudioProbe{48000, 2};
  p.duration = 12.5;
  p.backend = kBackendMf;
  EXPECT_EQ(probe_text(p),
            "Probe { video: Some(VideoProbe { width: 1920, height: 1080, fps_num: 30000, fps_den: "
            "1001, depth: 8, "
            "color: ColorInfo { matrix: 1, primaries: 1, transfer: 1, full_range: false }, "
            "hardware: true }), "
            "audio: Some(AudioProbe { rate: 48000, channels: 2 }), duration: 12.5, backend: "
            "\"Media Foundation\" }");
  // A missing stream prints as None, and the duration and back end are still printed.
  p.audio.reset();
  p.video.reset();
  p.backend = kBackendFfmpeg;
  EXPECT_EQ(probe_text(p),
            "Probe { video: None, audio: None, duration: 12.5, backend: \"ffmpeg\" }");
}

TEST(SubtypeName, TableAndGuidText) {
  // A code without a name falls back to the GUID's text. The four characters form a little-endian
  // number, so M, P, 4, 2 (4D 50 34 32) print in reverse as 3234504D.
  EXPECT_EQ(subtype_name(fourcc_guid("MP42")), "3234504D-0000-0010-8000-00AA00389B71");
  EXPECT_EQ(subtype_name(fourcc_guid("NV12")), "NV12");
  EXPECT_EQ(subtype_name(fourcc_guid("HEVS")), "HEVC_ES");
  EXPECT_EQ(subtype_name(fourcc_guid("AV01")), "AV1");
  EXPECT_EQ(subtype_name(fourcc_guid(22)), "RGB32");
  EXPECT_EQ(subtype_name(fourcc_guid(21)), "ARGB32");
  EXPECT_EQ(subtype_name(SubtypeGuid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(ProbeCommand, BothBackEndsOpenTheFile) {
  // Words after the input are ignored. `rfind(text, 0) == 0`, used throughout these tests, means
  // "starts with".
  const auto r = run_cli({"probe", media("av.mkv").string(), "extra", "words"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  const std::string video =
      "Probe { video: Some(VideoProbe { width: 64, height: 48, fps_num: 25, fps_den: 1, depth: 8, "
      "color: ColorInfo "
      "{ matrix: 6, primaries: 1, transfer: 1, full_range: false }, hardware: ";  // untagged SD: BT.601
  // The expected text stops before the hardware value, which depends on the machine. The ffmpeg
  // line below can require false.
  EXPECT_EQ(out[0].rfind("Media Foundation: " + video, 0), 0u) << out[0];
  // The source is mono at 44.1 kHz, so the record gives the format the reader delivers, not the
  // one in the file. The duration is matched only as far as "1.0", which lets a value such as 1.02
  // pass.
  EXPECT_NE(out[0].find("audio: Some(AudioProbe { rate: 48000, channels: 2 }), duration: 1.0"),
            std::string::npos);
  EXPECT_NE(out[0].find("backend: \"Media Foundation\" }"), std::string::npos);
  EXPECT_EQ(out[1].rfind("ffmpeg: " + video + "false })", 0), 0u) << out[1];
  EXPECT_NE(out[1].find("backend: \"ffmpeg\" }"), std::string::npos);

  const auto audio = run_cli({"probe", media("tone.wav").string()});
  ASSERT_EQ(audio.status, 0);
  EXPECT_EQ(lines(audio.out)[0].rfind(
                "Media Foundation: Probe { video: None, audio: Some(AudioProbe { rate: 48000, "
                "channels: 2 }), duration: 1.0, backend: ",
                0),
            0u)
      << audio.out;
}

TEST(ProbeCommand, FailureAddsTheDiagnosticLog) {
  const auto r = run_cli({"probe", media("not-media.txt").string()});
  // The command succeeds even when neither back end opens the file, since the failures are its
  // result. Output order: the failed line, one log line for each of the software and hardware
  // attempts, a blank line, then ffmpeg's.
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines(r.out);
  ASSERT_GE(out.size(), 5u) << r.out;
  EXPECT_EQ(out[0].rfind("Media Foundation: FAILED: open: ", 0), 0u) << out[0];
  EXPECT_EQ(out[1].rfind("open (hw=false): open: ", 0), 0u) << out[1];
  // The hardware attempt looks for a device before opening the file.
  if (!create_hw_device())
    EXPECT_EQ(out[2], "no hardware device");
  else
    EXPECT_EQ(out[2].rfind("open (hw=true): open: ", 0), 0u) << out[2];
  EXPECT_EQ(out[3], "");
  EXPECT_EQ(out[4].rfind("ffmpeg: FAILED: ", 0), 0u) << out[4];

  const auto none = run_cli({"probe"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: missing input\n");
}

TEST(ProbeLog, OpenedReaderListsItsFormat) {
  // Each accepted format is followed by another line that is not checked here, hence the indexes
  // 1, 3 and 5.
  const std::string log = open_mf_reader(media("video.mkv"));
  const auto l = lines(log);
  ASSERT_GE(l.size(), 6u) << log;
  EXPECT_EQ(l[0], "hw=false native[0] H264 profile 66") << log;  // ultrafast: constrained Baseline
  EXPECT_EQ(l[1], "hw=false set NV12 -> Ok(())");
  EXPECT_EQ(l[3], "hw=false set IYUV -> Ok(())");
  EXPECT_EQ(l[5], "hw=false set RGB32 -> Ok(())");
  // Audio only: the reader opens, no native line, five refused formats.
  const auto audio = lines(open_mf_reader(media("tone.wav")));
  ASSERT_GE(audio.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(audio[i].find(" -> Err(\"Stream not found\")"), std::string::npos) << audio[i];
}

TEST(IngestCommand, VideoAndAudio) {
  const fs::path out = zinvo::testing::make_temp_dir("ingest") / "av.znv";
  const auto r = run_cli({"ingest", media("av.mkv").string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto l = lines(r.out);
  ASSERT_EQ(l.size(), 3u) << r.out;
  EXPECT_EQ(l[0], "[Media Foundation] video 64x48 8-bit 25.000 fps  duration 1.00s");
  EXPECT_EQ(l[1], "[Media Foundation] audio 48000 Hz 2 ch -> 48000 Hz stereo");
  EXPECT_EQ(l[2].rfind("ingested 25 frames + ", 0), 0u) << l[2];
  EXPECT_NE(l[2].find(" -> " + out.string() + " ("), std::string::npos) << l[2];
  EXPECT_EQ(l[2].substr(l[2].size() - 4), " MB)");
  // The progress output still ends with a newline when no progress line was printed.
  EXPECT_EQ(r.err, "\n");  // under a second: no progress line
  auto reader = ContainerReader::open(out);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->meta().video->frames, 25u);
  // Without `-q` the quality stored is 3.2.
  EXPECT_EQ((*reader)->meta().video->quality, 3.2f);
  EXPECT_EQ(fs::directory_iterator(out.parent_path())->path(), out);  // nothing else left
}

TEST(IngestCommand, AFileCutShortKeepsWhatReadsAndSaysSo) {
  const fs::path out = zinvo::testing::make_temp_dir("ingest") / "cut.znv";
  const auto r = run_cli({"ingest", media("cut.mp4").string(), out.string(), "-q", "proxy"});
  // A truncated input counts as success with a warning, so callers have to read stderr to learn of
  // it.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string warning =
      "warning: " + media("cut.mp4").string() + ": the file ends early: kept ";
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" s of 5.0"), std::string::npos) << r.err;
  auto reader = ContainerReader::open(out);
  ASSERT_TRUE(reader);
  const std::uint64_t frames = (*reader)->meta().video->frames;
  // The bounds are loose because 60 % of the bytes is not 60 % of the frames: more than one second
  // must survive, but not all 150 frames.
  EXPECT_GT(frames, 30u);
  EXPECT_LT(frames, 150u);
}

TEST(IngestCommand, SoundThatCannotBeReadIsSaid) {
  const fs::path out = zinvo::testing::make_temp_dir("ingest") / "mute.znv";
  const auto r = run_cli({"ingest", media("mute.mkv").string(), out.string(), "-q", "proxy"});
  // Unreadable sound does not fail the ingest: all 25 pictures are still written.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: " + media("mute.mkv").string() + ": the sound cannot be read\n"),
            std::string::npos)
      << r.err;
  auto reader = ContainerReader::open(out);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->meta().video->frames, 25u);
}

TEST(IngestCommand, VideoOnlyAtLossless) {
  const fs::path out = zinvo::testing::make_temp_dir("ingest") / "v.znv";
  const auto r = run_cli({"ingest", media("video.mkv").string(), out.string(), "-q", "lossless"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto l = lines(r.out);
  // Without sound there is no audio line, so the report is two lines instead of three.
  ASSERT_EQ(l.size(), 2u) << r.out;
  EXPECT_EQ(l[1].rfind("ingested 50 frames + 0 audio samples in ", 0), 0u) << l[1];
  auto reader = ContainerReader::open(out);
  ASSERT_TRUE(reader);
  // Lossless is stored as quality 0.
  EXPECT_EQ((*reader)->meta().video->quality, 0.0f);
}

TEST(IngestCommand, FrameLimitCancels) {
  // 50 is exactly the clip's length. Reaching the limit cancels even on the last frame, so just a
  // limit of 51 or more lets this clip finish.
  for (const char* limit : {"10", "50"}) {
    SCOPED_TRACE(limit);
    const fs::path dir = zinvo::testing::make_temp_dir("ingest");
    const auto r =
        run_cli({"ingest", media("video.mkv").string(), (dir / "o.znv").string(), "-n", limit});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.out).size(), 1u);  // the video line only
    const auto err = lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0].rfind("  Video " + std::string(limit) + "/50 frames  ", 0), 0u) << err[0];
    EXPECT_NE(err[0].find(" ms/frame"), std::string::npos);
    EXPECT_EQ(err[1], "error: cancelled");
    // Cancelling removes the unfinished output too.
    EXPECT_TRUE(fs::is_empty(dir));
  }
  // Above the frame count the limit is never reached.
  const fs::path dir = zinvo::testing::make_temp_dir("ingest");
  EXPECT_EQ(
      run_cli({"ingest", media("video.mkv").string(), (dir / "o.znv").string(), "-n", "51"}).status,
      0);
}

// Sound whose stamps jump by hours is refused at once (neither source fills
// the gap first), nothing written; two recordings joined end to end are
// both kept, as ffmpeg keeps them.
TEST(IngestCommand, StampsThatJumpOrStartAgain) {
  const fs::path dir = zinvo::testing::make_temp_dir("ingest");
  const auto r = run_cli({"ingest", media("jump.mkv").string(), (dir / "o.znv").string()});
  EXPECT_EQ(r.status, 1);
  // The jump lands at about 10800 s, so "108" matches the start of the stamp without fixing its
  // later digits.
  EXPECT_NE(r.err.find("error: audio time stamp gap too large: block at 108"), std::string::npos)
      << r.err;
  // Switching to ffmpeg would announce itself with this text, so its absence shows that the
  // refusal was final.
  EXPECT_EQ(r.err.find("read with ffmpeg instead"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir));

  const auto j = run_cli({"ingest", media("joined.ts").string(), (dir / "j.znv").string()});
  ASSERT_EQ(j.status, 0) << j.err;
  auto reader = ContainerReader::open(dir / "j.znv");
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->meta().video->frames, 150u);
  // Twice 3 s of sound, with 0.05 s (2400 sample frames) allowed for the codec's block sizes.
  EXPECT_NEAR(static_cast<double>((*reader)->meta().audio->frames) / 48000, 6.0, 0.05);
}

// A colour that neither back end converts, met part way: the in-process
// reader's refusal is the pipe's too, said once, and nothing is written.
TEST(IngestCommand, AColourRefusedPartWayIsSaidOnce) {
  const fs::path dir = zinvo::testing::make_temp_dir("ingest");
  const auto r = run_cli({"ingest", media("refused-part-way.ts").string(), (dir / "o.znv").string()});
  EXPECT_EQ(r.status, 1);
  const std::string refusal = "colour matrix 11 (SMPTE ST 2085) over transfer 18 (HLG) cannot be converted to BT.709";
  EXPECT_NE(r.err.find("error: unsupported: " + refusal), std::string::npos) << r.err;
  // The first and last match being at the same place means the text occurs once. The check above
  // must come with it, since two failed searches would also compare equal.
  EXPECT_EQ(r.err.find(refusal), r.err.rfind(refusal)) << r.err;
  EXPECT_EQ(r.err.find("read with ffmpeg instead"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(IngestCommand, Failures) {
  const fs::path dir = zinvo::testing::make_temp_dir("ingest");
  const auto r = run_cli({"ingest", media("not-media.txt").string(), (dir / "o.znv").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // When both readers fail, the one error line carries both reasons, the in-process reader's first
  // and ffmpeg's after the semicolon.
  EXPECT_EQ(r.err.rfind("error: FFmpeg libraries: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("; ffmpeg: "), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir));

  // A missing output argument is a usage error with status 2, unlike the status 1 of a failed
  // ingest.
  EXPECT_EQ(run_cli({"ingest", media("av.mkv").string()}).status, 2);
  // An output folder that does not exist: the writer's error, nothing made.
  const auto missing =
      run_cli({"ingest", media("av.mkv").string(), (dir / "no" / "o.znv").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace zinvo::cli
