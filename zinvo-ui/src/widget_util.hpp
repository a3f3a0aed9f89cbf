// Small helpers shared by the widget sources: theme colour lookup, Unicode
// white-space trimming and text widths in logical pixels.
#pragma once

#include <string>
#include <string_view>

#include "utf8.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo::widget {

inline Color col(const Ui& ui, std::size_t index) { return ui.theme.color(index); }

// The text without leading and trailing Unicode white space.
inline std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!utf8::is_white_space(utf8::next(s, i))) break;
    begin = i;
  }
  std::size_t end = begin;  // byte offset after the last non-white character
  for (std::size_t i = begin; i < s.size();) {
    const std::uint32_t c = utf8::next(s, i);
    if (!utf8::is_white_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

// Layout width in logical pixels.
inline float text_width(Ui& ui, std::size_t face, float size, std::string_view text) {
  return ui.text_system.layout_ref(face, size, text).width / ui.text_system.scale();
}

// Restores the Ui's current layer when it goes out of scope.
class LayerScope {
 public:
  LayerScope(Ui& ui, std::uint8_t layer) : ui_(ui), saved_(ui.layer) { ui.layer = layer; }
  ~LayerScope() { ui_.layer = saved_; }
  LayerScope(const LayerScope&) = delete;
  LayerScope& operator=(const LayerScope&) = delete;

 private:
  Ui& ui_;
  std::uint8_t saved_;
};

}  // namespace zinvo::widget
