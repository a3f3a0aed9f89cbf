// SIGINT, SIGTERM and SIGHUP as a batch run's stop flag, shared by the console
// tool and the editor's screenshot harness: the run's cancel path removes its
// staged output, then the process ends as the signal would have ended it.
#pragma once

#include <atomic>
#include <memory>

namespace zinvo::stop {

// Installs the handlers (once); the flag is set by any of the three signals.
// Once one has come, the children tied to our life (process.hpp) are ended,
// so that no wait on a helper holds the run.
void install_stop_signals();

// The flag the signals set, shared with jobs that poll a cancel flag.
const std::shared_ptr<std::atomic<bool>>& stop_flag();
inline bool stop_requested() { return stop_flag()->load(); }

// A descriptor that becomes readable (and stays so) when a stop signal has
// arrived, for a thread that waits in poll to wake on it; -1 before the
// handlers are installed.
int stop_wake_fd();

// Whether a call that failed with `err` is to be made again: after EINTR,
// unless a stop signal is what interrupted it.
bool retry_after(int err);

// When a signal asked to stop, restores its default action and raises it, so
// the exit status is the usual one for that signal. Otherwise returns.
void end_if_stopped();

}  // namespace zinvo::stop
