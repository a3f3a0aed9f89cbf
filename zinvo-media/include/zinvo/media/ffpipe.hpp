// The ffmpeg pipe source: decodes a file by running the ffmpeg program as
// child processes (an ffprobe run whose JSON report gives the file's facts,
// or for a file ffprobe gives up on part way short runs whose tagged show
// filter lines give them, a y4m video child, and an f32le 48 kHz audio
// child started on first request).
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
// ffprobe, which ships beside ffmpeg: the "ffprobe" in the folder of the
// ffmpeg program found, else the first on $PATH, else /usr/bin/ffprobe,
// /usr/local/bin/ffprobe. Unsupported "ffprobe not found".
MediaResult<std::string> find_ffprobe(const std::string& ffmpeg);
MediaResult<std::string> find_ffprobe_in(const std::string& ffmpeg, const char* path,
                                         std::span<const char* const> fixed);

// What ffprobe's JSON report of a file says of its first video stream (not
// an attached picture) and its first audio stream that carries sound (one
// whose sample rate is not 0: a transport stream's programme table may name
// a track that never carries a packet). Every value in that
// report is quoted or a bare number, so no text a file holds (titles, tags,
// track languages, names) can pass for a fact of it, as it could in
// ffmpeg's own report, which prints such values raw.
struct ProbeReport {
  double duration = 0.0;  // seconds: the file's duration, 0 when unknown
  bool video = false;     // a video stream that is not an attached picture
  bool ten_bit = false;   // its pixel format holds more than 8 bits a sample
  bool rgb = false;       // its samples are RGB (RGB, BGR, planar GBR, Bayer formats)
  bool audio = false;     // an audio stream that carries sound
  // That stream's number among the file's audio streams (ffmpeg's "0:a:N");
  // one past the last when none carries sound.
  std::uint32_t audio_stream = 0;
  // The picture geometry of that video stream: its coded size, its sample
  // aspect ratio (0:0 without one), its field order and the angle of its
  // display matrix (counter-clockwise degrees, as ffprobe gives it).
  std::uint32_t width = 0, height = 0;
  int sar_num = 0, sar_den = 0;
  bool interlaced = false;
  bool top_first = true;  // field shown first
  double rotation = 0.0;
  // Its colour description as the stream states it (code points 2 where it
  // says nothing, 0 for "reserved"), with what its samples say against it
  // (color_for_samples). The source then takes each picture's own where
  // it states them (showinfo_color).
  StreamColor color;
  // Channels of the audio stream and their named positions, by its layout
  // ("mono", "5.1(side)", "ambisonic 1"; "N channels" when they are in no
  // named order); 0 channels for a layout that is not one of ffmpeg's names.
  std::uint16_t audio_channels = 0;
  std::vector<ChannelPosition> audio_positions;
  // Where each stream's probed length ends, in seconds from the file's start
  // (its own start and duration where the report states them, else the
  // file's duration), and the pictures the file's index holds (0 unknown):
  // a child whose stream ends well before that lost the rest.
  double video_end = 0.0, audio_end = 0.0;
  std::uint64_t video_frames = 0;
  // Whether each end is the stream's own length (not the file's duration,
  // which a stream may stop short of while another reaches it), and the
  // file's format as ffprobe names it ("matroska,webm", "avi", "wav").
  bool video_end_own = false, audio_end_own = false;
  std::string format_name;
  // The file's start, and whether its format's time stamps may start again
  // part way (a transport or program stream, Ogg, ...): the video child then
  // keeps the file's stamps (-copyts; the audio child always does) and the
  // source follows the runs of each stream as the in-process reader does,
  // one shift for all of them at a join (StampRuns), instead of ffmpeg's
  // own shifts.
  double start = 0.0;
  bool restarting_stamps = false;
  // Whether the format's audio stamps count samples at its first link's
  // rate (Ogg: the demuxer's time base is set from it), so that those of a
  // later link of another rate are no times.
  bool stamps_at_first_rate = false;
  // The report was one whole JSON object (ffprobe did not give up part
  // way); the facts of a file it gave up on come from the show filters'
  // lines instead (picture_facts) and from libavformat's reading of its
  // container, and are not `reported`.
  bool reported = false;
  // The probe left the first audio stream without a sample rate
  // (`missing_rate`), or the first video stream (not cover art) without a
  // picture size or pixel format (`missing_size`): its first packet may lie
  // past the probe's window, and the file is probed again within a wider
  // one. Where that one finds what the first did not (`wide_probe`), every
  // child opens the file within it too, so that ffmpeg reads the streams
  // as that probe did (their frame rate among them).
  bool missing_rate = false, missing_size = false;
  bool wide_probe = false;
};
// The arguments of ffprobe's run (after the program's name) that reports
// the fields read, and the reading of its report; a report that is no JSON
// object gives no stream and is not `reported`. `wide_probe` probes within
// the wider window.
std::vector<std::string> probe_arguments(const std::string& locator, bool wide_probe = false);
// The input options of that window: empty unless `wide_probe`.
std::vector<std::string> probe_window(bool wide_probe);
ProbeReport parse_probe_report(std::string_view report);

// The video child's arguments after the program name. ffmpeg turns the
// pictures by the display matrix itself; an interlaced stream gets the
// deinterlacing filter, one with non-square pixels a resampling to the
// square-pixel size, both before the y4m conversion. An interlaced stream
// that is also turned is deinterlaced before it is turned (ffmpeg's own
// turning would come first), by the angle. Pictures of HDR and BT.2020
// colours (`color`, as read_color gives it) are converted to BT.709
// (color_filter) after deinterlacing, and RGB ones to BT.709 Y'CbCr at
// limited range; pictures come out in `into` (by default what such
// pictures are delivered in on their own, delivered_color), as
// color_filters gives it. `from` are the input's options that start the
// child part way (a seek, a byte offset; none: at the start); every
// picture decoded from there is delivered once, and a showinfo filter
// named "showinfo@" + `tag` prints its time, place and colour description
// on standard error before it is converted (see showinfo_time,
// showinfo_place and showinfo_color); the ingest places it on the frame
// grid.
std::vector<std::string> video_arguments(const ProbeReport& seen, const StreamColor& color,
                                         const std::string& locator, std::string_view tag,
                                         const std::vector<std::string>& from = {},
                                         std::optional<ColorInfo> into = std::nullopt);

// The filters that turn pictures of colours `color` (RGB samples when
// `rgb`) into `into`, the colour the stream's probe says (empty for none):
// color_filter_to, with RGB samples that it leaves as they are turned into
// BT.709 Y'CbCr at limited range.
std::string color_filters(const StreamColor& color, bool rgb, const ColorInfo& into, bool ten_bit);

// How the pipe reads the colours of pictures that state `stated` (the
// stream's description with each picture's own over it), with what
// `assumed_color` fills in for the stream's coded size and what its samples
// say (color_for_samples).
StreamColor read_color(const ProbeReport& seen, const StreamColor& stated);

// The arguments of the short run that decodes the first picture and has
// showinfo, named "showinfo@" + `tag`, describe it on standard error
// (within the probe's wider window when `wide_probe`).
std::vector<std::string> first_picture_arguments(const std::string& locator, std::string_view tag,
                                                 bool wide_probe = false);

// The colours of a picture by the colour line a showinfo filter named
// "showinfo@" + `tag` prints of it ("[showinfo@TAG @ 0x...] color_range:tv
// color_space:bt2020nc color_primaries:bt2020 color_trc:arib-std-b67"),
// read as samples that are RGB (`rgb_samples`) or not allow
// (color_for_samples), its unstated code points taken from `unstated` (the
// stream's description, or what unstated_color gives of it):
// `picture_color` of the two. Nothing for any other line: only a line that
// starts with the run's own tag counts, so text the file holds (its name,
// its metadata) cannot stand in for one, given a tag the file cannot know.
std::optional<StreamColor> showinfo_color(std::string_view line, std::string_view tag,
                                          const StreamColor& unstated, bool rgb_samples = false);

// Where the picture a showinfo line describes (a line showinfo_time reads)
// lies in the file: the byte position of its packet (-1 when unknown) and
// whether it is a key frame. Nothing for any other line.
struct PicturePlace {
  std::int64_t pos = -1;
  bool key = false;
};
std::optional<PicturePlace> showinfo_place(std::string_view line, std::string_view tag);

// The time in seconds of the picture a showinfo line describes, a line
// that starts with the filter's name, "showinfo@" + `tag`: "[showinfo@TAG @
// 0x55d0c8a1] n:   3 pts: 120000 ..." in microseconds; not-a-number for a
// picture without a time ("pts:NOPTS"); nothing for any other line (also
// for these words anywhere but at the start of a line, or under another
// name).
std::optional<double> showinfo_time(std::string_view line, std::string_view tag);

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

// Whether the audio child holds every block to the probe's positions
// themselves: more than two channels, each named, in libavutil's order.
bool audio_child_maps_by_position(std::uint16_t channels,
                                  std::span<const ChannelPosition> positions);

// The arguments of the audio child for an input locator, the audio stream
// (its number among the file's audio streams) and the channels of the
// probe: 48 kHz 32-bit float, every decoded sample once and in order (no
// silence added, nothing dropped), stereo for up to two channels and the
// probe's layout beyond, for the ingest's fold-down. Every block comes out
// in that layout, also where the stream changes its own part way (a
// stereo advert joined to a 5.1 programme): by the named positions when
// they are in libavutil's order (audio_child_maps_by_position; the source
// then folds such a block by its own layout), else by the channel count
// (ambisonics and a custom order keep the decoded layout). The file's
// own stamps are kept (-copyts) and an ashowinfo filter named
// "ashowinfo@{tag}" prints each decoded block's stamp (in microseconds),
// rate and sample count on standard error before the block is resampled
// (see ashowinfo_block): the source places the blocks from them as the
// in-process reader places its own. `wide_probe` opens the file within
// the probe's wider window.
std::vector<std::string> audio_child_args(const std::string& locator, std::uint32_t stream,
                                          std::uint16_t channels,
                                          std::span<const ChannelPosition> positions,
                                          const std::string& tag, bool wide_probe = false);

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

// The layout an ashowinfo line of the run's own filter names ("stereo",
// "5.1(side)", "3 channels (FC+FL+FR)"), as layout_channels reads them;
// nothing for any other line.
std::optional<std::string> ashowinfo_layout(std::string_view line, std::string_view tag);

// A decoded picture as a showinfo line of the run's own filter
// ("[showinfo@TAG @ 0x...] n: 0 ... fmt:yuv420p sar:1/1 s:160x96 i:P ...")
// describes it: its pixel format, size, sample aspect ratio (0:0 when
// unknown) and whether its fields are interlaced, which first. Nothing for
// any other line.
struct ShowinfoPicture {
  std::string pix_fmt;
  std::uint32_t width = 0, height = 0;
  int sar_num = 0, sar_den = 0;
  bool interlaced = false;
  bool top_first = true;
};
std::optional<ShowinfoPicture> showinfo_picture(std::string_view line, std::string_view tag);

// The facts of a video stream by its first decoded picture and the colours
// that picture states, for a file whose ffprobe report stops part way:
// nothing of its duration, index or turn (ffmpeg turns the pictures
// before the show filter sees them).
ProbeReport picture_facts(const ShowinfoPicture& picture, const StreamColor& color);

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
  const StereoFold* audio_fold() const override;
  // True once a child's stream ended more than half a second before that
  // stream's probed end (whatever the child's exit status: ffmpeg decodes
  // a file cut short to the cut and exits 0), or broke off inside a
  // picture: what came before was delivered. A child ended by a signal
  // that was not our own stop fails the read instead ("ffmpeg ended by
  // signal {n} ({name}) while reading the video|audio").
  bool ended_early() const override;

  struct Impl;

 private:
  explicit FfmpegSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zinvo
