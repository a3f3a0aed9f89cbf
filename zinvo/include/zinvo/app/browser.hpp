// Browser items: what a browser tile stands for besides media (a title
// preset, the solid colour, the gradient, an effect, a look, a transition or
// an animation), its user-visible name, the category a transition is filed
// under, a tile's tooltip, and the rule for the item a drag carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/engine/project.hpp"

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

}  // namespace browser
}  // namespace zinvo
