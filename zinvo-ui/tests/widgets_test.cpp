// The basic widgets under scripted input: buttons and their colours, check
// boxes, segmented controls, the scrollbar (including a track shorter than its
// thumb) and the slider's drag and text entry.
#include <cmath>
#include <vector>

#include "widget_fixture.hpp"

namespace zinvo {
namespace {

using Widgets = testing::WidgetFrames;

// Drives the widgets through whole frames of scripted pointer and keyboard input, then checks the
// values they return or write back, the state of the Ui and the quads in layer 0. Input is set
// before the frame that should see it, and a press and its release fall in separate frames. The
// widget lambdas capture by reference, so a result variable holds the outcome of the latest frame
// only.
constexpr Rect kRect{100, 100, 80, 24};
constexpr Vec2 kIn{120, 110};

TEST_F(Widgets, ButtonClicksOnReleaseOverItAndShowsPressWhileHeld) {
  Response r;
  const auto widgets = [&] { r = ui.button(1, kRect, "OK"); };
  move(kIn);
  press();
  frame(widgets);
  EXPECT_FALSE(r.clicked);
  EXPECT_EQ(ui.cursor, CursorKind::Hand);
  release();
  frame(widgets);
  EXPECT_TRUE(r.clicked);

  // Pressed on it, dragged away: active look wherever the pointer is, no click.
  press();
  frame(widgets);
  move({500, 500});
  frame(widgets);
  EXPECT_EQ(Widgets::quad_color_at(ui.layers[0], kRect), ui.theme.color(Theme::widget_active));
  release();
  frame(widgets);
  EXPECT_FALSE(r.clicked);
  EXPECT_NE(Widgets::quad_color_at(ui.layers[0], kRect), ui.theme.color(Theme::widget_active));
}

TEST_F(Widgets, PrimaryButtonIsAGradientOfTheAccent) {
  const Color accent = rgb(0xe8a33d);
  const auto widgets = [&] { ui.primary_button(1, kRect, "Export"); };
  // Parks the pointer off the button, so that hovering cannot change the colours.
  move({500, 500});
  frame(widgets);
  const DrawList& dl = ui.layers[0];
  ASSERT_GE(dl.vertices.size(), 4u);
  // Vertices 0 and 1 are the top edge and 2 and 3 the bottom one. The test relies on the button's
  // fill being the first quad in the layer.
  EXPECT_EQ(dl.vertices[0].color, lighten(accent, 0.14f));
  EXPECT_EQ(dl.vertices[1].color, lighten(accent, 0.14f));
  EXPECT_EQ(dl.vertices[2].color, darken(accent, 0.10f));
  EXPECT_EQ(dl.vertices[3].color, darken(accent, 0.10f));

  move(kIn);
  press();
  frame(widgets);
  // Holding darkens the accent first, and the gradient is then built from the darkened colour.
  const Color held = darken(accent, 0.15f);
  EXPECT_EQ(ui.layers[0].vertices[0].color, lighten(held, 0.14f));
  EXPECT_EQ(ui.layers[0].vertices[2].color, darken(held, 0.10f));
}

TEST_F(Widgets, CheckboxTogglesOnItsLabelAndDisabledButtonNeverReacts) {
  bool value = false;
  bool clicked = false;
  const auto widgets = [&] {
    clicked = ui.checkbox(1, Rect{100, 100, 200, 20}, value, "Snap");
    ui.button_disabled(Rect{100, 200, 80, 24}, "Nope");
  };
  click({250, 110}, widgets);  // on the label, far right of the box
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(value);
  click({110, 210}, widgets);
  EXPECT_TRUE(value);
  // No widget is left holding the press: the disabled button did not take it.
  EXPECT_EQ(ui.active, 0u);
  EXPECT_EQ(Widgets::quad_color_at(ui.layers[0], Rect{100, 200, 80, 24}),
            premultiply(with_alpha(ui.theme.color(Theme::widget), 0.5f)));
}

TEST_F(Widgets, SegmentedControlSplitsItsRectAndSelectsOnClick) {
  const std::vector<std::string> labels = {"A", "B", "C"};
  std::size_t selected = 0;
  bool changed = false;
  // A 2-pixel margin on both sides leaves 300 of the 304 pixels, so three segments of 100 start at
  // x = 12, 112 and 212.
  const Rect rect{10, 10, 304, 30};
  const auto widgets = [&] { changed = ui.segmented(7, rect, selected, labels); };
  frame(widgets);
  // The selected segment's fill sits at x + 2, 100 wide.
  EXPECT_EQ(Widgets::quad_color_at(ui.layers[0], Rect{12, 12, 100, 26}),
            ui.theme.color(Theme::widget_active));
  click({10 + 202 + 50, 20}, widgets);
  EXPECT_TRUE(changed);
  EXPECT_EQ(selected, 2u);
  // One more frame without new input, so the fill is drawn with the selection already at 2.
  frame(widgets);
  EXPECT_EQ(Widgets::quad_color_at(ui.layers[0], Rect{212, 12, 100, 26}),
            ui.theme.color(Theme::widget_active));
  // x = 113 is one pixel inside the second segment, which catches a boundary that is slightly off.
  click({10 + 102 + 1, 20}, widgets);
  EXPECT_EQ(selected, 1u);
  click({10 + 102 + 1, 20}, widgets);  // the selected one again: no change
  EXPECT_FALSE(changed);
}

TEST_F(Widgets, ScrollbarThumbSizeAndDrag) {
  float offset = 50;
  const Rect track{700, 0, 10, 100};
  // Content of 80 fits the 100-high track: the bar draws nothing, reports no change and puts the
  // stale offset of 50 back to 0.
  frame([&] { EXPECT_FALSE(ui.scrollbar(1, track, offset, 80)); });
  EXPECT_EQ(offset, 0);
  EXPECT_TRUE(ui.layers[0].vertices.empty());

  // Content 1000 in 100: a 24-high thumb, and 76 pixels of travel are 900.
  frame([&] { ui.scrollbar(1, track, offset, 1000); });
  // In proportion the thumb would be 10 high (100 × 100 / 1000), so 24 is a lower limit. It starts
  // at y = 0 because the frame before reset the offset.
  EXPECT_NE(Widgets::quad_color_at(ui.layers[0], Rect{702, 0, 6, 24}), 0u);
  move({705, 10});
  press();
  bool dragged = false;
  frame([&] { dragged = ui.scrollbar(1, track, offset, 1000); });
  // From 10 to 86 is 76 pixels, the whole travel, so the offset gains 76 × 900 / 76 = 900.
  move({705, 86});
  frame([&] { dragged = ui.scrollbar(1, track, offset, 1000); });
  EXPECT_TRUE(dragged);
  EXPECT_FLOAT_EQ(offset, 900);
  move({705, 300});
  frame([&] { ui.scrollbar(1, track, offset, 1000); });
  EXPECT_FLOAT_EQ(offset, 900);  // clamped to content − visible
}

TEST_F(Widgets, ScrollbarOnATrackShorterThanItsThumbStaysFinite) {
  // Against a 24-high thumb these tracks leave a travel of 0, −4 and −23, where a plain division
  // would give infinity or a reversed drag.
  for (float h : {24.0f, 20.0f, 1.0f}) {
    SCOPED_TRACE(h);
    float offset = 30;
    const Rect track{700, 50, 10, h};
    move({705, 50.5f});
    press();
    frame([&] { ui.scrollbar(9, track, offset, 100); });
    move({705, 70});
    frame([&] { ui.scrollbar(9, track, offset, 100); });
    // The Ui is shared by all three heights, so the drag must end here or the next press would not
    // start a new one.
    release();
    frame([&] { ui.scrollbar(9, track, offset, 100); });
    EXPECT_FLOAT_EQ(offset, 30);  // no travel: a drag leaves the offset
    ASSERT_FALSE(ui.layers[0].vertices.empty());
    for (const UiVertex& v : ui.layers[0].vertices) {
      EXPECT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
      EXPECT_LE(v.pos.y, 50 + h + 1);  // the thumb fills the track, no more
    }
  }
}

TEST_F(Widgets, SliderDragAddsSpeedTimesMotionAndClamps) {
  float value = 50;
  bool changed = false;
  const Rect rect{100, 100, 120, 24};
  // After the value come the speed per pixel, the minimum, the maximum, the decimals and the
  // suffix.
  const auto widgets = [&] { changed = ui.slider(3, rect, value, 0.5f, 0, 100, 1, " %"); };
  move({150, 110});
  frame(widgets);
  press();
  frame(widgets);
  EXPECT_FALSE(changed);
  move({160, 110});
  frame(widgets);
  EXPECT_TRUE(changed);
  // 10 pixels × 0.5 add 5 to 50.
  EXPECT_FLOAT_EQ(value, 55);
  EXPECT_TRUE(ui.capture_pointer);
  EXPECT_EQ(ui.cursor, CursorKind::ResizeHorizontal);
  // Shift makes the drag ten times finer: the next 10 pixels add 0.5 instead of 5.
  input::modifiers(ui, false, true, false);
  move({170, 110});
  frame(widgets);
  EXPECT_FLOAT_EQ(value, 55.5f);
  input::modifiers(ui, false, false, false);
  // 230 pixels at full speed would add 115 to 55.5, so the value stops at the maximum of 100.
  move({400, 110});
  frame(widgets);
  EXPECT_FLOAT_EQ(value, 100);
}

// Keeps the slider's value, decimals and result as members, so they last over the several frames
// that opening, typing and committing take.
class SliderEntry : public testing::WidgetFrames {
 protected:
  static constexpr Rect kSlider{100, 100, 120, 24};
  float value = 42;
  int decimals = 1;
  bool changed = false;

  void widgets() { changed = ui.slider(3, kSlider, value, 1, 0, 100, decimals, " %"); }
  // A double click on the slider opens its text entry.
  void open_entry() {
    const auto w = [this] { widgets(); };
    move({150, 110});
    frame(w);
    press();
    frame(w);
    release();
    frame(w);
    // This press comes 100 ms after the first one, where presses are otherwise 1000 ms apart, and
    // so counts as a double click.
    press(kPrimary, true);
    frame(w);
    release();
    frame(w);
  }
};

TEST_F(SliderEntry, DoubleClickOffersTheNumberSelected) {
  open_entry();
  ASSERT_TRUE(ui.text_edit);
  // The buffer has the number with the slider's decimals but without the " %" suffix.
  EXPECT_EQ(ui.text_edit->buffer, "42.0");
  EXPECT_TRUE(ui.text_edit->select_all);
  EXPECT_FLOAT_EQ(value, 42);

  decimals = 0;
  value = 42.6f;
  // Ends the open edit first, so that the second double click starts a new one from the changed
  // value and decimals.
  ui.end_text_edit();
  open_entry();
  EXPECT_EQ(ui.text_edit->buffer, "43");
}

TEST_F(SliderEntry, CommittedTextParsesWithOrWithoutTheSuffix) {
  struct Case {
    const char* typed;
    float want;
    bool changed;
  };
  // Numbers out of range are clamped, even those too large for a float (1e40) or a double
  // (-1e400). "55%" is refused because the suffix includes its space, while a repeated " %" is
  // accepted. Refused text leaves 42 and reports no change.
  for (const Case c : {Case{"55 % %", 55, true}, Case{"  7.5 ", 7.5f, true}, Case{"abc", 42, false},
                       Case{"150", 100, true}, Case{"-3", 0, true}, Case{"55%", 42, false},
                       Case{"nan", 42, false}, Case{"", 42, false}, Case{"+55", 55, true},
                       Case{"1e40", 100, true}, Case{"-1e400", 0, true}, Case{"+-5", 42, false}}) {
    SCOPED_TRACE(c.typed);
    value = 42;
    open_entry();
    type(c.typed);
    // Typing nothing would leave the selected "42.0" in place; Backspace deletes it, so Enter
    // commits an empty buffer.
    if (std::string_view(c.typed).empty()) key(KeyKind::Backspace);
    key(KeyKind::Enter);
    // The slider reports the commit when it is next drawn, so the results are read after this
    // frame.
    frame([this] { widgets(); });
    EXPECT_EQ(changed, c.changed);
    EXPECT_FLOAT_EQ(value, c.want);
    EXPECT_FALSE(ui.text_edit);
  }
}

TEST_F(SliderEntry, EscapeCancelsAndAnUndrawnOwnerEndsTheEdit) {
  open_entry();
  // 77 is in range and would be accepted, so a value still at 42 shows that Escape dropped it.
  type("77");
  key(KeyKind::Escape);
  frame([this] { widgets(); });
  EXPECT_FALSE(changed);
  EXPECT_FLOAT_EQ(value, 42);
  EXPECT_FALSE(ui.text_edit);

  open_entry();
  frame([] {});  // the slider is not drawn
  EXPECT_FALSE(ui.text_edit);
}

TEST_F(Widgets, IconButtonTooltipOnlyWithText) {
  move(kIn);
  frame([&] { ui.icon_button(1, kRect, icon::check, false, ""); });
  EXPECT_FALSE(ui.tooltip);
  frame([&] {
    ui.icon_button(1, kRect, icon::check, true, "Snap");
    // A failed ASSERT returns from this lambda only, so the frame still ends properly.
    ASSERT_TRUE(ui.tooltip);
    EXPECT_EQ(ui.tooltip->text, "Snap");
    EXPECT_EQ(ui.tooltip->anchor, kRect);
  });
  // Selected: the active fill behind an accent glyph (a text quad).
  EXPECT_EQ(Widgets::quad_color_at(ui.layers[0], kRect), ui.theme.color(Theme::widget_active));
  bool glyph = false;
  // One accent-coloured text vertex anywhere in the layer is enough; the glyph's position is not
  // checked.
  for (const UiVertex& v : ui.layers[0].vertices) {
    glyph |= v.mode == std::uint32_t(DrawMode::Text) && v.color == ui.theme.color(Theme::accent);
  }
  EXPECT_TRUE(glyph);
}

}  // namespace
}  // namespace zinvo
