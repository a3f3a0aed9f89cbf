// Rows of time stamps: a gap of most of an hour in the sound, a jump of
// days, recordings joined end to end (transport streams whose sound runs
// longer than their pictures, a chained Ogg Opus, a piece that starts a
// little before the previous one ends).
#include "against_ffmpeg.hpp"

namespace zinvo::testing::against_ffmpeg {
namespace {

// `args` with `more` after them.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A 6 s recording with flashes and beeps, H.264 and AAC in a transport
// stream: the AAC encoder's extra block makes the sound 37 ms longer than
// the pictures.
std::vector<std::string> recording(double seconds, std::vector<std::string> more = {}) {
  auto a = with(flashes_and_beeps(seconds), {"-c:v", "libx264", "-c:a", "aac", "-f", "mpegts"});
  return with(a, more);
}

const Row kTimingRows[] = {
    // 44.1 kHz FLAC whose second block is stamped 58 minutes after the first:
    // the gap is silence of its own length (ffmpeg's decode leaves it out).
    {.name = "gap58.mkv",
     .make = {"-f", "lavfi", "-i", "sine=r=44100:d=4", "-af", "asetpts=PTS+gte(N\\,10)*3480/TB", "-c:a", "flac",
              "-frame_size", "1024"},
     .counts = true,
     .seconds = 3484.0},
    // A stamp 144 hours on (past ffmpeg's own threshold, which drops it): a
    // gap past an hour, refused by both.
    {.name = "jump144.mkv",
     .make = with(flashes_and_beeps(4.0, 44100), {"-af", "asetpts=PTS+gte(N\\,10)*518400/TB", "-c:v", "libx264",
                                                  "-preset", "ultrafast", "-c:a", "flac", "-frame_size", "1024"}),
     .error = "audio time stamp gap too large: block at 518400"},
    // Three recordings joined with `cat`: the sound stays with the pictures
    // after every join, and is as long as they are.
    {.name = "joined3.ts",
     .parts = {recording(6.0), recording(6.0), recording(6.0)},
     .counts = true,
     .seconds = 18.0,
     .sync_ms = 10.0},
    // Three 2 s Ogg Opus files chained: 6 s of sound, no silence at the joins.
    {.name = "chain.opus",
     .parts = {{"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:d=2", "-c:a", "libopus", "-f", "ogg"},
               {"-f", "lavfi", "-i", "sine=frequency=600:sample_rate=48000:d=2", "-c:a", "libopus", "-f", "ogg"},
               {"-f", "lavfi", "-i", "sine=frequency=900:sample_rate=48000:d=2", "-c:a", "libopus", "-f", "ogg"}},
     .counts = true},
    // A second piece whose pictures start 50 ms before the first's end (its
    // decoding stamps further back): every picture kept, as ffmpeg's fps
    // filter counts them, and the sound with them (as long as they are:
    // ffmpeg's decode keeps both pieces' sound whole, overlap and all).
    {.name = "back50.ts",
     .parts = {recording(3.0), recording(3.0, {"-output_ts_offset", "2.95"})},
     .counts = true,
     .seconds = 6.0,
     .sync_ms = 10.0},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Timing, AgainstFfmpeg, ::testing::ValuesIn(kTimingRows), row_name);

}  // namespace zinvo::testing::against_ffmpeg
