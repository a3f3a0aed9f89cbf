// zinvo_cli's frame: the option record, option parsing, the dispatch table and
// the exit statuses (0 success, 1 failed command, 2 wrong usage).
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/codec/types.hpp"

namespace zinvo::cli {

// Every option of the tool, filled once from the words after the command word.
struct CliSettings {
  std::vector<std::string> positional;  // non-option words, in order
  Quality quality = Quality::high();    // -q
  std::uint64_t frames = std::numeric_limits<std::uint64_t>::max();  // -n (all frames)
  std::uint64_t iterations = 3;         // -i
  std::uint64_t threads = 0;            // -t (0: the pool keeps its default width)
  double mbps = 0.0;                    // --mbps (0: no bit rate given)
  std::uint32_t scale = 0;              // -s
  std::uint16_t tile_w = 512;           // --tile WxH
  std::uint16_t tile_h = 64;
  std::uint8_t codec = 0;               // --codec: 0 H.264, 1 HEVC, 2 AV1
  std::uint8_t levels = 3;              // -L
};

// The widest pool -t may ask for: a thousand threads and more are well past
// any machine's cores, and each costs the system a stack and a task.
inline constexpr std::uint64_t kMaxThreads = 1024;

// A command's outcome: success, or one line of failure text (no newline).
using Outcome = std::expected<void, std::string>;

// The usage text, eight lines each ending in a newline.
extern const std::string_view kUsage;

// Writes the usage text to standard error and exits with status 2.
[[noreturn]] void print_usage_and_exit();

// Reads the options from the words after the command word. Returns nothing on
// wrong usage (an option without its value, or a value that breaks its rule).
std::optional<CliSettings> parse_options(std::span<const std::string> words);

// Option value rules, exposed for the tests.
std::optional<Quality> parse_quality(std::string_view text);
std::optional<double> parse_float(std::string_view text);  // decimal, inf, infinity, nan

// The whole program: parse, size the pool, dispatch, turn the outcome into a status.
int run_cli(int argc, char** argv);

// A command of the dispatch table.
using CommandFn = Outcome (*)(const CliSettings&);

// The command registered for `word`, if that command exists in this build.
// Each command module defines its entry point; commands not built yet are null.
CommandFn find_command(std::string_view word);

}  // namespace zinvo::cli
