// One table of files held against the ffmpeg program's own reading of them.
// Each row is a file that ffmpeg makes at test time and what to compare:
// the file goes through the in-process reader and through the ffmpeg pipe
// into a lossless cache, and each cache is measured against what ffmpeg
// gives for the same file (the first picture against ffmpeg's conversion to
// RGB, each channel's level after the fold against its `-ac 2`, frame and
// sample counts against its `fps` filter and decode, flashes against beeps).
// A new kind of file is one more row: the rows of each domain sit in a file
// of their own, instantiated as a prefix of the one suite `AgainstFfmpeg`.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Rows name only the fields they check (designated initializers); the
// others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zinvo::testing::against_ffmpeg {

// The back ends a row goes through: the in-process reader, the ffmpeg pipe
// (forced), and the ingest's own choice (the in-process reader, the pipe
// when that refuses the file or fails while reading).
enum Backends : std::uint8_t { kInProcess = 1, kPipe = 2, kBoth = 3, kDefault = 4 };

// A tone in each channel alone: channel k sounds at tone_hz(k), so one file
// tells where every channel went.
double tone_hz(std::size_t channel);

// The lavfi input of `channels` tones at 48 kHz for `seconds`, one a channel
// (see tone_hz), each at amplitude 0.1, in the layout `layout` (ffmpeg's
// name, as "5.1(side)"; empty: ffmpeg's default layout for the count).
std::vector<std::string> tones_input(std::size_t channels, const std::string& layout, double seconds = 1.0,
                                     int rate = 48000);

struct Row {
  std::string name;               // the file's name; its extension picks ffmpeg's muxer
  std::vector<std::string> make;  // ffmpeg's arguments that make it; the output path is added
  // Or, when given, the arguments of each part: the file is the parts'
  // bytes end to end, as `cat a b c > abc` joins recordings.
  std::vector<std::vector<std::string>> parts;
  Backends backends = kBoth;

  // First picture: the cache's first frame (or picture_frame) turned into RGB by the cache's own
  // colour description (as the renderer turns it) against ffmpeg's first
  // picture of the file after `picture_chain` then RGB (its scale filter
  // reads the matrix and range each decoded picture states, and takes an
  // unstated matrix as BT.601). Checked when picture_db is set: the lowest
  // PSNR over R, G and B, in dB.
  std::optional<double> picture_db;
  std::string picture_chain;      // ffmpeg's filters before the RGB output; may be empty
  // Or a later picture of the cache, against ffmpeg's first picture of
  // another file made by `picture_reference` (as a piece's pictures
  // against those it was made from); empty: the row's own file.
  std::size_t picture_frame = 0;
  std::vector<std::string> picture_reference;
  // And, when set, at most this many levels apart in any of R, G and B
  // wherever ffmpeg's picture is flat (away from edges, where chroma
  // sampling and filters differ by design).
  std::optional<int> picture_levels;
  std::optional<int> depth;       // bits per sample the cache must hold

  // Channels: each tone's level (dBFS) on the left and right after the fold
  // against ffmpeg's `-ac 2` of the file (its weights kept within full
  // scale), within this many dB; a tone that
  // ffmpeg leaves under -50 dB on a side must stay under -40 dB there.
  std::optional<double> channel_db;
  std::size_t channels = 0;       // tones in the file (see tones_input)
  // ffmpeg's filter for that reference where its `-ac 2` refuses the
  // layout (ambisonics); empty: the `-ac 2` fold.
  std::string channel_reference;
  // Where the levels are measured: half a second from each of these times
  // (seconds), as each part of a join at its own.
  std::vector<double> channel_times = {0.25};

  // Counts: the cache's frames against ffmpeg's `fps` filter at the cache's
  // rate (within frames_tolerance), and its seconds of sound against
  // ffmpeg's decode of the audio stream it picks (within seconds_tolerance),
  // or against `seconds` when given (where ffmpeg's own reading falls short).
  bool counts = false;
  std::uint64_t frames_tolerance = 0;
  double seconds_tolerance = 0.05;
  std::optional<double> seconds;
  // And, when set, the cache's frame rate, which the frame count above
  // takes as it is.
  std::optional<double> fps;
  // And, when set, the cache's sound (a tone throughout) holds no run of
  // digital silence longer than this many milliseconds between its first
  // and last sound.
  std::optional<double> hole_ms;

  // Sync: the file flashes white at each beep (see flashes_and_beeps); every
  // beep of the cache starts within sync_ms of its flash.
  std::optional<double> sync_ms;

  // Both back ends refuse the file with a message holding `error`; or keep
  // what came before a cut and say so (ends_early).
  std::string error;
  bool ends_early = false;

  // The ffmpeg program the pipe starts (ZINVO_FFMPEG) for this row; empty:
  // the one it finds.
  std::string pipe_ffmpeg;
  // Or a shell script, written to a file at test time and started as that
  // program: a stand-in around the real ffmpeg.
  std::string pipe_ffmpeg_script;

  // Or a script started as the ffprobe beside the ffmpeg the pipe starts
  // (which is then the real one unless a stand-in is given).
  std::string pipe_ffprobe_script;

  // The file cut short: only this share of its bytes kept (a recording
  // stopped, a download broken off); 0 keeps it whole.
  double keep_share = 0.0;
  // Bytes of the made file changed (a field patched to what a muxer of
  // another kind writes, a stream's packets left out, a tag rewritten, as
  // some recorders and muxers write their files), before any cut.
  std::function<void(std::string&)> patch;
  // What the read says to the user (transcode_note) holds this text.
  std::string note;
};

// The ffmpeg arguments of a `seconds` long 25 fps 64x48 picture with a
// 1 kHz beep of 40 ms and a white flash of one frame at each whole second
// from 0.5 s, with `tone_rate` audio.
std::vector<std::string> flashes_and_beeps(double seconds, int tone_rate = 48000);

// Patches of made files for streams whose decoder will not open (ffprobe
// gives up its report at them; ffmpeg reads the other streams): the
// Channels element of the Matroska track of `codec` set to 0, and the
// AudioSpecificConfig of an MP4's AAC track `n` (from 0, in the order of
// their esds boxes) set to object type 42, xHE-AAC.
std::function<void(std::string&)> no_channels(const std::string& codec = "A_PCM/INT/LIT");
std::function<void(std::string&)> xhe_aac(int n);

// The row's file, made once per test process in its own folder.
std::filesystem::path row_file(const Row& row);

// A row shows as its file's name in test output.
inline void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class AgainstFfmpeg : public ::testing::TestWithParam<Row> {};

// Test names from the rows' file names (letters and digits kept).
std::string row_name(const ::testing::TestParamInfo<Row>& info);

}  // namespace zinvo::testing::against_ffmpeg
