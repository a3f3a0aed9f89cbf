// libFuzzer target: arbitrary bytes as UTF-8 text (typed text, file names and
// project strings reach the UI unchecked) laid out, cut and drawn in every face.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zinvo/ui/draw.hpp"
#include "zinvo/ui/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static zinvo::TextSystem* ts = [] {
    auto* t = new zinvo::TextSystem;
    t->set_fonts(zinvo::FontSet::load("Open Sans"));
    return t;
  }();
  if (size < 3) return 0;
  const std::size_t face = data[0] % zinvo::face::count;
  const float font_size = 4.0f + float(data[1] % 64);
  const float width = float(data[2]);  // 0 = never cut
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);

  const zinvo::TextLayout layout = ts->layout(face, font_size, text);
  if (layout.width < 0) __builtin_trap();
  zinvo::DrawList dl;
  dl.reset({0, 0, 800, 600}, 1);
  dl.text(*ts, {10, 10, width, 24}, face, font_size, 0xffffffffu, text, data[2] % 3);
  if (dl.indices.size() != dl.vertices.size() / 4 * 6) __builtin_trap();
  for (std::uint32_t i : dl.indices) {
    if (i >= dl.vertices.size()) __builtin_trap();
  }
  return 0;
}
