// Rows of the table against ffmpeg (against_ffmpeg.hpp) for files cut short
// and whole files whose streams end apart: a file is cut when a stream ends
// before what the file's headers state for it (its own length, a count of
// its pictures, the bytes of its sound), or when no stream reaches the
// file's stated end; a stream that stops before another reaches the end is
// no cut. Each cut is said with the seconds kept and the seconds stated.
#include "against_ffmpeg.hpp"

namespace zinvo::testing::against_ffmpeg {
namespace {

// `args` with `more` after them.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Pictures for `video` seconds and a tone for `audio` seconds, encoded by
// `more` (codecs, a stamp offset).
std::vector<std::string> apart(double video, double audio, int rate, const std::vector<std::string>& more) {
  return with({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=" + std::to_string(video), "-f", "lavfi",
               "-i", "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(audio)},
              more);
}

// Every Matroska DURATION tag renamed (a writer that leaves them out).
void untag(std::string& mkv) {
  for (std::size_t at = mkv.find("DURATION"); at != std::string::npos; at = mkv.find("DURATION", at))
    mkv[at] = 'X';
}

const std::vector<std::string> kFlv = {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"};

// A whole FLV file of 10 s pictures and sound whose stamps start at
// `offset` seconds (a live stream recorded part way).
Row late_flv(int offset) {
  return {.name = "stamps from " + std::to_string(offset) + ".flv",
          .make = apart(10.0, 10.0, 44100, with(kFlv, {"-output_ts_offset", std::to_string(offset)})),
          .backends = Backends(kBoth | kDefault), .counts = true};
}

// A 10 s file of flashes and beeps (sound at `rate`), encoded by `more`,
// cut to `share` of its bytes: said, with `note`.
Row cut(const std::string& name, double share, const std::vector<std::string>& more,
        const std::string& note = "the file ends early: kept ", int rate = 48000) {
  return {.name = name, .make = with(flashes_and_beeps(10.0, rate), more), .backends = Backends(kBoth | kDefault),
          .counts = true, .frames_tolerance = 1, .seconds_tolerance = 0.1, .ends_early = true,
          .keep_share = share, .note = note};
}

const Row kCutRows[] = {
    // Whole files whose pictures stop 2 s before the sound, where the
    // headers state no length of a stream of its own (Matroska without its
    // DURATION tags, FLV): the sound reaches the file's end, and nothing is
    // said.
    {.name = "untagged video 2 s shorter.mkv",
     .make = apart(8.0, 10.0, 48000, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac"}),
     .backends = Backends(kBoth | kDefault), .counts = true, .patch = untag},
    {.name = "video 2 s shorter.flv", .make = apart(8.0, 10.0, 44100, kFlv),
     .backends = Backends(kBoth | kDefault), .counts = true},
    late_flv(3), late_flv(10), late_flv(100),
    // Matroska's duration counts from the segment's time 0: an untagged
    // file whose stamps start at 50 s states 53 s for 3 s from its start.
    {.name = "untagged stamps from 50.mkv",
     .make = apart(3.0, 3.0, 48000, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac", "-output_ts_offset",
                                     "50"}),
     .backends = Backends(kBoth | kDefault), .counts = true, .patch = untag},
    // The same cut short: no stream reaches the end.
    {.name = "untagged cut at 40.mkv",
     .make = apart(8.0, 10.0, 48000, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac"}),
     .backends = Backends(kBoth | kDefault), .counts = true, .frames_tolerance = 1, .seconds_tolerance = 0.1,
     .ends_early = true, .keep_share = 0.4, .patch = untag, .note = "the file ends early: kept "},
    // Files whose streams' lengths are stated, or only the file's, cut
    // short: every stream stops before it.
    cut("cut at 60.flv", 0.6, kFlv, "the file ends early: kept ", 44100),
    cut("cut at 60.webm", 0.6, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}),
    cut("cut at 60.mxf", 0.6, {"-c:v", "mpeg2video", "-c:a", "pcm_s16le"}),
    {.name = "cut at 60.mp3",
     .make = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=10", "-c:a", "libmp3lame"},
     .backends = Backends(kBoth | kDefault), .counts = true, .seconds_tolerance = 0.1, .ends_early = true,
     .keep_share = 0.6, .note = " s of 10.03 s"},
    // Whole files whose headers state the streams' lengths: nothing is said.
    // (An AVI whose pictures stop before the sound; a WAV file of ADPCM,
    // whose length is its fact chunk's count of samples, not its bytes over
    // its byte rate.)
    {.name = "whole.avi", .make = with(flashes_and_beeps(2.0), {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}),
     .backends = Backends(kBoth | kDefault), .counts = true},
    {.name = "video shorter.avi", .make = apart(2.0, 4.0, 48000, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}),
     .backends = Backends(kBoth | kDefault), .counts = true},
    {.name = "whole.wav",
     .make = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "pcm_s16le",
              "-metadata", "title=whole"},
     .backends = Backends(kBoth | kDefault), .counts = true},
    {.name = "adpcm.wav", .make = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:a",
                                   "adpcm_ima_wav"},
     .backends = Backends(kBoth | kDefault), .counts = true},
    // AVI states each stream's length in its header, WAV the bytes of its
    // sound, and a fragmented MP4 each fragment's samples: cut, each is
    // said with the seconds kept of those stated.
    cut("cut at 30.avi", 0.3, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}, " s of 10.00 s"),
    {.name = "cut at 30.wav",
     .make = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10", "-c:a", "pcm_s16le"},
     .backends = Backends(kBoth | kDefault), .counts = true, .ends_early = true, .keep_share = 0.3,
     .note = "the file ends early: kept 3.00 s of 10.00 s"},
    cut("cut at 90 fragmented.mp4", 0.9,
        {"-c:v", "libx264", "-preset", "ultrafast", "-g", "20", "-c:a", "aac", "-movflags",
         "frag_keyframe+empty_moov"},
        "the file ends early: kept 9.1"),
};

INSTANTIATE_TEST_SUITE_P(Cut, AgainstFfmpeg, ::testing::ValuesIn(kCutRows), row_name);

}  // namespace
}  // namespace zinvo::testing::against_ffmpeg
