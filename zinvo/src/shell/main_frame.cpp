// One frame of the editor window, and the window-level state it keeps: the
// clock, the scale, the saved geometry, the pointer lock and the cursor.
#include "zinvo/app/main.hpp"

namespace zinvo {

namespace {

using Clock = std::chrono::steady_clock;

// Draws the editor window one frame at a time and keeps the window state that outlasts a frame.
// render_frame takes a surface texture, lets the editor and then the UI renderer record into one
// command encoder, submits and presents, and only then acts on the pointer lock, cursor and title.
// Window coordinates, drawable pixels and UI units are three different measures, which
// scale_factor and ui_units convert. A frame that returns early leaves its input unspent and the
// pointer lock as it was.
constexpr SDL_SystemCursor kCursors[] = {
    SDL_SYSTEM_CURSOR_ARROW,   SDL_SYSTEM_CURSOR_HAND,      SDL_SYSTEM_CURSOR_IBEAM,
    SDL_SYSTEM_CURSOR_SIZEWE,  SDL_SYSTEM_CURSOR_SIZENS,    SDL_SYSTEM_CURSOR_SIZEALL,
    SDL_SYSTEM_CURSOR_SIZEALL, SDL_SYSTEM_CURSOR_CROSSHAIR,
};

}  // namespace

AppState::~AppState() {
  for (SDL_Cursor* cursor : cursors) {
    if (cursor != nullptr) SDL_FreeCursor(cursor);
  }
}

double AppState::clock() const {
  const auto elapsed = Clock::now() - started;
  return elapsed.count() < 0 ? 0.0 : std::chrono::duration<double>(elapsed).count();
}

// Pixels per window coordinate: a drawable 1600 wide in a window 800 wide gives 2.0. A zero width
// gives 1.0, so callers can divide by the result.
double AppState::scale_factor() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(window->get(), &w, &h);
  const gpu::Extent3D drawable = gl->drawable_size();
  if (w <= 0 || drawable.width == 0) return 1.0;
  return static_cast<double>(drawable.width) / w;
}

// Pixels per UI unit: a factor of 2.0 with an interface size of 1.25 gives 2.5.
float AppState::ui_units() const {
  return static_cast<float>(scale_factor()) * editor->prefs.ui_scale;
}

void AppState::remember_window_geometry() {
  const std::uint32_t flags = SDL_GetWindowFlags(window->get());
  if ((flags & SDL_WINDOW_MINIMIZED) != 0) return;
  Prefs& prefs = editor->prefs;
  prefs.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  // A maximised window changes only the flag, so the last normal position and size survive for
  // when it is restored. A minimised one changes nothing.
  if (prefs.maximized) return;
  int x = 0, y = 0;
  SDL_GetWindowPosition(window->get(), &x, &y);
  // The size is stored in drawable pixels, while the position is in SDL's screen coordinates.
  const gpu::Extent3D size = gl->drawable_size();
  prefs.window = WindowGeometry{x, y, static_cast<std::int32_t>(size.width),
                                static_cast<std::int32_t>(size.height)};
}

void AppState::apply_pointer_warp() {
  const std::array<double, 2> at = lock_position;
  const PointerLock old = pointer_lock;
  // The lock is cleared before the test, so a call without a held lock does nothing more.
  pointer_lock = PointerLock::Free;
  if (old == PointerLock::Free) return;
  SDL_SetRelativeMouseMode(SDL_FALSE);
  SDL_SetWindowGrab(window->get(), SDL_FALSE);
  const double sf = scale_factor();
  // The saved position is in pixels but SDL wants window coordinates: pixel 500 at a factor of 2.0
  // becomes 250.
  SDL_WarpMouseInWindow(window->get(), static_cast<int>(at[0] / sf), static_cast<int>(at[1] / sf));
  SDL_ShowCursor(SDL_ENABLE);
  pointer_position = at;
  const float units = ui_units();
  ui.pointer = Vec2{static_cast<float>(at[0]) / units, static_cast<float>(at[1]) / units};
  // Making both positions equal keeps the jump back from counting as pointer movement.
  ui.prev_pointer = ui.pointer;
}

void AppState::render_frame() {
  // 1. Nothing to draw into while minimised, hidden or of zero size.
  const gpu::Extent3D size = gl->drawable_size();
  if (size.width == 0 || size.height == 0 || occluded) return;
  Editor& e = *editor;
  // 2, 3. Scale and clock.
  const float scale = static_cast<float>(scale_factor()) * e.prefs.ui_scale;
  ui.time = clock();
  // 4. The frame's texture.
  gpu::SurfaceTexture frame = surface.get_current_texture();
  switch (frame.status) {
    case gpu::SurfaceStatus::Good:
    case gpu::SurfaceStatus::Suboptimal:
      // A usable status without a texture is treated like a lost surface: it is configured again
      // and this frame is dropped.
      if (frame.texture) break;
      [[fallthrough]];
    case gpu::SurfaceStatus::Outdated:
    case gpu::SurfaceStatus::Lost:
      (void)surface.configure(gpu.device, surface_config);
      return;
    default:
      return;
  }
  // 5-7.
  const auto frame_start = Clock::now();
  const gpu::TextureView view = frame.texture.create_view();
  gpu::CommandEncoder encoder = gpu.device.create_command_encoder("frame");
  // 8-10. The interface.
  ui.begin_frame(static_cast<float>(size.width) / scale, static_cast<float>(size.height) / scale,
                 scale);
  // The editor gets the encoder before the renderer does, so GPU work it records there precedes
  // the UI pass.
  e.update_frame(ui, gpu, *renderer, encoder);
  ui.end_frame();
  // 11. Full screen, once per request.
  if (auto request = e.window_fullscreen_request) {
    e.window_fullscreen_request.reset();
    const bool now_full = (SDL_GetWindowFlags(window->get()) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    if (*request != now_full) {
      SDL_SetWindowFullscreen(window->get(), *request ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
  }
  // 12, 13. The UI pass over a clear to the window background.
  const Color bg = ui.theme.color(Theme::background);
  // Red is in the low byte: 0x332211 gives red 17/255, green 34/255 and blue 51/255. Alpha is
  // fixed at 1.
  const gpu::Color clear{(bg & 0xff) / 255.0, ((bg >> 8) & 0xff) / 255.0,
                         ((bg >> 16) & 0xff) / 255.0, 1.0};
  (void)renderer->render(gpu.device, gpu.queue, encoder, view, frame.texture.width(),
                         frame.texture.height(), ui.text_system, ui.layers[kLayerBase],
                         ui.layers[kLayerOverlay], ui.layers[kLayerTop], clear);
  // 14-17.
  gpu::CommandBuffer commands = encoder.finish();
  // Taken before submit and present, so waiting for the display is not counted.
  e.ui_ms = std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count();
  (void)gpu.queue.submit(commands);
  {
    // A present into a display that has just gone may never return.
    const EditorReleased released;
    surface.present();
  }
  // 18. This frame's input is spent.
  input::end_of_frame(ui);
  // 19. Pointer lock: taken while a drag asks for it with the primary button
  // down, released as soon as it stops asking.
  if (ui.capture_pointer && ui.held[kPrimary]) {
    // Acts once per lock, so lock_position keeps the place where it began, to which
    // apply_pointer_warp returns the pointer.
    if (pointer_lock == PointerLock::Free) {
      SDL_ShowCursor(SDL_DISABLE);
      SDL_SetWindowGrab(window->get(), SDL_TRUE);
      SDL_SetRelativeMouseMode(SDL_TRUE);
      lock_position = pointer_position;
      pointer_lock = PointerLock::Held;
    }
  } else if (pointer_lock == PointerLock::Held) {
    apply_pointer_warp();
  }
  // 20. Cursor shape.
  if (ui.cursor != applied_cursor) {
    // Recorded even if the cursor cannot be created, so a failure is not retried until the shape
    // changes.
    applied_cursor = ui.cursor;
    const auto index = static_cast<std::size_t>(applied_cursor);
    if (index < cursors.size()) {
      // Cursors are made on first use and kept for the destructor to free. The index serves both
      // arrays, so kCursors must follow the order of the cursor enum.
      if (cursors[index] == nullptr) cursors[index] = SDL_CreateSystemCursor(kCursors[index]);
      if (cursors[index] != nullptr) SDL_SetCursor(cursors[index]);
    }
  }
  // 21. Title.
  const std::string title = window_title(e.project.name, e.dirty());
  if (title != SDL_GetWindowTitle(window->get())) SDL_SetWindowTitle(window->get(), title.c_str());
}

}  // namespace zinvo
