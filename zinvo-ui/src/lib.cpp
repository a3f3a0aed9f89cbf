// The Ui context: frame cycle, hit testing, hover animation, key consumption
// and the tooltip; the theme's colour helpers and child ids.
#include "zinvo/ui/lib.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace zinvo {

// ---------------------------------------------------------------------------
// Colour helpers
// ---------------------------------------------------------------------------

namespace {

std::uint32_t channel(Color c, int i) { return c >> (8 * i) & 0xff; }

// Rounded half away from zero (std::round), then clamped to a byte.
std::uint32_t to_byte(float v) {
  const float r = std::round(v);
  if (!(r > 0)) return 0;
  if (r > 255) return 255;
  return std::uint32_t(r);
}

Color pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | g << 8 | b << 16 | a << 24;
}

}  // namespace

Color lerp_color(Color a, Color b, float t) {
  std::uint32_t out[4];
  for (int i = 0; i < 4; ++i) {
    const float ca = float(channel(a, i)), cb = float(channel(b, i));
    out[i] = to_byte(ca + (cb - ca) * t);
  }
  return pack(out[0], out[1], out[2], out[3]);
}

Color lighten(Color c, float p) {
  std::uint32_t out[3];
  for (int i = 0; i < 3; ++i) {
    const float v = float(channel(c, i));
    out[i] = to_byte(v + (255 - v) * p);
  }
  return pack(out[0], out[1], out[2], channel(c, 3));
}

Color darken(Color c, float p) {
  std::uint32_t out[3];
  for (int i = 0; i < 3; ++i) {
    const float v = float(channel(c, i));
    out[i] = to_byte(v - v * p);
  }
  return pack(out[0], out[1], out[2], channel(c, 3));
}

Color with_alpha(Color c, float f) {
  const float a = float(channel(c, 3)) * f;
  const std::uint32_t alpha = !(a > 0) ? 0 : a >= 255 ? 255 : std::uint32_t(a);
  return (c & 0x00ffffffu) | alpha << 24;
}

std::uint64_t child_id(std::uint64_t parent, std::uint64_t n) {
  return std::rotl(parent ^ (n * 0x9E3779B97F4A7C15ull), 17) | 1;
}

// ---------------------------------------------------------------------------
// Frame cycle
// ---------------------------------------------------------------------------

Ui::Ui() { set_fonts(FontSet::load("Open Sans")); }

void Ui::set_fonts(FontSet set) { text_system.set_fonts(std::move(set)); }

void Ui::begin_frame(float width, float height, float new_scale) {
  screen = Rect{0, 0, width, height};
  if (std::abs(new_scale - text_system.scale()) > 1e-4f) {
    text_system.set_scale(new_scale);
    text_system.flush_atlas();
  }
  for (DrawList& l : layers) l.reset(screen, new_scale);
  cursor = CursorKind::Arrow;
  repaint = false;
  last_hot = hot;
  hot = 0;
  last_overlay_rects = std::move(overlay_rects);
  overlay_rects.clear();
  if (popup_rect) last_overlay_rects.push_back(*popup_rect);
  tooltip.reset();
  text_edit_touched = false;
  popup_touched = false;
  popup_open_at_begin_ = popup_open;
  popup_id_at_begin_ = popup_id;
  capture_pointer = false;
  dt = std::clamp(float(time - last_time), 0.0f, 0.1f);
  if (std::isnan(dt)) dt = 0;
  last_time = time;
}

void Ui::end_frame() {
  if (hot != last_hot) hover_since = time;

  std::optional<Tooltip> tip = std::exchange(tooltip, std::nullopt);
  if (tip && tooltips_enabled) {
    if (time - hover_since > kTooltipDelay && active == 0) {
      draw_tooltip(*tip);
    } else {
      repaint = true;  // keep frames coming until the delay has passed
    }
  }

  if (released[kPrimary]) active = 0;
  // An open popup that nothing drew this frame has lost its owner (its
  // window closed, its panel or row went away): it closes, or it would go on
  // holding the keys and blocking the widgets under its old place. One
  // opened during this frame is drawn from the next frame on.
  const bool opened_now = !popup_open_at_begin_ || popup_id_at_begin_ != popup_id;
  if (popup_open && !popup_touched && !opened_now) popup_open = false;
  if (!popup_open) popup_rect.reset();
  if (text_edit && !text_edit_touched) text_edit.reset();  // its widget was not drawn

  const bool any_button = std::ranges::any_of(pressed, [](bool b) { return b; }) ||
                          std::ranges::any_of(released, [](bool b) { return b; });
  if (any_button || wheel.x != 0 || wheel.y != 0 || !keys.empty() || !typed.empty() ||
      !dropped_files.empty() || !(pointer == prev_pointer)) {
    repaint = true;
  }
}

void Ui::draw_tooltip(const Tooltip& tip) {
  DrawList& dl = layers[kLayerTop];
  const float size = theme.small_font_size;
  const float text_w =
      text_system.layout_ref(face::regular, size, tip.text).width / text_system.scale();
  const float w = text_w + 14, h = 22;
  float x = pointer.x + 12;
  if (x + w > screen.right() - 4) x = screen.right() - 4 - w;
  float y = tip.anchor.bottom() + 6;
  if (y + h > screen.bottom()) y = tip.anchor.y - 28;
  dl.fill_rounded(Rect{x - 1, y - 1, w + 2, 24}, 4, theme.color(Theme::popup_border));
  dl.fill_rounded(Rect{x, y, w, h}, 4, lighten(theme.color(Theme::popup_fill), 0.04f));
  dl.text(text_system, Rect{x + 7, y, std::max(w - 14, 0.0f), h}, face::regular, size,
          theme.color(Theme::text), tip.text, 0);
}

// ---------------------------------------------------------------------------
// Hit testing, animation, keys
// ---------------------------------------------------------------------------

Response Ui::interact(std::uint64_t id, Rect rect) {
  const Vec2 p = pointer;
  const DrawList& dl = layers[std::min<std::size_t>(layer, 2)];
  const bool inside = rect.contains(p) && dl.current_clip().contains(p);
  bool blocked = false;
  if (layer == kLayerBase) {
    blocked = std::ranges::any_of(last_overlay_rects, [&](const Rect& r) { return r.contains(p); });
  } else if (layer == kLayerOverlay) {
    blocked = popup_rect && popup_rect->contains(p);
  }
  const bool over = inside && !blocked && pointer_in_window;

  Response r;
  r.press_pos = press_pos;
  if (over && (active == 0 || active == id)) {
    hot = id;
    r.hovered = true;
    if (pressed[kPrimary]) {
      active = id;
      press_pos = p;
      r.pressed = true;
      r.press_pos = p;
      r.double_clicked = double_click;
    }
    if (pressed[kSecondary]) r.secondary_clicked = true;
  }
  // Id 0 names no widget, so it never holds the press: without this test an
  // id-0 rect would drag and click whenever no widget is active.
  if (active == id && id != 0) {
    r.dragging = held[kPrimary];
    r.drag_delta = Vec2{p.x - prev_pointer.x, p.y - prev_pointer.y};
    if (released[kPrimary]) {
      r.released = true;
      r.clicked = over;
    }
  }
  return r;
}

float Ui::animate_bool(std::uint64_t id, bool on) {
  const float target = on ? 1.0f : 0.0f;
  auto [it, inserted] = anim_values.try_emplace(id, target);
  float v = it->second;
  v += (target - v) * (1.0f - std::exp(-kAnimRate * dt));
  if (std::abs(v - target) < 0.01f) {
    v = target;
  } else {
    repaint = true;
  }
  if (!on && anim_values.size() > kAnimPruneAbove && v == 0.0f) {
    anim_values.erase(it);
  } else {
    it->second = v;
  }
  return v;
}

bool Ui::take_key(const KeyChord& chord) {
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (it->kind != chord.kind || it->ctrl || it->shift) continue;
    if (chord.kind == KeyKind::Char && it->code != chord.code) continue;
    if (chord.kind == KeyKind::Function && it->fn != chord.fn) continue;
    keys.erase(it);
    return true;
  }
  return false;
}

}  // namespace zinvo
