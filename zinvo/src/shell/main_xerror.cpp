// X errors as one line on standard error instead of the end of the process.
// Xlib's default handler (and SDL's, which hands on to it) ends the process
// with status 1 on any error, also on one about a window that another
// program has just destroyed (a reply to a window that is gone, a dialog's
// window closed while its events were on the way), which loses unsaved
// work. The handler here logs the error and lets the editor go on. A lost
// connection to the display goes through Xlib's I/O error handler instead:
// without a display the editor cannot go on, but Xlib's own handler would
// end the process through exit() with a line that depends on errno, and
// without the unsaved work. The one here ends it as the editor's end for a
// lost display does. The connection's descriptor is found here too, for the
// watch on its hang-up, and the X events that tell the window's destruction.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "zinvo/app/main.hpp"
#include "zinvo/engine/dl_table.hpp"

// Last: Xlib's macros would clash with ordinary names in the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#define ZINVO_X11_FUNCTIONS(X) \
  X(XSetErrorHandler)          \
  X(XSetIOErrorHandler)        \
  X(XGetErrorText)             \
  X(XGetErrorDatabaseText)     \
  X(XConnectionNumber)

namespace zinvo {

ZINVO_X11_FUNCTIONS(ZINVO_DL_POINTER)

namespace {

// The first request code of the extensions: their requests have no name in
// Xlib's error database under their major code alone.
constexpr unsigned kFirstExtensionRequest = 128;

int log_x_error(Display* display, XErrorEvent* error) {
  char what[160] = "";
  XGetErrorText(display, error->error_code, what, sizeof what);
  char request[96] = "";
  if (error->request_code < kFirstExtensionRequest) {
    const std::string code = std::to_string(error->request_code);
    XGetErrorDatabaseText(display, "XRequest", code.c_str(), "", request, sizeof request);
  }
  if (request[0] != '\0') {
    std::fprintf(stderr, "zinvo: X error: %s in %s, resource 0x%lx; going on\n", what, request,
                 error->resourceid);
  } else {
    std::fprintf(stderr, "zinvo: X error: %s in request %u.%u, resource 0x%lx; going on\n", what,
                 static_cast<unsigned>(error->request_code),
                 static_cast<unsigned>(error->minor_code), error->resourceid);
  }
  return 0;
}

// The editor's process: a process forked from it (SDL shows its message
// boxes from one, on a connection of its own) has another id.
pid_t g_editor_pid = 0;

int end_on_lost_connection(Display*) {
  // A forked box whose display has gone: the editor, on its own connection,
  // says so and ends itself.
  if (::getpid() != g_editor_pid) _exit(1);
  end_with_lost_display();
}

// SDL has loaded the library already; this only finds it.
const std::expected<void, std::string>& load_x11() {
  static const std::expected<void, std::string> loaded =
      dl::load("libX11.so.6", ZINVO_DL_FILL(ZINVO_X11_FUNCTIONS));
  return loaded;
}

// SDL's record of `window` when it shows it through X.
std::optional<SDL_SysWMinfo> x11_info(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return info;
}

}  // namespace

std::expected<void, std::string> log_x_errors() {
  if (const auto& loaded = load_x11(); !loaded) return loaded;
  XSetErrorHandler(log_x_error);
  g_editor_pid = ::getpid();
  XSetIOErrorHandler(end_on_lost_connection);
  return {};
}

std::optional<int> x_connection_fd(SDL_Window* window) {
  const auto info = x11_info(window);
  if (!info || !load_x11()) return std::nullopt;
  return XConnectionNumber(info->info.x11.display);
}

void watch_window_destruction(SDL_Window* window) {
  if (x11_info(window)) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool destroys_window(const SDL_Event& event, SDL_Window* window) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
      event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return false;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type != DestroyNotify) return false;
  // The window SDL shows now, asked only on a destruction (rare).
  const auto info = x11_info(window);
  return info && x.xdestroywindow.window == info->info.x11.window;
}

}  // namespace zinvo
