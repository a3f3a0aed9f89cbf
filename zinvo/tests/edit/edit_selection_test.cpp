// Selecting, marking a clip, markers at the playhead, the timeline zoom and
// the new project.
#include <gtest/gtest.h>

#include <cmath>

#include "edit_fixture.hpp"
#include "zinvo/app/main.hpp"

namespace zinvo {
namespace {

using test::EditFixture;
using Ids = std::vector<std::uint32_t>;

TEST(EditSelection, SelectAllAndEverythingAfterThePlayhead) {
  EditFixture f;
  f.e.select_all();
  EXPECT_TRUE(f.e.selection.empty());
  // Placed out of order on purpose: the expected selection goes by track and then by start, not by
  // the order in which ids were given.
  const Ids ids = {f.clip(2, 0, 10), f.clip(0, 40, 10), f.clip(0, 10, 10)};
  f.e.timeline.selected_gap = TrackGap{0, 20, 40};
  f.e.select_all();
  EXPECT_EQ(f.e.selection, (Ids{ids[2], ids[1], ids[0]}));
  EXPECT_TRUE(f.e.timeline.selected_gap);
  f.e.playhead = 10;  // exactly at a clip's start
  f.e.select_everything_after_playhead();
  // A clip that starts at the playhead counts as after it. The one on track 2 covers 0 up to 10
  // and started earlier, so it is left out.
  EXPECT_EQ(f.e.selection, (Ids{ids[2], ids[1]}));
}

TEST(EditSelection, MarkClip) {
  EditFixture f;
  const std::uint32_t a = f.clip(0, 10, 30), b = f.clip(2, 25, 65);
  // The marks span the whole selection, from the earliest start, 10, to the latest end, 25 + 65 =
  // 90, whatever the order of selection.
  f.e.selection = {b, a};
  f.e.mark_clip(0);
  EXPECT_EQ(f.e.in_mark, 10);
  EXPECT_EQ(f.e.out_mark, 90);
  // Nothing selected: the clip under the playhead.
  f.e.selection.clear();
  f.e.playhead = 50;
  f.e.mark_clip(0);
  EXPECT_EQ(f.e.in_mark, 25);
  EXPECT_EQ(f.e.out_mark, 90);
  // Neither: an error, and the marks stay.
  for (const Ids& selected : {Ids{}, Ids{999}}) {
    f.e.selection = selected;
    f.e.playhead = 95;
    // Cleared so that each pass has to produce its own message.
    f.e.status.reset();
    f.e.mark_clip(0);
    ASSERT_TRUE(f.e.status);
    EXPECT_EQ(f.e.status->text, "No clip under the playhead");
    EXPECT_EQ(f.e.in_mark, 25);
    EXPECT_TRUE(f.e.history.undo.empty());
  }
}

TEST(EditSelection, MarkersToggleAsUndoStepsAndGuideThePlayhead) {
  EditFixture f;
  f.clip(0, 0, 200);
  f.e.playhead = 100;
  f.e.toggle_marker_at_playhead();
  ASSERT_EQ(f.e.project.markers.size(), 1u);
  EXPECT_EQ(f.e.project.markers[0].at, 100);
  f.e.toggle_marker_at_playhead();
  EXPECT_TRUE(f.e.project.markers.empty());
  EXPECT_EQ(f.e.history.undo.size(), 2u);

  // Set on the project directly, after the undo count was checked, so these add no undo steps.
  for (std::int64_t at : {50, 10, 400}) f.e.project.toggle_marker(at);
  struct Case {
    std::int64_t from;
    bool next;
    std::int64_t to;
  };
  // With no marker before the end in the chosen direction, next goes to the end, 200, and previous
  // stays where it is.
  for (const Case c : {Case{50, true, 200}, Case{50, false, 10}, Case{10, false, 10},
                       Case{0, true, 10}, Case{200, true, 200}}) {
    f.e.playhead = c.from;
    f.e.goto_marker(c.next);
    EXPECT_EQ(f.e.playhead, c.to) << c.from << " " << c.next;  // 400 lies past the end (200)
  }
}

TEST(EditSelection, ZoomKeepsTheAnchorFrameAndItsLimits) {
  EditFixture f;
  f.clip(0, 0, 1000);
  TimelineView& v = f.e.timeline.view;
  v.width = 800;
  for (int i = 0; i < 5; ++i) f.e.zoom_timeline(1.4);
  // The view starts at 4 pixels per frame. The later loops run far past the limits, 40 and 0.02,
  // which must be hit exactly.
  EXPECT_NEAR(v.px_per_frame, 4 * std::pow(1.4, 5), 1e-9);
  for (int i = 0; i < 20; ++i) f.e.zoom_timeline(1.4);
  EXPECT_EQ(v.px_per_frame, 40);
  for (int i = 0; i < 40; ++i) f.e.zoom_timeline(1 / 1.4);
  EXPECT_EQ(v.px_per_frame, 0.02);
  EXPECT_EQ(v.first_frame, 0);

  // The playhead at x = 300: the frame under it stays there.
  v.px_per_frame = 4;
  v.first_frame = 100;
  // (175 - 100) * 4 = 300 pixels from the left edge.
  f.e.playhead = 175;
  f.e.zoom_timeline(1.4);
  EXPECT_NEAR((175 - v.first_frame) * v.px_per_frame, 300, 1e-3);
  // Out of view: around the middle (x = 400).
  v.px_per_frame = 4;
  v.first_frame = 100;
  f.e.playhead = 900;
  f.e.zoom_timeline(2);
  // 800 pixels at 4 per frame show frames 100 to 300, with 200 in the middle. At 8 per frame only
  // 100 frames fit, so the view starts at 200 - 50 = 150.
  EXPECT_NEAR(v.first_frame, 150, 1e-9);

  v.width = 840;
  f.e.zoom_to_fit();
  // 1000 frames take 800 of the 840 pixels, leaving 40 free. An empty timeline gets the largest
  // zoom instead.
  EXPECT_NEAR(v.px_per_frame, 0.8, 1e-12);
  EXPECT_EQ(v.first_frame, 0);
  EditFixture empty;
  empty.e.timeline.view.width = 3000;
  empty.e.zoom_to_fit();
  EXPECT_EQ(empty.e.timeline.view.px_per_frame, 40);
}

class NewProject : public ::testing::Test {
 protected:
  // The hook is not part of the editor, so without this it would go on answering message boxes in
  // later tests.
  void TearDown() override { set_message_box_hook({}); }

  // Unsaved work, history, a file, a selection, marks, media and a clipboard.
  void fill(EditFixture& f) {
    const std::uint32_t id = f.clip(0, 0, 60);
    f.e.edit_with_undo([](Project& p) { p.toggle_marker(5); });
    f.e.project_path = "/tmp/old.zinvo";
    f.e.selection = {id};
    f.e.in_mark = 3;
    f.e.playhead = 30;
    f.e.pack_on_save = true;
    f.e.import_states.emplace(1, ImportStatus{ImportStatus::Ready{}});
    f.e.media_map[1] = nullptr;
    f.e.timeline.view.px_per_frame = 7;
    f.e.copy_selection();
    f.e.prefs.format = 6;
    f.e.autosave_path = "/tmp/none.autosave";
    // Stands in for the real removal and counts the calls. It captures this, so the editor must
    // not outlive the test object; both tests keep theirs as a local.
    f.e.hooks.remove_autosave = [this](Editor& e) {
      ++removed;
      e.autosave_path.reset();
    };
  }

  int removed = 0;
};

TEST_F(NewProject, CancelChangesNothing) {
  EditFixture f;
  fill(f);
  // The answer is the index of the chosen button: 2 cancels here, while 1 in the next test goes
  // ahead.
  set_message_box_hook([](const MessageBoxRequest&) { return std::optional<std::size_t>{2}; });
  const Project before = f.e.project;
  f.e.new_project();
  EXPECT_EQ(f.e.project, before);
  EXPECT_EQ(f.e.history.undo.size(), 1u);
  EXPECT_EQ(f.e.project_path, std::filesystem::path("/tmp/old.zinvo"));
  EXPECT_EQ(removed, 0);
}

TEST_F(NewProject, AcceptedStartsCleanAndKeepsTheViewMarksAndClipboard) {
  EditFixture f;
  fill(f);
  set_message_box_hook([](const MessageBoxRequest&) { return std::optional<std::size_t>{1}; });
  f.play();
  const std::uint64_t counter = f.e.edit_counter;
  const std::uint64_t generation = f.e.project_generation;
  f.e.new_project();
  EXPECT_EQ(f.e.project, Project::new_project("Untitled", Settings{1280, 720, 30, 1}));
  EXPECT_FALSE(f.e.dirty());
  // The old history must be gone: this undo finds nothing to take back, which is also why
  // edit_counter has risen by only one below.
  f.e.undo();
  EXPECT_EQ(f.e.project, f.e.saved);
  EXPECT_TRUE(f.e.history.redo.empty());
  EXPECT_FALSE(f.e.playing());
  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(f.e.pack_on_save);
  EXPECT_TRUE(f.e.media_map.empty());
  EXPECT_TRUE(f.e.import_states.empty());
  EXPECT_TRUE(f.e.selection.empty());
  EXPECT_EQ(f.e.playhead, 0);
  EXPECT_FALSE(f.e.project_path);
  EXPECT_EQ(f.e.edit_counter, counter + 1);
  EXPECT_EQ(f.e.project_generation, generation + 1);
  EXPECT_EQ(f.e.in_mark, 3);
  EXPECT_EQ(f.e.timeline.view.px_per_frame, 7);
  EXPECT_EQ(f.e.clipboard.size(), 1u);
}

}  // namespace
}  // namespace zinvo
