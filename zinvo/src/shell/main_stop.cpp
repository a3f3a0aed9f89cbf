// The window's stop signals, noted in a pipe that the loop and an open file
// chooser watch; the editor lock; and the ends that are not a save, which
// keep the work and remove the staged files before the process ends: a stop
// signal's, the lost display's and the destroyed window's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "zinvo/app/main.hpp"
#include "zinvo/codec/file_io.hpp"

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

// The editor lock, and whether this thread holds it.
std::timed_mutex g_editor;
thread_local bool t_holds_editor = false;

// Set by the end that has begun; its thread holds the editor lock until the
// process has ended.
std::atomic<bool> g_ending{false};
// The signal of a stop's end under way; 0 for none.
std::atomic<int> g_end_signal{0};
// Set before the display's watch starts, never changed after.
std::function<void(bool)> g_keep;
// How far the keeping has got (only the lock's holder looks): a keep with
// the display that a lost connection cuts short is made again without it.
enum class Kept { kNot, kWithDisplay, kWithoutDisplay, kDone };
Kept g_kept = Kept::kNot;
// The X connection watched, for the look at the display before a stop's end.
std::atomic<int> g_display_fd{-1};
std::atomic<bool> g_line_written{false};

// The editor's one line for a lost display, once, whatever Xlib would say.
void write_lost_display_line() {
  if (g_line_written.exchange(true)) return;
  const char* display = std::getenv("DISPLAY");
  std::fprintf(stderr, "zinvo: X connection to %s broken (explicit kill or server shutdown).\n",
               display != nullptr ? display : "");
  std::fflush(stderr);
}

std::atomic<bool> g_not_kept_said{false};

// Takes the editor lock for an end on a thread that may not hold it. While
// an end is under way on the lock's holder, waits for that end; otherwise
// gives up (false) once the holder has kept it for kLostDisplayGrace.
bool take_editor_for_end() {
  if (t_holds_editor) return true;
  const auto deadline = std::chrono::steady_clock::now() + kLostDisplayGrace;
  while (!g_editor.try_lock_for(std::chrono::milliseconds(50))) {
    if (!g_ending.load() && std::chrono::steady_clock::now() >= deadline) return false;
  }
  t_holds_editor = true;
  return true;
}

// Keeps the work, by the editor lock's holder.
void keep_work_once(bool display_shown) {
  if (!g_keep) return;
  if (display_shown && g_kept == Kept::kNot) {
    g_kept = Kept::kWithDisplay;
    g_keep(true);
  } else if (g_kept == Kept::kNot || g_kept == Kept::kWithDisplay) {
    g_kept = Kept::kWithoutDisplay;
    g_keep(false);
  }
  g_kept = Kept::kDone;
}

// The staged files removed, then the end by the signal of a stop's end
// under way, else with `status`.
[[noreturn]] void finish_end(int status) {
  remove_own_temporaries();
  if (const int sig = g_end_signal.load(); sig != 0) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    status = 128 + sig;  // should the signal be held
  }
  end_process(status);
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

void hold_editor() {
  if (t_holds_editor) return;
  g_editor.lock();
  t_holds_editor = true;
}

EditorReleased::EditorReleased() {
  if (!t_holds_editor) return;
  t_holds_editor = false;
  g_editor.unlock();
  released_ = true;
}

EditorReleased::~EditorReleased() {
  if (!released_ || t_holds_editor) return;
  g_editor.lock();
  t_holds_editor = true;
}

void set_work_keeper(std::function<void(bool display_shown)> keep) { g_keep = std::move(keep); }

void end_by_stop_signal(int signal) {
  const bool held = take_editor_for_end();
  g_end_signal = signal;
  if (held) {
    g_ending = true;
    const int display = g_display_fd.load();
    const bool shown = display < 0 || !display_hung_up(display);
    if (!shown) write_lost_display_line();
    keep_work_once(shown);
  }
  finish_end(128 + signal);
}

namespace {

// The end of an editor whose window is gone: the latest work kept without a
// window to ask in, status 1.
[[noreturn]] void end_without_window() {
  if (!take_editor_for_end()) {
    // The window's thread holds the editor and does not end: the work stays
    // as last autosaved.
    remove_own_temporaries();
    end_process(1);
  }
  g_ending = true;
  keep_work_once(false);
  finish_end(1);
}

}  // namespace

void end_with_lost_display() {
  write_lost_display_line();
  end_without_window();
}

void end_with_destroyed_window() {
  std::fprintf(stderr, "zinvo: the window was destroyed by another program.\n");
  std::fflush(stderr);
  end_without_window();
}

void say_work_not_kept(const std::string& reason) {
  if (g_not_kept_said.exchange(true)) return;
  std::fprintf(stderr, "zinvo: the unsaved work could not be kept: %s\n", reason.c_str());
  std::fflush(stderr);
}

void watch_display(int fd) {
  g_display_fd = fd;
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
      end_with_lost_display();
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the window's own reads still end the process.
  }
}

}  // namespace zinvo
