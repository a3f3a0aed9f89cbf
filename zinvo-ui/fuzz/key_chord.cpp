// libFuzzer target for the chord text reader: any input either is no chord or
// gives a chord whose stored text reads back to the same chord and whose
// display text is not empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zinvo/ui/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto chord = zinvo::KeyChord::parse(text);
  if (!chord) return 0;
  if (chord->kind != zinvo::KeyKind::Function && chord->fn != 0) std::abort();
  // A white-space character trims away; parse never yields one.
  const auto again = zinvo::KeyChord::parse(chord->config_text());
  if (!again || !(*again == *chord) || again->fn != chord->fn || again->code != chord->code)
    std::abort();
  if (chord->display_text().empty()) std::abort();
  return 0;
}
