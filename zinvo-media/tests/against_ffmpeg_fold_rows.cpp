// Rows of the table against ffmpeg (see against_ffmpeg.hpp) for streams
// whose blocks change part way: AC-3 whose layout changes at a join (a
// stereo advert and a 5.1 programme, as TV recordings switch at every
// break), each part's tones held against ffmpeg's `-ac 2` fold of that
// part, and chained Ogg Vorbis whose links change their sample rate (a
// recorded internet radio stream), its sound end to end as ffmpeg decodes
// it, without holes.
#include <string>
#include <vector>

#include "against_ffmpeg.hpp"

namespace zinvo::testing::against_ffmpeg {
namespace {

// Each row through both back ends and the ingest's own choice of them.
constexpr auto kEvery = static_cast<Backends>(kBoth | kDefault);
constexpr auto kInProcessAndDefault = static_cast<Backends>(kInProcess | kDefault);

std::vector<Row> fold_rows() {
  std::vector<Row> rows;
  // Three seconds of tones in `layout`, as AC-3 in a transport stream with
  // pictures or as a raw AC-3 stream.
  const auto part = [](std::size_t channels, const char* layout, bool ts) {
    std::vector<std::string> a;
    if (ts) a = {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25:duration=3"};
    for (const std::string& t : tones_input(channels, layout, 3.0)) a.push_back(t);
    if (ts) a.insert(a.end(), {"-c:v", "mpeg2video"});
    a.insert(a.end(), {"-c:a", "ac3", "-f", ts ? "mpegts" : "ac3"});
    return a;
  };
  for (const bool ts : {true, false}) {
    const std::string ext = ts ? ".ts" : ".ac3";
    // Each part's levels half a second into it; the sound is as long as
    // ffmpeg decodes it.
    rows.push_back({.name = "5.1 then stereo levels" + ext,
                    .parts = {part(6, "5.1(side)", ts), part(2, "stereo", ts)},
                    .backends = kEvery,
                    .channel_db = 1.5,
                    .channels = 6,
                    .channel_times = {0.5, 3.5},
                    .counts = true});
    // Raw, its length is ffprobe's guess from the stereo part's bit rate
    // (10 s of its 6 s), which the pipe takes for a stream that ends early:
    // the transport stream holds the pipe's reading of it.
    rows.push_back({.name = "stereo then 5.1 levels" + ext,
                    .parts = {part(2, "stereo", ts), part(6, "5.1(side)", ts)},
                    .backends = ts ? kEvery : kInProcessAndDefault,
                    .channel_db = 1.5,
                    .channels = 6,
                    .channel_times = {0.5, 3.5},
                    .counts = true});
  }
  // An advert break: the programme's layout again after the stereo part.
  rows.push_back({.name = "5.1 stereo 5.1 levels.ts",
                  .parts = {part(6, "5.1(side)", true), part(2, "stereo", true),
                            part(6, "5.1(side)", true)},
                  .backends = kEvery,
                  .channel_db = 1.5,
                  .channels = 6,
                  .channel_times = {0.5, 3.5, 6.5},
                  .counts = true});
  // Vorbis links of 3 s, at 44.1 kHz and 48 kHz in either order, and back
  // to the first rate: each later link's samples follow those before it
  // end to end, as ffmpeg decodes them.
  const auto link = [](int rate) {
    return std::vector<std::string>{"-f", "lavfi", "-i",
                                    "sine=frequency=300:sample_rate=" + std::to_string(rate) + ":d=3",
                                    "-c:a", "libvorbis", "-f", "ogg"};
  };
  rows.push_back({.name = "vorbis 44.1 then 48 kHz.ogg",
                  .parts = {link(44100), link(48000)},
                  .backends = kEvery,
                  .counts = true,
                  .seconds_tolerance = 0.01,
                  .hole_ms = 1.0});
  rows.push_back({.name = "vorbis 48 then 44.1 kHz.ogg",
                  .parts = {link(48000), link(44100)},
                  .backends = kEvery,
                  .counts = true,
                  .seconds_tolerance = 0.01,
                  .hole_ms = 1.0});
  rows.push_back({.name = "vorbis 44.1 48 44.1 kHz.ogg",
                  .parts = {link(44100), link(48000), link(44100)},
                  .backends = kEvery,
                  .counts = true,
                  .seconds_tolerance = 0.01,
                  .hole_ms = 1.0});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Folds, AgainstFfmpeg, ::testing::ValuesIn(fold_rows()), row_name);

}  // namespace
}  // namespace zinvo::testing::against_ffmpeg
