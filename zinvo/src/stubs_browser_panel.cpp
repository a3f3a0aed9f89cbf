// Browser pieces the panel calls that other parts of the editor provide;
// each does the least the panel needs until its own code replaces it.
#include <algorithm>

#include "zinvo/app/app.hpp"

namespace zinvo {

void draw_browser_tile(Ui& ui, Rect picture, std::string_view label, bool, bool) {
  ui.draw().text(ui.text_system, {picture.x + 1, picture.y + picture.h + 3, picture.w - 2, 16}, 0,
                 ui.theme.small_font_size, ui.theme.color(Theme::text_dim), label, 0);
}

namespace browser {

bool name_matches(std::string_view name, std::string_view query) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
  };
  const std::string n = lower(name), q = lower(query);
  std::size_t at = 0;
  while (at < q.size()) {
    const std::size_t start = q.find_first_not_of(" \t\n", at);
    if (start == std::string::npos) break;
    const std::size_t end = std::min(q.find_first_of(" \t\n", start), q.size());
    if (n.find(q.substr(start, end - start)) == std::string::npos) return false;
    at = end;
  }
  return true;
}

}  // namespace browser
}  // namespace zinvo
