#include "stop.hpp"

#include <signal.h>

namespace zinvo::cli {
namespace {

std::atomic<bool>* g_flag = nullptr;
volatile sig_atomic_t g_signal = 0;

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_stop_signal(int sig) {
  g_signal = sig;
  g_flag->store(true);
}

}  // namespace

const std::shared_ptr<std::atomic<bool>>& stop_flag() {
  static const auto flag = std::make_shared<std::atomic<bool>>(false);
  return flag;
}

void install_stop_signals() {
  g_flag = stop_flag().get();
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void end_if_stopped() {
  const int sig = g_signal;
  if (sig == 0) return;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace zinvo::cli
