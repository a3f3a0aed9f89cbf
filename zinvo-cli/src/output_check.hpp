// The check every writing command makes before it writes: its output is
// none of its inputs.
#pragma once

#include <string_view>

#include "zinvo/cli/main.hpp"

namespace zinvo::cli {

// Fails with "output is the same file as input {path}" when the output path
// of the command `word` names the same file as one of its input files
// (the same device and inode, links followed); else succeeds, as it does
// for a command that writes no file and for one without its paths (the
// command itself then says what is missing).
Outcome refuse_output_that_is_an_input(std::string_view word, const CliSettings& s);

}  // namespace zinvo::cli
