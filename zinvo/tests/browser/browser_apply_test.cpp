/*
 * Checks how a browser item ends up in the project: which clips it goes to, what it changes there,
 * and what it leaves alone. Some tests drive a tile through whole Ui frames, so hover, press, drag
 * and release are covered along with the edit; others call the edit methods or the target and cut
 * lookups directly. The outcome is read from the project, the selection, the status message and
 * the number of undo steps. Clips are placed first, then settle() runs, then the action, so that
 * steps() counts the action alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "edit_fixture.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/engine/fx.hpp"
#include "zinvo/ui/input.hpp"

namespace zinvo {
namespace {

// Indexes into the project's track list, not track numbers: a new project also has A2 at index 3,
// which is why an added track turns up at index 4.
constexpr std::size_t V1 = 0, V2 = 1, A1 = 2;

// A browser tile at (10, 10, 100, 60) driven through the Ui like a person
// would: the pointer moves onto it, presses, optionally drags, releases.
class BrowserApply : public ::testing::Test, public test::EditFixture {
 protected:
  // Spans x 10 to 110 and y 10 to 70. The pointer starts at x = 40, so even the longest drag used
  // here, 30 px, ends at x = 70, still over the tile.
  static constexpr Rect kTile{10, 10, 100, 60};

  // Runs one complete Ui frame with the tile in it. The id 77 has to stay the same from frame to
  // frame, because a press and its release are seen in different frames and must belong to one
  // widget. The clock moves on 100 ms afterwards, so the next input event and the next frame share
  // one time.
  Response frame(const BrowserItem& item) {
    ui.begin_frame(1280, 720, 1);
    ui.time = static_cast<double>(now_ms) / 1000.0;
    const Response r = e.apply_browser_item(ui, 77, kTile, item);
    ui.end_frame();
    input::end_of_frame(ui);
    now_ms += 100;
    return r;
  }

  // Presses at (40, 40), moves by (dx, 0) and releases there.
  void click(const BrowserItem& item, float dx = 0) {
    // Each input event gets a frame of its own: the tile is hovered before the press arrives, and
    // the release is handled in the last frame. With dx = 0 the move is left out, so the pointer
    // stays exactly where it was pressed.
    input::pointer_moved(ui, 40, 40);
    frame(item);
    input::button_down(ui, kPrimary, now_ms);
    frame(item);
    if (dx != 0) {
      input::pointer_moved(ui, 40 + dx, 40);
      frame(item);
    }
    input::button_up(ui, kPrimary);
    frame(item);
  }

  // Counts the edits that can be undone. An action that changes nothing is expected to leave this
  // number as it was.
  std::size_t steps() const { return e.history.undo.size(); }

  Ui ui;
  // Drives both ui.time, in seconds, and the time given to button_down, in milliseconds, so the
  // tests don't depend on the real clock.
  std::uint64_t now_ms = 1000;
};

TEST_F(BrowserApply, EffectTileGoesToSelectedVideoClipsOneStepEach) {
  const auto a = clip(V1, 0, 30), b = clip(V2, 0, 30), sound = clip(A1, 0, 30);
  // The audio clip sits between the two video clips to show that it is skipped without ending the
  // run, and the order b, a decides which change is undone first.
  e.selection = {b, sound, a};
  settle();
  click(BrowserItem::effect(FxKind::Glow));
  EXPECT_EQ(message(), "Glow \u2192 2 clips");
  EXPECT_EQ(steps(), 2u);
  EXPECT_EQ(find(a)->effects.size(), 1u);
  EXPECT_EQ(find(b)->effects.size(), 1u);
  EXPECT_TRUE(find(sound)->effects.empty());
  EXPECT_EQ(e.selection, (std::vector<std::uint32_t>{b, sound, a}));
  // Each step undoes one clip's change.
  e.undo();
  // The last step belongs to a, the later of the two in the selection, so one undo clears a and
  // leaves b's effect in place.
  EXPECT_EQ(find(b)->effects.size(), 1u);
  EXPECT_TRUE(find(a)->effects.empty());
}

TEST_F(BrowserApply, TargetsFallBackToTheClipUnderThePlayhead) {
  const auto low = clip(V1, 0, 30), high = clip(V2, 10, 30), sound = clip(A1, 0, 30);
  const auto next = clip(V2, 40, 10);
  // Clips cover their start but not their end: high holds frames 10 to 39 and next holds 40 to 49.
  // At frame 15 both low and high match, and the one on V2 wins.
  struct Case {
    std::vector<std::uint32_t> selection;
    std::int64_t playhead;
    std::vector<std::uint32_t> targets;
  };
  const Case cases[] = {
      {{sound}, 15, {high}},  // audio only: the last video track holding the playhead
      {{}, 5, {low}},         // V2 is empty there
      {{}, 39, {high}},       // last frame of the V2 clip
      {{}, 40, {next}},       // where one clip ends and the next starts: the next
      {{}, 50, {}},           // a clip's end is not under it
      {{999}, 5, {low}},      // an unknown id counts as no selection
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser::item_targets(e.project, c.selection, c.playhead), c.targets) << c.playhead;
  }
  e.selection = {sound};
  e.playhead = 15;
  settle();
  click(BrowserItem::anim_loop(LoopKind::Pulse));
  EXPECT_EQ(message(), "Pulse (loop) \u2192 1 clip");
  EXPECT_EQ(find(high)->anim_loop, (LoopAnim{LoopKind::Pulse, 1.0f}));
  // The target came from the playhead, so the selection moves from the audio clip to the clip that
  // was changed. When the targets come from the selection itself, it stays as it is.
  EXPECT_EQ(e.selection, std::vector<std::uint32_t>{high});
}

TEST_F(BrowserApply, RefusalsChangeNothing) {
  struct Case {
    BrowserItem item;
    std::function<void()> setup;
    const char* error;
  };
  // The numbers sit right at the limits. Clips at 0 to 30 and 31 to 61 leave frame 30 empty, so
  // they don't touch. In the distance case the cut is at 30 and three seconds are 90 frames, so a
  // playhead at 121 is 91 away, one frame too far.
  const Case cases[] = {
      {BrowserItem::effect(FxKind::Blur), [] {},
       "Select a clip (or put the playhead over one) first"},
      {BrowserItem::transition(TransitionKind::Iris), [] {},
       "Move the playhead near a cut between two clips"},
      // A one-frame gap is no cut.
      {BrowserItem::transition(TransitionKind::Iris),
       [this] { (void)clip(V1, 0, 30), (void)clip(V1, 31, 30), e.playhead = 31; },
       "Move the playhead near a cut between two clips"},
      // Beyond three seconds of the cut.
      {BrowserItem::transition(TransitionKind::Iris),
       [this] { (void)clip(V1, 0, 30), (void)clip(V1, 30, 200), e.playhead = 121; },
       "Move the playhead near a cut between two clips"},
      {BrowserItem::transition(TransitionKind::Iris), [this] { e.project.tracks = TrackList{}; },
       "Move the playhead near a cut between two clips"},
  };
  for (const auto& c : cases) {
    e.project = Project::new_project("Test", Settings{1920, 1080, 30, 1});
    // Set before setup() runs, so that a case can move the playhead; the cases that don't touch it
    // keep 200.
    e.playhead = 200;
    e.selection.clear();
    c.setup();
    settle();
    // Copied after setup() and settle(), so the comparison at the end covers the click and nothing
    // else.
    const Project before = e.project;
    click(c.item);
    EXPECT_EQ(message(), c.error);
    ASSERT_TRUE(e.status);
    EXPECT_TRUE(e.status->error);
    EXPECT_EQ(steps(), 0u);
    EXPECT_EQ(e.project, before);
  }
}

TEST_F(BrowserApply, GeneratedClipsFindTheirTrack) {
  struct Case {
    BrowserItem item;
    std::vector<std::size_t> busy;  // video tracks holding a clip at the playhead
    bool lock_v2;
    std::size_t track;  // where the new clip lands
  };
  // Solid colors and gradients try V1 first and then V2, while titles try V2 first and then V1. A
  // track is passed over when it is locked or has a clip at the playhead, and a new video track is
  // made when neither will do.
  const Case cases[] = {
      {BrowserItem::solid_color(), {}, false, V1},
      {BrowserItem::gradient(), {V1}, false, V2},
      {BrowserItem::title_preset(1), {}, false, V2},
      {BrowserItem::title_preset(1), {V2}, false, V1},
      {BrowserItem::title_preset(1), {}, true, V1},
      {BrowserItem::title_preset(0), {V1, V2}, false, 4},  // a new V3 after A2
      {BrowserItem::solid_color(), {V1}, true, 4},
  };
  for (const auto& c : cases) {
    e.project = Project::new_project("Test", Settings{1920, 1080, 30, 1});
    // Covers frames 100 to 119, so the playhead at 110 falls inside the clip.
    for (const auto t : c.busy) (void)clip(t, 100, 20);
    e.project.tracks.edit(V2).lock = c.lock_v2;
    e.playhead = 110;
    // One step is expected in each pass although earlier passes made steps too, so this call must
    // leave the undo history empty.
    settle();
    click(c.item);
    ASSERT_EQ(e.selection.size(), 1u);
    const auto at = e.project.locate(e.selection[0]);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->first, c.track) << BrowserItem::display_name(c.item);
    const Clip& made = e.project.tracks[at->first].clips[at->second];
    EXPECT_EQ(made.start, 110);
    // Five seconds at 30 fps; the 24 fps project further down gets 5 × 24 = 120 frames for the
    // same reason.
    EXPECT_EQ(made.len, 150);
    EXPECT_EQ(e.project.tracks[at->first].kind, TrackKind::Video);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(message(), BrowserItem::display_name(c.item) + " added");
  }
  // The generated content of each kind.
  e.project = Project::new_project("Test", Settings{1920, 1080, 24, 1});
  // 99 is past the end of the preset list, and the default title is used in its place.
  e.add_generated_clip(BrowserItem::title_preset(99), 0, V1, 0);
  EXPECT_EQ(find(e.selection[0])->gen, Generator{Title::default_title()});
  EXPECT_EQ(find(e.selection[0])->len, 120);
  e.add_generated_clip(BrowserItem::title_preset(2), 0, V2, 0);
  EXPECT_EQ(find(e.selection[0])->gen, Generator{title_presets()[2].title});
  e.add_generated_clip(BrowserItem::solid_color(), 200, V1, 0);
  EXPECT_EQ(find(e.selection[0])->gen, (Generator{Rgb{0.16f, 0.29f, 0.48f}}));
  e.add_generated_clip(BrowserItem::gradient(), 400, V1, 0);
  EXPECT_EQ(find(e.selection[0])->gen,
            (Generator{Gradient{{1.0f, 0.37f, 0.49f}, {0.42f, 0.36f, 1.0f}, 0.0f}}));
  // A given track is used as it is, overwriting what lies there.
  e.add_generated_clip(BrowserItem::solid_color(), 10, V1, 0);
  // V1 held clips at 0, 200 and 400, each 120 frames long. The new one covers 10 to 129, so it
  // cuts the title down to frames 0 to 9 and ends before the clip at 200, which makes four.
  EXPECT_EQ(e.project.tracks[V1].clips.size(), 4u);
  EXPECT_EQ(e.project.tracks[V1].clips[0].len, 10);  // the title was trimmed
  // Other kinds add nothing.
  const Project before = e.project;
  e.add_generated_clip(BrowserItem::effect(FxKind::Glow), 0, V1, 0);
  EXPECT_EQ(e.project, before);
}

TEST_F(BrowserApply, ItemChangesOnOneClip) {
  using Check = std::function<void(const Clip&)>;
  struct Case {
    const char* name;
    BrowserItem item;
    std::int64_t len;
    std::uint32_t fps;
    std::vector<Effect> effects;
    Check check;
    // Kept last with a default, so that cases expecting one step can leave it out; those that
    // expect no change give 0.
    std::size_t steps = 1;
  };
  const Effect filter_a{FxKind::Filter, true, {2, 0.5f, 0, 0, 0, 0}, {}};
  const Effect filter_b{FxKind::Filter, false, {4, 1, 0, 0, 0, 0}, {}};
  const Effect glow = default_effect(FxKind::Glow);
  // Fades and pops last half a second, rounded to whole frames and limited to the clip's length:
  // 15 frames at 30 fps, 12.5 rounded up to 13 at 25 fps, and 10 on a 10-frame clip. Look n is
  // stored as n - 1 in p[0], so look 7 gives 6. It goes to the first filter only and keeps that
  // filter's p[1]; look 0 removes all filters.
  const Case cases[] = {
      {"typewriter in",
       BrowserItem::anim_in(AnimKind::Typewriter),
       30,
       30,
       {},
       [](const Clip& c) {
         EXPECT_EQ(c.anim_in, (ClipAnim{AnimKind::Typewriter, 20}));
       }},
      {"typewriter in, one frame",
       BrowserItem::anim_in(AnimKind::Typewriter),
       1,
       30,
       {},
       [](const Clip& c) { EXPECT_EQ(c.anim_in.len, 1); }},
      {"typewriter out",
       BrowserItem::anim_out(AnimKind::Typewriter),
       30,
       30,
       {},
       [](const Clip& c) {
         EXPECT_EQ(c.anim_out, (ClipAnim{AnimKind::Typewriter, 15}));
       }},
      {"fade in, short clip",
       BrowserItem::anim_in(AnimKind::Fade),
       10,
       30,
       {},
       [](const Clip& c) {
         EXPECT_EQ(c.anim_in, (ClipAnim{AnimKind::Fade, 10}));
       }},
      {"fade in, long clip",
       BrowserItem::anim_in(AnimKind::Fade),
       300,
       30,
       {},
       [](const Clip& c) { EXPECT_EQ(c.anim_in.len, 15); }},
      {"pop out at 25 fps",
       BrowserItem::anim_out(AnimKind::Pop),
       300,
       25,
       {},
       [](const Clip& c) {
         EXPECT_EQ(c.anim_out, (ClipAnim{AnimKind::Pop, 13}));
       }},
      {"look on two filters",
       BrowserItem::look(7),
       30,
       30,
       {glow, filter_a, filter_b},
       [&](const Clip& c) {
         ASSERT_EQ(c.effects.size(), 3u);
         EXPECT_EQ(c.effects[1].p[0], 6.0f);
         EXPECT_EQ(c.effects[1].p[1], 0.5f);
         EXPECT_EQ(c.effects[2], filter_b);
       }},
      {"look on no filter",
       BrowserItem::look(1),
       30,
       30,
       {glow},
       [&](const Clip& c) {
         ASSERT_EQ(c.effects.size(), 2u);
         EXPECT_EQ(c.effects[1], (Effect{FxKind::Filter, true, {0, 1, 0, 0, 0, 0}, {0, 0, 0}}));
       }},
      {"no filter",
       BrowserItem::look(0),
       30,
       30,
       {filter_a, glow, filter_b},
       [&](const Clip& c) { EXPECT_EQ(c.effects, std::vector<Effect>{glow}); }},
      {"same look again",
       BrowserItem::look(3),
       30,
       30,
       {filter_a},
       [&](const Clip& c) { EXPECT_EQ(c.effects, std::vector<Effect>{filter_a}); },
       0},
      {"effect already there",
       BrowserItem::effect(FxKind::Glow),
       30,
       30,
       {glow},
       [&](const Clip& c) { EXPECT_EQ(c.effects.size(), 1u); },
       0},
      {"chroma key",
       BrowserItem::effect(FxKind::ChromaKey),
       30,
       30,
       {glow},
       [&](const Clip& c) { EXPECT_EQ(c.effects.back(), default_effect(FxKind::ChromaKey)); }},
      {"title item", BrowserItem::title_preset(0), 30, 30, {}, [](const Clip&) {}, 0},
      {"transition item",
       BrowserItem::transition(TransitionKind::Spin),
       30,
       30,
       {},
       [](const Clip& c) { EXPECT_EQ(c.trans.size(), 1u); },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e.project = Project::new_project("Test", Settings{1920, 1080, c.fps, 1});
    // Selected before the call, so that the selection check below can tell whether it really moved
    // to the target clip.
    const auto other = clip(V2, 0, 10);
    Clip target;
    target.media = 1;
    target.len = c.len;
    target.effects = c.effects;
    const auto id = e.project.place_clip(V1, target);
    e.selection = {other};
    settle();
    e.apply_item_to_clip(c.item, id);
    c.check(*find(id));
    EXPECT_EQ(steps(), c.steps);
    // Holds for the cases with no step as well: the clip becomes the selection even when the item
    // changes nothing on it.
    EXPECT_EQ(e.selection, std::vector<std::uint32_t>{id});
  }
}

TEST_F(BrowserApply, AddEffectExpandsItsRow) {
  const auto a = clip(V1, 0, 30), b = clip(V2, 0, 30);
  // Pins the exact key, so a change in how it is computed shows up here; the next check makes sure
  // that the clip is part of the key.
  EXPECT_EQ(fx_row_key(12, FxKind::Glow), 0xbca9e5c39f66020dull);  // "fx-12-Glow"
  EXPECT_NE(fx_row_key(a, FxKind::Glow), fx_row_key(b, FxKind::Glow));
  // Both rows start collapsed, so adding to clip a must remove a's key and leave b's.
  e.inspector.collapsed_fx = {fx_row_key(a, FxKind::Glow), fx_row_key(b, FxKind::Glow)};
  settle();
  e.add_effect(a, FxKind::Glow);
  EXPECT_EQ(find(a)->effects, std::vector<Effect>{default_effect(FxKind::Glow)});
  EXPECT_EQ(steps(), 1u);
  EXPECT_EQ(e.inspector.collapsed_fx, std::set<std::uint64_t>{fx_row_key(b, FxKind::Glow)});
  // Again: nothing added, no step, the row still expanded.
  e.inspector.collapsed_fx.insert(fx_row_key(a, FxKind::Glow));
  e.add_effect(a, FxKind::Glow);
  EXPECT_EQ(find(a)->effects.size(), 1u);
  EXPECT_EQ(steps(), 1u);
  EXPECT_FALSE(e.inspector.collapsed_fx.contains(fx_row_key(a, FxKind::Glow)));
  // A clip that no longer exists changes nothing.
  e.add_effect(999, FxKind::Glow);
  EXPECT_EQ(steps(), 1u);
}

TEST_F(BrowserApply, TransitionAtTheNearestCut) {
  e.project = Project::new_project("Test", Settings{1920, 1080, 24, 1});
  (void)clip(V1, 0, 100);
  // A cut is named by the clip that starts at it, so the id of the second clip is the one to keep.
  // V1 has its cut at 100, V2 at 80 and A1 at 150.
  const auto v1_cut = clip(V1, 100, 10);
  (void)clip(V2, 0, 80);
  const auto v2_cut = clip(V2, 80, 100);
  (void)clip(A1, 0, 150);
  const auto a1_cut = clip(A1, 150, 100);
  struct Case {
    std::int64_t playhead;
    std::optional<std::uint32_t> cut;
  };
  const Case cases[] = {
      {90, v1_cut},   // 10 from V1's cut, 10 from V2's: the earlier track wins
      {85, v2_cut},   // 5 away
      {140, a1_cut},  // audio tracks count
      {222, a1_cut},  // 72 away: 3 × 24 is still within reach
      {223, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(browser::nearest_cut(e.project, c.playhead), c.cut);

  // A fresh transition takes dissolve_secs, bounded by twice the clip's length.
  e.playhead = 90;
  settle();
  click(BrowserItem::transition(TransitionKind::Iris));
  EXPECT_EQ(message(), "Circle added");
  EXPECT_EQ(find(v1_cut)->trans, std::vector<TransitionKind>{TransitionKind::Iris});
  // The clip is 10 frames long, so the limit of 2 × 10 = 20 applies instead of the 24 frames that
  // the 100-frame clip on V2 gets below.
  EXPECT_EQ(find(v1_cut)->dissolve, 20);
  EXPECT_EQ(steps(), 1u);
  e.set_clip_transition(v2_cut, TransitionKind::Dissolve, 0);
  EXPECT_EQ(find(v2_cut)->dissolve, 24);
  // A length already set is kept; only the kind changes.
  e.project.clip_mut(a1_cut)->dissolve = 12;
  e.set_clip_transition(a1_cut, TransitionKind::Whip, 0);
  EXPECT_EQ(find(a1_cut)->dissolve, 12);
  EXPECT_EQ(find(a1_cut)->trans, std::vector<TransitionKind>{TransitionKind::Whip});
  // Setting what is already there changes nothing but still says so; the
  // selection is left alone.
  e.selection = {v2_cut};
  const auto before = steps();
  e.set_clip_transition(a1_cut, TransitionKind::Whip, 0);
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(message(), "Whip Pan added");
  EXPECT_EQ(e.selection, std::vector<std::uint32_t>{v2_cut});
}

TEST_F(BrowserApply, DragTakesTheClick) {
  const auto a = clip(V1, 0, 30);
  e.selection = {a};
  settle();
  const BrowserItem item = BrowserItem::effect(FxKind::Invert);
  // Seven pixels is the shortest move that counts as a drag; the item becomes the payload and the
  // release applies nothing to the selected clip.
  click(item, 7);
  EXPECT_EQ(e.browser.drag_item, item);
  EXPECT_EQ(steps(), 0u);
  EXPECT_FALSE(e.status);
  // A second tile's drag does not replace the payload while it is set.
  click(BrowserItem::look(2), 30);
  EXPECT_EQ(e.browser.drag_item, item);
  // A press that moves 6 px is still a click.
  e.browser.drag_item.reset();
  click(item, 6);
  EXPECT_FALSE(e.browser.drag_item);
  EXPECT_EQ(steps(), 1u);
}

TEST_F(BrowserApply, HoverShowsHandAndTooltip) {
  input::pointer_moved(ui, 40, 40);
  // The frame is opened by hand instead of through frame(), so that the cursor and tooltip are
  // read before end_frame() runs.
  ui.begin_frame(1280, 720, 1);
  const Response r = e.apply_browser_item(ui, 77, kTile, BrowserItem::gradient());
  EXPECT_TRUE(r.hovered);
  EXPECT_EQ(ui.cursor, CursorKind::Hand);
  ASSERT_TRUE(ui.tooltip);
  EXPECT_EQ(ui.tooltip->text, "Click to add at the playhead, or drag onto the timeline");
  EXPECT_EQ(ui.tooltip->anchor, kTile);
  ui.end_frame();
}

}  // namespace
}  // namespace zinvo
