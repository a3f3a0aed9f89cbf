// An X error ends nothing: after the editor's display set-up, requests on a
// window that is gone are logged on standard error, one line each, and the
// process goes on. A lost display connection ends the process, also when the
// window's thread never reads it again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "zinvo/app/main.hpp"

namespace zinvo {
namespace testing_x11 {
std::optional<bool> request_a_destroyed_window();
}
namespace {

bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// In a child process: the editor's display set-up, then the requests; ends
// with 0 when it got past them.
[[noreturn]] void provoke_errors_after_the_display_set_up() {
  if (auto shown = open_display(); !shown) {
    std::fprintf(stderr, "no display: %s\n", shown.error().c_str());
    _exit(2);
  }
  const std::optional<bool> refused = testing_x11::request_a_destroyed_window();
  if (!refused) _exit(3);
  std::fprintf(stderr, "went on (attributes %s)\n", *refused ? "refused" : "read");
  std::fflush(stderr);
  _exit(0);
}

TEST(XErrors, RequestsOnADestroyedWindowAreLoggedAndTheProcessGoesOn) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  // Xlib's default handler, and SDL's that hands on to it, would end the
  // child with status 1 at the first error.
  EXPECT_EXIT(provoke_errors_after_the_display_set_up(), ::testing::ExitedWithCode(0),
              "zinvo: X error: BadWindow \\(invalid Window parameter\\) in X_SendEvent, "
              "resource 0x[0-9a-f]+; going on\n"
              "zinvo: X error: BadWindow \\(invalid Window parameter\\) in X_GetWindowAttributes, "
              "resource 0x[0-9a-f]+; going on\n"
              "(.|\n)*went on \\(attributes refused\\)");
}

// In a child process: a connection watched as the display's, whose other end
// then goes, while the thread that would read it waits on something else.
[[noreturn]] void hold_the_thread_after_the_display_goes() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) _exit(2);
  watch_display(ends[0]);
  ::close(ends[1]);
  while (true) ::pause();
}

TEST(LostDisplay, AHungUpConnectionEndsAProcessWhoseWindowThreadIsHeld) {
  EXPECT_EXIT(hold_the_thread_after_the_display_goes(), ::testing::ExitedWithCode(1),
              "zinvo: X connection to .* broken \\(explicit kill or server shutdown\\)\\.\n");
}

}  // namespace
}  // namespace zinvo
