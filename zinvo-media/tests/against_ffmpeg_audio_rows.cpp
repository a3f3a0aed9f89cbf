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

// A transport stream's bytes without the packets of one PID.
std::string without_pid(const std::string& ts, unsigned pid) {
  std::string out;
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const unsigned p = (static_cast<unsigned char>(ts[at + 1]) & 0x1f) << 8 | static_cast<unsigned char>(ts[at + 2]);
    if (p != pid) out.append(ts, at, 188);
  }
  return out;
}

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
  // Vorbis links that share a serial number: the demuxer hands on each
  // later link's headers as packets, and each later link's first block
  // (stamped a little before 0) sounds. As many samples as ffmpeg decodes
  // however many links: no block is lost at the joins.
  const std::vector<std::string> vorbis = {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:d=2.5",
                                           "-c:a", "libvorbis", "-fflags", "+bitexact", "-f", "ogg"};
  for (const std::size_t links : {6, 20})
    rows.push_back({.name = "vorbis link joined to itself " + std::to_string(links) + " times.ogg",
                    .parts = std::vector<std::vector<std::string>>(links, vorbis),
                    .counts = true,
                    .seconds_tolerance = 0.005});
  // Opus links of their own serial numbers that recur (mono, stereo, mono;
  // ten mono and stereo pairs): each link's first packet drops its
  // pre-skip, and the next link follows on where its sound starts (no
  // silence of that length at each join).
  const auto opus = [](const char* channels, const char* serial) {
    return std::vector<std::string>{"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:d=2", "-c:a",
                                    "libopus", "-ac", channels, "-fflags", "+bitexact", "-serial_offset", serial,
                                    "-f", "ogg"};
  };
  rows.push_back({.name = "mono stereo mono links.opus",
                  .parts = {opus("1", "0"), opus("2", "1"), opus("1", "0")},
                  .counts = true,
                  .seconds_tolerance = 0.005});
  std::vector<std::vector<std::string>> pairs;
  for (int i = 0; i < 10; ++i) pairs.insert(pairs.end(), {opus("1", "0"), opus("2", "1")});
  rows.push_back({.name = "ten mono stereo pairs.opus", .parts = pairs, .counts = true, .seconds_tolerance = 0.005});

  // A stereo advert joined to a 5.1 programme (AC-3 in a transport
  // stream, as broadcast): the stream's layout is 5.1 from the probe on,
  // and every block comes out in it, the stereo ones mixed into it. The
  // whole 6 s of sound, as ffmpeg decodes it.
  const auto programme = [](std::size_t channels, const char* layout) {
    std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25:duration=3"};
    for (const std::string& t : tones_input(channels, layout, 3.0)) a.push_back(t);
    a.insert(a.end(), {"-c:v", "mpeg2video", "-c:a", "ac3", "-f", "mpegts"});
    return a;
  };
  rows.push_back({.name = "stereo then 5.1.ts",
                  .parts = {programme(2, "stereo"), programme(6, "5.1(side)")},
                  .counts = true});

  // A transport stream whose programme table names an audio track that
  // never carries a packet (a recorder that keeps the table but filters
  // the track's packets out) before the track that carries the sound: the
  // pictures and that track's sound, as ffmpeg reads them.
  std::vector<std::string> tracks = {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25:duration=2"};
  for (const char* tone : {"sine=frequency=300:sample_rate=48000:d=2", "sine=frequency=600:sample_rate=48000:d=2"})
    tracks.insert(tracks.end(), {"-f", "lavfi", "-i", tone});
  tracks.insert(tracks.end(), {"-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg2video", "-c:a", "mp2",
                               "-streamid", "1:257", "-f", "mpegts"});
  rows.push_back({.name = "empty audio track.ts",
                  .make = tracks,
                  .counts = true,
                  .patch = [](std::string& ts) { ts = without_pid(ts, 257); }});
  // With that track alone, the pictures alone, as ffmpeg reads them.
  rows.push_back({.name = "only an empty audio track.ts",
                  .make = tracks,
                  .counts = true,
                  .seconds = 0.0,
                  .patch = [](std::string& ts) { ts = without_pid(without_pid(ts, 257), 258); }});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Layouts, AgainstFfmpeg, ::testing::ValuesIn(layout_rows()), row_name);

}  // namespace
}  // namespace zinvo::testing::against_ffmpeg
