// The stop signals' handler, the flag it sets and the wake-up pipe, and the
// end of the helper children once a stop has come.
#include "zinvo/media/stop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "zinvo/media/process.hpp"

namespace zinvo::stop {
namespace {

std::atomic<bool>* g_flag = nullptr;
volatile sig_atomic_t g_signal = 0;
int g_wake[2] = {-1, -1};

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_stop_signal(int sig) {
  const int saved = errno;
  g_signal = sig;
  g_flag->store(true);
  // The byte is never read: the pipe stays readable for every waiter.
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], "s", 1);
  errno = saved;
}

}  // namespace

const std::shared_ptr<std::atomic<bool>>& stop_flag() {
  static const auto flag = std::make_shared<std::atomic<bool>>(false);
  return flag;
}

int stop_wake_fd() { return g_wake[0]; }

namespace {

// Once a stop signal has come, ends the helper children (the ffmpeg
// decoders): a read of their output that waits on them ends with them, so
// none holds the run. Their owners reap them as the run unwinds.
void start_child_ender() {
  try {
    std::thread([fd = g_wake[0]] {
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      process::end_tied_children();
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread a stop still ends every wait but a helper's.
  }
}

}  // namespace

void install_stop_signals() {
  g_flag = stop_flag().get();
  if (g_wake[0] < 0) {
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) == 0)
      start_child_ender();
    else
      g_wake[0] = g_wake[1] = -1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a call that waits (opening a FIFO, writing into a pipe
  // nobody reads, reading from one nobody writes) returns EINTR, and the
  // waiter looks at the flag instead of waiting again.
  sa.sa_flags = 0;
  // A hang-up (the terminal closed) is a stop like the others: the staged
  // output goes before the process ends.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

bool retry_after(int err) { return err == EINTR && !stop_requested(); }

void end_if_stopped() {
  const int sig = g_signal;
  if (sig == 0) return;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace zinvo::stop
