// The viewer panel: the "Player" card with its header, the start screen or
// the picture with guides, gizmo and badges, and the transport bar with the
// grid and aspect popups; and the scrub bar it shares with the fullscreen
// preview.
#include "zinvo/app/viewer.hpp"

#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/dialog.hpp"
#include "zinvo/app/guides.hpp"
#include "zinvo/app/panels.hpp"

namespace zinvo {

namespace {

namespace glyph {
// Private use code points of the icon font, passed to icon_button() and Ui::icon().
constexpr std::uint32_t grid = 0xE4FF;  // grid-2-x-2
constexpr std::uint32_t ratio = 0xE4E8;
constexpr std::uint32_t scan = 0xE257;
constexpr std::uint32_t maximize = 0xE112;
constexpr std::uint32_t to_start = 0xE457;  // arrow-left-to-line
constexpr std::uint32_t rewind = 0xE147;
constexpr std::uint32_t play = 0xE13C;
constexpr std::uint32_t pause = 0xE12E;
constexpr std::uint32_t fast_forward = 0xE0BD;
constexpr std::uint32_t to_end = 0xE459;  // arrow-right-to-line
constexpr std::uint32_t repeat = 0xE146;
}  // namespace glyph

// Widget ids of the panel.
constexpr std::uint64_t kId = 0x7669657765720000;  // "viewer"
// Each id must stay unique, since the ui tells widgets apart by it, for instance in ui.active and
// in animations.
constexpr std::uint64_t kImportId = kId + 1, kOpenId = kId + 2, kPictureId = kId + 3;
constexpr std::uint64_t kScrubId = kId + 4, kGridId = kId + 5, kAspectId = kId + 6;
constexpr std::uint64_t kSafeId = kId + 7, kFullscreenId = kId + 8, kStartId = kId + 9;
constexpr std::uint64_t kBackId = kId + 10, kPlayId = kId + 11, kForwardId = kId + 12;
constexpr std::uint64_t kEndId = kId + 13, kLoopId = kId + 14;
constexpr std::uint64_t kGridPopup = kId + 20, kAspectPopup = kId + 21;
// First of a run of ids, one per recent project shown; the start screen uses four at most.
constexpr std::uint64_t kRecentRow = kId + 0x100;
// Shared by both popups: the grid popup takes offsets 1 to 8, 10 onwards for its swatches, and 20
// and 21; the aspect popup takes 30 to 34. More than ten swatches would run into 20.
constexpr std::uint64_t kPopupWidget = kId + 0x200;

Color col(const Ui& ui, std::size_t index) { return ui.theme.color(index); }

// The layout's width is divided by the ui scale, so the result can be added to panel coordinates:
// 30 at a scale of 2 gives 15.
float text_width(Ui& ui, std::size_t face, float size, std::string_view text) {
  return ui.text_system.layout_ref(face, size, text).width / ui.scale();
}

void text(Ui& ui, Rect r, std::size_t face, float size, Color c, std::string_view s,
          std::uint32_t align = 0) {
  ui.draw().text(ui.text_system, r, face, size, c, s, align);
}

// A popup toggled by a secondary click on its button: opened when closed or
// another popup is open, closed when it is the open one.
void toggle_popup(Ui& ui, std::uint64_t id) {
  // One id holds the open popup, so opening one replaces the other. The flag set on opening tells
  // close_popup_check() to ignore presses in that same frame.
  if (ui.popup_open && ui.popup_id == id) {
    ui.popup_open = false;
  } else {
    ui.popup_open = true;
    ui.popup_id = id;
    ui.popup_just_opened = true;
  }
}

// Escape, or a primary press outside the popup and its button in a frame
// after the one that opened it, closes the popup.
void close_popup_check(Ui& ui, std::uint64_t id, Rect popup, Rect button) {
  if (ui.popup_open && ui.popup_id == id) {
    const bool escape =
        std::ranges::any_of(ui.keys, [](const KeyChord& k) { return k.kind == KeyKind::Escape; });
    // The button is left out so that a primary click on it can switch the guide while its popup
    // stays open. A secondary click there closes the popup through toggle_popup().
    const bool outside = ui.pressed[kPrimary] && !popup.contains(ui.pointer) &&
                         !button.contains(ui.pointer) && !ui.popup_just_opened;
    // Taken from the queue so that the same Escape is not handled a second time further on.
    if (escape) (void)ui.take_key(KeyKind::Escape);
    if (escape || outside) ui.popup_open = false;
  }
  ui.popup_just_opened = false;
}

// The preferences' value shown × 100 in a slider, stored ÷ 100.
bool percent_slider(Ui& ui, std::uint64_t id, Rect r, float& value, float min, float max) {
  float shown = value * 100;
  if (!ui.slider(id, r, shown, 0.4f, min, max, 0, " %")) return false;
  value = shown / 100;
  return true;
}

// The decode level's resolution label.
std::string_view level_label(std::uint32_t level) {
  // Each level halves the resolution, and 3 or more is shown as an eighth.
  switch (level) {
    case 0:
      return "Full";
    case 1:
      return "\u00bd";
    case 2:
      return "\u00bc";
    default:
      return "\u215b";
  }
}

}  // namespace

// Draws the bar around the centre line y and seeks while it is pressed or dragged. The caller
// supplies the id, so each place that shows a bar keeps its own hover and drag state.
void Editor::scrub_bar(Ui& ui, std::uint64_t id, float x, float w, float y) {
  // At least 1, so an empty project does not divide by zero below.
  const std::int64_t total = std::max<std::int64_t>(project.end_frame(), 1);
  // The hit area is 16 high around a line of 4 to 7, which makes the bar easier to grab.
  const Rect area{x, y - 8, w, 16};
  const Response r = ui.interact(id, area);
  // The active test keeps the bar thick during a drag that has left its area.
  const bool hover = ui.active == id || area.contains(ui.pointer);
  const float a = ui.animate_bool(id, hover);
  // The animation runs from 0 to 1 and takes the line from 4 to 7 high and the knob's radius from
  // 5 to 7.
  const float th = 4 + 3 * a, rad = 5 + 2 * a;
  DrawList& dl = ui.draw();
  dl.fill_rounded({x, y - th / 2, w, th}, th / 2, lighten(col(ui, Theme::field), 0.08f));
  // The division is done in double because a float cannot hold large frame numbers exactly. The
  // clamp keeps the knob on the bar when the playhead lies past the end.
  const float f = std::clamp(
      static_cast<float>(static_cast<double>(playhead) / static_cast<double>(total)), 0.0f, 1.0f);
  dl.fill_rounded({x, y - th / 2, f * w, th}, th / 2, col(ui, Theme::accent));
  dl.fill_rounded({x + f * w - rad, y - rad, 2 * rad, 2 * rad}, rad, rgb(0xffffff));
  if (r.hovered) ui.cursor = CursorKind::Hand;
  // Testing pressed as well makes a plain click jump at once. The bar is already drawn by now, so
  // the knob follows at the next draw.
  if (r.pressed || r.dragging) seek_to(viewer::scrub_frame(ui.pointer.x, x, w, total));
}

// Shows the start screen when the project has no frames and the picture otherwise. If
// render_preview() returns nothing, the stage stays empty; the transport bar is drawn in every
// case.
void Editor::viewer_panel(Ui& ui, Rect rect, const gpu::Device& device, UiRenderer& renderer,
                          gpu::CommandEncoder& encoder) {
  const Settings& st = project.settings;
  // 1. Card and header.
  const PanelCard card = draw_panel_card(ui, rect, "Player");
  // 14 narrower than the card's header, which keeps the text off the right edge.
  const Rect header{card.header.x, card.header.y, card.header.w - 14, card.header.h};
  text(ui, header, face::regular, ui.theme.small_font_size, col(ui, Theme::text_faint),
       viewer::header_text(st), 2);
  // 2. Geometry.
  const viewer::StageLayout stage = viewer::stage_layout(card.content);
  const float top = stage.top;
  ui.draw().fill_rounded(stage.stage, 6, rgb(0x0a0a0b));
  const Rect fit = stage.fit;
  const std::int64_t end = project.end_frame();
  if (end <= 0) {
    // 4. Start screen.
    const float x0 = fit.x + fit.w / 2 - 190, y0 = fit.y + fit.h / 2 - 110;
    text(ui, {x0, y0, 380, 24}, face::semibold, 15, col(ui, Theme::text), "Start editing");
    text(ui, {x0, y0 + 24, 380, 18}, face::regular, 11, col(ui, Theme::text_faint),
         "Drop files anywhere, or import media.");
    if (ui.button(kImportId, {x0, y0 + 52, 140, 28}, "Import Media\u2026").clicked) {
      // An empty list, as when nothing was picked, leaves the project untouched.
      const auto paths =
          dialog::pick_open_paths("Import media", {"Media", std::string(kMediaPatterns)}, true);
      if (!paths.empty()) import_media(paths, true);
    }
    if (ui.button(kOpenId, {x0 + 148, y0 + 52, 140, 28}, "Open Project\u2026").clicked) {
      const auto paths =
          dialog::pick_open_paths("Open project", {"Zinvo project", "*.zinvo"}, false);
      if (!paths.empty()) open_project_file(paths.front());
    }
    // A copy of the clicked path, opened after the loop: opening a project or dropping a missing
    // one may change prefs.recent, which the loop is still reading.
    std::optional<std::string> open_recent;
    if (!prefs.recent.empty()) {
      text(ui, {x0, y0 + 96, 380, 18}, face::semibold, 11, col(ui, Theme::text_faint), "RECENT");
      const std::size_t rows = std::min<std::size_t>(prefs.recent.size(), 4);
      for (std::size_t i = 0; i < rows; ++i) {
        const float y = y0 + 118 + 26 * static_cast<float>(i);
        // Reaches 6 past the 380 wide text block on both sides, so the hover fill has some
        // padding.
        const Rect row{x0 - 6, y, 392, 24};
        const Response r = ui.interact(kRecentRow + i, row);
        if (r.hovered) {
          ui.draw().fill_rounded(row, 4, col(ui, Theme::widget));
          ui.cursor = CursorKind::Hand;
        }
        // The name column shows the file name without its extension, "cut" for "cut.zinvo", and
        // stays blank for a path without a file name. The full path stands beside it.
        const std::filesystem::path path(prefs.recent[i]);
        text(ui, {x0, y, 160, 24}, face::medium, 13, col(ui, Theme::text),
             path.has_filename() ? path.stem().string() : std::string());
        text(ui, {x0 + 164, y, 216, 24}, face::regular, 11, col(ui, Theme::text_faint),
             prefs.recent[i]);
        if (r.clicked) open_recent = prefs.recent[i];
      }
    }
    // The check of File › Open Recent: only a regular file opens (a FIFO
    // would hold the open); a missing one leaves the list.
    if (open_recent && recent_project_is_there(*open_recent, ui.time))
      open_project_file(*open_recent);
  } else if (const auto pic = render_preview(device, renderer, encoder, fit, ui.scale())) {
    // 5. The picture, its guides, the gizmo and the badges.
    const auto [px, py, pw, ph] = *pic;
    if (viewer.image) {
      ui.draw().add_rect(*pic, {0, 0, 1, 1}, {~0u, ~0u, ~0u, ~0u}, 0, 0, DrawMode::Image,
                         *viewer.image);
    }
    // Drawn after the picture and before the gizmo, so the guides cover the one and lie under the
    // other.
    draw_guides(ui, *pic);
    // Ui units per project pixel: a 1920 wide project shown 960 wide gives 0.5. A width of 0 falls
    // back to 1, as s is a divisor below.
    const float s = st.width > 0 ? pw / static_cast<float>(st.width) : 1.0f;
    // Handled before the picture's own clicks, because its result decides who gets a double click:
    // the gizmo when engaged, fullscreen otherwise.
    const bool engaged = transform_gizmo(ui, *pic, s);
    const Response r = ui.interact(kPictureId, *pic);
    if (r.double_clicked && !engaged && !preview_fullscreen) {
      preview_fullscreen = true;
      window_fullscreen_request = true;
    }
    // A double click on the engaged gizmo opens the Text tab and asks for focus on the title,
    // provided the first selected clip is a generated title. Other clips are left alone.
    if (engaged && ui.pressed[kPrimary] && ui.double_click && !selection.empty()) {
      const Clip* first = project.clip(selection.front());
      if (first && first->gen && std::holds_alternative<Title>(first->gen->value)) {
        inspector.tab = "Text";
        inspector.title_focus = first->id;
      }
    }
    // Without the drag test, letting go of a gizmo handle could count as a click and change the
    // selection.
    if (r.clicked && !viewer.gizmo_drag) {
      // The pointer in project pixels from the picture's centre, the space the clip boxes are
      // tested in. At s = 0.5 a pointer 100 right of the centre gives x = 200.
      const Vec2 q{(ui.pointer.x - (px + pw / 2)) / s, (ui.pointer.y - (py + ph / 2)) / s};
      const auto layers = layers_at(project.tracks, media_map, playhead);
      std::optional<std::uint32_t> hit;
      // Walked from the back, so where boxes overlap the last layer in the list wins. A clip
      // without a box cannot be hit.
      for (auto it = layers.rbegin(); it != layers.rend() && !hit; ++it) {
        if (const auto box = gizmo::clip_box(*this, *it->clip)) {
          if (gizmo::box_contains(*box, q)) hit = it->clip->id;
        }
      }
      // Cleared before the hit is looked at, so a click on an empty part of the picture deselects.
      selection.clear();
      if (hit) selection.push_back(*hit);
    }
    if (r.hovered) {
      ui.tooltip = Tooltip{*pic, "Click a picture to select it \u00b7 double-click for fullscreen"};
    }
    if (shuttle) {
      const Rect badge{px + 8, py + 8, 64, 22};
      ui.draw().fill_rounded(badge, 4, 0x99000000u);
      char rate[32];
      // The sign is dropped here and shown by the arrows instead: a rate of -2 reads "◀◀ 2×".
      std::snprintf(rate, sizeof rate, "%.0f\u00d7", std::abs(shuttle->rate));
      text(ui, badge, face::semibold, 11, col(ui, Theme::accent),
           std::string(shuttle->rate < 0 ? "\u25c0\u25c0 " : "\u25b6\u25b6 ") + rate, 1);
    }
    const std::string res = std::string(level_label(decode_level)) + " res";
    // The 12 extra units leave 6 on either side of the text. The badge is placed from the
    // picture's right edge, so it grows leftwards.
    const float bw = text_width(ui, face::medium, 10.5f, res) + 12;
    const Rect badge{px + pw - bw - 8, py + 8, bw, 18};
    ui.draw().fill_rounded(badge, 4, 0x8c000000u);
    text(ui, badge, face::medium, 10.5f, col(ui, Theme::text_dim), res, 1);
  }
  transport_bar(ui, card.content, top);
}

// Lays out the controls under the stage from top down. The readout is measured first because its
// width decides how much of the centre group fits.
void Editor::transport_bar(Ui& ui, Rect content, float top) {
  const Settings& st = project.settings;
  const std::int64_t end = project.end_frame();
  const float x0 = content.x + 10, W = content.w - 20, R = x0 + W;
  // 1. Scrub bar.
  scrub_bar(ui, kScrubId, x0, W, top + 10);
  // 2-4. Readout, duration and the centre group's place.
  const std::string readout = viewer::time_text(st, playhead, prefs.time_display);
  // Measured on each call, as the text's length changes with the playhead and the chosen time
  // format.
  const float tw = text_width(ui, face::mono, 15, readout);
  text(ui, {x0, top + 22, tw + 4, 40}, face::mono, 15, col(ui, Theme::text), readout);
  const std::string duration =
      "/ " + viewer::time_text(st, std::max<std::int64_t>(end, 0), prefs.time_display);
  const float w6 = text_width(ui, face::mono, 12, duration);
  // Decides from the space left where the centre lies and what is dropped: without g.duration the
  // total is hidden, and without g.full the start, end and loop buttons go, while back, play and
  // forward remain.
  const viewer::CentreGroup g = viewer::centre_group(x0, R, content.x + content.w / 2, tw, w6);
  if (g.duration) {
    text(ui, {x0 + tw + 10, top + 23, w6 + 4, 40}, face::mono, 12, col(ui, Theme::text_faint),
         duration);
  }
  // 5. Right cluster.
  const Rect grid_button{R - 118, top + 28, 28, 28};
  const Rect aspect_button{R - 88, top + 28, 28, 28};
  const Response grid = ui.icon_button(kGridId, grid_button, glyph::grid, viewer.show_grid,
                                       "Grid \u00b7 right-click to customise");
  if (grid.clicked) viewer.show_grid = !viewer.show_grid;
  if (grid.secondary_clicked) toggle_popup(ui, kGridPopup);
  // Keeps a stored mode that is too large from indexing past the labels.
  const std::string_view ratio_label =
      guides::kAspects[std::min<std::uint64_t>(prefs.frame_mode, 5)].label;
  const Response aspect = ui.icon_button(
      kAspectId, aspect_button, glyph::ratio, viewer.show_aspect_frame,
      std::string(ratio_label) + " frame \u00b7 right-click for ratio and platform UI");
  if (aspect.clicked) viewer.show_aspect_frame = !viewer.show_aspect_frame;
  if (aspect.secondary_clicked) toggle_popup(ui, kAspectPopup);
  if (ui.icon_button(kSafeId, {R - 58, top + 28, 28, 28}, glyph::scan, viewer.show_safe_areas,
                     "Safe areas")
          .clicked) {
    viewer.show_safe_areas = !viewer.show_safe_areas;
  }
  if (ui.icon_button(kFullscreenId, {R - 28, top + 28, 28, 28}, glyph::maximize, false,
                     tooltip_with_shortcut("Fullscreen", Action::Fullscreen))
          .clicked) {
    // The same two flags that a double click on the picture sets.
    preview_fullscreen = true;
    window_fullscreen_request = true;
  }
  // 6. Centre group.
  const float C = g.c, y = top + 26;
  // One jump of the back and forward buttons, in frames for this project's settings.
  const std::int64_t step = viewer::step_frames(st);
  if (g.full && ui.icon_button(kStartId, {C - 104, y, 32, 32}, glyph::to_start, false,
                               tooltip_with_shortcut("Go to start", Action::GoStart))
                    .clicked) {
    set_playhead(0);
  }
  if (ui.icon_button(
            kBackId, {C - 66, y, 32, 32}, glyph::rewind, false,
            "Back 5 seconds \u00b7 " + keymap.shortcut_label(Action::StepBack) + " steps one frame")
          .clicked) {
    set_playhead(playhead - step);
  }
  {
    // Built by hand instead of with icon_button() to get a filled disc: a radius of 19 on a side
    // of 38 is a full circle.
    const Rect play{C - 19, top + 23, 38, 38};
    const Response r = ui.interact(kPlayId, play);
    const float a = ui.animate_bool(kPlayId, r.hovered);
    const Color accent = col(ui, Theme::accent);
    ui.draw().fill_rounded(play, 19, lerp_color(accent, lighten(accent, 0.15f), a));
    const bool running = playing();
    // The play triangle is heavier on its left, so it is moved 1.5 right to look centred; the
    // pause bars need no shift.
    const Rect icon = running ? play : Rect{play.x + 1.5f, play.y, play.w, play.h};
    ui.icon(icon, running ? glyph::pause : glyph::play, 16, col(ui, Theme::on_accent));
    if (r.hovered) {
      ui.cursor = CursorKind::Hand;
      ui.tooltip = Tooltip{play, tooltip_with_shortcut("Play / Pause", Action::PlayPause)};
    }
    // Comes after the icon was chosen, so the icon changes at the next draw.
    if (r.clicked) play_pause();
  }
  if (ui.icon_button(kForwardId, {C + 34, y, 32, 32}, glyph::fast_forward, false,
                     "Forward 5 seconds \u00b7 " + keymap.shortcut_label(Action::StepForward) +
                         " steps one frame")
          .clicked) {
    set_playhead(playhead + step);
  }
  if (g.full && ui.icon_button(kEndId, {C + 72, y, 32, 32}, glyph::to_end, false,
                               tooltip_with_shortcut("Go to end", Action::GoEnd))
                    .clicked) {
    set_playhead(end);
  }
  if (g.full && ui.icon_button(kLoopId, {C + 116, y, 32, 32}, glyph::repeat, loop_playback,
                               tooltip_with_shortcut("Loop playback", Action::Loop))
                    .clicked) {
    loop_playback = !loop_playback;
  }
  // 7. Level meter.
  if (player && player->shared) {
    // Each peak is loaded once, so the test and the bars use the same values even if the shared
    // ones change meanwhile.
    const float peaks[2] = {player->shared->peak_left.load(), player->shared->peak_right.load()};
    // The meter is hidden while both channels are at or below 0.001, which is -60 dB; one louder
    // channel brings up both bars.
    if (peaks[0] > 0.001f || peaks[1] > 0.001f) {
      for (int i = 0; i < 2; ++i) {
        const float x = R - 138 + 7 * static_cast<float>(i);
        ui.draw().fill_rounded({x, top + 31, 4, 22}, 2, col(ui, Theme::field));
        // The lower bound avoids the logarithm of 0 and stops at -100 dB, well under the meter's
        // range.
        const float db = 20 * std::log10(std::max(peaks[i], 0.00001f));
        // Maps -48 to 0 dB onto the 22 units of the trough. A peak of 0.5 is about -6 dB and gives
        // a bar 19.2 high, in amber, as it lies between -12 and -3.
        const float h = std::clamp((db + 48) / 48, 0.0f, 1.0f) * 22;
        const Color c = db > -3 ? rgb(0xe5534b) : db > -12 ? rgb(0xe8a33d) : rgb(0x5bbf7a);
        ui.draw().fill_rounded({x, top + 53 - h, 4, h}, 2, c);
      }
    }
  }
  // 8, 9. Popups.
  grid_popup(ui, R, top, grid_button);
  // Both popup calls come after the buttons that toggle them and are made whether or not a popup
  // is open, since they also do the closing check.
  aspect_popup(ui, R, top, aspect_button);
}

void Editor::grid_popup(Ui& ui, float R, float top, Rect button) {
  // The popup's foot lies at top + 22, just above the buttons at top + 28. The lower bounds of 4
  // keep it from leaving the window at the left or top.
  const Rect rect{std::max(R - 350, 4.0f), std::max(top - 264, 4.0f), 260, 286};
  if (ui.popup(kGridPopup, rect)) {
    const float px = rect.x + 14, py = rect.y + 12;
    const Color dim = col(ui, Theme::text_dim);
    const float label = ui.theme.small_font_size + 0.5f;
    text(ui, {px, py, 232, 20}, face::semibold, 13, col(ui, Theme::text), "Grid");
    ui.checkbox(kPopupWidget + 1, {px + 172, py, 60, 20}, viewer.show_grid, "Show");
    auto row_label = [&](float y, std::string_view s) {
      text(ui, {px, y, 110, 24}, face::regular, label, dim, s);
    };
    // Edits a whole number through a float slider. Rounding and clamping keep the stored count
    // within 1 to 16, so no division by zero can come from here.
    auto count_slider = [&](std::uint64_t id, float y, std::string_view name,
                            std::uint32_t& value) {
      row_label(y, name);
      float v = static_cast<float>(value);
      if (ui.slider(id, {px + 110, y, 122, 24}, v, 0.05f, 1, 16, 0, "")) {
        value = static_cast<std::uint32_t>(std::clamp(std::round(v), 1.0f, 16.0f));
      }
      // Dragging a count turns the grid on, so that its effect can be seen.
      if (ui.active == id) viewer.show_grid = true;
    };
    count_slider(kPopupWidget + 2, py + 28, "Columns", prefs.grid_cols);
    count_slider(kPopupWidget + 3, py + 56, "Rows", prefs.grid_rows);
    row_label(py + 84, "Margin");
    // Writes straight into the preference. The limit of 45 per side leaves at least the middle 10
    // % for the grid.
    ui.slider(kPopupWidget + 4, {px + 110, py + 84, 122, 24}, prefs.grid_margin, 0.1f, 0, 45, 0,
              " %");
    row_label(py + 112, "Thickness");
    ui.slider(kPopupWidget + 5, {px + 110, py + 112, 122, 24}, prefs.grid_width, 0.02f, 0.5f, 6, 1,
              " px");
    row_label(py + 140, "Opacity");
    percent_slider(ui, kPopupWidget + 6, {px + 110, py + 140, 122, 24}, prefs.grid_opacity, 5, 100);
    row_label(py + 168, "Color");
    for (std::size_t i = 0; i < guides::kGridColors.size(); ++i) {
      const Rect sw{px + 110 + 26 * static_cast<float>(i), py + 170, 20, 20};
      ui.draw().fill_rounded(sw, 4, rgb(guides::kGridColors[i]));
      // An index outside the palette marks no swatch, though the guides then draw with the last
      // colour.
      if (prefs.grid_color == i) {
        // 2 larger on each side than the swatch, so the mark forms a ring around it.
        ui.draw().stroke_rect({sw.x - 2, sw.y - 2, 24, 24}, 5, 1.5f, col(ui, Theme::accent));
      } else {
        ui.draw().stroke_rect(sw, 4, 1, col(ui, Theme::border));
      }
      if (ui.interact(kPopupWidget + 10 + i, sw).clicked) prefs.grid_color = i;
    }
    ui.checkbox(kPopupWidget + 7, {px, py + 198, 116, 22}, prefs.grid_diagonals, "Diagonals");
    ui.checkbox(kPopupWidget + 8, {px + 116, py + 198, 116, 22}, prefs.grid_center, "Center mark");
    // Sets the plain look in full, apart from the colour and whether the grid is shown.
    if (ui.button(kPopupWidget + 20, {px, py + 228, 110, 24}, "Thirds").clicked) {
      prefs.grid_cols = prefs.grid_rows = 3;
      prefs.grid_margin = 0;
      prefs.grid_width = 1.0f;
      prefs.grid_opacity = 0.45f;
      prefs.grid_diagonals = prefs.grid_center = false;
    }
    // Changes just the counts and the opacity; margin, thickness, diagonals and centre mark stay
    // as they were.
    if (ui.button(kPopupWidget + 21, {px + 118, py + 228, 114, 24}, "Fine 6 \u00d7 6").clicked) {
      prefs.grid_cols = prefs.grid_rows = 6;
      prefs.grid_opacity = 0.3f;
    }
    // Later widgets must not be drawn on the popup's layer, so the base is made current again.
    ui.layer = kLayerBase;
  }
  // Outside the branch so that the just-opened flag is cleared on every call, even with this popup
  // closed.
  close_popup_check(ui, kGridPopup, rect, button);
}

// Picks the aspect ratio, the opacity of the bands and the mock interface. Its foot lies at top +
// 22 like the grid popup's.
void Editor::aspect_popup(Ui& ui, float R, float top, Rect button) {
  const Rect rect{std::max(R - 340, 4.0f), std::max(top - 192, 4.0f), 280, 214};
  if (ui.popup(kAspectPopup, rect)) {
    const float qx = rect.x + 14, qy = rect.y + 12;
    text(ui, {qx, qy, 252, 20}, face::semibold, 13, col(ui, Theme::text), "Aspect frame");
    ui.checkbox(kPopupWidget + 30, {qx + 192, qy, 60, 20}, viewer.show_aspect_frame, "Show");
    // The six ratios are split over two rows: modes 0 to 2 here and 3 to 5 in the next. Their
    // order must match guides::kAspects, as the position is stored as the mode.
    static const std::string first[] = {"9:16", "1:1", "4:5"};
    static const std::string second[] = {"4:3", "2.39:1", "1.85:1"};
    // A working copy. A mode of 3 or more matches none of this row's three segments.
    std::size_t a = prefs.frame_mode;
    if (ui.segmented(kPopupWidget + 31, {qx, qy + 28, 252, 26}, a, first)) {
      prefs.frame_mode = a;
      viewer.show_aspect_frame = true;
    }
    // Read after the first row had its turn, so both rows agree at once. Mode 4 gives 1, the
    // middle segment; a mode of the first row gives 99, which matches no segment.
    std::size_t b = prefs.frame_mode >= 3 ? prefs.frame_mode - 3 : 99;
    if (ui.segmented(kPopupWidget + 32, {qx, qy + 58, 252, 26}, b, second)) {
      prefs.frame_mode = b + 3;
      viewer.show_aspect_frame = true;
    }
    text(ui, {qx, qy + 94, 110, 24}, face::regular, ui.theme.small_font_size + 0.5f,
         col(ui, Theme::text_dim), "Borders");
    percent_slider(ui, kPopupWidget + 33, {qx + 110, qy + 94, 142, 24}, prefs.frame_opacity, 20,
                   100);
    text(ui, {qx, qy + 126, 252, 20}, face::regular, ui.theme.small_font_size + 0.5f,
         col(ui, Theme::text_dim), "Show the app's interface");
    static const std::string platforms[] = {"None", "Shorts", "TikTok", "Reels"};
    std::size_t p = prefs.platform;
    if (ui.segmented(kPopupWidget + 34, {qx, qy + 148, 252, 26}, p, platforms)) {
      prefs.platform = p;
      // The interface is drawn just inside a visible aspect frame, and the layouts are made for a
      // tall one, so choosing a platform turns the frame on and selects 9:16. "None" leaves both
      // as they are.
      if (p != 0) {
        viewer.show_aspect_frame = true;
        prefs.frame_mode = 0;
      }
    }
    ui.layer = kLayerBase;
  }
  close_popup_check(ui, kAspectPopup, rect, button);
}

}  // namespace zinvo
