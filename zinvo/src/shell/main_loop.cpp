// The application object: the first resume that builds the window, the GPU
// and the editor; the window events fed into the Ui; the end of each loop
// turn with the 3 s check, the quit check and the waiting rule.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "zinvo/app/main.hpp"
#include "zinvo/engine/audio.hpp"

namespace zinvo {

namespace {

using Clock = std::chrono::steady_clock;

// Part milliseconds are dropped, so 16.9 ms gives 16. A negative span gives 0, since the unsigned
// cast would turn it into a huge number.
std::uint64_t whole_ms(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The GL attributes SDL uses for the window's configuration and context.
void request_gl_4_5() {
  // SDL reads these when it creates the window and the context, so resume() calls this before
  // SDL_CreateWindow.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 0);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
}

std::vector<DisplayBounds> display_bounds() {
  std::vector<DisplayBounds> out;
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect r;
    // A display that cannot be read is left out. If SDL reports an error as the count, the list
    // stays empty and resume() uses its default placement.
    if (SDL_GetDisplayBounds(i, &r) == 0) out.push_back({r.x, r.y, r.w, r.h});
  }
  return out;
}

// The idle test of the waiting rule.
bool editor_idle(const Editor& e, const Ui& ui) {
  // Everything listed here either changes what is on screen or is picked up as frames go by, so
  // any one of them keeps the loop drawing.
  return !e.playing() && !e.shuttle && e.jobs.ingests_running == 0 && !e.jobs.export_running &&
         !e.jobs.captions_running && e.thumbs.pending.empty() && !e.status && !e.pack_save &&
         !e.scene_rx &&
         !ui.repaint && ui.active == 0;
}

// An export is running and nothing else asks for frames: the window is
// paced by export_wait_rule.
bool export_paced(const Editor& e, const Ui& ui) {
  // Tested ahead of editor_idle in end_of_turn, because a running export alone already makes the
  // editor not idle.
  return e.jobs.export_running && !e.playing() && !e.shuttle && !ui.repaint && ui.active == 0;
}

// Work that a restart must not cut short.
bool editor_busy_for_restart(const Editor& e) {
  // While this holds, the 3 s check leaves the restart request file where it is and looks again at
  // a later check.
  return e.jobs.export_running || e.pack_save || e.pending_undo || e.viewer_drag;
}

}  // namespace

// Without a count the program runs normally. With one it is a benchmark: the waiting rule never
// idles and benchmark_step ends the run after that many frames.
App::App(std::vector<std::string> words, std::optional<std::uint32_t> count)
    : args(std::move(words)), autoquit(count) {}

void App::resume() {
  if (state) return;
  // Everything is built in this local object and moved to `state` only when complete. The event
  // and redraw paths test `state`, so they never meet a half-built application.
  auto built = std::make_unique<AppState>();
  AppState& s = *built;

  // Window: hidden until the first frame is drawn, at the saved geometry when
  // it is still on a display.
  const Prefs placement = Prefs::load();
  // The defaults stand as a set: a saved geometry that is not usable changes neither position nor
  // size. The maximized flag below is applied in either case.
  int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED, w = 1600, h = 940;
  if (placement.window) {
    const std::vector<DisplayBounds> displays = display_bounds();
    if (saved_geometry_usable(*placement.window, displays)) {
      x = placement.window->x;
      y = placement.window->y;
      w = placement.window->width;
      h = placement.window->height;
    }
  }
  std::uint32_t flags =
      SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (placement.maximized) flags |= SDL_WINDOW_MAXIMIZED;
  request_gl_4_5();
  SDL_Window* raw = SDL_CreateWindow("Zinvo", x, y, w, h, flags);
  if (raw == nullptr) fatal("create window", SDL_GetError());
  s.window = std::make_shared<Window>(raw);
  SDL_SetWindowMinimumSize(raw, 960, 600);
  std::vector<std::uint8_t> icon = window_icon_pixels();
  // The surface borrows the icon's memory without copying it, so the vector must outlive the
  // surface. If the surface cannot be made, the window goes on without this icon.
  if (SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(icon.data(), 64, 64, 32, 64 * 4,
                                                              SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(raw, image);
    SDL_FreeSurface(image);
  }

  // GPU and surface.
  const gpu::Instance instance = gpu::Instance::create();
  s.gl = std::make_shared<WindowGl>(s.window);
  auto surface = gpu::Surface::create(s.gl);
  if (!surface) fatal("create surface", surface.error().message);
  s.surface = std::move(*surface);
  auto init = init_gpu(instance, s.gl);
  // Unlike the fatal() cases around it, this one tells the user in a box and returns with an exit
  // status set, so run() never enters its loop and returns 1.
  if (!init) {
    show_message_box({"Zinvo", init.error(), BoxIcon::Error, {"OK"}});
    exit_status = 1;
    return;  // the hidden window goes with `built`
  }
  s.gpu = std::move(init->gpu);
  // The size is in pixels, which on a high-DPI display can be more than the window size asked for
  // above.
  const gpu::Extent3D size = s.gl->drawable_size();
  auto config = initial_surface_config(s.surface, init->adapter, size.width, size.height);
  if (!config) fatal("surface config", "the surface offers no format or present mode");
  s.surface_config = *config;
  if (auto applied = s.surface.configure(s.gpu.device, s.surface_config); !applied) {
    fatal("surface config", applied.error().message);
  }
  auto renderer = UiRenderer::create(s.gpu.device, s.gpu.queue, s.surface_config.format);
  if (!renderer) fatal("ui renderer", renderer.error().message);
  s.renderer.emplace(std::move(*renderer));
  // Glyphs in the kind of mask the renderer blends from the first one on:
  // found different at the first frame's render, the flag would flush the
  // atlas under that frame's glyph quads and the window would open without
  // its text.
  s.ui.text_system.set_subpixel(s.renderer->dual_source());
  s.editor.emplace(Editor::create(s.gpu, args));

  // Button presses are timed from `started`. Setting last_redraw too gives the first waiting rule
  // a sensible age for the last frame.
  s.started = Clock::now();
  s.last_redraw = s.started;
  // Moving the pointer does not move the object, so `s` stays valid, but `built` is empty from
  // here on.
  state = std::move(built);
  SDL_StartTextInput();
  state->remember_window_geometry();
  // This frame is drawn directly and not through redraw(), so the benchmark does not count it. It
  // must come before SDL_ShowWindow, or the window would appear empty.
  state->render_frame();
  SDL_ShowWindow(raw);
  end_start_heap();
}

// Needs `state`; the paths that lead here return early without it. The loop tests whether
// exit_status holds a value, not what it is, so 0 ends the program too.
void App::quit_now() {
  state->remember_window_geometry();
  state->editor->shutdown();
  exit_status = 0;
}

void App::end_by_stop(int signal) { end_by_stop_signal(signal); }

// With display_shown false, neither the window's geometry nor a message box is used, and a failure
// is reported by say_work_not_kept alone. Before resume() has finished there is no editor and
// nothing to keep.
void App::keep_work(bool display_shown) {
  if (!state) return;
  if (display_shown) state->remember_window_geometry();
  const auto kept = state->editor->shutdown_keeping_work(display_shown);
  if (kept) return;
  say_work_not_kept(kept.error());
  // While the window is still there it says so too, before it goes.
  if (display_shown)
    (void)show_message_box(
        {"Zinvo", "The unsaved work could not be kept: " + kept.error(), BoxIcon::Error, {"OK"}});
}

// A refused confirmation leaves exit_status empty, and callers read that as "carry on".
void App::close_requested() {
  if (!state->editor->confirm_discard_changes()) return;
  quit_now();
}

void App::key_event(const SDL_KeyboardEvent& key) {
  AppState& s = *state;
  const std::uint16_t mod = key.keysym.mod;
  ctrl = (mod & KMOD_CTRL) != 0;
  shift = (mod & KMOD_SHIFT) != 0;
  alt = (mod & KMOD_ALT) != 0;
  // The modifiers go in before the key, so that the key is handled with the state that came with
  // it. A modifier pressed alone has no chord but still updates them here.
  input::modifiers(s.ui, ctrl, shift, alt);
  if (auto chord = chord_key(key.keysym.sym, key.keysym.scancode)) {
    if (key.type == SDL_KEYDOWN) {
      input::key_down(s.ui, chord->kind, chord->code, chord->fn, key.repeat != 0);
    } else {
      input::key_up(s.ui, chord->kind);
    }
  }
  redraw_requested = true;
}

void App::button_event(const SDL_MouseButtonEvent& button, bool down) {
  int index = -1;
  switch (button.button) {
    case SDL_BUTTON_LEFT:
      index = kPrimary;
      break;
    case SDL_BUTTON_RIGHT:
      index = kSecondary;
      break;
    case SDL_BUTTON_MIDDLE:
      index = kMiddle;
      break;
    default:
      return;  // other buttons: no redraw
  }
  AppState& s = *state;
  if (down) {
    input::button_down(s.ui, index, whole_ms(Clock::now() - s.started));
  } else {
    input::button_up(s.ui, index);
  }
  redraw_requested = true;
}

void App::handle_event(const SDL_Event& event) {
  // Events that arrive without a built application are dropped.
  if (!state) return;
  AppState& s = *state;
  switch (event.type) {
    case SDL_QUIT:  // a quit event: a close request like the window's own
      close_requested();
      return;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          s.remember_window_geometry();
          const gpu::Extent3D size = s.gl->drawable_size();
          // A side of 0 is raised to 1, so a drawable of 0 × 600 configures the surface as 1 ×
          // 600.
          s.surface_config.width = std::max(size.width, 1u);
          s.surface_config.height = std::max(size.height, 1u);
          (void)s.surface.configure(s.gpu.device, s.surface_config);
          redraw_requested = true;
          return;
        }
        case SDL_WINDOWEVENT_MOVED:
          s.remember_window_geometry();
          return;
        case SDL_WINDOWEVENT_CLOSE:
          close_requested();
          return;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // Losing focus matters only while the pointer is captured: the Ui is told first, then
          // the window's pointer state is brought in line with it.
          if (s.pointer_lock == PointerLock::Held) {
            input::focus_lost_during_capture(s.ui);
            s.apply_pointer_warp();
            redraw_requested = true;
          }
          return;
        case SDL_WINDOWEVENT_LEAVE:
          input::pointer_left(s.ui);
          redraw_requested = true;
          return;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
          // Being occluded takes wait_rule out of polling, so remaining work draws at the slower
          // 100 ms pace.
          s.occluded = true;
          return;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
          // The flags are read afresh because the event alone does not prove the window visible: a
          // window created hidden and maximized can report the second while still hidden.
          s.occluded = (SDL_GetWindowFlags(s.window->get()) &
                        (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
          if (!s.occluded) redraw_requested = true;
          return;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
          redraw_requested = true;
          return;
        default:
          return;
      }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      key_event(event.key);
      return;
    case SDL_TEXTINPUT:
      input::text_typed(s.ui, event.text.text);
      redraw_requested = true;
      return;
    case SDL_MOUSEMOTION: {
      // SDL gives window coordinates; the scale factor turns them into pixels and `units` turns
      // pixels into the Ui's own measure. With a factor of 2 and units of 1.5, x = 300 is 600
      // pixels and 400 in the Ui.
      const float units = s.ui_units();
      const double sf = s.scale_factor();
      if (s.pointer_lock == PointerLock::Held) {
        // Relative mode: the motion counts move the UI pointer.
        s.ui.pointer.x += static_cast<float>(event.motion.xrel * sf) / units;
        s.ui.pointer.y += static_cast<float>(event.motion.yrel * sf) / units;
      } else {
        s.pointer_position = {event.motion.x * sf, event.motion.y * sf};
        input::pointer_moved(s.ui, static_cast<float>(s.pointer_position[0]) / units,
                             static_cast<float>(s.pointer_position[1]) / units);
      }
      redraw_requested = true;
      return;
    }
    case SDL_MOUSEWHEEL: {
      // SDL's precise deltas count notches (lines), fractions included.
      const float sign = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      // A flipped wheel reports its deltas reversed, so they are turned back: -1.5 becomes 1.5.
      input::wheel_lines(s.ui, sign * event.wheel.preciseX, sign * event.wheel.preciseY);
      redraw_requested = true;
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      button_event(event.button, event.type == SDL_MOUSEBUTTONDOWN);
      return;
    case SDL_SYSWMEVENT:
      if (destroys_window(event, s.window->get())) end_with_destroyed_window();
      return;
    case SDL_DROPFILE:
      if (event.drop.file != nullptr) input::file_dropped(s.ui, event.drop.file);
      redraw_requested = true;
      return;
    case SDL_AUDIODEVICEREMOVED:
      // Only the loss of the output device that the player's stream is using counts. For a removal
      // SDL gives the device's id in `which`, so it can be compared with the stream's.
      if (event.adevice.iscapture == 0 && s.editor->player && s.editor->player->stream &&
          s.editor->player->stream->device_id() == event.adevice.which) {
        audio_error_callback("the output device was removed");
      }
      return;
    default:
      return;
  }
}

// Counts the frames drawn through redraw(), benchmark or not; the reports and the automatic end
// need a frame count from the command line.
void App::benchmark_step() {
  const std::uint32_t old = frames++;
  if (!autoquit) return;
  AppState& s = *state;
  if (old == 0) {
    const gpu::Extent3D size = s.gl->drawable_size();
    char scale[32];
    // to_chars writes no terminator, hence the line below. The shortest form of a double takes at
    // most 24 characters, which leaves room for it in 32.
    auto [end, ec] = std::to_chars(scale, scale + sizeof scale, s.scale_factor());
    *end = '\0';
    std::fprintf(stderr, "window %ux%u scale %s format %s present %s gpu %s\n", size.width,
                 size.height, scale,
                 std::string(gpu::texture_format_name(s.surface_config.format)).c_str(),
                 std::string(gpu::present_mode_name(s.surface_config.present_mode)).c_str(),
                 s.gpu.description.c_str());
  }
  // The test comes after counting, so a count of 0 still draws one frame. The status is set
  // directly, without quit_now.
  if (frames >= *autoquit) {
    std::fprintf(stderr, "autoquit after %u frames, ui %.2f ms, fps %.0f\n", frames,
                 s.editor->ui_ms, s.editor->display_fps);
    exit_status = 0;
  }
}

void App::redraw() {
  if (!state) return;
  // Stamped before drawing, so the time the frame takes is part of the interval the waiting rules
  // measure.
  state->last_redraw = Clock::now();
  state->render_frame();
  benchmark_step();
  // A run that benchmark_step has just ended does not go through quit_now as well.
  if (!exit_status && state->editor->quit_requested) quit_now();
}

LoopWait App::end_of_turn() {
  if (!state) return LoopWait{false, 250, false};
  // SIGINT and SIGTERM ask as the window's close button does; SIGHUP, the
  // terminal gone, cannot wait on an answer.
  if (const auto signal = take_stop_signal()) {
    if (*signal == SIGHUP) end_by_stop(*signal);
    close_requested();
    // If the user declines to close, the turn goes on as usual.
    if (exit_status) return LoopWait{true, 0, false};
  }
  AppState& s = *state;
  Editor& e = *s.editor;
  const double t = s.clock();
  if (t - e.last_update_check >= 3.0) {
    e.last_update_check = t;
    const bool was = e.update_available;
    // Once found, an update stays found and the file is not looked at again. An error, such as the
    // file being missing while it is replaced, counts as no update and is tried again after 3 s.
    if (!e.update_available && e.exe_path) {
      std::error_code ec;
      const auto mtime = std::filesystem::last_write_time(*e.exe_path, ec);
      e.update_available = !ec && (!e.exe_mtime || mtime != *e.exe_mtime);
    }
    if (e.update_available && !editor_busy_for_restart(e)) {
      const std::filesystem::path request = settings_path().parent_path() / "restart-request";
      std::error_code ec;
      if (std::filesystem::is_regular_file(request, ec)) {
        // The request is removed before the restart, so that the same request is not found again
        // afterwards.
        std::filesystem::remove(request, ec);
        (void)e.restart_keeping_work(t);
      }
    }
    if (e.update_available != was) redraw_requested = true;
  }
  // Tested here as well as in redraw(), because an idle window may draw no frame that would notice
  // the request.
  if (e.quit_requested) {
    quit_now();
    return LoopWait{true, 0, false};
  }
  // The autosave timer runs here as well as in the frame: an idle or hidden
  // window draws nothing, and unsaved work must reach its recovery file
  // without input. The wait then ends when the timer is next due.
  e.autosave_timer(t);
  const std::uint64_t since = whole_ms(Clock::now() - s.last_redraw);
  // A benchmark skips the export pace, so its frames follow wait_rule even during an export.
  LoopWait wait = !autoquit && export_paced(e, s.ui)
                      ? export_wait_rule(since)
                      : wait_rule(editor_idle(e, s.ui), autoquit.has_value(), since, s.occluded);
  // A polling loop comes straight back to the timer, so only a real wait needs cutting short. An
  // idle wait of 250 ms with the autosave due in 0.12 s becomes 120 ms.
  if (!wait.poll && e.keeps_recovery && has_unsaved_work(e.project, e.saved)) {
    wait = autosave_wait(wait,
                         autosave_due_in(s.clock(), e.last_autosave_at, autosave_setting(e.prefs)));
  }
  // The frame is not drawn here but by dispatch_pending in the next turn, after the wait returned
  // below has ended.
  if (wait.redraw) redraw_requested = true;
  return wait;
}

void App::dispatch_pending() {
  // The queue is emptied before one redraw, so a burst of mouse motions costs a single frame. The
  // exit status is tested before each event, so events queued behind an accepted close do not
  // reach an editor already shut down.
  SDL_Event event;
  while (!exit_status && SDL_PollEvent(&event)) handle_event(event);
  if (!exit_status && redraw_requested) {
    // Cleared before drawing, so a redraw asked for during the frame is kept for the next turn.
    redraw_requested = false;
    redraw();
  }
}

// Takes the wait that the previous turn worked out and returns the one for the next.
LoopWait App::run_turn(const LoopWait& wait) {
  if (!wait.poll) {
    SDL_Event event;
    int got = 0;
    {
      // Lives only as long as the blocking call; its scope closes before handle_event works on the
      // editor.
      const EditorReleased released;
      got = SDL_WaitEventTimeout(&event, static_cast<int>(wait.ms));
    }
    // On a timeout SDL returns 0 and there is no event to handle.
    if (got != 0) handle_event(event);
  }
  dispatch_pending();
  // After a quit the editor has been shut down, so the end-of-turn checks must not run on it.
  if (exit_status) return LoopWait{true, 0, false};
  return end_of_turn();
}

int App::run() {
  resume();
  // The first turn polls, so it does not block before looking at the queue.
  LoopWait wait{true, 0, false};
  while (!exit_status) wait = run_turn(wait);
  // The loop ends only once exit_status holds a value, so reading it here is always valid.
  return *exit_status;
}

}  // namespace zinvo
