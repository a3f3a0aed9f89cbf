// The window's stop signals, noted in a pipe that the loop and an open file
// chooser watch, and the end of the process once the display has gone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "zinvo/app/main.hpp"

namespace zinvo {

namespace {

int g_pipe[2] = {-1, -1};

// Writes the signal's number as one byte; a full pipe already wakes every
// waiter, so a byte that does not fit is left out.
void note_stop_signal(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

// The line of Xlib's handler for a lost connection, and its status.
[[noreturn]] void report_lost_display() {
  const char* display = std::getenv("DISPLAY");
  std::fprintf(stderr, "zinvo: X connection to %s broken (explicit kill or server shutdown).\n",
               display != nullptr ? display : "");
  end_process(1);
}

}  // namespace

void catch_stop_signals() {
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    std::fprintf(stderr, "zinvo: stop signals end the editor at once: %s\n",
                 std::generic_category().message(errno).c_str());
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = note_stop_signal;
  sigemptyset(&sa.sa_mask);
  // Calls that wait go on waiting (the loop and the chooser wait through
  // poll, which the pipe wakes): no library's read sees EINTR for this.
  sa.sa_flags = SA_RESTART;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // One that is ignored stays so, as under nohup, as SDL left it.
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

int stop_signal_fd() { return g_pipe[0]; }

std::optional<int> take_stop_signal() {
  if (g_pipe[0] < 0) return std::nullopt;
  std::optional<int> last;
  unsigned char bytes[64];
  while (true) {
    const ssize_t got = ::read(g_pipe[0], bytes, sizeof bytes);
    if (got > 0) {
      for (ssize_t i = 0; i < got; ++i)
        if (last != SIGHUP) last = bytes[i];
    } else if (got == 0 || errno != EINTR) {
      return last;  // EAGAIN: the pipe is empty
    }
  }
}

bool display_hung_up(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLRDHUP, 0};
  while (::poll(&p, 1, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void end_with_lost_display() {
  // SDL's event read finds the connection closed, and Xlib's handler ends
  // the process.
  SDL_PumpEvents();
  report_lost_display();
}

void watch_display(int fd) {
  try {
    std::thread([fd] {
      pollfd p{fd, POLLRDHUP, 0};
      while (true) {
        if (::poll(&p, 1, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if ((p.revents & POLLNVAL) != 0) return;
        if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) break;
      }
      std::this_thread::sleep_for(kLostDisplayGrace);
      report_lost_display();
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the window's own reads still end the process.
  }
}

}  // namespace zinvo
