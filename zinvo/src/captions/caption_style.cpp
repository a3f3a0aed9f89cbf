// The built-in caption styles.
#include "zinvo/app/caption_style.hpp"

namespace zinvo {
namespace {

// A colour given in 8-bit terms.
constexpr Rgb rgb8(int r, int g, int b) {
  // Maps 0 to 255 onto 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
          static_cast<float>(b) / 255.0f};
}

// Holds string views instead of strings so that the table can be constexpr; presets() makes the
// owned copies. The table fills the fields by position, so their order here must match the rows.
struct Row {
  std::string_view label;
  std::string_view font;
  std::uint64_t words;
  float size;
  Rgb color;
  Rgb highlight;
  float outline;
  float shadow;
  // A fraction from 0 to 1, like shadow: the dialog shows 0.78 as 78 %.
  float bg;
  Rgb bg_color;
  AnimKind anim;
  float anim_secs;
  bool uppercase;
  bool karaoke;
};

// The first row is also what defaults() returns. The dialog draws the rows four to a line and
// leaves room for two lines, so a ninth would run into its tabs.
constexpr Row kPresets[] = {
    {"Bold Pop", "Montserrat", 3, 5.4f, rgb8(255, 255, 255), rgb8(255, 212, 71), 10.0f, 0.45f, 0.0f,
     rgb8(0, 0, 0), AnimKind::Pop, 0.12f, true, true},
    {"Clean", "Inter", 5, 4.4f, rgb8(255, 255, 255), rgb8(255, 212, 71), 0.0f, 0.65f, 0.0f,
     rgb8(0, 0, 0), AnimKind::Fade, 0.15f, false, false},
    {"Karaoke", "Poppins", 4, 5.2f, rgb8(255, 255, 255), rgb8(92, 255, 138), 9.0f, 0.45f, 0.0f,
     rgb8(0, 0, 0), AnimKind::Rise, 0.18f, false, true},
    {"Boxed", "Inter", 6, 4.0f, rgb8(255, 255, 255), rgb8(255, 212, 71), 0.0f, 0.0f, 0.78f,
     rgb8(0, 0, 0), AnimKind::Fade, 0.12f, false, false},
    {"Impact", "Anton", 1, 7.6f, rgb8(255, 225, 77), rgb8(255, 212, 71), 9.0f, 0.45f, 0.0f,
     rgb8(0, 0, 0), AnimKind::Pop, 0.1f, true, false},
    {"Headline", "Bebas Neue", 2, 7.0f, rgb8(255, 255, 255), rgb8(79, 227, 255), 0.0f, 0.75f, 0.0f,
     rgb8(0, 0, 0), AnimKind::Drop, 0.15f, true, true},
    {"Marker", "Permanent Marker", 2, 5.4f, rgb8(255, 255, 255), rgb8(255, 122, 182), 8.0f, 0.45f,
     0.0f, rgb8(0, 0, 0), AnimKind::Swing, 0.2f, false, true},
    {"Typewriter", "IBM Plex Mono", 6, 3.8f, rgb8(234, 234, 234), rgb8(255, 212, 71), 0.0f, 0.0f,
     0.85f, rgb8(17, 17, 20), AnimKind::Typewriter, 0.45f, false, false},
};

}  // namespace

std::vector<CaptionPreset> CaptionStyle::presets() {
  std::vector<CaptionPreset> out;
  out.reserve(std::size(kPresets));
  for (const Row& p : kPresets) {
    CaptionStyle s;
    s.font = std::string(p.font);
    s.size = p.size;
    s.color = p.color;
    s.uppercase = p.uppercase;
    s.karaoke = p.karaoke;
    s.highlight = p.highlight;
    s.outline = p.outline;
    s.outline_color = rgb8(0, 0, 0);  // common to all presets
    s.shadow = p.shadow;
    s.bg = p.bg;
    s.bg_color = p.bg_color;
    s.position = 0.72f;  // common to all presets
    s.anim = p.anim;
    s.anim_secs = p.anim_secs;
    s.words = p.words;
    // Index of the speech model, the dialog's "Balanced". The dialog keeps the user's own model
    // when a preset is picked.
    s.model = 1;  // common to all presets
    out.push_back({p.label, std::move(s)});
  }
  return out;
}

// The vector is a temporary that lives to the end of the statement, so its first style can be
// moved out.
CaptionStyle CaptionStyle::defaults() { return std::move(presets().front().style); }

}  // namespace zinvo
