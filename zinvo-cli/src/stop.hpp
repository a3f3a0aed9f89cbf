// The stop signals as the running command's stop flag (the shared handlers of
// zinvo/media/stop.hpp), with the command's own view of a stop: its failure
// text and how its outputs wait.
#pragma once

#include <expected>
#include <string>

#include "zinvo/codec/file_io.hpp"
#include "zinvo/media/stop.hpp"

namespace zinvo::cli {

using stop::end_if_stopped;
using stop::install_stop_signals;
using stop::retry_after;
using stop::stop_flag;
using stop::stop_requested;
using stop::stop_wake_fd;

// The failure of a command that a stop signal ended ("cancelled"); the
// process then ends by the signal (end_if_stopped). Long loops look at
// stop_requested between their steps and return it.
std::unexpected<std::string> cancelled();

// How the console tool's outputs are opened: a FIFO waits for its reader,
// and a stop signal ends that wait and every write (ECANCELED).
OutputOptions cli_output_options();

}  // namespace zinvo::cli
