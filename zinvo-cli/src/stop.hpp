// SIGINT, SIGTERM and SIGHUP as the running command's stop flag: the command's
// cancel path removes its staged output, then the process ends as the signal
// would have ended it.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include "zinvo/codec/file_io.hpp"

namespace zinvo::cli {

// Installs the handlers (once); the flag is set by any of the three signals.
void install_stop_signals();

// The flag the signals set, shared with jobs that poll a cancel flag.
const std::shared_ptr<std::atomic<bool>>& stop_flag();
inline bool stop_requested() { return stop_flag()->load(); }

// A descriptor that becomes readable (and stays so) when a stop signal has
// arrived, for a thread that waits in poll to wake on it; -1 before the
// handlers are installed.
int stop_wake_fd();

// The failure of a command that a stop signal ended ("cancelled"); the
// process then ends by the signal (end_if_stopped). Long loops look at
// stop_requested between their steps and return it.
std::unexpected<std::string> cancelled();

// Whether a call that failed with `err` is to be made again: after EINTR,
// unless a stop signal is what interrupted it.
bool retry_after(int err);

// How the console tool's outputs are opened: a FIFO waits for its reader,
// and a stop signal ends that wait and every write (ECANCELED).
OutputOptions cli_output_options();

// When a signal asked to stop, restores its default action and raises it, so
// the exit status is the usual one for that signal. Otherwise returns.
void end_if_stopped();

}  // namespace zinvo::cli
