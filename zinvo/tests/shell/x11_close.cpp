// Sends a window manager's close request (WM_DELETE_WINDOW) to an SDL window
// and reads a window's text properties, through Xlib; kept apart because
// Xlib's macros clash with ordinary C++ names.
#include <SDL.h>
#include <SDL_syswm.h>

#include <optional>
#include <string>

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

// The UTF8_STRING property `name` of window `id` on the display of
// $DISPLAY, as a window manager reads it; none when it is not set.
std::optional<std::string> utf8_property(unsigned long id, const char* name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> value;
  if (XGetWindowProperty(display, id, XInternAtom(display, name, False), 0, 1 << 16, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 8) {
    value = std::string(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return value;
}

}  // namespace zinvo::testing_x11
