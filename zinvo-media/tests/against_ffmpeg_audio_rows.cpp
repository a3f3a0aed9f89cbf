// Rows of the table against ffmpeg (see against_ffmpeg.hpp) for channel
// layouts: a tone in each channel, folded to stereo by both back ends and
// held against ffmpeg's `-ac 2` of the same file. AAC in the layouts of up
// to 8 channels ffmpeg's own encoder takes (it writes 3.1, 4.1, 5.0(side), 6.1, 7.0 and
// more with a program config that libavcodec reports as channels in no
// named order), PCM in Matroska (which keeps no channel mask) of 3 to 8
// channels, a first-order ambisonic Opus track, and a chained Ogg Opus
// whose links share a serial number.
#include <string>
#include <vector>

#include "against_ffmpeg.hpp"

namespace zinvo::testing::against_ffmpeg {
namespace {

// Eight channels in no named order are taken as 7.1, and 7.1 and the other
// layouts with two surround pairs share each side's surround weight between
// the pairs where ffmpeg gives each pair its own: their surround channels
// come out 3.8 dB below ffmpeg's, their front channels 2.2 dB above.
constexpr double kTwoSurroundPairsDb = 4.0;

std::vector<Row> layout_rows() {
  struct Aac {
    const char* layout;
    std::size_t channels;
    double db = 0.1;
  };
  const Aac aac[] = {
      {"mono", 1},
      {"stereo", 2},
      {"2.1", 3},
      {"3.0", 3},
      {"3.0(back)", 3},
      {"4.0", 4},
      {"quad", 4},
      {"quad(side)", 4},
      {"3.1", 4},
      {"5.0", 5},
      {"5.0(side)", 5},
      {"4.1", 5},
      {"5.1", 6},
      {"5.1(side)", 6},
      {"6.0", 6},
      {"6.0(front)", 6},
      {"hexagonal", 6},
      {"6.1", 7},
      {"6.1(back)", 7},
      {"6.1(front)", 7},
      {"7.0", 7},
      {"7.0(front)", 7},
      {"7.1", 8, kTwoSurroundPairsDb},
      {"7.1(wide)", 8, kTwoSurroundPairsDb},
      {"7.1(wide-side)", 8, kTwoSurroundPairsDb},
      {"octagonal", 8, kTwoSurroundPairsDb},
      // hexadecagonal (16 channels) is left out: ffmpeg's fold drops its
      // wide pair, which ours keeps on its sides.
  };
  std::vector<Row> rows;
  for (const Aac& a : aac) {
    std::vector<std::string> make = tones_input(a.channels, a.layout);
    make.insert(make.end(), {"-c:a", "aac", "-b:a", std::to_string(64 * a.channels) + "k"});
    rows.push_back({.name = std::string("aac ") + a.layout + ".m4a",
                    .make = make,
                    .channel_db = a.db,
                    .channels = a.channels});
  }
  for (std::size_t n = 3; n <= 8; ++n) {
    std::vector<std::string> make = tones_input(n, "");
    make.insert(make.end(), {"-c:a", "pcm_s16le"});
    rows.push_back({.name = "pcm " + std::to_string(n) + " channels.mkv",
                    .make = make,
                    .channel_db = n == 8 ? kTwoSurroundPairsDb : 0.1,
                    .channels = n});
  }
  // A 360° video's sound field (Opus mapping family 2): ffmpeg's fold-down
  // refuses the layout, so the reference is its decoding of W (the first
  // tone) on both sides; the directional components stay out.
  std::vector<std::string> field = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25"};
  for (const std::string& a : tones_input(4, "4.0")) field.push_back(a);
  field.insert(field.end(), {"-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                             "libopus", "-mapping_family", "2", "-b:a", "256k"});
  rows.push_back({.name = "ambisonic 1 video.mkv",
                  .make = field,
                  .channel_db = 0.1,
                  .channels = 4,
                  .channel_reference = "pan=stereo|c0=c0|c1=c0"});
  // One Ogg Opus recording joined to itself three times: its links share a
  // serial number (the muxer's bit-exact mode numbers the stream the same
  // in each part), so the demuxer hands on each later link's headers as
  // packets. 6 s of sound, no silence at the joins (ffmpeg's decode keeps
  // each later link's 6.5 ms of pre-skip).
  const std::vector<std::string> link = {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:d=2",
                                         "-c:a", "libopus", "-fflags", "+bitexact", "-f", "ogg"};
  rows.push_back({.name = "one link joined to itself 3 times.opus",
                  .parts = {link, link, link},
                  .counts = true,
                  .seconds = 6.0});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Layouts, AgainstFfmpeg, ::testing::ValuesIn(layout_rows()), row_name);

}  // namespace
}  // namespace zinvo::testing::against_ffmpeg
