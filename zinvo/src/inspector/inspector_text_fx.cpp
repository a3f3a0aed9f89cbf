// The inspector's Text tab (a title's text and style) and Effects tab (the
// clip's effects as collapsible rows with their parameters, and the menu
// that adds one).
#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/app/inspector.hpp"
#include "zinvo/engine/fx.hpp"

namespace zinvo {

namespace {

// Draws a title's controls and a clip's effect list, both laid out downwards from the cursor and
// returning the y below their last row. The Text tab lets its widgets change a local Title and
// writes the whole of it back in one live edit if anything changed. The Effects tab walks a copy
// of the effects, and its edits find the clip by id and the effect by its position in the live
// list. Its add button only records the clip and opens a popup; effect_menu draws that popup and
// passes the pick to add_effect.
constexpr float kRow = 26;

using inspector::heading;
using inspector::label;

// Icons of the icon font.
constexpr std::uint32_t kSparkles = 0xE412;
constexpr std::uint32_t kChevronRight = 0xE06F;
constexpr std::uint32_t kChevronDown = 0xE06D;
constexpr std::uint32_t kEye = 0xE0BA;
constexpr std::uint32_t kEyeOff = 0xE0BB;
constexpr std::uint32_t kRotateCw = 0xE149;
constexpr std::uint32_t kX = 0xE1B2;

struct Category {
  std::string_view name;
  std::vector<FxKind> kinds;
};

const std::vector<Category>& categories() {
  using K = FxKind;
  // Built once on first use. The order here is the order of the add menu, and an effect kind left
  // out of this table cannot be added from that menu.
  static const std::vector<Category> kCategories = {
      {"Color",
       {K::BrightnessContrast, K::Exposure, K::WhiteBalance, K::HueSaturation, K::HighlightsShadows,
        K::Filter, K::Fade}},
      {"Look", {K::Vignette, K::Sharpen, K::Grain, K::Blur, K::Glow, K::ZoomBlur}},
      {"Stylize", {K::Pixelate, K::RgbSplit, K::Vhs, K::Posterize, K::Invert}},
      {"Compositing", {K::ChromaKey, K::Blend}},
      {"Transform", {K::Crop, K::Flip, K::Shake}},
  };
  return kCategories;
}

MenuItem labelled(std::string_view text) {
  MenuItem m;
  m.label = std::string(text);
  return m;
}

// An animation names its effect by kind, not by list position, so it would match every effect of
// that kind in the clip.
bool is_param_of(const Anim& a, FxKind kind) { return a.p.tag == Param::Tag::Fx && a.p.fx == kind; }

}  // namespace

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------

namespace inspector {

std::size_t font_choice(std::string_view family) {
  for (std::size_t i = 0; i < std::size(kTitleFonts); ++i) {
    if (kTitleFonts[i] == family) return i;
  }
  // An unknown family only shows as this entry; the title keeps its own font name until the user
  // picks another.
  return 1;  // Montserrat
}

float text_area_height(std::string_view text, float font_size) {
  // Counts newlines only, so long lines that wrap add no height. Three lines at font size 13 give
  // (13 + 6) * 3 + 12 = 69; empty text still gets two rows.
  const auto lines = 1 + std::ranges::count(text, '\n');
  const auto rows = std::clamp<std::ptrdiff_t>(lines, 2, 6);
  return (font_size + 6) * static_cast<float>(rows) + 12;
}

// items and kinds grow in step, one kind entry per item, and separators and headings get an empty
// one. So "Color" is item 0, its seven effects are 1 to 7, the separator is 8 and "Look" is 9.
// Every push to one list needs a push to the other, or picks add the wrong effect.
EffectMenu add_effect_menu(const Clip* clip) {
  EffectMenu menu;
  bool first = true;
  for (const Category& cat : categories()) {
    if (!first) {
      menu.items.push_back(labelled("-"));
      menu.kinds.emplace_back();
    }
    first = false;
    MenuItem head = labelled(cat.name);
    head.enabled = false;
    menu.items.push_back(std::move(head));
    menu.kinds.emplace_back();
    for (FxKind k : cat.kinds) {
      MenuItem item = labelled(browser::effect_name(k));
      // With no clip nothing is marked as added and every effect stays enabled.
      const bool has = clip != nullptr && std::ranges::any_of(clip->effects, [&](const Effect& fx) {
                         return fx.kind == k;
                       });
      if (has) {
        item.enabled = false;
        item.shortcut = "added";
      }
      menu.items.push_back(std::move(item));
      menu.kinds.emplace_back(k);
    }
  }
  return menu;
}

void effect_menu(Editor& e, Ui& ui) {
  if (!e.inspector.fx_menu_clip) return;
  const std::uint32_t id = *e.inspector.fx_menu_clip;
  // Rebuilt on each call, so the "added" marks follow the clip as it is now.
  const EffectMenu menu = add_effect_menu(e.project.clip(id));
  MenuPick pick;
  if (ui.popup_open && ui.popup_id == kFxPopupId) {
    pick = ui.popup_menu(kFxPopupId, ui.popup_pos.x, ui.popup_pos.y, menu.items);
  }
  // The empty kind makes a pick on a heading or separator do nothing.
  if (pick.picked && pick.index < menu.kinds.size() && menu.kinds[pick.index]) {
    e.add_effect(id, *menu.kinds[pick.index]);
  }
  // Runs after the pick, so a popup that closes while picking still adds its effect. It also drops
  // the request when another popup has taken over.
  if (!(ui.popup_open && ui.popup_id == kFxPopupId)) e.inspector.fx_menu_clip.reset();
}

}  // namespace inspector

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

float Editor::inspector_text_tab(Ui& ui, RowCursor cur, const Clip& clip) {
  if (!clip.gen) return cur.y;
  const Title* stored = std::get_if<Title>(&clip.gen->value);
  if (stored == nullptr) return cur.y;
  // A working copy: the widgets below write into it, and the project sees it only through the edit
  // at the end.
  Title t = *stored;
  const std::uint32_t id = clip.id;
  const auto wid = [&](std::string_view name) { return inspector::widget_id(id, name); };
  const float vx = cur.x + 0.4f * cur.w, vw = 0.6f * cur.w;
  bool changed = false;
  // 1. Focus asked for by a double click on the title.
  const std::uint64_t area = wid("Text");
  // The request waits until the primary button is up, and is cleared first so that editing begins
  // once. The id must be the text area's own, or the focus would go to no widget.
  if (inspector.title_focus == id && !ui.held[kPrimary]) {
    inspector.title_focus.reset();
    ui.begin_text_edit_str(area, t.text);
  }
  // 2. The text.
  const float h = inspector::text_area_height(t.text, ui.theme.font_size);
  // The |= form matters here and below: the right side always runs, whereas changed || ... would
  // skip drawing the later widgets once one had changed.
  changed |= ui.text_area(area, {cur.x, cur.y, cur.w, h}, t.text);
  cur.y += h + 14;
  // 3-6. Style.
  heading(ui, cur, "Style");
  cur.y += kRow;
  label(ui, cur, "Font");
  {
    static const std::vector<std::string> kFonts(std::begin(inspector::kTitleFonts),
                                                 std::end(inspector::kTitleFonts));
    std::size_t font = inspector::font_choice(t.font);
    if (ui.dropdown(wid("Font"), {vx, cur.y, vw, 24}, font, kFonts) && font < kFonts.size()) {
      t.font = kFonts[font];
      changed = true;
    }
  }
  cur.y += kRow;
  // The row helpers do not move the cursor, so a colour can join the slider on the same line; the
  // caller advances afterwards. with_colour leaves 34 px free for the 28 px swatch and a 6 px gap.
  const auto slider = [&](std::string_view name, float& v, float step, float min, float max,
                          int decimals, std::string_view unit, bool with_colour) {
    label(ui, cur, name);
    changed |= ui.slider(wid(name), {vx, cur.y, with_colour ? vw - 34 : vw, 24}, v, step, min, max,
                         decimals, unit);
  };
  const auto colour = [&](std::string_view name, Rgb& c) {
    changed |= ui.color_picker(wid(name), {cur.x + cur.w - 28, cur.y, 28, 24}, c);
  };
  // A percentage shown for a 0..1 value.
  const auto percent = [&](std::string_view name, float& v, bool with_colour) {
    // 0.35 is shown as 35. The value is written back only on a change, so merely showing it never
    // disturbs it through rounding.
    float shown = v * 100;
    label(ui, cur, name);
    if (ui.slider(wid(name), {vx, cur.y, with_colour ? vw - 34 : vw, 24}, shown, 0.5f, 0, 100, 0,
                  " %")) {
      v = shown / 100;
      changed = true;
    }
  };
  slider("Size", t.size, 0.5f, 8, 800, 0, " px", true);
  colour("Size color", t.color);
  cur.y += kRow;
  label(ui, cur, "Align");
  {
    static const std::vector<std::string> kAlign = {"Left", "Center", "Right"};
    std::size_t align = t.align;
    if (ui.segmented(wid("Align"), {vx, cur.y, vw, 24}, align, kAlign)) {
      // Capped at the last option before narrowing to a byte.
      t.align = static_cast<std::uint8_t>(std::min<std::size_t>(align, 2));
      changed = true;
    }
  }
  // One row plus a 10 px gap before the next heading.
  cur.y += 36;
  // 7-10. Outline, shadow and box.
  heading(ui, cur, "Outline, shadow and box");
  cur.y += kRow;
  slider("Outline", t.outline, 0.1f, 0, 60, 1, " px", true);
  colour("Outline color", t.outline_color);
  cur.y += kRow;
  percent("Shadow", t.shadow, false);
  cur.y += kRow;
  percent("Background", t.bg, true);
  colour("Background color", t.bg_color);
  cur.y += 36;
  // 11-14. Spacing.
  heading(ui, cur, "Spacing");
  cur.y += kRow;
  slider("Line height", t.line_height, 0.005f, 0.6f, 3, 2, "", false);
  cur.y += kRow;
  slider("Letter spacing", t.tracking, 0.002f, -0.2f, 1, 2, " em", false);
  cur.y += 32;
  if (changed) {
    live_edit([&](Project& p) {
      // Replaces the generator as a whole, so all widgets that changed in this pass land in a
      // single edit.
      if (Clip* c = p.clip_mut(id)) c->gen = Generator{t};
    });
  }
  return cur.y;
}

// ---------------------------------------------------------------------------
// Effects
// ---------------------------------------------------------------------------

float Editor::inspector_effects_tab(Ui& ui, RowCursor cur, const Clip& clip) {
  DrawList& d = ui.draw();
  const Theme& th = ui.theme;
  const std::uint32_t id = clip.id;
  const float x = cur.x, w = cur.w;
  // The empty card.
  if (clip.effects.empty()) {
    d.fill_rounded({x, cur.y, w, 64}, 8, th.color(2));
    ui.icon({x, cur.y + 8, w, 20}, kSparkles, 16, th.color(Theme::text_faint));
    d.text(ui.text_system, {x, cur.y + 30, w, 18}, face::regular, th.small_font_size,
           th.color(Theme::text_faint), "No effects yet — add one below, or drag", 1);
    d.text(ui.text_system, {x, cur.y + 44, w, 18}, face::regular, th.small_font_size,
           th.color(Theme::text_faint), "one from the Effects library onto the clip.", 1);
    cur.y += 74;
  }
  // A copy, because Reset and Remove edit the clip's effects from inside this loop.
  const std::vector<Effect> effects = clip.effects;
  for (std::size_t i = 0; i < effects.size(); ++i) {
    const Effect fx = effects[i];
    const FxKind kind = fx.kind;
    // The collapsed state is keyed by clip and effect kind, so it stays with the effect when its
    // position changes; the widget ids in `row` follow the position instead.
    const std::uint64_t key = fx_row_key(id, kind);
    const std::uint64_t row = inspector::widget_id(id, 0x4658'0000ull + i * 16);
    // 1-4. Header.
    const float y = cur.y;
    d.fill_rounded({x, y, w, 26}, 5, with_alpha(th.color(Theme::widget), 0.6f));
    // Stops 6 px short of the first button at w - 78, so a click on a button does not also fold
    // the row. The max keeps a narrow panel from giving a negative width.
    if (ui.interact(row, {x, y, std::max(w - 84, 0.0f), 26}).clicked) {
      // Toggles: erase reports 0 when the key was not there, and then it is inserted.
      if (!inspector.collapsed_fx.erase(key)) inspector.collapsed_fx.insert(key);
    }
    const bool collapsed = inspector.collapsed_fx.contains(key);
    ui.icon({x + 4, y, 14, 26}, collapsed ? kChevronRight : kChevronDown, 11,
            th.color(Theme::text_dim));
    d.text(ui.text_system, {x + 22, y, w - 110, 26}, face::medium, th.small_font_size + 0.5f,
           th.color(fx.on ? Theme::text : Theme::text_faint), browser::effect_name(kind), 0);
    // 5. On/off, Reset, Remove on effect i of the live clip.
    const auto on_effect = [&](const std::function<void(Clip&)>& change) {
      edit_with_undo([&](Project& p) {
        Clip* c = p.clip_mut(id);
        // The position comes from the copy, so it is checked against the live list before use.
        if (c != nullptr && i < c->effects.size()) change(*c);
      });
    };
    if (ui.icon_button(child_id(row, 1), {x + w - 78, y + 1, 24, 24}, fx.on ? kEye : kEyeOff, false,
                       fx.on ? "Turn off" : "Turn on")
            .clicked) {
      on_effect([&](Clip& c) { c.effects[i].on = !c.effects[i].on; });
    }
    if (ui.icon_button(child_id(row, 2), {x + w - 52, y + 1, 24, 24}, kRotateCw, false, "Reset")
            .clicked) {
      on_effect([&](Clip& c) {
        const FxKind k = c.effects[i].kind;
        // Reset drops the effect's keyframes along with its values; only the on/off state is
        // carried over to the default effect.
        std::erase_if(c.anims, [&](const Anim& a) { return is_param_of(a, k); });
        const bool on = c.effects[i].on;
        c.effects[i] = default_effect(k);
        c.effects[i].on = on;
      });
    }
    if (ui.icon_button(child_id(row, 3), {x + w - 26, y + 1, 24, 24}, kX, false, "Remove effect")
            .clicked) {
      on_effect([&](Clip& c) {
        const FxKind k = c.effects[i].kind;
        // Keys left behind would match an effect of the same kind added later. The kind is read
        // first, because the erase below invalidates the entry at i.
        std::erase_if(c.anims, [&](const Anim& a) { return is_param_of(a, k); });
        std::erase_if(c.effects, [&](const Effect& e) { return e.kind == k; });
      });
    }
    cur.y += 30;
    // Skips the closing 6 px gap too, so collapsed rows sit closer together.
    if (collapsed) continue;
    // 7. The parameters.
    const std::span<const FxParam> params = fx_params(kind);
    for (std::size_t j = 0; j < params.size(); ++j) {
      const FxParam& fp = params[j];
      // j is both the parameter's number in its animation identity and its slot in fx.p, so the
      // order of fx_params must match the stored values.
      const Param param = Param::effect(kind, static_cast<std::uint8_t>(j));
      // Starting at 100 keeps clear of the header buttons' 1 to 3 and the key colour's 99.
      const std::uint64_t pid = child_id(row, 100 + j);
      if (const auto* n = std::get_if<param_kind::Number>(&fp.kind)) {
        draw_keyframe_toggle(*this, ui, cur, clip, param, fp.label, n->step, n->min, n->max,
                             static_cast<int>(n->decimals), n->unit, identity_map, identity_map);
        // draw_keyframe_toggle has already moved the cursor down one row, so the increment at the
        // loop's end must be skipped.
        continue;
      }
      const std::size_t pj = std::min<std::size_t>(j, 5);
      if (const auto* c = std::get_if<param_kind::Choice>(&fp.kind)) {
        label(ui, cur, fp.label);
        const std::vector<std::string> options(c->options.begin(), c->options.end());
        // Choices are stored as floats; choice_index rounds and clamps, so an out-of-range value
        // still selects an existing option.
        std::size_t sel = inspector::choice_index(fx.p[pj], options.size());
        const Rect r{x + 0.4f * w, cur.y, 0.6f * w, 24};
        const bool changed = options.size() < 7 ? ui.dropdown(pid, r, sel, options)
                                                : ui.grid_dropdown(pid, r, sel, options, 2);
        if (changed) {
          // Written straight into the effect's slot with no key, unlike the number rows.
          const float v = static_cast<float>(sel);
          on_effect([&](Clip& live) { live.effects[i].p[pj] = v; });
        }
      } else {
        // Switches share the float slots: above 0.5 reads as on, and 1 or 0 is written back.
        bool on = fx.p[pj] > 0.5f;
        if (ui.checkbox(pid, {x + 0.4f * w, cur.y, 0.6f * w, 24}, on, fp.label)) {
          on_effect([&](Clip& live) { live.effects[i].p[pj] = on ? 1.0f : 0.0f; });
        }
      }
      cur.y += kRow;
    }
    // The key colour lives in its own field and not among the numbered parameters, hence a
    // separate row.
    if (kind == FxKind::ChromaKey) {
      label(ui, cur, "Key color");
      Rgb c = fx.color;
      if (ui.color_picker(child_id(row, 99), {x + 0.4f * w, cur.y, 0.6f * w, 24}, c)) {
        // Uses live_edit like the sliders, not on_effect, so it needs its own check of the
        // position.
        live_edit([&](Project& p) {
          Clip* live = p.clip_mut(id);
          if (live != nullptr && i < live->effects.size()) live->effects[i].color = c;
        });
      }
      cur.y += kRow;
    }
    cur.y += 6;
  }
  // The add button.
  if (ui.primary_button(inspector::widget_id(id, "Add Effect"), {x, cur.y, w, 28}, "+  Add Effect")
          .clicked) {
    // effect_menu acts only while this is set and the popup id matches, so both must be set
    // together.
    inspector.fx_menu_clip = id;
    ui.popup_open = true;
    ui.popup_id = inspector::kFxPopupId;
    ui.popup_pos = {x, cur.y + 30};
    ui.popup_just_opened = true;
  }
  cur.y += 38;
  return cur.y;
}

}  // namespace zinvo
