// Where a stream's probed length ends, as both media back ends judge a read
// that stops short of it (a file cut short): the tolerance of that end, and
// the reading of Matroska's DURATION tag, a track's length.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace zinvo {

// A stream may end this long before its probed end and still count as read
// to its end (rounded stamps, a last block without a duration, a last
// picture held longer than the others, the file's duration where the
// stream states none of its own).
inline constexpr double kEndTolerance = 0.5;  // seconds

// "HH:MM:SS.fraction", as Matroska's DURATION tag holds a track's length;
// nothing for any other text.
inline std::optional<double> clock_time(std::string_view text) {
  double total = 0.0;
  int parts = 0;
  while (true) {
    const std::string_view part = text.substr(0, text.find(':'));
    double v = 0.0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || !std::isfinite(v) ||
        v < 0.0)
      return std::nullopt;
    total = total * 60.0 + v;
    if (++parts == 3 || part.size() == text.size()) break;
    text.remove_prefix(part.size() + 1);
  }
  if (parts != 3 || text.find(':') != std::string_view::npos) return std::nullopt;
  return total;
}

// Where a track whose DURATION tag says `tag` ends, in seconds from the
// file's start `file_start`: never past the file's own duration
// `file_duration` (0 when not known), since a muxer may overstate the tag
// and the segment's duration is written once the file is whole. Nothing for
// a tag that is no length or ends before the file starts.
inline std::optional<double> tagged_end(std::string_view tag, double file_start, double file_duration) {
  const auto d = clock_time(tag);
  if (!d || *d <= file_start) return std::nullopt;
  return file_duration > 0.0 ? std::min(*d - file_start, file_duration) : *d - file_start;
}

}  // namespace zinvo
