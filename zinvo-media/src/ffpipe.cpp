// The ffmpeg pipe source. Children are started through process::spawn (an
// argument vector, no shell, standard input from /dev/null, no descriptor of
// ours but 0 to 2), and the input given as "file:PATH" so that no file name
// is taken for a protocol or an option. Every child is killed and reaped when
// its owner goes away.
#include "zinvo/media/ffpipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "probe_window.hpp"
#include "stamp_runs.hpp"
#include "stream_end.hpp"
#include "zinvo/media/audio.hpp"
#include "zinvo/media/av_api.hpp"
#include "zinvo/media/color_conversion.hpp"
#include "zinvo/media/geometry.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/mf.hpp"
#include "zinvo/media/process.hpp"
#include "zinvo/media/stop.hpp"
#include "zinvo/engine/json.hpp"

namespace zinvo {

namespace ffpipe {

// ---------------------------------------------------------------- text parsing

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) len = 1;
    else if ((c & 0xE0) == 0xC0) len = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000;
    bool ok = len > 0 && i + len <= n;
    std::uint32_t cp = len == 1 ? c : (len ? c & (0x7F >> len) : 0);
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;  // skip one byte and resynchronise at the next
    }
  }
  return out;
}

NameRemover::NameRemover(std::string name) : name_(std::move(name)), border_(name_.size(), 0) {
  // The prefix function of the name, as in a Knuth-Morris-Pratt search.
  for (std::size_t i = 1, k = 0; i < name_.size(); ++i) {
    while (k > 0 && name_[i] != name_[k]) k = border_[k - 1];
    if (name_[i] == name_[k]) ++k;
    border_[i] = k;
  }
}

void NameRemover::feed(std::string_view piece, std::string& out) {
  if (name_.empty()) {
    out.append(piece);
    return;
  }
  for (const char c : piece) {
    // The bytes held are the name's first matched_; those that cannot begin
    // it any more go out.
    while (matched_ > 0 && name_[matched_] != c) {
      const std::size_t keep = border_[matched_ - 1];
      out.append(name_, 0, matched_ - keep);
      matched_ = keep;
    }
    if (name_[matched_] == c) {
      if (++matched_ == name_.size()) matched_ = 0;  // the whole name: dropped
    } else {
      out += c;
    }
  }
}

void NameRemover::finish(std::string& out) {
  out.append(name_, 0, matched_);
  matched_ = 0;
}

namespace {

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<double> parse_double(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// An unsigned 32-bit decimal number, with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "a:b" with two unsigned numbers, each below 2^31; the text after them is
// ignored.
bool parse_ratio(std::string_view s, int& num, int& den) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view b = s.substr(colon + 1);
  b = b.substr(0, std::min(b.find_first_not_of("0123456789"), b.size()));
  const auto n = parse_u32(s.substr(0, colon)), d = parse_u32(b);
  if (!n || !d || *n > 0x7FFFFFFFu || *d > 0x7FFFFFFFu) return false;
  num = static_cast<int>(*n), den = static_cast<int>(*d);
  return true;
}

// The code point of one of libavutil's colour names in `names` (indexed by
// code point, empty where none), or nothing.
template <std::size_t N>
std::optional<std::uint8_t> code_of(std::string_view name, const std::string_view (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (!names[i].empty() && names[i] == name) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

// libavutil's names of the matrices, primaries and transfers, by code
// point; "unknown" is code point 2, "reserved" the reserved ones (the first
// of them is taken, which the readers read as unspecified all the same).
constexpr std::string_view kMatrices[] = {
    "gbr", "bt709", "unknown", "reserved", "fcc", "bt470bg", "smpte170m", "smpte240m", "ycgco",
    "bt2020nc", "bt2020c", "smpte2085", "chroma-derived-nc", "chroma-derived-c", "ictcp"};
constexpr std::string_view kPrimaries[] = {
    "reserved", "bt709", "unknown", "reserved", "bt470m", "bt470bg", "smpte170m", "smpte240m",
    "film", "bt2020", "smpte428", "smpte431", "smpte432", "", "", "", "", "", "", "", "", "",
    "ebu3213"};
constexpr std::string_view kTransfers[] = {
    "reserved", "bt709", "unknown", "reserved", "bt470m", "bt470bg", "smpte170m", "smpte240m",
    "linear", "log100", "log316", "iec61966-2-4", "bt1361e", "iec61966-2-1", "bt2020-10",
    "bt2020-12", "smpte2084", "smpte428", "arib-std-b67"};

// Whether a pixel format holds samples of more than 8 bits: libavutil names
// those with their byte order ("le", "be"), as it does only the packed RGB
// formats of 4 to 6 bits besides.
bool deep_samples(std::string_view name) {
  if (!name.ends_with("le") && !name.ends_with("be")) return false;
  const std::string_view bits = name.substr(0, name.size() - 2);
  return !bits.ends_with("565") && !bits.ends_with("555") && !bits.ends_with("444");
}

// Whether a pixel format holds RGB samples (libavutil's RGB, BGR, planar
// GBR and Bayer formats).
bool rgb_samples(std::string_view name) {
  for (std::string_view head : {"rgb", "bgr", "gbr", "argb", "abgr", "0rgb", "0bgr", "x2rgb",
                                "x2bgr", "bayer_"})
    if (name.starts_with(head)) return true;
  return false;
}

// The quarter turn ffmpeg makes of a printed angle (mirrored forms print
// as turns and cannot be told apart here).
Orientation orientation_of_angle(double printed) {
  double theta = -std::round(printed);
  theta -= 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);
  if (std::fabs(theta - 90.0) < 1.0) return Orientation::Rotate90;
  if (std::fabs(theta - 180.0) < 1.0) return Orientation::Rotate180;
  if (std::fabs(theta - 270.0) < 1.0) return Orientation::Rotate270;
  return Orientation::Upright;
}

// ffmpeg's abbreviations of the named channel positions, in their order.
constexpr std::string_view kPositionNames[kChannelPositions] = {
    "FL", "FR", "FC",  "LFE", "BL",   "BR",  "FLC", "FRC", "BC",  "SL",
    "SR", "TC", "TFL", "TFC", "TFR",  "TBL", "TBC", "TBR", "DL",  "DR",
    "WL", "WR", "SDL", "SDR", "LFE2", "TSL", "TSR", "BFC", "BFL", "BFR",
};

// ffmpeg's names of the standard layouts, with their channels.
constexpr std::pair<std::string_view, std::string_view> kLayouts[] = {
    {"mono", "FC"},
    {"stereo", "FL+FR"},
    {"downmix", "DL+DR"},
    {"2.1", "FL+FR+LFE"},
    {"3.0", "FL+FR+FC"},
    {"3.0(back)", "FL+FR+BC"},
    {"4.0", "FL+FR+FC+BC"},
    {"quad", "FL+FR+BL+BR"},
    {"quad(side)", "FL+FR+SL+SR"},
    {"3.1", "FL+FR+FC+LFE"},
    {"5.0", "FL+FR+FC+BL+BR"},
    {"5.0(side)", "FL+FR+FC+SL+SR"},
    {"4.1", "FL+FR+FC+LFE+BC"},
    {"5.1", "FL+FR+FC+LFE+BL+BR"},
    {"5.1(side)", "FL+FR+FC+LFE+SL+SR"},
    {"6.0", "FL+FR+FC+BC+SL+SR"},
    {"6.0(front)", "FL+FR+FLC+FRC+SL+SR"},
    {"3.1.2", "FL+FR+FC+LFE+TFL+TFR"},
    {"hexagonal", "FL+FR+FC+BL+BR+BC"},
    {"6.1", "FL+FR+FC+LFE+BC+SL+SR"},
    {"6.1(back)", "FL+FR+FC+LFE+BL+BR+BC"},
    {"6.1(front)", "FL+FR+LFE+FLC+FRC+SL+SR"},
    {"7.0", "FL+FR+FC+BL+BR+SL+SR"},
    {"7.0(front)", "FL+FR+FC+FLC+FRC+SL+SR"},
    {"7.1", "FL+FR+FC+LFE+BL+BR+SL+SR"},
    {"7.1(wide)", "FL+FR+FC+LFE+BL+BR+FLC+FRC"},
    {"7.1(wide-side)", "FL+FR+FC+LFE+FLC+FRC+SL+SR"},
    {"7.1(top)", "FL+FR+FC+LFE+BL+BR+TFL+TFR"},
    {"5.1.2", "FL+FR+FC+LFE+BL+BR+TFL+TFR"},
    {"octagonal", "FL+FR+FC+BL+BR+BC+SL+SR"},
    {"cube", "FL+FR+BL+BR+TFL+TFR+TBL+TBR"},
    {"5.1.4", "FL+FR+FC+LFE+BL+BR+TFL+TFR+TBL+TBR"},
    {"7.1.2", "FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR"},
    {"7.1.4", "FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR+TBL+TBR"},
    {"7.2.3", "FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR+TBC+LFE2"},
    {"9.1.4", "FL+FR+FC+LFE+BL+BR+FLC+FRC+SL+SR+TFL+TFR+TBL+TBR"},
    {"hexadecagonal", "FL+FR+FC+BL+BR+BC+SL+SR+TFL+TFC+TFR+TBL+TBC+TBR+WL+WR"},
    {"22.2",
     "FL+FR+FC+LFE+BL+BR+FLC+FRC+BC+SL+SR+TC+TFL+TFC+TFR+TBL+TBC+TBR+LFE2+TSL+TSR+BFC+BFL+BFR"},
};

// libavutil's default layout for a channel count (the first of its standard
// layouts with that many channels), which ffmpeg takes for channels in no
// named order: the same for these counts in every libavutil since its
// channel layouts got their present names.
constexpr std::pair<unsigned, std::string_view> kDefaultLayouts[] = {
    {1, "mono"},  {2, "stereo"}, {3, "2.1"},
    {4, "4.0"},   {5, "5.0"},    {6, "5.1"},
    {7, "6.1"},   {8, "7.1"},    {16, "hexadecagonal"},
    {24, "22.2"},
};

// "ambisonic N", with the channels beyond the sound field's after a "+"
// ("ambisonic 1+stereo"): the order N and what follows the "+" (empty
// without one). Nothing for any other name.
struct Ambisonic {
  unsigned order = 0;
  std::string_view extra;
};
std::optional<Ambisonic> parse_ambisonic(std::string_view name) {
  constexpr std::string_view kTag = "ambisonic ";
  if (!name.starts_with(kTag)) return std::nullopt;
  name.remove_prefix(kTag.size());
  const auto plus = name.find('+');
  const auto order = parse_u32(name.substr(0, plus));
  if (!order || *order > 7) return std::nullopt;  // (7 + 1)^2 = 64 channels at most
  return Ambisonic{*order,
                   plus == std::string_view::npos ? std::string_view{} : name.substr(plus + 1)};
}

// The positions of a list such as "FL+FR+FC"; empty when a part names none.
std::vector<ChannelPosition> parse_positions(std::string_view list) {
  std::vector<ChannelPosition> out;
  while (true) {
    const auto plus = list.find('+');
    const std::string_view part = list.substr(0, plus);
    const auto* at = std::find(std::begin(kPositionNames), std::end(kPositionNames), part);
    if (at == std::end(kPositionNames)) return {};
    out.push_back(static_cast<ChannelPosition>(at - std::begin(kPositionNames)));
    if (plus == std::string_view::npos) return out;
    list.remove_prefix(plus + 1);
  }
}

}  // namespace

namespace {

// The members of a JSON object by key (the first of a repeated key), and
// values as numbers: ffprobe quotes some numbers ("duration": "4.000000")
// and leaves others bare ("width": 160).
const json::Value* member(const json::Value* object, std::string_view key) {
  if (!object || object->kind != json::Value::Kind::Object) return nullptr;
  for (const json::Member& m : object->members)
    if (m.key == key) return &m.value;
  return nullptr;
}

std::string_view text_of(const json::Value* v) {
  return v && v->kind == json::Value::Kind::String ? std::string_view(v->string) : std::string_view{};
}

std::optional<double> number_of(const json::Value* v) {
  if (!v) return std::nullopt;
  std::optional<double> d;
  if (v->kind == json::Value::Kind::String) {
    d = parse_double(v->string);
  } else if (v->kind == json::Value::Kind::Number) {
    const json::Number& n = v->number;
    d = n.kind == json::Number::Kind::Unsigned ? static_cast<double>(n.u)
        : n.kind == json::Number::Kind::Signed ? static_cast<double>(n.i)
                                               : n.f;
  }
  if (d && !std::isfinite(*d)) return std::nullopt;
  return d;
}

// A whole number from 1 to 2^31 - 1, or nothing.
std::optional<std::uint32_t> count_of(const json::Value* v) {
  const auto d = number_of(v);
  if (!d || *d < 1.0 || *d > 2147483647.0 || *d != std::floor(*d)) return std::nullopt;
  return static_cast<std::uint32_t>(*d);
}

// Where a stream's probed length ends, in seconds from the file's start:
// its own start and duration where the report states them (Matroska states
// a track's length only in its DURATION tag, never taken past the file's
// own duration: a muxer may overstate the tag, and the segment's duration
// is written once the file is whole), else the file's duration (`own`
// false).
double stream_end(std::optional<double> start, std::optional<double> duration, std::string_view tag,
                  double file_start, double file_duration, bool& own) {
  own = true;
  const double from = start ? *start - file_start : 0.0;
  if (duration && *duration > 0.0) return from + *duration;
  if (const auto end = tagged_end(tag, file_start, file_duration)) return *end;
  own = false;
  return file_duration;
}
double stream_end(const json::Value& stream, double file_start, double file_duration, bool& own) {
  return stream_end(number_of(member(&stream, "start_time")), number_of(member(&stream, "duration")),
                    text_of(member(member(&stream, "tags"), "DURATION")), file_start, file_duration, own);
}

// The formats whose stamps may start again part way: libavformat's demuxers
// flagged AVFMT_TS_DISCONT, as the in-process reader asks it.
bool stamps_may_restart(std::string_view format_name) {
  for (std::string_view f : {"mpegts", "mpegtsraw", "mpeg", "live_flv", "ogg", "m4v", "hls", "dhav", "ty"})
    if (format_name == f) return true;
  return false;
}

void read_video_stream(const json::Value& st, ProbeReport& r) {
  const std::string_view pix = text_of(member(&st, "pix_fmt"));
  r.ten_bit = deep_samples(pix);
  r.rgb = rgb_samples(pix);
  r.width = count_of(member(&st, "width")).value_or(0);
  r.height = count_of(member(&st, "height")).value_or(0);
  if (int n = 0, d = 0; parse_ratio(text_of(member(&st, "sample_aspect_ratio")), n, d))
    r.sar_num = n, r.sar_den = d;
  // Field orders as libavcodec names them: "tb" and "bt" code one field
  // first and show the other first.
  const std::string_view order = text_of(member(&st, "field_order"));
  if (order == "tt" || order == "bb" || order == "tb" || order == "bt") {
    r.interlaced = true;
    r.top_first = order == "tt" || order == "bt";
  }
  // Colour names as libavutil gives them; one it does not name, "unknown"
  // and one left out are code point 2.
  const auto code = [&](std::string_view key, const auto& names) {
    return code_of(text_of(member(&st, key)), names).value_or(2);
  };
  r.color.matrix = code("color_space", kMatrices);
  r.color.primaries = code("color_primaries", kPrimaries);
  r.color.transfer = code("color_transfer", kTransfers);
  r.color.full_range = text_of(member(&st, "color_range")) == "pc";
  r.color = color_for_samples(r.color, r.rgb);
  if (const json::Value* list = member(&st, "side_data_list");
      list && list->kind == json::Value::Kind::Array)
    for (const json::Value& sd : list->items)
      if (text_of(member(&sd, "side_data_type")) == "Display Matrix")
        if (const auto angle = number_of(member(&sd, "rotation"))) r.rotation = *angle;
  if (const auto n = number_of(member(&st, "nb_frames")); n && *n >= 1.0 && *n < 1e15)
    r.video_frames = static_cast<std::uint64_t>(*n);
}

void read_audio_stream(const json::Value& st, ProbeReport& r) {
  // A layout with a name ("5.1(side)", "ambisonic 1", "3 channels
  // (FC+FL+FR)"); channels in no named order have none and are taken as
  // "N channels", without a guess.
  std::string layout(text_of(member(&st, "channel_layout")));
  const auto channels = count_of(member(&st, "channels"));
  if (layout.empty() && channels && *channels <= 64) layout = std::to_string(*channels) + " channels";
  r.audio_channels = layout_channels(layout);
  r.audio_positions = layout_positions(layout);
}

}  // namespace


std::vector<std::string> probe_window(bool wide_probe) {
  if (!wide_probe) return {};
  return {"-probesize", std::to_string(kWideProbeBytes), "-analyzeduration", std::to_string(kWideProbeMicroseconds)};
}

std::vector<std::string> probe_arguments(const std::string& locator, bool wide_probe) {
  // Only the fields read, so that no title or tag of any size is printed
  // (but the DURATION tag, a track's length in Matroska).
  std::vector<std::string> args = {
      "-v", "error", "-hide_banner", "-of", "json", "-show_entries",
      "format=format_name,start_time,duration"
      ":stream=index,codec_type,pix_fmt,width,height,sample_aspect_ratio,field_order,"
      "color_range,color_space,color_primaries,color_transfer,sample_rate,channels,"
      "channel_layout,start_time,duration,nb_frames"
      ":stream_disposition=attached_pic:stream_side_data=side_data_type,rotation"
      ":stream_tags=DURATION"};
  const std::vector<std::string> window = probe_window(wide_probe);
  args.insert(args.end(), window.begin(), window.end());
  args.push_back(locator);
  return args;
}

ProbeReport parse_probe_report(std::string_view report) {
  ProbeReport r;
  const std::string text = lossy_utf8(report);
  json::Reader reader(text);
  json::Value root;
  if (!reader.read_value(root) || !reader.finish() || root.kind != json::Value::Kind::Object)
    return r;
  r.reported = true;
  const json::Value* format = member(&root, "format");
  r.duration = std::max(number_of(member(format, "duration")).value_or(0.0), 0.0);
  r.start = number_of(member(format, "start_time")).value_or(0.0);
  r.format_name = text_of(member(format, "format_name"));
  r.restarting_stamps = stamps_may_restart(r.format_name);
  r.stamps_at_first_rate = r.format_name == "ogg";
  const json::Value* streams = member(&root, "streams");
  if (!streams || streams->kind != json::Value::Kind::Array) return r;
  std::uint32_t audio_streams = 0;
  for (const json::Value& st : streams->items) {
    const std::string_view type = text_of(member(&st, "codec_type"));
    // Cover art is a picture attached to audio, not a video stream.
    const auto attached = number_of(member(member(&st, "disposition"), "attached_pic"));
    if (type == "video" && !r.video && !(attached && *attached != 0.0)) {
      r.video = true;
      read_video_stream(st, r);
      r.video_end =
          stream_end(st, r.start, duration_from_start(r.format_name, r.duration, r.start), r.video_end_own);
      r.missing_size = r.width == 0 || r.height == 0 || text_of(member(&st, "pix_fmt")).empty();
    } else if (type == "audio" && !r.audio) {
      // A track named in a transport stream's programme table that never
      // carries a packet is reported with a sample rate of 0 (also within
      // the wider probe the first one then calls for): ffmpeg reads the
      // next one, and so does the pipe (as the in-process reader).
      ++audio_streams;
      if (const auto rate = number_of(member(&st, "sample_rate")); rate && *rate <= 0.0) {
        if (audio_streams == 1) r.missing_rate = true;
        continue;
      }
      r.audio = true;
      r.audio_stream = audio_streams - 1;
      read_audio_stream(st, r);
      r.audio_end =
          stream_end(st, r.start, duration_from_start(r.format_name, r.duration, r.start), r.audio_end_own);
    }
  }
  if (!r.audio) r.audio_stream = audio_streams;
  return r;
}
namespace {
// ffmpeg starts its time line at the earliest start of the streams a run
// uses, so the video child also copies the first audio stream (when there
// is one) into a null output: it then has the time line the in-process
// reader measures from, and the sound keeps its offset from the pictures.
// (The audio child keeps the file's own stamps and needs no such copy.)
// The stream copied is the one the audio child reads (an optional map that
// finds none when no audio stream carries sound).
std::vector<std::string> other_stream_copy(const ProbeReport& seen) {
  return {"-map", "0:a:" + std::to_string(seen.audio_stream) + "?", "-c", "copy", "-f", "null",
          "-"};
}
}  // namespace

std::string color_filters(const StreamColor& color, bool rgb, const ColorInfo& into, bool ten_bit) {
  if (std::string convert = color_filter_to(color, rgb, into, ten_bit); !convert.empty()) return convert;
  // RGB samples into BT.709 Y'CbCr at limited range, as the in-process
  // reader converts them (ffmpeg's own conversion would take BT.601's).
  if (color.matrix == 0)
    return std::string("scale=out_color_matrix=bt709:out_range=tv,format=") +
           (ten_bit ? "yuv420p10le" : "yuv420p");
  return "";
}

std::vector<std::string> video_arguments(const ProbeReport& seen, const StreamColor& color,
                                         const std::string& locator, std::string_view tag,
                                         const std::vector<std::string>& from,
                                         std::optional<ColorInfo> into) {
  PictureGeometry g =
      geometry_from_stream(seen.sar_num, seen.sar_den, seen.interlaced, seen.top_first);
  g.orientation = orientation_of_angle(seen.rotation);
  // Information level for showinfo's lines; no progress lines.
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-nostats", "-v", "info"};
  if (seen.restarting_stamps) args.push_back("-copyts");
  const std::vector<std::string> window = probe_window(seen.wide_probe);
  args.insert(args.end(), window.begin(), window.end());
  std::vector<std::string> filters;
  if (g.interlaced && g.orientation != Orientation::Upright) {
    // Fields are rows of the stored picture: deinterlace, then turn.
    args.push_back("-noautorotate");
    filters.push_back(deinterlace_filter(g));
    filters.push_back(orientation_filter(g.orientation));
  } else if (g.interlaced) {
    filters.push_back(deinterlace_filter(g));
  }
  // Every picture passes once, as decoded (no frames added or dropped), and
  // showinfo tells its time in microseconds and its colours on standard
  // error: the ingest puts it on the frame grid by the same rule as the
  // in-process reader's pictures, and the source follows its colours.
  // ffmpeg's own constant-rate output would hold the last picture for its
  // duration and start the grid at the file's start instead.
  filters.insert(filters.end(), {"settb=AVTB", "showinfo@" + std::string(tag) + "=checksum=0"});
  if (std::string convert = color_filters(color, seen.rgb, into.value_or(delivered_color(color, seen.rgb)),
                                          seen.ten_bit);
      !convert.empty())
    filters.push_back(std::move(convert));
  if (g.sar_num != g.sar_den && seen.width > 0 && seen.height > 0) {
    const PictureSize size = delivered_size(seen.width, seen.height, g);
    filters.push_back("scale=" + std::to_string(size.width) + ":" + std::to_string(size.height) +
                      ",setsar=1");
  }
  args.insert(args.end(), from.begin(), from.end());
  args.insert(args.end(), {"-i", locator, "-map", "0:V:0"});
  std::string chain;
  for (const std::string& f : filters) chain += (chain.empty() ? "" : ",") + f;
  args.insert(args.end(), {"-vf", chain});
  args.insert(args.end(), {"-fps_mode", "passthrough", "-f", "yuv4mpegpipe", "-strict", "-1",
                           "-pix_fmt", seen.ten_bit ? "yuv420p10le" : "yuv420p", "-"});
  const std::vector<std::string> copy = other_stream_copy(seen);
  args.insert(args.end(), copy.begin(), copy.end());
  return args;
}

StreamColor read_color(const ProbeReport& seen, const StreamColor& stated) {
  return assumed_color(color_for_samples(stated, seen.rgb), seen.width, seen.height);
}

std::vector<std::string> first_picture_arguments(const std::string& locator, std::string_view tag,
                                                 bool wide_probe) {
  // One decoding thread: frame threads would each decode a picture before
  // the first one came out.
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-nostats", "-v", "info", "-threads", "1"};
  const std::vector<std::string> window = probe_window(wide_probe);
  args.insert(args.end(), window.begin(), window.end());
  args.insert(args.end(), {"-i", locator, "-map", "0:V:0", "-frames:v", "1", "-vf",
                           "showinfo@" + std::string(tag) + "=checksum=0", "-f", "null", "-"});
  return args;
}

namespace {

constexpr std::string_view kDigits = "0123456789", kHex = "0123456789abcdefABCDEF";

// The message of a line that one of ffmpeg's filters starts, "[NAME @
// 0xHEX] message": the text after "] ", or nothing for any other line. The
// filter's name is `name`.
std::optional<std::string_view> filter_message(std::string_view line, std::string_view name) {
  const auto skip = [&line](std::string_view what) {
    if (!line.starts_with(what)) return false;
    line.remove_prefix(what.size());
    return true;
  };
  const auto skip_all = [&line](std::string_view chars) {
    const std::size_t n = std::min(line.find_first_not_of(chars), line.size());
    line.remove_prefix(n);
    return n;
  };
  if (!skip("[") || !skip(name) || !skip(" @ 0x") || skip_all(kHex) == 0 || !skip("] "))
    return std::nullopt;
  return line;
}

// A time stamp as the show filters print it: a decimal, "-" before it when
// negative, or nothing for "NOPTS" and anything that is not a whole number.
std::optional<std::int64_t> parse_stamp(std::string_view v) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return value;
}

}  // namespace

namespace {

// What a picture's showinfo colour line states: its code points (2 where
// it states none) and whether it states its range.
struct StatedColor {
  StreamColor color;
  bool range_stated = false;
};

std::optional<StatedColor> showinfo_stated(std::string_view line, std::string_view tag) {
  // "[showinfo@TAG @ 0x55d6afaad800] color_range:tv color_space:bt2020nc
  // color_primaries:bt2020 color_trc:arib-std-b67", at the start of a line.
  if (tag.empty()) return std::nullopt;
  const auto message = filter_message(line, "showinfo@" + std::string(tag));
  if (!message || !message->starts_with("color_range:")) return std::nullopt;
  std::string_view rest = *message;
  StatedColor picture;
  while (!rest.empty()) {
    const auto sp = rest.find(' ');
    const std::string_view field = rest.substr(0, sp);
    rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, colon), value = trim(field.substr(colon + 1));
    if (key == "color_range") {
      picture.range_stated = value == "tv" || value == "pc";
      picture.color.full_range = value == "pc";
    } else if (key == "color_space") {
      picture.color.matrix = code_of(value, kMatrices).value_or(2);
    } else if (key == "color_primaries") {
      picture.color.primaries = code_of(value, kPrimaries).value_or(2);
    } else if (key == "color_trc") {
      picture.color.transfer = code_of(value, kTransfers).value_or(2);
    }
  }
  return picture;
}

}  // namespace

std::optional<StreamColor> showinfo_color(std::string_view line, std::string_view tag,
                                          const StreamColor& unstated, bool rgb_samples) {
  const auto stated = showinfo_stated(line, tag);
  if (!stated) return std::nullopt;
  return picture_color(unstated, color_for_samples(stated->color, rgb_samples),
                       stated->range_stated || rgb_samples);
}

std::optional<PicturePlace> showinfo_place(std::string_view line, std::string_view tag) {
  // "... pts_time:0.12 pos:      564 fmt:yuv420p sar:1/1 s:64x48 i:P
  // iskey:1 type:I ...", on a line showinfo_time reads.
  if (!showinfo_time(line, tag)) return std::nullopt;
  PicturePlace place;
  const auto value = [&line](std::string_view key) -> std::string_view {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return {};
    std::string_view v = trim(line.substr(at + key.size()));
    return v.substr(0, v.find(' '));
  };
  if (const auto pos = parse_stamp(value(" pos:")); pos && *pos >= 0) place.pos = *pos;
  place.key = value(" iskey:") == "1";
  return place;
}

std::optional<double> showinfo_time(std::string_view line, std::string_view tag) {
  // "[showinfo@TAG @ 0x55d0c8a1b2c0] n:   3 pts: 120000 pts_time:0.12 ...",
  // each part where ffmpeg puts it.
  if (tag.empty()) return std::nullopt;
  const auto message = filter_message(line, "showinfo@" + std::string(tag));
  if (!message) return std::nullopt;
  line = *message;
  const auto skip = [&line](std::string_view what) {
    if (!line.starts_with(what)) return false;
    line.remove_prefix(what.size());
    return true;
  };
  const auto skip_all = [&line](std::string_view chars) {
    const std::size_t n = std::min(line.find_first_not_of(chars), line.size());
    line.remove_prefix(n);
    return n;
  };
  if (!skip("n:")) return std::nullopt;
  skip_all(" ");
  if (skip_all(kDigits) == 0 || !skip(" pts:")) return std::nullopt;
  skip_all(" ");
  std::string_view v = line.substr(0, line.find(' '));
  if (v.starts_with('+')) v.remove_prefix(1);
  const auto us = parse_stamp(v);
  return us ? static_cast<double>(*us) / 1e6 : std::numeric_limits<double>::quiet_NaN();
}

std::uint16_t layout_channels(std::string_view name) {
  for (const auto& [n, list] : kLayouts)
    if (n == name) return static_cast<std::uint16_t>(std::count(list.begin(), list.end(), '+') + 1);
  if (const auto a = parse_ambisonic(name)) {
    const unsigned field = (a->order + 1) * (a->order + 1);
    if (a->extra.empty()) return static_cast<std::uint16_t>(field);
    const unsigned extra = layout_channels(a->extra);
    return extra == 0 || field + extra > 64 ? 0 : static_cast<std::uint16_t>(field + extra);
  }
  // "6 channels", or "6 channels (FL+FR+...)" for an unnamed layout.
  const auto sp = name.find(' ');
  if (sp != std::string_view::npos && name.substr(sp + 1).starts_with("channels")) {
    const auto n = parse_u32(name.substr(0, sp));
    if (n && *n >= 1 && *n <= 64) return static_cast<std::uint16_t>(*n);
  }
  return 0;
}

std::vector<ChannelPosition> layout_positions(std::string_view name) {
  // A standard layout is in libavutil's own order of the positions.
  for (const auto& [n, list] : kLayouts) {
    if (n != name) continue;
    std::vector<ChannelPosition> p = parse_positions(list);
    std::sort(p.begin(), p.end());
    return p;
  }
  // A sound field's components, W first, then the channels beyond it.
  if (const auto a = parse_ambisonic(name)) {
    const unsigned field = (a->order + 1) * (a->order + 1);
    std::vector<ChannelPosition> p(field, ChannelPosition::AmbisonicDirectional);
    p[0] = ChannelPosition::AmbisonicW;
    if (a->extra.empty()) return p;
    const std::vector<ChannelPosition> extra = layout_positions(a->extra);
    if (extra.empty() || p.size() + extra.size() != layout_channels(name)) return {};
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
  }
  // "6 channels": in no named order, taken as the default layout of the
  // count, as ffmpeg takes them.
  const std::uint16_t count = layout_channels(name);
  if (name.ends_with(" channels")) {
    for (const auto& [n, layout] : kDefaultLayouts)
      if (n == count) return layout_positions(layout);
    return {};
  }
  // "3 channels (FC+FL+FR)": channels named one by one, in the printed order.
  constexpr std::string_view kOpen = " channels (";
  const auto at = name.find(kOpen);
  if (at == std::string_view::npos || !name.ends_with(')')) return {};
  const std::size_t from = at + kOpen.size();
  std::vector<ChannelPosition> p = parse_positions(name.substr(from, name.size() - 1 - from));
  if (p.size() != count) return {};
  return p;
}

bool audio_child_maps_by_position(std::uint16_t channels,
                                  std::span<const ChannelPosition> positions) {
  bool named = channels > 2 && positions.size() == channels;
  for (std::size_t i = 0; named && i < positions.size(); ++i)
    named = static_cast<unsigned>(positions[i]) < kChannelPositions &&
            (i == 0 || positions[i - 1] < positions[i]);
  return named;
}

std::vector<std::string> audio_child_args(const std::string& locator, std::uint32_t stream,
                                          std::uint16_t channels,
                                          std::span<const ChannelPosition> positions,
                                          const std::string& tag, bool wide_probe) {
  // No aresample=async: it would fill a gap in the stamps with silence in
  // one piece (memory for all of it at once, and no more than about 2^27
  // samples), and ffmpeg's own checks would drop a stamp that jumps by more
  // than a day (-copyts keeps it). The blocks come out as decoded, in
  // order; settb gives their stamps in microseconds. rematrix_maxval=1 keeps
  // any mixing aresample does under full scale. ffmpeg keeps its output in
  // the layout of the first block and mixes later blocks into it, so a
  // stream whose layout changes part way is held to the probe's layout
  // here: the pipe reads every block as that many channels (and folds a
  // block of another layout, mapped into it by position, by its own). The
  // layout is written from the positions' own names, never from the file's
  // text.
  std::string filters = "asettb=AVTB,ashowinfo@" + tag + ",aresample=osr=48000:rematrix_maxval=1";
  if (audio_child_maps_by_position(channels, positions)) {
    std::string layout;
    for (const ChannelPosition p : positions)
      layout += (layout.empty() ? "" : "+") + std::string(kPositionNames[static_cast<unsigned>(p)]);
    filters += ",aformat=channel_layouts=" + layout;
  }
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-nostats", "-v", "info", "-copyts"};
  const std::vector<std::string> window = probe_window(wide_probe);
  args.insert(args.end(), window.begin(), window.end());
  args.insert(args.end(), {"-i", locator, "-map", "0:a:" + std::to_string(stream), "-af", filters, "-f", "f32le"});
  if (channels <= 2)
    args.insert(args.end(), {"-ac", "2"});
  else if (positions.empty())
    args.insert(args.end(), {"-ac", std::to_string(channels)});
  args.insert(args.end(), {"-ar", "48000", "-"});
  return args;
}

std::optional<AudioBlockLine> ashowinfo_block(std::string_view line, std::string_view tag) {
  // "[ashowinfo@TAG @ 0x55d43abe7240] n:0 pts:0 pts_time:0 pos:568 fmt:s16
  // channels:1 chlayout:mono rate:44100 nb_samples:1024 checksum:..."
  const auto message = filter_message(line, "ashowinfo@" + std::string(tag));
  if (!message || !message->starts_with("n:")) return std::nullopt;
  line = *message;
  // The value of the first field `name` (" pts:") after the frame number.
  const auto field = [&](std::string_view name) -> std::optional<std::string_view> {
    const auto at = line.find(name);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view v = line.substr(at + name.size());
    return v.substr(0, v.find(' '));
  };
  const auto pts = field(" pts:"), rate = field(" rate:"), samples = field(" nb_samples:");
  if (!pts || !rate || !samples) return std::nullopt;
  AudioBlockLine b;
  const auto r = parse_u32(*rate), n = parse_u32(*samples);
  if (!r || !n || *r == 0) return std::nullopt;
  b.rate = *r, b.samples = *n;
  b.pts = parse_stamp(*pts);
  return b;
}

std::optional<std::string> ashowinfo_layout(std::string_view line, std::string_view tag) {
  // "... channels:6 chlayout:5.1(side) rate:48000 ...": the layout's name
  // may hold spaces ("3 channels (FC+FL+FR)").
  const auto message = filter_message(line, "ashowinfo@" + std::string(tag));
  if (!message || !message->starts_with("n:")) return std::nullopt;
  const auto at = message->find(" chlayout:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view v = message->substr(at + 10);
  const auto end = v.find(" rate:");
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(v.substr(0, end));
}

std::optional<ShowinfoPicture> showinfo_picture(std::string_view line, std::string_view tag) {
  // "[showinfo@TAG @ 0x55d0c8a1b2c0] n:   0 pts:      0 pts_time:0 pos: 744
  // fmt:yuv420p sar:1/1 s:160x96 i:P iskey:1 type:I"
  if (tag.empty()) return std::nullopt;
  const auto message = filter_message(line, "showinfo@" + std::string(tag));
  if (!message || !message->starts_with("n:")) return std::nullopt;
  const auto field = [&](std::string_view name) -> std::optional<std::string_view> {
    const auto at = message->find(name);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view v = message->substr(at + name.size());
    return v.substr(0, v.find(' '));
  };
  const auto fmt = field(" fmt:"), sar = field(" sar:"), size = field(" s:"), field_kind = field(" i:");
  if (!fmt || fmt->empty() || !sar || !size || !field_kind || field_kind->size() != 1) return std::nullopt;
  ShowinfoPicture p;
  p.pix_fmt = std::string(*fmt);
  const auto x = size->find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = parse_u32(size->substr(0, x)), h = parse_u32(size->substr(x + 1));
  if (!w || !h || *w == 0 || *h == 0 || size->front() == '+' || size->substr(x + 1).front() == '+')
    return std::nullopt;
  p.width = *w, p.height = *h;
  if (const auto slash = sar->find('/'); slash != std::string_view::npos) {
    const auto n = parse_u32(sar->substr(0, slash)), d = parse_u32(sar->substr(slash + 1));
    if (n && d && *n <= 0x7FFFFFFFu && *d <= 0x7FFFFFFFu && *n > 0 && *d > 0)
      p.sar_num = static_cast<int>(*n), p.sar_den = static_cast<int>(*d);
  }
  switch (field_kind->front()) {
    case 'P': break;
    case 'T': p.interlaced = true, p.top_first = true; break;
    case 'B': p.interlaced = true, p.top_first = false; break;
    default: return std::nullopt;
  }
  return p;
}

ProbeReport picture_facts(const ShowinfoPicture& picture, const StreamColor& color) {
  ProbeReport r;
  r.video = true;
  r.ten_bit = deep_samples(picture.pix_fmt);
  r.rgb = rgb_samples(picture.pix_fmt);
  r.width = picture.width, r.height = picture.height;
  r.sar_num = picture.sar_num, r.sar_den = picture.sar_den;
  r.interlaced = picture.interlaced, r.top_first = picture.top_first;
  r.color = color_for_samples(color, r.rgb);
  return r;
}

MediaResult<Y4mHeader> parse_y4m_header(std::string_view line) {
  line = trim(line);
  Y4mHeader h;
  bool first = true;
  while (true) {
    const auto sp = line.find(' ');
    const std::string_view tok = line.substr(0, sp);
    if (first) {
      if (tok != "YUV4MPEG2") return std::unexpected(MediaError::msg("not a y4m stream"));
      first = false;
    } else if (!tok.empty()) {
      const std::string_view val = tok.substr(1);
      switch (tok.front()) {
        case 'W':
          if (auto v = parse_u32(val)) h.width = *v;
          else return std::unexpected(MediaError::msg("bad W"));
          break;
        case 'H':
          if (auto v = parse_u32(val)) h.height = *v;
          else return std::unexpected(MediaError::msg("bad H"));
          break;
        case 'F': {
          const auto colon = val.find(':');
          h.fps_num = parse_u32(val.substr(0, colon)).value_or(25);
          h.fps_den = colon == std::string_view::npos ? 1 : parse_u32(val.substr(colon + 1)).value_or(1);
          break;
        }
        case 'C': {
          const auto chroma_of = [](std::string_view v) -> std::optional<Chroma> {
            if (v.starts_with("420")) return Chroma::C420;
            if (v.starts_with("422")) return Chroma::C422;
            if (v.starts_with("444")) return Chroma::C444;
            return std::nullopt;
          };
          const auto c = chroma_of(val);
          if (val.size() >= 6 && c && val.substr(3, 3) == "p10") {
            h.chroma = *c, h.depth = 10;
          } else if (c) {
            h.chroma = *c, h.depth = 8;
          } else {
            return std::unexpected(MediaError::msg("unsupported y4m colourspace " + lossy_utf8(val)));
          }
          break;
        }
        case 'X':
          // ffmpeg states the sample range here; a full-range 10-bit picture
          // arrives unconverted and must be shown as full range.
          if (val == "COLORRANGE=FULL") h.full_range = true;
          else if (val == "COLORRANGE=LIMITED") h.full_range = false;
          break;
        default: break;  // interlacing, aspect, comments
      }
    }
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  if (h.width == 0 || h.height == 0) return std::unexpected(MediaError::msg("y4m without size"));
  if (h.width > kMaxY4mSide || h.height > kMaxY4mSide ||
      std::uint64_t{h.width} * h.height > kMaxY4mSamples)
    return std::unexpected(MediaError::msg("y4m frame size " + std::to_string(h.width) + "x" + std::to_string(h.height) + " too large"));
  return h;
}

// ---------------------------------------------------------------- finding ffmpeg

namespace {

bool valid_utf8(std::string_view s) { return lossy_utf8(s) == s; }

bool is_program_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The first `name` in a folder of `path` (an empty entry is the current
// folder) that exists and is not a folder, else the first of `fixed` that
// is one.
std::optional<std::string> first_program(std::string_view name, const char* path,
                                         std::span<const char* const> fixed) {
  if (path) {
    std::string_view rest = path;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      std::string candidate(dir.empty() ? std::string_view(".") : dir);
      candidate += '/';
      candidate += name;
      if (is_program_file(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* candidate : fixed)
    if (is_program_file(candidate)) return std::string(candidate);
  return std::nullopt;
}

}  // namespace

MediaResult<std::string> find_ffmpeg() {
  static constexpr const char* kFixed[] = {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"};
  return find_ffmpeg_in(std::getenv("ZINVO_FFMPEG"), std::getenv("PATH"), kFixed);
}

MediaResult<std::string> find_ffmpeg_in(const char* env, const char* path, std::span<const char* const> fixed) {
  if (env && valid_utf8(env)) return std::string(env);
  if (auto found = first_program("ffmpeg", path, fixed)) return *found;
  return std::unexpected(MediaError::unsupported("ffmpeg not found"));
}

MediaResult<std::string> find_ffprobe(const std::string& ffmpeg) {
  static constexpr const char* kFixed[] = {"/usr/bin/ffprobe", "/usr/local/bin/ffprobe"};
  return find_ffprobe_in(ffmpeg, std::getenv("PATH"), kFixed);
}

MediaResult<std::string> find_ffprobe_in(const std::string& ffmpeg, const char* path,
                                         std::span<const char* const> fixed) {
  // The one beside the ffmpeg program, as the package installs them.
  if (const auto slash = ffmpeg.rfind('/'); slash != std::string::npos) {
    const std::string beside = ffmpeg.substr(0, slash + 1) + "ffprobe";
    if (is_program_file(beside)) return beside;
  }
  if (auto found = first_program("ffprobe", path, fixed)) return *found;
  return std::unexpected(MediaError::unsupported("ffprobe not found"));
}

}  // namespace ffpipe

// ---------------------------------------------------------------- child processes

namespace {

// One ffmpeg child with one of its output streams piped to us (the other
// discarded). Destroying it closes our end, kills the child if it is still
// unreaped and waits for it.
class Child {
 public:
  // Both: standard output and standard error, each on its own pipe.
  enum class Capture { Stdout, Stderr, Both };

  static MediaResult<std::unique_ptr<Child>> spawn(const std::string& program,
                                                   const std::vector<std::string>& args, Capture capture) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    const bool to_stdout = capture != Capture::Stderr;
    process::SpawnOptions options;
    options.out = to_stdout ? process::Output::Pipe : process::Output::Discard;
    options.err = capture != Capture::Stdout ? process::Output::Pipe : process::Output::Discard;
    options.end_with_parent = true;  // a decoder of ours: never left running without us
    // The children's messages are read as ffmpeg writes them uncoloured:
    // colour forcing would start every line with an escape.
    options.drop_env = {"AV_LOG_FORCE_COLOR", "AV_LOG_FORCE_256COLOR"};
    auto started = process::spawn(argv, options);
    if (!started) return std::unexpected(started.error());
    auto child = std::unique_ptr<Child>(new Child);
    child->fd_ = to_stdout ? started->out_fd() : started->err_fd();
    if (capture == Capture::Both) child->err_fd_ = started->err_fd();
    child->process_ = std::move(*started);
    return child;
  }

  int fd() const { return fd_; }
  int err_fd() const { return err_fd_; }  // -1 unless both streams are captured

  // Waits for the child to end; returns its wait status (see waitpid).
  MediaResult<int> wait() { return process_.wait(); }

  // Polls `fds` (the child's pipes, the stop signal's descriptor) as
  // ::poll does, with no time limit, and returns how many are ready (-1 on
  // an error). Meanwhile, once the child itself has ended, its pipes may
  // still be held open by what a launcher left behind in its group (a
  // helper started in the background): what is left of the group is ended
  // once none of the pipes has stirred for kGroupGrace since the child's
  // end, and they close. A relay still passing the child's last messages
  // on keeps them stirring, and ends by itself.
  int poll(pollfd* fds, nfds_t count) {
    using Clock = std::chrono::steady_clock;
    while (true) {
      pollfd all[4];
      std::copy(fds, fds + count, all);
      const int end_fd = ended_ ? -1 : process_.end_fd();
      all[count] = {end_fd, POLLIN, 0};
      int timeout = -1;
      if (!ended_ && end_fd < 0) {
        timeout = 100;  // no descriptor tells the end: looked for ten times a second
      } else if (ended_ && !group_ended_) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(quiet_since_ + kGroupGrace - Clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      }
      const int got = ::poll(all, count + 1, timeout);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      int ready = 0;
      for (nfds_t i = 0; i < count; ++i) {
        fds[i].revents = all[i].revents;
        if (all[i].revents) ++ready;
      }
      const auto now = Clock::now();
      if (!ended_ && (all[count].revents || (end_fd < 0 && process_.ended())))
        ended_ = true, quiet_since_ = now;
      if (ready > 0) {
        quiet_since_ = now;
        return ready;
      }
      if (ended_ && !group_ended_ && now - quiet_since_ >= kGroupGrace) {
        process_.end_group();
        group_ended_ = true;
      }
    }
  }

 private:
  static constexpr auto kGroupGrace = std::chrono::seconds(1);

  Child() = default;
  process::Child process_;
  int fd_ = -1;      // owned by process_
  int err_fd_ = -1;  // owned by process_
  // The child's end seen, and what was left of its group ended; the last
  // stir of its pipes since its end.
  bool ended_ = false, group_ended_ = false;
  std::chrono::steady_clock::time_point quiet_since_;
};

// Waits until `fd`, a pipe of `child`, can be read (or has ended); false
// when a stop signal came first or the wait failed.
bool wait_readable(Child& child, int fd) {
  const int stop_fd = stop::stop_wake_fd();
  pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  if (child.poll(p, 2) < 0) return false;
  return p[0].revents != 0;
}

// The lines a child writes on a second pipe beside the one read, less the
// input's name (`hidden`), handed to `on_line` as they come. A line longer
// than kMaxLine is cut there (the rest of it is dropped), so the text held
// stays bounded.
class SideLines {
 public:
  static constexpr std::size_t kMaxLine = 4096;
  SideLines(Child& child, int fd, std::string hidden, std::function<void(std::string_view)> on_line)
      : child_(child), fd_(fd), hidden_(std::move(hidden)), on_line_(std::move(on_line)) {}

  int fd() const { return open_ ? fd_ : -1; }
  bool open() const { return open_; }

  // Takes the lines already written, without waiting for more.
  void drain_ready() {
    while (open_) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || !drain()) break;
    }
  }

  // Reads what is there (blocking when nothing is); false once the pipe has
  // ended or failed, or a stop signal has come (the children are being
  // ended, and no wait outlives them).
  bool drain() {
    if (!open_) return false;
    char chunk[16384];
    ssize_t got = -1;
    if (wait_readable(child_, fd_)) {
      do got = ::read(fd_, chunk, sizeof chunk);
      while (got < 0 && errno == EINTR);
    }
    text_.clear();
    if (got <= 0) {
      open_ = false;
      hidden_.finish(text_);
    } else {
      hidden_.feed(std::string_view(chunk, static_cast<std::size_t>(got)), text_);
    }
    take(text_);
    if (!open_) {
      if (!line_.empty()) on_line_(line_);
      line_.clear();
    }
    return open_;
  }

  // Reads to the end of the pipe (the child has ended or is ending).
  void drain_all() {
    while (drain()) {
    }
  }

 private:
  void take(std::string_view text) {
    for (const char c : text) {
      if (c == '\n') {
        on_line_(line_);
        line_.clear();
        skipping_ = false;
      } else if (!skipping_) {
        line_ += c;
        if (line_.size() >= kMaxLine) {
          on_line_(line_);
          line_.clear();
          skipping_ = true;
        }
      }
    }
  }

  Child& child_;
  int fd_;
  ffpipe::NameRemover hidden_;
  std::function<void(std::string_view)> on_line_;
  std::string text_;  // one read, less the name
  std::string line_;
  bool open_ = true, skipping_ = false;
};

// A buffered reader over a child's pipe. Requests at least as large as the
// buffer bypass it, so pictures are read straight into the frame's lists.
// A read that waits ends with an error once a stop signal has come.
class PipeReader {
 public:
  PipeReader(Child& child, int fd, std::size_t capacity) : child_(child), fd_(fd), buf_(capacity) {}

  // While a read waits, the lines of `side` are taken as they come, so a
  // child never stalls on a full second pipe.
  void watch(SideLines* side) { side_ = side; }

  // Up to n bytes; 0 at the end of the stream.
  MediaResult<std::size_t> read_some(void* dst, std::size_t n) {
    if (n == 0) return 0;
    if (pos_ == end_) {
      if (ahead_bytes_ > 0) return take_ahead(dst, n);
      if (n >= buf_.size()) return raw_read(dst, n);
      auto got = raw_read(buf_.data(), buf_.size());
      if (!got) return got;
      pos_ = 0, end_ = *got;
      if (end_ == 0) return 0;
    }
    const std::size_t k = std::min(n, end_ - pos_);
    std::memcpy(dst, buf_.data() + pos_, k);
    pos_ += k;
    return k;
  }

  // Fills dst unless the stream ends first; returns the bytes read.
  MediaResult<std::size_t> read_full(void* dst, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(dst);
    std::size_t done = 0;
    while (done < n) {
      auto got = read_some(p + done, n - done);
      if (!got) return got;
      if (*got == 0) break;
      done += *got;
    }
    return done;
  }

  // Takes the side's lines as they come until `done` holds, the side has
  // ended (the child and whatever relays its messages have ended) or a
  // stop signal has come. A line may come long after what it tells of (a
  // launcher may pass the child's messages on through a relay of its own,
  // which may hold them back), so meanwhile this output is read on and
  // held, up to kMaxAhead bytes, and the child is never held up by us.
  // Past that the wait is on the side alone.
  template <class Done>
  void await_side(Done done) {
    const int stop_fd = stop::stop_wake_fd();
    while (!done() && side_ && side_->fd() >= 0) {
      const bool more = !out_ended_ && ahead_bytes_ < kMaxAhead;
      pollfd p[3] = {{side_->fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}, {more ? fd_ : -1, POLLIN, 0}};
      if (child_.poll(p, 3) < 0 || p[1].revents) return;
      if (p[0].revents) {
        side_->drain();
      } else if (p[2].revents && !read_ahead()) {
        return;
      }
    }
  }

  // Bytes up to and including the first "\n", or fewer at the end of the
  // stream or after `max` bytes (complete is then false).
  MediaResult<std::string> read_line(std::size_t max, bool& complete) {
    std::string line;
    complete = false;
    while (line.size() < max) {
      if (pos_ == end_) {
        auto got = ahead_bytes_ > 0 ? MediaResult<std::size_t>(take_ahead(buf_.data(), buf_.size()))
                                    : raw_read(buf_.data(), buf_.size());
        if (!got) return std::unexpected(got.error());
        pos_ = 0, end_ = *got;
        if (end_ == 0) break;
      }
      const std::size_t avail = std::min(end_ - pos_, max - line.size());
      const auto* start = buf_.data() + pos_;
      const auto* nl = static_cast<const std::uint8_t*>(std::memchr(start, '\n', avail));
      const std::size_t take = nl ? static_cast<std::size_t>(nl - start) + 1 : avail;
      line.append(reinterpret_cast<const char*>(start), take);
      pos_ += take;
      if (nl) {
        complete = true;
        break;
      }
    }
    return line;
  }

 private:
  static constexpr std::size_t kMaxAhead = std::size_t{256} << 20;  // bytes held by await_side
  static constexpr std::size_t kAheadChunk = std::size_t{1} << 20;

  MediaResult<std::size_t> raw_read(void* dst, std::size_t n) {
    if (out_ended_) return 0;
    const int stop_fd = stop::stop_wake_fd();
    while (true) {
      const int side = side_ ? side_->fd() : -1;
      pollfd p[3] = {{fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}, {side, POLLIN, 0}};
      if (child_.poll(p, 3) < 0) return std::unexpected(MediaError::from_errno(errno));
      if (p[2].revents) side_->drain();
      if (p[0].revents) break;
      if (p[1].revents) return std::unexpected(MediaError::msg("stopped"));
    }
    while (true) {
      const ssize_t got = ::read(fd_, dst, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(MediaError::from_errno(errno));
    }
  }

  // Reads what the pipe holds onto the end of what is held (the pipe is
  // readable); false on a read error, which ends the waiting.
  bool read_ahead() {
    if (ahead_.empty() || ahead_.back().size() == kAheadChunk) {
      ahead_.emplace_back();
      ahead_.back().reserve(kAheadChunk);
    }
    std::vector<std::uint8_t>& tail = ahead_.back();
    const std::size_t old = tail.size();
    tail.resize(kAheadChunk);
    ssize_t got;
    do got = ::read(fd_, tail.data() + old, kAheadChunk - old);
    while (got < 0 && errno == EINTR);
    tail.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0) out_ended_ = true;
    ahead_bytes_ += tail.size() - old;
    return got >= 0;
  }

  // Up to n bytes of what read_ahead held, in order.
  std::size_t take_ahead(void* dst, std::size_t n) {
    std::vector<std::uint8_t>& head = ahead_.front();
    const std::size_t k = std::min(n, head.size() - ahead_from_);
    std::memcpy(dst, head.data() + ahead_from_, k);
    ahead_from_ += k;
    ahead_bytes_ -= k;
    if (ahead_from_ == head.size()) {
      ahead_.pop_front();
      ahead_from_ = 0;
    }
    return k;
  }

  Child& child_;
  int fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, end_ = 0;
  SideLines* side_ = nullptr;
  // The output read on by await_side past what buf_ holds, which comes
  // after it: chunks of up to kAheadChunk bytes, the first taken from
  // ahead_from_ on; and whether the output ended while it was read.
  std::deque<std::vector<std::uint8_t>> ahead_;
  std::size_t ahead_from_ = 0, ahead_bytes_ = 0;
  bool out_ended_ = false;
};

struct Pipe {
  std::unique_ptr<Child> child;
  std::unique_ptr<PipeReader> reader;
};

constexpr std::size_t kVideoBuffer = 4194304;   // 4 MiB
constexpr std::size_t kAudioBuffer = 1048576;   // 1 MiB
constexpr std::size_t kAudioBlock =
    384000;  // bytes: 1 s of 48 kHz stereo f32 (more for more channels)
constexpr std::size_t kMaxProbeText = 16 << 20;  // bytes of probe text kept
constexpr std::size_t kMaxHeaderLine = 65536;    // bytes of a y4m stream header
constexpr std::size_t kMaxFrameLine = 4096;      // bytes of a y4m "FRAME" line

MediaResult<Pipe> start_pipe(const std::string& program, const std::vector<std::string>& args,
                             std::size_t buffer, Child::Capture capture = Child::Capture::Stdout) {
  auto child = Child::spawn(program, args, capture);
  if (!child) return std::unexpected(child.error());
  Pipe p;
  p.reader = std::make_unique<PipeReader>(**child, (*child)->fd(), buffer);
  p.child = std::move(*child);
  return p;
}

// How a read of one y4m picture ended.
enum class FrameRead {
  Whole,     // the FRAME line and all three planes
  End,       // the end of the stream, before a FRAME line
  CutShort,  // the stream ended inside the line or a plane
  Broken,    // a line that is no FRAME line, or a read error
};

// One picture of a y4m stream into the frame's three sized plane lists.
FrameRead read_y4m_frame(PipeReader& in, VideoFrame& frame, bool wide) {
  bool complete = false;
  auto line = in.read_line(kMaxFrameLine, complete);
  if (!line) return FrameRead::Broken;
  if (line->empty()) return FrameRead::End;
  if (!line->starts_with(std::string_view("FRAME").substr(0, line->size())))
    return FrameRead::Broken;
  if (!complete) return line->size() < kMaxFrameLine ? FrameRead::CutShort : FrameRead::Broken;
  if (line->size() < 5) return FrameRead::Broken;
  FrameRead result = FrameRead::Whole;
  const auto fill = [&](void* dst, std::size_t bytes) {
    auto got = in.read_full(dst, bytes);
    if (!got) result = FrameRead::Broken;
    else if (*got != bytes) result = FrameRead::CutShort;
    return result == FrameRead::Whole;
  };
  if (wide) {
    for (auto* plane : {&frame.y_wide, &frame.u_wide, &frame.v_wide})
      if (!fill(plane->data(), plane->size() * 2)) break;  // little-endian words, as on this host
  } else {
    for (auto* plane : {&frame.y, &frame.u, &frame.v})
      if (!fill(plane->data(), plane->size())) break;
  }
  return result;
}

// "signal {n} ({name})", as a child's end by a signal is told.
std::string signal_words(int sig) {
  const char* name = ::sigdescr_np(sig);
  return "signal " + std::to_string(sig) + " (" + (name ? name : "unknown") + ")";
}

// The failure of a child that ended by a signal (a crash, a kill for
// memory or processor time): "ffmpeg ended by signal {n} ({name}) while
// reading the {stream}".
MediaError ended_by_signal(int status, const char* stream) {
  return MediaError::msg("ffmpeg ended by " + signal_words(WTERMSIG(status)) + " while reading the " + stream);
}

// What a child's exit says of the stream it delivered, once that stream has
// ended (`cut_short`: inside a picture): an error (the read failed) for a
// child ended by a signal that was not our own stop; true when the stream
// was cut short, or when what it delivered ends more than kEndTolerance
// before the stream's probed `end` (0 when unknown) and `short_of_index`
// (fewer pictures than the file's index holds, where it says): whatever the
// child's status, since ffmpeg decodes a file cut short to the cut and
// exits 0, and a child may also close its output part way (`tolerance`:
// kEndTolerance, or less where the stream's own end is exact). An `end`
// that is not the stream's own but the file's duration is judged with the
// other streams' (`ends`, of a file `file_end` long): the stream may stop
// before it while another reaches it. A child that exits with an error
// when the end is unknown gave up too. After a stop signal to us, which
// ends every child, the end is taken as it comes and the run's own stop
// follows.
MediaResult<bool> ended_early_by_exit(Child& child, bool cut_short, double delivered, double end, bool own_end,
                                      double tolerance, bool short_of_index, const char* stream,
                                      StreamEnds& ends, double file_end) {
  auto status = child.wait();
  if (!status) return std::unexpected(status.error());
  if (stop::stop_requested()) return false;
  if (WIFSIGNALED(*status)) return std::unexpected(ended_by_signal(*status, stream));
  if (cut_short) return true;
  if (end > 0.0) ends.ended(delivered, file_end, !own_end && short_of_index);
  if (end > 0.0) return own_end && delivered < end - tolerance && short_of_index;
  return WIFEXITED(*status) && WEXITSTATUS(*status) != 0;
}

// The sound of an MP4 (or QuickTime, 3GP) track ends where its index says,
// the sum of its samples' durations: the sound ffmpeg decodes of a whole
// track reaches it within a few milliseconds (ahead of it by the encoder's
// delay more often), so sound that stops this far short of it was lost,
// in the last fragment of a fragmented file cut short as anywhere. (The
// in-process reader counts the index's packets; the pipe cannot.)
constexpr double kIndexedSoundTolerance = 0.1;  // seconds

bool indexed_sound(const ffpipe::ProbeReport& seen) {
  return seen.audio_end_own && seen.format_name == "mov,mp4,m4a,3gp,3g2,mj2";
}

// A tag no file can know beforehand, for the showinfo lines of a run.
std::string random_tag() {
  std::random_device rd;
  const std::uint64_t v = (std::uint64_t{rd()} << 32) ^ rd();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Whether a line of a child's messages holds the name of one of the run's
// show filters (`name`, which no file can know) where ffmpeg does not start
// it: its lines cannot be read as they are written (coloured, or changed on
// their way), and the read ends with an error instead of waiting for them.
bool misplaced_filter_line(std::string_view line, std::string_view name) {
  if (name.empty()) return false;
  const auto at = line.find(std::string(name) + " @ ");
  return at != std::string_view::npos && !(at == 1 && line.front() == '[');
}

// The error of a read whose show filter lines cannot be read, with the bytes
// before the filter's name on the line (the escapes, printed as \xNN).
MediaError unreadable_lines(std::string_view line, std::string_view name) {
  std::string start;
  for (const char c : line.substr(0, std::min<std::size_t>(line.find(name), 24))) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      start += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      start += hex;
    }
  }
  return MediaError::msg("ffmpeg's messages cannot be read: its show filter's lines begin \"" + start +
                         "\"");
}

}  // namespace

// ---------------------------------------------------------------- the source

struct FfmpegSource::Impl {
  std::string program;
  std::string input;   // the path as given, for messages
  std::string locator; // "file:" + path, for the children
  Probe probe;
  std::optional<Pipe> video;
  std::unique_ptr<SideLines> video_log;  // the video child's standard error
  std::string video_tag;                 // the name of its showinfo filter
  // What showinfo told of the pictures not yet matched to one: each one's
  // time and place in the file, and its colours once their line has come.
  struct PictureLines {
    double time = 0.0;
    ffpipe::PicturePlace place;
    std::optional<StreamColor> color;
  };
  std::deque<PictureLines> video_lines;
  double last_time = 0.0;  // of the last delivered picture
  ffpipe::ProbeReport seen;  // what ffprobe's report said
  StreamColor unstated;      // what pictures' unstated code points are taken from
  // The colours the video child's chain converts from, and its filters for
  // them; the number of the child's first picture among the stream's, and
  // of the pictures it has given.
  StreamColor chain_color;
  std::string chain_filters;
  ColorInfo delivered;  // what the probe says the pictures are in: the first picture's
  std::uint64_t child_first = 0, child_pictures = 0;
  // A child started again where the pictures' colours changed begins
  // before the changed picture: the pictures before it are dropped, up to
  // the one the child before told of at `number` (its time and place).
  // Started at a seek or a byte offset, the child finds it by its place in
  // the file (else by its time, which the seek moves by `shift`); started
  // at the file's start, by its count. Pictures a graph rebuild of
  // ffmpeg's (a change of pixel format or size) passes through are
  // counted here, so no count of ffmpeg's own is relied on.
  struct Restart {
    bool active = false, by_count = false;
    std::uint64_t number = 0, dropped = 0;
    PictureLines at;
    double shift = 0.0;
  } restart;
  double time_shift = 0.0;  // added to the child's times: the seek's, found at the picture
  std::deque<std::int64_t> key_places;  // of the last key frames told of
  MediaResult<bool> start_again(std::uint64_t number, const PictureLines& at, bool from_start);
  // With seen.restarting_stamps: each stream's runs, one shift for both at
  // a join.
  StampJoins stamp_joins;
  StampRuns video_runs{&stamp_joins}, audio_runs{&stamp_joins};
  std::optional<Pipe> audio;
  std::unique_ptr<SideLines> audio_log;  // the audio child's standard error
  std::string audio_tag;                 // the name of its ashowinfo filter
  // The decoded blocks the audio child has told of and whose samples are
  // not all delivered: each one's time (seconds, on the delivered time line)
  // and where its samples lie in the child's output (48 kHz frames from its
  // start; the resampling makes these fractional). A block in another
  // layout than the probe's, which the child maps into it by position,
  // folds by its own (`fold`; null: by the probe's).
  struct AudioBlock {
    double time = 0.0, begin = 0.0, end = 0.0;
    std::shared_ptr<const StereoFold> fold;
  };
  std::deque<AudioBlock> audio_blocks;
  double audio_told_end = 0.0;  // where the blocks told of so far end in the output
  std::optional<double> audio_next_time;  // where the last block told of ends in time
  // The layout of the last block told of and its fold; whether the child
  // maps blocks by position; the fold of what read_audio delivered last.
  std::string audio_block_layout;
  std::shared_ptr<const StereoFold> audio_block_fold, delivered_fold;
  bool audio_by_position = false;
  // With seen.stamps_at_first_rate: the first block's rate, and whether a
  // block of another rate has come (from it on every block follows on, as
  // ffmpeg's decoding gives each link's samples end to end).
  std::uint32_t first_audio_rate = 0;
  bool audio_follows_on = false;
  double audio_delivered_end = 0.0;       // where the sound delivered so far ends in time
  // Samples read from the child and not yet delivered: the floats of
  // audio_held from audio_held_from on; the first of them is output frame
  // audio_frames_read.
  std::vector<float> audio_held;
  std::size_t audio_held_from = 0;
  bool audio_output_ended = false;
  ffpipe::Y4mHeader header;
  std::uint64_t frames_read = 0;
  std::uint64_t audio_frames_read = 0;
  std::uint16_t audio_channels = 2;  // delivered by the audio child
  bool video_done = false;
  bool audio_done = false;
  bool ended_early = false;  // a child's stream ended before the file did
  StreamEnds ends;           // how the streams' reads ended against the file's duration
  double file_end = 0.0;     // that duration, from the file's start (duration_from_start)
  // Set when a child's show filter lines cannot be read (misplaced_filter_line).
  std::optional<MediaError> unreadable;

  void tell_audio_block(const ffpipe::AudioBlockLine& b, const std::optional<std::string>& layout);
  MediaResult<void> hold_audio(std::size_t frames);
  MediaResult<ffpipe::Y4mHeader> start_video(std::uint64_t first, const std::vector<std::string>& from = {});
};

FfmpegSource::FfmpegSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FfmpegSource::~FfmpegSource() {
  // The video child, then the audio child: each killed and reaped.
  impl_->video.reset();
  impl_->video_log.reset();
  impl_->audio.reset();
  impl_->audio_log.reset();
}

const Probe& FfmpegSource::probe() const { return impl_->probe; }
bool FfmpegSource::ended_early() const { return impl_->ended_early || impl_->ends.cut(); }

namespace {

// How the probe run ended: its wait status, and whether its report was
// longer than kMaxProbeText.
struct ReportRun {
  int status = 0;
  bool over_limit = false;
};

// Runs ffprobe to its end and keeps what it writes on standard output in
// `text`, up to kMaxProbeText bytes (the rest is read and dropped, so the
// child never blocks on a full pipe).
MediaResult<ReportRun> read_report(const std::string& program, const std::vector<std::string>& args,
                                   std::string& text) {
  auto child = Child::spawn(program, args, Child::Capture::Stdout);
  if (!child) return std::unexpected(child.error());
  PipeReader reader(**child, (*child)->fd(), 65536);
  std::vector<char> chunk(65536);
  ReportRun run;
  while (true) {
    auto got = reader.read_some(chunk.data(), chunk.size());
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    const std::size_t room = kMaxProbeText - text.size();
    if (*got > room) run.over_limit = true;
    text.append(chunk.data(), std::min(*got, room));
  }
  auto status = (*child)->wait();
  if (!status) return std::unexpected(status.error());
  run.status = *status;
  return run;
}

// Whether ffprobe gave up part way, as it does at the first stream whose
// decoder will not open (a track that claims no channels, a codec profile
// this ffmpeg does not decode): it has written only the report's opening
// brace and exits with status 1, where ffmpeg still reads the other
// streams.
bool gave_up_part_way(const ReportRun& run, std::string_view text) {
  const auto not_space = text.find_first_not_of(" \t\r\n");
  return !run.over_limit && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1 &&
         not_space != std::string_view::npos && text[not_space] == '{' &&
         text.find_first_not_of(" \t\r\n", not_space + 1) == std::string_view::npos;
}

// The failure of a probe run without a whole report, as the user reads it.
MediaError probe_failure(const ReportRun& run, const std::string& input) {
  const std::string file = ffpipe::lossy_utf8(input);
  if (run.over_limit)
    return MediaError::unsupported("ffprobe's report of " + file + " is over " +
                                   std::to_string(kMaxProbeText >> 20) + " MB");
  if (WIFSIGNALED(run.status))
    return MediaError::unsupported("ffprobe ended by " + signal_words(WTERMSIG(run.status)) +
                                   " before it reported on " + file);
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0)
    return MediaError::unsupported("ffprobe exited with status " + std::to_string(WEXITSTATUS(run.status)) +
                                   " without a report of " + file);
  return MediaError::unsupported("ffprobe's report of " + file + " cannot be read");
}

// Runs ffmpeg with `args` and hands each line of its standard error to
// `take` until `take` returns true (it has what it needs: the child is then
// killed) or the run ends. A line that holds the run's filter `name` where
// ffmpeg does not start it fails the run (misplaced_filter_line). Returns
// the child's wait status once it has ended by itself.
template <class Take>
MediaResult<std::optional<int>> take_lines(const std::string& program, const std::vector<std::string>& args,
                                           std::string_view name, Take take) {
  auto child = Child::spawn(program, args, Child::Capture::Stderr);
  if (!child) return std::unexpected(child.error());
  PipeReader reader(**child, (*child)->fd(), 65536);
  while (true) {
    bool complete = false;
    auto line = reader.read_line(SideLines::kMaxLine, complete);
    if (!line) return std::unexpected(line.error());
    if (line->empty()) break;
    const std::string text = ffpipe::lossy_utf8(*line);
    if (misplaced_filter_line(text, name)) return std::unexpected(unreadable_lines(text, name));
    if (take(std::string_view(text))) return std::optional<int>{};
  }
  auto status = (*child)->wait();
  if (!status) return std::unexpected(status.error());
  return std::optional<int>{*status};
}

// What the short run that decodes only the stream's first picture tells of
// it (see ffpipe::first_picture_arguments): the picture as its showinfo
// line describes it, and what its colour line states (see
// ffpipe::showinfo_stated); nothing of either when the run does not say (it
// decodes nothing).
struct FirstPicture {
  std::optional<ffpipe::ShowinfoPicture> picture;
  std::optional<ffpipe::StatedColor> stated;
};
MediaResult<FirstPicture> first_picture(const std::string& program, const std::string& locator,
                                        bool wide_probe = false) {
  const std::string tag = random_tag();
  FirstPicture got;
  auto ran = take_lines(program, ffpipe::first_picture_arguments(locator, tag, wide_probe), "showinfo@" + tag,
                        [&](std::string_view line) {
                          if (!got.picture) got.picture = ffpipe::showinfo_picture(line, tag);
                          got.stated = ffpipe::showinfo_stated(line, tag);
                          return got.stated.has_value();
                        });
  if (!ran) return std::unexpected(ran.error());
  return got;
}

// The first decoded block of the first audio stream, as an ashowinfo line
// tells it: its stamp in microseconds, on the file's own time line
// (`file_stamps`, -copyts as the audio child reads it) or on ffmpeg's,
// which starts at the file's start, and its layout. Nothing when ffmpeg
// decodes no block of it (there is none, or its decoder will not open).
struct FirstBlock {
  std::optional<std::int64_t> pts;
  std::string layout;
};
MediaResult<std::optional<FirstBlock>> first_audio_block(const std::string& program, const std::string& locator,
                                                         bool file_stamps) {
  const std::string tag = random_tag();
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-nostats", "-v", "info"};
  if (file_stamps) args.push_back("-copyts");
  args.insert(args.end(), {"-i", locator, "-map", "0:a:0", "-frames:a", "1", "-af",
                           "asettb=AVTB,ashowinfo@" + tag, "-f", "null", "-"});
  std::optional<FirstBlock> got;
  auto ran = take_lines(program, args, "ashowinfo@" + tag, [&](std::string_view line) {
    const auto block = ffpipe::ashowinfo_block(line, tag);
    const auto layout = ffpipe::ashowinfo_layout(line, tag);
    if (block && layout) got = FirstBlock{block->pts, *layout};
    return got.has_value();
  });
  if (!ran) return std::unexpected(ran.error());
  return got;
}

// Whether the file has the stream `map` ("0:a:0"), decodable or not: ffmpeg
// copies a packet of it (the copy opens no decoder) and exits with status 0.
MediaResult<bool> has_stream(const std::string& program, const std::string& locator, const std::string& map) {
  auto ran = take_lines(program,
                        {"-nostdin", "-hide_banner", "-nostats", "-v", "error", "-i", locator, "-map", map, "-c",
                         "copy", "-frames", "1", "-f", "null", "-"},
                        "", [](std::string_view) { return false; });
  if (!ran) return std::unexpected(ran.error());
  return ran->has_value() && WIFEXITED(**ran) && WEXITSTATUS(**ran) == 0;
}

// What libavformat, in process, reads of the container of a file ffprobe
// gave up on (its demuxer opens where one of the file's decoders will not),
// laid over what the show filter said of the first picture (`r`): the facts
// ffprobe's report would have given of the container. The format's kind
// (whether its stamps may start again), the file's start and duration; of
// the video stream its stored size, pixel shape and turn (the show filter
// sees the picture after ffmpeg's own turn, and a turned interlaced picture
// is deinterlaced before it is turned), the pictures the file's index holds
// and where its probed length ends; and where the audio stream's ends.
// False, and `r` as it was, when the libraries cannot be loaded or do not
// open the file.
bool read_container_facts(const std::filesystem::path& path, ffpipe::ProbeReport& r) {
  auto reader = mf_open_reader(path);
  if (!reader) return false;
  AVFormatContext* fmt = reader->get();
  const av::Api& lav = av::api();
  const auto seconds = [](std::int64_t t, AVRational base) -> std::optional<double> {
    if (t == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) return std::nullopt;
    return static_cast<double>(t) * av_q2d(base);
  };
  r.restarting_stamps = fmt->iformat && (fmt->iformat->flags & AVFMT_TS_DISCONT);
  // The demuxer's name, as ffprobe reports it in format_name.
  r.format_name = fmt->iformat && fmt->iformat->name ? fmt->iformat->name : "";
  r.stamps_at_first_rate = r.format_name == "ogg";
  r.duration = std::max(seconds(fmt->duration, AVRational{1, AV_TIME_BASE}).value_or(0.0), 0.0);
  if (const auto start = seconds(fmt->start_time, AVRational{1, AV_TIME_BASE})) r.start = *start;
  const double file_duration = duration_from_start(r.format_name, r.duration, r.start);
  const auto end_of = [&](const AVStream* st, bool& own) {
    const AVDictionaryEntry* tag = lav.av_dict_get(st->metadata, "DURATION", nullptr, 0);
    return ffpipe::stream_end(seconds(st->start_time, st->time_base), seconds(st->duration, st->time_base),
                              tag ? std::string_view(tag->value) : std::string_view{}, r.start, file_duration,
                              own);
  };
  bool video = false;
  std::uint32_t audio_streams = 0;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* st = fmt->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && !video && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      video = true;
      if (!r.video) continue;
      if (par->width > 0 && par->height > 0) {
        r.width = static_cast<std::uint32_t>(par->width);
        r.height = static_cast<std::uint32_t>(par->height);
        const AVRational sar = lav.av_guess_sample_aspect_ratio(fmt, st, nullptr);
        r.sar_num = sar.num, r.sar_den = sar.den;
        // The angle as ffprobe prints it (libavutil's reading of the
        // display matrix, counter-clockwise).
        r.rotation = 0.0;
        std::size_t size = 0;
        if (const std::uint8_t* data = lav.av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
            data && size >= 9 * sizeof(std::int32_t)) {
          std::int32_t m[9];
          std::memcpy(m, data, sizeof m);
          const auto fp = [&m](int k) { return static_cast<double>(m[k]) / 65536.0; };
          const double s0 = std::hypot(fp(0), fp(3)), s1 = std::hypot(fp(1), fp(4));
          if (s0 > 0.0 && s1 > 0.0) r.rotation = -std::atan2(fp(1) / s1, fp(0) / s0) * 180.0 / M_PI;
        }
      }
      if (st->nb_frames > 0) r.video_frames = static_cast<std::uint64_t>(st->nb_frames);
      r.video_end = end_of(st, r.video_end_own);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && audio_streams++ == r.audio_stream) {
      r.audio_end = end_of(st, r.audio_end_own);
    }
  }
  return true;
}

// The facts of a file ffprobe gave up on, from what only ffmpeg itself
// says, under names of the run's own that no file can know: the first
// picture's showinfo lines (ffpipe::picture_facts), and the first audio
// block's ashowinfo lines; and from its container as libavformat reads it
// (read_container_facts). Without the libraries, the file's start is the
// difference of the first block's stamps with the file's stamps and with
// ffmpeg's, and nothing is known of the duration: the ends of the streams
// are told by the children's exits. A sound that ffmpeg cannot decode is
// still a sound of the file (the ingest says it cannot be read); a video
// stream it cannot decode refuses the file, so that no picture is dropped
// unsaid.
struct StreamFacts {
  ffpipe::ProbeReport report;
  bool video_undecodable = false;  // a video stream of which ffmpeg decodes no picture
};
MediaResult<StreamFacts> facts_of_streams(const std::string& program, const std::filesystem::path& path,
                                          const std::string& locator, FirstPicture& first) {
  StreamFacts facts;
  ffpipe::ProbeReport& r = facts.report;
  auto picture = first_picture(program, locator);
  if (!picture) return std::unexpected(picture.error());
  first = *picture;
  if (first.picture) {
    r = ffpipe::picture_facts(*first.picture, first.stated ? picture_color(StreamColor{}, first.stated->color,
                                                                           first.stated->range_stated)
                                                           : StreamColor{});
  } else {
    auto video = has_stream(program, locator, "0:V:0");
    if (!video) return std::unexpected(video.error());
    if (*video) {
      facts.video_undecodable = true;
      return facts;
    }
  }
  const bool container = read_container_facts(path, r);
  auto block = first_audio_block(program, locator, true);
  if (!block) return std::unexpected(block.error());
  if (*block) {
    r.audio = true;
    r.audio_channels = ffpipe::layout_channels((*block)->layout);
    r.audio_positions = ffpipe::layout_positions((*block)->layout);
    if (!container) {
      auto from_start = first_audio_block(program, locator, false);
      if (!from_start) return std::unexpected(from_start.error());
      if (*from_start && (*block)->pts && (*from_start)->pts)
        r.start = static_cast<double>(*(*block)->pts - *(*from_start)->pts) / 1e6;
    }
  } else {
    auto exists = has_stream(program, locator, "0:a:0");
    if (!exists) return std::unexpected(exists.error());
    r.audio = *exists;
  }
  return facts;
}

}  // namespace

MediaResult<std::unique_ptr<FfmpegSource>> FfmpegSource::open(const std::filesystem::path& path) {
  auto program = ffpipe::find_ffmpeg();
  if (!program) return std::unexpected(program.error());
  if (auto ok = check_media_input(path); !ok) return std::unexpected(ok.error());
  auto probe_program = ffpipe::find_ffprobe(*program);
  if (!probe_program) return std::unexpected(probe_program.error());
  auto impl = std::make_unique<Impl>();
  impl->program = *program;
  impl->input = path.string();
  impl->locator = "file:" + impl->input;

  // The probe run: ffprobe reports the input's streams as JSON on standard
  // output and exits. No fact is ever taken from ffmpeg's own report, which
  // prints a file's titles, languages and keys raw among its lines.
  std::string text;
  auto run = read_report(*probe_program, ffpipe::probe_arguments(impl->locator), text);
  if (!run) return std::unexpected(run.error());
  // A report past the limit is not known whole, whatever its start says.
  if (run->over_limit) return std::unexpected(probe_failure(*run, impl->input));
  ffpipe::ProbeReport seen = ffpipe::parse_probe_report(text);
  if (seen.reported && (seen.missing_rate || seen.missing_size)) {
    // Probed again within the wider window. The first report stands where
    // that run finds nothing more (a track that carries no packet) or gives
    // no whole report, and the children then open the file as usual.
    std::string wide_text;
    auto wide = read_report(*probe_program, ffpipe::probe_arguments(impl->locator, true), wide_text);
    if (!wide) return std::unexpected(wide.error());
    if (!wide->over_limit)
      if (ffpipe::ProbeReport again = ffpipe::parse_probe_report(wide_text);
          again.reported && ((seen.missing_rate && !again.missing_rate) || (seen.missing_size && !again.missing_size))) {
        seen = std::move(again);
        seen.wide_probe = true;
      }
    // Pictures of which even that probe decodes none, so that not even
    // their size is known, would come out at ffmpeg's guess of their rate,
    // the stream's time base (90 kHz in a transport stream): a picture
    // repeated tens of thousands of times a second in the cache. The
    // in-process reader refuses such a stream too.
    if (seen.video && (seen.width == 0 || seen.height == 0))
      return std::unexpected(MediaError::unsupported(
          "ffprobe finds no picture of the video stream of " + ffpipe::lossy_utf8(impl->input) +
          " in the part of the file it probes (its first " + std::to_string(kWideProbeMegabytes) + " MB, or " +
          std::to_string(kWideProbeSeconds) +
          " s of a stream): its pictures begin later, it has none, or they cannot be decoded"));
  }
  std::optional<FirstPicture> first;
  if (!seen.reported) {
    if (!gave_up_part_way(*run, text)) return std::unexpected(probe_failure(*run, impl->input));
    first.emplace();
    auto facts = facts_of_streams(impl->program, path, impl->locator, *first);
    if (!facts) return std::unexpected(facts.error());
    const std::string gave_up = "ffprobe stopped part way through its report of " +
                                ffpipe::lossy_utf8(impl->input) + " (a stream it cannot decode), and ffmpeg ";
    if (facts->video_undecodable)
      return std::unexpected(MediaError::unsupported(gave_up + "decodes no picture of its video"));
    seen = facts->report;
    if (!seen.video && !seen.audio)
      return std::unexpected(MediaError::unsupported(gave_up + "decodes none of the other streams"));
  }
  if (!seen.video && !seen.audio)
    return std::unexpected(MediaError::unsupported("ffmpeg cannot open " + ffpipe::lossy_utf8(impl->input)));

  impl->probe.backend = kBackendFfmpeg;
  impl->probe.duration = seen.duration;
  impl->seen = seen;
  // Beyond two channels the child keeps the file's layout (the ingest folds
  // it); up to two, and for a layout not understood, ffmpeg gives stereo.
  impl->audio_channels = seen.audio_channels > 2 ? seen.audio_channels : 2;
  if (seen.audio)
    impl->probe.audio =
        AudioProbe{48000, impl->audio_channels,
                   seen.audio_channels > 2 ? seen.audio_positions : std::vector<ChannelPosition>{}};

  if (seen.video) {
    // The colours as the first decoded picture states them, which may say
    // more than the stream's description (backward-compatible HLG); later
    // pictures are followed as they come (next_frame).
    if (!first) {
      auto picture = first_picture(impl->program, impl->locator, seen.wide_probe);
      if (!picture) return std::unexpected(picture.error());
      first = *picture;
    }
    std::optional<StreamColor> stated;
    if (first->stated) stated = color_for_samples(first->stated->color, seen.rgb);
    const bool range_stated = first->stated && (first->stated->range_stated || seen.rgb);
    impl->unstated = stated ? unstated_color(seen.color, *stated) : seen.color;
    impl->chain_color =
        ffpipe::read_color(seen, stated ? picture_color(seen.color, *stated, range_stated) : seen.color);
    if (auto why = color_refusal(impl->chain_color)) return std::unexpected(MediaError::unsupported(*why));
    impl->delivered = delivered_color(impl->chain_color, seen.rgb);
    impl->chain_filters =
        ffpipe::color_filters(impl->chain_color, seen.rgb, impl->delivered, seen.ten_bit);
    auto header = impl->start_video(0);
    if (!header) return std::unexpected(header.error());
    VideoProbe v;
    v.width = header->width;
    v.height = header->height;
    v.fps_num = header->fps_num;
    v.fps_den = header->fps_den;
    v.depth = header->depth;
    // The samples are the file's own unless they were converted to BT.709
    // (RGB samples are converted to BT.709 too); the range is what the
    // stream header says. ffmpeg's own conversion into the output's sample
    // format may have changed it (an 8-bit full-range picture the decoder
    // gives in a JPEG format arrives at limited range), so the pictures of
    // other colours later on are converted into that range too.
    impl->delivered.full_range = header->full_range;
    v.color = impl->delivered;
    v.hardware = false;
    impl->probe.video = v;
    // An AVI's header counts its pictures: the video's own length, which
    // ffprobe's duration takes no further than the pictures there.
    if (seen.format_name == "avi" && seen.video_frames > 0 && v.fps_num > 0) {
      const double counted = static_cast<double>(seen.video_frames) * v.fps_den / v.fps_num;
      if (counted > impl->seen.video_end) impl->seen.video_end = counted, impl->seen.video_end_own = true;
    }
  }
  // So is the sound of a WAV file's data chunk, which ffprobe takes no
  // further than the bytes there.
  if (seen.format_name == "wav" && seen.audio)
    if (const auto stated = wav_stated_seconds(path)) {
      impl->seen.audio_end = *stated;
      impl->seen.audio_end_own = true;
    }
  // Such a length is the file's as it was written: a file cut short says so.
  impl->file_end = duration_from_start(seen.format_name, seen.duration, seen.start);
  for (const auto& [end, own] : {std::pair{impl->seen.video_end, impl->seen.video_end_own},
                                 std::pair{impl->seen.audio_end, impl->seen.audio_end_own}})
    if (own && end > impl->probe.duration + kEndTolerance) impl->probe.duration = impl->file_end = end;
  return std::unique_ptr<FfmpegSource>(new FfmpegSource(std::move(impl)));
}

MediaResult<bool> FfmpegSource::next_frame(VideoFrame& frame) {
  Impl& s = *impl_;
  if (!s.video || s.video_done) return false;
  const auto& h = s.header;
  const std::size_t w = h.width, ht = h.height;
  const std::size_t cw = h.chroma == Chroma::C444 ? w : (w + 1) / 2;
  const std::size_t ch = h.chroma == Chroma::C420 ? (ht + 1) / 2 : ht;
  const bool wide = h.depth > 8;
  frame.layout = wide ? PixelLayout::Planar16 : PixelLayout::Planar8;
  frame.width = h.width;
  frame.height = h.height;
  frame.stride_y = w;
  frame.stride_u = frame.stride_v = cw;
  if (wide) {
    frame.y_wide.resize(w * ht);
    frame.u_wide.resize(cw * ch);
    frame.v_wide.resize(cw * ch);
  } else {
    frame.y.resize(w * ht);
    frame.u.resize(cw * ch);
    frame.v.resize(cw * ch);
  }

  const double fps = static_cast<double>(h.fps_num) / std::max<std::uint32_t>(h.fps_den, 1);
  while (true) {
    // The end of the stream, a picture cut short, a bad FRAME line or a read
    // error all end the video, with the frames delivered so far. A stream
    // that broke off, or ended well before the stream's probed end, lost
    // the rest (`ended_early`); a child killed part way fails the read.
    if (const FrameRead got = read_y4m_frame(*s.video->reader, frame, wide); got != FrameRead::Whole) {
      if (s.restart.active && !s.restart.by_count && !stop::stop_requested()) {
        // The child started near the changed picture ended before it: one
        // from the file's start finds it by its count.
        auto again = s.start_again(s.restart.number, s.restart.at, true);
        if (!again) return std::unexpected(again.error());
        if (!*again) return false;
        continue;
      }
      s.video_done = true;
      if (got == FrameRead::Broken) {
        s.ended_early = true;
        return false;
      }
      // The child's messages up to its end, so that it can exit.
      s.video_log->drain_all();
      const double delivered = s.frames_read == 0 ? 0.0 : s.last_time + 1.0 / fps;
      auto early = ended_early_by_exit(
          *s.video->child, got == FrameRead::CutShort, delivered, s.seen.video_end, s.seen.video_end_own,
          kEndTolerance, s.seen.video_frames == 0 || s.frames_read < s.seen.video_frames, "video", s.ends,
          s.file_end);
      if (!early) return std::unexpected(early.error());
      s.ended_early = s.ended_early || *early;
      return false;
    }

    // The picture's own showinfo lines (its time, then its colours): ffmpeg
    // writes them before its data, but a launcher's relay of its messages
    // may pass them on later, so they are waited for until the child's
    // messages end. Only a picture told of by no line then follows the last
    // one by one frame; lines that cannot be read end the read.
    s.video->reader->await_side([&] {
      return s.unreadable ||
             !(s.video_lines.empty() || (s.video_lines.size() == 1 && !s.video_lines.front().color));
    });
    if (s.unreadable) {
      s.video_done = true;
      return std::unexpected(*s.unreadable);
    }
    Impl::PictureLines told{std::numeric_limits<double>::quiet_NaN(), {}, std::nullopt};
    if (!s.video_lines.empty()) {
      told = s.video_lines.front();
      s.video_lines.pop_front();
    }
    if (s.restart.active) {
      // A child started again: the pictures before the changed one go.
      Impl::Restart& r = s.restart;
      if (r.by_count) {
        if (r.dropped < r.number) {
          ++r.dropped;
          continue;
        }
      } else {
        const bool by_place = r.at.place.pos >= 0 && told.place.pos >= 0;
        const double tolerance = 0.5 / fps;
        const bool here = by_place ? told.place.pos == r.at.place.pos
                                   : std::abs(told.time + r.shift - r.at.time) < tolerance;
        // A decoder started there may say other colours of the picture than
        // the one that decoded all before it (the HEVC decoder keeps an
        // alternative transfer a piece before set): then only a child from
        // the file's start reads it as the file is read.
        const bool other_colour = here && told.color && r.at.color &&
                                  ffpipe::read_color(s.seen, *told.color) != ffpipe::read_color(s.seen, *r.at.color);
        if (!here || other_colour) {
          // Past it, or more pictures before it than the stream holds: the
          // start missed it, and one from the file's start finds it.
          const bool past = other_colour || (!by_place && told.time + r.shift > r.at.time + tolerance);
          if (past || ++r.dropped > r.number) {
            auto again = s.start_again(r.number, r.at, true);
            if (!again) return std::unexpected(again.error());
            if (!*again) return false;
          }
          continue;
        }
        // The seek's shift of the times, exact at this picture.
        s.time_shift = std::isfinite(told.time) && std::isfinite(r.at.time) ? r.at.time - told.time : r.shift;
      }
      r.active = false;
    }
    if (std::isfinite(told.time)) told.time += s.time_shift;
    if (told.place.key && told.place.pos >= 0) {
      s.key_places.push_back(told.place.pos);
      if (s.key_places.size() > 16) s.key_places.pop_front();
    }
    const std::uint64_t number = s.child_first + s.child_pictures++;
    // Colours that call for another conversion than the chain's (a
    // recording joined to one of another kind, a camera switching its
    // profile): a child started at this picture with the conversion its
    // colours call for gives it again (never at a child's own first
    // picture). A colour that cannot be converted is refused, as the
    // in-process reader refuses it.
    if (told.color && number > s.child_first) {
      const StreamColor color = ffpipe::read_color(s.seen, *told.color);
      if (color != s.chain_color) {
        if (auto why = color_refusal(color)) return std::unexpected(MediaError::unsupported(*why));
        std::string filters = ffpipe::color_filters(color, s.seen.rgb, s.delivered, s.seen.ten_bit);
        s.chain_color = color;
        if (filters != s.chain_filters) {
          s.chain_filters = std::move(filters);
          auto again = s.start_again(number, told, false);
          if (!again) return std::unexpected(again.error());
          if (!*again) return false;
          continue;
        }
      }
    }

    double t = told.time;
    if (std::isnan(t)) {
      t = s.frames_read == 0 ? 0.0 : s.last_time + 1.0 / fps;
    } else if (s.seen.restarting_stamps) {
      // The file's own stamps: measured from its start, each picture in the
      // run it continues, as the in-process reader's packets are.
      const auto us = static_cast<std::int64_t>(std::llround((t - s.seen.start) * 1e6));
      const auto shift = s.video_runs.shift(us, std::llround(1e6 / fps));
      t = static_cast<double>(us + shift) / 1e6;
    }
    frame.time = s.last_time = t;
    ++s.frames_read;
    return true;
  }
}

// Starts the video child again for the changed picture `number`, which
// the child before told of as `at`, with the chain for chain_color: near
// it where the file allows (a key frame's byte offset in a format whose
// stamps may start again, which a join repeats; else a seek to its time,
// which lands on the key frame at or before it), else (`from_start`, or
// where neither is known) at the file's start. The pictures before it are
// then dropped as they come (see Restart). False when the new child gives
// pictures of another size, depth or chroma than the first child's: the
// stream breaks off there (video_done, ended_early).
MediaResult<bool> FfmpegSource::Impl::start_again(std::uint64_t number, const PictureLines& at,
                                                  bool from_start) {
  restart = Restart{true, true, number, 0, at, 0.0};
  time_shift = 0.0;
  std::vector<std::string> from;
  if (!from_start) {
    if (seen.restarting_stamps && at.place.pos >= 0) {
      std::int64_t key = -1;
      for (const std::int64_t k : key_places)
        if (k <= at.place.pos) key = std::max(key, k);
      if (key > 0) from = {"-skip_initial_bytes", std::to_string(key)};
    } else if (!seen.restarting_stamps && std::isfinite(at.time) && at.time >= 1.0) {
      // A millisecond past the picture's time, so that a key frame there is
      // the one found. ffmpeg's seek moves the times by the seek's.
      const auto us = static_cast<std::int64_t>(std::llround((at.time + 0.001) * 1e6));
      char text[32];
      std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                    static_cast<long long>(us % 1000000));
      from = {"-ss", text, "-noaccurate_seek"};
      restart.shift = static_cast<double>(us) / 1e6;
    }
  }
  const ffpipe::Y4mHeader first = header;
  MediaResult<ffpipe::Y4mHeader> started = std::unexpected(MediaError::msg("not started"));
  if (!from.empty()) {
    restart.by_count = false;
    started = start_video(number, from);
    if (!started && !stop::stop_requested()) {
      // The start near it failed: one from the file's start.
      restart.by_count = true;
      restart.shift = 0.0;
    }
  }
  if (from.empty() || (!started && restart.by_count)) started = start_video(number);
  if (!started) return std::unexpected(started.error());
  const ffpipe::Y4mHeader& now = *started;
  if (now.width == first.width && now.height == first.height && now.depth == first.depth &&
      now.chroma == first.chroma)
    return true;
  // Pictures of another kind from there on: the stream breaks off.
  video_done = ended_early = true;
  return false;
}

// Starts the video child with the chain for chain_color, from where
// `from` says (the file's start without it), its first picture counted as
// number `first` of the stream, and reads its stream header. The child
// before, if any, is killed and reaped first. A child that ends before its
// stream begins says why: a signal, or an error status.
MediaResult<ffpipe::Y4mHeader> FfmpegSource::Impl::start_video(std::uint64_t first,
                                                               const std::vector<std::string>& from) {
  video.reset();
  video_log.reset();
  video_lines.clear();
  video_tag = random_tag();
  auto pipe = start_pipe(program,
                         ffpipe::video_arguments(seen, chain_color, locator, video_tag, from, delivered),
                         kVideoBuffer, Child::Capture::Both);
  if (!pipe) return std::unexpected(pipe.error());
  video_log = std::make_unique<SideLines>(*pipe->child, pipe->child->err_fd(), locator, [this](std::string_view line) {
    if (const std::string name = "showinfo@" + video_tag; misplaced_filter_line(line, name)) {
      if (!unreadable) unreadable = unreadable_lines(line, name);
    } else if (auto t = ffpipe::showinfo_time(line, video_tag)) {
      video_lines.push_back({*t, ffpipe::showinfo_place(line, video_tag).value_or(ffpipe::PicturePlace{}),
                             std::nullopt});
    } else if (auto c = ffpipe::showinfo_color(line, video_tag, unstated, seen.rgb)) {
      if (!video_lines.empty() && !video_lines.back().color) video_lines.back().color = *c;
    }
  });
  pipe->reader->watch(video_log.get());
  bool complete = false;
  auto line = pipe->reader->read_line(kMaxHeaderLine, complete);
  if (!line) return std::unexpected(MediaError::msg(line.error().message()));
  if (line->empty()) {
    video_log->drain_all();
    auto status = pipe->child->wait();
    if (!status) return std::unexpected(status.error());
    if (WIFSIGNALED(*status)) return std::unexpected(ended_by_signal(*status, "video"));
    if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
      return std::unexpected(MediaError::msg("ffmpeg exited with status " +
                                             std::to_string(WEXITSTATUS(*status)) +
                                             " before the video began"));
  }
  auto header = ffpipe::parse_y4m_header(ffpipe::lossy_utf8(*line));
  if (!header) return std::unexpected(header.error());
  if (first == 0) this->header = *header;
  video = std::move(*pipe);
  child_first = first;
  child_pictures = 0;
  return *header;
}

// A block of the audio child's output, told of by its ashowinfo line: it
// follows the blocks before it in the output, and its time is its stamp from
// the file's start, moved into the run it continues in a format whose stamps
// may start again. A block without a stamp follows on from the last one.
void FfmpegSource::Impl::tell_audio_block(const ffpipe::AudioBlockLine& b,
                                          const std::optional<std::string>& layout) {
  if (b.samples == 0) return;
  if (layout && *layout != audio_block_layout) {
    audio_block_layout = *layout;
    audio_block_fold.reset();
    const std::vector<ChannelPosition> own = ffpipe::layout_positions(*layout);
    if (audio_by_position && own != probe.audio->positions)
      if (auto fold = StereoFold::make_mapped(probe.audio->positions, own))
        audio_block_fold = std::make_shared<const StereoFold>(std::move(*fold));
  }
  if (seen.stamps_at_first_rate) {
    if (first_audio_rate == 0) first_audio_rate = b.rate;
    if (b.rate != first_audio_rate) audio_follows_on = true;
  }
  const double seconds = static_cast<double>(b.samples) / b.rate;
  double time = audio_next_time.value_or(0.0);
  if (b.pts && !audio_follows_on) {
    const std::int64_t start_us =
        std::isfinite(seen.start) ? static_cast<std::int64_t>(std::llround(seen.start * 1e6)) : 0;
    // Stamps are bounded by 2^63 microseconds; the difference is taken
    // without overflow and kept far from the limits.
    constexpr std::int64_t kFar = std::int64_t{1} << 60;
    const std::int64_t us = std::clamp(*b.pts, -kFar, kFar) - std::clamp(start_us, -kFar, kFar);
    const std::int64_t shift = seen.restarting_stamps
                                   ? audio_runs.shift(us, std::llround(seconds * 1e6))
                                   : 0;
    time = static_cast<double>(us + shift) / 1e6;
  }
  const double length = static_cast<double>(b.samples) * 48000.0 / b.rate;
  audio_blocks.push_back({time, audio_told_end, audio_told_end + length, audio_block_fold});
  audio_told_end += length;
  audio_next_time = time + seconds;
}

// Reads up to `frames` more sample frames of the child's output into
// audio_held (fewer at its end, which sets audio_output_ended).
MediaResult<void> FfmpegSource::Impl::hold_audio(std::size_t frames) {
  if (audio_output_ended || frames == 0) return {};
  if (audio_held_from > 0 && audio_held_from * 2 >= audio_held.size()) {
    audio_held.erase(audio_held.begin(),
                     audio_held.begin() + static_cast<std::ptrdiff_t>(audio_held_from));
    audio_held_from = 0;
  }
  const std::size_t frame_bytes = std::size_t{4} * audio_channels;
  const std::size_t old = audio_held.size();
  audio_held.resize(old + frames * audio_channels);
  auto got = audio->reader->read_full(audio_held.data() + old, frames * frame_bytes);
  if (!got) {
    audio_held.resize(old);
    return std::unexpected(got.error());
  }
  // Whole sample frames only: trailing bytes that do not complete one are
  // dropped, and a short read (the child ended, whatever its exit status)
  // keeps what arrived.
  audio_held.resize(old + *got / frame_bytes * audio_channels);
  if (*got < frames * frame_bytes) audio_output_ended = true;
  return {};
}

const StereoFold* FfmpegSource::audio_fold() const { return impl_->delivered_fold.get(); }

MediaResult<std::optional<double>> FfmpegSource::read_audio(std::vector<float>& out) {
  Impl& s = *impl_;
  if (!s.probe.audio || s.audio_done) return std::optional<double>{};
  if (!s.audio) {
    // A name for the child's ashowinfo filter that no file can know, so
    // that no text of the file's that ffmpeg prints can pass for its lines.
    const std::string tag = random_tag();
    auto pipe = start_pipe(s.program,
                           ffpipe::audio_child_args(s.locator, s.seen.audio_stream, s.audio_channels,
                                                    s.probe.audio->positions, tag, s.seen.wide_probe),
                           kAudioBuffer, Child::Capture::Both);
    if (!pipe) return std::unexpected(pipe.error());  // the next call tries again
    s.audio_tag = tag;
    Impl* owner = &s;
    s.audio_log = std::make_unique<SideLines>(
        *pipe->child, pipe->child->err_fd(), s.locator, [owner](std::string_view line) {
          if (const std::string name = "ashowinfo@" + owner->audio_tag; misplaced_filter_line(line, name)) {
            if (!owner->unreadable) owner->unreadable = unreadable_lines(line, name);
          } else if (auto b = ffpipe::ashowinfo_block(line, owner->audio_tag)) {
            owner->tell_audio_block(*b, ffpipe::ashowinfo_layout(line, owner->audio_tag));
          }
        });
    pipe->reader->watch(s.audio_log.get());
    s.audio_by_position =
        ffpipe::audio_child_maps_by_position(s.audio_channels, s.probe.audio->positions);
    s.audio = std::move(*pipe);
  }
  const std::size_t channels = s.audio_channels;
  constexpr std::size_t kSecond = kAudioBlock / 8;  // frames
  // Each block's line is written before its samples, so the lines of what
  // has been read are there to take; more output brings more lines, and
  // once the output has ended the rest of them come before the child ends.
  const auto held_frames = [&] { return (s.audio_held.size() - s.audio_held_from) / channels; };
  if (held_frames() < kSecond)
    if (auto ok = s.hold_audio(kSecond - held_frames()); !ok) return std::unexpected(ok.error());
  s.audio_log->drain_ready();
  if (s.unreadable) return std::unexpected(*s.unreadable);
  if (held_frames() == 0) {
    // The output has ended: the child's exit says whether it was the end.
    s.audio_done = true;
    s.audio_log->drain_all();
    // A child that gave up before any sound is a stream that cannot be
    // read at all (the ingest says so), not a file that ends early.
    StreamEnds unread;
    auto early = ended_early_by_exit(*s.audio->child, false, s.audio_delivered_end, s.seen.audio_end,
                                     s.seen.audio_end_own,
                                     indexed_sound(s.seen) ? kIndexedSoundTolerance : kEndTolerance, true, "audio",
                                     s.audio_frames_read > 0 ? s.ends : unread, s.file_end);
    if (!early) return std::unexpected(early.error());
    s.ended_early = s.ended_early || (*early && s.audio_frames_read > 0);
    return std::optional<double>{};
  }
  const double at = static_cast<double>(s.audio_frames_read);
  // The blocks whose samples are all delivered go; the block holding the
  // next frame is told of before the frame is delivered (the last block
  // told of also holds what the resampling gives past its end).
  const auto ends_before = [&](const Impl::AudioBlock& b) { return std::llround(b.end) <= at; };
  while (true) {
    while (s.audio_blocks.size() > 1 && ends_before(s.audio_blocks.front()))
      s.audio_blocks.pop_front();
    const bool told = !s.audio_blocks.empty() && !ends_before(s.audio_blocks.back());
    // A child that tells of no blocks at all (no ffmpeg of ours) cannot
    // make us hold its whole output: past a few seconds it follows on.
    if (s.unreadable) return std::unexpected(*s.unreadable);
    if (told || !s.audio_log->open() || held_frames() > 8 * kSecond) break;
    if (!s.audio_output_ended) {
      if (auto ok = s.hold_audio(kSecond); !ok) return std::unexpected(ok.error());
      s.audio_log->drain_ready();
    } else {
      s.audio_log->drain();
    }
  }
  // The frames up to the end of the blocks that go on from this one without
  // a break in their times (within a tenth of a sample) and fold alike, up
  // to a second: one piece at one time, as the in-process reader's blocks
  // are. Without any line the samples follow on.
  double time = s.audio_delivered_end;
  double end = at + static_cast<double>(held_frames());
  if (!s.audio_blocks.empty()) {
    const Impl::AudioBlock& first = s.audio_blocks.front();
    time = first.time + (at - first.begin) / 48000.0;
    s.delivered_fold = first.fold;
    std::size_t last = 0;
    while (last + 1 < s.audio_blocks.size()) {
      const Impl::AudioBlock& b = s.audio_blocks[last + 1];
      if (std::abs(b.time - (first.time + (b.begin - first.begin) / 48000.0)) > 0.1 / 48000.0 ||
          b.fold != first.fold)
        break;
      ++last;
    }
    // What the resampling gives past the last block's end belongs to it.
    if (last + 1 < s.audio_blocks.size() || s.audio_log->open()) end = s.audio_blocks[last].end;
  }
  const auto frames = static_cast<std::size_t>(std::clamp<double>(
      static_cast<double>(std::llround(end)) - at, 1.0,
      static_cast<double>(std::min(held_frames(), kSecond))));
  const float* from = s.audio_held.data() + s.audio_held_from;
  out.insert(out.end(), from, from + frames * channels);
  s.audio_held_from += frames * channels;
  s.audio_frames_read += frames;
  s.audio_delivered_end = time + static_cast<double>(frames) / 48000.0;
  return std::optional<double>{time};
}

}  // namespace zinvo
