// The timeline panel: its card and toolbar, the layout of the clip area, the
// wheel, scroll and playhead follow, the ruler with marks and markers, the
// track rows and headers, the clip-area overlays, the clip pass, the pointer
// step with its drags, menus and drops, the playhead and the vertical
// scrollbar.
#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/panels.hpp"
#include "zinvo/app/timeline.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {
namespace {

using timeline::frame_at;
using timeline::frame_x;

// Fixed widget ids of the panel.
constexpr std::uint64_t kIdBase = 0x7157'1000'0000'0000ull;
// These ids tie a widget to its interaction state from frame to frame, so they must stay distinct.
// kTrackButtons isn't used directly; the buttons of each track derive child ids from it.
constexpr std::uint64_t kSelectTool = kIdBase + 1, kBladeTool = kIdBase + 2,
                        kSnapping = kIdBase + 3, kLinked = kIdBase + 4, kSplit = kIdBase + 5,
                        kDelete = kIdBase + 6, kUndo = kIdBase + 7, kRedo = kIdBase + 8,
                        kCaptions = kIdBase + 9, kZoomFit = kIdBase + 10, kZoomIn = kIdBase + 11,
                        kZoomOut = kIdBase + 12, kRuler = kIdBase + 13, kScrollbar = kIdBase + 14,
                        kTrackButtons = kIdBase + 15, kClipArea = kIdBase + 16;

// Icons of the lucide face.
namespace glyph {
constexpr std::uint32_t pointer = 0xE1C3, scissors = 0xE14E, magnet = 0xE2B5, link = 0xE102,
                        split = 0xE440, trash = 0xE18E, undo = 0xE2A1, redo = 0xE2A0,
                        maximize = 0xE112, zoom_in = 0xE1B6, zoom_out = 0xE1B7, lock_open = 0xE10C,
                        lock = 0xE10B, volume = 0xE1AB, volume_x = 0xE1AC, eye = 0xE0BA,
                        eye_off = 0xE0BB, film = 0xE0D0;
}

// Divides the laid-out width by the interface scale to get the units that the panel's rectangles
// use. The lower bound of 0.001 keeps a scale of zero from causing a division by zero.
float text_width(Ui& ui, std::size_t face, float size, std::string_view text) {
  return ui.text_system.layout(face, size, text).width / std::max(ui.scale(), 1e-3f);
}

// Alpha as a whole byte of 255 × f, truncated.
Color alpha_of(Color c, float f) { return with_alpha(c, f); }
// Replaces the top byte and keeps the lower three. The alpha must be 0 to 255: 25 gives 0x19 in
// the top byte, but 256 would be shifted out and leave 0.
Color with_byte_alpha(Color c, std::uint32_t a) { return (c & 0x00ffffffu) | (a << 24); }

// Draws each control and acts on its click in the same call. The left group is placed from x0 and
// the zoom buttons from the right edge, so the two grow apart as the panel widens.
void toolbar(Editor& e, Ui& ui, Rect hdr) {
  DrawList& d = ui.draw();
  const Theme& th = ui.theme;
  const float y0 = hdr.y + (hdr.h - 26) / 2;
  const float x0 = hdr.x + 92;
  const auto button = [&](std::uint64_t id, float x, std::uint32_t icon, bool selected,
                          const std::string& tip) {
    return ui.icon_button(id, {x, y0, 28, 26}, icon, selected, tip).clicked;
  };
  if (button(kSelectTool, x0, glyph::pointer, !e.blade_tool,
             e.tooltip_with_shortcut("Selection tool", Action::ToolSelect))) {
    e.blade_tool = false;
  }
  if (button(kBladeTool, x0 + 30, glyph::scissors, e.blade_tool,
             e.tooltip_with_shortcut("Blade tool", Action::ToolBlade))) {
    e.blade_tool = true;
  }
  if (button(kSnapping, x0 + 68, glyph::magnet, e.snapping,
             e.tooltip_with_shortcut("Snapping", Action::Snapping))) {
    e.snapping = !e.snapping;
  }
  if (button(kLinked, x0 + 98, glyph::link, e.linked_selection,
             e.tooltip_with_shortcut("Linked selection", Action::LinkedSelection))) {
    e.linked_selection = !e.linked_selection;
  }
  if (button(kSplit, x0 + 136, glyph::split, false,
             e.tooltip_with_shortcut("Split at playhead", Action::Split))) {
    e.split_at_playhead();
  }
  const std::string delete_tip = e.tooltip_with_shortcut("Delete", Action::Delete) + " · " +
                                 e.tooltip_with_shortcut("Ripple delete", Action::RippleDelete);
  // Shift is read at the moment of the click and passed on, so this one button serves both delete
  // commands named in its tooltip.
  if (button(kDelete, x0 + 166, glyph::trash, false, delete_tip)) e.delete_selection(ui.shift);
  if (button(kUndo, x0 + 196, glyph::undo, false, e.tooltip_with_shortcut("Undo", Action::Undo))) {
    e.undo();
  }
  if (button(kRedo, x0 + 226, glyph::redo, false, e.tooltip_with_shortcut("Redo", Action::Redo))) {
    e.redo();
  }
  // The separators sit midway between button groups: the blade button ends at 30 + 28 = 58 and
  // snapping starts at 68, which gives 63.
  for (const float sx : {63.0f, 131.0f, 259.0f}) {
    d.fill_rect({x0 + sx, hdr.y + 8, 1, 14}, th.color(Theme::border));
  }

  // The captions button.
  const bool running = e.jobs.captions_running;
  // The job counts as stopping once its cancel flag is set but it still runs. The pointer is
  // tested first because a running job may have no flag here.
  const bool stopping = running && e.jobs.caption_cancel && e.jobs.caption_cancel->load();
  // The width comes from a fixed sample text and not from the live label, so the button doesn't
  // change size as the percentage grows. The extra 42 is the text's offset of 32 plus 10 on the
  // right.
  const float bw = text_width(ui, face::medium, th.font_size,
                              running ? "Downloading model 100%" : "Auto captions") +
                   42;
  const Rect br{x0 + 264, y0, bw, 26};
  const Response resp = ui.interact(kCaptions, br);
  const float t = ui.animate_bool(kCaptions, resp.hovered);
  const std::string label = timeline::captions_label(running, stopping, e.captions.stage,
                                                     e.captions.fraction, resp.hovered);
  Color ink;
  if (running) {
    const Color accent = th.color(Theme::accent);
    d.fill_rounded(br, th.radius, alpha_of(accent, std::clamp(0.14f + 0.08f * t, 0.0f, 1.0f)));
    // The progress strip waits until the stage has left 0. Its fraction is clamped so that it
    // can't run past the button's edges.
    if (e.captions.stage != 0) {
      d.fill_rounded(
          {br.x + 3, br.y + 23, (bw - 6) * std::clamp(e.captions.fraction, 0.0f, 1.0f), 2}, 1,
          accent);
    }
    ink = accent;
    // Asks for another frame while the job runs, so that its progress shows without any input.
    ui.repaint = true;
  } else {
    if (t > 0) d.fill_rounded(br, th.radius, alpha_of(th.color(Theme::widget_hover), t));
    ink = lerp_color(th.color(Theme::text_dim), th.color(Theme::text), t);
  }
  d.stroke_rect({br.x + 7, br.y + 7, 19, 12}, 2.5f, 1.2f, ink);
  d.text(ui.text_system, {br.x + 7, br.y + 7, 19, 12}, face::semibold, 8.5f, ink, "CC", 1);
  d.text(ui.text_system, {br.x + 32, br.y, bw - 32, 26}, face::medium, th.font_size, ink, label, 0);
  if (resp.hovered) {
    ui.cursor = CursorKind::Hand;
    if (!stopping) {
      ui.tooltip =
          Tooltip{br, running ? "Stop — the captions made so far stay"
                              : "Write timed captions from the audio, styled and animated"};
    }
  }
  if (resp.clicked) {
    if (running) {
      // A click during a run only raises the flag. The job ends in its own time, and until then
      // the next frames see stopping as true and show no tooltip.
      if (e.jobs.caption_cancel) e.jobs.caption_cancel->store(true);
      ui.repaint = true;
    } else {
      e.open_auto_captions(ui.time);
    }
  }

  // The zoom buttons at the right end.
  const float r = hdr.x + hdr.w;
  if (button(kZoomFit, r - 36, glyph::maximize, false,
             e.tooltip_with_shortcut("Zoom to fit", Action::ZoomFit))) {
    e.zoom_to_fit();
  }
  if (button(kZoomIn, r - 66, glyph::zoom_in, false,
             e.tooltip_with_shortcut("Zoom in", Action::ZoomIn))) {
    e.zoom_timeline(1.5);
  }
  if (button(kZoomOut, r - 96, glyph::zoom_out, false,
             e.tooltip_with_shortcut("Zoom out", Action::ZoomOut))) {
    // The factor is the reciprocal of the zoom-in factor 1.5, so one step in and one step out
    // cancel out unless a zoom limit cuts in.
    e.zoom_timeline(2.0 / 3.0);
  }

  // The job pill, left of Zoom out.
  if (const auto pill = timeline::job_pill(e)) {
    const std::string text = pill->text();
    const float tw = text_width(ui, face::medium, th.small_font_size, text);
    // The pill is placed from its right end, 10 left of the zoom-out button, so a longer text
    // makes it grow leftwards.
    const float cy = hdr.y + hdr.h / 2, pw = tw + 30, px = r - 96 - 10 - pw;
    const Color accent = th.color(Theme::accent);
    d.fill_rounded({px, cy - 11, pw, 22}, 11, th.color(Theme::field));
    // The fill is never narrower than 22, the pill's height, so its rounded ends of radius 11 keep
    // their shape. At a width of 100 and a progress of 0.1 it is 22 wide, not 10.
    d.fill_rounded({px, cy - 11, std::max(pw * std::clamp(pill->progress, 0.0f, 1.0f), 22.0f), 22},
                   11, alpha_of(accent, 0.22f));
    d.fill_rounded({px + 10, cy - 3, 6, 6}, 3, accent);
    d.text(ui.text_system, {px + 22, cy - 11, tw + 4, 22}, face::medium, th.small_font_size,
           th.color(Theme::text), text, 0);
    ui.repaint = true;
  }
}

}  // namespace

// Lays out, handles input and draws in one pass per frame, so the order of the steps matters.
// Toolbar zoom, pending fit, wheel, clamping and follow change the view first; the ruler and the
// clips then convert frames to x with the settled values. Overlays and popups come after the clips
// they have to cover.
void Editor::timeline_panel(Ui& ui, Rect rect) {
  DrawList& d = ui.draw();
  const Theme& th = ui.theme;
  const Color accent = th.color(Theme::accent);
  TimelineView& v = timeline.view;

  // 1-2. Card and toolbar.
  const PanelCard card = draw_panel_card(ui, rect, "Timeline");
  toolbar(*this, ui, card.header);

  // 3. Layout.
  const Rect c = card.content;
  const auto regions = timeline::layout(c, v);
  const float hw = regions.header_w, W = regions.clip_area.w, H = regions.clip_area.h;
  const float cy = c.y;
  const std::int64_t end = project.end_frame();

  // 4. Fit pending.
  if (fit_pending && end >= 1 && v.width > 50) {
    // The request stays pending until the project has at least one frame and the view is wider
    // than 50, so a fit asked for on an empty timeline happens once there is something to fit.
    fit_pending = false;
    timeline::zoom_to_fit(v, end);
  }

  // 5. Rows.
  float total = 0;
  // Also fills total with the height of the rows together. The wheel, the scrollbar lane and the
  // scrollbar itself compare it with the visible height H.
  const auto rows = timeline::track_rows(project, c, v, prefs.track_height, total);

  // 6. Wheel.
  const Vec2 p = ui.pointer;
  // An open popup keeps the wheel for itself. The lowest 6 units of the panel are left out, just
  // as they are in the playhead's clip.
  if (!ui.popup_open && c.x <= p.x && p.x < c.x + c.w && c.y <= p.y && p.y < c.y + c.h - 6) {
    if (timeline::apply_wheel(v, {ui.wheel.x, ui.wheel.y, ui.shift, ui.ctrl}, p.x,
                              prefs.wheel_zooms, total, H)) {
      // The wheel is cleared only when the timeline has used it, so that nothing handled later in
      // the frame scrolls by the same movement.
      ui.wheel = {};
    }
  }

  // 7. Scroll clamp and follow.
  timeline::clamp_scroll(v, end, playhead);
  // Comes after the clamp and runs only during playback or shuttle, so a user who scrolls away
  // while stopped isn't pulled back to the playhead.
  if (playing() || shuttle) timeline::follow_playhead(v, playhead, prefs.follow);

  // 8. Ruler, marks and markers.
  const double fps = timeline_fps(project.settings);
  d.fill_rect(regions.ruler, th.color(2));
  d.fill_rect({c.x, v.top - 1, c.w, 1}, th.color(Theme::popup_border));
  d.text(ui.text_system, {c.x + 10, cy, 152, 26}, face::mono, th.font_size, accent,
         timeline::readout(playhead, project.settings, prefs.time_display), 0);
  const Rect ruler{v.left, cy, W, 26};
  d.push_clip(ruler);
  // The spacing of the major ticks is also passed to tick_label, so the form of a label can depend
  // on the zoom.
  const double major = timeline::major_step(fps, v.px_per_frame);
  const Color minor_ink = lighten(th.color(Theme::border), 0.1f);
  for (const auto& tick : timeline::ruler_ticks(v, W, fps)) {
    const float th_px = tick.major ? 10 : 5;
    d.fill_rect({tick.x, cy + 26 - th_px, 1, th_px},
                tick.major ? th.color(Theme::text_faint) : minor_ink);
    if (!tick.major) continue;
    const std::string label = timeline::tick_label(tick.t, major, fps, prefs.time_display);
    // A label that would cross the right edge is left out instead of being cut. With the edge at
    // 970 the limit is 968: a label 40 wide at 930 would end at 974 and is dropped, while its tick
    // stays.
    if (tick.xf + 4 + text_width(ui, face::mono, 9.5f, label) <= v.left + W - 2) {
      d.text(ui.text_system, {tick.xf + 4, cy + 1, 100, 14}, face::mono, 9.5f,
             th.color(Theme::text_faint), label, 0);
    }
  }
  // The band needs both marks in the right order. The loop below draws each mark on its own, so a
  // single or reversed mark is still visible.
  if (in_mark && out_mark && *out_mark > *in_mark) {
    const float a = frame_x(v, static_cast<double>(*in_mark)),
                b = frame_x(v, static_cast<double>(*out_mark));
    d.fill_rect({a, cy + 22, b - a, 4}, alpha_of(accent, 0.8f));
  }
  for (const auto& mark : {in_mark, out_mark}) {
    if (mark) d.fill_rect({frame_x(v, static_cast<double>(*mark)) - 0.5f, cy, 1, 26}, accent);
  }
  for (const auto& m : project.markers) {
    // Rounded to a whole unit so that the one-unit stem and the head built around the same x stay
    // aligned while scrolling.
    const float x = std::round(frame_x(v, static_cast<double>(m.at)));
    const Color col = timeline::marker_color(m.color);
    const Vec2 pent[] = {
        {x - 5, cy + 1}, {x + 5, cy + 1}, {x + 5, cy + 8}, {x, cy + 12}, {x - 5, cy + 8}};
    d.fill_convex(pent, col);
    d.fill_rect({x, cy + 12, 1, 14}, with_byte_alpha(col, 0xcc));
  }
  d.pop_clip();
  {
    const Response r = ui.interact(kRuler, ruler);
    // marker_under is given only an x, so the ruler test has to supply the vertical limit. Without
    // it a pointer down among the clips could hit a marker.
    const auto hit = ruler.contains(p) ? timeline::marker_under(project, v, p.x) : std::nullopt;
    if (r.hovered) {
      ui.cursor = CursorKind::Hand;
      if (hit)
        ui.tooltip = Tooltip{ruler, "Marker · double-click to recolour · right-click to remove"};
    }
    if (hit) {
      // The frame is copied before the edits, since toggling a marker changes the very list it was
      // read from. The branches go from secondary click to double click to plain press, so one
      // event leads to one action.
      const std::int64_t at = project.markers[*hit].at;
      if (r.secondary_clicked) {
        edit_with_undo([&](Project& pr) { pr.toggle_marker(at); });
      } else if (r.double_clicked) {
        edit_with_undo([&](Project& pr) {
          auto& col = pr.markers[*hit].color;
          // Steps through the colours 0 to 5 and wraps, so 4 becomes 5 and 5 becomes 0.
          col = static_cast<std::uint8_t>((col + 1) % 6);
        });
      } else if (r.pressed) {
        // A marker may lie past the last clip. With one at 500 and the project ending at 300, the
        // playhead goes to 300.
        const std::int64_t f = std::clamp<std::int64_t>(at, 0, end);
        if (f != playhead) set_playhead(f);
      }
    } else if (r.pressed) {
      // Only records the drag. pointer_step runs later in this same call and finds it already set.
      timeline.drag = TimelineDrag{TimelineDrag::Scrub{}};
    }
  }

  // 9. Row backgrounds and track headers.
  d.push_clip({c.x, v.top, c.w, H});
  for (const auto& row : rows) {
    const bool audio = project.tracks[row.track].kind == TrackKind::Audio;
    const Color bg = audio ? darken(th.color(2), 0.06f) : th.color(2);
    d.fill_rect({v.left, row.y + 1, W, row.height - 2}, bg);
  }
  // A second, narrower clip for the header column, nested in the one for all rows. That is why two
  // pops follow the loop.
  d.push_clip({c.x, v.top, hw, H});
  for (const auto& row : rows) {
    const Track& track = project.tracks[row.track];
    const bool audio = track.kind == TrackKind::Audio;
    const float y = row.y, h = row.height;
    d.fill_rounded({c.x + 6, y + 1, hw - 10, h - 2}, 6, lighten(th.color(2), 0.03f));
    d.fill_rounded({c.x + 14, y + 1 + (h - 2) / 2 - 7, 3, 14}, 1.5f,
                   lighten(th.color(audio ? 18 : 17), 0.2f));
    d.text(ui.text_system, {c.x + 24, y + 1, 40, h - 2}, face::semibold, th.font_size,
           th.color(Theme::text), track.name, 0);
    // The ids derive from the track's own id and not from its row, so the state of a button stays
    // with its track when rows change places.
    const std::uint64_t base = child_id(kTrackButtons, track.id);
    const float by = y + (h - 24) / 2;
    const std::uint32_t id = track.id;
    // Takes a pointer to the flag, so that lock, mute and hide share one undoable edit. The track
    // is looked up again by id inside the edit, and edit(i) is called just for the match.
    const auto toggle = [&](bool Track::*flag) {
      edit_with_undo([&](Project& pr) {
        for (std::size_t i = 0; i < pr.tracks.size(); ++i) {
          if (pr.tracks[i].id != id) continue;
          auto& t = pr.tracks.edit(i);
          t.*flag = !(t.*flag);
        }
      });
    };
    if (ui.icon_button(child_id(base, 1), {v.left - 36, by, 24, 24},
                       track.lock ? glyph::lock : glyph::lock_open, track.lock, "Lock track")
            .clicked) {
      toggle(&Track::lock);
    }
    // Mute and hide share one place in the header: audio tracks get the first, other tracks the
    // second. Their child ids differ, 2 and 3.
    if (audio) {
      if (ui.icon_button(child_id(base, 2), {v.left - 62, by, 24, 24},
                         track.mute ? glyph::volume_x : glyph::volume, track.mute, "Mute track")
              .clicked) {
        toggle(&Track::mute);
      }
    } else if (ui.icon_button(child_id(base, 3), {v.left - 62, by, 24, 24},
                              track.hide ? glyph::eye_off : glyph::eye, track.hide,
                              "Show / hide track")
                   .clicked) {
      toggle(&Track::hide);
    }
  }
  d.pop_clip();
  d.pop_clip();

  // 10. Clip-area overlays.
  const Rect area{v.left, v.top, W, H};
  d.push_clip(area);
  if (in_mark && out_mark && *in_mark < *out_mark) {
    const float a = frame_x(v, static_cast<double>(*in_mark)),
                b = frame_x(v, static_cast<double>(*out_mark));
    d.fill_rect({a, v.top, b - a, H}, with_byte_alpha(accent, 12));
  }
  // Cleared every frame before the pointer and drop steps run, so a snap line from an earlier
  // frame can't linger.
  timeline.snap_indicator.reset();
  // A gap that clips have since been dropped or pasted into, or that an
  // edit has moved, is no longer the empty stretch that was selected.
  if (timeline.selected_gap) {
    const TrackGap& g = *timeline.selected_gap;
    // Both ends must still match. If the gap was 100 to 200 and a clip now covers 150 to 180,
    // gap_at(100) ends at 150 and the selection is dropped. An occupied start gives no gap at all,
    // which differs too.
    if (project.gap_at(g.track, g.start) !=
        std::optional<std::pair<std::int64_t, std::int64_t>>{std::pair{g.start, g.end}}) {
      timeline.selected_gap.reset();
    }
  }
  if (timeline.selected_gap) {
    for (const auto& row : rows) {
      if (row.track != timeline.selected_gap->track) continue;
      const float gx = frame_x(v, static_cast<double>(timeline.selected_gap->start));
      // The length is multiplied by the zoom in double and narrowed last: 48 frames at 2.5 units
      // per frame give 120.
      const Rect gap{gx, row.y + 2,
                     static_cast<float>(static_cast<double>(timeline.selected_gap->end -
                                                            timeline.selected_gap->start) *
                                        v.px_per_frame),
                     row.height - 4};
      d.fill_rounded(gap, 4, alpha_of(accent, 0.14f));
      d.stroke_rect(gap, 4, 1, alpha_of(accent, 0.7f));
    }
  }
  // The hint needs every track to be empty, and it gives way while media is dragged from the
  // browser.
  bool any_clip = false;
  for (const auto& t : project.tracks) any_clip = any_clip || t.clips.size() > 0;
  if (!any_clip && !browser.drag_media) {
    const float m = v.top + H / 2;
    ui.icon({v.left, m - 34, W, 24}, glyph::film, 20, th.color(Theme::text_faint));
    d.text(ui.text_system, {v.left, m - 8, W, 20}, face::medium, th.font_size,
           th.color(Theme::text_dim), "Drop media here to start", 1);
    d.text(ui.text_system, {v.left, m + 12, W, 18}, face::regular, th.small_font_size,
           th.color(Theme::text_faint),
           "or import files (" + keymap.shortcut_label(Action::Import) + ")", 1);
  }

  // 11. Clips.
  for (const auto& row : rows) {
    const TrackKind kind = project.tracks[row.track].kind;
    // The loop walks a copy, so a change to the track's clip list during drawing couldn't
    // invalidate the iteration.
    const std::vector<Clip> clips(project.tracks[row.track].clips.begin(),
                                  project.tracks[row.track].clips.end());
    for (const Clip& clip : clips) {
      const auto r = timeline::clip_rect(v, row, clip, W);
      if (!r) continue;
      // Part of a clip may lie outside the visible area, so its own rectangle isn't enough. A drag
      // or an active widget also suppresses the hover, which keeps clips from lighting up as the
      // pointer passes them.
      const bool hover =
          r->contains(p) && c.contains(p) && area.contains(p) && !timeline.drag && ui.active == 0;
      draw_timeline_clip(ui, clip, kind, *r, area, hover);
    }
  }

  // 12. Pointer interaction over the clip area, drags, menus and drops. The
  // scrollbar keeps its lane while the rows overflow; a modal dialog or the
  // export window, drawn later over the whole window, keeps the press from
  // its first frame on.
  {
    timeline::PointerInput in;
    // Read before the interact call below, because that call can itself make the clip area the
    // active widget.
    in.hover_allowed = ui.active == 0;
    // The rectangle has to equal the one passed to ui.scrollbar at the end of the panel; otherwise
    // a press near the edge would reach the wrong one of the two.
    const bool over_scrollbar = total > H && Rect{v.left + W - 8, v.top + 2, 6, H - 4}.contains(p);
    const bool covered = export_window.open || !modal.is_none();
    // An empty rectangle can't be hovered or pressed, so the clip area gives up the press while
    // its id is still used in this frame.
    const Response r = ui.interact(kClipArea, over_scrollbar || covered ? Rect{} : area);
    in.pointer = p;
    in.inside = area.contains(p) && c.contains(p) && !covered;
    in.hovered = r.hovered;
    in.pressed = r.pressed;
    in.double_click = r.double_clicked;
    in.secondary = r.secondary_clicked;
    // The button state is taken straight from the interface, unlike pressed, so a drag can go on
    // after the pointer has left the clip area.
    in.held = ui.held[kPrimary];
    in.ctrl = ui.ctrl, in.shift = ui.shift, in.alt = ui.alt;
    in.transition_popup_open = ui.popup_open && ui.popup_id == timeline::kTransitionPopupId;
    in.media_drag = browser.drag_media.has_value();
    // Returns requests instead of drawing: cursor, tooltip, blade line, marquee, drag label and
    // popup are carried out below, where their layers and order are decided.
    const auto req = timeline::pointer_step(*this, in, rows, W);
    if (req.cursor) ui.cursor = *req.cursor;
    // A transition label's own hint, set while the clip was drawn, stays.
    if (req.tooltip && !ui.tooltip) ui.tooltip = req.tooltip;
    if (req.blade_frame) {
      d.fill_rect({frame_x(v, static_cast<double>(*req.blade_frame)) - 0.5f, v.top, 1, H},
                  th.color(21));
    }
    // ui.draw() follows the current layer, so the layer is switched before o is fetched and
    // restored afterwards. d still refers to the earlier list, which is why its pop_clip balances
    // the push made for the clip area.
    const std::uint8_t layer = ui.layer;
    ui.layer = kLayerOverlay;
    DrawList& o = ui.draw();
    if (req.marquee) {
      o.fill_rect(*req.marquee, alpha_of(accent, 0.08f));
      o.stroke_rect(*req.marquee, 0, 1, alpha_of(accent, 0.8f));
    }
    if (req.drag_label) {
      const float bw = req.volume_label ? 74 : 110;
      o.fill_rounded({p.x + 12, p.y - 30, bw, 22}, 4, th.color(Theme::popup_fill));
      o.text(ui.text_system, {p.x + 18, p.y - 30, bw - 10, 22}, face::mono, 11,
             th.color(Theme::text), *req.drag_label, 0);
    }
    ui.layer = layer;
    d.pop_clip();
    // The snap line, over the ruler and the clip area.
    if (timeline.drag && timeline.snap_indicator) {
      d.push_clip(c);
      d.fill_rect(
          {frame_x(v, static_cast<double>(*timeline.snap_indicator)) - 0.5f, cy, 1, v.top + H - cy},
          th.color(11));
      d.pop_clip();
    }
    // The undo snapshot is committed once no widget is active and no text is being edited, so a
    // whole drag, such as one of the viewer's gizmo, becomes a single undo step.
    if (pending_undo && ui.active == 0 && !ui.text_edit) commit_pending_undo();
    // The request is turned into an open popup before menus_step runs, so the menu appears in the
    // frame of the click.
    timeline::open_popup(ui, req.popup);
    timeline::menus_step(*this, ui);
    timeline::drops_step(*this, ui, rows, area);
  }

  // 13. Playhead and scrollbar.
  const float px = frame_x(v, static_cast<double>(playhead));
  if (v.left - 1 <= px && px <= v.left + W) {
    const Color red = th.color(12);
    // The clip reaches 8 past both sides, since the head extends 6 from its centre and would
    // otherwise be cut at the first and last visible frame.
    d.push_clip({v.left - 8, cy, W + 16, c.h - 6});
    d.fill_rect({px - 3.5f, cy + 10, 7, c.h - 16}, with_byte_alpha(red, 25));
    d.fill_rect({px - 0.5f, cy + 10, 1, c.h - 16}, red);
    const Vec2 head[] = {
        {px - 6, cy + 2}, {px + 6, cy + 2}, {px + 6, cy + 10}, {px, cy + 16}, {px - 6, cy + 10}};
    d.fill_convex(head, red);
    d.pop_clip();
  }
  ui.scrollbar(kScrollbar, {v.left + W - 8, v.top + 2, 6, H - 4}, v.track_scroll, total);
}

}  // namespace zinvo
