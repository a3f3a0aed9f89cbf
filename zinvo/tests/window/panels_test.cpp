// The panel card, read back from the draw list it records.
#include "zinvo/app/panels.hpp"

#include <gtest/gtest.h>

namespace zinvo {
namespace {

// The colour of quad q's top-left (corner 0) and bottom-left (corner 3)
// vertices, premultiplied as recorded.
Color corner(const DrawList& d, std::size_t q, int c) { return d.vertices.at(4 * q + c).color; }

TEST(PanelCard, ShadowBodySeparatorAndRectangles) {
  Ui ui;
  ui.begin_frame(1000, 800, 1);
  const PanelCard card = draw_panel_card(ui, {100, 100, 300, 200}, "Inspector");
  const DrawList& d = ui.draw();
  // Six shadow layers, widest first, black at 8 … 24.
  const Color alphas[] = {8, 11, 14, 18, 21, 24};
  for (std::size_t e = 0; e < 6; ++e) EXPECT_EQ(corner(d, e, 0), alphas[e] << 24) << e;
  // The widest layer reaches 0.6 × 18 above the card and 1.4 × 18 below it
  // (one pixel of anti-aliasing margin around rounded shapes).
  EXPECT_NEAR(d.vertices[0].pos.y, 100 - 10.8f - 1, 0.51f);
  EXPECT_NEAR(d.vertices[2].pos.y, 300 + 25.2f + 1, 0.51f);
  // The body: #1e1e21 at the top, #19191c at the bottom.
  EXPECT_EQ(corner(d, 6, 0), rgb(0x1e1e21));
  EXPECT_EQ(corner(d, 6, 3), rgb(0x19191c));
  // The separator: the border colour at alpha 178, 12 px in from each side.
  EXPECT_EQ(corner(d, 7, 0) >> 24, 178u);
  EXPECT_EQ(d.vertices[4 * 7].pos.x, 112);
  EXPECT_EQ(d.vertices[4 * 7].pos.y, 135);
  EXPECT_EQ(card.header, (Rect{100, 100, 300, 36}));
  EXPECT_EQ(card.content, (Rect{100, 136, 300, 164}));
}

TEST(PanelCard, LowCardIsAllHeader) {
  Ui ui;
  ui.begin_frame(1000, 800, 1);
  const PanelCard card = draw_panel_card(ui, {0, 0, 200, 20}, "Timeline");
  EXPECT_EQ(card.header, (Rect{0, 0, 200, 20}));
  EXPECT_EQ(card.content, (Rect{0, 20, 200, 0}));
}

}  // namespace
}  // namespace zinvo
