// The table of built commands. A word missing here answers with the usage text.
#include "commands.hpp"

namespace zinvo::cli {

std::span<const std::pair<std::string_view, CommandFn>> command_table() {
  static const std::pair<std::string_view, CommandFn> table[] = {
      {"bench", bench_command()},
      {"encode", encode_command()},
      {"decode", decode_command()},
      {"info", info_command()},
      {"decbench", decbench_command()},
      {"probe", probe_command()},
      {"ingest", ingest_command()},
      {"export", export_command()},
      {"render-frame", render_frame_command()},
      {"timeline-export", timeline_export_command()},
      {"train", train_command()},
      {"analyze", analyze_command()},
      {"wbench", wbench_command()},
  };
  return table;
}

}  // namespace zinvo::cli
