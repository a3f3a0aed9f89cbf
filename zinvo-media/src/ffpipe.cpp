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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "stamp_runs.hpp"
#include "zinvo/media/audio.hpp"
#include "zinvo/media/color_conversion.hpp"
#include "zinvo/media/geometry.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/process.hpp"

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

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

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

// The coded size, sample aspect ratio and field order of a video line.
void parse_video_geometry(std::string_view line, ProbeText& r) {
  // "..., yuv420p(tv, top first), 1440x1080 [SAR 4:3 DAR 16:9], ...": the
  // size is the first comma-separated part that starts with WxH.
  for (std::string_view rest = line; !rest.empty();) {
    const auto comma = rest.find(',');
    std::string_view part = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    part = part.substr(0, part.find(' '));
    const auto x = part.find('x');
    if (x == std::string_view::npos || x == 0) continue;
    const auto w = parse_u32(part.substr(0, x)), h = parse_u32(part.substr(x + 1));
    if (w && h && *w > 0 && *h > 0 &&
        part.substr(0, x).find_first_not_of("0123456789") == std::string_view::npos) {
      r.width = *w, r.height = *h;
      break;
    }
  }
  // The stream's own ratio, printed after the codec's when they differ.
  for (auto at = line.find("SAR "); at != std::string_view::npos; at = line.find("SAR ", at + 4)) {
    int n = 0, d = 0;
    if (parse_ratio(line.substr(at + 4), n, d)) r.sar_num = n, r.sar_den = d;
  }
  // Field orders as ffmpeg names them; the swapped forms show the other
  // field first.
  if (contains(line, "top coded first"))
    r.interlaced = true, r.top_first = false;
  else if (contains(line, "bottom coded first"))
    r.interlaced = true, r.top_first = true;
  else if (contains(line, "top first"))
    r.interlaced = true, r.top_first = true;
  else if (contains(line, "bottom first"))
    r.interlaced = true, r.top_first = false;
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

// The pixel format a video line names ("Video: hevc (Main 12),
// yuv420p12le(tv, ...), ...": the part after the codec's, up to its
// colour description).
std::string_view pixel_format(std::string_view line) {
  const auto at = line.find("Video:");
  if (at == std::string_view::npos) return {};
  const std::string_view rest = line.substr(at);
  int depth = 0;
  std::size_t i = 0;
  for (; i < rest.size(); ++i) {
    if (rest[i] == '(') ++depth;
    else if (rest[i] == ')') depth = std::max(depth - 1, 0);
    else if (rest[i] == ',' && depth == 0) break;
  }
  if (i >= rest.size()) return {};
  const std::string_view name = trim(rest.substr(i + 1));
  return name.substr(0, name.find_first_of(" ,("));
}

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

// The colour description of a video line, as ffmpeg prints it after the
// pixel format: "yuv420p10le(tv, bt2020nc/bt2020/arib-std-b67, progressive)"
// (matrix/primaries/transfer), one name when the three names are the same
// ("yuv420p(tv, bt709)"), "pc" for full range. "unknown" is code point 2.
// RGB samples are RGB (matrix 0) at full range whatever the line says.
void parse_video_color(std::string_view line, ProbeText& r) {
  const auto at = line.find("Video:");
  if (at == std::string_view::npos) return;
  std::string_view rest = line.substr(at);
  while (!rest.empty()) {
    const auto end = rest.find_first_of(" ,()");
    const std::string_view token = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (token == "pc") {
      r.color.full_range = true;
      continue;
    }
    std::string_view names[3] = {token, token, token};
    if (const auto a = token.find('/'); a != std::string_view::npos) {
      const auto b = token.find('/', a + 1);
      if (b == std::string_view::npos || token.find('/', b + 1) != std::string_view::npos) continue;
      names[0] = token.substr(0, a);
      names[1] = token.substr(a + 1, b - a - 1);
      names[2] = token.substr(b + 1);
    }
    const auto m = code_of(names[0], kMatrices), p = code_of(names[1], kPrimaries),
               t = code_of(names[2], kTransfers);
    if (m && p && t) r.color.matrix = *m, r.color.primaries = *p, r.color.transfer = *t;
  }
  if (rgb_samples(pixel_format(line))) r.color.matrix = 0, r.color.full_range = true;
}

// "displaymatrix: rotation of -90.00 degrees", a side-data line.
void parse_rotation(std::string_view line, ProbeText& r) {
  constexpr std::string_view kMark = "displaymatrix: rotation of ";
  const auto at = line.find(kMark);
  if (at == std::string_view::npos) return;
  std::string_view v = line.substr(at + kMark.size());
  v = v.substr(0, v.find(' '));
  if (auto d = parse_double(v); d && std::isfinite(*d)) r.rotation = *d;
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

// The layout an audio stream line names: the part after its "NNNN Hz"
// part, as in "Audio: aac (LC), 48000 Hz, 5.1, fltp, 394 kb/s".
std::string_view audio_line_layout(std::string_view line) {
  std::string_view rest = line.substr(line.find("Audio:"));
  bool after_rate = false;
  while (!rest.empty()) {
    const auto comma = rest.find(", ");
    const std::string_view part = trim(rest.substr(0, comma));
    if (after_rate) return part;
    after_rate = part.ends_with(" Hz");
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  return {};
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

ProbeText parse_probe_text(std::string_view text) {
  ProbeText r;
  // "Duration: 00:01:02.50, start: ..." gives 62.5 s; "N/A" or anything but
  // three numbers gives 0.
  if (auto at = text.find("Duration: "); at != std::string_view::npos) {
    std::string_view rest = text.substr(at + 10);
    rest = rest.substr(0, rest.find(','));
    std::vector<double> parts;
    while (true) {
      const auto colon = rest.find(':');
      if (auto v = parse_double(trim(rest.substr(0, colon)))) parts.push_back(*v);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (parts.size() == 3) r.duration = parts[0] * 3600.0 + parts[1] * 60.0 + parts[2];
    std::string_view line = text.substr(at);
    line = line.substr(0, line.find('\n'));
    if (auto s = line.find(", start: "); s != std::string_view::npos) {
      std::string_view v = line.substr(s + 9);
      v = v.substr(0, v.find(','));
      if (auto d = parse_double(trim(v)); d && std::isfinite(*d)) r.start = *d;
    }
  }
  // "Input #0, mpegts, from 'file:...'": the formats whose stamps may start
  // again (libavformat's demuxers flagged AVFMT_TS_DISCONT, as the
  // in-process reader asks it).
  if (auto at = text.find("Input #0, "); at != std::string_view::npos) {
    std::string_view name = text.substr(at + 10);
    name = name.substr(0, name.find(", from"));
    for (std::string_view f :
         {"mpegts", "mpegtsraw", "mpeg", "live_flv", "ogg", "m4v", "hls", "dhav", "ty"})
      if (name == f) r.restarting_stamps = true;
  }
  bool in_first_video = false;  // between the first video line and the next stream line
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!contains(line, "Stream #")) {
      if (in_first_video) parse_rotation(line, r);
      continue;
    }
    // Cover art is a picture attached to audio, not a video stream.
    in_first_video = false;
    if (contains(line, "Video:") && !r.video && !contains(line, "(attached pic)")) {
      r.video = true;
      r.ten_bit = deep_samples(pixel_format(line));
      parse_video_geometry(line, r);
      parse_video_color(line, r);
      in_first_video = true;
    }
    if (contains(line, "Audio:") && !r.audio) {
      r.audio = true;
      const std::string_view layout = audio_line_layout(line);
      r.audio_channels = layout_channels(layout);
      r.audio_positions = layout_positions(layout);
    }
  }
  return r;
}

namespace {
// ffmpeg starts its time line at the earliest start of the streams a run
// uses, so each child also copies the other kind's first stream (when there
// is one) into a null output: both children then share the time line the
// in-process reader measures from, and the sound keeps its offset from the
// pictures.
const std::vector<std::string> kOtherStreamCopy[2] = {
    {"-map", "0:a:0?", "-c", "copy", "-f", "null", "-"},
    {"-map", "0:V:0?", "-c", "copy", "-f", "null", "-"},
};
}  // namespace

std::vector<std::string> video_arguments(const ProbeText& seen, const std::string& locator) {
  PictureGeometry g =
      geometry_from_stream(seen.sar_num, seen.sar_den, seen.interlaced, seen.top_first);
  g.orientation = orientation_of_angle(seen.rotation);
  // Information level for showinfo's lines; no progress lines.
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-nostats", "-v", "info"};
  if (seen.restarting_stamps) args.push_back("-copyts");
  std::vector<std::string> filters;
  if (g.interlaced && g.orientation != Orientation::Upright) {
    // Fields are rows of the stored picture: deinterlace, then turn.
    args.push_back("-noautorotate");
    filters.push_back(deinterlace_filter(g));
    filters.push_back(orientation_filter(g.orientation));
  } else if (g.interlaced) {
    filters.push_back(deinterlace_filter(g));
  }
  const StreamColor color = read_color(seen);
  if (std::string convert = color_filter(color, seen.ten_bit); !convert.empty()) {
    filters.push_back(std::move(convert));
  } else if (color.matrix == 0) {
    // RGB samples into BT.709 Y'CbCr at limited range, as the in-process
    // reader converts them (ffmpeg's own conversion would take BT.601's).
    filters.push_back(std::string("scale=out_color_matrix=bt709:out_range=tv,format=") +
                      (seen.ten_bit ? "yuv420p10le" : "yuv420p"));
  }
  if (g.sar_num != g.sar_den && seen.width > 0 && seen.height > 0) {
    const PictureSize size = delivered_size(seen.width, seen.height, g);
    filters.push_back("scale=" + std::to_string(size.width) + ":" + std::to_string(size.height) +
                      ",setsar=1");
  }
  // Every picture passes once, as decoded (no frames added or dropped), and
  // showinfo tells its time in microseconds on standard error: the ingest
  // puts it on the frame grid by the same rule as the in-process reader's
  // pictures. ffmpeg's own constant-rate output would hold the last picture
  // for its duration and start the grid at the file's start instead.
  filters.insert(filters.end(), {"settb=AVTB", "showinfo=checksum=0"});
  args.insert(args.end(), {"-i", locator, "-map", "0:V:0"});
  std::string chain;
  for (const std::string& f : filters) chain += (chain.empty() ? "" : ",") + f;
  args.insert(args.end(), {"-vf", chain});
  args.insert(args.end(), {"-fps_mode", "passthrough", "-f", "yuv4mpegpipe", "-strict", "-1",
                           "-pix_fmt", seen.ten_bit ? "yuv420p10le" : "yuv420p", "-"});
  args.insert(args.end(), kOtherStreamCopy[0].begin(), kOtherStreamCopy[0].end());
  return args;
}

StreamColor read_color(const ProbeText& seen) {
  return assumed_color(seen.color, seen.width, seen.height);
}

std::vector<std::string> first_picture_arguments(const std::string& locator, std::string_view tag) {
  // One decoding thread: frame threads would each decode a picture before
  // the first one came out.
  return {"-nostdin", "-hide_banner", "-nostats", "-v", "info", "-threads", "1", "-i", locator,
          "-map", "0:V:0", "-frames:v", "1", "-vf", "showinfo@" + std::string(tag) + "=checksum=0",
          "-f", "null", "-"};
}

std::optional<StreamColor> showinfo_color(std::string_view line, std::string_view tag,
                                          const StreamColor& stream) {
  // "[showinfo@TAG @ 0x55d6afaad800] color_range:tv color_space:bt2020nc
  // color_primaries:bt2020 color_trc:arib-std-b67", at the start of a line.
  const std::string mark = "[showinfo@" + std::string(tag) + " @ ";
  if (tag.empty() || !line.starts_with(mark)) return std::nullopt;
  const auto close = line.find("] ", mark.size());
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 2);
  if (!rest.starts_with("color_range:")) return std::nullopt;
  StreamColor picture;
  bool range_stated = false;
  while (!rest.empty()) {
    const auto sp = rest.find(' ');
    const std::string_view field = rest.substr(0, sp);
    rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, colon), value = trim(field.substr(colon + 1));
    if (key == "color_range") {
      range_stated = value == "tv" || value == "pc";
      picture.full_range = value == "pc";
    } else if (key == "color_space") {
      picture.matrix = code_of(value, kMatrices).value_or(2);
    } else if (key == "color_primaries") {
      picture.primaries = code_of(value, kPrimaries).value_or(2);
    } else if (key == "color_trc") {
      picture.transfer = code_of(value, kTransfers).value_or(2);
    }
  }
  return picture_color(stream, picture, range_stated);
}

std::optional<double> showinfo_time(std::string_view line) {
  const auto tag = line.find("showinfo");
  if (tag == std::string_view::npos) return std::nullopt;
  const auto n = line.find("] n:", tag);
  if (n == std::string_view::npos) return std::nullopt;
  const auto at = line.find(" pts:", n);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view v = trim(line.substr(at + 5));
  v = v.substr(0, v.find(' '));
  if (v == "NOPTS") return std::numeric_limits<double>::quiet_NaN();
  std::int64_t us = 0;
  const char* begin = v.data() + (v.starts_with('+') ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, v.data() + v.size(), us);
  if (ec != std::errc() || end != v.data() + v.size() || begin == end)
    return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(us) / 1e6;
}

std::uint16_t layout_channels(std::string_view name) {
  for (const auto& [n, list] : kLayouts)
    if (n == name) return static_cast<std::uint16_t>(std::count(list.begin(), list.end(), '+') + 1);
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
  // "3 channels (FC+FL+FR)": channels named one by one, in the printed order.
  constexpr std::string_view kOpen = " channels (";
  const auto at = name.find(kOpen);
  if (at == std::string_view::npos || !name.ends_with(')')) return {};
  const std::size_t from = at + kOpen.size();
  std::vector<ChannelPosition> p = parse_positions(name.substr(from, name.size() - 1 - from));
  if (p.size() != layout_channels(name)) return {};
  return p;
}

std::vector<std::string> audio_child_args(const std::string& locator, std::uint16_t channels,
                                          const ProbeText& seen) {
  // aresample with async=1 and first_pts=0 puts each decoded block at its
  // time from the start of the file, as the video child's constant-rate
  // pictures are: silence fills a gap of more than the tolerance, an overlap
  // is dropped. rematrix_maxval=1 keeps any mixing it does under full scale.
  char filter[160];
  std::snprintf(filter, sizeof filter,
                "aresample=osr=48000:async=1:min_hard_comp=%.6f:first_pts=0:rematrix_maxval=1",
                kAudioSyncTolerance);
  std::string chain = filter;
  std::vector<std::string> args = {"-nostdin", "-v", "error"};
  if (seen.restarting_stamps) {
    // The file's own stamps measured from its start, each block moved into
    // the run it continues (see StampRuns).
    args.push_back("-copyts");
    char runs[400];
    std::snprintf(runs, sizeof runs,
                  "asetpts='if(isnan(PREV_INPTS),PTS-%.6f/TB,PREV_OUTPTS+if(gt(PTS-PREV_INPTS,"
                  "(10+NB_SAMPLES/SR)/TB)+lt(PTS-PREV_INPTS,-10/TB)+lt(PTS,PREV_INPTS-0.1/TB),"
                  "NB_SAMPLES/SR/TB,PTS-PREV_INPTS))',",
                  std::isfinite(seen.start) ? seen.start : 0.0);
    chain = runs + chain;
  }
  args.insert(args.end(), {"-i", locator, "-map", "0:a:0", "-af", chain, "-f", "f32le"});
  if (channels <= 2) args.insert(args.end(), {"-ac", "2"});
  args.insert(args.end(), {"-ar", "48000", "-"});
  args.insert(args.end(), kOtherStreamCopy[1].begin(), kOtherStreamCopy[1].end());
  return args;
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

}  // namespace

MediaResult<std::string> find_ffmpeg() {
  static constexpr const char* kFixed[] = {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"};
  return find_ffmpeg_in(std::getenv("ZINVO_FFMPEG"), std::getenv("PATH"), kFixed);
}

MediaResult<std::string> find_ffmpeg_in(const char* env, const char* path, std::span<const char* const> fixed) {
  if (env && valid_utf8(env)) return std::string(env);
  if (path) {
    std::string_view rest = path;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      std::string candidate(dir.empty() ? std::string_view(".") : dir);  // empty: the current folder
      candidate += "/ffmpeg";
      if (is_program_file(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* candidate : fixed)
    if (is_program_file(candidate)) return std::string(candidate);
  return std::unexpected(MediaError::unsupported("ffmpeg not found"));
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

 private:
  Child() = default;
  process::Child process_;
  int fd_ = -1;      // owned by process_
  int err_fd_ = -1;  // owned by process_
};

// The lines a child writes on a second pipe beside the one read, handed to
// `on_line` as they come. A line longer than kMaxLine is cut there (the rest
// of it is dropped), so the text held stays bounded.
class SideLines {
 public:
  static constexpr std::size_t kMaxLine = 4096;
  SideLines(int fd, std::function<void(std::string_view)> on_line)
      : fd_(fd), on_line_(std::move(on_line)) {}

  int fd() const { return open_ ? fd_ : -1; }

  // Reads what is there (blocking when nothing is); false once the pipe has
  // ended or failed.
  bool drain() {
    if (!open_) return false;
    char chunk[16384];
    ssize_t got;
    do got = ::read(fd_, chunk, sizeof chunk);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
      open_ = false;
      if (!line_.empty()) on_line_(line_);
      line_.clear();
      return false;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') {
        on_line_(line_);
        line_.clear();
        skipping_ = false;
      } else if (!skipping_) {
        line_ += chunk[i];
        if (line_.size() >= kMaxLine) {
          on_line_(line_);
          line_.clear();
          skipping_ = true;
        }
      }
    }
    return true;
  }

 private:
  int fd_;
  std::function<void(std::string_view)> on_line_;
  std::string line_;
  bool open_ = true, skipping_ = false;
};

// A buffered reader over a child's pipe. Requests at least as large as the
// buffer bypass it, so pictures are read straight into the frame's lists.
class PipeReader {
 public:
  PipeReader(int fd, std::size_t capacity) : fd_(fd), buf_(capacity) {}

  // While a read waits, the lines of `side` are taken as they come, so a
  // child never stalls on a full second pipe.
  void watch(SideLines* side) { side_ = side; }

  // Up to n bytes; 0 at the end of the stream.
  MediaResult<std::size_t> read_some(void* dst, std::size_t n) {
    if (n == 0) return 0;
    if (pos_ == end_) {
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

  // Bytes up to and including the first "\n", or fewer at the end of the
  // stream or after `max` bytes (complete is then false).
  MediaResult<std::string> read_line(std::size_t max, bool& complete) {
    std::string line;
    complete = false;
    while (line.size() < max) {
      if (pos_ == end_) {
        auto got = raw_read(buf_.data(), buf_.size());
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
  MediaResult<std::size_t> raw_read(void* dst, std::size_t n) {
    while (side_ && side_->fd() >= 0) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {side_->fd(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(MediaError::from_errno(errno));
      }
      if (p[1].revents) side_->drain();
      if (p[0].revents) break;
    }
    while (true) {
      const ssize_t got = ::read(fd_, dst, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(MediaError::from_errno(errno));
    }
  }

  int fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, end_ = 0;
  SideLines* side_ = nullptr;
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
  p.reader = std::make_unique<PipeReader>((*child)->fd(), buffer);
  p.child = std::move(*child);
  return p;
}

// One picture of a y4m stream into the frame's three sized plane lists:
// true when the FRAME line and all three planes arrived whole.
bool read_y4m_frame(PipeReader& in, VideoFrame& frame, bool wide) {
  bool complete = false;
  auto line = in.read_line(kMaxFrameLine, complete);
  if (!line || !complete || line->size() < 5 || !line->starts_with("FRAME")) return false;
  const auto fill = [&](void* dst, std::size_t bytes) {
    auto got = in.read_full(dst, bytes);
    return got && *got == bytes;
  };
  if (wide) {
    for (auto* plane : {&frame.y_wide, &frame.u_wide, &frame.v_wide})
      if (!fill(plane->data(), plane->size() * 2)) return false;  // little-endian words, as on this host
  } else {
    for (auto* plane : {&frame.y, &frame.u, &frame.v})
      if (!fill(plane->data(), plane->size())) return false;
  }
  return true;
}

std::string_view trim_text(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The audio child's aresample fills a gap in the time stamps with silence
// in one piece, so a stamp that jumps by hours would have it hold gigabytes
// and write them all. The stamps of the first audio stream are read first,
// its packets copied (not decoded) into ffmpeg's frame checksum listing, on
// ffmpeg's own time line: a gap past kMaxAudioLeadSeconds is refused before
// any sound is decoded, as the ingest refuses it.
MediaResult<void> check_audio_stamps(const std::string& program, const std::string& locator) {
  auto pipe = start_pipe(program,
                         {"-nostdin", "-v", "error", "-i", locator, "-map", "0:a:0", "-c", "copy",
                          "-f", "framecrc", "-"},
                         65536);
  if (!pipe) return std::unexpected(pipe.error());
  double tb = 0.0;
  std::optional<std::int64_t> end;  // of the packets so far, in time base units
  while (true) {
    bool complete = false;
    auto line = pipe->reader->read_line(4096, complete);
    if (!line) return std::unexpected(line.error());
    if (line->empty()) return {};
    std::string_view l = trim_text(*line);
    if (l.starts_with("#tb 0:")) {
      int num = 0, den = 0;
      std::string_view r = trim_text(l.substr(6));
      const auto slash = r.find('/');
      if (slash != std::string_view::npos) {
        std::from_chars(r.data(), r.data() + slash, num);
        std::from_chars(r.data() + slash + 1, r.data() + r.size(), den);
      }
      tb = num > 0 && den > 0 ? static_cast<double>(num) / den : 0.0;
      continue;
    }
    if (l.empty() || l.front() == '#' || tb <= 0.0) continue;
    // "stream, dts, pts, duration, size, checksum"
    std::int64_t field[4] = {};
    bool ok = true;
    for (int k = 0; k < 4 && ok; ++k) {
      const auto comma = l.find(',');
      const std::string_view f = trim_text(l.substr(0, comma));
      ok = std::from_chars(f.data(), f.data() + f.size(), field[k]).ec == std::errc();
      l = comma == std::string_view::npos ? std::string_view{} : l.substr(comma + 1);
    }
    if (!ok) continue;
    const std::int64_t pts = field[2] != std::numeric_limits<std::int64_t>::min() ? field[2] : field[1];
    if (pts == std::numeric_limits<std::int64_t>::min()) continue;
    if (end && static_cast<double>(pts - *end) * tb > kMaxAudioLeadSeconds)
      return std::unexpected(MediaError::msg("audio time stamp gap too large: block at " +
                                             std::to_string(static_cast<double>(pts) * tb) + " s"));
    const std::int64_t next = pts + std::max<std::int64_t>(field[3], 0);
    end = end ? std::max(*end, next) : next;
  }
}

// A tag no file can know beforehand, for the showinfo lines of a run.
std::string random_tag() {
  std::random_device rd;
  const std::uint64_t v = (std::uint64_t{rd()} << 32) ^ rd();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// The colours of the stream's pictures by what its first decoded picture
// states (see ffpipe::showinfo_color), from a run that decodes only that
// picture; the stream's own description when the run cannot say (it fails
// to start, or decodes nothing).
StreamColor first_picture_color(const std::string& program, const std::string& locator,
                                const StreamColor& stream) {
  const std::string tag = random_tag();
  auto child =
      Child::spawn(program, ffpipe::first_picture_arguments(locator, tag), Child::Capture::Stderr);
  if (!child) return stream;
  PipeReader reader((*child)->fd(), 65536);
  while (true) {
    bool complete = false;
    auto line = reader.read_line(SideLines::kMaxLine, complete);
    if (!line || line->empty()) return stream;
    if (auto c = ffpipe::showinfo_color(ffpipe::lossy_utf8(*line), tag, stream)) return *c;
  }
}

}  // namespace

// ---------------------------------------------------------------- the source

struct FfmpegSource::Impl {
  std::string program;
  std::string input;   // the path as given, for messages
  std::string locator; // "file:" + path, for the children
  Probe probe;
  std::optional<Pipe> video;
  std::unique_ptr<SideLines> video_log;     // the video child's standard error
  std::deque<double> video_times;           // showinfo times not yet matched to a picture
  double last_time = 0.0;                   // of the last delivered picture
  ffpipe::ProbeText seen;                   // what the probe run said
  StampRuns video_runs;                     // with seen.restarting_stamps
  std::optional<Pipe> audio;
  ffpipe::Y4mHeader header;
  std::uint64_t frames_read = 0;
  std::uint64_t audio_frames_read = 0;
  std::uint16_t audio_channels = 2;  // delivered by the audio child
  bool video_done = false;
  bool audio_done = false;
  bool audio_stamps_checked = false;
};

FfmpegSource::FfmpegSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FfmpegSource::~FfmpegSource() {
  // The video child, then the audio child: each killed and reaped.
  impl_->video.reset();
  impl_->video_log.reset();
  impl_->audio.reset();
}

const Probe& FfmpegSource::probe() const { return impl_->probe; }

MediaResult<std::unique_ptr<FfmpegSource>> FfmpegSource::open(const std::filesystem::path& path) {
  auto program = ffpipe::find_ffmpeg();
  if (!program) return std::unexpected(program.error());
  if (auto ok = check_media_input(path); !ok) return std::unexpected(ok.error());
  auto impl = std::make_unique<Impl>();
  impl->program = *program;
  impl->input = path.string();
  impl->locator = "file:" + impl->input;

  // The probe run: ffmpeg describes the input on standard error and exits.
  std::string text;
  {
    // No guessed channel layout: a file whose channels have no named order
    // prints "N channels", as the in-process reader sees it.
    auto child = Child::spawn(
        impl->program, {"-hide_banner", "-nostdin", "-guess_layout_max", "0", "-i", impl->locator},
        Child::Capture::Stderr);
    if (!child) return std::unexpected(child.error());
    PipeReader reader((*child)->fd(), 65536);
    std::vector<char> chunk(65536);
    while (true) {
      auto got = reader.read_some(chunk.data(), chunk.size());
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      if (text.size() < kMaxProbeText) text.append(chunk.data(), std::min(*got, kMaxProbeText - text.size()));
    }
    if (auto st = (*child)->wait(); !st) return std::unexpected(st.error());  // status ignored
  }
  ffpipe::ProbeText seen = ffpipe::parse_probe_text(ffpipe::lossy_utf8(text));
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
    // The colours as the decoded pictures state them, which may say more
    // than the stream's description (backward-compatible HLG).
    seen.color = first_picture_color(impl->program, impl->locator, seen.color);
    impl->seen.color = seen.color;
    auto pipe = start_pipe(impl->program, ffpipe::video_arguments(seen, impl->locator),
                           kVideoBuffer, Child::Capture::Both);
    if (!pipe) return std::unexpected(pipe.error());
    Impl* owner = impl.get();
    impl->video_log = std::make_unique<SideLines>(
        pipe->child->err_fd(), [owner](std::string_view line) {
          if (auto t = ffpipe::showinfo_time(line)) owner->video_times.push_back(*t);
        });
    pipe->reader->watch(impl->video_log.get());
    bool complete = false;
    auto line = pipe->reader->read_line(kMaxHeaderLine, complete);
    if (!line) return std::unexpected(MediaError::msg(line.error().message()));
    auto header = ffpipe::parse_y4m_header(ffpipe::lossy_utf8(*line));
    if (!header) return std::unexpected(header.error());
    impl->header = *header;
    VideoProbe v;
    v.width = header->width;
    v.height = header->height;
    v.fps_num = header->fps_num;
    v.fps_den = header->fps_den;
    v.depth = header->depth;
    // The samples are the file's own unless they were converted to BT.709;
    // the range is what the stream header says.
    // (RGB samples are converted to BT.709 too.)
    const StreamColor color = ffpipe::read_color(seen);
    v.color = color_conversion(color) == ColorConversion::None && color.matrix != 0
                  ? described_color(color)
                  : kDefaultColor;
    v.color.full_range = header->full_range;
    v.hardware = false;
    impl->probe.video = v;
    impl->video = std::move(*pipe);
  }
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

  // A read error, the end of the stream, a bad FRAME line or a picture cut
  // short all end the video: the frames delivered so far are what the child
  // decoded, and the ingest judges their count.
  if (!read_y4m_frame(*s.video->reader, frame, wide)) {
    s.video_done = true;
    return false;
  }

  // The picture's showinfo line came before its data; it is read now if the
  // poll took the data first. A picture without a time follows the last one
  // by one frame.
  while (s.video_times.empty() && s.video_log->drain()) {
  }
  const double fps = static_cast<double>(h.fps_num) / std::max<std::uint32_t>(h.fps_den, 1);
  double t = std::numeric_limits<double>::quiet_NaN();
  if (!s.video_times.empty()) {
    t = s.video_times.front();
    s.video_times.pop_front();
  }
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

MediaResult<std::optional<double>> FfmpegSource::read_audio(std::vector<float>& out) {
  Impl& s = *impl_;
  if (!s.probe.audio || s.audio_done) return std::optional<double>{};
  if (!s.audio) {
    // In a format whose stamps may start again a jump is a join, never a
    // gap (see StampRuns).
    if (!s.audio_stamps_checked && !s.seen.restarting_stamps) {
      auto checked = check_audio_stamps(s.program, s.locator);
      if (!checked) return std::unexpected(checked.error());
      s.audio_stamps_checked = true;
    }
    auto pipe =
        start_pipe(s.program, ffpipe::audio_child_args(s.locator, s.audio_channels, s.seen), kAudioBuffer);
    if (!pipe) return std::unexpected(pipe.error());  // the next call tries again
    s.audio = std::move(*pipe);
  }
  // Read up to one second straight into the caller's list.
  const std::size_t frame_bytes = std::size_t{4} * s.audio_channels;
  const std::size_t block = kAudioBlock / 8 * frame_bytes;
  const std::size_t old = out.size();
  out.resize(old + block / sizeof(float));
  auto got = s.audio->reader->read_full(out.data() + old, block);
  if (!got) {
    out.resize(old);
    return std::unexpected(got.error());
  }
  // Whole sample frames only: trailing bytes that do not complete one are
  // dropped, and a short block (the child ended, whatever its exit status)
  // keeps what arrived. Less than one frame means the audio has ended.
  const std::size_t frames = *got / frame_bytes;
  out.resize(old + frames * s.audio_channels);
  if (*got < block) s.audio_done = true;
  if (frames == 0) return std::optional<double>{};
  const double t = static_cast<double>(s.audio_frames_read) / 48000.0;
  s.audio_frames_read += frames;
  return std::optional<double>{t};
}

}  // namespace zinvo
