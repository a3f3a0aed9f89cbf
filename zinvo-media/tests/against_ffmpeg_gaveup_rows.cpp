// Rows of the table against ffmpeg (against_ffmpeg.hpp) for files that
// ffprobe gives up on part way (a stream whose decoder will not open, or a
// stand-in that gives up on any file), on the default path and through the
// pipe: a cut is said with the seconds kept, a turned interlaced picture is
// deinterlaced before it is turned, and recordings joined end to end keep
// all their sound.
#include "against_ffmpeg.hpp"

namespace zinvo::testing::against_ffmpeg {
namespace {

// A 10 s file of flashes and beeps, H.264 with sound of `audio_codec`,
// these further arguments, patched by `patch` and cut to `share` of its
// bytes: what was there is kept, the cut said with the seconds kept of the
// file's 10, and the sound that cannot be decoded said too.
Row cut(const std::string& name, const std::string& audio_codec, std::vector<std::string> more,
        std::function<void(std::string&)> patch, double share) {
  auto make = flashes_and_beeps(10.0);
  make.insert(make.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", audio_codec});
  make.insert(make.end(), more.begin(), more.end());
  return {.name = name, .make = make, .backends = Backends(kPipe | kDefault), .counts = true,
          .frames_tolerance = 1, .seconds = 0.0, .ends_early = true, .keep_share = share, .patch = std::move(patch),
          .note = " s of 10.00 s; the sound cannot be read"};
}
Row cut_mp4(double share) {
  return cut("xhe aac cut at " + std::to_string(static_cast<int>(share * 100)) + ".mp4", "aac",
             {"-movflags", "+faststart"}, xhe_aac(0), share);
}
Row cut_mkv(double share) {
  return cut("no channels cut at " + std::to_string(static_cast<int>(share * 100)) + ".mkv", "pcm_s16le", {},
             no_channels(), share);
}

// One second of flashes and beeps as a transport stream of its own clock,
// in BT.709 at limited range or BT.601 at full range.
std::vector<std::string> ts_second(bool bt601_full) {
  auto a = flashes_and_beeps(1.0);
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  if (bt601_full)
    a.insert(a.end(), {"-color_range", "pc", "-colorspace", "smpte170m", "-color_primaries", "smpte170m",
                       "-color_trc", "smpte170m"});
  else
    a.insert(a.end(), {"-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc",
                       "bt709"});
  a.insert(a.end(), {"-f", "mpegts"});
  return a;
}

// The display matrix of an MP4's first track (its tkhd box) set to a
// quarter turn, as a phone held upright writes it (ffprobe's rotation 90).
void turned(std::string& bytes) {
  const auto tkhd = bytes.find("tkhd");
  const std::string one("\x00\x01\x00\x00", 4), upright = one + std::string(12, '\0') + one;
  const auto at = tkhd == std::string::npos ? tkhd : bytes.find(upright, tkhd);
  if (at == std::string::npos || at > tkhd + 64) return ADD_FAILURE() << "no upright matrix in tkhd";
  bytes.replace(at, 20, std::string("\x00\x00\x00\x00\xff\xff\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00"
                                    "\x00\x00\x00\x00", 20));
}

const std::string kGivesUp = "#!/bin/sh\necho {\nexit 1\n";

const Row kGaveUpRows[] = {
    cut_mp4(0.3), cut_mp4(0.6), cut_mp4(0.9), cut_mkv(0.3), cut_mkv(0.6), cut_mkv(0.9),
    // 25i top field first, turned a quarter: deinterlaced, then turned, as
    // ffmpeg's bwdif then transpose give it (ffmpeg's own turn of the
    // picture undone first).
    {.name = "xhe aac interlaced turned.mp4",
     .make = {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=50", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000", "-t", "2", "-vf", "tinterlace=interleave_top,fieldorder=tff",
              "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-flags", "+ilme+ildct",
              "-top", "1", "-c:a", "aac"},
     .backends = Backends(kPipe | kDefault), .picture_db = 40.0,
     .picture_chain = "transpose=clock,bwdif=mode=send_frame:parity=tff:deint=all,transpose=cclock",
     .counts = true, .seconds = 0.0,
     .patch = [](std::string& bytes) {
       turned(bytes);
       xhe_aac(0)(bytes);
     }},
    // Four recordings of a second each joined end to end, each of its own
    // clock and of other colours than the one before, read with an ffprobe
    // that gives up: every second of sound is kept, in step. Each
    // recording's sound begins with the encoder's priming block, which
    // ffmpeg's decode of the whole keeps and the join places under the end
    // of the recording before; its fps filter drops a picture at a join.
    {.name = "gave up join.ts", .parts = {ts_second(false), ts_second(true), ts_second(false), ts_second(true)},
     .backends = Backends(kBoth | kDefault), .counts = true, .frames_tolerance = 3, .seconds_tolerance = 0.1,
     .sync_ms = 10.0, .pipe_ffprobe_script = kGivesUp},
};

INSTANTIATE_TEST_SUITE_P(GaveUp, AgainstFfmpeg, ::testing::ValuesIn(kGaveUpRows), row_name);

}  // namespace
}  // namespace zinvo::testing::against_ffmpeg
