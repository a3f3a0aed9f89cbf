// The panel card.
#include "zinvo/app/panels.hpp"

#include <algorithm>
#include <cmath>

namespace zinvo {

void draw_card_body(Ui& ui, Rect rect) {
  DrawList& draw = ui.draw();
  // 1. The shadow: spread s = 3e reaches 0.6 s above the card and 1.4 s
  // below it; the nearer layers are darker.
  for (int e = 6; e >= 1; --e) {
    const double factor = std::max(0.0, 0.11 - 0.013 * e);
    if (factor <= 0.001) continue;
    const float s = 3.0f * static_cast<float>(e);
    const auto alpha = static_cast<Color>(std::floor(255.0 * factor));
    draw.fill_rounded({rect.x - s, rect.y - 0.6f * s, rect.w + 2 * s, rect.h + 2 * s}, s + 8,
                      alpha << 24);
  }
  // 2. The body: 2 % lighter at the top, 1.5 % darker at the bottom.
  const Color fill = ui.theme.color(1);
  const Color top = lighten(fill, 0.02f), bottom = darken(fill, 0.015f);
  draw.add_rect(rect, Rect{}, {top, top, bottom, bottom}, 8, 0, DrawMode::Shape, std::nullopt);
}

PanelCard draw_panel_card(Ui& ui, Rect rect, std::string_view title) {
  DrawList& draw = ui.draw();
  const float L = std::min(rect.h, kPanelHeader);
  draw_card_body(ui, rect);
  // 3. The separator under the header.
  draw.fill_rect({rect.x + 12, rect.y + L - 1, rect.w - 24, 1},
                 with_alpha(ui.theme.color(Theme::border), 0.7f));
  // 4. The title.
  draw.text(ui.text_system, {rect.x + 14, rect.y, rect.w - 28, L}, 2, ui.theme.font_size,
            ui.theme.color(Theme::text), title, 0);
  return {{rect.x, rect.y, rect.w, L}, {rect.x, rect.y + L, rect.w, rect.h - L}};
}

}  // namespace zinvo
