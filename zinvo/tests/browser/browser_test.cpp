/*
 * Pins the texts the browser shows for its items and the rule for starting a drag, with no editor
 * or GPU involved. An item is a kind plus a numeric payload, which is read as a table index or an
 * enumeration value depending on the kind.
 */
#include "zinvo/app/browser.hpp"

#include <gtest/gtest.h>

namespace zinvo {
namespace {

TEST(BrowserItem, DisplayNamesByKind) {
  struct Case {
    BrowserItem item;
    const char* name;
  };
  // The cases sit on the table ends: title preset 10 is the last with a name and look 16 the last
  // with its own. Past the end a title gives an empty name, but a look falls back to "Filter".
  // Animation names get a suffix for their direction, hence "Zoom Out Out".
  const Case cases[] = {
      {BrowserItem::title_preset(0), "Title"},
      {BrowserItem::title_preset(10), "Caption"},
      {BrowserItem::title_preset(11), ""},
      {BrowserItem::solid_color(), "Color"},
      {BrowserItem::gradient(), "Gradient"},
      {BrowserItem::effect(FxKind::BrightnessContrast), "Brightness & Contrast"},
      {BrowserItem::effect(FxKind::Blend), "Blend Mode"},
      {BrowserItem::look(0), "No Filter"},
      {BrowserItem::look(16), "Bleach Bypass"},
      {BrowserItem::look(17), "Filter"},
      {BrowserItem::look(~std::uint64_t{0}), "Filter"},
      {BrowserItem::transition(TransitionKind::Dissolve), "Cross Dissolve"},
      {BrowserItem::transition(TransitionKind::Iris), "Circle"},
      {BrowserItem::transition(TransitionKind::Whip), "Whip Pan"},
      {BrowserItem::anim_in(AnimKind::None), "None In"},
      {BrowserItem::anim_in(AnimKind::SpinFull), "Full Turn In"},
      {BrowserItem::anim_out(AnimKind::ZoomOut), "Zoom Out Out"},
      {BrowserItem::anim_out(AnimKind::Typewriter), "Typewriter Out"},
      {BrowserItem::anim_loop(LoopKind::None), "None (loop)"},
      {BrowserItem::anim_loop(LoopKind::Breathe), "Breathe (loop)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BrowserItem::display_name(c.item), c.name)
        << int(c.item.kind) << " " << c.item.payload;
  }
  // Payloads past the enumerations name nothing rather than reading past a table.
  EXPECT_EQ(BrowserItem::display_name({BrowserItem::Kind::Transition, 27}), "");
  EXPECT_EQ(BrowserItem::display_name({BrowserItem::Kind::Effect, 1000}), "");
}

// The category strings double as filter keys: filter_transitions takes the same "Motion" to list
// its transitions.
TEST(BrowserItem, TransitionCategoriesAndTooltips) {
  EXPECT_EQ(browser::transition_category(TransitionKind::Flash), "Basic");
  EXPECT_EQ(browser::transition_category(TransitionKind::Clock), "Wipes");
  EXPECT_EQ(browser::transition_category(TransitionKind::PushDown), "Slides");
  EXPECT_EQ(browser::transition_category(TransitionKind::Spin), "Motion");
  EXPECT_EQ(browser::transition_category(TransitionKind::Pixelate), "Stylized");
  EXPECT_EQ(browser::transition_category(TransitionKind::Whip), "Motion");
  using K = BrowserItem::Kind;
  // Each tooltip follows what a click acts on: the playhead for a generator, the selected clips
  // for looks and animations, the nearest cut for transitions.
  EXPECT_EQ(browser::item_tooltip(K::Gradient),
            "Click to add at the playhead, or drag onto the timeline");
  EXPECT_EQ(browser::item_tooltip(K::Look),
            "Click to apply to the selected clips, or drag onto a clip");
  EXPECT_EQ(browser::item_tooltip(K::Transition),
            "Click to add at the cut nearest the playhead, or drag onto a cut");
  EXPECT_EQ(browser::item_tooltip(K::AnimLoop),
            "Click to apply to the selected clips, or drag onto a clip");
}

TEST(BrowserItem, DragKeepsTheFirstItemUntilCleared) {
  std::optional<BrowserItem> drag;
  EXPECT_TRUE(browser::start_item_drag(drag, BrowserItem::look(3)));
  // A filled slot refuses a second item and keeps the first; the caller has to reset it before
  // another drag can start.
  EXPECT_FALSE(browser::start_item_drag(drag, BrowserItem::gradient()));
  EXPECT_EQ(drag, BrowserItem::look(3));
  drag.reset();
  EXPECT_TRUE(browser::start_item_drag(drag, BrowserItem::gradient()));
  EXPECT_EQ(drag, BrowserItem::gradient());
}

}  // namespace
}  // namespace zinvo
