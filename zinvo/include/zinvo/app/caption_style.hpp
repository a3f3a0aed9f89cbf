// The look of automatic captions: the CaptionStyle record, its equality and
// the built-in presets. The preferences keep one style under "captions".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/engine/project.hpp"

namespace zinvo {

struct CaptionPreset;

// Fields in their declared (and stored) order.
struct CaptionStyle {
  std::string font;        // font family of the caption text
  float size = 0.0f;       // text height, percent of the frame height
  Rgb color{};             // text colour
  bool uppercase = false;  // show the words in upper case
  bool karaoke = false;    // highlight the word being spoken
  Rgb highlight{};         // colour of the highlighted word
  float outline = 0.0f;    // outline width, percent of the text size
  Rgb outline_color{};
  float shadow = 0.0f;             // drop-shadow strength, 0 to 1
  float bg = 0.0f;                 // opacity of a box behind the text, 0 for none
  Rgb bg_color{};                  // colour of that box
  float position = 0.0f;           // vertical place, 0 top to 1 bottom of the frame
  AnimKind anim = AnimKind::None;  // entrance animation of each caption
  float anim_secs = 0.0f;          // its length in seconds
  std::uint64_t words = 0;         // words shown at once (0 behaves as 1)
  std::uint64_t model = 0;         // speech model: 0 fast, 1 balanced, 2 best

  // The built-in styles in their fixed order, newly made on every call; the
  // first is "Bold Pop". Never empty.
  static std::vector<CaptionPreset> presets();
  // The style of the first preset, "Bold Pop".
  static CaptionStyle defaults();

  // Every field equal: the font byte for byte, floats as numbers (a NaN
  // equals nothing, itself included).
  friend bool operator==(const CaptionStyle&, const CaptionStyle&) = default;
};

struct CaptionPreset {
  std::string_view label;
  CaptionStyle style;
};

}  // namespace zinvo
