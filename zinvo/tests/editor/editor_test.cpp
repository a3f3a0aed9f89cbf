// The Editor's start, unsaved-changes question and end, its per-frame tick
// and the background results it applies, with recording hooks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "gpu_context_fixture.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/app/project_io.hpp"
#include "zinvo/codec/file_io.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

using zinvo::testing::read_file;
using zinvo::testing::ScopedEnv;
using zinvo::testing::write_file;

// A fresh settings file, home and recovery folder for each test.
class EditorTest : public ::testing::Test {
 protected:
  // Every variable is set with overwrite on, so values an earlier test left in this process are
  // replaced. They must be in place before an Editor is made, since creation reads the settings
  // file. The dummy audio driver lets the player open without a sound device.
  void SetUp() override {
    dir_ = zinvo::testing::make_temp_dir("editor");
    setenv("HOME", dir_.c_str(), 1);
    setenv("ZINVO_SETTINGS", (dir_ / "settings.json").c_str(), 1);
    setenv("ZINVO_AUTOSAVE_DIR", (dir_ / "autosave").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  // The hook is process-wide and some tests install lambdas that capture their locals by
  // reference. Clearing it here keeps a later test from calling into a stack frame that is gone.
  void TearDown() override { set_message_box_hook({}); }

  // Has an effect only before make(), because the editor takes its preferences from this file
  // while it is being created.
  void write_prefs(const Prefs& p) { write_file(dir_ / "settings.json", prefs_to_json(p)); }

  // Puts the harness flag and its image path ahead of the test's own arguments, so {"a.mp4"}
  // becomes --shot, <dir>/x.png, a.mp4. The second insert asks for begin() again because the first
  // may have reallocated the vector.
  Editor make(std::vector<std::string> args, EditorHooks hooks = {}) {
    args.insert(args.begin(), "--shot");
    args.insert(args.begin() + 1, (dir_ / "x.png").string());
    return Editor::create(test::shared_gpu(), args, std::move(hooks));
  }

  // Runs one whole tick at a time the test chooses, so timers and expiries can be checked without
  // waiting. The encoder is not submitted here: the tests look at the state a frame leaves, not at
  // its pixels.
  void frame(Editor& e, Ui& ui, double t) {
    ui.time = t;
    auto encoder = test::shared_gpu().device.create_command_encoder();
    if (!renderer_) {
      // Built at the first frame and then kept, so tests that never draw do not pay for a renderer
      // and successive frames of one test share the same one.
      renderer_.emplace(std::move(*UiRenderer::create(
          test::shared_gpu().device, test::shared_gpu().queue, gpu::TextureFormat::Rgba8Unorm)));
    }
    ui.begin_frame(800, 600, 1);
    e.update_frame(ui, test::shared_gpu(), *renderer_, encoder);
    ui.end_frame();
  }

  // Root of everything a test writes. The settings file, home and recovery folder all sit under
  // it, so tests do not see each other's files.
  std::filesystem::path dir_;
  std::optional<UiRenderer> renderer_;
};

// Puts counts[t] clips on track t. Clips are 30 frames long and start 40 apart, so {2} gives 0 to
// 30 and 40 to 70 with a gap of 10 and no overlap. A new project already has tracks, and more are
// added only when counts is longer than that.
Project project_with_track_clips(std::vector<int> counts) {
  Project p = Project::new_project("Loaded", Settings{});
  while (p.tracks.size() < counts.size()) p.add_track(TrackKind::Video);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    for (int i = 0; i < counts[t]; ++i) {
      Clip c;
      c.start = 40 * i;
      c.len = 30;
      p.place_clip(t, c);
    }
  }
  return p;
}

TEST_F(EditorTest, NewProjectFormatFollowsThePreference) {
  struct Case {
    std::uint64_t format;
    Settings settings;
  };
  // The file keeps the index below 8; past the table is its last row.
  EXPECT_EQ(new_project_settings(9), (Settings{1080, 1920, 30, 1}));
  // Each round writes the settings before making its editor, because the format is applied once,
  // when the untitled project is created. Formats 0 and 2 differ only in frame rate, 30 against
  // 25, and 7 is the upright one.
  for (const Case& c :
       {Case{0, {1920, 1080, 30, 1}}, Case{7, {1080, 1920, 30, 1}}, Case{2, {1920, 1080, 25, 1}}}) {
    Prefs p;
    p.format = c.format;
    write_prefs(p);
    Editor e = make({});
    EXPECT_EQ(e.project.settings, c.settings) << c.format;
    EXPECT_EQ(e.project.name, "Untitled");
    EXPECT_EQ(e.project.tracks.size(), 4u);
    // A fresh project equals its saved copy, so closing it at once raises no question.
    EXPECT_FALSE(e.dirty());
  }
}

TEST_F(EditorTest, CommandLinePathsOpenOneProjectOrImportAll) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> opened, imported;
  };
  const std::vector<Case> cases = {
      {{"a.mp4", "b.zinvo", "c.wav", "d.zinvo"}, {"b.zinvo"}, {}},
      {{"a.mp4", "c.wav"}, {}, {"a.mp4", "c.wav"}},
      {{".zinvo"}, {}, {".zinvo"}},
      {{"x.ZINVO"}, {"x.ZINVO"}, {}},  // the extension in any case, as a drop takes it
      {{"--size", "800x600", "a.mp4", "--dump"}, {}, {"a.mp4"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> opened, imported;
    bool placed = false;
    EditorHooks hooks;
    // The hooks record the paths instead of loading anything, so the files need not exist. They
    // run inside make(), which is why the results can be checked as soon as it returns.
    hooks.open_project_file = [&](Editor&, const std::filesystem::path& p) {
      opened.push_back(p.string());
    };
    hooks.import_media = [&](Editor&, const std::vector<std::filesystem::path>& ps, bool place) {
      for (const auto& p : ps) imported.push_back(p.string());
      placed = place;
    };
    Editor e = make(c.args, std::move(hooks));
    // The paths arrive made absolute against the working folder.
    const auto absolute = [](std::vector<std::string> names) {
      for (std::string& n : names) n = (std::filesystem::current_path() / n).string();
      return names;
    };
    EXPECT_EQ(opened, absolute(c.opened)) << c.args[0];
    EXPECT_EQ(imported, absolute(c.imported)) << c.args[0];
    // Command line media is also placed on the timeline, so the flag is true exactly in the cases
    // that import something.
    EXPECT_EQ(placed, !c.imported.empty());
  }
}

// A negative playhead is kept as given. Text that is not a number to its end counts as 0, so "12x"
// does not become 12.
TEST_F(EditorTest, PlayheadAndSelectFromTheCommandLine) {
  EXPECT_EQ(make({"--playhead", "-5"}).playhead, -5);
  EXPECT_EQ(make({"--playhead", "12x"}).playhead, 0);
  // The --select number counts clips from 0 across the tracks in order. With 2, 0 and 4 clips,
  // numbers 0 and 1 fall on the first track, the empty one takes none, and 3 is the second clip of
  // the third track. There are six clips, so 6 is one past the end and selects nothing.
  const Project loaded = project_with_track_clips({2, 0, 4});
  const std::uint32_t second_of_third = loaded.tracks[2].clips[1].id;
  struct Case {
    std::string n;
    std::vector<std::uint32_t> selection;
  };
  for (const Case& c :
       {Case{"3", {second_of_third}}, Case{"6", {}}, Case{"0", {loaded.tracks[0].clips[0].id}}}) {
    EditorHooks hooks;
    hooks.open_project_file = [&](Editor& e, const std::filesystem::path&) {
      // The ids looked for exist only in this project, so the selection can come out right only if
      // it is made after the open hook has run. Setting saved as well makes the project count as
      // unchanged.
      e.project = loaded;
      e.saved = loaded;
    };
    Editor e = make({"p.zinvo", "--select", c.n}, std::move(hooks));
    EXPECT_EQ(e.selection, c.selection) << c.n;
  }
}

// The answers are 0 to save, 1 to discard and 2 to cancel. A box that could not be shown gives no
// answer and is treated as a cancel, so work is not lost because of it. The result is true when
// the caller may go on and drop the project.
TEST_F(EditorTest, ConfirmDiscardChangesAsksOnlyAboutWorkOnTheTimeline) {
  struct Case {
    const char* name;
    bool dirty, empty_timeline;
    std::optional<std::size_t> answer;
    bool has_path, save_ok;
    bool expected, asked, removed, saved;
  };
  const std::vector<Case> cases = {
      {"clean", false, false, 0, false, false, true, false, false, false},
      {"empty timeline", true, true, 2, false, false, true, false, false, false},
      {"no", true, false, 1, false, false, true, true, true, false},
      {"cancel", true, false, 2, false, false, false, true, false, false},
      {"box failed", true, false, std::nullopt, false, false, false, true, false, false},
      {"yes, saved", true, false, 0, true, true, true, true, false, true},
      {"yes, save failed", true, false, 0, true, false, false, true, false, true},
      {"yes, no path", true, false, 0, false, true, false, true, false, false},
  };
  for (const Case& c : cases) {
    bool asked = false, removed = false, saved = false;
    std::string text;
    set_message_box_hook([&](const MessageBoxRequest& r) {
      asked = true;
      text = r.text;
      return c.answer;
    });
    EditorHooks hooks;
    hooks.remove_autosave = [&](Editor&) { removed = true; };
    // The save has to be waited for, because its result decides whether the project may be
    // dropped. The flag notes the call and not its success, which is why it is also set in the
    // case where the save fails.
    hooks.save_project_file = [&](Editor&, const std::filesystem::path&, bool, bool wait) {
      saved = true;
      EXPECT_TRUE(wait);
      return c.save_ok;
    };
    // An empty path is what a dismissed file picker gives. Answering yes and then backing out of
    // the picker must keep the project open, with no save attempted.
    hooks.pick_save_path = [](Editor&) { return std::optional<std::filesystem::path>{}; };
    Editor e = make({}, std::move(hooks));
    if (c.dirty) {
      if (c.empty_timeline) {
        // A marker makes the project differ from its saved copy while the timeline holds no clips,
        // so it is dirty but there is no work to ask about.
        e.project.toggle_marker(5);
      } else {
        // Only the project is replaced and the saved copy stays as creation left it, which is what
        // makes the editor dirty. The name turns up again in the question's text.
        e.project = project_with_track_clips({1});
        e.project.name = "Trip";
      }
    }
    if (c.has_path) e.project_path = dir_ / "trip.zinvo";
    EXPECT_EQ(e.confirm_discard_changes(), c.expected) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(removed, c.removed) << c.name;
    EXPECT_EQ(saved, c.saved) << c.name;
    if (asked) {
      EXPECT_EQ(text, "Save changes to \"Trip\"?");
    }
  }
}

// No picker hook is given here, so the built-in choice of a path runs. It takes the path from
// ZINVO_SAVE_TO, which lets the test get through without a dialog.
TEST_F(EditorTest, ConfirmDiscardChangesAsksWhereToSaveANewProject) {
  set_message_box_hook([](const MessageBoxRequest&) { return std::optional<std::size_t>{0}; });
  const std::filesystem::path chosen = dir_ / "chosen.zinvo";
  setenv("ZINVO_SAVE_TO", chosen.c_str(), 1);
  std::optional<std::filesystem::path> saved_to;
  EditorHooks hooks;
  hooks.save_project_file = [&](Editor&, const std::filesystem::path& path, bool, bool) {
    saved_to = path;
    return true;
  };
  Editor e = make({}, std::move(hooks));
  e.project = project_with_track_clips({1});
  EXPECT_TRUE(e.confirm_discard_changes());
  EXPECT_EQ(saved_to, chosen);
  // The environment is shared by the whole process and SetUp does not reset this variable, so a
  // later test would otherwise save to this path.
  unsetenv("ZINVO_SAVE_TO");
}

// The panel sizes and toggles live in the editor while it runs and go into the preferences at
// shutdown. Reading them back with Prefs::load() proves they reached the file and not just
// e.prefs. Some fields change name on the way, such as linked_selection to linked and
// loop_playback to looping.
TEST_F(EditorTest, ShutdownStoresTheLiveLayoutAndRemovesTheRecoveryFile) {
  bool removed = false;
  EditorHooks hooks;
  hooks.remove_autosave = [&](Editor& e) {
    removed = true;
    // Stands in for the real removal, which has to leave the editor with no recovery path.
    e.autosave_path.reset();
  };
  Editor e = make({}, std::move(hooks));
  e.left_w = 400;
  e.right_w = 500;
  e.top_frac = 0.3f;
  e.snapping = false;
  e.linked_selection = false;
  e.loop_playback = true;
  e.autosave_path = dir_ / "autosave" / "x.autosave.zinvo";
  e.shutdown();
  EXPECT_TRUE(removed);
  const Prefs p = Prefs::load();
  EXPECT_EQ(p.left_w, 400);
  EXPECT_EQ(p.right_w, 500);
  EXPECT_FLOAT_EQ(p.top_frac, 0.3f);
  EXPECT_FALSE(p.snapping);
  EXPECT_FALSE(p.linked);
  EXPECT_TRUE(p.looping);
}

// A slider changes its preference on many frames in a row, and writing the file each time would be
// wasteful. The write therefore waits until no widget is active.
TEST_F(EditorTest, PreferencesAreWrittenOnceWhenTheDragEnds) {
  Editor e = make({});
  Ui ui;
  frame(e, ui, 10.0);
  const auto file = dir_ / "settings.json";
  // The first frame has settled whatever creation left to write. With the file gone, its mere
  // existence later shows that a write took place.
  std::filesystem::remove(file);
  // Twelve frames from 11.0 to 13.75, each with a new volume. Nearly three seconds pass with
  // unsaved changes, so the write is held back by the drag and not by a short delay.
  for (double t = 11.0; t < 14.0; t += 0.25) {
    ui.active = 42;  // a slider held
    e.prefs.volume = static_cast<float>(t / 10);
    frame(e, ui, t);
    ui.active = 42;
    EXPECT_FALSE(std::filesystem::exists(file)) << t;
  }
  ui.active = 0;
  frame(e, ui, 14.0);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(Prefs::load().volume, e.prefs.volume);
  // The saved copy has caught up with the live values, so the next frame finds no difference to
  // write.
  EXPECT_TRUE(e.prefs == e.prefs_saved);
}

TEST_F(EditorTest, KeyMapAndAccentFollowThePreferences) {
  Editor e = make({});
  Ui ui;
  // Changed straight in the preferences, without telling the editor. The tick has to notice the
  // difference and rebuild both the key map and the theme before the checks below.
  e.prefs.keys["undo"] = {"ctrl+u"};
  e.prefs.accent = 1;
  frame(e, ui, 10.0);
  KeyChord chord{KeyKind::Char, 0, 'u'};
  chord.ctrl = true;
  EXPECT_EQ(e.keymap.lookup(chord), Action::Undo);
  EXPECT_EQ(ui.theme.colors[Theme::accent], rgb(0x4f8ff7));
  EXPECT_EQ(ui.theme.colors[Theme::on_accent], rgb(0xffffff));
  // This colour follows from the accent: it is the accent moved 15% towards white. For red, 79 +
  // 0.15 * 176 gives 105 or 0x69, green goes from 143 to 160 and blue from 247 to 248. Entry 20 is
  // the accent itself.
  EXPECT_EQ(ui.theme.colors[11], rgb(0x69a0f8));
  EXPECT_EQ(ui.theme.colors[20], rgb(0x4f8ff7));
  e.prefs.accent = 0;  // amber is light: dark text on it
  frame(e, ui, 11.0);
  EXPECT_EQ(ui.theme.colors[Theme::on_accent], rgb(0x1a1307));
}

// Whatever is in front decides who gets a key: an open popup, then a dialog or the export window,
// then full screen, then the key map. Keys that are used are taken out of ui.keys and the rest
// stay for the widgets, so the checks look at what is left as well as at what ran.
TEST_F(EditorTest, KeysReachTheKeyMapOnlyWhenNothingElseHasThem) {
  const KeyChord escape{KeyKind::Escape};
  const KeyChord bound{KeyKind::Char, 0, 'b'};  // the blade tool by default
  const KeyChord unbound{KeyKind::Char, 0, '#'};
  struct Case {
    const char* name;
    std::function<void(Editor&, Ui&)> setup;
    std::vector<KeyChord> keys;
    std::vector<Action> ran;
    std::function<void(const Editor&, const Ui&)> check;
  };
  const std::vector<Case> cases = {
      {"normal: bound runs, unbound stays",
       [](Editor&, Ui&) {},
       {bound, unbound, KeyChord{KeyKind::Space}},
       {Action::ToolBlade},
       [&](const Editor&, const Ui& ui) { EXPECT_EQ(ui.keys, std::vector<KeyChord>{unbound}); }},
      {"normal: escape clears the selection",
       [](Editor& e, Ui&) { e.selection = {7}; },
       {escape},
       {},
       [](const Editor& e, const Ui&) { EXPECT_TRUE(e.selection.empty()); }},
      {"fullscreen: escape leaves it",
       [](Editor& e, Ui&) {
         e.selection = {7};
         e.preview_fullscreen = true;
       },
       {escape},
       {},
       [](const Editor& e, const Ui&) {
         // One press of escape undoes one thing. Leaving full screen also asks the window to leave
         // it, but the selection survives until escape is pressed again.
         EXPECT_FALSE(e.preview_fullscreen);
         EXPECT_EQ(e.window_fullscreen_request, std::optional<bool>(false));
         EXPECT_EQ(e.selection, std::vector<std::uint32_t>{7});
       }},
      {"popup: nothing",
       [](Editor&, Ui& ui) { ui.popup_open = true; },
       {bound, escape},
       {},
       [&](const Editor&, const Ui& ui) { EXPECT_EQ(ui.keys.size(), 2u); }},
      {"modal: escape closes it, bindings do nothing",
       [](Editor& e, Ui&) { e.modal.kind = Modal::GoToTimecode{}; },
       {bound, escape},
       {},
       [](const Editor& e, const Ui&) { EXPECT_TRUE(e.modal.is_none()); }},
      {"settings capturing: escape left to it",
       [](Editor& e, Ui&) {
         auto state = std::make_unique<SettingsState>();
         state->page = SettingsPage::Keyboard;
         // The keyboard page is waiting for a new binding, so the next key belongs to it, escape
         // included. The tag check below shows that the settings dialog was not closed.
         state->capture = static_cast<std::uint8_t>(Action::Split);
         e.modal.kind = Modal::Settings{std::move(state)};
       },
       {escape},
       {},
       [](const Editor& e, const Ui&) { EXPECT_EQ(e.modal.tag(), 4); }},
      {"export running: window stays open",
       [](Editor& e, Ui&) {
         e.export_window.open = true;
         // Set by hand, so no export really runs. The flag alone keeps the window open, and the
         // idle case below differs only in leaving it unset.
         e.jobs.export_running = true;
       },
       {escape},
       {},
       [](const Editor& e, const Ui&) { EXPECT_TRUE(e.export_window.open); }},
      {"export idle: escape closes the window",
       [](Editor& e, Ui&) { e.export_window.open = true; },
       {escape},
       {},
       [](const Editor& e, const Ui&) { EXPECT_FALSE(e.export_window.open); }},
  };
  for (const Case& c : cases) {
    std::vector<Action> ran;
    EditorHooks hooks;
    // Records the actions the key map starts. Escape is handled without going through this hook,
    // so the escape cases expect an empty list.
    hooks.run_action = [&](Editor&, Action a, Ui&, const GpuContext&) { ran.push_back(a); };
    Editor e = make({}, std::move(hooks));
    Ui ui;
    c.setup(e, ui);
    // The first pass sees the prepared state with no keys, and the second gets them. The key thus
    // arrives when the popup, dialog or window has already been there for a pass.
    e.key_commands(ui, test::shared_gpu(), 10.0);
    ui.keys = c.keys;
    e.key_commands(ui, test::shared_gpu(), 10.0);
    EXPECT_EQ(ran, c.ran) << c.name;
    c.check(e, ui);
  }
}

// Each frame hands the project's media files and caches to the reclaim of
// killed writers' leftovers, which then never takes them whatever their
// names: a media file named as an export's staged form stays beside the
// export, and goes like any leftover once no media names it.
TEST_F(EditorTest, TheTickKeepsTheProjectsMediaAndCachesFromReclaims) {
  Editor e = make({});
  Ui ui;
  // The names differ only in n and share the prefix and suffix given to the reclaim below, so all
  // three files would be taken if nothing protected them.
  const auto staged = [&](int n) {
    return dir_ / ("out.mp4.999999999-" + std::to_string(n) + "-0badf00d.part");
  };
  for (int n : {1, 2, 3}) write_file(staged(n), "salvaged");
  Media m;
  m.id = 1;
  m.name = "salvaged";
  // Source and cache are protected separately, one file for each. The third file is named by no
  // media and shows that the reclaim does take what it may.
  m.source = staged(1);
  m.cache = staged(2);
  e.project.media.push_back(m);
  frame(e, ui, 0.0);
  reclaim_stale_files(dir_, "out.mp4.", ".part", FolderLocks::kHold);
  EXPECT_TRUE(std::filesystem::exists(staged(1)));
  EXPECT_TRUE(std::filesystem::exists(staged(2)));
  EXPECT_FALSE(std::filesystem::exists(staged(3)));
  e.project.media.clear();
  // The reclaim knows only the list from the latest frame. This frame replaces it with an empty
  // one, and without it the two files would still be kept.
  frame(e, ui, 0.1);
  reclaim_stale_files(dir_, "out.mp4.", ".part", FolderLocks::kHold);
  EXPECT_FALSE(std::filesystem::exists(staged(1)));
  EXPECT_FALSE(std::filesystem::exists(staged(2)));
}

// The order is part of the tick's behaviour: background results are applied before input is
// handled, and the interface is drawn last so that it shows the outcome of both. One frame is
// given a reason to call each hook.
TEST_F(EditorTest, TheTickCallsItsHooksInOrder) {
  std::vector<std::string> calls;
  EditorHooks h;
  auto note = [&](std::string name) { calls.push_back(std::move(name)); };
  h.commit_pending_undo = [&](Editor&) { note("commit_pending_undo"); };
  h.play_pause = [&](Editor&) { note("play_pause"); };
  h.ingest_event = [&](Editor&, const JobEvent& ev) {
    note("ingest " + std::to_string(ev.get<JobEvent::IngestFailed>()->media_id));
  };
  h.mark_saved = [&](Editor&, const std::filesystem::path& p, const Project&) {
    note("mark_saved " + p.filename().string());
  };
  h.autosave_timer = [&](Editor&, double now) { note("autosave " + std::to_string(int(now))); };
  h.thumbnail_drain = [&](Editor&, const GpuContext&, UiRenderer&) { note("thumbnails"); };
  h.dropped_files = [&](Editor&, Ui&, double) { note("drops"); };
  h.playback_clock = [&](Editor&, double) { note("playback_clock"); };
  h.space_bar = [&](Editor&, Ui&, double) { note("space_bar"); };
  h.run_action = [&](Editor&, Action a, Ui&, const GpuContext&) {
    note("run_action " + std::string(actions::id(a)));
  };
  h.shuttle = [&](Editor&, double) { note("shuttle"); };
  h.scene_cut_result = [&](Editor&, double) { note("scene_cut_result"); };
  h.interface = [&](Editor&, Ui&, const GpuContext&, UiRenderer&, gpu::CommandEncoder&) {
    note("interface");
  };
  Editor e = make({}, std::move(h));
  Ui ui;
  // An undo step left open and playback paused for a scrub both wait for the mouse to be let go.
  // No widget is active in this frame, so both are finished at its start.
  e.pending_undo = e.project;
  e.resume_after_scrub = true;
  (void)e.jobs.tx.send(JobEvent{JobEvent::IngestFailed{"gone", 9}});
  // The end message is already queued before the frame, so the packed save is found complete at
  // the first look and no worker thread is needed.
  auto [tx, rx] = channel<PackMsg>();
  (void)tx.send(PackMsg{PackMsg::Done{}});
  // The size is in bytes and appears in the status as megabytes, so 3,000,000 becomes "3 MB".
  e.pack_save = PackSave{std::move(rx), dir_ / "p.zinvo", e.project, 3'000'000, 0};
  ui.keys = {KeyChord{KeyKind::Char, 0, 'b'}};
  frame(e, ui, 12.0);
  const std::vector<std::string> expected = {"commit_pending_undo",
                                             "play_pause",
                                             "ingest 9",
                                             "mark_saved p.zinvo",
                                             "autosave 12",
                                             "thumbnails",
                                             "drops",
                                             "playback_clock",
                                             "space_bar",
                                             "run_action tool_blade",
                                             "shuttle",
                                             "scene_cut_result",
                                             "interface"};
  EXPECT_EQ(calls, expected);
  // Cleared once playback has resumed, otherwise each later frame would toggle it again.
  EXPECT_FALSE(e.resume_after_scrub);
  EXPECT_FALSE(e.mix_stale);
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, "Saved with media included (3 MB)");
  // The message was set at time 12 and stays for three seconds.
  EXPECT_DOUBLE_EQ(e.status->expires, 15.0);
}

// A packed save marks the project as saved only on its success message. Progress keeps the job
// alive, with 5 of 10 giving 0.5, while a failure ends it, reports the reason and leaves the saved
// state untouched.
TEST_F(EditorTest, PackedSaveFailureKeepsTheProjectUnsaved) {
  bool marked = false;
  EditorHooks h;
  h.mark_saved = [&](Editor&, const std::filesystem::path&, const Project&) { marked = true; };
  Editor e = make({}, std::move(h));
  auto [tx, rx] = channel<PackMsg>();
  (void)tx.send(PackMsg{PackMsg::Progress{5, 10}});
  e.pack_save = PackSave{std::move(rx), dir_ / "p.zinvo", e.project, 10, 0};
  e.drain_pack_save(1.0);
  ASSERT_TRUE(e.pack_save);
  EXPECT_FLOAT_EQ(e.pack_save->progress, 0.5f);
  (void)tx.send(PackMsg{PackMsg::Failed{"disk full"}});
  e.drain_pack_save(2.0);
  EXPECT_FALSE(e.pack_save);
  EXPECT_FALSE(marked);
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, "Could not save: disk full");
  EXPECT_TRUE(e.status->error);
}

// The window's job state is a variant, so each message replaces the whole state. The pointers from
// get_if hold only until the next message, which is why each check asks for a new one.
TEST_F(EditorTest, ExportMessagesSetTheJobState) {
  Editor e = make({});
  e.prefs.reveal_export = false;  // no file manager
  e.jobs.begin_export();
  e.apply_job_event(JobEvent{JobEvent::ExportProgress{5, 10, 24.0}}, 1.0);
  auto* running = std::get_if<ExportState::Running>(&e.export_window.job.state);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->done, 5u);
  (void)e.jobs.tx.send(JobEvent{JobEvent::ExportDone{"/x/out.mp4", "H.264", 2.0, 10}});
  // Goes through the channel as a worker's message would. Draining also clears the running flag,
  // in addition to moving the window to its finished state.
  e.drain_jobs(2.0);
  EXPECT_FALSE(e.jobs.export_running);
  auto* done = std::get_if<ExportState::Done>(&e.export_window.job.state);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->path, "/x/out.mp4");
  EXPECT_EQ(done->frames, 10u);
  e.apply_job_event(JobEvent{JobEvent::ExportFailed{"export cancelled"}}, 3.0);
  auto* failed = std::get_if<ExportState::Failed>(&e.export_window.job.state);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "export cancelled");
}

TEST_F(EditorTest, AFinishedExportIsShownInTheFileManagerWhenTheSettingIsOn) {
  // A stand-in xdg-open first on PATH records the folder it is asked to open.
  const std::filesystem::path bin = dir_ / "bin", log = dir_ / "opened.txt";
  // Writes each argument on a line of its own and appends, so a second start or an extra argument
  // would show up in the log.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.string() + "'\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // PATH holds this one folder. The script still works because it names its shell by full path and
  // uses only printf, which the shell has built in.
  const ScopedEnv path("PATH", bin.c_str());
  Editor e = make({});
  // The run with the setting off comes first, so a folder opened by mistake would stand in the log
  // ahead of the expected one.
  for (const bool reveal : {false, true}) {
    e.prefs.reveal_export = reveal;
    const std::string out = (dir_ / (reveal ? "shown" : "kept") / "out.mp4").string();
    e.jobs.begin_export();
    (void)e.jobs.tx.send(JobEvent{JobEvent::ExportDone{out, "H.264", 2.0, 10}});
    e.drain_jobs(2.0);
    EXPECT_TRUE(std::holds_alternative<ExportState::Done>(e.export_window.job.state));
  }
  const auto asked = std::chrono::steady_clock::now();
  // The opener runs as a process of its own, so its output appears some time after drain_jobs
  // returns. The limit of 20 seconds only matters when it never starts.
  while (read_file(log).empty() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a second start would show
  // Exactly one line, and it names the folder holding the export, not the file itself.
  EXPECT_EQ(read_file(log), (dir_ / "shown").string() + "\n");
}

// Full screen shows only the preview, but playback still needs a mix of the edited project. The
// frame must rebuild the mix there too, or the sound would stay that of the project before the
// edit.
TEST_F(EditorTest, TheMixFollowsEditsInFullScreenToo) {
  Editor e = make({});
  ASSERT_TRUE(e.player && e.player->shared);
  Ui ui;
  e.preview_fullscreen = true;
  e.project = project_with_track_clips({2});  // an edit made in full screen
  e.mix_stale = true;
  frame(e, ui, 12.0);
  EXPECT_TRUE(e.preview_fullscreen);
  EXPECT_FALSE(e.mix_stale);
  // The mix is shared with the player, so it is read under its lock, which is held to the end of
  // the test.
  std::lock_guard lock(e.player->shared->mix_lock);
  ASSERT_TRUE(e.player->shared->mix);
  EXPECT_EQ(e.player->shared->mix->project, e.project);
}

TEST_F(EditorTest, AHarnessRunLeavesTheUsersSettingsAndRecoveryFilesAlone) {
  // The user's own files, where a run that names none finds them.
  const ScopedEnv config("XDG_CONFIG_HOME", (dir_ / "config").c_str());
  const ScopedEnv data("XDG_DATA_HOME", (dir_ / "data").c_str());
  const std::filesystem::path user_settings = dir_ / "config" / "Zinvo" / "settings.json";
  Prefs user = Prefs::defaults();
  // A recognisable value that shows later whether the editor really read this file.
  user.undo_levels = 77;
  write_file(user_settings, prefs_to_json(user));
  const std::filesystem::path user_autosave = dir_ / "data" / "Zinvo" / "autosave";
  const std::filesystem::path crashed = user_autosave / "Old 1.autosave.zinvo";
  write_file(crashed, *project_to_json(project_with_track_clips({1})));

  struct Case {
    bool own_settings, own_autosave;
  };
  // Settings and recovery folder are decided separately: naming one of them must not open the
  // other to writing.
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(::testing::Message() << c.own_settings << c.own_autosave);
    const std::filesystem::path run = zinvo::testing::make_temp_dir("run");
    // Null leaves the variable unset for this round, in place of the value from SetUp, so the
    // editor falls back to the user's file under XDG_CONFIG_HOME.
    const ScopedEnv settings("ZINVO_SETTINGS",
                             c.own_settings ? (run / "settings.json").c_str() : nullptr);
    const ScopedEnv autosave("ZINVO_AUTOSAVE_DIR", c.own_autosave ? run.c_str() : nullptr);
    if (c.own_settings) write_file(run / "settings.json", prefs_to_json(user));
    if (c.own_autosave) std::filesystem::copy_file(crashed, run / crashed.filename());
    Editor e = make({});
    EXPECT_EQ(e.prefs.undo_levels, 77u);  // read either way
    // Only a folder of the run's own is scanned for crashed work.
    EXPECT_EQ(e.modal.get<Modal::RecoverUnsaved>() != nullptr, c.own_autosave);
    e.modal.kind = Modal::None{};
    // A changed setting and unsaved work past an autosave interval.
    e.prefs.autosave = 1;
    e.snapping = !e.snapping;
    e.project = project_with_track_clips({2});
    Ui ui;
    // The autosave is due at this time in each of the rounds, but a recovery file is made only in
    // a folder the run named itself.
    frame(e, ui, 121.0);
    EXPECT_EQ(e.autosave_path.has_value(), c.own_autosave);
    e.shutdown();
    EXPECT_EQ(read_file(user_settings), prefs_to_json(user));
    // The changed autosave and snapping settings are written when the file is the run's own. This
    // shows that the unchanged user file above is not due to saving being broken.
    if (c.own_settings) EXPECT_NE(read_file(run / "settings.json"), prefs_to_json(user));
    // The count catches both a new recovery file among the user's own and the loss of the crashed
    // one.
    std::size_t user_files = 0;
    for (const auto& f : std::filesystem::directory_iterator(user_autosave)) {
      (void)f;
      ++user_files;
    }
    EXPECT_EQ(user_files, 1u);  // only the crashed file
  }
}

// The wording depends on the count: one caption is singular, none at all after a normal end is
// reported as an error, and a failure mentions the captions already added only when there are
// some.
TEST_F(EditorTest, CaptionEndMessagesReportTheCount) {
  struct Case {
    bool failed;
    bool stopped;
    std::uint64_t n;
    std::string text;
    bool error;
  };
  const std::vector<Case> cases = {
      {false, true, 3, "Stopped — kept 3 captions", false},
      {false, true, 1, "Stopped — kept 1 caption", false},
      {false, false, 1, "Added 1 caption", false},
      {false, false, 0, "No speech detected", true},
      {true, false, 2, "Auto captions failed: no model (2 captions added before the error)", true},
      {true, false, 0, "Auto captions failed: no model", true},
  };
  for (const Case& c : cases) {
    EditorHooks h;
    h.finish_caption_job = [&](Editor&) { return c.n; };
    Editor e = make({}, std::move(h));
    e.jobs.begin_captions();
    e.apply_job_event(JobEvent{JobEvent::CaptionProgress{2, 0.5f}}, 1.0);
    EXPECT_EQ(e.captions.stage, 2);
    // A stopped job ends with the same message as a completed one. Only this flag tells them apart
    // and selects the "Stopped" text.
    e.jobs.caption_cancel->store(c.stopped);
    JobEvent end = c.failed ? JobEvent{JobEvent::CaptionFailed{"no model"}}
                            : JobEvent{JobEvent::CaptionDone{}};
    // Clears the running flag, which applying the event is not relied on to do here. It has to
    // come first, because the event is moved away on the next line.
    e.jobs.note(end);
    e.apply_job_event(std::move(end), 1.0);
    EXPECT_FALSE(e.jobs.captions_running);
    // The value for no stage at all, so the progress set to stage 2 above does not linger after
    // the end.
    EXPECT_EQ(e.captions.stage, 255);
    ASSERT_TRUE(e.status);
    EXPECT_EQ(e.status->text, c.text);
    EXPECT_EQ(e.status->error, c.error);
  }
}

// Words grouped into captions: the fake placement records each group and
// marks the last caption as placed on V1.
class CaptionGrouping : public EditorTest {
 protected:
  Editor start(std::uint64_t words) {
    EditorHooks h;
    h.place_caption_segments = [this](Editor& e) {
      // Placement may be asked for with no words waiting, and that must not record an empty group.
      if (e.captions.run->pending.empty()) return;
      std::vector<std::string> texts;
      for (const auto& w : e.captions.run->pending) texts.push_back(w.text);
      groups.push_back(texts);
      e.captions.run->has_last = true;
      // The end of the last placed word is what the next word's distance is measured from, so it
      // has to be taken before the pending words are cleared.
      e.captions.run->last_end = e.captions.run->pending.back().end;
      e.captions.run->pending.clear();
    };
    Editor e = make({}, std::move(h));
    e.captions.run = CaptionRun{};
    e.captions.run->state = CaptionRun::State::Running;
    e.captions.run->style.words = words;
    return e;
  }
  void say(Editor& e, std::string text, double start, double end) {
    e.caption_segment(JobEvent::CaptionSegment{std::move(text), start, end, 0});
  }
  // Belongs to the fixture and not to an editor, so it gathers groups from every editor a test
  // starts until the test clears it.
  std::vector<std::vector<std::string>> groups;
};

// A pause runs from the end of one word to the start of the next: 1.2 to 1.55 splits and 1.7 to
// 1.9 does not. With a limit of five words none of the first three groups is closed by its count,
// so each shows a pause or a closing mark at work.
TEST_F(CaptionGrouping, PausesCountsAndFullStopsCloseGroups) {
  Editor e = start(5);
  say(e, "Two", 0.0, 0.2);
  say(e, "words", 0.3, 0.5);
  say(e, " . ", 0.5, 0.6);  // joins "words" and closes the group at once
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], (std::vector<std::string>{"Two", "words."}));
  say(e, "after", 1.0, 1.2);
  say(e, "pause", 1.55, 1.7);  // 0.35 s after "after": a new group
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1], (std::vector<std::string>{"after"}));
  say(e, "close", 1.9, 2.0);  // 0.2 s: same group
  say(e, "why?", 2.1, 2.2);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[2], (std::vector<std::string>{"pause", "close", "why?"}));
  say(e, "!", 2.3, 2.4);  // nothing pending: dropped
  EXPECT_EQ(groups.size(), 3u);

  Editor one = start(0);  // words 0 counts as 1
  groups.clear();
  say(one, "a", 0, 0.1);
  say(one, "b", 0.1, 0.2);
  EXPECT_EQ(groups.size(), 2u);
  // Without a run there is nowhere to put words, so one that arrives late is dropped without an
  // effect.
  e.captions.run.reset();
  say(e, "ignored", 5, 6);
  EXPECT_EQ(groups.size(), 2u);
}

// A caption is lengthened so that it does not vanish just before the next word. It starts at frame
// 0 and the word at 0.5 s is frame 15, so it grows from 10 to 15, but a clip starting at 12 stops
// it there.
TEST_F(CaptionGrouping, TheLastCaptionStretchesToTheNextWordButNotIntoItsNeighbour) {
  struct Case {
    std::optional<std::int64_t> neighbour;  // start of the next clip on the track
    std::int64_t len;
  };
  for (const Case& c : {Case{std::nullopt, 15}, Case{12, 12}}) {
    Editor e = start(5);
    Clip last;
    last.start = 0;
    last.len = 10;
    const std::uint32_t id = e.project.place_clip(0, last);
    if (c.neighbour) {
      Clip next;
      next.start = *c.neighbour;
      next.len = 30;
      e.project.place_clip(0, next);
    }
    // Set by hand, as no group has been placed in this editor. The word comes 0.2 s after
    // last_end, a gap the grouping test above treats as the same stretch of speech.
    e.captions.run->has_last = true;
    e.captions.run->last_clip = id;
    e.captions.run->last_end = 0.3;
    say(e, "next", 0.5, 0.7);  // frame 15 at 30 fps
    EXPECT_EQ(e.project.clip(id)->len, c.len);
  }
}

// One letter or digit anywhere is enough, so "x." is a word. Text without any is punctuation,
// which joins the word before it as " . " does above. The scripts beyond ASCII guard against a
// check made byte by byte.
TEST(CaptionWords, LettersAndDigitsOfAnyScript) {
  for (const char* w : {"a", "9", "Ünï", "日本", "x.", "١٢"}) EXPECT_TRUE(is_caption_word(w)) << w;
  for (const char* p : {"", ".", " ,", "©", "—", "?!"}) EXPECT_FALSE(is_caption_word(p)) << p;
}

}  // namespace
}  // namespace zinvo
