// Rows of transport streams whose sound or pictures begin later than
// libavformat's default probe reads (a recording that starts part way
// through a programme): past its 7 s of the stream that starts first, and,
// at a high bit rate, past its first 5 MB. That probe leaves the late
// stream without a sample rate (or a picture size, with the time base as
// its frame rate); both back ends probe such a file again, further, and
// read it as ffmpeg does, on the default path and through each back end,
// within a bound.
#include <string>
#include <vector>

#include "against_ffmpeg.hpp"

namespace zinvo::testing::against_ffmpeg {
namespace {

constexpr Backends kEvery = Backends(kBoth | kDefault);

// 160x96 H.264 pictures for `video` seconds and AAC for `audio` seconds in
// a transport stream, one of them starting `late` seconds after the other
// (`audio_late`: the sound). The pictures flash white at each whole second
// plus 0.6 s, but not before the sound starts, and the sound beeps then.
std::vector<std::string> late_start(bool audio_late, double late, double video, double audio) {
  const std::string gate = audio_late ? "*gte(N\\," + std::to_string(static_cast<int>(late * 25)) + ")" : "";
  const std::vector<std::string> pictures = {
      "-f", "lavfi", "-i",
      "color=c=0x202020:s=160x96:r=25:d=" + std::to_string(video) +
          ",format=yuv420p,geq=lum='if(eq(mod(N\\,25)\\,15)" + gate + "\\,235\\,32)':cb=128:cr=128"};
  const std::vector<std::string> sound = {
      "-f", "lavfi", "-i",
      "aevalsrc='if(between(mod(t\\,1)\\,0.6\\,0.64)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:d=" + std::to_string(audio)};
  std::vector<std::string> a = {"-itsoffset", std::to_string(late)};
  const auto& first = audio_late ? pictures : sound;
  const auto& second = audio_late ? sound : pictures;
  a.insert(a.begin(), first.begin(), first.end());
  a.insert(a.end(), second.begin(), second.end());
  a.insert(a.end(), {"-map", audio_late ? "0:v" : "1:v", "-map", audio_late ? "1:a" : "0:a", "-c:v", "libx264",
                     "-c:a", "aac", "-f", "mpegts"});
  return a;
}

const Row kProbeRows[] = {
    // Sound from 8 s to 12 s of 12 s of pictures: kept at its place, the
    // cache's sound as long as ffmpeg's decode with its start filled
    // (aresample=async=1:first_pts=0), in step with the pictures.
    {.name = "late audio.ts",
     .make = late_start(true, 8.0, 12.0, 4.0),
     .backends = kEvery,
     .counts = true,
     .seconds = 12.0,
     .sync_ms = 10.0},
    // 2 s of pictures from 8 s of 10 s of sound: 50 pictures at 25 fps (not
    // at the 90 kHz time base), and the sound from the first picture on,
    // where the cache starts.
    {.name = "late video.ts",
     .make = late_start(false, 8.0, 2.0, 10.0),
     .backends = kEvery,
     .counts = true,
     .seconds = 2.0,
     .fps = 25.0,
     .sync_ms = 10.0},
    // Pictures from 64 s, past even the wider probe: refused, never cached
    // at the time base's rate (the in-process reader cannot decode what it
    // has not probed either).
    {.name = "pictures past the probe.ts",
     .make = late_start(false, 64.0, 1.0, 65.0),
     .backends = Backends(kPipe | kDefault),
     .error = "ffprobe finds no picture of the video stream of"},
    // 19 Mbit/s of noise pictures, 3 s, with the sound from 2.5 s: more than
    // 5 MB come before its first packet.
    {.name = "late audio at a high bit rate.ts",
     .make = {"-f", "lavfi", "-i", "nullsrc=s=320x240:r=25:d=3,geq=lum='random(1)*255':cb=128:cr=128", "-itsoffset",
              "2.5", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=0.5", "-map", "0:v", "-map", "1:a", "-c:v",
              "mpeg2video", "-q:v", "1", "-g", "1", "-c:a", "aac", "-f", "mpegts"},
     .backends = kEvery,
     .counts = true,
     .seconds = 3.0},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Probe, AgainstFfmpeg, ::testing::ValuesIn(kProbeRows), row_name);

}  // namespace zinvo::testing::against_ffmpeg
