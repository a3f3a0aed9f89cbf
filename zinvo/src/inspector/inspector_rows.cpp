// The inspector's reusable pieces: the slider mappings, the keyframeable
// parameter row with its keyframe toggle, the easing menu behind it, the
// fades section, the widget ids and the saturating number rules the tabs
// share.
#include <algorithm>
#include <cmath>
#include <limits>

#include "zinvo/app/app.hpp"
#include "zinvo/app/inspector.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace {

// Draws the inspector's shared rows and turns their input into project edits. A row reads its
// values from the Clip it is given but never writes there: each change goes through live_edit or
// edit_with_undo, which looks the clip up again by id and does nothing when it is gone. The easing
// menu spans two functions: a right-click in draw_keyframe_toggle stores clip, parameter and frame
// in e.inspector.ease_menu and opens the popup, then easing_menu draws it and applies the pick.
// Positions passed around are timeline frames, while keys hold frames counted from the clip's
// start.
constexpr float kRow = 26;

// The row label: regular, small size + 0.5, dim.
void row_label(Ui& ui, const RowCursor& cur, std::string_view text) {
  ui.draw().text(ui.text_system, {cur.x, cur.y, 0.4f * cur.w, 24}, face::regular,
                 ui.theme.small_font_size + 0.5f, ui.theme.color(Theme::text_dim), text, 0);
}

// The index of the first animation of p in the clip, or none.
std::optional<std::size_t> anim_of(const Clip& clip, const Param& p) {
  // Takes the first match without looking at its keys, so an Anim with no keys would hide a later
  // one of the same parameter.
  for (std::size_t i = 0; i < clip.anims.size(); ++i) {
    if (clip.anims[i].p == p) return i;
  }
  return std::nullopt;
}

bool animated(const Clip& clip, const Param& p) {
  // An Anim whose keys are all gone does not count as animation.
  return std::ranges::any_of(clip.anims,
                             [&](const Anim& a) { return a.p == p && !a.keys.empty(); });
}

bool key_at(const Clip& clip, const Param& p, std::int64_t rel) {
  return std::ranges::any_of(clip.anims, [&](const Anim& a) {
    // Exact frame match; `rel` counts from the clip's start, as Key::t does.
    return a.p == p && std::ranges::any_of(a.keys, [&](const Key& k) { return k.t == rel; });
  });
}

// The keyframe diamond centred on c: filled, or its outline with a small
// filled diamond inside when the parameter is animated.
void draw_diamond(Ui& ui, Vec2 c, bool filled, bool inner, Color color, Color accent) {
  DrawList& d = ui.draw();
  const Vec2 pts[4] = {{c.x, c.y - 5}, {c.x + 5, c.y}, {c.x, c.y + 5}, {c.x - 5, c.y}};
  if (filled) {
    d.fill_convex(pts, color);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    // The modulo joins the last corner back to the first, closing the outline.
    const Vec2 a = pts[i], b = pts[(i + 1) % 4];
    d.line(a.x, a.y, b.x, b.y, 1.3f, color);
  }
  if (inner) {
    const Vec2 small[4] = {{c.x, c.y - 2}, {c.x + 2, c.y}, {c.x, c.y + 2}, {c.x - 2, c.y}};
    d.fill_convex(small, accent);
  }
}

// The last key of p's first animation at or before `rel`; null when none.
template <class C>
auto last_key_at_or_before(C& clip, const Param& p, std::int64_t rel)
    -> decltype(&clip.anims[0].keys[0]) {
  // The pointer type follows C, so a const Clip yields a const key and a mutable one a key that
  // can be edited. It points into the clip's own key vector and goes stale once keys are added or
  // erased.
  decltype(&clip.anims[0].keys[0]) found = nullptr;
  const auto i = anim_of(clip, p);
  if (!i) return found;
  for (auto& k : clip.anims[*i].keys) {
    // No early exit: the last match in stored order wins, which is the latest in time as long as
    // the keys are kept ascending by t.
    if (k.t <= rel) found = &k;
  }
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mappings and number rules
// ---------------------------------------------------------------------------

float identity_map(float v) { return v; }
float fraction_to_percent(float v) { return v * 100; }
float percent_to_fraction(float v) { return v / 100; }
// The floor keeps log10 away from zero: a gain of 0 gives 20 * -4 = -80 dB, and a gain of 1 gives
// 0 dB.
float gain_to_db(float v) { return 20 * std::log10(std::max(v, 0.0001f)); }
// Anything at or below -59.9 dB becomes true silence, so the -80 dB that gain_to_db gives for 0
// maps back to exactly 0. Above that, -20 dB gives 0.1.
float db_to_gain(float d) { return d <= -59.9f ? 0.0f : std::pow(10.0f, d / 20); }

namespace inspector {

void heading(Ui& ui, const RowCursor& cur, std::string_view text) {
  ui.draw().text(ui.text_system, {cur.x, cur.y, cur.w, 20}, face::semibold,
                 ui.theme.font_size - 0.5f, ui.theme.color(Theme::text), text, 0);
}

void label(Ui& ui, const RowCursor& cur, std::string_view text) {
  ui.draw().text(ui.text_system, {cur.x, cur.y, 0.4f * cur.w, 24}, face::regular,
                 ui.theme.small_font_size + 0.5f, ui.theme.color(Theme::text_dim), text, 0);
}

std::int64_t saturating_round(double v) {
  // NaN passes neither range check below, and casting it to an integer is undefined.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The literal is not representable as a double and rounds up to 2^63, one past the largest
  // int64. Hence >= and not >: 2^63 itself must not reach the cast.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Turns a stored float into a valid option index. With n = 3, 1.6 gives 2, 7 gives 2 and -1 gives
// 0; with n = 0 the result is 0, which the caller must not use as an index.
std::size_t choice_index(float v, std::size_t n) {
  if (n == 0 || std::isnan(v)) return 0;
  const std::int64_t i = saturating_round(v);
  if (i <= 0) return 0;
  return std::min(static_cast<std::size_t>(std::min<std::int64_t>(i, 1 << 30)), n - 1);
}

std::uint64_t widget_id(std::uint32_t clip, std::uint64_t n) {
  // The constant's low 32 bits are zero, so the XOR places the clip id there unchanged and two
  // clips never share a parent id.
  return child_id(0x1b5e'c70f'0000'0000ull ^ clip, n);
}

std::uint64_t widget_id(std::uint32_t clip, std::string_view text) {
  // FNV-1a over the bytes; unsigned char keeps non-ASCII bytes from being sign-extended. The id
  // depends on the text alone within a clip, so two widgets with equal text would collide.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return widget_id(clip, h);
}

const Key* reference_key(const Clip& clip, const Param& p, std::int64_t rel) {
  return last_key_at_or_before(clip, p, rel);
}

// The positions are a contract with easing_menu: 0 to 4 are the Ease values in enum order, 5 is
// the separator and 6 stops the animation. Reordering or inserting an item means changing the
// index tests there too.
std::vector<MenuItem> easing_menu_items(std::optional<Ease> checked) {
  static constexpr std::string_view kNames[] = {"Linear", "Ease In", "Ease Out", "Ease In and Out",
                                                "Hold"};
  std::vector<MenuItem> items;
  for (std::size_t i = 0; i < 5; ++i) {
    MenuItem m;
    m.label = kNames[i];
    m.checked = checked && static_cast<std::size_t>(*checked) == i;
    items.push_back(std::move(m));
  }
  MenuItem separator, stop;
  separator.label = "-";
  stop.label = "Stop Animating (keep value here)";
  items.push_back(std::move(separator));
  items.push_back(std::move(stop));
  return items;
}

void easing_menu(Editor& e, Ui& ui) {
  if (!e.inspector.ease_menu) return;
  const EaseMenu menu = *e.inspector.ease_menu;
  std::optional<Ease> checked;
  if (const Clip* live = e.project.clip(menu.clip)) {
    // The same search finds the key to edit below, so the checked item describes the key a pick
    // would change.
    if (const Key* k = reference_key(*live, menu.param, menu.frame - live->start))
      checked = k->ease;
  }
  // Only while its own popup is open: another popup replaced it otherwise.
  MenuPick pick;
  if (ui.popup_open && ui.popup_id == kEasePopupId) {
    pick = ui.popup_menu(kEasePopupId, ui.popup_pos.x, ui.popup_pos.y, easing_menu_items(checked));
  }
  if (pick.picked && pick.index < 5) {
    const auto ease = static_cast<Ease>(pick.index);
    // The key is searched again inside the edit, relative to the clip's current start, because
    // pointers found before it may not belong to the Project being edited.
    e.edit_with_undo([&](Project& p) {
      if (Clip* c = p.clip_mut(menu.clip)) {
        if (Key* k = last_key_at_or_before(*c, menu.param, menu.frame - c->start)) k->ease = ease;
      }
    });
  } else if (pick.picked && pick.index == 6) {
    e.edit_with_undo([&](Project& p) {
      if (Clip* c = p.clip_mut(menu.clip)) (void)c->stop_animating(menu.param, menu.frame);
    });
  }
  // Comes after the pick is handled, so a popup that closes on this very frame still has its
  // choice applied before the request is dropped.
  if (!(ui.popup_open && ui.popup_id == kEasePopupId)) e.inspector.ease_menu.reset();
}

}  // namespace inspector

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

void draw_keyframe_toggle(Editor& e, Ui& ui, RowCursor& cur, const Clip& clip, const Param& param,
                          std::string_view label, float step, float min, float max, int decimals,
                          std::string_view unit, DisplayMap to_display, DisplayMap from_display) {
  // 1. The frame the row edits, inside the clip.
  const std::int64_t last = clip.start + std::max<std::int64_t>(clip.len, 1) - 1;
  // A playhead outside the clip edits its nearest frame. With start 100 and len 50, a playhead of
  // 300 gives t = 149 and rel = 49. A length of 0 counts as 1, which keeps the clamp's bounds in
  // order.
  const std::int64_t t = std::clamp(e.playhead, clip.start, last);
  const std::int64_t rel = t - clip.start;
  // The label and the parameter both name the row: effects share labels.
  const std::uint64_t id = child_id(inspector::widget_id(clip.id, label),
                                    static_cast<std::uint64_t>(param.tag) << 16 |
                                        static_cast<std::uint64_t>(param.fx) << 8 | param.index);
  // 2-4. Label and slider; a change is a live edit at t.
  row_label(ui, cur, label);
  // The slider works in display units, so step, min and max are in those units too; from_display
  // must undo to_display.
  float value = to_display(clip.param_value(param, static_cast<double>(t)));
  if (ui.slider(id, {cur.x + 0.4f * cur.w, cur.y, 0.6f * cur.w - 26, 24}, value, step, min, max,
                decimals, unit)) {
    const float v = from_display(value);
    e.live_edit([&](Project& p) {
      if (Clip* c = p.clip_mut(clip.id)) c->set_param(param, t, v);
    });
  }
  // 5. Animation state of the copy.
  const bool is_animated = animated(clip, param);
  const bool here = key_at(clip, param, rel);
  // 6. The toggle.
  const Rect button{cur.x + cur.w - 22, cur.y + 1, 22, 22};
  const Vec2 centre{cur.x + cur.w - 11, cur.y + 12};
  const Response r = ui.interact(child_id(id, 1), button);
  const Color accent = ui.theme.color(Theme::accent);
  if (r.hovered) {
    ui.draw().fill_rounded(button, ui.theme.radius, ui.theme.color(Theme::widget_hover));
    ui.cursor = CursorKind::Hand;
    ui.tooltip = Tooltip{button, here          ? "Remove this keyframe · right-click for easing"
                                 : is_animated ? "Add a keyframe here"
                                               : "Animate (add a keyframe here)"};
  }
  const Color icon = is_animated ? accent
                     : r.hovered ? ui.theme.color(Theme::text_dim)
                                 : ui.theme.color(Theme::text_faint);
  draw_diamond(ui, centre, here, is_animated, icon, accent);
  // 7. Click: the key at t goes, or one is added with the value there.
  if (r.clicked) {
    e.edit_with_undo([&](Project& p) {
      Clip* c = p.clip_mut(clip.id);
      if (c == nullptr) return;
      // Decided on the live clip and not on the state drawn above.
      if (key_at(*c, param, rel)) {
        for (Anim& a : c->anims) {
          if (a.p == param) std::erase_if(a.keys, [&](const Key& k) { return k.t == rel; });
        }
        // An emptied Anim must go as well, since anim_of would still find it first.
        const auto empty = std::ranges::find_if(
            c->anims, [&](const Anim& a) { return a.p == param && a.keys.empty(); });
        if (empty != c->anims.end()) c->anims.erase(empty);
      } else {
        // The new key takes the value the parameter already has at t.
        c->set_key(param, t, c->param_value(param, static_cast<double>(t)));
      }
    });
  }
  // 8. Right-click on an animated parameter opens its easing menu.
  if (r.secondary_clicked && is_animated) {
    // Stores the clamped frame t, so the menu acts on the key in force at the frame this row
    // shows.
    e.inspector.ease_menu = EaseMenu{clip.id, param, t};
    ui.popup_open = true;
    ui.popup_id = inspector::kEasePopupId;
    ui.popup_pos = ui.pointer;
    ui.popup_just_opened = true;
  }
  // 9.
  cur.y += kRow;
}

void draw_fades_row(Editor& e, Ui& ui, RowCursor& cur, const Clip& clip, std::uint64_t id) {
  const double fps = timeline_fps(e.project.settings);
  // 1. Heading.
  cur.y += 2;
  ui.draw().text(ui.text_system, {cur.x, cur.y, cur.w, 20}, face::semibold,
                 ui.theme.font_size - 0.5f, ui.theme.color(Theme::text), "Fades", 0);
  cur.y += kRow;
  // 2-3. Fade in and Fade out, each up to the clip's length.
  const float max = static_cast<float>(static_cast<double>(clip.len) / fps);
  // The member pointer lets one body serve both fades. Seconds are shown and whole frames stored:
  // at 30 fps, 0.5 s becomes 15 frames, and 0.01 s rounds to 0.
  const auto fade = [&](std::string_view label, std::int64_t ClipProps::*field, std::uint64_t wid) {
    row_label(ui, cur, label);
    float secs = static_cast<float>(static_cast<double>(clip.props.*field) / fps);
    if (ui.slider(wid, {cur.x + 0.4f * cur.w, cur.y, 0.6f * cur.w, 24}, secs, 0.01f, 0,
                  std::max(max, 0.0f), 2, " s")) {
      const std::int64_t frames = inspector::saturating_round(static_cast<double>(secs) * fps);
      e.live_edit([&](Project& p) {
        if (Clip* c = p.clip_mut(clip.id)) c->props.*field = frames;
      });
    }
    cur.y += kRow;
  };
  fade("Fade in", &ClipProps::fade_in, id);
  fade("Fade out", &ClipProps::fade_out, child_id(id, 1));
}

}  // namespace zinvo
