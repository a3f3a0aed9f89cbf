// Rows of the table against ffmpeg (against_ffmpeg.hpp) for launchers that
// stand between the pipe and ffmpeg: one that copies ffmpeg's messages to a
// log on their way, one that holds all of them back until ffmpeg has ended
// (each picture's line then comes long after the picture), and one that
// leaves a helper of its own holding the pipes after ffmpeg has ended.
#include "against_ffmpeg.hpp"

namespace zinvo::testing::against_ffmpeg {
namespace {

// Four seconds of flashes and beeps: 100 pictures.
std::vector<std::string> flashes_mkv() {
  auto a = flashes_and_beeps(4.0);
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac"});
  return a;
}

// A launcher that starts `program` with its arguments after `before`, its
// messages going through `relay` (a command reading them on its standard
// input and writing them on its standard error), if any.
std::string launcher(const std::string& program, const std::string& before, const std::string& relay = "") {
  return "#!/bin/bash\n" + before + "exec " + program + " \"$@\"" + (relay.empty() ? "" : " 2> >(" + relay + ")") +
         "\n";
}

const std::string kHelper = "sleep 60 &\n";

const Row kRelayRows[] = {
    {.name = "messages copied to a log.mkv", .make = flashes_mkv(), .backends = kPipe, .counts = true,
     .sync_ms = 10.0, .pipe_ffmpeg_script = launcher("/usr/bin/ffmpeg", "", "tee -a \"$0.log\" >&2")},
    {.name = "messages held to the end.mkv", .make = flashes_mkv(), .backends = kPipe, .counts = true,
     .sync_ms = 10.0, .pipe_ffmpeg_script = launcher("/usr/bin/ffmpeg", "", "held=$(cat); printf '%s\\n' \"$held\" >&2")},
    {.name = "helper holding the pipes.mkv", .make = flashes_mkv(), .backends = kPipe, .counts = true,
     .sync_ms = 10.0, .pipe_ffmpeg_script = launcher("/usr/bin/ffmpeg", kHelper),
     .pipe_ffprobe_script = launcher("/usr/bin/ffprobe", kHelper)},
};

INSTANTIATE_TEST_SUITE_P(Relay, AgainstFfmpeg, ::testing::ValuesIn(kRelayRows), row_name);

}  // namespace
}  // namespace zinvo::testing::against_ffmpeg
