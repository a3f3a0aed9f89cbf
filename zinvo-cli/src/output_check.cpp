// Refusing an output that is one of the command's inputs.
#include "output_check.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

#include "zinvo/codec/file_io.hpp"

namespace zinvo::cli {
namespace {

// Where a writing command's output stands among its positional words (the
// last one when kLast); its inputs are the words before the output, except
// render-frame's frame number.
constexpr std::size_t kLast = 0;

struct Paths {
  std::string_view word;
  std::size_t output;  // kLast, or the word's number counted from 1
  std::size_t inputs;  // the first words that are inputs; 0: all before the output
};

constexpr Paths kWriters[] = {
    {"encode", 2, 1}, {"decode", 2, 1},       {"ingest", 2, 1},
    {"export", 2, 1}, {"render-frame", 3, 1}, {"timeline-export", kLast, 0},
};

bool is_regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Outcome refuse_output_that_is_an_input(std::string_view word, const CliSettings& s) {
  const auto& words = s.positional;
  for (const Paths& p : kWriters) {
    if (p.word != word) continue;
    const std::size_t count = p.output == kLast ? 2 : p.output;
    if (words.size() < count) return {};
    const std::size_t at = p.output == kLast ? words.size() - 1 : p.output - 1;
    const std::size_t inputs = p.inputs ? p.inputs : at;
    // Only a file is replaced by the output; a device named twice
    // (/dev/null) is no input the output could destroy.
    for (std::size_t i = 0; i < inputs; ++i)
      if (is_regular(words[i]) && same_file(words[i], words[at]))
        return std::unexpected("output is the same file as input " + words[i]);
    return {};
  }
  return {};
}

}  // namespace zinvo::cli
