// Browser items: what a browser tile stands for besides media (a title
// preset, the solid colour, the gradient, an effect, a look, a transition or
// an animation), its user-visible name, the category a transition is filed
// under, a tile's tooltip, and the rule for the item a drag carries.
#pragma once

#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/engine/project.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo {

// A kind with a payload. Copied freely and compared by value.
struct BrowserItem {
  enum class Kind : std::uint8_t {
    TitlePreset = 0,  // payload: index into title_presets()
    SolidColor = 1,
    Gradient = 2,
    Effect = 3,      // payload: FxKind
    Look = 4,        // payload: 0 no look, 1..16 the looks
    Transition = 5,  // payload: TransitionKind
    AnimIn = 6,      // payload: AnimKind
    AnimOut = 7,     // payload: AnimKind
    AnimLoop = 8,    // payload: LoopKind
  };
  Kind kind = Kind::SolidColor;
  std::uint64_t payload = 0;  // the index or enumerator; unused by kinds 1 and 2

  static BrowserItem title_preset(std::size_t index) { return {Kind::TitlePreset, index}; }
  static BrowserItem solid_color() { return {Kind::SolidColor, 0}; }
  static BrowserItem gradient() { return {Kind::Gradient, 0}; }
  static BrowserItem effect(FxKind k) { return {Kind::Effect, static_cast<std::uint8_t>(k)}; }
  static BrowserItem look(std::size_t n) { return {Kind::Look, n}; }
  static BrowserItem transition(TransitionKind k) {
    return {Kind::Transition, static_cast<std::uint8_t>(k)};
  }
  static BrowserItem anim_in(AnimKind k) { return {Kind::AnimIn, static_cast<std::uint8_t>(k)}; }
  static BrowserItem anim_out(AnimKind k) { return {Kind::AnimOut, static_cast<std::uint8_t>(k)}; }
  static BrowserItem anim_loop(LoopKind k) {
    return {Kind::AnimLoop, static_cast<std::uint8_t>(k)};
  }

  // The item's name. An out-of-range payload gives the kind's fallback: ""
  // for a title preset, "Filter" for a look, "" for the other kinds.
  static std::string display_name(const BrowserItem& item);

  friend bool operator==(const BrowserItem&, const BrowserItem&) = default;
};

namespace browser {

// "Cross Dissolve" … "Whip Pan"; "" past the table.
std::string_view transition_name(TransitionKind kind);
// "Basic", "Wipes", "Slides", "Motion" or "Stylized"; "" past the table.
std::string_view transition_category(TransitionKind kind);
// "Brightness & Contrast" … "Blend Mode"; "" past the table.
std::string_view effect_name(FxKind kind);
// "No Filter", "Black & White" … "Bleach Bypass"; "Filter" above 16.
std::string_view look_name(std::uint64_t look);
// The shared entrance/exit name ("None" … "Typewriter"); "" past the table.
std::string_view anim_name(AnimKind kind);
// "None" … "Breathe"; "" past the table.
std::string_view loop_name(LoopKind kind);
// The hint shown while the pointer rests on a tile of that kind.
std::string_view item_tooltip(BrowserItem::Kind kind);

// Starts an item drag: sets `drag` to `item` unless a drag already carries
// one. Returns whether it was set.
bool start_item_drag(std::optional<BrowserItem>& drag, const BrowserItem& item);

// The clip that starts at the cut nearest `playhead`, within round(fps) × 3
// frames: a clip whose track's previous clip ends exactly where it starts.
// Tracks in project order (audio included), clips in order; ties keep the
// first found.
std::optional<std::uint32_t> nearest_cut(const Project& project, std::int64_t playhead);
// The clips an effect, look or animation item applies to: the selected clips
// on video tracks in selection order, or else the clip under the playhead on
// the last video track that has one, or else none.
std::vector<std::uint32_t> item_targets(const Project& project,
                                        std::span<const std::uint32_t> selection,
                                        std::int64_t playhead);

// A title rendered on the CPU: RGBA rows top to bottom, 4 × width bytes each.
struct TitleTileImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// `title` drawn centred over an opaque `background` (0..1 a channel) in a
// width × height picture, as large as fits in 90 % of the width and 80 % of
// the height but never above its size at scale 1.
TitleTileImage render_text_tile(const Title& title, std::uint32_t width, std::uint32_t height,
                                Rgb background);

// Whether every word of the query (trimmed, lower-cased, split at Unicode
// white space) occurs in the lower-cased name; an empty query matches all.
bool name_matches(std::string_view name, std::string_view query);

// The title presets whose names match `query`, as (index, preset) in list
// order.
inline auto filter_title_presets(std::string query) {
  std::vector<std::pair<std::size_t, TitlePreset>> all;
  std::size_t i = 0;
  for (auto& preset : title_presets()) all.emplace_back(i++, std::move(preset));
  return std::ranges::owning_view(std::move(all)) |
         std::views::filter([q = std::move(query)](const auto& entry) {
           return name_matches(entry.second.label, q);
         });
}

// One media item as the Media tab lists it.
struct MediaListing {
  std::string name;
  double duration = 0;
  std::uint32_t id = 0;
  bool has_video = false, has_audio = false, is_image = false;
};

// Whether the lower-cased `name` contains `query` (already trimmed and
// lower-cased) as one piece; an empty query passes every name.
bool media_name_matches(std::string_view name, std::string_view query);
// The project's media that pass media_name_matches, in order. The media list
// must outlive the sequence.
inline auto filter_media(const std::vector<Media>& media, std::string query) {
  return media | std::views::filter([q = std::move(query)](const Media& m) {
           return media_name_matches(m.name, q);
         }) |
         std::views::transform([](const Media& m) {
           return MediaListing{
               m.name, m.duration, m.id, m.video.has_value(), m.audio.has_value(), m.is_image};
         });
}

// The transitions of `kinds` filed under `chip` ("All" passes every one)
// whose names match `query`.
inline auto filter_transitions(std::vector<TransitionKind> kinds, std::string chip,
                               std::string query) {
  return std::ranges::owning_view(std::move(kinds)) |
         std::views::filter([c = std::move(chip), q = std::move(query)](TransitionKind k) {
           return (c == "All" || c == transition_category(k)) &&
                  name_matches(transition_name(k), q);
         });
}

// The look numbers of [first, last] whose names match `query`.
inline auto filter_looks(std::uint64_t first, std::uint64_t last, std::string query) {
  return std::views::iota(first, last < first ? first : last + 1) |
         std::views::filter(
             [q = std::move(query)](std::uint64_t n) { return name_matches(look_name(n), q); });
}

}  // namespace browser

// The decorations of a browser tile around its picture rectangle: the
// selected outline and check badge, or the hover outline and plus badge, and
// the label in the 16 px under the picture.
void draw_browser_tile(Ui& ui, Rect picture, std::string_view label, bool hovered, bool selected);

// A diagram of an animation on a mock 160 × 90 frame: the entrance (kind 6),
// exit (7) or looping (8) animation numbered `index` moving a box through the
// tile while `playing` (at `time` seconds), or still as faint outlines of a
// few moments and the box at rest; other kinds draw the box still.
void draw_title_anim_tile(Ui& ui, Rect rect, std::uint8_t kind, std::uint8_t index, bool playing,
                          double time);

}  // namespace zinvo
