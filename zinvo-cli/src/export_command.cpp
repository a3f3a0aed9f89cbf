// The export command. Not built yet: the dispatcher answers with the usage
// text while this returns no command.
#include "commands.hpp"

namespace zinvo::cli {

CommandFn export_command() { return nullptr; }

}  // namespace zinvo::cli
