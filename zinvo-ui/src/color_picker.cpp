// The colour picker: a swatch button that opens a popup with 24 preset
// swatches, hue, saturation and brightness sliders and a hexadecimal field.
// It edits an RGB colour in place and keeps no state beyond the Ui's popup.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "widget_util.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo {

using widget::col;

namespace {

constexpr std::array<std::uint32_t, 24> kPresets = {
    0xFFFFFF, 0xD0D0D0, 0x8A8A8A, 0x000000, 0xFF3B30, 0xFF9500, 0xFFCC00, 0x34C759,
    0x00C7BE, 0x32ADE6, 0x007AFF, 0x5856D6, 0xAF52DE, 0xFF2D55, 0xFF0050, 0x00F2EA,
    0xFFD400, 0x7CFF00, 0x8B5A2B, 0xF5E6C8, 0x1C2A4A, 0x7A1F2B, 0x00B140, 0x0047BB};

constexpr float kPopupSize = 224;

// trunc(clamp(c, 0, 1) × 255); NaN gives 0.
std::uint32_t to_byte(float c) {
  if (!(c > 0)) return 0;
  return std::uint32_t(std::min(c, 1.0f) * 255);
}

Rgb from_hex(std::uint32_t hex) {
  return {float(hex >> 16 & 0xff) / 255, float(hex >> 8 & 0xff) / 255, float(hex & 0xff) / 255};
}

struct Hsb {
  float hue = 0, saturation = 0, brightness = 0;
};

Hsb to_hsb(const Rgb& c) {
  const float r = std::clamp(c[0], 0.0f, 1.0f), g = std::clamp(c[1], 0.0f, 1.0f),
              b = std::clamp(c[2], 0.0f, 1.0f);
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  Hsb out;
  if (d != 0) {
    if (mx == r) {
      float m = std::fmod((g - b) / d, 6.0f);
      if (m < 0) m += 6;
      out.hue = 60 * m;
    } else if (mx == g) {
      out.hue = 60 * ((b - r) / d + 2);
    } else {
      out.hue = 60 * ((r - g) / d + 4);
    }
  }
  out.saturation = mx == 0 ? 0 : 100 * d / mx;
  out.brightness = 100 * mx;
  return out;
}

Rgb from_hsb(const Hsb& v) {
  float hm = std::fmod(v.hue, 360.0f);
  if (hm < 0) hm += 360;
  const float h = hm / 60;
  const float c = (v.saturation / 100) * (v.brightness / 100);
  const float x = c * (1 - std::abs(std::fmod(h, 2.0f) - 1));
  const float m = v.brightness / 100 - c;
  Rgb out;
  switch (int(std::floor(h))) {
    case 0:
      out = {c, x, 0};
      break;
    case 1:
      out = {x, c, 0};
      break;
    case 2:
      out = {0, c, x};
      break;
    case 3:
      out = {0, x, c};
      break;
    case 4:
      out = {x, 0, c};
      break;
    default:
      out = {c, 0, x};
      break;
  }
  for (float& ch : out) ch += m;
  return out;
}

// "#RRGGBB" after trimming and dropping every leading '#'; anything else is none.
std::optional<Rgb> parse_hex(std::string_view text) {
  std::string_view s = widget::trim(text);
  while (s.starts_with('#')) s.remove_prefix(1);
  if (s.size() != 6) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return from_hex(v);
}

}  // namespace

bool Ui::color_picker(std::uint64_t id, Rect rect, Rgb& color) {
  // An edit in progress when the frame's press arrives keeps the popup open:
  // the press outside commits the hex field (ending its edit) without closing.
  const bool editing = text_edit.has_value();
  // 1-3. The swatch button.
  const Response r = interact(id, rect);
  if (r.hovered) cursor = CursorKind::Hand;
  const std::uint32_t br = to_byte(color[0]), bg = to_byte(color[1]), bb = to_byte(color[2]);
  const Color bytes = br | bg << 8 | bb << 16 | 0xff000000u;
  const Rect inner{rect.x + 3, rect.y + 3, std::max(rect.w - 6, 0.0f), std::max(rect.h - 6, 0.0f)};
  draw().fill_rounded(rect, theme.radius, col(*this, Theme::field));
  draw().fill_rounded(inner, theme.radius, bytes);
  draw().stroke_rect(inner, theme.radius, 1, 0x26ffffffu);  // white at alpha 38

  // 4. A click toggles the popup.
  if (r.clicked) {
    popup_open = !(popup_open && popup_id == id);
    popup_id = id;
    popup_just_opened = true;
  }
  if (!(popup_open && popup_id == id)) return false;

  // 5-6. Placement and frame, on the top layer.
  float px = rect.x, py = rect.bottom() + 4;
  if (px + kPopupSize > screen.right() - 4) px = screen.right() - 4 - kPopupSize;
  if (py + kPopupSize > screen.bottom() - 4) py = rect.y - 228;
  const Rect box{px, py, kPopupSize, kPopupSize};
  popup_rect = box;
  popup_touched = true;
  bool changed = false;
  {
    widget::LayerScope top(*this, kLayerTop);
    DrawList& dl = draw();
    dl.fill_rounded(Rect{px - 1, py - 1, kPopupSize + 2, kPopupSize + 2}, 7,
                    col(*this, Theme::popup_border));
    dl.fill_rounded(box, 7, col(*this, Theme::popup_fill));

    // 7. Preset swatches.
    for (std::size_t i = 0; i < kPresets.size(); ++i) {
      const float sx = px + 8 + 26 * float(i % 8), sy = py + 8 + 26 * float(i / 8);
      const Response sr = interact(child_id(id, 100 + i), Rect{sx, sy, 22, 22});
      dl.fill_rounded(Rect{sx, sy, 22, 22}, 5, rgb(kPresets[i]));
      if (sr.hovered)
        dl.stroke_rect(Rect{sx - 1.5f, sy - 1.5f, 25, 25}, 6, 1.5f, col(*this, Theme::text));
      if (sr.clicked) {
        color = from_hex(kPresets[i]);
        changed = true;
      }
    }

    // 8-10. Hue, saturation and brightness sliders.
    Hsb hsb = to_hsb(color);
    struct Row {
      const char* label;
      std::uint64_t child;
      float* value;
      float speed, max;
      const char* suffix;
    };
    const Row rows[3] = {{"Hue", 200, &hsb.hue, 1, 360, "\xC2\xB0"},
                         {"Saturation", 201, &hsb.saturation, 0.3f, 100, " %"},
                         {"Brightness", 202, &hsb.brightness, 0.3f, 100, " %"}};
    bool slid = false;
    for (std::size_t k = 0; k < 3; ++k) {
      const float y = py + 94 + 30 * float(k);
      dl.text(text_system, Rect{px + 10, y, 90, 26}, face::regular, theme.small_font_size,
              col(*this, Theme::text_dim), rows[k].label, 0);
      slid |= slider(child_id(id, rows[k].child), Rect{px + 100, y, 114, 26}, *rows[k].value,
                     rows[k].speed, 0, rows[k].max, 0, rows[k].suffix);
    }
    if (slid) {
      color = from_hsb(hsb);
      changed = true;
    }

    // 11. The hexadecimal field, hidden for the frame in which the colour
    // already changed (the next frame shows the new value).
    if (!changed) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "#%02X%02X%02X", unsigned(br), unsigned(bg), unsigned(bb));
      std::string hex = buf;
      const TextFieldResult res =
          text_field(child_id(id, 300), Rect{px + 10, py + 186, 204, 26}, hex);
      if (res.committed) {
        if (const std::optional<Rgb> parsed = parse_hex(hex)) {
          color = *parsed;
          changed = true;
        }
      }
    }
  }  // 12. layer restored

  if (pressed[kPrimary] && !box.contains(pointer) && !rect.contains(pointer) &&
      !popup_just_opened && !editing && !text_edit) {
    popup_open = false;
  }
  popup_just_opened = false;
  return changed;
}

}  // namespace zinvo
