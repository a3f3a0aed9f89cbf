// The media commands probe and ingest. Not built yet: the dispatcher answers
// with the usage text while these return no command.
#include "commands.hpp"

namespace zinvo::cli {

CommandFn probe_command() { return nullptr; }
CommandFn ingest_command() { return nullptr; }

}  // namespace zinvo::cli
