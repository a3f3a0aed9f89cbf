// Sends a window manager's close request (WM_DELETE_WINDOW) to an SDL window,
// reads a window's text properties and what an SDL window shows, makes
// requests on a destroyed window and on a connection cut off, through Xlib;
// kept apart because Xlib's macros clash with ordinary C++ names.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zinvo::testing_x11 {
namespace {

// An X error handler that lets a request on a window that has just gone fail
// quietly (the default one ends the process).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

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

// Sends an event to, then asks the attributes of, a window destroyed before,
// on a connection of its own to $DISPLAY, under whatever X error handler the
// process has; whether the attributes were refused (none without a display).
std::optional<bool> request_a_destroyed_window() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
  XDestroyWindow(display, window);
  XSync(display, False);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.format = 32;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XWindowAttributes attributes;
  const bool refused = XGetWindowAttributes(display, window, &attributes) == 0;
  XSync(display, False);
  XCloseDisplay(display);
  return refused;
}

// Opens a connection to $DISPLAY, cuts it off from this side and makes a
// request on it with `err` left in errno, as Xlib may meet a lost server
// with any errno; returns only when the process's I/O error handler let it
// (false without a display).
bool lose_a_connection(int err) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  ::shutdown(ConnectionNumber(display), SHUT_RDWR);
  errno = err;
  XSync(display, False);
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

// The top-level windows on the display of $DISPLAY that are mapped and
// whose _NET_WM_NAME is `name` (xdotool's name search reads only WM_NAME,
// in a form SDL's message boxes do not give it).
std::vector<unsigned long> shown_windows_named(const std::string& name) {
  std::vector<unsigned long> out;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return out;
  const auto handler = XSetErrorHandler(ignore_x_error);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable && utf8_property(children[i], "_NET_WM_NAME") == name)
        out.push_back(children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  XSync(display, False);
  XSetErrorHandler(handler);
  XCloseDisplay(display);
  return out;
}

namespace {

// The pixels `window` shows, top row first, each as 0xRRGGBB.
std::optional<std::vector<std::uint32_t>> pixels_of(Display* display, Window window, int* width,
                                                    int* height) {
  XSync(display, False);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(attributes.width) * attributes.height);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const auto part = [p](unsigned long mask) {
        unsigned long v = p & mask;
        while (mask != 0 && (mask & 1) == 0) {
          mask >>= 1;
          v >>= 1;
        }
        return static_cast<std::uint32_t>(v);
      };
      pixels.push_back(part(image->red_mask) << 16 | part(image->green_mask) << 8 |
                       part(image->blue_mask));
    }
  }
  XDestroyImage(image);
  *width = attributes.width;
  *height = attributes.height;
  return pixels;
}

}  // namespace

// The pixels an SDL window shows on the X server, top row first, each as
// 0xRRGGBB; none when the window is not an X11 one or cannot be read.
std::optional<std::vector<std::uint32_t>> window_rgb(SDL_Window* sdl_window, int* width,
                                                     int* height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  return pixels_of(info.info.x11.display, info.info.x11.window, width, height);
}

// The same for window `id` of another program, on the display of $DISPLAY;
// none when it cannot be read (it may have gone meanwhile).
std::optional<std::vector<std::uint32_t>> window_rgb(unsigned long id, int* width, int* height) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const auto handler = XSetErrorHandler(ignore_x_error);
  auto pixels = pixels_of(display, id, width, height);
  XSync(display, False);
  XSetErrorHandler(handler);
  XCloseDisplay(display);
  return pixels;
}

}  // namespace zinvo::testing_x11
