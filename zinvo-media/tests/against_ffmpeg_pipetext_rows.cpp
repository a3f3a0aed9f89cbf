// Rows of the table against ffmpeg (against_ffmpeg.hpp) for what the pipe
// reads of ffmpeg's text and of its children's ends: titles, names, track
// languages and metadata keys that hold ffmpeg's own showinfo and stream
// lines read as the file they name, and a file cut short or a child stopped
// half way is never taken for the end of the file.
#include "against_ffmpeg.hpp"

namespace zinvo::testing::against_ffmpeg {

// The Channels element (0x9F) of the Matroska track of `codec` set to 0: a
// track that claims no channels, whose decoder will not open (ffprobe gives
// up its report at it; ffmpeg reads the other streams).
std::function<void(std::string&)> no_channels(const std::string& codec) {
  return [codec](std::string& bytes) {
    const auto track = bytes.find(codec);
    const auto at = track == std::string::npos ? track : bytes.find(std::string("\x9f\x81\x01", 3), track);
    if (at == std::string::npos) return ADD_FAILURE() << "no Channels element of " << codec;
    bytes[at + 2] = 0;
  };
}

// The AudioSpecificConfig of an MP4's AAC track `n` (from 0, in the order of
// their esds boxes) set to object type 42, xHE-AAC, which phones record and
// ffmpeg 5.1 does not decode (ffprobe gives up its report at it).
std::function<void(std::string&)> xhe_aac(int n) {
  return [n](std::string& bytes) {
    std::size_t esds = 0;
    for (int k = 0; k <= n && esds != std::string::npos; ++k) esds = bytes.find("esds", esds + (k ? 4 : 0));
    // The DecoderSpecificInfo: tag 5, a size of four bytes as ffmpeg writes it.
    const auto info = esds == std::string::npos ? esds : bytes.find(std::string("\x05\x80\x80\x80", 4), esds);
    if (info == std::string::npos || static_cast<unsigned char>(bytes[info + 4]) < 3)
      return ADD_FAILURE() << "no AudioSpecificConfig in esds " << n;
    // Object type 31 + 10 (escaped), 48 kHz, one channel.
    bytes.replace(info + 5, 3, "\xF9\x46\x20", 3);
  };
}

namespace {

// Flashes and beeps for `seconds` with a title, as Matroska.
std::vector<std::string> titled(double seconds, const std::string& title) {
  auto a = flashes_and_beeps(seconds);
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac", "-metadata", "title=" + title,
                     "-metadata:s:v:0", "title=" + title});
  return a;
}

// ffmpeg's lines of a 10-bit video stream with wide pixels, and of an audio
// stream, none of which the file has.
const std::string kStreamLines =
    "Stream #0:7: Video: rawvideo, yuv420p10le, 160x96 [SAR 4:1 DAR 20:3], 25 fps\n"
    "  Stream #0:8: Audio: aac, 48000 Hz, 5.1, fltp\n"
    "  Duration: 01:00:00.00, start: 5.000000";

// Flashes and beeps for `seconds`, as Matroska, with these further
// arguments of ffmpeg's (a track's language, a key).
std::vector<std::string> with(double seconds, std::vector<std::string> more, const std::string& audio_codec = "flac") {
  auto a = flashes_and_beeps(seconds);
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", audio_codec});
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// A stand-in that runs the real ffmpeg, but lets the child whose output is
// `format` stop after `bytes` of it, then kills it ("kill -9 $$") or ends
// it with an error status ("exit 1").
std::string stopping(const std::string& format, std::size_t bytes, const std::string& end) {
  return "#!/bin/sh\nfor a; do [ \"$a\" = " + format + " ] && { /usr/bin/ffmpeg \"$@\" | head -c " +
         std::to_string(bytes) + "; " + end + "; }; done\nexec /usr/bin/ffmpeg \"$@\"\n";
}

// A 10 s Matroska file of flashes and beeps, with these further arguments
// of ffmpeg's, cut to `share` of its bytes.
Row cut(const std::string& name, double share, const std::vector<std::string>& more = {}) {
  return {.name = name, .make = with(10.0, more), .counts = true, .frames_tolerance = 1, .seconds_tolerance = 0.1,
          .ends_early = true, .keep_share = share, .note = "the file ends early: kept "};
}

// A Matroska file of flashes and beeps whose sound is PCM with a track that
// claims no channels, and whose video track has the language `language`.
Row no_channels_row(const std::string& name, const std::string& language) {
  return {.name = name, .make = with(2.0, {"-metadata:s:v:0", "language=" + language}, "pcm_s16le"),
          .backends = Backends(kPipe | kDefault), .picture_db = 30.0, .depth = 8, .counts = true, .seconds = 0.0,
          .patch = no_channels()};
}

// ffprobe stand-ins that fail outright, each run on a file whose title holds
// ffmpeg's stream lines: refused, naming the failure.
Row failing_ffprobe(const std::string& name, const std::string& script, const std::string& error) {
  return {.name = name, .make = titled(2.0, "a\n" + kStreamLines), .backends = kPipe, .error = error,
          .pipe_ffprobe_script = "#!/bin/sh\n" + script + "\n"};
}

const Row kPipeTextRows[] = {
    // A title holding showinfo lines, on one line and on a line of its own.
    {.name = "showinfo title.mkv",
     .make = titled(2.0, "showinfo] n:   0 pts:  9000000 pts_time:9\n[Parsed_showinfo_1 @ 0x1] n:   0 pts: 9000000"),
     .depth = 8, .counts = true, .sync_ms = 10.0},
    // The same words in the file's name, and the name holding lines.
    {.name = "name showinfo] n: 0 pts: 9000000 x.mkv", .make = titled(2.0, "plain"), .counts = true, .sync_ms = 10.0},
    {.name = "b\n[Parsed_showinfo_1 @ 0x1] n:   0 pts: 9000000\n  " + kStreamLines + "\n.mkv",
     .make = titled(2.0, "plain"),
     .picture_db = 30.0, .depth = 8, .counts = true, .sync_ms = 10.0},
    // A title whose further lines are ffmpeg's stream and duration lines, in
    // a file without sound.
    {.name = "stream lines title.mkv",
     .make = {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25", "-t", "2", "-c:v", "libx264", "-preset",
              "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
              "-color_trc", "bt709", "-metadata", "title=a\n" + kStreamLines},
     .picture_db = 30.0, .depth = 8, .counts = true, .seconds = 0.0},
    // Children stopped half way: killed, the read fails and nothing is
    // written; ended with an error status, what came before is kept and the
    // cache says the file ended early.
    {.name = "video child killed.mkv", .make = titled(4.0, "plain"), .backends = kPipe,
     .error = "ffmpeg ended by signal 9 (Killed) while reading the video",
     .pipe_ffmpeg_script = stopping("yuv4mpegpipe", 100000, "kill -9 $$")},
    {.name = "audio child killed.mkv", .make = titled(4.0, "plain"), .backends = kPipe,
     .error = "ffmpeg ended by signal 9 (Killed) while reading the audio",
     .pipe_ffmpeg_script = stopping("f32le", 400000, "kill -9 $$")},
    {.name = "video child failed.mkv", .make = titled(4.0, "plain"), .backends = kPipe, .ends_early = true,
     .pipe_ffmpeg_script = stopping("yuv4mpegpipe", 100000, "exit 1")},
    {.name = "audio child failed.mkv", .make = titled(4.0, "plain"), .backends = kPipe, .ends_early = true,
     .pipe_ffmpeg_script = stopping("f32le", 400000, "exit 1"), .note = "the file ends early: kept 1.04 s of 4.0"},
    // A child that closes its output half way and exits 0 lost the rest
    // all the same, and the note tells what was kept.
    {.name = "video child quit.mkv", .make = titled(4.0, "plain"), .backends = kPipe, .ends_early = true,
     .pipe_ffmpeg_script = stopping("yuv4mpegpipe", 100 + 4614 * 50, "exit 0"),
     .note = "the file ends early: kept 2.00 s of 4.0"},
    {.name = "audio child quit.mkv", .make = titled(4.0, "plain"), .backends = kPipe, .ends_early = true,
     .pipe_ffmpeg_script = stopping("f32le", 400000, "exit 0"), .note = "the file ends early: kept 1.04 s of 4.0"},
    // An MP4 whose index is at the front, cut at 60 %: ffmpeg decodes to the
    // cut and exits 0; both back ends keep what is there and say so.
    {.name = "cut at 60.mp4",
     .make = {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=30", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "libx264", "-preset", "ultrafast",
              "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"},
     .counts = true, .frames_tolerance = 1, .seconds_tolerance = 0.1, .ends_early = true,
     .keep_share = 0.6, .note = "the file ends early: kept 2."},
    // Matroska (its index at the end, or moved to the front) cut at 30, 60
    // and 90 %, and FLAC cut at half: ffmpeg decodes to the cut; both back
    // ends keep what is there and say so with the seconds kept.
    cut("cut at 30.mkv", 0.3), cut("cut at 60.mkv", 0.6), cut("cut at 90.mkv", 0.9),
    cut("cut at 30 cues first.mkv", 0.3, {"-cues_to_front", "1"}),
    cut("cut at 60 cues first.mkv", 0.6, {"-cues_to_front", "1"}),
    cut("cut at 90 cues first.mkv", 0.9, {"-cues_to_front", "1"}),
    {.name = "cut at 50.flac",
     .make = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10", "-c:a", "flac"},
     .counts = true, .ends_early = true, .keep_share = 0.5, .note = "the file ends early: kept 4."},
    // A whole Matroska file whose video track's DURATION tag says twice its
    // length: the file's own duration says it is whole, and nothing is
    // said.
    {.name = "video tag overstated.mkv", .make = with(10.0, {}),
     .counts = true, .sync_ms = 10.0,
     .patch = [](std::string& mkv) {
       const std::size_t at = mkv.find("00:00:10.0", mkv.find("DURATION"));
       if (at != std::string::npos) mkv.replace(at, 10, "00:00:20.0");
     }},
    // Whole Matroska files whose streams end apart: pictures that stop 2 s
    // before the sound, and pictures held a second each after the first
    // ten (a screen recording). Nothing is said of either.
    {.name = "video 2 s shorter.mkv",
     .make = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=4", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-preset", "ultrafast",
              "-c:a", "flac"},
     .counts = true},
    {.name = "held pictures.mkv",
     .make = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=5.5", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=6", "-vf", "select='lt(n\\,10)+not(mod(n\\,30))'",
              "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac", "-shortest"},
     .counts = true},
    // ffmpeg prints a Matroska track's language and an MP4's metadata keys
    // raw, newlines and all, at the start of a line: in its report they
    // pass for its own stream lines. They are values in ffprobe's.
    {.name = "video language.mkv",
     .make = with(2.0, {"-metadata:s:v:0",
                        "language=x): Video: h264, yuv420p10le(progressive), 640x96 [SAR 4:1 DAR 80:3], 25 fps\n"
                        "  Stream #0:9(y"}),
     .picture_db = 30.0, .depth = 8, .counts = true, .sync_ms = 10.0},
    {.name = "video language showinfo.mkv",
     .make = with(2.0, {"-metadata:s:v:0",
                        "language=x\n[Parsed_showinfo_1 @ 0x55d0c8a1b2c0] n:   0 pts:9000000 pts_time:9\n"}),
     .counts = true, .sync_ms = 10.0},
    {.name = "video language newline.mkv", .make = with(2.0, {"-metadata:s:v:0", "language=\n"}),
     .depth = 8, .counts = true, .sync_ms = 10.0},
    {.name = "audio language.mkv",
     .make = with(2.0, {"-metadata:s:a:0", "language=x): Audio: aac, 48000 Hz, 7.1, fltp\n  Stream #0:9(y"}),
     .counts = true, .sync_ms = 10.0},
    {.name = "metadata key.mp4",
     .make = with(2.0, {"-movflags", "use_metadata_tags", "-metadata",
                        "k\n  Stream #0:7[0x7](und): Video: rawvideo, yuv420p10le, 4096x4096 [SAR 4:1 DAR 4:1], "
                        "25 fps=1"},
                  "aac"),
     .picture_db = 30.0, .depth = 8, .counts = true, .sync_ms = 10.0},
    {.name = "metadata key.flac",
     .make = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "flac", "-metadata",
              "k\n  Stream #0:1: Video: rawvideo, yuv420p, 64x48, 25 fps=1"},
     .counts = true},
    // Files that ffprobe gives up on part way (a stream whose decoder will
    // not open), whose languages and keys hold ffmpeg's stream and duration
    // lines: the other streams are read by what ffmpeg's show filters say of
    // them under the run's own names, never by ffmpeg's report.
    {.name = "xhe aac key.mp4",
     .make = with(2.0, {"-movflags", "use_metadata_tags", "-metadata",
                        "k\n  Stream #0:7[0x7](und): Video: rawvideo, yuv420p10le, 4096x4096 [SAR 4:1 DAR 4:1], "
                        "25 fps=1"},
                  "aac"),
     .backends = Backends(kPipe | kDefault), .picture_db = 30.0, .depth = 8, .counts = true, .seconds = 0.0,
     .patch = xhe_aac(0)},
    no_channels_row("no channels video language.mkv",
                    "x): Video: h264, yuv420p10le(progressive), 640x96 [SAR 4:1 DAR 80:3], 25 fps\n  Stream #0:9(y"),
    no_channels_row("no channels pq language.mkv",
                    "x): Video: h264 (High), yuv420p10le(tv, bt2020nc/bt2020/smpte2084, top first), 64x48, 25 fps\n"
                    "  Stream #0:9(y"),
    no_channels_row("no channels newline language.mkv", "\n"),
    // A good AAC track first, whose language forges 7.1 sound, and a
    // second track that claims no channels: the first one's sound is read
    // whole, in step.
    {.name = "no channels aac language.mkv",
     .make = with(2.0, {"-map", "0", "-map", "1", "-map", "1", "-c:a:1", "pcm_s16le", "-metadata:s:a:0",
                        "language=x): Audio: aac, 48000 Hz, 7.1, fltp\n  Stream #0:9(y"},
                  "aac"),
     .backends = Backends(kPipe | kDefault), .depth = 8, .counts = true, .sync_ms = 10.0, .patch = no_channels()},
    // A good AAC track and an xHE-AAC one, with a key forging the file's
    // duration and a start 1.5 s early: the sound stays in step.
    {.name = "xhe aac duration key.mp4",
     .make = with(2.0, {"-map", "0", "-map", "1", "-map", "1", "-movflags", "use_metadata_tags", "-metadata",
                        "k\n  Duration: 00:10:00.00, start: -1.500000, bitrate: 1 kb/s=1"},
                  "aac"),
     .backends = Backends(kPipe | kDefault), .depth = 8, .counts = true, .sync_ms = 10.0, .patch = xhe_aac(1)},
    // Raw pictures in a format no decoder knows (their fourcc patched) beside
    // good sound: refused, never read as a file of sound alone.
    {.name = "undecodable video.mkv",
     .make = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
              "-c:v", "rawvideo", "-pix_fmt", "yuv420p", "-c:a", "flac"},
     .backends = Backends(kPipe | kDefault), .error = "and ffmpeg decodes no picture of its video",
     .patch = [](std::string& bytes) {
       const auto at = bytes.find("I420");
       if (at == std::string::npos) return ADD_FAILURE() << "no fourcc";
       bytes.replace(at, 4, "ZZZZ");
     }},
    // ffprobe giving up part way on a file it reads whole (a stand-in that
    // writes the report's opening brace and exits 1): the same reading.
    {.name = "ffprobe gave up.mkv",
     .make = with(2.0, {"-metadata", "title=a\n" + kStreamLines, "-metadata:s:a:0",
                        "language=x): Audio: aac, 48000 Hz, 7.1, fltp\n  Stream #0:9(y"}),
     .backends = kPipe, .picture_db = 30.0, .depth = 8, .counts = true, .sync_ms = 10.0,
     .pipe_ffprobe_script = "#!/bin/sh\necho {\nexit 1\n"},
    failing_ffprobe("ffprobe exit.mkv", "exit 1", "ffprobe exited with status 1 without a report of"),
    failing_ffprobe("ffprobe killed.mkv", "echo {\nkill -9 $$", "ffprobe ended by signal 9 (Killed) before it reported on"),
    failing_ffprobe("ffprobe cut.mkv", "/usr/bin/ffprobe \"$@\" | head -c 300", "cannot be read"),
    failing_ffprobe("ffprobe long.mkv", "/usr/bin/ffprobe \"$@\"\nhead -c 17000000 /dev/zero | tr '\\0' ' '",
                    "is over 16 MB"),
    failing_ffprobe("ffprobe nested.mkv", "head -c 100000 /dev/zero | tr '\\0' '['", "cannot be read"),
    // ffmpeg's lines coloured (its log forced to colour behind our back):
    // they cannot be read, and the read says so instead of waiting.
    {.name = "coloured lines.mkv", .make = titled(2.0, "plain"), .backends = kPipe,
     .error = "ffmpeg's messages cannot be read",
     .pipe_ffmpeg_script = "#!/bin/sh\nAV_LOG_FORCE_COLOR=1 exec /usr/bin/ffmpeg \"$@\"\n"},
    // A title of many lines makes ffmpeg's report long; ffprobe's is not
    // asked for it.
    {.name = "title of lines.mkv", .make = titled(2.0, std::string(120000, '\n')), .counts = true, .sync_ms = 10.0},
};

INSTANTIATE_TEST_SUITE_P(PipeText, AgainstFfmpeg, ::testing::ValuesIn(kPipeTextRows), row_name);

}  // namespace
}  // namespace zinvo::testing::against_ffmpeg
