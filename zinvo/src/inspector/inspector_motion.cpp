// The inspector's Animation tab (the entrance, exit and looping animations
// with their preview tiles, and the incoming transition's kinds and length)
// and Speed tab (presets, a custom speed, ripple, Apply, and the freeze
// frame).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/app/inspector.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace {

constexpr float kRow = 26;

constexpr std::uint32_t kX = 0xE1B2;
constexpr std::uint32_t kChevronDown = 0xE06D;
constexpr std::uint32_t kChevronUp = 0xE070;

void heading(Ui& ui, float x, float y, float w, std::string_view text) {
  ui.draw().text(ui.text_system, {x, y, w, 20}, face::semibold, ui.theme.font_size - 0.5f,
                 ui.theme.color(Theme::text), text, 0);
}

void label(Ui& ui, float x, float y, float w, std::string_view text) {
  ui.draw().text(ui.text_system, {x, y, 0.4f * w, 24}, face::regular,
                 ui.theme.small_font_size + 0.5f, ui.theme.color(Theme::text_dim), text, 0);
}

// fmt must hold exactly one conversion for a double, with a literal percent sign written as %%.
// Output beyond 95 characters is cut off.
std::string format(const char* fmt, double v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------

namespace inspector {

// The payloads count from 1. Loops run to 10 and the other slots to 21; kind 22 is added only for
// the In slot of a title, so a title's Out slot still ends at 21.
std::vector<BrowserItem> anim_tile_items(std::uint64_t slot, bool title) {
  std::vector<BrowserItem> items;
  if (slot >= 2) {
    for (std::uint8_t k = 1; k <= 10; ++k) items.push_back(BrowserItem::anim_loop(LoopKind(k)));
    return items;
  }
  const std::uint8_t last = slot == 0 && title ? 22 : 21;
  for (std::uint8_t k = 1; k <= last; ++k) {
    items.push_back(slot == 0 ? BrowserItem::anim_in(AnimKind(k))
                              : BrowserItem::anim_out(AnimKind(k)));
  }
  return items;
}

// At least one frame and at most the clip's length: 0.5 s at 30 fps is 15 frames, but 10 on a clip
// of 10. The inner max keeps the upper bound from falling below 1, which std::clamp does not
// allow.
std::int64_t anim_frames(double seconds, double fps, std::int64_t len) {
  return std::clamp<std::int64_t>(saturating_round(seconds * fps), 1,
                                  std::max<std::int64_t>(len, 1));
}

// At least two frames: 0.04 s at 30 fps is 1.2, rounded to 1 and raised to 2. There is no upper
// limit here; the slider that calls this sets one.
std::int64_t transition_frames(double seconds, double fps) {
  return std::max<std::int64_t>(saturating_round(seconds * fps), 2);
}

std::string speed_preset_label(float percent) {
  std::string s = format("%.2f×", static_cast<double>(percent) / 100);
  const auto replace = [&](std::string_view from) {
    if (const auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), "×");
  };
  replace(".00×");
  replace("0×");
  return s;
}

}  // namespace inspector

// ---------------------------------------------------------------------------
// Animation
// ---------------------------------------------------------------------------

float Editor::inspector_animation_tab(Ui& ui, RowCursor cur, const Clip& clip) {
  DrawList& d = ui.draw();
  const Theme& th = ui.theme;
  const float x = cur.x, w = cur.w;
  const std::uint32_t id = clip.id;
  const double fps = timeline_fps(project.settings);
  // Widget ids include the clip's id, so the same control on two clips doesn't share state.
  const auto wid = [&](std::string_view name) { return inspector::widget_id(id, name); };
  float y = cur.y;
  // 1. The slot.
  static const std::vector<std::string> kSlots = {"In", "Out", "Loop"};
  // A stored slot above 2 is treated as Loop, the same rule as in anim_tile_items.
  std::size_t slot = static_cast<std::size_t>(std::min<std::uint64_t>(inspector.anim_slot, 2));
  if (ui.segmented(wid("Slot"), {x, y, w, 28}, slot, kSlots))
    inspector.anim_slot = std::min<std::size_t>(slot, 2);
  y += 38;
  // 2. The current animation.
  const bool loop = slot == 2;
  // In the Loop slot this refers to the exit animation, so each use of ca has to be behind a test
  // of loop.
  const ClipAnim& ca = slot == 0 ? clip.anim_in : clip.anim_out;
  const bool empty = loop ? clip.anim_loop.kind == LoopKind::None : ca.kind == AnimKind::None;
  const std::string_view name =
      loop ? browser::loop_name(clip.anim_loop.kind) : browser::anim_name(ca.kind);
  label(ui, x, y, w, loop ? "Loop" : "Animation");
  d.text(ui.text_system, {x + 0.4f * w, y, 0.6f * w, 24}, face::medium, 13,
         th.color(empty ? Theme::text_faint : Theme::text), empty ? "None" : name, 0);
  // 3. Its duration or speed, and Remove.
  if (!empty) {
    y += kRow;
    const Rect value{x + 0.4f * w, y, 0.6f * w - 70, 24};
    if (!loop) {
      label(ui, x, y, w, "Duration");
      float secs = static_cast<float>(static_cast<double>(ca.len) / fps);
      // The longest duration is the clip's own length, but not below the slider's minimum of 0.05,
      // so its range can't turn around on a very short clip.
      const float max = std::max(static_cast<float>(static_cast<double>(clip.len) / fps), 0.05f);
      if (ui.slider(wid(slot == 0 ? "In duration" : "Out duration"), value, secs, 0.01f, 0.05f, max,
                    2, " s")) {
        // The slider works in seconds and the clip stores frames, so the value is rounded to whole
        // frames and limited to the clip before it is written.
        const std::int64_t frames = inspector::anim_frames(secs, fps, clip.len);
        live_edit([&](Project& p) {
          if (Clip* c = p.clip_mut(id)) (slot == 0 ? c->anim_in : c->anim_out).len = frames;
        });
      }
    } else {
      label(ui, x, y, w, "Speed");
      // Only the shown value is raised to the slider's minimum; the clip keeps its stored speed
      // until the slider is moved.
      float hz = std::max(clip.anim_loop.speed, 0.05f);
      if (ui.slider(wid("Loop speed"), value, hz, 0.01f, 0.05f, 10, 2, " Hz")) {
        live_edit([&](Project& p) {
          if (Clip* c = p.clip_mut(id)) c->anim_loop.speed = hz;
        });
      }
    }
    if (ui.button(wid(slot == 0   ? "Remove in"
                      : slot == 1 ? "Remove out"
                                  : "Remove loop"),
                  {x + w - 64, y, 64, 24}, "Remove")
            .clicked) {
      edit_with_undo([&](Project& p) {
        Clip* c = p.clip_mut(id);
        if (c == nullptr) return;
        // A default-constructed value stands for no animation. Only the chosen slot is cleared,
        // and the other two are kept.
        if (slot == 0) c->anim_in = ClipAnim{};
        if (slot == 1) c->anim_out = ClipAnim{};
        if (slot == 2) c->anim_loop = LoopAnim{};
      });
    }
  }
  y += 34;

  // Tiles.
  const std::vector<BrowserItem> items =
      inspector::anim_tile_items(slot, clip.gen && std::holds_alternative<Title>(clip.gen->value));
  // Three columns with two gaps of 6: a width of 312 gives tiles 100 wide and 60 high. Each row
  // then takes 22 more for the name and spacing.
  const float tw = (w - 12) / 3, tht = 0.6f * tw;
  const std::uint64_t current =
      loop ? static_cast<std::uint64_t>(clip.anim_loop.kind) : static_cast<std::uint64_t>(ca.kind);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const BrowserItem& item = items[i];
    const float tx = x + static_cast<float>(i % 3) * (tw + 6);
    const float ty = y + static_cast<float>(i / 3) * (tht + 22);
    // Steps of 64 keep the ids of the slots apart, as a slot has at most 22 tiles. The clickable
    // area is 18 higher than the picture so that it takes in the name.
    const Response r = ui.interact(child_id(wid("Tile"), slot * 64 + i), {tx, ty, tw, tht + 18});
    const Rect pic{tx, ty, tw, tht};
    draw_title_anim_tile(ui, pic, static_cast<std::uint8_t>(item.kind),
                         static_cast<std::uint8_t>(item.payload), r.hovered, ui.time);
    // Comparing the payload alone is enough, because the tiles and current both belong to the
    // chosen slot.
    const bool is_current = item.payload == current;
    if (is_current) {
      d.stroke_rect(pic, 5, 2, th.color(Theme::accent));
    } else if (r.hovered) {
      d.stroke_rect(pic, 5, 1.5f, th.color(Theme::text_dim));
    }
    if (r.hovered) {
      ui.cursor = CursorKind::Hand;
      // The preview is drawn from ui.time, so a hovered tile asks for another pass to keep moving.
      ui.repaint = true;
    }
    const std::string_view tile_name = item.kind == BrowserItem::Kind::AnimLoop
                                           ? browser::loop_name(LoopKind(item.payload))
                                           : browser::anim_name(AnimKind(item.payload));
    d.text(ui.text_system, {tx, ty + tht + 2, tw, 16}, face::regular, th.small_font_size,
           th.color(is_current ? Theme::text : Theme::text_dim), tile_name, 0);
    if (r.clicked) apply_item_to_clip(item, id);
  }
  // Adding 2 before dividing rounds up to whole rows: 10 tiles take 4 rows, 21 take 7 and 22 take
  // 8.
  y += (tht + 22) * static_cast<float>((items.size() + 2) / 3) + 8;

  // Transitions.
  if (clip.dissolve > 0) {
    y += 2;
    heading(ui, x, y, w, "Transition in");
    y += kRow;
    // The loop runs over its own copy, so a removal or move made by a button does not change the
    // list being drawn; the new order shows on the next pass.
    const std::vector<TransitionKind> kinds = clip.trans;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const TransitionKind k = kinds[i];
      d.text(ui.text_system, {x + 0.4f * w, y, 0.6f * w - 96, 24}, face::regular, 13,
             th.color(Theme::text), browser::transition_name(k), 0);
      // The id comes from the kind and not from its place in the list, so a row's buttons keep
      // their identity when it moves. Children 1, 2 and 3 tell the three buttons apart.
      const std::uint64_t base = child_id(wid("Transition"), static_cast<std::uint64_t>(k));
      if (ui.icon_button(child_id(base, 1), {x + w - 26, y, 24, 24}, kX, false, "Remove").clicked) {
        edit_with_undo([&](Project& p) { p.remove_transition(id, k); });
      }
      // The last kind has no "Apply later" button and the first no "Apply earlier", so a move past
      // either end can't be asked for. With a single kind, only Remove is shown.
      if (i + 1 < kinds.size() && ui.icon_button(child_id(base, 2), {x + w - 52, y, 24, 24},
                                                 kChevronDown, false, "Apply later")
                                      .clicked) {
        edit_with_undo([&](Project& p) { p.move_transition(id, k, +1); });
      }
      if (i > 0 && ui.icon_button(child_id(base, 3), {x + w - 78, y, 24, 24}, kChevronUp, false,
                                  "Apply earlier")
                       .clicked) {
        edit_with_undo([&](Project& p) { p.move_transition(id, k, -1); });
      }
      y += kRow;
    }
    label(ui, x, y, w, "Add");
    {
      // Built once, on first use. The position in this list is cast back to a TransitionKind
      // below, so the names must stay in the order of the enum.
      static const std::vector<std::string> kNames = [] {
        std::vector<std::string> v;
        for (std::size_t k = 0; k < kTransitionKindNames.size(); ++k) {
          v.emplace_back(browser::transition_name(TransitionKind(k)));
        }
        return v;
      }();
      // The size is one past the last index and stands for no choice; the test after the dropdown
      // keeps it from being cast to a kind.
      std::size_t chosen = kNames.size();  // none selected
      if (ui.grid_dropdown(wid("Add transition"), {x + 0.4f * w, y, 0.6f * w, 24}, chosen, kNames,
                           3) &&
          chosen < kNames.size()) {
        // An added kind takes over the length of the transition already there, so the duration
        // stays the same.
        const std::int64_t len = clip.dissolve;
        edit_with_undo([&](Project& p) { p.add_transition(id, TransitionKind(chosen), len); });
      }
    }
    y += kRow;
    label(ui, x, y, w, "Duration");
    float secs = static_cast<float>(static_cast<double>(clip.dissolve) / fps);
    // The transition may last up to twice the clip's length: 60 frames at 30 fps allow 4 s. The
    // floor of 0.1 keeps the maximum above the slider's minimum of 0.04.
    const float max = std::max(static_cast<float>(2.0 * static_cast<double>(clip.len) / fps), 0.1f);
    if (ui.slider(wid("Transition duration"), {x + 0.4f * w, y, 0.6f * w - 70, 24}, secs, 0.01f,
                  0.04f, max, 2, " s")) {
      const std::int64_t frames = inspector::transition_frames(secs, fps);
      live_edit([&](Project& p) {
        if (Clip* c = p.clip_mut(id)) c->dissolve = frames;
      });
    }
    if (ui.button(wid("Remove transition"), {x + w - 64, y, 64, 24}, "Remove").clicked) {
      // Removal is asked for as a length of 0, the value at which this section is not drawn.
      edit_with_undo([&](Project& p) { p.set_transition(id, TransitionKind::Dissolve, 0); });
    }
    y += 32;
  }
  return y;
}

// ---------------------------------------------------------------------------
// Speed
// ---------------------------------------------------------------------------

float Editor::inspector_speed_tab(Ui& ui, RowCursor cur, const Clip& clip) {
  DrawList& d = ui.draw();
  const Theme& th = ui.theme;
  const float x = cur.x, w = cur.w, y = cur.y;
  const std::uint32_t id = clip.id;
  const auto wid = [&](std::string_view name) { return inspector::widget_id(id, name); };
  // The clip stores a factor and this tab works in percent, so 1.5 is 150. A speed of 0 marks a
  // freeze frame.
  const float current = static_cast<float>(100 * clip.speed);
  // 1. The pending choice.
  float p = std::max(current, 1.0f);
  bool ripple = true;
  // Slider and checkbox changes wait in speed_edit until Apply. An entry for another clip is
  // ignored, and the assignment further down replaces it, so switching clips drops a choice that
  // was not applied.
  if (inspector.speed_edit && inspector.speed_edit->clip == id) {
    p = inspector.speed_edit->percent;
    ripple = inspector.speed_edit->ripple;
  }
  // 2-3. Header.
  d.text(ui.text_system, {x, y, w, 30}, face::semibold, 22, th.color(Theme::text),
         clip.speed == 0 ? std::string("Freeze frame") : format("%.0f%%", current), 0);
  d.text(ui.text_system, {x, y + 30, w, 16}, face::regular, th.small_font_size,
         th.color(Theme::text_faint), "Current speed · linked audio follows", 0);
  // 4. Presets.
  const float b = (w - 10) / 3;
  // Rows are 32 apart from y + 58, and the Custom row begins at y + 130, which leaves room for two
  // rows. More than six presets would need the offsets below moved.
  for (std::size_t i = 0; i < std::size(inspector::kSpeedPresets); ++i) {
    const float preset = inspector::kSpeedPresets[i];
    const Rect r{x + static_cast<float>(i % 3) * (b + 5), y + 58 + static_cast<float>(i / 3) * 32,
                 b, 28};
    const bool clicked =
        ui.button(child_id(wid("Preset"), i), r, inspector::speed_preset_label(preset)).clicked;
    // The outline follows the pending percentage, not the clip's current speed, so it shows what
    // Apply would set. The tolerance allows for float rounding.
    if (std::abs(preset - p) <= 0.01f) d.stroke_rect(r, 4, 1.5f, th.color(Theme::accent));
    if (clicked) p = preset;
  }
  // 5-6. Custom and ripple.
  float yy = y + 130;
  label(ui, x, yy, w, "Custom");
  (void)ui.slider(wid("Custom speed"), {x + 0.4f * w, yy, 0.6f * w, 24}, p, 0.5f, 1, 10000, 0,
                  " %");
  yy += 30;
  (void)ui.checkbox(wid("Ripple"), {x, yy, w, 24}, ripple, "Ripple (move later clips)");
  yy += 34;
  // 7-9. Apply and Reset.
  const bool can_apply = clip.speed > 0 ? std::abs(p - current) > 0.01f : std::abs(p - 100) > 0.01f;
  // Reset is offered while either the clip or the pending choice differs from 100, so it can also
  // drop a pending value on a clip that already runs at normal speed.
  const bool can_reset = !(std::abs(current - 100) < 0.01f && std::abs(p - 100) < 0.01f);
  const Rect apply_r{x, yy, w / 2 - 4, 30}, reset_r{x + w / 2 + 4, yy, w / 2 - 4, 30};
  bool apply = false, reset = false;
  // Apply needs a choice that differs from the current speed. A freeze frame has no speed to
  // compare with, so its choice is compared with 100 instead.
  if (can_apply) {
    apply = ui.primary_button(wid("Apply"), apply_r, "Apply").clicked;
  } else {
    ui.button_disabled(apply_r, "Apply");
  }
  if (can_reset) {
    reset = ui.button(wid("Reset to 100%"), reset_r, "Reset to 100%").clicked;
  } else {
    ui.button_disabled(reset_r, "Reset to 100%");
  }
  if (reset) {
    // The pending value is set too; otherwise the old choice would be stored again below and come
    // back on the next pass.
    p = 100;
    edit_with_undo([&](Project& pr) { pr.set_speed(id, 1.0, ripple); });
  }
  yy += 42;
  if (apply) {
    // Turns percent into a factor, so 250 becomes 2.5. The floor of 0.01 keeps Apply from passing
    // 0, which this tab shows as a freeze frame.
    const double speed = std::max(static_cast<double>(p) / 100, 0.01);
    edit_with_undo([&](Project& pr) { pr.set_speed(id, speed, ripple); });
    set_status(format("Speed %.0f%%", p), false, ui.time);
  }
  // 10.
  inspector.speed_edit = SpeedEdit{id, p, ripple};
  // 11-12. Freeze.
  yy += 2;
  heading(ui, x, yy, w, "Freeze");
  yy += kRow;
  if (ui.button(wid("Freeze"), {x, yy, w, 28},
                format("Freeze Frame at Playhead  (%.1f s)", prefs.freeze_secs))
          .clicked) {
    freeze_frame(ui.time);
  }
  yy += 38;
  return yy;
}

}  // namespace zinvo
