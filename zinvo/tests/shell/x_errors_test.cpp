// An X error ends nothing: after the editor's display set-up, requests on a
// window that is gone are logged on standard error, one line each, and the
// process goes on. A lost display connection ends the process with the
// editor's one line and the work kept, whatever errno Xlib met, also when
// the window's thread never reads it again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "zinvo/app/main.hpp"

namespace zinvo {
namespace testing_x11 {
std::optional<bool> request_a_destroyed_window();
bool lose_a_connection(int err);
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

// The keeper of the work at an end, saying how it was asked.
void say_when_the_work_is_kept() {
  set_work_keeper([](bool display_shown) {
    std::fprintf(stderr, "kept, the display %s\n", display_shown ? "shown" : "gone");
  });
}

constexpr const char* kLostLine =
    "zinvo: X connection to [^ ]* broken \\(explicit kill or server shutdown\\)\\.\n";

// In a child process: the editor's display set-up, then a process forked
// from it (as SDL's message box is) that loses its own connection, then
// this process's connection lost with `err` in errno.
[[noreturn]] void lose_the_connection_after_the_display_set_up(int err) {
  if (auto shown = open_display(); !shown) _exit(2);
  hold_editor();
  say_when_the_work_is_kept();
  const pid_t box = ::fork();
  if (box == 0) {
    (void)testing_x11::lose_a_connection(err);
    _exit(3);
  }
  int status = 0;
  ::waitpid(box, &status, 0);
  std::fprintf(stderr, "box ended with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  (void)testing_x11::lose_a_connection(err);
  _exit(4);
}

TEST(LostDisplay, TheEditorsOwnLineAndTheWorkWhateverErrnoXlibMet) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  // Xlib's own handler says "X connection to … broken" only after EPIPE and
  // "XIO: fatal IO error {errno} …" after any other.
  for (const int err : {EPIPE, ENOENT, EINTR, 0}) {
    SCOPED_TRACE(err);
    EXPECT_EXIT(lose_the_connection_after_the_display_set_up(err), ::testing::ExitedWithCode(1),
                std::string("^box ended with 1\n") + kLostLine + "kept, the display gone\n$");
  }
}

// In a child process: a connection watched as the display's, whose other end
// then goes, while the thread that would read it waits on something else:
// outside the editor lock (the event wait, a present, a message box), or
// holding it.
[[noreturn]] void hold_the_thread_after_the_display_goes(bool released) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) _exit(2);
  hold_editor();
  say_when_the_work_is_kept();
  watch_display(ends[0]);
  ::close(ends[1]);
  std::optional<EditorReleased> outside;
  if (released) outside.emplace();
  while (true) ::pause();
}

TEST(LostDisplay, AHungUpConnectionEndsAProcessWhoseWindowThreadIsHeld) {
  // Waiting outside the lock, the work is kept from the watch's thread.
  EXPECT_EXIT(hold_the_thread_after_the_display_goes(true), ::testing::ExitedWithCode(1),
              std::string("^") + kLostLine + "kept, the display gone\n$");
  // Held inside it for good, the process still ends, the work as last
  // autosaved.
  EXPECT_EXIT(hold_the_thread_after_the_display_goes(false), ::testing::ExitedWithCode(1),
              std::string("^") + kLostLine + "$");
}

}  // namespace
}  // namespace zinvo
