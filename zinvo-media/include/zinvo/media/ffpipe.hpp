// The ffmpeg pipe source: decodes a file by running the ffmpeg program as
// child processes (a probe run whose description text is parsed, a y4m video
// child, and an f32le 48 kHz audio child started on first request).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/codec/types.hpp"
#include "zinvo/media/color_conversion.hpp"
#include "zinvo/media/source.hpp"

namespace zinvo {

namespace ffpipe {

// The ffmpeg program: $ZINVO_FFMPEG unchanged when set (and valid UTF-8),
// else the first "ffmpeg" on $PATH that exists and is not a folder, else
// /usr/bin/ffmpeg, /usr/local/bin/ffmpeg. Unsupported "ffmpeg not found".
MediaResult<std::string> find_ffmpeg();
// The same search over given values of ZINVO_FFMPEG and PATH (null when
// unset) and a given list of fixed paths.
MediaResult<std::string> find_ffmpeg_in(const char* env, const char* path, std::span<const char* const> fixed);

// What the probe run's text says. Only the lines ffmpeg itself starts are
// read, by the words it starts them with ("Input #0, ", "  Duration: ",
// "  Stream #", and the first video stream's "    Side data:" block): the
// values of a file's metadata are printed after a key, their further lines
// indented, so none of them passes for one of these. The input's name is
// taken out of the text before (NameRemover).
struct ProbeText {
  double duration = 0.0;  // seconds from "Duration: HH:MM:SS.ss", 0 when absent
  bool video = false;     // a video stream that is not an attached picture
  bool ten_bit = false;   // that stream's line names a pixel format of more than 8 bits
  bool audio = false;     // an audio stream
  // The picture geometry of that first video stream: its coded size (the
  // first "WxH" part of its line), its sample aspect ratio (the line's last
  // "SAR a:b", 0:0 without one), its field order ("top first", "bottom
  // first" and the two "coded first (swapped)" forms) and the angle of its
  // "displaymatrix: rotation of D degrees" side-data line.
  std::uint32_t width = 0, height = 0;
  int sar_num = 0, sar_den = 0;
  bool interlaced = false;
  bool top_first = true;  // field shown first
  double rotation = 0.0;  // degrees as printed (counter-clockwise)
  // Its colour description ("bt2020nc/bt2020/arib-std-b67" after the pixel
  // format, "pc" for full range); code points 2 when the line names none,
  // 0 for "reserved"; matrix 0 at full range for RGB samples. The source
  // then takes the first picture's own where it states them
  // (showinfo_color).
  StreamColor color;
  // Channels of the first audio stream, from its line's layout ("mono",
  // "stereo", "5.1(side)", "6 channels", ...); 0 when the layout is not one
  // of ffmpeg's names.
  std::uint16_t audio_channels = 0;
  // The named positions of its channels (`layout_positions`).
  std::vector<ChannelPosition> audio_positions;
  // The file's start ("start: 1.400000" on the Duration line), and whether
  // its format's time stamps may start again part way (a transport or
  // program stream, Ogg, ...): the video child then keeps the file's stamps
  // (-copyts; the audio child always does) and the source follows the runs
  // of each stream as the in-process reader does, one shift for all of them
  // at a join (StampRuns), instead of ffmpeg's own shifts.
  double start = 0.0;
  bool restarting_stamps = false;
};
ProbeText parse_probe_text(std::string_view text);

// The video child's arguments after the program name. ffmpeg turns the
// pictures by the display matrix itself; an interlaced stream gets the
// deinterlacing filter, one with non-square pixels a resampling to the
// square-pixel size, both before the y4m conversion. An interlaced stream
// that is also turned is deinterlaced before it is turned (ffmpeg's own
// turning would come first), by the printed angle. HDR and BT.2020 streams
// are converted to BT.709 (color_filter) after deinterlacing, and RGB ones
// to BT.709 Y'CbCr at limited range. Every decoded
// picture is delivered once and showinfo prints its time on standard error
// (see showinfo_time); the ingest places it on the frame grid.
std::vector<std::string> video_arguments(const ProbeText& seen, const std::string& locator);

// How the pipe reads the colours of the stream `seen` describes (its
// `color`, with what `assumed_color` fills in for its coded size), for
// both the conversion and the description of unconverted pictures.
StreamColor read_color(const ProbeText& seen);

// The arguments of the short run that decodes the first picture and has
// showinfo, named "showinfo@" + `tag`, describe it on standard error.
std::vector<std::string> first_picture_arguments(const std::string& locator, std::string_view tag);

// The colours of a stream's pictures by the colour line that run's showinfo
// prints of the first picture ("[showinfo@TAG @ 0x...] color_range:tv
// color_space:bt2020nc color_primaries:bt2020 color_trc:arib-std-b67"):
// `picture_color` of the stream's and the line's. Nothing for any other
// line: only a line that starts with the run's own tag counts, so text the
// file holds (its name, its metadata) cannot stand in for one, given a tag
// the file cannot know.
std::optional<StreamColor> showinfo_color(std::string_view line, std::string_view tag,
                                          const StreamColor& stream);

// The time in seconds of the picture a showinfo line describes, a line
// that starts with the filter's tag: "[Parsed_showinfo_1 @ 0x55d0c8a1] n:   3
// pts: 120000 ..." in microseconds; not-a-number for a picture without a
// time ("pts:NOPTS"); nothing for any other line (also for these words
// anywhere but at the start of a line, as in a title ffmpeg prints).
std::optional<double> showinfo_time(std::string_view line);

// Removes every occurrence of one byte string (the input as the children
// are given it, which ffmpeg prints in its report and its messages) from a
// text read in pieces, so that no part of a file's name is read as ffmpeg's
// own words, whatever lines the name holds. Bytes that may begin an
// occurrence are held back until a later piece shows whether they do.
class NameRemover {
 public:
  explicit NameRemover(std::string name);
  // Appends `piece` to `out`, less the name.
  void feed(std::string_view piece, std::string& out);
  // Appends the bytes held back: the text has ended.
  void finish(std::string& out);

 private:
  std::string name_;
  std::vector<std::size_t> border_;  // of each prefix of name_: its longest proper border
  std::size_t matched_ = 0;          // bytes of name_ held back
};

// The channel count of one of ffmpeg's layout names, ambisonics ("ambisonic
// 1", "ambisonic 1+stereo") included; 0 for an unknown name.
std::uint16_t layout_channels(std::string_view name);

// The named positions of the channels of one of ffmpeg's layout names, in
// the order ffmpeg delivers them: a standard name's in libavutil's order, an
// unnamed layout's ("3 channels (FC+FL+FR)") as printed, a sound field's
// components W first and then the channels named after its "+". Channels in
// no named order ("6 channels") get the positions of libavutil's default
// layout for their count, as ffmpeg gives them; empty for a count without
// one and for any name or part not known.
std::vector<ChannelPosition> layout_positions(std::string_view name);

// The arguments of the audio child for an input locator and the channel
// count of the probe: 48 kHz 32-bit float, every decoded sample once and in
// order (no silence added, nothing dropped), stereo for up to two channels
// and the file's own layout beyond, for the ingest's fold-down. The file's
// own stamps are kept (-copyts) and an ashowinfo filter named
// "ashowinfo@{tag}" prints each decoded block's stamp (in microseconds),
// rate and sample count on standard error before the block is resampled
// (see ashowinfo_block): the source places the blocks from them as the
// in-process reader places its own.
std::vector<std::string> audio_child_args(const std::string& locator, std::uint16_t channels,
                                          const std::string& tag);

// One decoded block as the audio child's ashowinfo line tells it.
struct AudioBlockLine {
  std::optional<std::int64_t> pts;  // microseconds; nothing for "pts:NOPTS"
  std::uint32_t rate = 0;           // samples a second
  std::uint32_t samples = 0;        // sample frames
};
// The block a line of the audio child's standard error describes: only a
// line that ffmpeg itself starts with the filter's tag ("[ashowinfo@{tag} @
// 0x...] n:..."), never one that holds it further on (the file's name and
// metadata are printed on the same stream); nothing for any other line or
// one without a rate and a sample count.
std::optional<AudioBlockLine> ashowinfo_block(std::string_view line, std::string_view tag);

// The stream header of a yuv4mpegpipe stream.
struct Y4mHeader {
  std::uint32_t width = 0, height = 0;
  std::uint32_t fps_num = 25, fps_den = 1;
  std::uint8_t depth = 8;
  Chroma chroma = Chroma::C420;
  bool full_range = false;  // XCOLORRANGE=FULL
};
// Largest picture side the pipe accepts (the codec's own limit), and the
// largest luma sample count, checked before any plane is allocated.
inline constexpr std::uint32_t kMaxY4mSide = 32768;
inline constexpr std::uint64_t kMaxY4mSamples = std::uint64_t{1} << 28;

// Parses one header line (without its "\n"). Errors: "not a y4m stream",
// "bad W", "bad H", "unsupported y4m colourspace {}", "y4m without size",
// "y4m frame size {}x{} too large".
MediaResult<Y4mHeader> parse_y4m_header(std::string_view line);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace ffpipe

class FfmpegSource final : public MediaSource {
 public:
  // Finds the program, probes the file and starts the video child.
  static MediaResult<std::unique_ptr<FfmpegSource>> open(const std::filesystem::path& path);
  ~FfmpegSource() override;  // kills and reaps both children

  const Probe& probe() const override;
  MediaResult<bool> next_frame(VideoFrame& frame) override;
  MediaResult<std::optional<double>> read_audio(std::vector<float>& out) override;
  // True once a child ended with an error status before the file's
  // duration, or its stream broke off: what came before was delivered. A
  // child ended by a signal that was not our own stop fails the read
  // instead ("ffmpeg ended by signal {n} ({name}) while reading the
  // video|audio").
  bool ended_early() const override;

  struct Impl;

 private:
  explicit FfmpegSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zinvo
