// The dispatcher: a row per action on a small editor (two linked clips, a
// marker, a selection), the toggles and their messages, the step sizes, the
// Timeline Settings rate index, and menu rows for recent projects and the
// ingest quality.
#include <sys/stat.h>

#include <functional>

#include "editor_harness.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

// Makes the actions runnable without a person: questions are answered by a hook, and `fixture`
// gives each check the same small project to change.
class Dispatch : public test::EditorHarness {
 protected:
  void SetUp() override {
    EditorHarness::SetUp();
    // The last argument replaces a value inherited from the shell, so the result does not depend
    // on where the tests run. The path lies in the test's own directory.
    setenv("ZINVO_OPEN_TO", (dir_ / "none.zinvo").c_str(), 1);
    // Each message box gets the same answer at once. Without the hook a question, such as the one
    // about unsaved changes on Quit, would wait for a click.
    set_message_box_hook([](const MessageBoxRequest&) -> std::optional<std::size_t> {
      return 2;  // Cancel
    });
  }
  // The environment and the hook belong to the whole process, so leaving them set would change
  // tests that run later.
  void TearDown() override {
    unsetenv("ZINVO_OPEN_TO");
    set_message_box_hook({});
  }

  // 300 frames at 25 fps: a clip on V1 [0, 100) linked to one on A1, a
  // marker at 150, a clip on V1 [200, 300), the first selected, the
  // playhead at 50.
  Editor fixture() {
    Editor e = make();
    e.project = Project::new_project("T", Settings{1920, 1080, 25, 1});
    Media m;
    m.id = 1;
    m.video = VideoMeta{1920, 1080, 25, 1, 300, 8};
    m.audio = AudioMeta{192000};
    // This duration fixes the clip length: 4 seconds at 25 fps are 100 frames, which is why the
    // clips span [0, 100) and [200, 300). The audio's 192000 samples are the same 4 seconds at
    // 48000.
    m.duration = 4;
    e.project.media.push_back(m);
    // Moves the id counter well past the media's hand-written id of 1.
    e.project.next_id = 10;
    (void)e.project.add_media_clips(1, 0, true, 0, true, 2);
    e.project.toggle_marker(150);
    (void)e.project.add_media_clips(1, 200, true, 0, false, 0);
    // Taken after the last edit, so the project counts as unsaved only when a row changes it. The
    // plain Quit row relies on this to leave without a question.
    e.saved = e.project;
    // Only the video clip is selected; its linked partner on A1 is not in the list.
    e.selection = {e.project.tracks[0].clips[0].id};
    e.playhead = 50;
    return e;
  }
};

// Each row prepares a fresh fixture, runs one action through the dispatcher and checks a visible
// effect. A second pass then runs the full list of actions, so one without a row is still
// executed.
TEST_F(Dispatch, EveryActionRuns) {
  struct Row {
    Action action;
    std::function<void(Editor&)> setup;
    std::function<void(const Editor&)> check;
  };
  auto none = [](Editor&) {};
  // The returned check holds its own copy of `f`, since it is called long after this helper has
  // returned.
  auto playhead = [](std::int64_t f) { return [f](const Editor& e) { EXPECT_EQ(e.playhead, f); }; };
  // Modals are compared by their tag number here, so reordering the modal's alternatives breaks
  // these rows even if the actions still work.
  auto modal = [](std::uint8_t tag) {
    return [tag](const Editor& e) { EXPECT_EQ(e.modal.tag(), tag); };
  };
  auto undoable = [](const Editor& e) { EXPECT_FALSE(e.history.undo.empty()); };
  // Expected numbers follow from the fixture: the playhead is at 50, edit points are 0, 100, 200
  // and 300, and the marker is at 150. Jumps use the step table, so index 0 goes 5 frames back to
  // 45 and index 2 goes one second, 25 frames, on to 75.
  const std::vector<Row> rows = {
      {Action::Quit, none, [](const Editor& e) { EXPECT_TRUE(e.quit_requested); }},
      {Action::Quit,
       [](Editor& e) { e.project.toggle_marker(7); },  // unsaved: the question is cancelled
       [](const Editor& e) { EXPECT_FALSE(e.quit_requested); }},
      {Action::Settings, none, modal(4)},
      {Action::Shortcuts, none,
       [](const Editor& e) {
         // Shortcuts opens the same modal as Settings and differs only in the page. The tag is
         // asserted first, because the next line reads through the pointer from `get`.
         ASSERT_EQ(e.modal.tag(), 4);
         EXPECT_EQ(e.modal.get<Modal::Settings>()->state->page, SettingsPage::Keyboard);
       }},
      {Action::Palette, none, modal(5)},
      {Action::GoTo, none, modal(6)},
      {Action::AutoCaptions, none, modal(3)},
      {Action::RemoveSilences, none,
       [](const Editor& e) {
         auto* m = e.modal.get<Modal::RemoveSilences>();
         // A failed ASSERT leaves only this check, not the test, so the remaining rows still run.
         ASSERT_NE(m, nullptr);
         EXPECT_TRUE(m->needs_analysis);
         EXPECT_EQ(m->threshold_db, -40.0f);
         EXPECT_EQ(m->min_silence, 0.6f);
         EXPECT_EQ(m->padding, 0.12f);
       }},
      {Action::TimelineSettings, none,
       [](const Editor& e) {
         auto* m = e.modal.get<Modal::TimelineSettings>();
         ASSERT_NE(m, nullptr);
         EXPECT_EQ(m->width, 1920.0f);
         EXPECT_EQ(m->rate_preset, 2u);  // 25/1
       }},
      {Action::Undo, [](Editor& e) { e.history.push(Project::new_project("Before", Settings{})); },
       [](const Editor& e) { EXPECT_EQ(e.project.name, "Before"); }},
      {Action::Redo,
       [](Editor& e) {
         // Undo needs a snapshot to return to, and Redo needs an undo before it. After this setup
         // the project is "Before", so seeing "T" again proves the redo.
         e.history.push(Project::new_project("Before", Settings{}));
         e.undo();
       },
       [](const Editor& e) { EXPECT_EQ(e.project.name, "T"); }},
      {Action::Cut, none,
       [](const Editor& e) {
         EXPECT_FALSE(e.clipboard.empty());
         // The clip at 0 is gone and the next one has not moved. With ripple, as in the Delete row
         // below, it moves left by the removed 100 frames and starts at 100.
         EXPECT_EQ(e.project.tracks[0].clips.front().start, 200);  // the gap stays
       }},
      {Action::Copy, none, [](const Editor& e) { EXPECT_FALSE(e.clipboard.empty()); }},
      {Action::Delete, [](Editor& e) { e.prefs.delete_ripples = true; },
       [](const Editor& e) { EXPECT_EQ(e.project.tracks[0].clips.front().start, 100); }},
      {Action::Delete, [](Editor& e) { e.selection.clear(); },
       [](const Editor& e) { EXPECT_TRUE(e.history.undo.empty()); }},
      {Action::RippleDelete, none,
       [](const Editor& e) { EXPECT_EQ(e.project.tracks[0].clips.front().start, 100); }},
      {Action::SelectAll, none, [](const Editor& e) { EXPECT_EQ(e.selection.size(), 3u); }},
      {Action::Deselect,
       [](Editor& e) {
         // The fixture already has a selected clip, so with this gap both kinds of selection are
         // present and both must be cleared.
         e.timeline.selected_gap = TrackGap{0, 100, 200};
       },
       [](const Editor& e) {
         EXPECT_TRUE(e.selection.empty());
         EXPECT_FALSE(e.timeline.selected_gap);
       }},
      {Action::StepBack, none, playhead(49)},
      {Action::StepForward, none, playhead(51)},
      {Action::JumpBack, [](Editor& e) { e.prefs.big_step = 0; }, playhead(45)},
      {Action::JumpForward, [](Editor& e) { e.prefs.big_step = 2; }, playhead(75)},
      {Action::PrevEdit, none, playhead(0)},
      {Action::NextEdit, none, playhead(100)},
      {Action::PrevMarker, [](Editor& e) { e.playhead = 250; }, playhead(150)},
      {Action::NextMarker, none, playhead(150)},
      {Action::GoStart, none, playhead(0)},
      {Action::GoEnd, none, playhead(300)},
      {Action::GoIn, none, playhead(50)},  // no In mark: nothing
      {Action::GoIn, [](Editor& e) { e.in_mark = 20; }, playhead(20)},
      {Action::GoOut, [](Editor& e) { e.out_mark = 80; }, playhead(80)},
      {Action::MarkIn, none, [](const Editor& e) { EXPECT_EQ(e.in_mark, 50); }},
      {Action::MarkOut, [](Editor& e) { e.in_mark = 90; },
       [](const Editor& e) { EXPECT_EQ(e.out_mark, 50); }},  // no comparison with In
      {Action::ClearInOut,
       [](Editor& e) {
         e.in_mark = 1;
         e.out_mark = 2;
       },
       [](const Editor& e) { EXPECT_FALSE(e.in_mark || e.out_mark); }},
      {Action::Marker, none, [](const Editor& e) { EXPECT_EQ(e.project.markers.size(), 2u); }},
      {Action::ClearMarkers, none,
       [&](const Editor& e) {
         // This check captures by reference because it calls `undoable`, a local of the test; that
         // is fine as the rows do not outlive it.
         EXPECT_TRUE(e.project.markers.empty());
         undoable(e);
       }},
      {Action::Split, none,
       [](const Editor& e) { EXPECT_EQ(e.project.tracks[0].clips.size(), 3u); }},
      {Action::NudgeRight, [](Editor& e) { e.selection = {e.project.tracks[0].clips[1].id}; },
       [](const Editor& e) { EXPECT_EQ(e.project.tracks[0].clips[1].start, 201); }},
      {Action::NudgeRightBig,
       [](Editor& e) {
         // The second clip on V1 starts at 200 and has free space on both sides, so a nudge is not
         // blocked by a neighbour. Index 2 is one second, 25 frames, giving 225.
         e.selection = {e.project.tracks[0].clips[1].id};
         e.prefs.big_nudge = 2;
       },
       [](const Editor& e) { EXPECT_EQ(e.project.tracks[0].clips[1].start, 225); }},
      {Action::NudgeLeftBig,
       [](Editor& e) {
         e.selection = {e.project.tracks[0].clips[1].id};
         // Index 1 is a fixed 10 frames whatever the rate, so 200 becomes 190.
         e.prefs.big_nudge = 1;
       },
       [](const Editor& e) { EXPECT_EQ(e.project.tracks[0].clips[1].start, 190); }},
      {Action::ToggleEnabled, none,
       [](const Editor& e) { EXPECT_FALSE(e.project.tracks[0].clips[0].enabled); }},
      {Action::ToolBlade, none, [](const Editor& e) { EXPECT_TRUE(e.blade_tool); }},
      {Action::ToolSelect, [](Editor& e) { e.blade_tool = true; },
       [](const Editor& e) { EXPECT_FALSE(e.blade_tool); }},
      {Action::Snapping, none,
       [](const Editor& e) {
         EXPECT_FALSE(e.snapping);
         EXPECT_EQ(e.status->text, "Snapping off");
       }},
      {Action::LinkedSelection, none,
       [](const Editor& e) { EXPECT_EQ(e.status->text, "Linked selection off"); }},
      {Action::Loop, none, [](const Editor& e) { EXPECT_TRUE(e.loop_playback); }},
      {Action::Fullscreen, none,
       [](const Editor& e) {
         EXPECT_TRUE(e.preview_fullscreen);
         // The editor only records the wish for a full-screen window; the request is an optional,
         // so "no request" differs from a request to leave full screen.
         EXPECT_EQ(e.window_fullscreen_request, std::optional<bool>(true));
       }},
      {Action::SafeAreas, none, [](const Editor& e) { EXPECT_TRUE(e.viewer.show_safe_areas); }},
      {Action::Thirds, none, [](const Editor& e) { EXPECT_TRUE(e.viewer.show_grid); }},
      {Action::AspectFrame, none, [](const Editor& e) { EXPECT_TRUE(e.viewer.show_aspect_frame); }},
      {Action::AddVideoTrack, none,
       [](const Editor& e) { EXPECT_EQ(e.project.tracks.size(), 5u); }},
      {Action::AddAudioTrack, none,
       [](const Editor& e) { EXPECT_EQ(e.project.tracks.size(), 5u); }},
      {Action::PlayPause, none, [](const Editor& e) { EXPECT_TRUE(e.playing()); }},
      {Action::ShuttleForward, none, [](const Editor& e) { EXPECT_TRUE(e.playing()); }},
      {Action::ShuttleReverse, none, [](const Editor& e) { EXPECT_EQ(e.shuttle->rate, -1.0); }},
      {Action::Stop, [](Editor& e) { e.play_pause(); },
       [](const Editor& e) { EXPECT_FALSE(e.playing()); }},
      {Action::PlayInOut,
       [](Editor& e) {
         // The end of the range ends up in `play_until`, where playback looks for its stop.
         e.in_mark = 10;
         e.out_mark = 40;
       },
       [](const Editor& e) { EXPECT_EQ(e.play_until, 40); }},
      {Action::About, none,
       [](const Editor& e) {
         EXPECT_TRUE(e.status->text.starts_with("Zinvo 0.7.0 · ZNV1 codec · "));
         EXPECT_TRUE(e.status->text.ends_with(" · " + test::shared_gpu().description));
       }},
  };
  for (const Row& r : rows) {
    // Made anew for each row, because many actions edit the project, the selection or the history
    // and would spoil the next row's numbers.
    Editor e = fixture();
    r.setup(e);
    Ui ui;
    ui.time = 10;
    e.run_action(r.action, ui, test::shared_gpu());
    // Adds the action's id to failures reported from the check, which otherwise would show only a
    // line inside a lambda.
    SCOPED_TRACE(std::string(actions::id(r.action)));
    r.check(e);
  }
  // The rest reach their commands without harm, on the same fixture.
  for (Action a : actions::all()) {
    Editor e = fixture();
    Ui ui;
    e.run_action(a, ui, test::shared_gpu());
    // Whatever the action did, the playhead must not lie beyond the end of the project. The `max`
    // keeps the limit from falling below 0 and gives both sides the same type.
    EXPECT_LE(e.playhead, std::max<std::int64_t>(e.project.end_frame(), 0)) << actions::id(a);
  }
}

// Snapping starts on, so two toggles bring it back and the second message replaces the first. The
// rate table then checks which preset the dialog selects for a project's rate.
TEST_F(Dispatch, SnappingTwiceAndRatePresets) {
  Editor e = fixture();
  Ui ui;
  e.run_action(Action::Snapping, ui, test::shared_gpu());
  e.run_action(Action::Snapping, ui, test::shared_gpu());
  EXPECT_TRUE(e.snapping);
  EXPECT_EQ(e.status->text, "Snapping on");
  // Rates are matched by value, not by their parts: 60/2 finds the entry for 30/1. A rate that has
  // no entry, such as 12/1, also falls to index 4.
  const struct {
    std::uint32_t num, den;
    std::uint64_t index;
  } rates[] = {{24000, 1001, 0}, {24, 1, 1}, {30000, 1001, 3}, {30, 1, 4}, {50, 1, 5},
               {60000, 1001, 6}, {60, 1, 7}, {60, 2, 4},       {12, 1, 4}};
  for (const auto& r : rates) {
    e.project.settings.fps_num = r.num;
    e.project.settings.fps_den = r.den;
    // The modal from the previous round is still open; running the action again must replace it
    // with one worked out from the new settings.
    e.run_action(Action::TimelineSettings, ui, test::shared_gpu());
    EXPECT_EQ(e.modal.get<Modal::TimelineSettings>()->rate_preset, r.index)
        << r.num << "/" << r.den;
  }
}

// The first number of a command picks its kind: 0 runs an action, 1 opens a recent project, 2 sets
// the quality. Recent projects use the third number as the index, the other two kinds use the
// second.
TEST_F(Dispatch, MenuRowsForRecentProjectsAndQuality) {
  const fs::path real = dir_ / "real.zinvo";
  // The content does not matter, since the hook below receives the path and nothing reads the
  // file.
  zinvo::testing::write_file(real, "{}");
  const fs::path link = dir_ / "link.zinvo";
  fs::create_symlink(real, link);
  const fs::path gone = dir_ / "gone.zinvo";
  fs::create_directories(dir_ / "folder.zinvo");
  // Declared before the editor so that it is destroyed after it; the hook keeps a reference to
  // this list.
  std::vector<fs::path> opened;
  EditorHooks hooks;
  hooks.open_project_file = [&](Editor&, const fs::path& p) { opened.push_back(p); };
  Editor e = make({}, std::move(hooks));
  // The missing path appears twice, so the test can tell whether one click removes both entries.
  // The folder exists but is not a regular file.
  e.prefs.recent = {gone.string(), real.string(), gone.string(), link.string(),
                    (dir_ / "folder.zinvo").string()};
  Ui ui;
  ui.time = 4;
  e.activate_menu_item(MenuCommand{1, 0, 1}, ui, test::shared_gpu());
  e.activate_menu_item(MenuCommand{1, 0, 3}, ui, test::shared_gpu());  // through a link
  // The link's own path is passed on, not the file it points to.
  EXPECT_EQ(opened, (std::vector<fs::path>{real, link}));
  // Both copies of the missing path leave together, and the other three keep their order.
  e.activate_menu_item(MenuCommand{1, 0, 0}, ui, test::shared_gpu());
  EXPECT_EQ(e.prefs.recent, (std::vector<std::string>{real.string(), link.string(),
                                                      (dir_ / "folder.zinvo").string()}));
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, gone.string() + " is no longer there");
  EXPECT_TRUE(e.status->error);
  // The indices have shifted after the removal: the list is now real, link, folder, so 2 is the
  // folder.
  e.activate_menu_item(MenuCommand{1, 0, 2}, ui, test::shared_gpu());  // a folder leaves too
  EXPECT_EQ(e.prefs.recent.size(), 2u);
  e.activate_menu_item(MenuCommand{1, 0, 9}, ui, test::shared_gpu());  // past the end
  EXPECT_EQ(e.prefs.recent.size(), 2u);
  e.activate_menu_item(MenuCommand{2, 3, 0}, ui, test::shared_gpu());
  EXPECT_EQ(e.prefs.quality, 3u);
  e.activate_menu_item(MenuCommand{0, static_cast<std::uint8_t>(Action::MarkIn), 0}, ui,
                       test::shared_gpu());
  // The playhead is at 0, so this mark is 0 too. An unset mark would fail here, since an empty
  // optional is not equal to 0.
  EXPECT_EQ(e.in_mark, 0);
}

// Picking an entry must check the kind of file before opening it. None of the four is a regular
// file, whether named directly or reached through a link.
TEST_F(Dispatch, RecentEntriesThatAreNoRegularFileLeaveTheListWithoutBlocking) {
  // A FIFO nobody writes to would hold an ordinary open for ever.
  const fs::path fifo = dir_ / "pipe.zinvo";
  // An ASSERT, because without the pipe the path would merely be missing and the loop would pass
  // without testing anything.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Links check that the target's kind decides; a link to a regular file, as in the test above, is
  // opened.
  const fs::path fifo_link = dir_ / "pipe-link.zinvo", device_link = dir_ / "null.zinvo";
  fs::create_symlink(fifo, fifo_link);
  fs::create_symlink("/dev/null", device_link);
  std::vector<fs::path> opened;
  EditorHooks hooks;
  hooks.open_project_file = [&](Editor&, const fs::path& p) { opened.push_back(p); };
  Editor e = make({}, std::move(hooks));
  Ui ui;
  for (const fs::path& entry : {fifo, fifo_link, device_link, fs::path("/dev/null")}) {
    // A list with a single entry makes the command's index 0 valid again in each round.
    e.prefs.recent = {entry.string()};
    e.activate_menu_item(MenuCommand{1, 0, 0}, ui, test::shared_gpu());
    EXPECT_TRUE(e.prefs.recent.empty()) << entry;
    ASSERT_TRUE(e.status) << entry;
    // The status from the previous round is still there, so the text must be compared: it contains
    // the path and shows that this entry caused the message.
    EXPECT_EQ(e.status->text, entry.string() + " is no longer there");
  }
  // Checked once after the loop, as one call of the hook in whichever round would leave an entry
  // here.
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace zinvo
