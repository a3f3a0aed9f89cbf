// The Ui frame cycle driven by scripted input: hover, press, release, drag,
// double clicks, blocking by overlays and popups, hover fades, key taking,
// tooltips, repaint requests and the input contract itself.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "zinvo/ui/lib.hpp"

namespace zinvo {
namespace {

// Runs a Ui through whole frames with scripted input and checks what its widgets report. Input
// functions write into the Ui first; then begin_frame, the widget calls and end_frame run, and
// input::end_of_frame clears what should last for one frame only. Between frames the Ui remembers
// the hovered widget in hot and the one holding the press in active, both by id, so a test passes
// the same id each time it means the same widget. Blocking rects, animation values and the tooltip
// delay also carry over, which is why many checks need two or more frames.
constexpr Rect kButton{100, 100, 80, 24};
// Inside kButton, which spans x 100 to 180 and y 100 to 124.
constexpr Vec2 kInside{120, 110};
constexpr Vec2 kOutside{400, 400};

// GoogleTest builds a new fixture object for each test, so no press, hover or animation leaks from
// one test into another.
class UiFrames : public ::testing::Test {
 protected:
  // One whole frame at `time` with the input already written: begin, the
  // widgets, end, then the shell's reset of the per-frame input.
  void frame(const std::function<void()>& widgets, double advance = 0.016) {
    // The clock moves before begin_frame because dt comes from the difference to the previous
    // frame's time.
    ui.time += advance;
    ui.begin_frame(800, 600, 1);
    widgets();
    ui.end_frame();
    // This must come after the widgets have run: it clears flags such as pressed, which would
    // otherwise be reported again in the next frame.
    input::end_of_frame(ui);
  }
  void move(Vec2 p) { input::pointer_moved(ui, p.x, p.y); }
  void press(int button = kPrimary) {
    ms += 1000;  // far apart: no double clicks unless a test makes them
    input::button_down(ui, button, ms);
  }

  Ui ui;
  // Time stamps for button presses in milliseconds, kept apart from ui.time, which counts seconds
  // and moves once per frame.
  std::uint64_t ms = 0;
};

TEST_F(UiFrames, ClickIsAReleaseOverTheWidgetThatTookThePress) {
  Response r;
  move(kInside);
  frame([&] { r = ui.interact(1, kButton); });
  EXPECT_TRUE(r.hovered);
  EXPECT_FALSE(r.pressed);
  EXPECT_EQ(ui.hot, 1u);

  press();
  frame([&] { r = ui.interact(1, kButton); });
  EXPECT_TRUE(r.pressed);
  EXPECT_TRUE(r.dragging);
  EXPECT_EQ(r.press_pos, kInside);
  EXPECT_EQ(ui.active, 1u);

  input::button_up(ui, kPrimary);
  // The widget must be called in the frame of the release as well: it still holds the press then,
  // so it can report released and clicked, and active is 0 afterwards.
  frame([&] { r = ui.interact(1, kButton); });
  EXPECT_TRUE(r.released);
  EXPECT_TRUE(r.clicked);
  EXPECT_FALSE(r.dragging);
  EXPECT_EQ(ui.active, 0u);
}

TEST_F(UiFrames, PressInsideReleaseOutsideDragsButNeverClicks) {
  Response r;
  move(kInside);
  press();
  frame([&] { r = ui.interact(1, kButton); });
  ASSERT_TRUE(r.pressed);

  move({kInside.x + 300, kInside.y + 50});
  frame([&] { r = ui.interact(1, kButton); });
  EXPECT_FALSE(r.hovered);
  EXPECT_TRUE(r.dragging);  // held outside the widget
  // From (120, 110) to (420, 160) is a movement of (300, 50).
  EXPECT_EQ(r.drag_delta, (Vec2{300, 50}));
  EXPECT_EQ(r.press_pos, kInside);

  // end_of_frame has copied the pointer into prev_pointer, so the delta is the movement since the
  // last frame, not since the press.
  frame([&] { r = ui.interact(1, kButton); });
  EXPECT_EQ(r.drag_delta, (Vec2{0, 0}));  // no movement this frame

  input::button_up(ui, kPrimary);
  frame([&] { r = ui.interact(1, kButton); });
  EXPECT_TRUE(r.released);
  EXPECT_FALSE(r.clicked);
  EXPECT_EQ(ui.active, 0u);
}

TEST_F(UiFrames, PressThatBeganElsewhereNeverClicks) {
  Response r;
  move(kOutside);
  press();
  // The pressed flag lasts for this one frame, in which the pointer is elsewhere, so id 1 never
  // becomes active and the later release over it does not count.
  frame([&] { r = ui.interact(1, kButton); });
  EXPECT_FALSE(r.pressed);
  move(kInside);
  input::button_up(ui, kPrimary);
  frame([&] { r = ui.interact(1, kButton); });
  EXPECT_TRUE(r.hovered);
  EXPECT_FALSE(r.released);
  EXPECT_FALSE(r.clicked);
}

// active is 0 when no widget holds a press, so a widget with id 0 would seem to hold it all the
// time if that value were not excluded. Hovering still works for it.
TEST_F(UiFrames, IdZeroNeverHoldsThePress) {
  Response r;
  move(kOutside);
  press();
  frame([&] { r = ui.interact(0, kButton); });
  move(kInside);
  frame([&] { r = ui.interact(0, kButton); });
  EXPECT_TRUE(r.hovered);
  EXPECT_FALSE(r.dragging);
  input::button_up(ui, kPrimary);
  frame([&] { r = ui.interact(0, kButton); });
  EXPECT_FALSE(r.released);
  EXPECT_FALSE(r.clicked);
}

TEST_F(UiFrames, FirstOfTwoOverlappingWidgetsTakesThePress) {
  Response a, b;
  move(kInside);
  frame([&] {
    a = ui.interact(1, kButton);
    b = ui.interact(2, kButton);
  });
  EXPECT_TRUE(a.hovered);
  EXPECT_TRUE(b.hovered);
  EXPECT_EQ(ui.hot, 2u);  // the one called last

  press();
  frame([&] {
    a = ui.interact(1, kButton);
    b = ui.interact(2, kButton);
  });
  EXPECT_TRUE(a.pressed);
  // Once id 1 has taken the press, the widget below gets no hover, so it cannot overwrite hot as
  // it did in the frame before.
  EXPECT_FALSE(b.hovered);
  EXPECT_FALSE(b.pressed);
  EXPECT_EQ(ui.hot, 1u);
}

TEST_F(UiFrames, HoverNeedsThePointerInsideTheRectTheClipAndTheWindow) {
  // The rect includes its left and top edges but not its right and bottom ones: 100 + 80 = 180 and
  // 100 + 24 = 124 are already outside. Comparisons with NaN are false, so a NaN pointer is never
  // inside.
  const struct {
    const char* what;
    Vec2 pointer;
    bool in_window;
    bool hovered;
  } cases[] = {
      {"left edge is inside", {100, 100}, true, true},
      {"right edge is outside", {180, 110}, true, false},
      {"bottom edge is outside", {120, 124}, true, false},
      {"NaN pointer", {std::nanf(""), 110}, true, false},
      {"pointer left the window", kInside, false, false},
  };
  for (const auto& c : cases) {
    move(c.pointer);
    if (!c.in_window) input::pointer_left(ui);
    Response r;
    frame([&] { r = ui.interact(1, kButton); });
    EXPECT_EQ(r.hovered, c.hovered) << c.what;
  }
  move(kInside);
  Response r;
  // The pointer at x 120 is within the button but beyond the clip's right edge at 110, so the
  // visible part of the button is not under it.
  frame([&] {
    ui.draw().push_clip({0, 0, 110, 600});  // the clip cuts the button at x 110
    r = ui.interact(1, kButton);
    ui.draw().pop_clip();
  });
  EXPECT_FALSE(r.hovered);
}

TEST_F(UiFrames, OverlayWindowsOfLastFrameBlockTheBaseLayer) {
  move(kInside);
  Response base, overlay;
  frame([&] {
    ui.overlay_rects.push_back({50, 50, 300, 300});  // a modal window drawn this frame
    base = ui.interact(1, kButton);
  });
  EXPECT_TRUE(base.hovered);  // registered this frame: blocks from the next one

  frame([&] {
    ui.overlay_rects.push_back({50, 50, 300, 300});
    base = ui.interact(1, kButton);
    // The layer in force at the time of the call decides what blocks a widget: the window's rect
    // stops the base layer but not widgets drawn in the overlay layer.
    ui.layer = kLayerOverlay;
    overlay = ui.interact(2, kButton);
    ui.layer = kLayerBase;
  });
  EXPECT_FALSE(base.hovered);
  EXPECT_TRUE(overlay.hovered);
}

TEST_F(UiFrames, OpenPopupBlocksOverlayAtOnceAndBaseFromTheNextFrame) {
  move(kInside);
  Response base, overlay, top;
  ui.popup_open = true;
  ui.popup_id = 77;
  frame([&] {
    ui.popup_rect = Rect{50, 50, 300, 300};  // what an open popup does every frame
    ui.popup_touched = true;
    // The popup's rect is already set here, yet the base widget still hovers, while the overlay
    // widget called next is stopped by the same rect within this frame.
    base = ui.interact(1, kButton);
    ui.layer = kLayerOverlay;
    overlay = ui.interact(2, kButton);
    ui.layer = kLayerTop;
    top = ui.interact(3, kButton);
    ui.layer = kLayerBase;
  });
  EXPECT_TRUE(base.hovered);
  EXPECT_FALSE(overlay.hovered);
  EXPECT_TRUE(top.hovered);

  // This time the widgets run before the rect is set again, so whatever blocks them must come from
  // the previous frame.
  frame([&] {
    ui.layer = kLayerOverlay;
    overlay = ui.interact(2, kButton);  // blocked from the start: popup_rect persists
    ui.layer = kLayerBase;
    base = ui.interact(1, kButton);
    ui.popup_rect = Rect{50, 50, 300, 300};
    ui.popup_touched = true;
  });
  EXPECT_FALSE(overlay.hovered);
  EXPECT_FALSE(base.hovered);

  ui.popup_open = false;  // closed: end_frame drops the rect
  // An empty frame is enough for the cleanup; the one after it finds nothing that blocks the base
  // layer.
  frame([&] {});
  EXPECT_FALSE(ui.popup_rect);
  frame([&] { base = ui.interact(1, kButton); });
  EXPECT_TRUE(base.hovered);
}

TEST_F(UiFrames, DoubleClickWithin399MsAndUnderFivePixels) {
  // Both limits are exclusive. An offset of (3, 3.87) is √(9 + 14.98) ≈ 4.90 pixels and counts;
  // (3, 4) is exactly 5 and does not, although each axis alone is below 5.
  const struct {
    const char* what;
    std::uint64_t gap_ms;
    Vec2 offset;
    bool double_click;
  } cases[] = {
      {"399 ms, same place", 399, {0, 0}, true},
      {"399 ms, 4.9 px", 399, {3, 3.87f}, true},
      {"400 ms", 400, {0, 0}, false},
      {"5 px away", 100, {5, 0}, false},
      {"3-4-5 triangle", 100, {3, 4}, false},
  };
  for (const auto& c : cases) {
    Response r;
    move(kInside);
    // The time stamp is given directly and not through press, whose steps of 1000 ms would rule
    // out a double click.
    input::button_down(ui, kPrimary, 10'000);
    frame([&] { r = ui.interact(1, kButton); });
    EXPECT_FALSE(r.double_clicked) << c.what;
    // The button has to go up in between, because a button_down for a button already held is not a
    // new press.
    input::button_up(ui, kPrimary);
    frame([&] { ui.interact(1, kButton); });

    move({kInside.x + c.offset.x, kInside.y + c.offset.y});
    input::button_down(ui, kPrimary, 10'000 + c.gap_ms);
    EXPECT_EQ(ui.double_click, c.double_click) << c.what;
    frame([&] { r = ui.interact(1, kButton); });
    EXPECT_EQ(r.double_clicked, c.double_click) << c.what;
    EXPECT_FALSE(ui.double_click);  // seen by exactly one frame
    input::button_up(ui, kPrimary);
    frame([&] { ui.interact(1, kButton); });
    // Each case starts again at 10,000 ms, so the remembered press is dropped to keep the next
    // case's first press from being paired with it.
    ui.last_press_ms.reset();
  }
}

TEST_F(UiFrames, SecondaryPressReportsSecondaryClickWithoutTakingActive) {
  move(kInside);
  press(kSecondary);
  Response r;
  frame([&] { r = ui.interact(1, kButton); });
  // The secondary click is reported in the frame of the press and does not wait for the release.
  EXPECT_TRUE(r.secondary_clicked);
  EXPECT_FALSE(r.pressed);
  EXPECT_EQ(ui.active, 0u);
}

TEST_F(UiFrames, ChildIdsKeepSiblingsApart) {
  const std::uint64_t parent = 500;
  move({110, 110});
  Response seg[3];
  press();
  // The three segments start at x 100, 130 and 160, so the pointer at 110 is over the first one
  // only.
  frame([&] {
    for (std::uint64_t i = 0; i < 3; ++i) {
      seg[i] = ui.interact(child_id(parent, i), Rect{100 + 30.0f * i, 100, 30, 20});
    }
  });
  EXPECT_TRUE(seg[0].pressed);
  EXPECT_EQ(ui.active, child_id(parent, 0));
  EXPECT_FALSE(seg[1].hovered);
}

TEST_F(UiFrames, DtIsClampedToZeroAndATenthOfASecond) {
  frame([] {}, 3.0);
  // A pause of 3 seconds counts as 0.1, so animations do not leap after a stall; a clock that runs
  // backwards gives 0, not a negative step.
  EXPECT_FLOAT_EQ(ui.dt, 0.1f);
  frame([] {}, 0.02);
  EXPECT_NEAR(ui.dt, 0.02f, 1e-6);
  frame([] {}, -1.0);
  EXPECT_EQ(ui.dt, 0.0f);
}

TEST_F(UiFrames, AnimateBoolEasesSnapsAndStopsAskingForFrames) {
  float v = 0;
  // This first call registers id 9 at 0. Without it the next call would be the id's first and
  // start at its target, with nothing to ease.
  frame([&] { v = ui.animate_bool(9, false); });
  EXPECT_EQ(v, 0);
  frame([&] { v = ui.animate_bool(9, true); });
  // The remaining distance shrinks by e^(−28 × dt) per frame: 1 − e^(−0.448) ≈ 0.361 after the
  // first.
  EXPECT_NEAR(v, 1 - std::exp(-28 * 0.016), 1e-5);
  EXPECT_NEAR(v, 0.361, 1e-3);
  EXPECT_TRUE(ui.repaint);
  int frames = 1;
  // The bound keeps a value that never settles from hanging the test.
  while (v != 1.0f && frames < 100) {
    frame([&] { v = ui.animate_bool(9, true); });
    ++frames;
  }
  EXPECT_EQ(v, 1.0f);
  // A pure exponential would only approach 1, so the value has to snap. By frame 14 the rest is
  // e^(−0.448 × 14) ≈ 0.002.
  EXPECT_LT(frames, 15);
  frame([&] { v = ui.animate_bool(9, true); });
  EXPECT_FALSE(ui.repaint);
  // A new id starts at its target.
  frame([&] { v = ui.animate_bool(10, true); });
  EXPECT_EQ(v, 1.0f);
}

TEST_F(UiFrames, AnimationMapIsPrunedOnlyAbove512SettledEntries) {
  frame([&] {
    for (std::uint64_t id = 1; id <= 512; ++id) ui.animate_bool(id, false);
  });
  EXPECT_EQ(ui.anim_values.size(), 512u);  // not above 512: kept
  // The order matters: id 1000 brings the map to 513 entries before id 1, resting at 0, is called.
  // Ids 2 to 512 rest at 0 as well but stay, so this is not a sweep of every settled entry.
  frame([&] {
    ui.animate_bool(1000, true);
    ui.animate_bool(1, false);
  });
  EXPECT_EQ(ui.anim_values.size(), 512u);  // 513 entries: the settled 0 of id 1 removed
  EXPECT_FALSE(ui.anim_values.contains(1));
  frame([&] { ui.animate_bool(1000, false); });  // fading, not yet 0: kept
  EXPECT_TRUE(ui.anim_values.contains(1000));
}

TEST_F(UiFrames, TakeKeyIgnoresCtrlOrShiftChordsAndKeepsOrder) {
  // The arguments are ctrl, shift and alt. key_down stamps each key with the state set last, so
  // the keys below carry different modifiers.
  input::modifiers(ui, true, false, false);
  input::key_down(ui, KeyKind::Escape, 0, 0, false);
  input::modifiers(ui, false, false, true);
  input::key_down(ui, KeyKind::Char, 'a', 0, false);  // alt is not looked at
  input::modifiers(ui, false, false, false);
  input::key_down(ui, KeyKind::Escape, 0, 0, false);
  input::key_down(ui, KeyKind::Function, 0, 5, false);
  input::key_down(ui, KeyKind::Enter, 0, 0, false);
  ASSERT_EQ(ui.keys.size(), 5u);
  EXPECT_TRUE(ui.keys[0].ctrl);

  // The search passes over the ctrl+Escape at the front and removes the plain Escape behind it.
  EXPECT_TRUE(ui.take_key(KeyKind::Escape));
  EXPECT_FALSE(ui.take_key(KeyKind::Escape));  // only the ctrl+Escape is left
  EXPECT_FALSE(ui.take_key(KeyChord{KeyKind::Char, 0, 'b'}));
  // For a function key the number has to match too: 4 does not take the queued 5.
  EXPECT_FALSE(ui.take_key(KeyChord{KeyKind::Function, 4}));
  EXPECT_TRUE(ui.take_key(KeyChord{KeyKind::Function, 5}));
  EXPECT_TRUE(ui.take_key(KeyChord{KeyKind::Char, 0, 'a'}));
  ASSERT_EQ(ui.keys.size(), 2u);
  EXPECT_EQ(ui.keys[0].kind, KeyKind::Escape);
  EXPECT_EQ(ui.keys[1].kind, KeyKind::Enter);
}

TEST_F(UiFrames, TooltipWaitsForTheHoverDelayThenShowsBelowOrAbove) {
  // The tooltip is requested anew in each frame in which the widget is hovered, as a real widget
  // would do it.
  const auto hover_with_tip = [&](std::uint64_t id, Rect anchor, double advance) {
    frame(
        [&] {
          if (ui.interact(id, anchor).hovered) ui.tooltip = Tooltip{anchor, "Split clip"};
        },
        advance);
  };
  move(kInside);
  hover_with_tip(1, kButton, 0.016);  // hot changes: hover_since = this frame's time
  const double since = ui.hover_since;
  hover_with_tip(1, kButton, 0.5);
  EXPECT_NEAR(ui.time - since, 0.5, 1e-9);
  EXPECT_TRUE(ui.layers[kLayerTop].vertices.empty());
  EXPECT_TRUE(ui.repaint);  // frames keep coming until the delay has passed

  // 0.5 seconds was too short and 0.56 is enough, so the delay lies between the two.
  hover_with_tip(1, kButton, 0.06);
  // The reference stays bound to the Ui's own list, so the checks further down see the contents of
  // later frames through it.
  const DrawList& top = ui.layers[kLayerTop];
  ASSERT_GT(top.vertices.size(), 8u);  // border, body and glyphs
  // The border box (pointer.x + 12 − 1, anchor bottom + 6 − 1, ..., 24), whose
  // rounded corners add one pixel of margin.
  EXPECT_EQ(top.vertices[0].pos, (Vec2{kInside.x + 10, kButton.bottom() + 4}));
  // The border starts at 124 + 5 = 129, is 24 high and has 1 pixel of margin, so it ends at 154.
  EXPECT_EQ(top.vertices[3].pos.y, kButton.bottom() + 5 + 24 + 1);
  EXPECT_EQ(top.vertices[8].mode, 1u);

  // Near the bottom right: flipped above the anchor and kept 4 px from the edge.
  const Rect low{700, 570, 100, 24};
  move({790, 580});
  hover_with_tip(2, low, 0.016);
  EXPECT_TRUE(top.vertices.empty());  // a new widget: the delay starts again
  hover_with_tip(2, low, 0.6);
  ASSERT_GT(top.vertices.size(), 8u);
  // Below the anchor the body would reach from 600 to 622 and leave the 600-pixel screen. Above,
  // it starts at 570 − 28 = 542, less 1 pixel of margin.
  EXPECT_EQ(top.vertices[4].pos.y, low.y - 28 - 1);  // the body after the border
  EXPECT_EQ(top.vertices[5].pos.x, 800 - 4 + 1);

  // Disabled tooltips are neither drawn nor waited for.
  ui.tooltips_enabled = false;
  hover_with_tip(2, low, 0.6);
  EXPECT_TRUE(top.vertices.empty());
  EXPECT_FALSE(ui.repaint);
}

TEST_F(UiFrames, TooltipIsNotShownWhileAWidgetIsActive) {
  move(kInside);
  frame([&] { ui.interact(1, kButton); });
  press();
  frame([&] { ui.interact(1, kButton); });
  // A whole second is well past the delay, so it is the button still held by id 1 that keeps the
  // tooltip away.
  frame(
      [&] {
        ui.interact(1, kButton);
        ui.tooltip = Tooltip{kButton, "Held"};
      },
      1.0);
  EXPECT_TRUE(ui.layers[kLayerTop].vertices.empty());
  EXPECT_TRUE(ui.repaint);
}

TEST_F(UiFrames, RepaintFollowsInputActivity) {
  frame([] {});
  frame([] {});
  EXPECT_FALSE(ui.repaint);
  // The order matters for the middle button: it must be pressed by one entry before the next can
  // release it, because the release of a button that is not held is ignored.
  const std::function<void()> inputs[] = {
      [&] {
        move({5, 5});
      },
      [&] { press(kMiddle); },
      [&] { input::button_up(ui, kMiddle); },
      [&] { input::wheel_lines(ui, 0, 1); },
      [&] { input::key_down(ui, KeyKind::Tab, 0, 0, false); },
      [&] { input::text_typed(ui, "x"); },
      [&] { input::file_dropped(ui, "/tmp/clip.mov"); },
  };
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    inputs[i]();
    frame([] {});
    EXPECT_TRUE(ui.repaint) << i;
    frame([] {});
    EXPECT_FALSE(ui.repaint) << i;
  }
}

TEST_F(UiFrames, UntouchedTextEditEndsAtTheEndOfTheFrame) {
  ui.text_edit = TextEditState{"abc", "abc", 4, 3, false};
  // The flag has to be raised in each frame that draws the field; one frame without it is enough
  // to lose the edit.
  frame([&] { ui.text_edit_touched = true; });  // its widget was drawn
  EXPECT_TRUE(ui.text_edit);
  frame([] {});  // not drawn: the edit ends
  EXPECT_FALSE(ui.text_edit);
}

TEST_F(UiFrames, BeginFrameResetsTheFrameAndFlushesOnScaleChange) {
  frame([&] {
    ui.cursor = CursorKind::Hand;
    ui.capture_pointer = true;
    ui.draw().fill_rect({0, 0, 10, 10}, 0xffffffffu);
  });
  // Called directly and not through frame, so the state can be inspected after the reset and
  // before end_frame.
  ui.begin_frame(640, 480, 1);
  EXPECT_EQ(ui.cursor, CursorKind::Arrow);
  EXPECT_FALSE(ui.capture_pointer);
  EXPECT_TRUE(ui.layers[0].vertices.empty());
  EXPECT_EQ(ui.screen, (Rect{0, 0, 640, 480}));
  EXPECT_EQ(ui.layers[2].screen, ui.screen);
  ui.end_frame();

  const std::uint64_t gen = ui.text_system.generation();
  // A difference of 0.00005 counts as the same scale and keeps the atlas; 0.001 is a real change
  // and flushes it once.
  ui.begin_frame(640, 480, 1.00005f);
  ui.end_frame();
  EXPECT_EQ(ui.text_system.generation(), gen);
  ui.begin_frame(640, 480, 1.001f);
  ui.end_frame();
  EXPECT_EQ(ui.text_system.generation(), gen + 1);
  EXPECT_FLOAT_EQ(ui.scale(), 1.001f);
  EXPECT_EQ(ui.layers[1].scale, 1.001f);
}

TEST_F(UiFrames, NewUiStartsWithOpenSansAndAnEmptyInputState) {
  EXPECT_EQ(ui.text_system.family(), "Open Sans");
  EXPECT_EQ(ui.text_system.face_count(), face::count);
  // This position is outside the screen, so nothing is hovered before the first pointer event even
  // though pointer_in_window starts out true.
  EXPECT_EQ(ui.pointer, (Vec2{-1, -1}));
  EXPECT_EQ(ui.prev_pointer, (Vec2{-1, -1}));
  EXPECT_TRUE(ui.pointer_in_window);
  EXPECT_TRUE(ui.tooltips_enabled);
  EXPECT_FLOAT_EQ(ui.dt, 0.016f);
  EXPECT_EQ(ui.active, 0u);
  EXPECT_FALSE(ui.repaint);
  ui.set_fonts(FontSet::load("Lato"));
  // An unknown family gives IBM Plex Sans, not the Open Sans that a new Ui starts with.
  EXPECT_EQ(ui.text_system.family(), "IBM Plex Sans");
}

TEST_F(UiFrames, InputContractFillsAndClearsTheFrameFields) {
  press(kPrimary);
  press(kPrimary);  // already held: no second press
  EXPECT_TRUE(ui.pressed[kPrimary]);
  EXPECT_TRUE(ui.held[kPrimary]);
  input::button_up(ui, kSecondary);  // was not held
  EXPECT_FALSE(ui.released[kSecondary]);
  input::wheel_pixels(ui, 20, -80);
  input::wheel_lines(ui, 1, 0);
  // wheel counts lines, with 40 pixels to a line, and adds up both sources: 20 / 40 + 1 = 1.5 and
  // −80 / 40 = −2.
  EXPECT_EQ(ui.wheel, (Vec2{1.5f, -2}));
  input::key_down(ui, KeyKind::Space, 0, 0, false);
  EXPECT_TRUE(ui.space_held);
  input::key_down(ui, KeyKind::Space, 0, 0, true);  // a repeat is still a key
  EXPECT_EQ(ui.keys.size(), 2u);
  input::key_up(ui, KeyKind::Space);
  EXPECT_FALSE(ui.space_held);
  EXPECT_TRUE(ui.space_released);
  input::text_typed(ui, "ab");
  input::modifiers(ui, true, false, false);
  input::text_typed(ui, "c");  // ctrl held: not typed
  EXPECT_EQ(ui.typed, "ab");
  input::files_hovering(ui, true);
  input::file_dropped(ui, "/x/a.mp4");
  EXPECT_FALSE(ui.file_hovering);
  move({10, 20});

  input::end_of_frame(ui);
  EXPECT_TRUE(ui.keys.empty());
  EXPECT_TRUE(ui.typed.empty());
  EXPECT_TRUE(ui.dropped_files.empty());
  EXPECT_EQ(ui.wheel, (Vec2{0, 0}));
  EXPECT_FALSE(ui.pressed[kPrimary]);
  EXPECT_TRUE(ui.held[kPrimary]);  // still down
  EXPECT_FALSE(ui.space_released);
  EXPECT_EQ(ui.prev_pointer, (Vec2{10, 20}));

  // Losing the focus during a captured drag releases the primary button.
  input::focus_lost_during_capture(ui);
  // After the focus is lost the window may never see the button go up, so the release is made
  // here; otherwise held would stay set.
  EXPECT_FALSE(ui.held[kPrimary]);
  EXPECT_TRUE(ui.released[kPrimary]);
}

TEST_F(UiFrames, SpaceWithCtrlOrAltIsAChordWithoutHoldOrRelease) {
  struct Case {
    bool ctrl, alt;
    bool held;
  };
  for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false},
                       Case{true, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "ctrl " << c.ctrl << " alt " << c.alt);
    // A new Ui for each case keeps one case's keys and held state out of the next.
    Ui fresh;
    input::modifiers(fresh, c.ctrl, false, c.alt);
    input::key_down(fresh, KeyKind::Space, 0, 0, false);
    ASSERT_EQ(fresh.keys.size(), 1u);
    EXPECT_EQ(fresh.keys[0], (KeyChord{KeyKind::Space, 0, 0, c.ctrl, false, c.alt}));
    EXPECT_EQ(fresh.space_held, c.held);
    // The modifiers may be gone by the release; only a held press releases.
    input::modifiers(fresh, false, false, false);
    input::key_up(fresh, KeyKind::Space);
    EXPECT_FALSE(fresh.space_held);
    // A release is reported only if the press was counted as a hold, so letting go of Ctrl before
    // Space does not look like a plain Space being released.
    EXPECT_EQ(fresh.space_released, c.held);
  }
  // A release without any press sets nothing either.
  input::key_up(ui, KeyKind::Space);
  EXPECT_FALSE(ui.space_released);
}

}  // namespace
}  // namespace zinvo
