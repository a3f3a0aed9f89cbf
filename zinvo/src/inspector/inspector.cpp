// The inspector panel: the header of the selected clip (name, Enabled, times),
// the tab strip of its kind and the dispatch to the tab, then the popups the
// tabs open; and the three small tabs Video, Audio and Color.
#include "zinvo/app/inspector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zinvo/app/app.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace {

constexpr float kRow = 26;

using inspector::heading;
using inspector::label;

// The partner of a clip when it lies on an audio track.
std::optional<Clip> linked_audio_clip(const Project& p, const Clip& clip) {
  // No link, a partner that can't be located and a partner on another kind of track all give an
  // empty result. Otherwise the caller gets a copy, so changing it does not change the project.
  if (!clip.link) return std::nullopt;
  const auto at = p.locate(*clip.link);
  if (!at || p.tracks[at->first].kind != TrackKind::Audio) return std::nullopt;
  return p.tracks[at->first].clips[at->second];
}

// Mode 1 shows the bare frame number, mode 2 seconds, and other values the timecode. Frame 45 at
// 30 fps reads "45" in mode 1 and "1.50 s" in mode 2.
std::string time_text(std::int64_t frame, const Settings& s, std::uint64_t mode) {
  if (mode == 1) return std::to_string(frame);
  if (mode == 2) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f s", static_cast<double>(frame) / timeline_fps(s));
    return buf;
  }
  return format_timecode(s.fps_num, s.fps_den, frame);
}

}  // namespace

// ---------------------------------------------------------------------------
// Tab rules
// ---------------------------------------------------------------------------

namespace inspector {

// A generator decides the tabs before the track kind is looked at, and its sets have no Speed tab.
// The first name in each set is the one shown_tab falls back to, and the names must match the
// comparisons in inspector_panel.
std::vector<std::string_view> tab_set(const Clip& clip, TrackKind kind, bool linked_audio) {
  if (clip.gen) {
    if (std::holds_alternative<Title>(clip.gen->value))
      return {"Text", "Video", "Effects", "Animation"};
    return {"Color", "Video", "Effects", "Animation"};
  }
  if (kind == TrackKind::Audio) return {"Audio", "Speed"};
  if (linked_audio) return {"Video", "Effects", "Animation", "Speed", "Audio"};
  return {"Video", "Effects", "Animation", "Speed"};
}

// The fallback does not overwrite the remembered name. With "Speed" remembered, a title clip shows
// "Text", and the next clip that has a Speed tab shows it again.
std::string_view shown_tab(std::span<const std::string_view> tabs, std::string_view remembered) {
  for (std::string_view t : tabs) {
    if (t == remembered) return t;
  }
  return tabs.empty() ? std::string_view{} : tabs.front();
}

std::string tab_label(std::string_view name, std::size_t effects) {
  if (name == "Effects" && effects > 0) return "Effects " + std::to_string(effects);
  return std::string(name);
}

std::vector<float> tab_label_widths(std::span<const std::string_view> names, std::size_t effects,
                                    Ui& ui, float size) {
  std::vector<float> widths;
  for (std::string_view n : names) {
    const std::string text = tab_label(n, effects);
    // Measured in semibold although only the selected tab is drawn that way, so the tabs keep
    // their widths when the selection moves. Dividing by the scale puts the result in the units of
    // the panel's coordinates.
    widths.push_back(ui.text_system.layout(face::semibold, size, text).width / ui.scale());
  }
  return widths;
}

float tab_label_size(std::span<const std::string_view> names, std::size_t effects, Ui& ui,
                     float w) {
  // Starts one above the small font size and goes down in steps of 0.5 until the labels, with 12
  // of room per tab, fit into w - 4. It stops at 9.5 or just below even if they are still too
  // wide.
  float size = ui.theme.small_font_size + 1;
  const auto too_wide = [&] {
    float sum = 0;
    for (float v : tab_label_widths(names, effects, ui, size)) sum += v;
    return sum + 12 * static_cast<float>(names.size()) > w - 4;
  };
  while (size > 9.5f && too_wide()) size -= 0.5f;
  return size;
}

std::string clip_times(const Clip& clip, const Settings& s, std::uint64_t time_display) {
  return time_text(clip.start, s, time_display) + " – " +
         time_text(clip.end(), s, time_display) + "  ·  " +
         time_text(clip.len, s, time_display);
}

}  // namespace inspector

// ---------------------------------------------------------------------------
// The panel
// ---------------------------------------------------------------------------

float Editor::inspector_panel(Ui& ui, float x, float w, float y0, Clip clip, TrackKind kind) {
  DrawList& d = ui.draw();
  const Theme& th = ui.theme;
  // Header 1. Name.
  std::string name = clip_name(project, clip);
  d.text(ui.text_system, {x, y0, w - 96, 20}, face::semibold, th.font_size + 1,
         th.color(Theme::text), name, 0);
  // 2. Enabled, for the selection with its partners.
  bool enabled = clip.enabled;
  // The checkbox works on a local copy of the flag. The change to the project is made by
  // toggle_clip_enabled, and as clip was passed by value, the rest of this pass still draws the
  // state from before the click.
  if (ui.checkbox(inspector::widget_id(clip.id, "Enabled"), {x + w - 88, y0 - 1, 88, 22}, enabled,
                  "Enabled")) {
    toggle_clip_enabled();
  }
  // 3. Times.
  float y = y0 + 22;
  d.text(ui.text_system, {x, y, w, 16}, face::mono, 10.5f, th.color(Theme::text_faint),
         inspector::clip_times(clip, project.settings, prefs.time_display), 0);
  y += 26;

  // Tabs.
  const std::optional<Clip> audio = linked_audio_clip(project, clip);
  // The Audio tab of a linked clip is offered only for a video track clip without a generator;
  // both conditions are settled here, before tab_set sees the flag.
  const std::vector<std::string_view> tabs =
      inspector::tab_set(clip, kind, kind == TrackKind::Video && !clip.gen && audio.has_value());
  const std::string_view current = inspector::shown_tab(tabs, inspector.tab);
  const float y1 = y;
  d.fill_rounded({x, y1, w, 30}, 8, th.color(Theme::field));
  const std::size_t fx = clip.effects.size();
  const float size = inspector::tab_label_size(tabs, fx, ui, w);
  const std::vector<float> widths = inspector::tab_label_widths(tabs, fx, ui, size);
  float sum = 0;
  for (float v : widths) sum += v;
  // The room left over is shared equally so that the tabs fill the strip: with w 304, label widths
  // adding up to 200 and five tabs, each gets 20 more. It turns negative, narrowing the tabs, when
  // the labels are wider than the strip.
  const float extra = (w - 4 - sum) / static_cast<float>(tabs.size());
  float tx = x + 2;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const Rect r{tx, y1 + 2, widths[i] + extra, 26};
    tx += widths[i] + extra;
    // The id uses 0 in place of the clip's id, so a tab keeps its identity and hover fade when
    // another clip is selected.
    const std::uint64_t id = inspector::widget_id(0, tabs[i]);
    const Response resp = ui.interact(id, r);
    const bool selected = tabs[i] == current;
    if (selected) {
      d.fill_rounded(r, 6, th.color(Theme::widget_hover));
    } else {
      const float a = ui.animate_bool(id, resp.hovered);
      if (a > 0) d.fill_rounded(r, 6, with_alpha(th.color(Theme::widget), a));
    }
    d.text(ui.text_system, r, selected ? face::semibold : face::regular, size,
           th.color(selected ? Theme::text : Theme::text_dim), inspector::tab_label(tabs[i], fx),
           1);
    if (resp.hovered) ui.cursor = CursorKind::Hand;
    // Compared with the remembered name, not with current, so clicking a tab that is shown only as
    // the fallback makes it the remembered one. The content below still uses current, so the new
    // tab appears on the next pass.
    if (resp.clicked && inspector.tab != tabs[i]) {
      // Another tab starts at the top of the card.
      inspector.tab = std::string(tabs[i]);
      inspector.scroll = inspector.scroll_target = 0;
    }
  }
  y = y1 + 42;

  // Content.
  const RowCursor cur{x, w, y};
  if (current == "Video") {
    y = inspector_video_tab(ui, cur, clip);
  } else if (current == "Audio") {
    y = inspector_audio_tab(ui, cur, clip, kind);
  } else if (current == "Color") {
    y = inspector_color_tab(ui, cur, clip);
  } else if (current == "Speed") {
    y = inspector_speed_tab(ui, cur, clip);
  } else if (current == "Text") {
    y = inspector_text_tab(ui, cur, clip);
  } else if (current == "Effects") {
    y = inspector_effects_tab(ui, cur, clip);
  } else if (current == "Animation") {
    y = inspector_animation_tab(ui, cur, clip);
  }
  // The popups, over everything.
  inspector::effect_menu(*this, ui);
  inspector::easing_menu(*this, ui);
  // The popups don't count towards the height: y is the end of the tab's own content, for the
  // caller to lay out or scroll by.
  return y;
}

// ---------------------------------------------------------------------------
// Video, Audio and Color
// ---------------------------------------------------------------------------

float Editor::inspector_video_tab(Ui& ui, RowCursor cur, const Clip& clip) {
  cur.y += 2;
  heading(ui, cur, "Transform");
  cur.y += kRow;
  // One slider row. step, min and max are in the units shown to the user; percent chooses the pair
  // of functions that convert between those and the stored value.
  struct Row {
    std::string_view label;
    Param param;
    float step, min, max;
    int decimals;
    std::string_view unit;
    bool percent;
  };
  static constexpr Row kRows[] = {
      {"Position X", Param::x(), 1, -20000, 20000, 0, "", false},
      {"Position Y", Param::y(), 1, -20000, 20000, 0, "", false},
      {"Scale", Param::scale(), 0.4f, 1, 5000, 1, " %", true},
      {"Rotation", Param::rotation(), 0.25f, -36000, 36000, 1, "°", false},
      {"Opacity", Param::opacity(), 0.4f, 0, 100, 0, " %", true},
  };
  for (const Row& r : kRows) {
    draw_keyframe_toggle(*this, ui, cur, clip, r.param, r.label, r.step, r.min, r.max, r.decimals,
                         r.unit, r.percent ? fraction_to_percent : identity_map,
                         r.percent ? percent_to_fraction : identity_map);
  }
  const std::uint32_t id = clip.id;
  if (ui.button(inspector::widget_id(id, "Reset Transform"), {cur.x, cur.y + 2, 130, 24},
                "Reset Transform")
          .clicked) {
    edit_with_undo([&](Project& p) {
      // The clip is looked up again by id because the parameter is only a const view; the edit
      // must go to the project's own clip, which may no longer exist.
      Clip* c = p.clip_mut(id);
      if (c == nullptr) return;
      // Keyframes of these five parameters go together with their plain values, so no animated
      // transform is left behind. Animations of other parameters, such as volume, stay.
      std::erase_if(c->anims, [](const Anim& a) {
        return a.p.tag == Param::Tag::X || a.p.tag == Param::Tag::Y ||
               a.p.tag == Param::Tag::Scale || a.p.tag == Param::Tag::Rotation ||
               a.p.tag == Param::Tag::Opacity;
      });
      c->props.opacity = 1;
      c->props.x = 0;
      c->props.y = 0;
      c->props.scale = 1;
      c->props.rotation = 0;
    });
  }
  ui.draw().text(ui.text_system, {cur.x + 138, cur.y + 2, cur.w - 138, 24}, face::regular,
                 ui.theme.small_font_size, ui.theme.color(Theme::text_faint),
                 "or drag it in the viewer", 0);
  cur.y += 42;
  draw_fades_row(*this, ui, cur, clip, inspector::widget_id(id, "Fades"));
  return cur.y;
}

float Editor::inspector_audio_tab(Ui& ui, RowCursor cur, const Clip& clip, TrackKind kind) {
  // The clip to edit is the selected one when it lies on an audio track, otherwise its linked
  // audio partner. The rows below use target and its id, so from a video clip the changes go to
  // the partner. With neither, the tab stays empty.
  std::optional<Clip> target;
  if (kind == TrackKind::Audio && !clip.gen) {
    target = clip;
  } else if ((target = linked_audio_clip(project, clip))) {
    ui.draw().text(ui.text_system, {cur.x, cur.y, cur.w, 16}, face::regular,
                   ui.theme.small_font_size, ui.theme.color(Theme::text_faint),
                   "The linked audio clip", 0);
    cur.y += 24;
  }
  if (!target) return cur.y;
  // The limits are in decibels while the clip holds a gain; gain_to_db and db_to_gain convert on
  // the way in and out.
  draw_keyframe_toggle(*this, ui, cur, *target, Param::volume(), "Volume", 0.1f, -60, 24, 1, " dB",
                       gain_to_db, db_to_gain);
  draw_keyframe_toggle(*this, ui, cur, *target, Param::pan(), "Pan", 0.5f, -100, 100, 0, "",
                       fraction_to_percent, percent_to_fraction);
  cur.y += 8;
  draw_fades_row(*this, ui, cur, *target, inspector::widget_id(target->id, "Fades"));
  return cur.y;
}

float Editor::inspector_color_tab(Ui& ui, RowCursor cur, const Clip& clip) {
  if (!clip.gen) return cur.y;
  // The widgets change this copy, and the whole generator is written back once at the end if one
  // of them reported a change.
  Generator gen = *clip.gen;
  bool changed = false;
  // Only x and w of this rectangle are used; each row takes its y from cur, which moves down as
  // rows are added.
  const Rect value{cur.x + 0.4f * cur.w, 0, 0.6f * cur.w, 24};
  const auto picker = [&](std::string_view name, Rgb& c) {
    label(ui, cur, name);
    // The |= still makes the call when changed is already true, so a change in "From" does not
    // keep "To" from being drawn.
    changed |=
        ui.color_picker(inspector::widget_id(clip.id, name), {value.x, cur.y, value.w, 24}, c);
    cur.y += kRow;
  };
  // A generator that is neither a plain color nor a gradient, such as a title, gets no rows.
  if (auto* rgb = std::get_if<Rgb>(&gen.value)) {
    picker("Color", *rgb);
  } else if (auto* g = std::get_if<Gradient>(&gen.value)) {
    picker("From", g->a);
    picker("To", g->b);
    label(ui, cur, "Angle");
    changed |= ui.slider(inspector::widget_id(clip.id, "Angle"), {value.x, cur.y, value.w, 24},
                         g->angle, 0.5f, -360, 360, 0, "°");
    cur.y += kRow;
  }
  if (changed) {
    live_edit([&](Project& p) {
      if (Clip* c = p.clip_mut(clip.id)) c->gen = gen;
    });
  }
  return cur.y;
}

}  // namespace zinvo
