// Popups under scripted input: menus that flip near the bottom edge, shift at
// the right edge and scroll when taller than the screen; disabled items and
// separators; the opening press; Escape; dropdown placement, centring and
// toggling; grid dropdown sizes; and the colour picker.
#include <cmath>
#include <vector>

#include "widget_fixture.hpp"

namespace zinvo {
namespace {

using Popups = testing::WidgetFrames;

constexpr std::uint64_t kMenu = 40;

std::vector<MenuItem> plain_items(std::size_t n, std::string shortcut = {}) {
  std::vector<MenuItem> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    items[i].label = "Item " + std::to_string(i);
    items[i].shortcut = shortcut;
  }
  return items;
}

class Menu : public Popups {
 protected:
  void open(Vec2 at) {
    ui.popup_open = true;
    ui.popup_id = kMenu;
    ui.popup_just_opened = true;
    ui.popup_pos = at;
  }
  MenuPick step(const std::vector<MenuItem>& items, float h = 600) {
    MenuPick pick;
    frame([&] { pick = ui.popup_menu(kMenu, ui.popup_pos.x, ui.popup_pos.y, items); }, 800, h);
    return pick;
  }
};

TEST_F(Menu, OpensUpwardsNearTheBottomAndShiftsFromTheRightEdge) {
  const auto items = plain_items(4, "Ctrl+S");
  open({100, 550});
  step(items);
  ASSERT_TRUE(ui.popup_rect);
  EXPECT_EQ(ui.popup_rect->h, 108);  // 8 + 4 × 25
  EXPECT_EQ(ui.popup_rect->y, 550 - 108);
  EXPECT_EQ(ui.popup_rect->x, 100);
  EXPECT_GE(ui.popup_rect->w, 190);

  open({790, 100});
  step(items);
  EXPECT_FLOAT_EQ(ui.popup_rect->right(), 796);
  EXPECT_EQ(ui.popup_rect->y, 100);
}

TEST_F(Menu, ALongMenuScrollsByTheWheelWithArrows) {
  const auto items = plain_items(60);
  open({100, 4});
  // The arrow strips are popup-fill quads over the first and last 18 pixels.
  const auto arrows = [&] {
    const Color fill = ui.theme.color(Theme::popup_fill);
    return std::pair{
        Popups::quad_color_at(ui.layers[kLayerTop], Rect{101, 4, 188, 18}) == fill,
        Popups::quad_color_at(ui.layers[kLayerTop], Rect{101, 4 + 592 - 18, 188, 18}) == fill};
  };
  step(items);
  EXPECT_EQ(*ui.popup_rect, (Rect{100, 4, 190, 592}));
  EXPECT_EQ(ui.list_scroll, 0);
  EXPECT_EQ(arrows(), (std::pair{false, true}));
  move({150, 300});
  input::wheel_lines(ui, 0, -2);
  step(items);
  EXPECT_EQ(ui.list_scroll, 80);
  EXPECT_EQ(ui.wheel.y, 0);
  input::wheel_lines(ui, 0, -100);
  step(items);
  EXPECT_EQ(ui.list_scroll, 1508 - 592);  // clamped to the overflow
  input::wheel_lines(ui, 0, 3);
  step(items);
  EXPECT_EQ(ui.list_scroll, 1508 - 592 - 120);
  EXPECT_EQ(arrows(), (std::pair{true, true}));
  EXPECT_TRUE(ui.popup_open);
}

TEST_F(Menu, PicksEnabledItemsOnlyAndSeparatorsAreThin) {
  std::vector<MenuItem> items = plain_items(3);
  items[1].label = "-";
  items[2].enabled = false;
  open({100, 100});
  step(items);
  EXPECT_EQ(ui.popup_rect->h, 8 + 25 + 9 + 25);
  // The disabled item (its row starts at 100 + 4 + 25 + 9) is not highlighted.
  const Vec2 disabled{150, 100 + 4 + 25 + 9 + 10};
  move(disabled);
  press();
  MenuPick pick = step(items);
  release();
  pick = step(items);
  EXPECT_FALSE(pick.picked);
  EXPECT_TRUE(ui.popup_open);
  for (const UiVertex& v : ui.layers[kLayerTop].vertices) {
    EXPECT_NE(v.color, ui.theme.color(Theme::accent));
  }
  // The separator's rows cannot be clicked either; the first item can.
  move({150, 100 + 4 + 25 + 4});
  press();
  step(items);
  release();
  EXPECT_FALSE(step(items).picked);
  move({150, 110});
  press();
  step(items);
  release();
  pick = step(items);
  EXPECT_TRUE(pick.picked);
  EXPECT_EQ(pick.index, 0u);
  EXPECT_FALSE(ui.popup_open);
}

TEST_F(Menu, TheOpeningPressDoesNotCloseItTheNextOutsidePressDoes) {
  const auto items = plain_items(3);
  move({600, 500});
  press(kSecondary);
  open({600, 500});
  step(items);
  EXPECT_TRUE(ui.popup_open);
  EXPECT_FALSE(ui.popup_just_opened);
  release(kSecondary);
  move({100, 100});
  step(items);
  press();
  step(items);
  EXPECT_FALSE(ui.popup_open);

  // A press on the anchor does not close it.
  open({100, 100});
  const Rect anchor{10, 10, 50, 20};
  frame([&] { ui.popup_menu(kMenu, 100, 100, items, anchor); });
  move({20, 20});
  press();
  frame([&] { ui.popup_menu(kMenu, 100, 100, items, anchor); });
  EXPECT_TRUE(ui.popup_open);
}

TEST_F(Menu, EscapeClosesButStaysForTheApp) {
  const auto items = plain_items(2);
  open({100, 100});
  step(items);
  key(KeyKind::Escape, 0, false, true);
  std::size_t left = 0;
  frame([&] {
    ui.popup_menu(kMenu, 100, 100, items);
    left = ui.keys.size();
  });
  EXPECT_FALSE(ui.popup_open);
  EXPECT_EQ(left, 1u);
}

TEST_F(Menu, SwatchRowPicksASwatch) {
  std::vector<MenuItem> items(1);
  items[0].label = "Colour";
  items[0].swatches = std::vector<Color>{0, rgb(0xff0000), rgb(0x00ff00)};
  open({100, 100});
  step(items);
  const float w = ui.popup_rect->w;
  // Swatch 2's box starts at x + W − 12 − 66 + 6 + 44.
  const float sx = 100 + w - 12 - 66 + 6 + 44;
  move({sx + 8, 100 + 4 + 12});
  press();
  step(items);
  release();
  const MenuPick pick = step(items);
  EXPECT_TRUE(pick.picked);
  EXPECT_EQ(pick.index, 0u);
  EXPECT_EQ(ui.picked_swatch, 2u);
}

class Dropdown : public Popups {
 protected:
  std::vector<std::string> items;
  std::size_t index = 0;
  bool changed = false;
  Rect field{100, 540, 160, 26};
  void step() {
    frame([this] { changed = ui.dropdown(50, field, index, items); });
  }
  void click_at(Vec2 p) {
    move(p);
    press();
    step();
    release();
    step();
  }
};

TEST_F(Dropdown, NearTheBottomItOpensAboveOrOnTheRoomierSide) {
  for (int i = 0; i < 40; ++i) items.push_back("Choice " + std::to_string(i));
  index = 20;
  click_at({150, 550});
  ASSERT_TRUE(ui.popup_open);
  // 40 rows need 966: no room above (534) or below (28); above is roomier.
  EXPECT_EQ(*ui.popup_rect, (Rect{100, 4, 160, 534}));
  // The selected row is centred: (20.5 × 24 − 534 / 2).
  EXPECT_FLOAT_EQ(ui.list_scroll, 20.5f * 24 - 267);

  items.resize(10);  // 246 high: fits above the field
  index = 0;
  ui.popup_open = false;
  click_at({150, 550});
  EXPECT_EQ(*ui.popup_rect, (Rect{100, 540 - 2 - 246, 160, 246}));
  EXPECT_EQ(ui.list_scroll, 0);
}

TEST_F(Dropdown, ClickingTheFieldTogglesAndARowPicks) {
  items = {"One", "Two", "Three"};
  field = Rect{100, 100, 100, 26};
  click_at({150, 110});
  ASSERT_TRUE(ui.popup_open);
  EXPECT_EQ(ui.popup_rect->w, 140);  // never narrower than 140
  move({150, 110});
  press();
  step();
  EXPECT_TRUE(ui.popup_open);  // the press in the field does not close it
  release();
  step();
  EXPECT_FALSE(ui.popup_open);  // its release toggles it

  click_at({150, 110});
  click_at({150, 128 + 3 + 24 + 12});  // row 1
  EXPECT_TRUE(changed);
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(ui.popup_open);

  click_at({150, 110});
  key(KeyKind::Escape);
  std::size_t left = 9;
  frame([&] {
    ui.dropdown(50, field, index, items);
    left = ui.keys.size();
  });
  EXPECT_FALSE(ui.popup_open);
  EXPECT_EQ(left, 0u);  // consumed
}

TEST_F(Popups, GridDropdownSizeAndPick) {
  const std::vector<std::string> items = {"a", "b", "c", "d", "e", "f", "g"};
  std::size_t index = 0;
  bool changed = false;
  const Rect field{100, 100, 120, 26};
  const auto widgets = [&] { changed = ui.grid_dropdown(60, field, index, items, 3); };
  click(Vec2{150, 110}, widgets);
  ASSERT_TRUE(ui.popup_open);
  EXPECT_EQ(*ui.popup_rect, (Rect{100, 129, 374, 110}));
  // Cell 4 (column 1, row 1).
  click(Vec2{100 + 6 + 122 + 50, 129 + 6 + 34 + 10}, widgets);
  EXPECT_TRUE(changed);
  EXPECT_EQ(index, 4u);
  EXPECT_FALSE(ui.popup_open);
  // Out of room at the right: shifted to end 4 pixels before the edge.
  const Rect right_field{700, 100, 80, 26};
  click(Vec2{710, 110}, [&] { ui.grid_dropdown(61, right_field, index, items, 3); });
  EXPECT_FLOAT_EQ(ui.popup_rect->right(), 796);
}

TEST_F(Popups, FreeFormPopupFramesOnlyWhileOpen) {
  const Rect r{200, 200, 100, 80};
  bool open = true;
  frame([&] { open = ui.popup(70, r); });
  EXPECT_FALSE(open);
  EXPECT_EQ(ui.layer, kLayerBase);
  ui.popup_open = true;
  ui.popup_id = 70;
  frame([&] {
    open = ui.popup(70, r);
    EXPECT_EQ(ui.layer, kLayerTop);
    ui.layer = kLayerBase;
  });
  EXPECT_TRUE(open);
  EXPECT_EQ(*ui.popup_rect, r);
  // The widgets under it stop reacting in the next frame.
  move({250, 250});
  Response under;
  frame([&] {
    under = ui.interact(71, r);
    ui.popup(70, r);
    ui.layer = kLayerBase;
  });
  EXPECT_FALSE(under.hovered);
}

// Each kind of popup, opened by its owner and then not drawn for a frame
// (its window closed): the popup closes at the end of that frame. While the
// owner draws it, it stays open.
TEST_F(Popups, APopupWhoseOwnerIsNotDrawnCloses) {
  const Rect field{100, 100, 120, 26};
  const std::vector<std::string> items = {"One", "Two", "Three"};
  std::size_t index = 0;
  Rgb color{0.5f, 0.5f, 0.5f};
  struct Case {
    const char* name;
    std::uint64_t id;
    std::function<void()> draw;
  };
  const std::vector<Case> cases = {
      {"dropdown", 90, [&] { ui.dropdown(90, field, index, items); }},
      {"grid dropdown", 91, [&] { ui.grid_dropdown(91, field, index, items, 2); }},
      {"colour picker", 92, [&] { ui.color_picker(92, field, color); }},
      {"free-form popup", 93,
       [&] {
         if (ui.popup(93, Rect{100, 130, 200, 100})) ui.layer = kLayerBase;
       }},
      {"popup menu", 94,
       [&] {
         if (ui.popup_open && ui.popup_id == 94) ui.popup_menu(94, 100, 130, plain_items(3));
       }},
  };
  for (const Case& c : cases) {
    ui.popup_open = false;
    frame([] {});
    move({field.x + 5, field.y + 5});
    if (c.id >= 93) {  // opened by the application, as a context menu is
      ui.popup_open = true;
      ui.popup_id = c.id;
      ui.popup_just_opened = true;
      frame(c.draw);
    } else {
      click({field.x + 5, field.y + 5}, c.draw);
    }
    move({600, 500});
    frame(c.draw);
    ASSERT_TRUE(ui.popup_open && ui.popup_id == c.id) << c.name << ": drawn, it stays open";
    frame([] {});
    EXPECT_FALSE(ui.popup_open) << c.name;
    EXPECT_FALSE(ui.popup_rect) << c.name;
  }
}

TEST_F(Popups, APopupOpenedAfterItsDrawingPlaceWaitsForTheNextFrame) {
  // A context menu opened late in a frame (after the place that draws it)
  // is drawn from the next frame on; it is not taken for an orphan.
  bool drawn = false;
  auto draw = [&] {
    if (ui.popup_open && ui.popup_id == kMenu) {
      drawn = true;
      ui.popup_menu(kMenu, 100, 100, plain_items(3));
    }
  };
  frame([&] {
    draw();
    ui.popup_open = true;
    ui.popup_id = kMenu;
    ui.popup_just_opened = true;
  });
  EXPECT_TRUE(ui.popup_open);
  frame(draw);
  EXPECT_TRUE(drawn);
  EXPECT_TRUE(ui.popup_open);
  // Another popup replacing it late in a frame waits in the same way.
  frame([&] {
    draw();
    ui.popup_id = kMenu + 1;
  });
  EXPECT_TRUE(ui.popup_open && ui.popup_id == kMenu + 1);
  frame(draw);
  EXPECT_FALSE(ui.popup_open);
}

// ---------------------------------------------------------------------------
// Colour picker
// ---------------------------------------------------------------------------

class Picker : public Popups {
 protected:
  Rgb color{0.5f, 0.5f, 0.5f};
  Rect button{100, 100, 40, 24};
  bool changed = false;
  void step() {
    frame([this] { changed = ui.color_picker(80, button, color); });
  }
  // Moves there in one frame and clicks in the next two (so a slider under
  // the pointer sees no motion in its press frame).
  void click_at(Vec2 p) {
    move(p);
    step();
    press();
    step();
    release();
    step();
  }
  void open() { click_at({button.x + 5, button.y + 5}); }
  Vec2 corner() const { return {ui.popup_rect->x, ui.popup_rect->y}; }
  // Starts editing the hexadecimal field and replaces its text.
  void enter_hex(std::string_view text) {
    const Vec2 c = corner();
    click_at({c.x + 50, c.y + 196});
    ASSERT_TRUE(ui.text_edit);
    key(KeyKind::Char, 'a', true);
    step();
    type(text);
    key(KeyKind::Enter);
    step();
  }
  static void expect_rgb(const Rgb& got, Rgb want) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 0.001f) << i;
  }
};

TEST_F(Picker, ButtonShowsTruncatedBytesAndTheFieldTheirHex) {
  step();
  EXPECT_EQ(Popups::quad_color_at(ui.layers[0], Rect{103, 103, 34, 18}), rgb(0x7f7f7f));
  color = {1.2f, -0.1f, 0.25f};
  step();
  EXPECT_EQ(Popups::quad_color_at(ui.layers[0], Rect{103, 103, 34, 18}), rgb(0xff003f));

  color = {0.5f, 0.5f, 0.5f};
  open();
  ASSERT_TRUE(ui.popup_open);
  const Vec2 c = corner();
  EXPECT_EQ(c.x, 100);
  EXPECT_EQ(c.y, 128);
  click_at({c.x + 50, c.y + 196});
  ASSERT_TRUE(ui.text_edit);
  EXPECT_EQ(ui.text_edit->buffer, "#7F7F7F");
  // The unchanged text committed still sets the colour to its bytes.
  key(KeyKind::Enter);
  step();
  EXPECT_TRUE(changed);
  expect_rgb(color, {127 / 255.0f, 127 / 255.0f, 127 / 255.0f});
}

TEST_F(Picker, NearTheBottomRightItOpensAboveAndShiftsLeft) {
  button = Rect{770, 560, 24, 24};
  open();
  ASSERT_TRUE(ui.popup_open);
  EXPECT_EQ(*ui.popup_rect, (Rect{800 - 4 - 224, 560 - 228, 224, 224}));
  EXPECT_EQ(ui.popup_rect->bottom(), 560 - 4);
}

TEST_F(Picker, SwatchClickSetsItsColourAndHidesTheFieldThatFrame) {
  open();
  const Vec2 c = corner();
  const Vec2 orange{c.x + 8 + 26 * 5 + 10, c.y + 8 + 10};  // #FF9500
  move(orange);
  press();
  step();
  release();
  frame([&] {
    changed = ui.color_picker(80, button, color);
    EXPECT_FALSE(Popups::drew_in(ui.layers[kLayerTop], Rect{c.x + 10, c.y + 186, 204, 26}));
  });
  EXPECT_TRUE(changed);
  expect_rgb(color, {1, 0x95 / 255.0f, 0});
  step();
  EXPECT_TRUE(Popups::drew_in(ui.layers[kLayerTop], Rect{c.x + 10, c.y + 186, 204, 26}));
  EXPECT_TRUE(ui.popup_open);  // a press inside keeps it open
}

TEST_F(Picker, HexFieldAcceptsSixDigitsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool accepted;
    Rgb want;
  };
  for (const Case c :
       {Case{"  ##00ff80 ", true, {0, 1, 0x80 / 255.0f}}, Case{"00ff8", false, {0.5f, 0.5f, 0.5f}},
        Case{"00gg80", false, {0.5f, 0.5f, 0.5f}}, Case{"+0ff80", false, {0.5f, 0.5f, 0.5f}},
        Case{"#abcdef", true, {0xab / 255.0f, 0xcd / 255.0f, 0xef / 255.0f}}}) {
    SCOPED_TRACE(c.text);
    color = {0.5f, 0.5f, 0.5f};
    ui.popup_open = false;
    open();
    enter_hex(c.text);
    EXPECT_EQ(changed, c.accepted);
    expect_rgb(color, c.want);
  }
}

TEST_F(Picker, SlidersShowHueSaturationBrightnessAndRebuildTheColour) {
  // Each slider's text entry offers its value; 360 wraps to the hue of 0.
  const auto entry_of = [&](int row) {
    const Vec2 c = corner();
    const Vec2 at{c.x + 150, c.y + 94 + 30 * float(row) + 10};
    click_at(at);
    press(kPrimary, true);
    move(at);
    step();
    release();
    step();
    EXPECT_TRUE(ui.text_edit);
    return ui.text_edit ? ui.text_edit->buffer : std::string("?");
  };
  struct Case {
    Rgb color;
    const char* hue;
    const char* sat;
    const char* bri;
  };
  for (const Case c : {Case{{1, 0, 0}, "0", "100", "100"}, Case{{0, 0, 1}, "240", "100", "100"},
                       Case{{0.5f, 0.5f, 0.5f}, "0", "0", "50"}, Case{{0, 0, 0}, "0", "0", "0"}}) {
    color = c.color;
    ui.popup_open = false;
    open();
    EXPECT_EQ(entry_of(0), c.hue);
    ui.end_text_edit();
    EXPECT_EQ(entry_of(1), c.sat);
    ui.end_text_edit();
    EXPECT_EQ(entry_of(2), c.bri);
    ui.end_text_edit();
  }
  color = {1, 0, 0};
  entry_of(0);
  type("360");
  key(KeyKind::Enter);
  step();
  EXPECT_TRUE(changed);
  expect_rgb(color, {1, 0, 0});
  entry_of(0);
  type("120");
  key(KeyKind::Enter);
  step();
  expect_rgb(color, {0, 1, 0});
}

TEST_F(Picker, ClosesOnTheButtonOrOutsideButNotWhileTheFieldIsEdited) {
  open();
  ASSERT_TRUE(ui.popup_open);
  open();  // a second click on the button
  EXPECT_FALSE(ui.popup_open);

  open();
  const Vec2 c = corner();
  click_at({c.x + 50, c.y + 196});
  ASSERT_TRUE(ui.text_edit);
  move({600, 50});
  press();
  step();  // the press commits the field (ending its edit) but the popup stays
  EXPECT_TRUE(ui.popup_open);
  release();
  step();
  press();
  step();
  EXPECT_FALSE(ui.popup_open);
}

}  // namespace
}  // namespace zinvo
