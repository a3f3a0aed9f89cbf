// The single-step and live undo patterns, undo and redo, the status message,
// media changes that stay outside undo, the reset between projects and the
// playhead.
#include <gtest/gtest.h>

#include "edit_fixture.hpp"

namespace zinvo {
namespace {

using test::EditFixture;

void set_opacity(Editor& e, std::uint32_t id, float v) {
  e.live_edit([&](Project& p) { p.clip_mut(id)->props.opacity = v; });
}

TEST(EditPattern, AnEditThatChangesNothingRecordsNothing) {
  EditFixture f;
  const std::uint32_t id = f.clip(0, 0, 30);
  f.settle();
  f.e.mix_stale = false;
  const std::uint64_t counter = f.e.edit_counter;
  // Toggled twice inside one edit, and a delete with nothing selected.
  EXPECT_FALSE(f.e.edit_with_undo([&](Project& p) {
    p.clip_mut(id)->enabled = false;
    p.clip_mut(id)->enabled = true;
  }));
  f.e.delete_selection(false);
  EXPECT_TRUE(f.e.history.undo.empty());
  EXPECT_EQ(f.e.edit_counter, counter);
  EXPECT_FALSE(f.e.mix_stale);
}

TEST(EditPattern, UndoAndRedoSwapWholeSnapshots) {
  EditFixture f;
  std::vector<Project> states = {f.e.project};
  for (int i = 0; i < 3; ++i) {
    f.e.edit_with_undo([&](Project& p) { p.toggle_marker(10 * (i + 1)); });
    states.push_back(f.e.project);
  }
  f.e.undo();
  f.e.undo();
  f.e.redo();
  EXPECT_EQ(f.e.project, states[2]);
  EXPECT_EQ(f.e.history.undo.size(), 2u);
  EXPECT_EQ(f.e.history.redo.size(), 1u);
  f.e.edit_with_undo([](Project& p) { p.toggle_marker(99); });
  EXPECT_TRUE(f.e.history.redo.empty());

  // Empty lists: nothing happens and no message is shown.
  EditFixture g;
  const std::uint64_t counter = g.e.edit_counter;
  g.e.undo();
  g.e.redo();
  EXPECT_EQ(g.e.edit_counter, counter);
  EXPECT_FALSE(g.e.status);
}

TEST(EditPattern, UndoDropsSelectedIdsThatNoLongerExist) {
  EditFixture f;
  const std::uint32_t id = f.clip(0, 0, 60);
  f.settle();
  f.e.playhead = 30;
  f.e.split_at_playhead();
  const std::uint32_t right = f.e.project.tracks[0].clips[1].id;
  f.e.selection = {right, id};
  f.e.undo();
  EXPECT_EQ(f.e.selection, std::vector<std::uint32_t>{id});
  EXPECT_EQ(f.e.playhead, 30);
}

TEST(EditPattern, HistoryLimit) {
  for (const auto& [limit, kept] : {std::pair<std::size_t, std::size_t>{10, 10}, {0, 500}}) {
    EditFixture f;
    f.e.history.limit = limit;
    Project first = f.e.project;
    for (int i = 0; i < 501; ++i) f.e.edit_with_undo([&](Project& p) { p.toggle_marker(i); });
    EXPECT_EQ(f.e.history.undo.size(), kept) << limit;
    EXPECT_FALSE(f.e.history.undo.front() == first) << limit;
  }
}

TEST(EditPattern, ALiveEditIsOneStepCommittedOnRelease) {
  EditFixture f;
  const std::uint32_t id = f.clip(0, 0, 30);
  f.settle();
  // 50 % → 80 % → 50 % within one drag: nothing recorded.
  set_opacity(f.e, id, 0.8f);
  set_opacity(f.e, id, 0.5f);
  set_opacity(f.e, id, 1.0f);
  f.e.commit_pending_undo();
  EXPECT_FALSE(f.e.pending_undo);
  EXPECT_TRUE(f.e.history.undo.empty());
  // Dragged to 80 % and released: one snapshot holding the value before.
  set_opacity(f.e, id, 0.9f);
  set_opacity(f.e, id, 0.8f);
  f.e.commit_pending_undo();
  ASSERT_EQ(f.e.history.undo.size(), 1u);
  EXPECT_EQ(f.e.history.undo[0].clip(id)->props.opacity, 1.0f);
}

TEST(EditPattern, StepsDuringALiveEditCommitItFirst) {
  EditFixture f;
  const std::uint32_t id = f.clip(0, 0, 30);
  f.settle();
  const Project before = f.e.project;
  // Undo while the slider is still held takes back the drag so far.
  set_opacity(f.e, id, 0.3f);
  f.e.undo();
  EXPECT_FALSE(f.e.pending_undo);
  EXPECT_EQ(f.e.project, before);
  ASSERT_EQ(f.e.history.redo.size(), 1u);
  EXPECT_EQ(f.e.history.redo[0].clip(id)->props.opacity, 0.3f);
  // A single step during a drag lands after it.
  f.e.redo();
  set_opacity(f.e, id, 0.6f);
  f.e.toggle_marker_at_playhead();
  ASSERT_EQ(f.e.history.undo.size(), 3u);
  EXPECT_EQ(f.e.history.undo[1].clip(id)->props.opacity, 0.3f);
  EXPECT_EQ(f.e.history.undo[2].clip(id)->props.opacity, 0.6f);
  EXPECT_TRUE(f.e.history.undo[2].markers.empty());
  EXPECT_EQ(f.e.project.markers.size(), 1u);
}

TEST(EditPattern, StatusMessagesLastThreeOrSixSeconds) {
  EditFixture f;
  f.e.set_status("Saved", false, 100.0);
  EXPECT_EQ(f.e.status->expires, 103.0);
  f.e.set_status("Failed", true, 101.0);
  EXPECT_EQ(f.e.status->text, "Failed");
  EXPECT_EQ(f.e.status->expires, 107.0);
}

Media placeholder(std::uint32_t id, const char* source) {
  Media m;
  m.id = id;
  m.name = source;
  m.source = source;
  return m;
}

// An import hands out the id, then adds its placeholder everywhere.
std::uint32_t import(Editor& e, const char* source) {
  const std::uint32_t id = e.project.next_id++;
  e.apply_media_change(
      [&](std::vector<Media>& media) { media.push_back(placeholder(id, source)); });
  return id;
}

TEST(EditPattern, MediaChangesReachEverySnapshotAndKeepIdsUnique) {
  EditFixture f;
  f.e.edit_with_undo([](Project& p) { p.add_track(TrackKind::Video); });
  const std::uint32_t a = import(f.e, "/m/a.mov");
  // The ingest completes it.
  f.e.apply_media_change([&](std::vector<Media>& media) {
    for (Media& m : media) {
      if (m.id == a) m.video = VideoMeta{640, 480, 30, 1, 90, 8};
    }
  });
  f.e.undo();
  const std::uint32_t b = import(f.e, "/m/b.mov");
  EXPECT_NE(a, b);
  ASSERT_EQ(f.e.project.media.size(), 2u);
  EXPECT_TRUE(f.e.project.media[0].video);
  f.e.redo();
  ASSERT_EQ(f.e.project.media.size(), 2u);
  EXPECT_EQ(f.e.project.media[0].id, a);
  EXPECT_TRUE(f.e.project.media[0].video);
  EXPECT_EQ(f.e.project.media[1].id, b);
  EXPECT_GT(f.e.project.next_id, b);
  // Clips added after the redo take ids no media has.
  const std::uint32_t c = f.clip(0, 0, 10);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);

  // A pending live edit's snapshot gets it too.
  const std::uint32_t id = f.clip(0, 20, 10);
  f.e.live_edit([&](Project& p) { p.clip_mut(id)->color = 2; });
  const std::uint32_t d = import(f.e, "/m/d.mov");
  ASSERT_TRUE(f.e.pending_undo);
  EXPECT_EQ(f.e.pending_undo->media.back().id, d);
  EXPECT_GE(f.e.pending_undo->next_id, f.e.project.next_id);
}

TEST(EditPattern, ResetForgetsTheOldProjectsState) {
  EditFixture f;
  f.e.pending_undo = f.e.project;
  f.e.place_when_ready = {7, 8};
  f.e.timeline.selected_gap = TrackGap{0, 0, 10};
  const std::uint64_t generation = f.e.project_generation;
  f.e.reset_project_state();
  EXPECT_FALSE(f.e.pending_undo);
  EXPECT_TRUE(f.e.place_when_ready.empty());
  EXPECT_FALSE(f.e.timeline.selected_gap);
  EXPECT_EQ(f.e.project_generation, generation + 1);
}

TEST(Playhead, ClampsToTheTimelineAndMovesTheSoundWhilePlaying) {
  EditFixture f;
  f.clip(0, 0, 90);
  struct Case {
    std::int64_t to, at;
  };
  for (const Case c : {Case{-5, 0}, Case{45, 45}, Case{500, 90}}) {
    f.e.set_playhead(c.to);
    EXPECT_EQ(f.e.playhead, c.at) << c.to;
  }
  f.e.set_playhead(30);
  f.play();
  f.advance(0.5);
  f.e.set_playhead(60);
  EXPECT_EQ(f.e.player->position(), 96000u);  // frame 60 at 30 fps
  f.e.play_until = 80;
  f.e.pause_output();
  EXPECT_FALSE(f.e.playing());
  EXPECT_FALSE(f.e.play_until);
  EXPECT_EQ(f.e.player->position(), 96000u);
  // Not playing: the playhead moves, the sound stays.
  f.e.set_playhead(10);
  EXPECT_EQ(f.e.player->position(), 96000u);
  EXPECT_EQ(f.e.sample_of(-3), 0u);
  EXPECT_EQ(f.e.sample_of(30), 48000u);
}

}  // namespace
}  // namespace zinvo
