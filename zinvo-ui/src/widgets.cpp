// The basic widgets: labels, icons, buttons, check boxes, segmented controls,
// the vertical scrollbar and the drag-value slider with text entry. Each one
// hit-tests through Ui::interact, draws into the current layer and keeps no
// state of its own beyond the Ui's fades, active id and text edit.
#include <algorithm>
#include <limits>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "widget_util.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo {

using widget::col;

void Ui::label(Rect rect, std::string_view text, Color color) {
  draw().text(text_system, rect, face::regular, theme.font_size, color, text, 0);
}

void Ui::icon(Rect rect, std::uint32_t code_point, float size, Color color) {
  // A missing glyph draws the face's glyph 0.
  const std::uint16_t glyph = text_system.glyph_index(face::icon, code_point);
  const GlyphEntry e = text_system.rasterize_glyph(face::icon, glyph, size);
  if (e.width == 0) return;
  // The bitmap box is centred in rect in whole physical pixels; the glyph's
  // own bearings are ignored.
  const float s = text_system.scale();
  const float left = std::round((rect.x + rect.w / 2) * s - e.width / 2);
  const float top = std::round((rect.y + rect.h / 2) * s - e.height / 2);
  draw().add_rect(Rect{left / s, top / s, e.width / s, e.height / s}, e.uv,
                  {color, color, color, color}, 0, 0, DrawMode::Text, std::nullopt);
}

Response Ui::button(std::uint64_t id, Rect rect, std::string_view text) {
  const Response r = interact(id, rect);
  if (r.hovered) cursor = CursorKind::Hand;
  const float t = animate_bool(id, r.hovered);
  const Color fill =
      r.dragging ? col(*this, Theme::widget_active)
                 : lerp_color(col(*this, Theme::widget), col(*this, Theme::widget_hover), t);
  draw().fill_rounded(rect, theme.radius, fill);
  draw().text(text_system, rect, face::regular, theme.font_size, col(*this, Theme::text), text, 1);
  return r;
}

Response Ui::primary_button(std::uint64_t id, Rect rect, std::string_view text) {
  const Response r = interact(id, rect);
  if (r.hovered) cursor = CursorKind::Hand;
  const float t = animate_bool(id, r.hovered);
  const Color accent = col(*this, Theme::accent);
  const Color base =
      r.dragging ? darken(accent, 0.15f) : lerp_color(accent, lighten(accent, 0.12f), t);
  const Color top = lighten(base, 0.14f), bottom = darken(base, 0.10f);
  draw().add_rect(rect, Rect{}, {top, top, bottom, bottom}, theme.radius, 0, DrawMode::Shape,
                  std::nullopt);
  draw().text(text_system, rect, face::semibold, theme.font_size, col(*this, Theme::on_accent),
              text, 1);
  return r;
}

void Ui::button_disabled(Rect rect, std::string_view text) {
  draw().fill_rounded(rect, theme.radius, with_alpha(col(*this, Theme::widget), 0.5f));
  draw().text(text_system, rect, face::regular, theme.font_size, col(*this, Theme::text_faint),
              text, 1);
}

Response Ui::icon_button(std::uint64_t id, Rect rect, std::uint32_t code_point, bool selected,
                         std::string_view tooltip_text) {
  const Response r = interact(id, rect);
  if (r.hovered) cursor = CursorKind::Hand;
  const float t = animate_bool(id, r.hovered);
  if (selected || r.dragging) {
    draw().fill_rounded(rect, theme.radius, col(*this, Theme::widget_active));
  } else if (t > 0) {
    draw().fill_rounded(rect, theme.radius,
                        with_alpha(col(*this, Theme::widget_hover), std::min(t, 1.0f)));
  }
  const Color ink = selected ? col(*this, Theme::accent)
                             : lerp_color(col(*this, Theme::text_dim), col(*this, Theme::text), t);
  icon(rect, code_point, 15, ink);
  if (r.hovered && !tooltip_text.empty()) tooltip = Tooltip{rect, std::string(tooltip_text)};
  return r;
}

bool Ui::checkbox(std::uint64_t id, Rect rect, bool& value, std::string_view text) {
  const Response r = interact(id, rect);
  const Rect box{rect.x, rect.y + (rect.h - 14) / 2, 14, 14};
  if (value) {
    draw().fill_rounded(box, 3, col(*this, Theme::accent));
    icon(box, icon::check, 11, col(*this, Theme::on_accent));
  } else {
    draw().fill_rounded(box, 3, col(*this, r.hovered ? Theme::widget_hover : Theme::field));
    draw().stroke_rect(box, 3, 1, col(*this, Theme::border));
  }
  draw().text(text_system, Rect{rect.x + 21, rect.y, rect.w - 21, rect.h}, face::regular,
              theme.font_size, col(*this, Theme::text), text, 0);
  if (r.clicked) value = !value;
  return r.clicked;
}

bool Ui::segmented(std::uint64_t id, Rect rect, std::size_t& selected,
                   std::span<const std::string> labels) {
  draw().fill_rounded(rect, theme.radius + 1, col(*this, Theme::field));
  if (labels.empty()) return false;
  const float sw = (rect.w - 4) / float(labels.size());
  bool changed = false;
  const std::size_t shown = selected;  // the selection this frame started with
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const Rect seg{rect.x + 2 + float(i) * sw, rect.y + 2, sw, rect.h - 4};
    const std::uint64_t seg_id = child_id(id, i);
    const Response r = interact(seg_id, seg);
    if (r.hovered) cursor = CursorKind::Hand;
    const float t = animate_bool(seg_id, r.hovered);
    if (i == shown) {
      draw().fill_rounded(seg, theme.radius, col(*this, Theme::widget_active));
      draw().text(text_system, seg, face::medium, theme.font_size, col(*this, Theme::text),
                  labels[i], 1);
      continue;
    }
    if (t > 0) {
      draw().fill_rounded(seg, theme.radius,
                          with_alpha(col(*this, Theme::widget), std::min(t, 1.0f)));
    }
    draw().text(text_system, seg, face::regular, theme.font_size, col(*this, Theme::text_dim),
                labels[i], 1);
    if (r.clicked) {
      selected = i;
      changed = true;
    }
  }
  return changed;
}

bool Ui::scrollbar(std::uint64_t id, Rect track, float& offset, float content) {
  const float visible = track.h;
  if (!(content > visible)) {
    offset = 0;
    return false;
  }
  const float max = content - visible;
  offset = std::clamp(offset, 0.0f, max);
  // The thumb is at least 24 long but never longer than its track: a track of
  // 24 or less is filled by the thumb, which then has no room to travel and
  // sits at the top (no division by the empty travel).
  const float th = std::min(std::max(visible * visible / content, 24.0f), visible);
  const float travel = visible - th;
  const float thumb_y = travel > 0 ? track.y + offset / max * travel : track.y;
  const Rect thumb{track.x + 2, thumb_y, track.w - 4, th};
  const float radius = (track.w - 4) / 2;

  const Response r = interact(id, track);
  if (r.dragging) {
    draw().fill_rounded(thumb, radius, lighten(col(*this, Theme::text_faint), 0.2f));
    if (travel > 0) offset = std::clamp(offset + r.drag_delta.y * max / travel, 0.0f, max);
    return true;
  }
  draw().fill_rounded(
      thumb, radius,
      r.hovered ? col(*this, Theme::text_faint) : lighten(col(*this, Theme::border), 0.08f));
  return false;
}

namespace {

// Fixed-point with exactly `decimals` digits after the point (0 to 20).
std::string fixed(float value, int decimals) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 20), double(value));
  if (n < 0) return {};
  if (std::size_t(n) < sizeof buf) return std::string(buf, std::size_t(n));
  std::string big(std::size_t(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", std::clamp(decimals, 0, 20), double(value));
  big.resize(std::size_t(n));
  return big;
}

// The slider's committed entry: white space trimmed, every trailing copy of
// the suffix removed, trimmed again, then the whole rest read as a decimal
// number with an optional sign (NaN and partial reads refused). Numbers beyond
// the float range keep their sign and become infinite, so the caller's clamp
// takes them to the nearer end.
std::optional<float> parse_entry(std::string_view text, std::string_view suffix) {
  std::string_view s = widget::trim(text);
  while (!suffix.empty() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
  s = widget::trim(s);
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    const std::size_t e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (s.front() == '-') v = -v;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  if (std::isnan(v)) return std::nullopt;
  if (std::isinf(v) || std::abs(v) > std::numeric_limits<float>::max())
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

}  // namespace

bool Ui::slider(std::uint64_t id, Rect rect, float& value, float speed, float min, float max,
                int decimals, std::string_view suffix) {
  if (text_edit && text_edit->id == id) {
    const LineEditResult res = line_edit(rect, true);
    if (!res.committed) return false;
    const std::optional<float> number = parse_entry(res.text, suffix);
    if (!number) return false;
    value = std::clamp(*number, min, max);
    return true;
  }

  const Response r = interact(id, rect);
  if (r.hovered || r.dragging) cursor = CursorKind::ResizeHorizontal;
  const std::size_t bg = r.dragging  ? Theme::widget_active
                         : r.hovered ? Theme::widget
                                     : Theme::field;
  draw().fill_rounded(rect, theme.radius, col(*this, bg));
  const std::string number = fixed(value, decimals);
  draw().text(text_system, rect, face::mono, theme.small_font_size,
              col(*this, r.dragging ? Theme::accent : Theme::text), number + std::string(suffix),
              1);

  if (r.double_clicked) {
    begin_text_edit(id, number);
    return false;
  }
  if (r.dragging) {
    capture_pointer = true;
    if (r.drag_delta.x != 0) {
      value = std::clamp(value + r.drag_delta.x * speed * (shift ? 0.1f : 1.0f), min, max);
      return true;
    }
  }
  return false;
}

}  // namespace zinvo
