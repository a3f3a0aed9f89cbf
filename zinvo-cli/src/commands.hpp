// The commands zinvo_cli has, by word. Each command module adds its entry
// points to the table in commands.cpp.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "zinvo/cli/main.hpp"

namespace zinvo::cli {

std::span<const std::pair<std::string_view, CommandFn>> command_table();

// Entry points of the command modules.
CommandFn bench_command();
CommandFn encode_command();
CommandFn decode_command();
CommandFn info_command();
CommandFn decbench_command();
CommandFn probe_command();
CommandFn ingest_command();
CommandFn export_command();
CommandFn render_frame_command();
CommandFn timeline_export_command();
CommandFn train_command();
CommandFn analyze_command();
CommandFn wbench_command();

}  // namespace zinvo::cli
