// The project document: construction, lookups, the end of the timeline, the
// undo history, text forms of the enumerations, timecodes, title presets and
// generator labels. The timeline edits live in project_edit.cpp and keyframe
// evaluation in fx.cpp.
#include "zinvo/engine/project.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "project_arith.hpp"

namespace zinvo {

// ---------------------------------------------------------------------------
// Text forms
// ---------------------------------------------------------------------------

namespace {

// The enumerator's numeric value is the index into the name table, so each table must list its
// names in enumerator order. A value past the table gives "?", and a negative one converts to a
// huge index and fails the same test.
template <typename E, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, E v) {
  const auto i = static_cast<std::size_t>(v);
  return i < N ? names[i] : std::string_view{"?"};
}

}  // namespace

std::string_view to_string(TrackKind v) { return name_of(kTrackKindNames, v); }
std::string_view to_string(Ease v) { return name_of(kEaseNames, v); }
std::string_view to_string(FxKind v) { return name_of(kFxKindNames, v); }
std::string_view to_string(AnimKind v) { return name_of(kAnimKindNames, v); }
std::string_view to_string(LoopKind v) { return name_of(kLoopKindNames, v); }
std::string_view to_string(TransitionKind v) { return name_of(kTransitionKindNames, v); }

// Only an Fx parameter carries more than its tag name: the effect and its index follow in
// brackets, as in "tag(effect, 2)".
std::string to_string(const Param& p) {
  std::string out(name_of(kParamNames, p.tag));
  if (p.tag == Param::Tag::Fx) {
    out += '(';
    out += to_string(p.fx);
    out += ", ";
    out += std::to_string(p.index);
    out += ')';
  }
  return out;
}

std::string fmt_list(std::span<const TransitionKind> kinds) {
  std::string out = "[";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) out += ", ";
    out += to_string(kinds[i]);
  }
  out += ']';
  return out;
}

// Counts whole frames at the rounded rate and drops nothing, so at fractional rates the text
// drifts from real time. With 30000/1001 the rate rounds to 30, and frame 109835 gives 3661
// seconds and 5 frames: 01:01:01:05.
std::string format_timecode(std::uint32_t fps_num, std::uint32_t fps_den, std::int64_t frame) {
  const double rate =
      static_cast<double>(fps_num) / static_cast<double>(fps_den == 0 ? 1 : fps_den);
  // A rate that rounds to 0 or 1, such as a zero numerator, counts as one frame per second; the
  // remainder and division below therefore never see a zero divisor.
  const double rounded = std::round(rate);
  // At most 2^32 - 1, so the conversion is exact.
  const std::uint64_t r = (rounded > 1.0) ? static_cast<std::uint64_t>(rounded) : 1;
  // The magnitude as unsigned, so that the most negative frame has one too.
  const std::uint64_t a =
      frame < 0 ? 0 - static_cast<std::uint64_t>(frame) : static_cast<std::uint64_t>(frame);
  const std::uint64_t ff = a % r;
  const std::uint64_t s = a / r;
  // The two-digit widths are minimums. The longest text has a sign, 16 hour digits and 10 frame
  // digits, which fits well within the buffer.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s%02llu:%02llu:%02llu:%02llu", frame < 0 ? "-" : "",
                static_cast<unsigned long long>(s / 3600),
                static_cast<unsigned long long>((s / 60) % 60),
                static_cast<unsigned long long>(s % 60), static_cast<unsigned long long>(ff));
  return buf;
}

// ---------------------------------------------------------------------------
// Construction and lookups
// ---------------------------------------------------------------------------

Project Project::new_project(std::string name, Settings settings) {
  Project p;
  p.name = std::move(name);
  p.settings = settings;
  // Ids start at 1 because place_clip reads a clip id of 0 as "not assigned yet" and returns 0
  // when it fails. Tracks and clips draw from this one counter, so the four tracks below take 1 to
  // 4.
  p.next_id = 1;
  p.add_track(TrackKind::Video);
  p.add_track(TrackKind::Video);
  p.add_track(TrackKind::Audio);
  p.add_track(TrackKind::Audio);
  return p;
}

std::uint32_t Project::add_track(TrackKind kind) {
  // Counted before the new track is added, so the first video track becomes V1 and the second V2,
  // whatever audio tracks lie between them.
  const auto same = std::count_if(tracks.begin(), tracks.end(),
                                  [kind](const Track& t) { return t.kind == kind; });
  Track t;
  t.id = next_id++;
  t.kind = kind;
  t.name.assign(1, kind == TrackKind::Video ? 'V' : 'A');
  t.name += std::to_string(same + 1);
  tracks.push_back(std::move(t));
  // The local track has been moved from by now, so the id is read from the stored one.
  return tracks.back().id;
}

// A linear search that returns the track index and the clip index within it. Both go stale as soon
// as clips are inserted, erased or sorted, so callers look the id up again after such a change.
std::optional<std::pair<std::size_t, std::size_t>> Project::locate(std::uint32_t id) const {
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const auto& clips = tracks[t].clips;
    for (std::size_t i = 0; i < clips.size(); ++i) {
      if (clips[i].id == id) return std::pair{t, i};
    }
  }
  return std::nullopt;
}

const Clip* Project::clip(std::uint32_t id) const {
  auto at = locate(id);
  return at ? &tracks[at->first].clips[at->second] : nullptr;
}

// Goes through the edit accessors, which end the sharing of this track and clip with undo
// snapshots. Use it only to write; clip() serves for reading. An unknown id gives null.
Clip* Project::clip_mut(std::uint32_t id) {
  auto at = locate(id);
  return at ? &tracks.edit(at->first).clips.edit(at->second) : nullptr;
}

// Reads just the last clip of each track, which relies on clips being sorted by start and not
// overlapping.
std::int64_t Project::end_frame() const {
  std::int64_t end = 0;
  bool any = false;
  for (const auto& t : tracks) {
    if (t.clips.empty()) continue;
    const std::int64_t e = t.clips.back().end();
    // The first end found replaces the initial 0 instead of being compared with it, so ends of -20
    // and -5 give -5. Only a project without clips gives 0.
    end = any ? std::max(end, e) : e;
    any = true;
  }
  return end;
}

// Stops at the first clip outside the limit, going through tracks in order and then through the
// clips of each.
std::optional<std::uint32_t> Project::clip_beyond_frame_limit() const {
  for (const Track& t : tracks) {
    for (const Clip& c : t.clips) {
      if (!within_frame_limit(c)) return c.id;
    }
  }
  return std::nullopt;
}

std::int64_t source_frames(const Settings& settings, double seconds) {
  const double fps = static_cast<double>(settings.fps_num) /
                     static_cast<double>(settings.fps_den == 0 ? 1 : settings.fps_den);
  // The small addend rescues products that land just under a whole number: 0.29 s at 100 fps
  // computes as 28.999999999999996 and would otherwise floor to 28, not 29.
  const std::int64_t n = sat::from_double(std::floor(fps * seconds + 0.000001));
  // Even a zero, negative or NaN duration yields one frame, so clips made from the result have a
  // positive length.
  return std::max<std::int64_t>(n, 1);
}

// ---------------------------------------------------------------------------
// Undo history
// ---------------------------------------------------------------------------

namespace {

// Appends a snapshot already known to differ from the newest one, then keeps
// the limit and empties redo.
void record(History& h, Project&& before) {
  h.undo.push_back(std::move(before));
  // A limit of 0 selects the default of 500 snapshots; it does not switch the history off.
  const std::size_t cap = h.limit == 0 ? 500 : h.limit;
  if (h.undo.size() > cap) {
    // Moves the kept snapshots down; their contents are not copied.
    h.undo.erase(h.undo.begin(), h.undo.begin() + static_cast<std::ptrdiff_t>(h.undo.size() - cap));
  }
  // The redo snapshots followed from the state that has just been edited away from, so they cannot
  // be reapplied after a new edit.
  h.redo.clear();
}

}  // namespace

// Each push compares the project with the newest snapshot once.
void History::push(const Project& before) {
  // An unchanged project returns before record runs, so redo survives an edit that did nothing.
  if (!undo.empty() && undo.back() == before) return;
  record(*this, Project(before));
}

void History::push(Project&& before) {
  // On this early return nothing has been moved, and the caller's project is still intact.
  if (!undo.empty() && undo.back() == before) return;
  record(*this, std::move(before));
}

// ---------------------------------------------------------------------------
// Titles and generator labels
// ---------------------------------------------------------------------------

std::vector<TitlePreset> title_presets() {
  std::vector<TitlePreset> out;
  out.reserve(11);
  // Fills in what every preset sets; fields that a block below leaves alone keep the Title
  // defaults.
  auto add = [&out](std::string_view label, std::string text, std::string font, float size) {
    Title t;
    t.text = std::move(text);
    t.font = std::move(font);
    t.size = size;
    out.push_back({label, std::move(t)});
    // The pointer holds until the vector next reallocates, so each block finishes with it before
    // the next call.
    return &out.back().title;
  };
  add("Title", "Your Title", "Montserrat", 110.0f);
  {
    Title* t = add("Headline", "BREAKING NEWS", "Anton", 140.0f);
    t->shadow = 0.0f;
    t->bg = 0.85f;
    t->bg_color = {0.85f, 0.12f, 0.12f};
  }
  {
    Title* t = add("Subtitle", "Subtitle text goes here", "Inter", 54.0f);
    t->shadow = 0.0f;
    t->bg = 0.55f;
  }
  {
    Title* t = add("Lower Third", "Alex Morgan\nDirector", "Poppins", 60.0f);
    t->align = 0;
    t->shadow = 0.0f;
    t->bg = 0.7f;
    t->bg_color = {0.09f, 0.09f, 0.12f};
  }
  {
    Title* t = add("Big Bold", "BIG MOMENT", "Bebas Neue", 220.0f);
    t->outline = 6.0f;
    t->shadow = 0.5f;
  }
  {
    Title* t = add("Outline", "OUTLINE", "Montserrat", 150.0f);
    t->color = {1.0f, 0.85f, 0.2f};
    t->outline = 10.0f;
    t->shadow = 0.0f;
  }
  {
    Title* t = add("Elegant", "A New Chapter", "Playfair Display", 120.0f);
    t->shadow = 0.2f;
  }
  {
    Title* t = add("Script", "Summer Vibes", "Pacifico", 130.0f);
    t->color = {1.0f, 0.55f, 0.7f};
    t->shadow = 0.4f;
  }
  {
    Title* t = add("Marker", "no way...", "Permanent Marker", 120.0f);
    t->color = {1.0f, 0.95f, 0.3f};
    t->outline = 5.0f;
    t->shadow = 0.0f;
  }
  {
    Title* t = add("Code", "> hello world_", "IBM Plex Mono", 72.0f);
    t->color = {0.4f, 1.0f, 0.5f};
    t->align = 0;
    t->shadow = 0.0f;
    t->bg = 0.8f;
    t->bg_color = {0.02f, 0.05f, 0.03f};
  }
  {
    Title* t = add("Caption", "wait for it", "Poppins", 80.0f);
    t->outline = 7.0f;
    t->shadow = 0.0f;
  }
  return out;
}

namespace {

// One decoded UTF-8 character: its scalar value and its byte length. A byte
// that does not start a valid sequence counts as one character of its own.
struct Utf8Char {
  char32_t cp;
  std::size_t len;
};

// Needs i to be inside s. The bytes E2 82 AC give (2 << 12) | (2 << 6) | 0x2C = 0x20AC with length
// 3.
Utf8Char decode_utf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    // The bounds test comes first, so a sequence cut off by the end of the text fails here instead
    // of reading past it. byte(k) is used only after cont(k) has passed.
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto byte = [&](std::size_t k) { return static_cast<char32_t>(s[i + k] & 0x3F); };
  if (b0 < 0x80) return {b0, 1};
  // Lead bytes C0 and C1 could only encode values that fit in one byte, so the range starts at C2.
  if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) return {(char32_t(b0 & 0x1F) << 6) | byte(1), 2};
  if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
    const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    // Rejects three-byte forms of values that fit in two bytes, and the surrogate range, which is
    // not valid in UTF-8.
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
  }
  if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
    const char32_t cp = (char32_t(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
  }
  // A length of 1 makes the caller resume at the very next byte, so its loop always advances.
  return {0xFFFD, 1};
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Builds the label from the first line of the text, trimmed and cut to 40 characters. Lengths
// count decoded characters, so a multi-byte character is never split.
std::string title_label(const Title& title) {
  std::string_view line = title.text;
  if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);

  // Characters of the line with their byte offsets, to trim at both ends.
  std::vector<std::pair<std::size_t, Utf8Char>> chars;
  for (std::size_t i = 0; i < line.size();) {
    const Utf8Char c = decode_utf8(line, i);
    chars.push_back({i, c});
    i += c.len;
  }
  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && is_unicode_space(chars[first].second.cp)) ++first;
  while (last > first && is_unicode_space(chars[last - 1].second.cp)) --last;
  // Reached for an empty first line as well as for one made of white space only.
  if (first == last) return "Title";

  // The limit counts from the first kept character, so leading spaces use up none of it: with
  // first 2 and last 60, characters 2 to 41 remain.
  const std::size_t end = std::min(last, first + 40);
  const std::size_t from = chars[first].first;
  const std::size_t to = chars[end - 1].first + chars[end - 1].second.len;
  return std::string(line.substr(from, to - from));
}

}  // namespace

std::string Generator::label() const {
  // One overload per alternative of the variant; a new kind of generator needs its own here for
  // the visit to compile.
  struct Visitor {
    std::string operator()(const Title& t) const { return title_label(t); }
    std::string operator()(const Rgb&) const { return "Color"; }
    std::string operator()(const Gradient&) const { return "Gradient"; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace zinvo
