#include "stop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zinvo::cli {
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

void install_stop_signals() {
  g_flag = stop_flag().get();
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a call that waits (opening a FIFO, writing into a pipe
  // nobody reads, reading from one nobody writes) returns EINTR, and the
  // waiter looks at the flag instead of waiting again.
  sa.sa_flags = 0;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

std::unexpected<std::string> cancelled() { return std::unexpected(std::string("cancelled")); }

bool retry_after(int err) { return err == EINTR && !stop_requested(); }

OutputOptions cli_output_options() {
  OutputOptions o;
  o.wait_for_reader = true;
  o.stop = stop_flag().get();
  return o;
}

void end_if_stopped() {
  const int sig = g_signal;
  if (sig == 0) return;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace zinvo::cli
