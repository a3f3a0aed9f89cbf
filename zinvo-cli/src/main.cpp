// zinvo_cli's frame: options into CliSettings, pool sizing, dispatch and exit status.
#include "zinvo/cli/main.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "commands.hpp"
#include "decimal.hpp"
#include "output_check.hpp"
#include "stop.hpp"
#include "zinvo/codec/file_io.hpp"
#include "zinvo/codec/pool.hpp"

namespace zinvo::cli {

const std::string_view kUsage =
    "zinvo-cli <command>\n"
    "\n"
    "  bench  <in.y4m> [-q QUALITY] [-n FRAMES] [-i ITERS] [-t THREADS]\n"
    "  encode <in.y4m> <out.znv> [-q QUALITY]\n"
    "  decode <in.znv> <out.y4m> [-s SCALE]\n"
    "  info   <in.znv>\n"
    "\n"
    "QUALITY: lossless | max | high | standard | proxy | <delta>\n";

void print_usage_and_exit() {
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  std::fflush(stderr);
  std::exit(2);
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Does `text` have the form [sign] digits [. digits] [e [sign] digits], with at
// least one digit before the exponent?
bool is_decimal(std::string_view text) {
  size_t i = 0, n = text.size();
  auto digits = [&] {
    size_t start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  size_t mantissa = digits();
  if (i < n && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

}  // namespace

std::optional<double> parse_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value;
  if (iequals(text, "inf") || iequals(text, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (iequals(text, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (is_decimal(text)) {
    std::string copy(text);
    value = std::strtod(copy.c_str(), nullptr);  // overflow gives infinity, as wanted
  } else {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<Quality> parse_quality(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (lower == "lossless") return Quality::lossless();
  if (lower == "max") return Quality::max();
  if (lower == "high" || lower == "hq") return Quality::high();
  if (lower == "standard" || lower == "std") return Quality::standard();
  if (lower == "proxy") return Quality::proxy();
  // A 32-bit float, parsed directly at that width so rounding is single.
  if (!parse_float(lower)) return std::nullopt;
  std::string_view digits = lower;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::string copy(digits);
  float value = std::strtof(copy.c_str(), nullptr);
  return Quality::make_delta(negative ? -value : value);
}

std::optional<CliSettings> parse_options(std::span<const std::string> words) {
  CliSettings s;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    static constexpr std::string_view kOptions[] = {"-q", "-n",     "-i",      "-t",    "-s",
                                                    "-L", "--tile", "--codec", "--mbps"};
    if (std::find(std::begin(kOptions), std::end(kOptions), word) == std::end(kOptions)) {
      s.positional.push_back(word);
      continue;
    }
    if (i + 1 >= words.size()) return std::nullopt;
    std::string_view value = words[++i];
    bool ok = true;
    auto set = [&ok](auto& field, auto parsed) {
      if (parsed)
        field = *parsed;
      else
        ok = false;
    };
    if (word == "-q")
      set(s.quality, parse_quality(value));
    else if (word == "-n")
      set(s.frames, parse_unsigned<std::uint64_t>(value));
    else if (word == "-i")
      set(s.iterations, parse_unsigned<std::uint64_t>(value));
    else if (word == "-t")
      set(s.threads, parse_unsigned<std::uint64_t>(value));
    else if (word == "-s")
      set(s.scale, parse_unsigned<std::uint32_t>(value));
    else if (word == "-L")
      set(s.levels, parse_unsigned<std::uint8_t>(value));
    else if (word == "--mbps")
      set(s.mbps, parse_float(value));
    else if (word == "--codec") {
      if (value == "h264")
        s.codec = 0;
      else if (value == "hevc" || value == "h265")
        s.codec = 1;
      else if (value == "av1")
        s.codec = 2;
      else
        ok = false;
    } else if (word == "--tile") {
      auto x = value.find('x');
      if (x == std::string_view::npos) {
        ok = false;
      } else {
        auto w = parse_unsigned<std::uint16_t>(value.substr(0, x));
        auto h = parse_unsigned<std::uint16_t>(value.substr(x + 1));
        if (w && h) {
          s.tile_w = *w;
          s.tile_h = *h;
        } else {
          ok = false;
        }
      }
    }
    if (!ok) return std::nullopt;
  }
  return s;
}

namespace {

enum class WhenFewer { Nothing, MissingInput, Usage };

struct CommandEntry {
  std::string_view word;
  size_t needs;  // positionals the dispatcher checks before the command runs
  WhenFewer when_fewer;
};

constexpr CommandEntry kCommands[] = {
    {"info", 1, WhenFewer::MissingInput},     {"bench", 1, WhenFewer::MissingInput},
    {"train", 0, WhenFewer::Nothing},         {"probe", 1, WhenFewer::MissingInput},
    {"encode", 2, WhenFewer::Usage},          {"decode", 2, WhenFewer::Usage},
    {"wbench", 0, WhenFewer::Nothing},        {"ingest", 2, WhenFewer::Usage},
    {"export", 0, WhenFewer::Nothing},        {"analyze", 1, WhenFewer::MissingInput},
    {"decbench", 1, WhenFewer::MissingInput}, {"render-frame", 0, WhenFewer::Nothing},
    {"timeline-export", 2, WhenFewer::Usage},
};

// The pool's width for -t: exactly `threads` threads, all started before
// the command runs, so a thread the system will not start fails here and
// never in the middle of the work (where oneTBB could only end the
// process). A width past kMaxThreads is refused before any is started.
Outcome size_pool(std::uint64_t threads) {
  if (threads == 0) return {};
  if (threads > kMaxThreads)
    return std::unexpected("too many threads (more than " + std::to_string(kMaxThreads) + ")");
  pool::set_threads(threads);
  if (auto started = pool::start_threads(); !started)
    return std::unexpected("cannot start " + std::to_string(threads) +
                           " threads: " + started.error());
  return {};
}

}  // namespace

CommandFn find_command(std::string_view word) {
  for (const auto& [name, fn] : command_table())
    if (name == word) return fn;
  return nullptr;
}

int run_cli(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) print_usage_and_exit();
  const std::string& word = args.front();

  auto settings = parse_options(std::span(args).subspan(1));
  if (!settings) print_usage_and_exit();

  const CommandEntry* entry = nullptr;
  for (const auto& e : kCommands)
    if (e.word == word) entry = &e;
  if (!entry) print_usage_and_exit();
  const bool too_few = settings->positional.size() < entry->needs;
  if (too_few && entry->when_fewer == WhenFewer::Usage) print_usage_and_exit();

  Outcome outcome;
  try {
    outcome = size_pool(settings->threads);
  } catch (...) {
    outcome = std::unexpected(std::string());  // no memory left to say more
  }
  if (!outcome) {
    // A worker that could not start holds its thread for good: the process
    // ends here, before any command has staged an output.
    if (outcome.error().empty())
      std::fputs("error: cannot start the threads\n", stderr);
    else
      std::fprintf(stderr, "error: %s\n", outcome.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (too_few && entry->when_fewer == WhenFewer::MissingInput) {
    outcome = std::unexpected(std::string("missing input"));
  } else {
    CommandFn fn = find_command(word);
    if (!fn) print_usage_and_exit();  // a command this build does not have yet
    // An exception (an allocation refused, a system error) fails the command
    // like any other failure. The unwinding has already destroyed the
    // command's staged outputs, so no part file is left.
    install_stop_signals();
    // A file the command line names (an input, above all) is never taken
    // for a killed writer's leftover, whatever its name: a staged file
    // salvaged from a killed run is read, not removed.
    keep_from_reclaim({settings->positional.begin(), settings->positional.end()});
    try {
      outcome = refuse_output_that_is_an_input(word, *settings);
      if (outcome) outcome = fn(*settings);
    } catch (const std::exception& e) {
      outcome = std::unexpected(std::string(e.what()));
    } catch (...) {
      outcome = std::unexpected(std::string("unknown exception"));
    }
  }
  // Whatever failed once a stop signal came failed because of it.
  if (!outcome && stop_requested()) outcome = cancelled();
  std::fflush(stdout);
  if (!outcome) std::fprintf(stderr, "error: %s\n", outcome.error().c_str());
  end_if_stopped();  // a stopped command ends with the signal's own status
  if (!outcome) return 1;
  return 0;
}

}  // namespace zinvo::cli
