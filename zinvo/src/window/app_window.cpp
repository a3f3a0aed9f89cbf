// The main window, built every frame from the Editor: the background, the
// menu bar, the three columns of the top row with their splitters, the
// timeline under them, the inspector card with its project summary and
// scrolling, the status strip, the deferred clip-menu command, the export
// window, the modal dialog, the status toast and the drop overlay; or, in
// fullscreen mode, the full-window preview with its controls.
//
// Index:
//   [SECTION] Layout arithmetic
//   [SECTION] Summary texts
//   [SECTION] Inspector host
//   [SECTION] Overlays
//   [SECTION] The window
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zinvo/app/panels.hpp"
#include "zinvo/app/window.hpp"
#include "zinvo/codec/simd.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace {

// Widget ids of the window's own controls.
constexpr std::uint64_t kLeftSplitId = 0x5A57'494E'0000'0001;
constexpr std::uint64_t kRightSplitId = 0x5A57'494E'0000'0002;
constexpr std::uint64_t kRowSplitId = 0x5A57'494E'0000'0003;
constexpr std::uint64_t kInspectorScrollId = 0x5A57'494E'0000'0004;
constexpr std::uint64_t kFullscreenScrubId = 0x5A57'494E'0000'0005;
constexpr std::uint64_t kFullscreenPlayId = 0x5A57'494E'0000'0006;
constexpr std::uint64_t kFullscreenExitId = 0x5A57'494E'0000'0007;

// Where the panels see the pointer while something covers them: outside
// every rectangle they hit-test.
constexpr Vec2 kNoPointer{-1e9f, -1e9f};

constexpr float kMinLeft = 240, kMinRight = 260, kMinTop = 220, kMinTimeline = 200;

// Lucide glyphs of the fullscreen controls.
constexpr std::uint32_t kGlyphPause = 0xE12E, kGlyphPlay = 0xE13C, kGlyphClose = 0xE1B2;

std::string format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Layout arithmetic
// ---------------------------------------------------------------------------

WindowLayout window_layout(Rect win, float& left_w, float& right_w, float top_frac,
                           bool perf_stats) {
  WindowLayout l;
  const float h = std::max(win.h, 0.0f), w = std::max(win.w, 0.0f);
  l.bar = {win.x, win.y, w, std::min(h, kMenuBarHeight)};
  const float below_bar = std::max(h - kMenuBarHeight, 0.0f);
  l.strip = std::min(perf_stats ? 22.0f : 6.0f, below_bar);
  l.main_h = below_bar - l.strip;
  l.x0 = win.x + 6;
  l.y0 = win.y + kMenuBarHeight;
  l.content_w = std::max(w - 12, 0.0f);
  const float C = l.content_w, H = l.main_h;
  // S is at least 520, so both side clamps always have a valid range.
  l.share = std::max(C - 420, 520.0f);
  left_w = std::clamp(left_w, kMinLeft, l.share - kMinRight);
  right_w = std::clamp(right_w, kMinRight, l.share - left_w);
  l.left = std::min(left_w, C);
  l.right = std::min(right_w, C - l.left);
  // The top row keeps 220 px over a 200 px timeline; a main height below
  // 420 has no such split, so the row then takes its share of what there is.
  const float V = top_frac * H;
  l.top = H >= kMinTop + kMinTimeline ? std::clamp(V, kMinTop, H - kMinTimeline)
                                      : std::clamp(std::isnan(V) ? 0.0f : V, 0.0f, H);
  const float xr = l.x0 + C - l.right;
  l.left_split = {l.x0 + l.left - 3, l.y0, 6, l.top};
  l.right_split = {xr - 3, l.y0, 6, l.top};
  l.row_split = {l.x0, l.y0 + l.top - 3, C, 6};
  auto inset = [](float x, float y, float rw, float rh) {
    return Rect{x + 3, y + 3, std::max(rw - 6, 0.0f), std::max(rh - 6, 0.0f)};
  };
  l.browser = inset(l.x0, l.y0, l.left, l.top);
  l.viewer = inset(l.x0 + l.left, l.y0, C - l.left - l.right, l.top);
  l.inspector = inset(xr, l.y0, l.right, l.top);
  l.timeline = inset(l.x0, l.y0 + l.top, C, H - l.top);
  l.status = {win.x, win.y + h - l.strip, w, l.strip};
  return l;
}

float dragged_left_width(const WindowLayout& l, float pointer_x, float right_w) {
  return std::clamp(pointer_x - l.x0, kMinLeft, std::max(l.share - right_w, kMinLeft));
}

float dragged_right_width(const WindowLayout& l, float pointer_x, float left_w) {
  return std::clamp(l.x0 + l.content_w - pointer_x, kMinRight,
                    std::max(l.share - left_w, kMinRight));
}

float dragged_top_frac(const WindowLayout& l, float pointer_y, float top_frac) {
  if (!(l.main_h > 0)) return top_frac;
  return std::clamp((pointer_y - l.y0) / l.main_h, 0.25f, 0.8f);
}

// ---------------------------------------------------------------------------
// [SECTION] Summary texts
// ---------------------------------------------------------------------------

std::string frame_rate_text(std::uint32_t fps_num, std::uint32_t fps_den) {
  std::string s =
      format("%.3f", frame_rate(fps_num, fps_den));
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string frame_count_text(const Settings& s, std::int64_t frames, std::uint64_t time_display) {
  if (time_display == 1) return std::to_string(frames);
  if (time_display == 2) {
    const double fps = timeline_fps(s);
    return format("%.2f s", fps > 0 ? static_cast<double>(frames) / fps : 0.0);
  }
  return format_timecode(s.fps_num, s.fps_den, frames);
}

std::string_view decode_level_label(std::uint32_t level) {
  static constexpr std::array<std::string_view, 4> kLabels = {"full", "½", "¼", "⅛"};
  return kLabels[std::min<std::uint32_t>(level, 3)];
}

std::vector<std::pair<std::string, std::string>> project_summary_rows(const Editor& e) {
  const Settings& s = e.project.settings;
  std::size_t clips = 0;
  for (const Track& t : e.project.tracks) clips += t.clips.size();
  return {
      {"Resolution", std::to_string(s.width) + " × " + std::to_string(s.height)},
      {"Frame rate", frame_rate_text(s.fps_num, s.fps_den)},
      {"Duration", frame_count_text(s, e.project.end_frame(), e.prefs.time_display)},
      {"Clips", std::to_string(clips)},
      {"Media", std::to_string(e.project.media.size())},
  };
}

std::vector<std::pair<std::string, std::string>> performance_rows(const Editor& e) {
  std::string audio = "no output";
  if (e.player && e.player->stream) audio = std::to_string(e.player->device_rate) + " Hz";
  return {
      {"Frame decode",
       format("%.2f ms (", e.decode_ms) + std::string(decode_level_label(e.decode_level)) + ")"},
      {"Composite", format("%.2f ms", e.composite_ms)},
      {"UI frame", format("%.2f ms", e.ui_ms)},
      {"Display", format("%.0f fps", e.display_fps)},
      {"Frame cache", std::to_string(e.cached_frames) + " frames"},
      {"CPU", simd_level_name()},
      {"Audio", audio},
  };
}

// ---------------------------------------------------------------------------
// [SECTION] Inspector host
// ---------------------------------------------------------------------------

namespace {

// Label in the left 45 %, value right-aligned in the right 55 %; 22 px high.
void summary_row(Ui& ui, float x, float w, float y, const std::string& label,
                 const std::string& value) {
  DrawList& d = ui.draw();
  d.text(ui.text_system, {x, y, w * 0.45f, 22}, face::regular, ui.theme.small_font_size,
         ui.theme.color(Theme::text_dim), label, 0);
  d.text(ui.text_system, {x + w * 0.45f, y, w * 0.55f, 22}, face::mono, ui.theme.small_font_size,
         ui.theme.color(Theme::text), value, 2);
}

// A heading and its rows; returns the y under the last row.
float summary_section(Ui& ui, float x, float w, float y, std::string_view heading,
                      const std::vector<std::pair<std::string, std::string>>& rows) {
  ui.draw().text(ui.text_system, {x, y, w, 22}, face::semibold, ui.theme.font_size - 0.5f,
                 ui.theme.color(Theme::text), heading, 0);
  float ry = y + 30;
  for (const auto& [label, value] : rows) {
    summary_row(ui, x, w, ry, label, value);
    ry += 22;
  }
  return ry;
}

// The inspector for one clip, or the project's summary, scrolled inside the
// card's content rectangle.
void inspector_host(Editor& e, Ui& ui, Rect content) {
  // 1. What is inspected; another subject starts at the top.
  std::optional<std::uint32_t> subject;
  const Clip* clip = nullptr;
  TrackKind kind = TrackKind::Video;
  if (e.selection.size() == 1) {
    if (auto at = e.project.locate(e.selection[0])) {
      subject = e.selection[0];
      clip = &e.project.tracks[at->first].clips[at->second];
      kind = e.project.tracks[at->first].kind;
    }
  }
  if (subject != e.inspector.subject) {
    e.inspector.subject = subject;
    e.inspector.scroll = e.inspector.scroll_target = 0;
  }
  // 2. The wheel moves the target; the shown offset follows it.
  const float max_scroll = std::max(e.inspector.content_h - content.h, 0.0f);
  if (ui.active == 0) {
    if (content.contains(ui.pointer) && ui.wheel.y != 0 && !ui.popup_open && !ui.ctrl) {
      e.inspector.scroll_target -= 50 * ui.wheel.y;
      ui.wheel.y = 0;
    }
    e.inspector.scroll_target = std::clamp(e.inspector.scroll_target, 0.0f, max_scroll);
    const float gap = e.inspector.scroll_target - e.inspector.scroll;
    if (std::abs(gap) < 0.5f) {
      e.inspector.scroll = e.inspector.scroll_target;
    } else {
      e.inspector.scroll += gap * (1 - std::exp(-20 * ui.dt));
      ui.repaint = true;
    }
  }
  // 3. The content origin, clipped to the card.
  const float x = content.x + 12, w = std::max(content.w - 24, 0.0f);
  const float y = content.y + 10 - e.inspector.scroll;
  DrawList& d = ui.draw();
  d.push_clip(content);
  float end = y;
  if (clip != nullptr) {
    // 4. One clip: its inspector.
    end = e.inspector_panel(ui, x, w, y, Clip(*clip), kind) + 20;
  } else {
    // 5. The project.
    float next = summary_section(ui, x, w, y, "Timeline", project_summary_rows(e));
    if (e.selection.size() >= 2) {
      d.text(ui.text_system, {x, next + 8, w, 20}, face::regular, ui.theme.small_font_size,
             ui.theme.color(Theme::text_dim),
             std::to_string(e.selection.size()) + " clips selected", 0);
      next += 8 + 38;
    } else {
      next += 14;
    }
    end = next;
    // 6. Performance.
    if (e.prefs.perf_stats) {
      const float rows = summary_section(ui, x, w, next, "Performance", performance_rows(e));
      const Color faint = ui.theme.color(Theme::text_faint);
      d.text(ui.text_system, {x, rows + 4, w, 20}, face::regular, ui.theme.small_font_size, faint,
             e.gpu_name, 0);
      d.text(ui.text_system, {x, rows + 22, w, 20}, face::regular, ui.theme.small_font_size, faint,
             e.player_status, 0);
      end = rows + 44;
    }
  }
  d.pop_clip();
  e.inspector.content_h = std::max(end + e.inspector.scroll - content.y, 0.0f);
  // 7. The scrollbar sets both offsets.
  float offset = e.inspector.scroll;
  if (ui.scrollbar(kInspectorScrollId,
                   {content.right() - 8, content.y + 2, 6, std::max(content.h - 4, 0.0f)}, offset,
                   e.inspector.content_h + 10)) {
    const float limit = std::max(e.inspector.content_h - content.h, 0.0f);
    e.inspector.scroll = e.inspector.scroll_target = std::clamp(offset, 0.0f, limit);
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Overlays
// ---------------------------------------------------------------------------

// The status message as a toast above the bottom edge; an expired one is
// removed instead.
void status_toast(Editor& e, Ui& ui, Rect win) {
  if (!e.status) return;
  if (ui.time > e.status->expires) {
    e.status.reset();
    return;
  }
  const Theme& th = ui.theme;
  const float tw =
      ui.text_system.layout_ref(face::medium, th.font_size, e.status->text).width / ui.scale();
  const Rect box{win.x + win.w / 2 - (tw + 40) / 2, win.bottom() - 76, tw + 40, 34};
  DrawList& d = ui.draw();
  d.fill_rounded(box, 8, lighten(th.color(Theme::popup_fill), 0.05f));
  d.stroke_rect(box, 8, 1, th.color(Theme::popup_border));
  d.fill_rounded({box.x + 10, box.y + 13, 8, 8}, 4, th.color(e.status->error ? 21 : 19));
  d.text(ui.text_system, {box.x + 26, box.y, tw + 10, 34}, face::medium, th.font_size,
         th.color(Theme::text), e.status->text, 0);
}

// While files are dragged over the window.
void drop_overlay(Ui& ui, Rect win) {
  if (!ui.file_hovering) return;
  const Theme& th = ui.theme;
  DrawList& d = ui.draw();
  d.fill_rect(win, with_alpha(th.color(Theme::background), 0.6f));
  d.stroke_rect({win.x + 24, win.y + 24, std::max(win.w - 48, 0.0f), std::max(win.h - 48, 0.0f)},
                12, 2, th.color(Theme::accent));
  d.text(ui.text_system, win, face::semibold, 20, th.color(Theme::text), "Drop to import", 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] The window
// ---------------------------------------------------------------------------

namespace {

void fullscreen_preview(Editor& e, Ui& ui, const GpuContext& gpu, UiRenderer& renderer,
                        gpu::CommandEncoder& encoder) {
  const Rect win = ui.screen;
  DrawList& d = ui.draw();
  // 1, 2. Black, the picture and its guides.
  d.fill_rect(win, 0xff000000u);
  if (auto picture = e.render_preview(gpu.device, renderer, encoder, win, ui.scale())) {
    if (e.viewer.image) {
      d.add_rect(*picture, {0, 0, 1, 1}, {~0u, ~0u, ~0u, ~0u}, 0, 0, DrawMode::Image,
                 *e.viewer.image);
    }
    e.draw_guides(ui, *picture);
  }
  // 3. The controls, while the pointer moves, the bar is dragged or playback
  // is stopped.
  const bool shown =
      ui.time - e.pointer_moved_at < 2.0 || ui.active == kFullscreenScrubId || !e.playing();
  if (shown) {
    ui.repaint = true;
    const Theme& th = ui.theme;
    const float m = std::clamp(0.12f * win.w, 24.0f, 120.0f);
    const Rect bar{win.x + m, win.bottom() - 62, std::max(win.w - 2 * m, 0.0f), 46};
    d.fill_rounded(bar, 10, 0x99000000u);
    e.scrub_bar(ui, kFullscreenScrubId, bar.x + 16, std::max(bar.w - 32, 0.0f), bar.y + 11);
    const Settings& s = e.project.settings;
    d.text(ui.text_system, {bar.x + 16, bar.y + 22, 150, 24}, face::mono, 14, th.color(Theme::text),
           frame_count_text(s, e.playhead, e.prefs.time_display), 0);
    d.text(ui.text_system, {bar.x + 116, bar.y + 22, 150, 24}, face::mono, 12,
           th.color(Theme::text_faint),
           "/ " + frame_count_text(s, e.project.end_frame(), e.prefs.time_display), 0);
    const bool playing = e.playing();
    if (ui.icon_button(kFullscreenPlayId, {bar.x + bar.w / 2 - 14, bar.y + 19, 28, 28},
                       playing ? kGlyphPause : kGlyphPlay, false,
                       playing ? "Pause (Space)" : "Play (Space)")
            .clicked) {
      e.play_pause();
    }
    if (ui.icon_button(kFullscreenExitId, {bar.right() - 42, bar.y + 21, 24, 24}, kGlyphClose,
                       false, "Exit fullscreen (Esc)")
            .clicked) {
      e.preview_fullscreen = false;
      e.window_fullscreen_request = false;
    }
  }
  // 4. A double click anywhere leaves too.
  if (ui.pressed[kPrimary] && ui.double_click) {
    e.preview_fullscreen = false;
    e.window_fullscreen_request = false;
  }
}

}  // namespace

void Editor::interface(Ui& ui, const GpuContext& gpu, UiRenderer& renderer,
                       gpu::CommandEncoder& encoder) {
  if (hooks.interface) {
    hooks.interface(*this, ui, gpu, renderer, encoder);
    return;
  }
  if (preview_fullscreen) {
    fullscreen_preview(*this, ui, gpu, renderer, encoder);
    return;
  }
  const Rect win = ui.screen;
  const Theme& th = ui.theme;
  // The press held before the menu bar may open either cover.
  if (!export_window.open && modal.is_none()) uncovered_active = ui.active;
  // 1. The background.
  {
    const Color bg = th.color(Theme::background);
    const Color top = lighten(bg, 0.07f), bottom = darken(bg, 0.03f);
    ui.draw().add_rect(win, Rect{}, {top, top, bottom, bottom}, 0, 0, DrawMode::Shape,
                       std::nullopt);
  }
  // 3-6. The geometry, clamping the live panel sizes.
  const WindowLayout l = window_layout(win, left_w, right_w, top_frac, prefs.perf_stats);
  // 2. The menu bar runs its command before the panels are built.
  menu_bar(ui, l.bar, gpu);
  // The export window and a modal dialog (16, 17) dim the window and take
  // the input: under either, also one the menu bar opened just now, the
  // panels see no pointer, so none of them shows a hover, trim handles or a
  // scrub line beneath it, or takes the wheel. Only a drag that was under way
  // when a key opened one keeps the pointer, to its release.
  const bool covered = export_window.open || !modal.is_none();
  const bool pointer_hidden = covered && (ui.active == 0 || ui.active != uncovered_active);
  const Vec2 pointer = ui.pointer, prev_pointer = ui.prev_pointer;
  const bool pointer_in_window = ui.pointer_in_window;
  if (pointer_hidden) {
    ui.pointer = ui.prev_pointer = kNoPointer;
    ui.pointer_in_window = false;
  }
  // 7, 8. The column splitters.
  auto column_splitter = [&](std::uint64_t id, Rect hit, auto drag) {
    const Response r = ui.interact(id, hit);
    if (!r.hovered && !r.dragging) return;
    ui.cursor = CursorKind::ResizeHorizontal;
    ui.draw().fill_rect({hit.x + 2, hit.y + 4, 2, std::max(hit.h - 8, 0.0f)},
                        with_alpha(th.color(Theme::accent), r.dragging ? 0.8f : 0.4f));
    if (r.dragging) drag();
  };
  column_splitter(kLeftSplitId, l.left_split,
                  [&] { left_w = dragged_left_width(l, ui.pointer.x, right_w); });
  column_splitter(kRightSplitId, l.right_split,
                  [&] { right_w = dragged_right_width(l, ui.pointer.x, left_w); });
  // 9-11. The top row.
  browser_panel(ui, l.browser, gpu.device, gpu.queue, renderer);
  viewer_panel(ui, l.viewer, gpu.device, renderer, encoder);
  const PanelCard card = draw_panel_card(ui, l.inspector, "Inspector");
  inspector_host(*this, ui, card.content);
  // 12. The row splitter.
  if (const Response r = ui.interact(kRowSplitId, l.row_split); r.hovered || r.dragging) {
    ui.cursor = CursorKind::ResizeVertical;
    if (r.dragging) top_frac = dragged_top_frac(l, ui.pointer.y, top_frac);
  }
  // 13. The timeline under all three columns.
  timeline_panel(ui, l.timeline);
  ui.pointer = pointer;
  ui.prev_pointer = prev_pointer;
  ui.pointer_in_window = pointer_in_window;
  // 14. The status strip.
  ui.draw().fill_rect(l.status, th.color(Theme::background));
  if (prefs.perf_stats) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "decode %.2f ms @ %s   ·   composite %.2f ms   ·   UI %.1f ms   ·   %.0f fps   · "
                  "  %s",
                  decode_ms, std::string(decode_level_label(decode_level)).c_str(), composite_ms,
                  ui_ms, display_fps, simd_level_name());
    ui.draw().text(ui.text_system,
                   {l.status.x, l.status.y, std::max(l.status.w - 12, 0.0f), l.status.h},
                   face::mono, 10.5f, th.color(Theme::text_faint), line, 2);
  }
  // 15. The clip menu's command, after the panels that were drawn from the
  // state before it.
  if (timeline.pending_menu_item) {
    const MenuCommand command = *timeline.pending_menu_item;
    timeline.pending_menu_item.reset();
    activate_menu_item(command, ui, gpu);
  }
  // 16, 17. Both cover the whole window: a tooltip that the panels under
  // them asked for in this frame (the dialog may have opened in it) is not
  // drawn over them.
  if (export_window.open || !modal.is_none()) ui.tooltip.reset();
  export_window_frame(ui, gpu);
  draw_modal(ui, gpu, renderer);
  // 18. Above everything drawn so far.
  const std::uint8_t layer = ui.layer;
  ui.layer = kLayerOverlay;
  status_toast(*this, ui, win);
  drop_overlay(ui, win);
  ui.layer = layer;
}

}  // namespace zinvo
