// The raised card the main window's panels sit on: a rounded body with a soft
// drop shadow and a header strip carrying the panel's title.
#pragma once

#include <string_view>

#include "zinvo/ui/lib.hpp"

namespace zinvo {

// Where a card's header and content lie.
struct PanelCard {
  Rect header;   // (x, y, w, L) with L = min(h, 36)
  Rect content;  // (x, y + L, w, h − L)
};

// Header height of a card, logical pixels.
inline constexpr float kPanelHeader = 36;

// Draws the card `rect` titled `title` on the Ui's current layer: six shadow
// layers (widest first), the body with its vertical gradient, the header
// separator and the title.
PanelCard draw_panel_card(Ui& ui, Rect rect, std::string_view title);
// The card's shadow and body alone, for a panel that draws its own header.
void draw_card_body(Ui& ui, Rect rect);

}  // namespace zinvo
