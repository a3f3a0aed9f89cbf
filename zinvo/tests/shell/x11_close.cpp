// Sends a window manager's close request (WM_DELETE_WINDOW) to an SDL window
// through Xlib; kept apart because Xlib's macros clash with ordinary C++ names.
#include <SDL.h>
#include <SDL_syswm.h>

namespace zinvo::testing_x11 {

bool send_wm_delete(SDL_Window* sdl_window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  const Window window = info.info.x11.window;
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &close);
  XFlush(display);
  return true;
}

}  // namespace zinvo::testing_x11
