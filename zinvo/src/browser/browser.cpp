// Names of the browser's items, the categories of the transitions and the
// tiles' tooltips.
#include "zinvo/app/browser.hpp"

#include <array>

namespace zinvo {
namespace {

// Turns the browser's item kinds and payload numbers into the text shown for them. Constant tables
// hold the names, and the position of a row is the numeric value of the enumerator or payload it
// names, so rows must stay in step with those values. The lookups check the index against the
// table size first, so an unknown value gives a fallback text instead of a read past the end.
// BrowserItem::display_name picks the table by the item's kind and copies the result into a
// string, while the functions in the browser namespace return views of literals that stay valid
// for the whole run. The one function here that changes state is start_item_drag, which fills the
// caller's drag slot.
constexpr std::array<std::string_view, 23> kEffectNames = {"Brightness & Contrast",
                                                           "Exposure",
                                                           "White Balance",
                                                           "Hue & Saturation",
                                                           "Highlights & Shadows",
                                                           "Filter",
                                                           "Faded Film",
                                                           "Vignette",
                                                           "Sharpen",
                                                           "Film Grain",
                                                           "Gaussian Blur",
                                                           "Glow",
                                                           "Zoom Blur",
                                                           "Pixelate",
                                                           "RGB Split",
                                                           "VHS",
                                                           "Posterize",
                                                           "Invert",
                                                           "Chroma Key",
                                                           "Crop",
                                                           "Flip",
                                                           "Camera Shake",
                                                           "Blend Mode"};

// Indexed by the plain look number: 0 is "No Filter" and 16 is "Bleach Bypass".
constexpr std::array<std::string_view, 17> kLookNames = {
    "No Filter", "Black & White", "Noir",       "Sepia",     "Vintage",      "Warm",
    "Cool",      "Cinematic",     "Vivid",      "Faded",     "Golden Hour",  "Cyberpunk",
    "Moody",     "Dreamy",        "Teal Night", "Retro 70s", "Bleach Bypass"};

// Keeps a transition's name and category in one row, so that a single index finds both and they
// cannot drift apart.
struct TransitionEntry {
  std::string_view name, category;
};
// Rows follow the enumerator values, not the categories: "Whip Pan" at index 26 is Motion although
// it comes after the Stylized rows. Grouping by category therefore has to compare the category
// text, and moving a row to tidy the groups would rename transitions.
constexpr std::array<TransitionEntry, 27> kTransitions = {{
    {"Cross Dissolve", "Basic"}, {"Dip to Black", "Basic"}, {"Dip to White", "Basic"},
    {"Flash", "Basic"},          {"Wipe Left", "Wipes"},    {"Wipe Right", "Wipes"},
    {"Wipe Up", "Wipes"},        {"Wipe Down", "Wipes"},    {"Diagonal Wipe", "Wipes"},
    {"Barn Door", "Wipes"},      {"Circle", "Wipes"},       {"Clock Wipe", "Wipes"},
    {"Slide Left", "Slides"},    {"Slide Right", "Slides"}, {"Slide Up", "Slides"},
    {"Slide Down", "Slides"},    {"Push Left", "Slides"},   {"Push Right", "Slides"},
    {"Push Up", "Slides"},       {"Push Down", "Slides"},   {"Zoom In", "Motion"},
    {"Zoom Out", "Motion"},      {"Spin", "Motion"},        {"Blur", "Stylized"},
    {"Glitch", "Stylized"},      {"Pixelate", "Stylized"},  {"Whip Pan", "Motion"},
}};

// Shared by the in and out animations; display_name adds the direction, so index 2 reads "Slide
// Left In" or "Slide Left Out".
constexpr std::array<std::string_view, 23> kAnimNames = {
    "None",    "Fade",     "Slide Left", "Slide Right", "Slide Up",  "Slide Down",
    "Zoom In", "Zoom Out", "Pop",        "Spin",        "Full Turn", "Blur",
    "Rise",    "Drop",     "Swing",      "Flip",        "Stretch",   "Squeeze",
    "Wipe",    "Glitch",   "Flash",      "Roll",        "Typewriter"};

constexpr std::array<std::string_view, 11> kLoopNames = {"None",   "Pulse",   "Heartbeat", "Sway",
                                                         "Float",  "Bounce",  "Wobble",    "Jitter",
                                                         "Rotate", "Flicker", "Breathe"};

// The index stays 64 bits wide for the comparison, so a large value is not cut down to a valid row
// before the check.
template <class Table>
std::string_view at_or_empty(const Table& table, std::uint64_t i) {
  return i < table.size() ? std::string_view(table[i]) : std::string_view();
}

}  // namespace

namespace browser {

std::string_view transition_name(TransitionKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kTransitions.size() ? kTransitions[i].name : std::string_view();
}

std::string_view transition_category(TransitionKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kTransitions.size() ? kTransitions[i].category : std::string_view();
}

std::string_view effect_name(FxKind kind) {
  return at_or_empty(kEffectNames, static_cast<std::size_t>(kind));
}

std::string_view look_name(std::uint64_t look) {
  // Unlike the other lookups, an index past the table gives the general word "Filter" and not an
  // empty text: 17 gives "Filter", while 0 gives "No Filter".
  return look < kLookNames.size() ? kLookNames[look] : std::string_view("Filter");
}

std::string_view anim_name(AnimKind kind) {
  return at_or_empty(kAnimNames, static_cast<std::size_t>(kind));
}

std::string_view loop_name(LoopKind kind) {
  return at_or_empty(kLoopNames, static_cast<std::size_t>(kind));
}

std::string_view item_tooltip(BrowserItem::Kind kind) {
  using K = BrowserItem::Kind;
  switch (kind) {
    case K::TitlePreset:
    case K::SolidColor:
    case K::Gradient:
      return "Click to add at the playhead, or drag onto the timeline";
    case K::Transition:
      return "Click to add at the cut nearest the playhead, or drag onto a cut";
    // Covers the kinds that act on an existing clip: effects, looks and the three animation kinds.
    // A new kind lands here too unless it gets its own case.
    default:
      return "Click to apply to the selected clips, or drag onto a clip";
  }
}

// The first drag wins: while the slot is filled, the call returns false and leaves the held item
// as it is. The caller has to empty the slot before another drag can start.
bool start_item_drag(std::optional<BrowserItem>& drag, const BrowserItem& item) {
  if (drag) return false;
  drag = item;
  return true;
}

}  // namespace browser

std::string BrowserItem::display_name(const BrowserItem& item) {
  using K = BrowserItem::Kind;
  const std::uint64_t p = item.payload;
  // Enumerator payloads are 8-bit; a wider value names nothing.
  const auto small = [p](std::size_t n) { return p < n ? p : n; };
  switch (item.kind) {
    case K::TitlePreset: {
      const auto presets = title_presets();
      return p < presets.size() ? std::string(presets[p].label) : std::string();
    }
    case K::SolidColor:
      return "Color";
    case K::Gradient:
      return "Gradient";
    case K::Effect:
      return std::string(at_or_empty(kEffectNames, small(kEffectNames.size())));
    case K::Look:
      return std::string(browser::look_name(p));
    case K::Transition:
      return std::string(
          browser::transition_name(static_cast<TransitionKind>(small(kTransitions.size()))));
    case K::AnimIn:
      return std::string(at_or_empty(kAnimNames, small(kAnimNames.size()))) + " In";
    case K::AnimOut:
      return std::string(at_or_empty(kAnimNames, small(kAnimNames.size()))) + " Out";
    case K::AnimLoop:
      return std::string(at_or_empty(kLoopNames, small(kLoopNames.size()))) + " (loop)";
  }
  // Reached only when the kind matches none of the cases above.
  return {};
}

}  // namespace zinvo
