// The plain rules behind the dialogs: the time reader, the palette's
// selection and scrolling, the re-timing of a frame-rate change, the save
// path rule and the recovery dialog's texts.
#include "zinvo/app/dialogs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "edit/frame_arith.hpp"
#include "zinvo/app/keymap.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo::dialogs {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // A product that overflows has no zero factor, so the two signs alone tell which limit it
  // passed.
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kMin : kMax;
  return r;
}

// Nearest integer, halves away from zero, saturated; not-a-number gives 0.
std::int64_t round_sat(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // As a double this constant is 2^63, one more than kMax, so the test needs >=: casting 2^63
  // itself would be undefined.
  if (r >= 9223372036854775807.0) return kMax;
  if (r <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(r);
}

// Decodes one UTF-8 character at `i` (a bad byte reads as itself).
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t n = b0 < 0x80         ? 1
                        : (b0 >> 5) == 6  ? 2
                        : (b0 >> 4) == 14 ? 3
                        : (b0 >> 3) == 30 ? 4
                                          : 1;
  // A character cut off by the end of the text reads as its first byte alone, so i + len never
  // passes s.size(), and len is at least 1, which keeps the loops in trim moving.
  if (n == 1 || i + n > s.size()) {
    len = 1;
    return b0;
  }
  // The shift leaves the payload bits of the first byte: 0x1f for two bytes, 0x0f for three, 0x07
  // for four. C2 A0 gives 2, then 2 << 6 | 0x20 = 0xA0.
  std::uint32_t cp = b0 & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  len = n;
  return cp;
}

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// The text without Unicode white space at either end.
std::string_view trim(std::string_view s) {
  std::size_t first = 0;
  while (first < s.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(s, first, len))) break;
    first += len;
  }
  std::size_t last = first;  // end of the last character that is not white space
  // Characters are decoded from the front, so the end is found by remembering where the last
  // visible one stopped. For " a b " first is 1 and last is 4, which keeps the inner space; text
  // of white space alone gives an empty view.
  for (std::size_t i = first; i < s.size();) {
    std::size_t len = 0;
    const bool space = is_white_space(decode_at(s, i, len));
    i += len;
    if (!space) last = i;
  }
  return s.substr(first, last - first);
}

// An optional sign and decimal digits, as a signed 64-bit integer.
std::optional<std::int64_t> parse_integer(std::string_view s) {
  // from_chars takes a "-" but no "+", so the plus is removed by hand, and "+-5" is refused rather
  // than read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The digits must reach the end of the text. A number too large for 64 bits is refused here,
  // while parse_float turns one beyond its range into infinity.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<double> parse_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) {
    // Beyond the range of a double: a negative exponent made it vanish,
    // otherwise it is infinite (the frame count then saturates).
    const bool negative = s.front() == '-';
    // Only a small "e" is looked for, which is enough because read_time lower-cases its text
    // first. "1e-400" gives 0 and "1e400" infinity.
    if (s.find("e-") != std::string_view::npos) return negative ? -0.0 : 0.0;
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::string decimal(double value, int decimals) {
  // Room for the largest double, which has 309 digits before the point; snprintf cuts off anything
  // longer.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// ---------------------------------------------------------------------------
// Go to Timecode
// ---------------------------------------------------------------------------

std::optional<std::int64_t> read_time(std::string_view text, std::uint32_t fps_num,
                                      std::uint32_t fps_den, std::int64_t playhead,
                                      std::int64_t end) {
  // 1. Trimmed, lower-cased, spaces removed.
  std::string t = actions::lower_case(trim(text));
  // Only the plain space is removed inside the text; other white space there makes the readers
  // below refuse it.
  std::erase(t, ' ');
  if (t.empty()) return std::nullopt;
  // 2. The sign of a relative move.
  int sign = 0;
  if (t.front() == '+' || t.front() == '-') {
    sign = t.front() == '+' ? 1 : -1;
    t.erase(0, 1);
  }
  const double fps = frame_rate(fps_num, fps_den);
  // Fields count whole frames per second, while the "s" form uses the exact rate. At 23.976 frames
  // a second "100s" is 2398 frames, but "1:40:00" is 100 * 24 = 2400. The minimum of 1 keeps the
  // field weights above zero.
  const std::int64_t rate = std::max<std::int64_t>(round_sat(fps), 1);

  std::int64_t value = 0;
  if (t.empty()) {
    value = 0;  // a sign alone: no move
  } else if (t.back() == 's') {
    // 3. Seconds.
    auto seconds = parse_float(std::string_view(t).substr(0, t.size() - 1));
    if (!seconds) return std::nullopt;
    value = round_sat(*seconds * fps);
  } else if (t.back() == 'f') {
    // 4. Frames.
    auto frames = parse_integer(std::string_view(t).substr(0, t.size() - 1));
    if (!frames) return std::nullopt;
    value = *frames;
  } else {
    std::vector<std::int64_t> fields;
    // The point is a separator too, so "1.5" is 1 second and 5 frames; only "1.5s" means one and a
    // half seconds.
    if (t.find_first_of(":;.") != std::string::npos) {
      // 5. Fields between separators; an empty one is 0.
      std::size_t at = 0;
      while (true) {
        const std::size_t sep = t.find_first_of(":;.", at);
        const std::string_view piece =
            std::string_view(t).substr(at, sep == std::string::npos ? std::string::npos : sep - at);
        if (piece.empty()) {
          fields.push_back(0);
        } else {
          auto v = parse_integer(piece);
          if (!v) return std::nullopt;
          fields.push_back(*v);
        }
        if (sep == std::string::npos) break;
        // After a trailing separator `at` equals t.size() and the next turn finds an empty piece,
        // so "5:" is 5 seconds and 0 frames.
        at = sep + 1;
      }
    } else {
      // 6. Digits in pairs from the right.
      if (!std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
      std::size_t stop = t.size();
      while (stop > 0) {
        // An odd count leaves a single digit in the first field: "10203" becomes 1, 02, 03. Two
        // digits a field cannot overflow v, and more than eight digits make too many fields and
        // are refused below.
        const std::size_t from = stop >= 2 ? stop - 2 : 0;
        std::int64_t v = 0;
        for (std::size_t i = from; i < stop; ++i) v = v * 10 + (t[i] - '0');
        fields.insert(fields.begin(), v);
        stop = from;
      }
    }
    // 7. At most four fields, weighted from the right.
    if (fields.size() > 4) return std::nullopt;
    const std::int64_t weights[4] = {1, rate, sat_mul(60, rate), sat_mul(3600, rate)};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // The last field is frames, then seconds, minutes and hours. At rate 30 "1:02:03" gives 3 +
      // 2 * 30 + 1 * 1800 = 1863.
      value = sat_add(value, sat_mul(fields[fields.size() - 1 - i], weights[i]));
    }
  }
  // 8, 9.
  const std::int64_t target = sign == 0  ? value
                              : sign > 0 ? sat_add(playhead, value)
                                         : sat_sub(playhead, value);
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires; a negative `end` therefore gives 0.
  return std::clamp<std::int64_t>(target, 0, std::max<std::int64_t>(end, 0));
}

// ---------------------------------------------------------------------------
// Command palette
// ---------------------------------------------------------------------------

std::vector<Action> palette_matches(std::string_view query, const Keymap& keymap) {
  const std::string lowered = actions::lower_case(trim(query));
  actions::PaletteMatches it{0, lowered, &keymap};
  std::vector<Action> out;
  while (auto a = actions::palette_next_match(it)) out.push_back(*a);
  return out;
}

// No matches still take one row, so the result is never 0.
std::size_t palette_visible_rows(std::size_t matches) {
  return std::min<std::size_t>(std::max<std::size_t>(matches, 1), kPaletteRows);
}

// Moves the selection first, then scrolls just far enough to show it, then applies the wheel. With
// ten rows and scroll 0, stepping down to row 10 sets scroll to 1.
void palette_navigate(float& scroll, std::uint64_t& selected, std::size_t matches, bool down,
                      bool up, float wheel) {
  const std::uint64_t last = matches == 0 ? 0 : matches - 1;
  if (down && selected < last) ++selected;
  if (up && selected > 0) --selected;
  // The list may have shrunk since `selected` was set, so it is brought back to the last row, or
  // to 0 when nothing matches.
  selected = std::min(selected, last);

  const std::size_t rows = palette_visible_rows(matches);
  const auto first = scroll > 0 ? static_cast<std::uint64_t>(scroll) : std::uint64_t{0};
  if (selected < first) {
    scroll = static_cast<float>(selected);
  } else if (selected >= first + rows) {
    scroll = static_cast<float>(selected - rows + 1);
  }
  if (wheel != 0) {
    // The scroll at which the last match sits in the bottom row: 25 matches in 10 rows give 15,
    // and 0 when all fit. The wheel moves one row a call, whatever its size.
    const float top = static_cast<float>(matches > rows ? matches - rows : 0);
    scroll = std::clamp(scroll + (wheel > 0 ? -1.0f : 1.0f), 0.0f, top);
  }
}

// ---------------------------------------------------------------------------
// Timeline Settings
// ---------------------------------------------------------------------------

const std::array<ShapePreset, 7>& shape_presets() {
  static const std::array<ShapePreset, 7> table = {{
      {"1080p 16:9", 1920, 1080},
      {"4K 16:9", 3840, 2160},
      {"720p 16:9", 1280, 720},
      {"Vertical 9:16", 1080, 1920},
      {"Square 1:1", 1080, 1080},
      {"Portrait 4:5", 1080, 1350},
      {"Cinema 2.39:1", 1920, 804},
  }};
  return table;
}

// The order matters: rate_preset_of returns an index into this table, and its fallback 4 is the
// "30" row.
const std::array<RatePreset, 8>& rate_presets() {
  static const std::array<RatePreset, 8> table = {{
      {"23.976", 24000, 1001},
      {"24", 24, 1},
      {"25", 25, 1},
      {"29.97", 30000, 1001},
      {"30", 30, 1},
      {"50", 50, 1},
      {"59.94", 60000, 1001},
      {"60", 60, 1},
  }};
  return table;
}

// Both numbers must match as written; fractions are not reduced, so 50/2 is not found as 25/1 and
// gives the fallback.
std::uint64_t rate_preset_of(std::uint32_t fps_num, std::uint32_t fps_den) {
  const auto& table = rate_presets();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].fps_num == fps_num && table[i].fps_den == fps_den) return i;
  }
  return 4;
}

// Rounds to a whole number, then down to an even one, with 16 as the least: 1081 gives 1080, 17
// gives 16, and not-a-number also gives 16. The bounds are tested before the cast, which is
// undefined for values out of range.
std::uint32_t timeline_dimension(float value) {
  const double r = std::isnan(value) ? 0.0 : std::round(static_cast<double>(value));
  const std::uint32_t v = r <= 0              ? 0
                          : r >= 4294967295.0 ? 4294967295u
                                              : static_cast<std::uint32_t>(r);
  const std::uint32_t even = v & ~std::uint32_t{1};
  return even < 18 ? 16 : even;
}

// One old frame becomes `r` new ones, so going from 30 to 60 frames a second takes r = 2. Scaling
// can round clips onto each other, so the overlaps are settled after every clip of a track has its
// new times.
void retime_project(Project& project, double r) {
  auto scaled = [r](std::int64_t v) { return round_sat(static_cast<double>(v) * r); };
  for (std::size_t ti = 0; ti < project.tracks.size(); ++ti) {
    Track& track = project.tracks.edit(ti);
    std::vector<Clip> clips = track.clips.to_vector();
    // 1. Every timed value of every clip.
    for (Clip& c : clips) {
      const std::int64_t start = scaled(c.start);
      const std::int64_t end =
          round_sat((static_cast<double>(c.start) + static_cast<double>(c.len)) * r);
      c.start = start;
      // The length comes from the rounded ends, so clips that touched still touch. With r = 0.8 a
      // clip from 1 to 3 becomes 1 to 2, and its neighbour at 3 moves to 2; scaling the length 2
      // by itself would give 2 and an overlap. The minimum of one frame can still cause one, which
      // step 2 settles.
      c.len = std::max<std::int64_t>(sat_sub(end, start), 1);
      c.src_in *= r;
      c.props.fade_in = scaled(c.props.fade_in);
      c.props.fade_out = scaled(c.props.fade_out);
      c.dissolve = scaled(c.dissolve);
      c.anim_in.len = scaled(c.anim_in.len);
      c.anim_out.len = scaled(c.anim_out.len);
      for (Anim& a : c.anims) {
        for (Key& k : a.keys) k.t = scaled(k.t);
        // Keys rounded onto one frame: the latest one stays.
        std::vector<Key> merged;
        // Only neighbours are compared, so this relies on the keys being in time order. With r =
        // 0.5 keys at 3 and 4 both land on 2, and the one from 4 stays.
        for (const Key& k : a.keys) {
          if (!merged.empty() && merged.back().t == k.t) {
            merged.back() = k;
          } else {
            merged.push_back(k);
          }
        }
        a.keys = std::move(merged);
      }
    }
    // 2. In start order, no clip overlaps the next.
    sort_clips_by_start(clips);
    // Runs from left to right, so `a` already has its final start when `b` is fitted after it; a
    // `b` that is pushed later becomes the `a` of the next turn.
    for (std::size_t i = 1; i < clips.size(); ++i) {
      Clip& a = clips[i - 1];
      Clip& b = clips[i];
      if (b.start < sat_add(a.start, a.len)) a.len = std::max<std::int64_t>(b.start - a.start, 1);
      const std::int64_t a_end = sat_add(a.start, a.len);
      if (b.start < a_end) {
        // Rounded onto (or before) a's start: b loses its head up to a's end.
        const std::int64_t shift = a_end - b.start;
        const std::int64_t b_end = sat_add(b.start, b.len);
        // Two one-frame clips both at 5: a ends at 6, shift is 1, and b moves to 6, where the
        // minimum keeps it one frame long.
        b.start = a_end;
        b.len = std::max<std::int64_t>(sat_sub(b_end, b.start), 1);
        // The source start moves on by what the lost head would have played, so the rest still
        // shows the same source at the same time: a shift of 3 at speed 2 skips 6.
        b.src_in += static_cast<double>(shift) * b.speed;
        for (Anim& anim : b.anims) {
          // Key times count from the clip's start, which moved later by `shift`; taking it off
          // keeps each key at its place on the timeline. A key in the lost head ends up below 0.
          for (Key& k : anim.keys) k.t = sat_sub(k.t, shift);
        }
      }
    }
    // The clips were edited in a vector of their own, and only this assignment brings them into
    // the project.
    track.clips = std::move(clips);
  }
  // 3. Markers.
  for (Marker& m : project.markers) m.at = scaled(m.at);
}

// ---------------------------------------------------------------------------
// Save Project
// ---------------------------------------------------------------------------

namespace {

bool has_no_file_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  return name.empty() || name == "." || name == "..";
}

}  // namespace

std::optional<std::filesystem::path> save_target(std::string_view location) {
  const std::string_view trimmed = trim(location);
  if (trimmed.empty()) return std::nullopt;
  std::filesystem::path path(trimmed);
  // "dir/" would become the hidden file "dir/.zinvo".
  if (has_no_file_name(path)) return std::nullopt;
  // Another extension is replaced, not kept: "cut.v2" becomes "cut.zinvo". The comparison minds
  // case, so "cut.ZINVO" becomes "cut.zinvo" as well.
  if (path.extension() != ".zinvo") path.replace_extension("zinvo");
  return path;
}

// Tells a folder from an empty location, both of which save_target may refuse. An existing
// directory counts even without a final slash; if the lookup fails, the answer is false.
bool names_a_folder(std::string_view location) {
  const std::string_view trimmed = trim(location);
  if (trimmed.empty()) return false;
  const std::filesystem::path path(trimmed);
  std::error_code ec;
  return has_no_file_name(path) || std::filesystem::is_directory(path, ec);
}

// ---------------------------------------------------------------------------
// Recover unsaved work
// ---------------------------------------------------------------------------

std::string age_text(double age_secs) {
  // 90 seconds is 1.5 minutes, which prints as "2", so "1 min ago" never appears.
  if (age_secs < 90) return "just now";
  if (age_secs < 3600) return decimal(age_secs / 60, 0) + " min ago";
  if (age_secs < 86400) return decimal(age_secs / 3600, 0) + " h ago";
  const std::string days = decimal(age_secs / 86400, 0);
  // The rounded text picks the word, so 1.4 days reads "1 day ago" and 1.6 days "2 days ago".
  return days + (days == "1" ? " day ago" : " days ago");
}

std::string recovery_line(const RecoveryEntry& entry) {
  std::string origin = "never saved";
  if (entry.origin) {
    // Bytes that are not UTF-8 show as U+FFFD.
    const std::string raw = entry.origin->string();
    origin.clear();
    for (std::size_t i = 0; i < raw.size();) {
      const auto b0 = static_cast<unsigned char>(raw[i]);
      // Unlike in decode_at, a byte that cannot start a character gives 0 and so fails the test
      // below.
      const std::size_t n = b0 < 0x80         ? 1
                            : (b0 >> 5) == 6  ? 2
                            : (b0 >> 4) == 14 ? 3
                            : (b0 >> 3) == 30 ? 4
                                              : 0;
      bool ok = n > 0 && i + n <= raw.size();
      std::uint32_t cp = ok ? (n == 1 ? b0 : b0 & (0x7f >> n)) : 0;
      for (std::size_t k = 1; ok && k < n; ++k) {
        const auto b = static_cast<unsigned char>(raw[i + k]);
        ok = (b & 0xc0) == 0x80;
        cp = cp << 6 | (b & 0x3f);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not text.
      static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      // kLeast is indexed by the byte count: C0 80 decodes to 0, below the 0x80 that two bytes
      // must reach, and is refused.
      if (ok && (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
      if (ok) {
        origin.append(raw, i, n);
        i += n;
      } else {
        origin += "\xEF\xBF\xBD";
        // Only one byte is passed over, so good text right after a broken sequence survives: C3 41
        // shows as U+FFFD and then "A".
        ++i;
      }
    }
  }
  return std::to_string(entry.clips) + (entry.clips == 1 ? " clip · " : " clips · ") +
         decimal(entry.duration, 0) + " s · autosaved " + age_text(entry.age) + " · " + origin;
}

}  // namespace zinvo::dialogs
