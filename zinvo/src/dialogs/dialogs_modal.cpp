// The modal dialogs: the per-frame take, draw and put-back cycle of
// Editor::draw_modal, the shared card frame and button row, the palette and
// Go to Timecode openers, and the bodies of Clip Speed, Remove Silences,
// the command palette, Go to Timecode, Recover unsaved work, Timeline
// Settings and Save Project.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "zinvo/app/app.hpp"
#include "zinvo/app/dialog.hpp"
#include "zinvo/app/dialogs.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/app/project_io.hpp"
#include "zinvo/app/settings_ui.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace {

// Widget ids of the dialogs: one block of 256 per dialog kind.
constexpr std::uint64_t widget(std::uint64_t kind, std::uint64_t n) {
  // The kind fills the second-lowest byte and n the lowest, so n has to stay below 256: widget(5,
  // 257) would OR its extra bit into the kind and come out equal to widget(5, 1).
  return 0x6d6f64616c000000ull | kind << 8 | n;
}
// The opener begins the text edit under this id and command_palette stays open only while that
// same edit runs, so both have to use the one constant. kGoToField is shared in the same way.
constexpr std::uint64_t kPaletteField = widget(5, 1);
constexpr std::uint64_t kPaletteRow = widget(5, 2);
constexpr std::uint64_t kGoToField = widget(6, 1);

// The shift leaves the three colour bytes zero: 127 gives 0x7f000000, about half-opaque black.
Color black_at(std::uint8_t alpha) { return static_cast<Color>(alpha) << 24; }

// Callers pass either a named Theme index or a bare number; both select an entry of the same theme
// table.
Color theme(const Ui& ui, std::size_t index) { return ui.theme.color(index); }

void text(Ui& ui, Rect rect, std::size_t face, float size, std::size_t color, std::string_view s,
          std::uint32_t align = 0) {
  // `color` is a theme index, not a Color, and is resolved here on each call, so text follows a
  // theme change at the next frame.
  ui.draw().text(ui.text_system, rect, face, size, theme(ui, color), s, align);
}

bool pressed_outside(const Ui& ui, Rect r) {
  return ui.pressed[kPrimary] && !r.contains(ui.pointer);
}

bool editing(const Ui& ui, std::uint64_t id) { return ui.text_edit && ui.text_edit->id == id; }

// ---------------------------------------------------------------------------
// Clip Speed
// ---------------------------------------------------------------------------

bool clip_speed(Editor& e, Ui& ui, Modal::ClipSpeed& d) {
  // Stays empty for a clip that is gone, a generated clip, or media no longer in the project;
  // draw_modal_frame then draws no subtitle.
  std::string media_name;
  if (const Clip* clip = e.project.clip(d.clip)) {
    const auto m = std::ranges::find(e.project.media, clip->media, &Media::id);
    if (!clip->gen && m != e.project.media.end()) media_name = m->name;
  }
  const Rect c = dialogs::draw_modal_frame(ui, 380, 250, "Clip Speed", media_name);
  // 44 is the 22 margin on both sides: the 380 wide card leaves 336 for content.
  const float cw = std::max(c.w - 44, 0.0f);
  ui.label(Rect{c.x + 22, c.y + 74, 100, 28}, "Speed", theme(ui, Theme::text_dim));
  // While the Speed field is typed in, it takes the frame's keys; an Enter
  // among them both ends the typing and applies.
  const bool enter_in_field =
      editing(ui, widget(1, 1)) && std::ranges::any_of(ui.keys, [](const KeyChord& k) {
        return k.kind == KeyKind::Enter && !k.ctrl && !k.shift;
      });
  // The Enter test above has to come before this call, because the field consumes the key and the
  // take_key further down would no longer find it.
  ui.slider(widget(1, 1), Rect{c.x + 122, c.y + 74, 120, 28}, d.percent, 0.5f, 1, 10000, 0, " %");
  static constexpr float kPresets[] = {25, 50, 100, 200, 400};
  // Five buttons with four gaps of 6 between them: (336 - 24) / 5 gives 62.4 each.
  const float bw = (cw - 24) / 5;
  for (std::size_t i = 0; i < 5; ++i) {
    const Rect r{c.x + 22 + static_cast<float>(i) * (bw + 6), c.y + 112, bw, 26};
    // Ids 10 to 14 keep clear of 1 and 2 used by the other controls and of 101 and 102 used by the
    // button row.
    if (ui.button(widget(1, 10 + i), r, dialogs::decimal(kPresets[i], 0) + "%").clicked) {
      d.percent = kPresets[i];
    }
  }
  ui.checkbox(widget(1, 2), Rect{c.x + 22, c.y + 152, cw, 24}, d.ripple,
              "Ripple (move later clips)");
  const dialogs::ButtonRow row = dialogs::button_row(ui, c, widget(1, 100), "Apply");
  // draw_modal_frame left ui.layer on the overlay. It goes back to the base layer before the first
  // return, so no way out of the dialog leaves later drawing on the wrong layer.
  ui.layer = kLayerBase;
  if (row.cancel) return false;
  if (row.confirm || enter_in_field || ui.take_key(KeyKind::Enter)) {
    // 250 percent becomes 2.5. The floor of 0.01 equals the slider's 1 percent minimum and keeps a
    // zero or negative speed away from set_speed.
    const double speed = std::max(static_cast<double>(d.percent) / 100.0, 0.01);
    e.edit_with_undo([&](Project& p) { p.set_speed(d.clip, speed, d.ripple); });
    e.set_status("Speed " + dialogs::decimal(d.percent, 0) + "%");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Remove Silences
// ---------------------------------------------------------------------------

bool remove_silences(Editor& e, Ui& ui, Modal::RemoveSilences& d) {
  // Both marks must be set with In strictly before Out. In and Out both at frame 100 count as no
  // range, and the whole timeline is used instead.
  const bool marked = e.in_mark && e.out_mark && *e.in_mark < *e.out_mark;
  const dialogs::FrameRange range = marked ? dialogs::FrameRange{*e.in_mark, *e.out_mark}
                                           : dialogs::FrameRange{0, e.project.end_frame()};
  const Rect c = dialogs::draw_modal_frame(
      ui, 440, 300, "Remove Silences",
      marked ? "Between the In and Out marks" : "Whole timeline, all audio tracks");
  const float cw = std::max(c.w - 44, 0.0f);
  // Each row points straight at a field of the dialog state, so the slider loop writes the setting
  // itself and nothing has to be copied back.
  struct Row {
    std::string_view label;
    float* value;
    float min, max, step;
    int decimals;
    std::string_view suffix;
  };
  const Row rows[] = {
      {"Quieter than", &d.threshold_db, -80, -10, 0.2f, 0, " dB"},
      {"For at least", &d.min_silence, 0.1f, 10, 0.01f, 2, " s"},
      {"Keep padding", &d.padding, 0, 1, 0.005f, 2, " s"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const float y = c.y + 74 + 36 * static_cast<float>(i);
    ui.label(Rect{c.x + 22, y, 170, 28}, rows[i].label, theme(ui, Theme::text_dim));
    if (ui.slider(widget(2, 1 + i), Rect{c.x + 192, y, 120, 28}, *rows[i].value, rows[i].step,
                  rows[i].min, rows[i].max, rows[i].decimals, rows[i].suffix)) {
      // Only requests the analysis; it runs further down, once no widget is active.
      d.needs_analysis = true;
    }
  }
  // A container that opens (an import finishing) or goes away while the
  // dialog is open changes what the mix holds.
  std::vector<std::pair<std::uint32_t, const void*>> open_media;
  open_media.reserve(e.media_map.size());
  for (const auto& [id, reader] : e.media_map) open_media.emplace_back(id, reader.get());
  // Sorting makes the comparison independent of the order in which the map is walked. The reader
  // addresses serve only as identities here and are not dereferenced.
  std::ranges::sort(open_media);
  if (open_media != d.media_seen) {
    d.media_seen = std::move(open_media);
    d.needs_analysis = true;
  }
  // Mixing the range is costly, so it waits until no widget is active. During a slider drag the
  // flag stays set, the previous cuts stay on screen, and one analysis follows the release.
  if (d.needs_analysis && ui.active == 0) {
    // find_silences returns an empty list both for unreadable audio and for audio without pauses,
    // so this separate flag is what lets the result line tell the two apart.
    d.unreadable = dialogs::range_audio(e.project, e.media_map, range) ==
                   dialogs::RangeAudio::Unreadable;
    d.cuts = dialogs::find_silences(e.project, e.media_map, range,
                                    {d.threshold_db, d.min_silence, d.padding});
    d.needs_analysis = false;
  }
  text(ui, Rect{c.x + 22, c.y + 190, cw, 22}, face::medium, ui.theme.font_size,
       d.cuts.empty() ? Theme::text_faint : 19,
       d.unreadable ? std::string(dialogs::kSilenceUnreadableText)
                    : dialogs::silence_result_text(e.project, d.cuts));
  const Rect bar{c.x + 22, c.y + 216, cw, 8};
  ui.draw().fill_rounded(bar, 3, theme(ui, Theme::field));
  // At least 1, so an empty timeline does not divide by zero. The bar stands for the whole
  // timeline from frame 0 even when marks narrow the search: with 1200 frames, a cut from 300 to
  // 600 covers the second quarter of the bar.
  const double total = static_cast<double>(std::max<std::int64_t>(e.project.end_frame(), 1));
  for (const auto& [s, t] : d.cuts) {
    const float x0 = bar.x + static_cast<float>(static_cast<double>(s) / total) * bar.w;
    const float x1 = bar.x + static_cast<float>(static_cast<double>(t) / total) * bar.w;
    // A cut narrower than one unit is still drawn one unit wide, so short cuts on a long timeline
    // remain visible.
    ui.draw().fill_rect(Rect{x0, bar.y, std::max(x1 - x0, 1.0f), 8}, theme(ui, 21));
  }
  const dialogs::ButtonRow row = dialogs::button_row(ui, c, widget(2, 100), "Remove Silences", 140);
  ui.layer = kLayerBase;
  if (row.cancel) return false;
  // With no cuts the confirm button does nothing and the dialog stays open.
  if (row.confirm && !d.cuts.empty()) {
    const std::string status = dialogs::silence_status_text(e.project, d.cuts);
    e.edit_with_undo([&](Project& p) {
      // Back to front, because each ripple delete moves everything after it to the left. With cuts
      // 100-150 and 300-360, removing the first one first would shift the second to 250-310 and
      // the stored frames would hit the wrong material.
      for (auto it = d.cuts.rbegin(); it != d.cuts.rend(); ++it) {
        p.ripple_delete_range(it->first, it->second);
      }
    });
    e.set_status(status);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Command palette
// ---------------------------------------------------------------------------

// Draws the palette; the command chosen this frame, if any, comes back in
// `chosen`. Returns whether the palette stays open.
bool command_palette(Editor& e, Ui& ui, Modal::CommandPalette& d, std::optional<Action>& chosen) {
  // 1, 2.
  dialogs::draw_backdrop(ui, 89);
  // Built before the field handles this frame's typing, so the row count, the selection and the
  // chosen command all refer to the same list. A changed query shows its matches on the next
  // frame.
  const std::vector<Action> matches = dialogs::palette_matches(d.query, e.keymap);
  const std::size_t n = matches.size();
  const std::size_t rows = dialogs::palette_visible_rows(n);
  // 3.
  const float w = std::min(ui.screen.w - 40, 600.0f);
  // 66 is the 54 above the list (12 margin, 34 field, 8 gap) plus 12 below it.
  const float h = dialogs::kPaletteRowHeight * static_cast<float>(rows) + 66;
  const float x = std::round(ui.screen.x + ui.screen.w / 2 - w / 2);
  const float y = std::round(ui.screen.h * 0.12f);
  dialogs::draw_card(ui, Rect{x, y, w, h});
  // The backdrop and the card write to the overlay layer directly, but the widgets and text that
  // follow go through ui.layer. The palette does not use draw_modal_frame, so it has to switch the
  // layer itself.
  ui.layer = kLayerOverlay;
  // 4.
  const Rect field{x + 12, y + 12, w - 24, 34};
  const TextFieldResult typed = ui.text_field(kPaletteField, field, d.query);
  ui.icon(Rect{x + w - 42, y + 12, 24, 34}, 0xE151, 14, theme(ui, Theme::text_faint));
  if (d.query.empty()) {
    text(ui, Rect{x + 21, y + 12, std::max(w - 42, 0.0f), 34}, face::regular, ui.theme.font_size,
         Theme::text_faint, "Type a command…");
  }
  // 5, 6.
  const bool down = ui.take_key(KeyKind::Down);
  const bool up = ui.take_key(KeyKind::Up);
  const Rect list{x + 6, y + 54, w - 12, dialogs::kPaletteRowHeight * static_cast<float>(rows)};
  float wheel = 0;
  if (list.contains(ui.pointer) && ui.wheel.y != 0) {
    wheel = ui.wheel.y;
    // Clearing the wheel marks it as used, so code that reads it later in the frame does not
    // scroll as well.
    ui.wheel.y = 0;
  }
  dialogs::palette_navigate(d.scroll, d.selected, n, down, up, wheel);
  // 7.
  const bool moved = !(ui.pointer == ui.prev_pointer);
  // The scroll position counts rows and its fraction is dropped: 2.7 starts at row 2. The clamp
  // matters because converting a negative float to an unsigned type is undefined. This is read
  // after palette_navigate so that it reflects this frame's keys and wheel.
  const auto first = static_cast<std::size_t>(std::max(d.scroll, 0.0f));
  const float small = ui.theme.small_font_size;
  for (std::size_t r = 0; r < rows && first + r < n; ++r) {
    const std::size_t index = first + r;
    const Action a = matches[index];
    const Rect row{x + 6, y + 54 + dialogs::kPaletteRowHeight * static_cast<float>(r), w - 12,
                   dialogs::kPaletteRowHeight};
    // The id comes from the index in the match list, not from the place on screen, so an entry
    // keeps its id while the list scrolls under the pointer.
    const Response resp = ui.interact(child_id(kPaletteRow, index), row);
    if (resp.hovered && moved) d.selected = index;
    if (d.selected == index) {
      ui.draw().fill_rounded(row, 6, with_alpha(theme(ui, Theme::accent), 0.22f));
    }
    text(ui, Rect{x + 18, row.y, 110, 32}, face::regular, small, Theme::text_faint,
         actions::category_name(actions::category(a)));
    text(ui, Rect{x + 130, row.y, w - 272, 32}, face::regular, ui.theme.font_size, Theme::text,
         actions::label(a));
    const std::string shortcut = e.keymap.shortcut_label(a);
    if (!shortcut.empty()) {
      // The measured width is divided by the interface scale to bring it into the units of the
      // rectangles. The cap is 16 wider than the text, and its right edge lands 16 inside the card
      // whatever the text length.
      const float tw = ui.text_system.layout_ref(face::mono, small, shortcut).width / ui.scale();
      const Rect cap{x + w - 32 - tw, row.y + 6, tw + 16, 20};
      ui.draw().fill_rounded(cap, 4, theme(ui, Theme::field));
      text(ui, cap, face::mono, small, Theme::text_dim, shortcut, 1);
    }
    // The choice is only recorded, so the remaining rows are still drawn and the layer is restored
    // before the palette closes.
    if (resp.clicked) chosen = a;
  }
  // 8.
  if (n == 0) {
    text(ui, Rect{x + 18, y + 54, w - 12, 32}, face::regular, ui.theme.font_size, Theme::text_faint,
         "No matching command");
  }
  // 9.
  ui.layer = kLayerBase;
  // 10. Enter runs the selection unless the pointer went down this frame.
  if (!chosen && typed.committed && !ui.pressed[kPrimary] && d.selected < n) {
    // The `selected < n` test above keeps Enter from indexing an empty match list.
    chosen = matches[d.selected];
  }
  // A press on a row does not have to be a finished click yet, and the palette lives only as long
  // as its field is being edited. Resuming the edit here keeps it open until the click arrives;
  // select_all is cleared so that further typing does not replace the query.
  if (!chosen && ui.pressed[kPrimary] && list.contains(ui.pointer)) {
    ui.begin_text_edit(kPaletteField, d.query);
    ui.text_edit->select_all = false;
  }
  // 11, 12.
  if (chosen) {
    // Typing ends before the command is handed back, so draw_modal runs it with no palette field
    // left in focus.
    ui.end_text_edit();
    return false;
  }
  // There is no Cancel button: once the field stops being edited, for whatever reason, the palette
  // closes.
  return editing(ui, kPaletteField);
}

// ---------------------------------------------------------------------------
// Go to Timecode
// ---------------------------------------------------------------------------

bool go_to_timecode(Editor& e, Ui& ui, Modal::GoToTimecode& d) {
  const Rect c = dialogs::draw_modal_frame(
      ui, 420, 176, "Go to Timecode",
      "1:23:10 or 12310 (timecode digits) · 90f frames · 2.5s seconds · +/- relative");
  // 1, 2.
  if (!d.error && !editing(ui, kGoToField)) ui.begin_text_edit_str(kGoToField, d.text);
  const TextFieldResult r =
      ui.text_field(kGoToField, Rect{c.x + 22, c.y + 74, std::max(c.w - 44, 0.0f), 32}, d.text);
  // The message goes away with the first change to the text, not only after a successful read.
  if (r.changed) d.error = false;
  // 3.
  if (d.error) {
    text(ui, Rect{c.x + 22, c.y + 112, std::max(c.w - 44, 0.0f), 20}, face::regular,
         ui.theme.small_font_size, 21, "Could not read that time");
  }
  ui.layer = kLayerBase;
  // 4-6.
  if (pressed_outside(ui, c)) {
    // Only this field's own edit is ended; the press may already have moved editing to another
    // widget.
    if (editing(ui, kGoToField)) ui.end_text_edit();
    return false;
  }
  if (r.committed && !ui.pressed[kPrimary]) {
    const Settings& st = e.project.settings;
    // The playhead is passed in as the base for relative input, and the timeline end along with
    // it. Text that cannot be read gives no value and falls through to the error path.
    if (auto target =
            dialogs::read_time(d.text, st.fps_num, st.fps_den, e.playhead, e.project.end_frame())) {
      ui.end_text_edit();
      e.set_playhead(*target);
      return false;
    }
    // Committing ended the edit, so it is started again with the text as typed, and the user can
    // correct it instead of entering it anew.
    ui.begin_text_edit_str(kGoToField, d.text);
    d.error = true;
    return true;
  }
  // The error flag holds the dialog open even when the field is no longer being edited, so the
  // message stays readable.
  return editing(ui, kGoToField) || d.error;
}

// ---------------------------------------------------------------------------
// Recover unsaved work
// ---------------------------------------------------------------------------

bool recover_unsaved(Editor& e, Ui& ui, Modal::RecoverUnsaved& d) {
  // At most five projects are listed and the card grows by 62 for each: two rows give a height of
  // 256. Entries past the fifth move into view as earlier ones are discarded.
  const std::size_t rows = std::min<std::size_t>(d.entries.size(), 5);
  const Rect c = dialogs::draw_modal_frame(
      ui, 540, 132 + 62 * static_cast<float>(rows), "Recover unsaved work?",
      "Zinvo did not close normally last time. These projects had changes that were never saved.");
  enum class Pick { None, Recover, Discard };
  // Clicks are only noted while drawing and carried out after the loop. Erasing an entry inside it
  // would invalidate the `entry` reference and shift the rows still to be drawn.
  Pick pick = Pick::None;
  std::size_t picked = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    const RecoveryEntry& entry = d.entries[i];
    const float ry = c.y + 72 + 62 * static_cast<float>(i);
    ui.draw().fill_rounded(Rect{c.x + 22, ry, c.w - 44, 54}, 6, theme(ui, 2));
    text(ui, Rect{c.x + 34, ry + 6, c.w - 244, 20}, face::medium, ui.theme.font_size, Theme::text,
         entry.name);
    text(ui, Rect{c.x + 34, ry + 28, c.w - 244, 18}, face::regular, ui.theme.small_font_size,
         Theme::text_faint, dialogs::recovery_line(entry));
    // The row index makes the id unique, so the same button in two rows does not share its hover
    // or press state.
    if (ui.primary_button(child_id(widget(7, 1), i), Rect{c.x + c.w - 206, ry + 12, 90, 30},
                          "Recover")
            .clicked) {
      pick = Pick::Recover;
      picked = i;
    }
    if (ui.button(child_id(widget(7, 2), i), Rect{c.x + c.w - 110, ry + 12, 78, 30}, "Discard")
            .clicked) {
      pick = Pick::Discard;
      picked = i;
    }
  }
  const float ax = c.x + c.w - 22, ay = c.y + c.h - 18;
  const bool later =
      ui.button(widget(7, 3), Rect{ax - 100, ay - 30, 100, 30}, "Decide Later").clicked;
  // The size test comes first, so with a single entry the button is neither drawn nor clickable.
  const bool discard_all =
      d.entries.size() >= 2 &&
      ui.button(widget(7, 4), Rect{c.x + 22, ay - 30, 110, 30}, "Discard All").clicked;
  ui.layer = kLayerBase;
  if (discard_all) {
    // Covers the complete list, including entries past the five that are shown.
    for (const RecoveryEntry& entry : d.entries) remove_autosave(entry.path);
    return false;
  }
  if (pick == Pick::Recover) {
    // Moved out before the erase, because the entry is still needed for restoring and for the
    // status text.
    const RecoveryEntry entry = std::move(d.entries[picked]);
    d.entries.erase(d.entries.begin() + static_cast<std::ptrdiff_t>(picked));
    if (e.restore_recovered_project(entry)) {
      e.set_status("Recovered “" + entry.name + "” — save it to keep it");
    } else {
      e.set_status("That recovery file could not be read", true);
    }
    // The dialog closes after a success and after a failure, even with other entries left. This
    // path calls no remove_autosave for them.
    return false;
  }
  if (pick == Pick::Discard) {
    // The file is removed first, since the erase would destroy the entry that holds its path. The
    // dialog stays open until the last entry is gone.
    remove_autosave(d.entries[picked].path);
    d.entries.erase(d.entries.begin() + static_cast<std::ptrdiff_t>(picked));
    return !d.entries.empty();
  }
  return !later;
}

// ---------------------------------------------------------------------------
// Timeline Settings
// ---------------------------------------------------------------------------

bool timeline_settings(Editor& e, Ui& ui, Modal::TimelineSettings& d) {
  const Rect c =
      dialogs::draw_modal_frame(ui, 460, 330, "Timeline Settings",
                                "Clips, keyframes and markers keep their timing in seconds.");
  const Color dim = theme(ui, Theme::text_dim);
  // 1. Shape.
  const auto& shapes = dialogs::shape_presets();
  std::vector<std::string> shape_labels;
  // One past the last preset means that the size matches none of them. The shape is not stored but
  // derived from width and height on every frame, so dragging a size slider updates it too. Exact
  // float comparison works because whole numbers up to 8192 are represented exactly.
  std::size_t shape = shapes.size();
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    shape_labels.emplace_back(shapes[i].label);
    if (static_cast<float>(shapes[i].width) == d.width &&
        static_cast<float>(shapes[i].height) == d.height) {
      shape = i;
    }
  }
  ui.label(Rect{c.x + 22, c.y + 74, 110, 28}, "Shape", dim);
  if (ui.grid_dropdown(widget(8, 1), Rect{c.x + 132, c.y + 74, c.w - 154, 28}, shape, shape_labels,
                       2) &&
      shape < shapes.size()) {
    // Reached only with a valid index; without the size test above, the "no preset" value would
    // read past the end of the list.
    d.width = static_cast<float>(shapes[shape].width);
    d.height = static_cast<float>(shapes[shape].height);
  }
  // 2. Size.
  ui.label(Rect{c.x + 22, c.y + 114, 110, 28}, "Size", dim);
  ui.slider(widget(8, 2), Rect{c.x + 132, c.y + 114, 110, 28}, d.width, 2, 16, 8192, 0, " px");
  text(ui, Rect{c.x + 246, c.y + 114, 20, 28}, face::regular, ui.theme.font_size, Theme::text_dim,
       "×", 1);
  ui.slider(widget(8, 3), Rect{c.x + 270, c.y + 114, 110, 28}, d.height, 2, 16, 8192, 0, " px");
  // 3. Frame rate.
  const auto& rates = dialogs::rate_presets();
  std::vector<std::string> rate_labels;
  for (const auto& r : rates) rate_labels.emplace_back(r.label);
  ui.label(Rect{c.x + 22, c.y + 154, 110, 28}, "Frame rate", dim);
  // Capped at 7 so that an out-of-range stored value cannot index past the eighth preset; Apply
  // uses the same cap. The local copy is what the dropdown changes, and it is written back only
  // when a choice is made.
  std::size_t rate = std::min<std::uint64_t>(d.rate_preset, 7);
  if (ui.dropdown(widget(8, 4), Rect{c.x + 132, c.y + 154, 140, 28}, rate, rate_labels)) {
    d.rate_preset = rate;
  }
  ui.label(Rect{c.x + 282, c.y + 154, 40, 28}, "fps", dim);
  // 4. The format now.
  const Settings& st = e.project.settings;
  // Taken from the project rather than from the dialog's fields, so it shows the format in force
  // until Apply.
  std::string now =
      "Now " + std::to_string(st.width) + "×" + std::to_string(st.height) + " at " +
      dialogs::decimal(timeline_fps(st),
                       3) +
      " fps";
  // Whole rates lose their decimals: "30.000 fps" becomes "30 fps", while "29.970 fps" stays. 8 is
  // the length of the replaced text.
  if (const auto at = now.find(".000 fps"); at != std::string::npos) now.replace(at, 8, " fps");
  text(ui, Rect{c.x + 22, c.y + 194, std::max(c.w - 44, 0.0f), 20}, face::regular,
       ui.theme.small_font_size, Theme::text_faint, now);
  // 5.
  const dialogs::ButtonRow row = dialogs::button_row(ui, c, widget(8, 100), "Apply");
  ui.layer = kLayerBase;
  if (row.cancel) return false;
  // Nothing in the project changes before this point; the controls above write only to the dialog
  // state.
  if (!row.confirm) return true;
  const std::uint32_t w = dialogs::timeline_dimension(d.width);
  const std::uint32_t h = dialogs::timeline_dimension(d.height);
  const dialogs::RatePreset& preset = rates[std::min<std::uint64_t>(d.rate_preset, 7)];
  e.edit_with_undo([&](Project& p) {
    p.settings.width = w;
    p.settings.height = h;
    // New rate divided by old rate, so it has to be computed before the settings below are
    // overwritten. Going from 30 to 60 gives 2, the factor by which frame positions grow to keep
    // their time in seconds.
    const double r =
        frame_rate(preset.fps_num, preset.fps_den) / timeline_fps(p.settings);
    // Equal rates skip the retiming. A change from 60/2 to 30/1 gives a ratio of 1, and only the
    // stored fraction is replaced.
    if (!(std::fabs(r - 1) < 1e-9)) dialogs::retime_project(p, r);
    p.settings.fps_num = preset.fps_num;
    p.settings.fps_den = preset.fps_den;
  });
  e.fit_pending = true;
  e.set_status("Timeline is now " + std::to_string(w) + "×" + std::to_string(h));
  return false;
}

// ---------------------------------------------------------------------------
// Save Project
// ---------------------------------------------------------------------------

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Equal paths need no file access. Otherwise the file system decides, which also recognises one
  // file reached through a link or a relative path. The error_code form does not throw, and an
  // error counts as "not the same".
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Whether saving to `target` may go ahead: it replaces no file, or only the
// project's own, the one chosen in Browse (whose dialog asked), the one
// ZINVO_SAVE_TO names, or one the user agrees to replace now.
bool may_replace(Editor& e, const Modal::SaveProject& d, const std::filesystem::path& target) {
  std::error_code ec;
  if (!std::filesystem::exists(target, ec)) return true;
  if (e.project_path && same_file(target, *e.project_path)) return true;
  // Browse stores its result in both fields. As soon as the location is edited by hand the two
  // differ and the question is asked again. The empty test keeps an unset confirmation from
  // matching an empty location.
  if (!d.confirmed.empty() && d.confirmed == d.location) return true;
  // The variable's value goes through save_target just as the typed location did, so both sides
  // are compared in the same form.
  if (const char* env = std::getenv("ZINVO_SAVE_TO"); env != nullptr && *env != 0) {
    if (auto given = dialogs::save_target(env); given && same_file(target, *given)) return true;
  }
  std::string question = target.filename().string();
  question.insert(0, 1, '"');
  question += "\" already exists. Replace it?";
  const auto answer =
      show_message_box({"Zinvo", std::move(question), BoxIcon::Warning, {"Yes", "No"}});
  // Only the first button, "Yes", allows the save. "No" and a box that returns no answer both
  // refuse it.
  return answer == std::optional<std::size_t>{0};
}

bool save_project_dialog(Editor& e, Ui& ui, Modal::SaveProject& d) {
  const Rect c = dialogs::draw_modal_frame(ui, 520, 262, "Save Project", e.project.name);
  // 1, 2. Location.
  ui.label(Rect{c.x + 22, c.y + 74, 80, 28}, "Location", theme(ui, Theme::text_dim));
  const TextFieldResult field =
      ui.text_field(widget(9, 1), Rect{c.x + 102, c.y + 74, c.w - 212, 28}, d.location);
  if (ui.button(widget(9, 2), Rect{c.x + c.w - 104, c.y + 74, 82, 28}, "Browse…").clicked) {
    // The picker starts with the file name from the current location; a location without one, such
    // as a path ending in a slash, falls back to the default project name.
    const std::filesystem::path current(d.location);
    const std::string name =
        current.has_filename() ? current.filename().string() : std::string(kDefaultProjectName);
    auto chosen =
        e.hooks.pick_save_path
            ? e.hooks.pick_save_path(e)
            : dialog::pick_save_path("Save project", {"Zinvo project", "*.zinvo"}, name, "zinvo");
    // A cancelled picker returns nothing and leaves the typed location and any earlier
    // confirmation as they were.
    if (chosen) {
      d.location = chosen->string();
      d.confirmed = d.location;
    }
  }
  // 3. Media panel with its switch.
  ui.draw().fill_rounded(Rect{c.x + 22, c.y + 118, c.w - 44, 62}, 8, theme(ui, 2));
  // The clickable area is 40 by 24, slightly larger than the 36 by 20 track drawn inside it.
  if (ui.interact(widget(9, 3), Rect{c.x + 34, c.y + 126, 40, 24}).clicked) {
    d.include_media = !d.include_media;
  }
  const float p = ui.animate_bool(widget(9, 3), d.include_media);
  const Rect track{c.x + 34, c.y + 128, 36, 20};
  ui.draw().fill_rounded(track, 10,
                         lerp_color(theme(ui, Theme::field), theme(ui, Theme::accent), p));
  if (!d.include_media) ui.draw().stroke_rect(track, 10, 1, theme(ui, Theme::border));
  // The 14 wide knob travels 16 as p goes from 0 to 1, from offset 37 to 53. The track spans 34 to
  // 70, which leaves a gap of 3 at either end.
  ui.draw().fill_rounded(Rect{c.x + 37 + 16 * p, c.y + 131, 14, 14}, 7,
                         theme(ui, d.include_media ? Theme::on_accent : Theme::text_dim));
  text(ui, Rect{c.x + 84, c.y + 126, c.w - 114, 24}, face::medium, ui.theme.font_size, Theme::text,
       "Include media in the project file");
  std::string detail = "A small project file that points to your media where it is";
  if (d.include_media) {
    // The media list is gathered and measured only while the switch is on. A megabyte is a million
    // bytes here, so 12,400,000 bytes read as 12 MB.
    const auto entries = collect_pack_media(e.project.media);
    detail = "One file you can move to another computer · " +
             dialogs::decimal(static_cast<double>(pack_media_bytes(entries)) / 1'000'000.0, 0) +
             " MB of media inside";
  }
  text(ui, Rect{c.x + 84, c.y + 158, c.w - 114, 20}, face::regular, ui.theme.small_font_size,
       Theme::text_faint, detail);
  // 4.
  const dialogs::ButtonRow row = dialogs::button_row(ui, c, widget(9, 100), "Save");
  ui.layer = kLayerBase;
  if (row.cancel) return false;
  // Enter counts whether it was typed in the location field or pressed with no field in focus. A
  // commit in the same frame as a pointer press is ignored, so clicking elsewhere does not save
  // the project.
  const bool enter = (field.committed && !ui.pressed[kPrimary]) || ui.take_key(KeyKind::Enter);
  if (!row.confirm && !enter) return true;
  // Each check from here on leaves the dialog open when it fails, with the location still in place
  // to be corrected.
  if (dialogs::names_a_folder(d.location)) {
    e.set_status(std::string(dialogs::kChooseFileName), true);
    return true;
  }
  const auto target = dialogs::save_target(d.location);
  if (!target) return true;
  if (!may_replace(e, d, *target)) return true;
  // The edit ends only when the save really goes ahead, after the last check that could keep the
  // dialog open.
  ui.end_text_edit();
  (void)e.save_project_file(*target, d.include_media, false);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame and buttons
// ---------------------------------------------------------------------------

namespace dialogs {

void draw_backdrop(Ui& ui, std::uint8_t alpha) {
  // Written to the overlay layer by name, whatever ui.layer is at the time, so the backdrop can be
  // drawn before the caller switches layers.
  ui.layers[kLayerOverlay].fill_rect(ui.screen, black_at(alpha));
  ui.overlay_rects.push_back(ui.screen);
}

void draw_card(Ui& ui, Rect card) {
  DrawList& dl = ui.layers[kLayerOverlay];
  const auto [x, y, w, h] = card;
  // The shadow is six stacked rectangles, largest first, whose darkness adds up towards the card.
  // The outermost reaches 18 to each side with alpha 11, the innermost 3 with alpha 34. Each
  // extends 1.8 per step above the card but 4.2 below it, so the shadow seems to fall downwards.
  for (int t = 6; t >= 1; --t) {
    const float ft = static_cast<float>(t);
    const float a = std::max(0.0f, 0.11f - 0.013f * ft) * 1.4f;
    if (a > 0.001f) {
      const auto alpha = static_cast<std::uint8_t>(std::min(a, 1.0f) * 255);
      dl.fill_rounded(Rect{x - 3 * ft, y - 1.8f * ft, w + 6 * ft, h + 6 * ft}, 3 * ft + 10,
                      black_at(alpha));
    }
  }
  // One unit larger on every side; the card painted over it leaves just a thin ring visible as the
  // border.
  dl.fill_rounded(Rect{x - 1, y - 1, w + 2, h + 2}, 10, theme(ui, Theme::popup_border));
  const Color base = theme(ui, 1);
  const Color top = lighten(base, 0.025f), bottom = darken(base, 0.02f);
  dl.add_rect(card, Rect{}, {top, top, bottom, bottom}, 10, 0, DrawMode::Shape, std::nullopt);
}

Rect draw_modal_frame(Ui& ui, float width, float height, std::string_view title,
                      std::string_view subtitle) {
  draw_backdrop(ui, 127);
  // Centred on the screen rectangle, including its origin. Callers place everything relative to
  // the returned card.
  const Rect card{ui.screen.x + ui.screen.w / 2 - width / 2,
                  ui.screen.y + ui.screen.h / 2 - height / 2, width, height};
  draw_card(ui, card);
  // Stays set on return, so that the body's widgets land above the backdrop. Each caller has to
  // set the layer back to base when its widgets are done.
  ui.layer = kLayerOverlay;
  const float tw = std::max(width - 44, 0.0f);
  text(ui, Rect{card.x + 22, card.y + 18, tw, 24}, face::semibold, 16, Theme::text, title);
  if (!subtitle.empty()) {
    text(ui, Rect{card.x + 22, card.y + 42, tw, 18}, face::regular, ui.theme.small_font_size,
         Theme::text_faint, subtitle);
  }
  return card;
}

ButtonRow button_row(Ui& ui, Rect card, std::uint64_t id_base, std::string_view confirm_label,
                     float confirm_width) {
  // Laid out from the bottom right corner, 22 in and 18 up. On a 440 by 300 card with a confirm
  // width of 140, the confirm button covers x 278 to 418 and Cancel 170 to 270, both from y 252 to
  // 282.
  const float ax = card.x + card.w - 22, ay = card.y + card.h - 18;
  ButtonRow row;
  // The row uses id_base + 1 and id_base + 2, so the caller must keep those two ids free.
  row.cancel =
      ui.button(id_base + 1, Rect{ax - confirm_width - 8 - 100, ay - 30, 100, 30}, "Cancel")
          .clicked;
  row.confirm = ui.primary_button(id_base + 2, Rect{ax - confirm_width, ay - 30, confirm_width, 30},
                                  confirm_label)
                    .clicked;
  return row;
}

}  // namespace dialogs

// ---------------------------------------------------------------------------
// The cycle and the openers
// ---------------------------------------------------------------------------

void Editor::draw_modal(Ui& ui, const GpuContext& gpu, UiRenderer& renderer) {
  // 1. The dialog is out of the field while its body runs; a dialog that an
  // action opens lands in the empty field.
  Modal taken = std::exchange(modal, Modal{});
  // Closing is the default: unless a body returns true, `taken` is dropped together with the
  // dialog's state. The bodies edit the state inside `taken`, so their changes last only because
  // it is moved back at the end.
  bool keep = false;
  bool yield_to_new = false;  // put back only when nothing else was opened
  std::optional<Action> run;
  // 2.
  if (auto* d = taken.get<Modal::ClipSpeed>()) {
    keep = clip_speed(*this, ui, *d);
  } else if (auto* d = taken.get<Modal::RemoveSilences>()) {
    keep = remove_silences(*this, ui, *d);
  } else if (auto* d = taken.get<Modal::AutoCaptions>()) {
    // A dialog without its state object counts as finished and closes instead of being
    // dereferenced.
    keep = d->state && auto_captions_panel(ui, gpu.device, gpu.queue, renderer, *d->state, ui.time);
  } else if (auto* d = taken.get<Modal::Settings>()) {
    keep = d->state && settings_window(*this, ui, *d->state);
    // A dialog opened while the settings body runs wins over putting this one back. For kinds that
    // do not set this flag, a true result overwrites whatever was placed in the field.
    yield_to_new = true;
  } else if (auto* d = taken.get<Modal::CommandPalette>()) {
    keep = command_palette(*this, ui, *d, run);
  } else if (auto* d = taken.get<Modal::GoToTimecode>()) {
    keep = go_to_timecode(*this, ui, *d);
  } else if (auto* d = taken.get<Modal::RecoverUnsaved>()) {
    keep = recover_unsaved(*this, ui, *d);
    yield_to_new = true;
  } else if (auto* d = taken.get<Modal::TimelineSettings>()) {
    keep = timeline_settings(*this, ui, *d);
  } else if (auto* d = taken.get<Modal::SaveProject>()) {
    keep = save_project_dialog(*this, ui, *d);
  } else {
    return;  // none
  }
  // Covers all bodies, including those that return without resetting the layer, before a command
  // runs or normal drawing continues.
  ui.layer = kLayerBase;
  // The palette's command runs with the palette closed, so a dialog it
  // opens stays.
  if (run) run_action(*run, ui, gpu);
  // 3-6.
  if (keep && (!yield_to_new || modal.is_none())) modal = std::move(taken);
}

void Editor::open_command_palette(Ui& ui) {
  modal.kind = Modal::CommandPalette{};
  // Editing has to start here: command_palette reports itself closed in any frame where this field
  // is not being edited. The call also creates the text_edit that the next line dereferences.
  ui.begin_text_edit(kPaletteField, "");
  ui.text_edit->select_all = false;
}

void Editor::open_go_to_timecode(Ui& ui) {
  std::string text = format_timecode(project.settings.fps_num, project.settings.fps_den, playhead);
  // The edit receives the text before it is moved into the dialog state on the next line; the
  // other way round the field would start from a moved-from string.
  ui.begin_text_edit_str(kGoToField, text);
  modal.kind = Modal::GoToTimecode{false, std::move(text)};
}

}  // namespace zinvo
