// The settings window without a display: its rules (size texts, the cache
// folder, device and font lists, Restore Defaults, the chord capture and the
// search) and the window itself driven by pointer and key input.
#include "zinvo/app/settings_ui.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "editor_harness.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

// Where the window puts things in a W × H screen (logical pixels).
struct Layout {
  // The card keeps a margin of 24 on each side until it reaches 940 by 660; layout() works these
  // values out again for each screen size a test uses.
  float x = 0, y = 0, w = 0, h = 0;  // the card
  // The rows start 219 right of the card's left edge and end 38 before its right edge, so at a
  // card width of 940 they are 683 wide.
  float cx = 0, cw = 0;              // left edge and width of the rows
  float top = 0;                     // the first row's top with no scroll
  float right() const { return x + w; }
  float bottom() const { return y + h; }
  // Controls sit in a column 280 wide that ends where the rows end: at 1600 × 940 that is 549 +
  // 683 - 280 = 952.
  float control_x() const { return cx + cw - 280; }
};

// Repeats the window's own placement so that tests can aim at controls. For 1600 × 940 the card is
// 940 × 660 at (330, 140) and top is 198, the same numbers the script clicks in the picture tests
// use. Rounding matters for odd sizes: a width of 1333 gives 196.5 and so x = 197. When the
// window's spacing changes, these offsets must change with it.
Layout layout(float W, float H) {
  Layout l;
  l.w = std::min(W - 48, 940.0f);
  l.h = std::min(H - 48, 660.0f);
  l.x = std::round((W - l.w) / 2);
  l.y = std::round((H - l.h) / 2);
  l.cx = l.x + 191 + 28;
  l.cw = l.w - 257;
  l.top = l.y + 58;
  return l;
}

// Drives settings_window directly, one frame per draw(), with the input state and the settings
// state living on between frames, as a click or a typed number needs several of them. Tests either
// go through click() and draw(), or call the settings functions with a SettingsState of their own.
class SettingsUi : public test::EditorHarness {
 protected:
  // One frame of the window alone; whether it stays open.
  bool draw(Editor& e, float W = 1600, float H = 940) {
    // Time moves only here, 0.02 s a frame, so a test decides exactly when something timed, such
    // as a notice, runs out.
    ui_.time += 0.02;
    ui_.begin_frame(W, H, 1);
    const bool open = settings_window(e, ui_, state_);
    ui_.end_frame();
    input::end_of_frame(ui_);
    return open;
  }
  // A primary click at (x, y): a hover frame, the press and the release.
  bool click(Editor& e, float x, float y, float W = 1600, float H = 940) {
    // The pointer gets a frame of its own before the press, so the control under it has been drawn
    // once with the pointer there.
    input::pointer_moved(ui_, x, y);
    draw(e, W, H);
    // Presses are 1000 ms apart so that two calls in a row stay single clicks; the double click in
    // RowsWriteThePreferences uses steps of 100 ms.
    input::button_down(ui_, kPrimary, ms_ += 1000);
    const bool pressed = draw(e, W, H);
    input::button_up(ui_, kPrimary);
    // draw() stands before pressed on purpose: with the operands swapped, a window that closed on
    // the press would skip the release frame. The result is true only when the window stayed open
    // in both the press and the release frame.
    return draw(e, W, H) && pressed;
  }
  // Replaces the whole state, so scroll, capture, notice, search text and the measured or listed
  // values are gone and the next draw looks them up afresh. Anything a test sets in state_ must
  // therefore come after this call.
  void open_page(SettingsPage page) {
    state_ = SettingsState{};
    state_.page = page;
  }

  // Not reset by open_page: pointer position, clock and open text fields carry over from one page
  // to the next within a test.
  Ui ui_;
  SettingsState state_;
  // The press clock in milliseconds. It only grows, so later presses never carry an earlier time
  // than the ones before.
  std::uint64_t ms_ = 0;
};

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------

TEST(SettingsRules, SizeTextsAndScaleChoices) {
  // Units are decimal, and the unit is chosen before rounding: 999,999 bytes are still under a
  // megabyte and round to "1000 KB", not "1 MB". KB and MB show whole numbers, so 5.6 MB reads "6
  // MB", while GB keeps one decimal.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 KB"},         {999'999, "1000 KB"},     {1'000'000, "1 MB"},
      {5'600'000, "6 MB"}, {999'999'999, "1000 MB"}, {1'234'000'000, "1.2 GB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(settings::size_text(bytes), text) << bytes;
  // 1.2 from the file is nearer to 125 % than to 110 %.
  const std::pair<float, std::string_view> scales[] = {
      {1.2f, "125%"}, {1.0f, "100%"}, {0.1f, "80%"}, {9.0f, "200%"}, {1.6f, "150%"}};
  // Values outside the list land on its ends, 0.1 on "80%" and 9.0 on "200%", so a stray number in
  // the file still selects a valid entry.
  for (const auto& [value, label] : scales) {
    EXPECT_EQ(settings::kScaleLabels[settings::scale_choice(value)], label) << value;
  }
  // Labels and values share one index. Picking "125%", the fifth entry, stores exactly this
  // number, which the picture test reads back from the settings file.
  EXPECT_EQ(settings::kScaleValues[4], 1.25f);
}

TEST(SettingsRules, DeviceChoicesMarkAStoredDeviceThatIsGone) {
  const std::vector<std::string> two = {"Desk", "Headset"};
  struct Case {
    std::vector<std::string> devices;
    std::string stored;
    std::vector<std::string> items;
    // Index into items, not into devices. "System default" takes place 0, so devices[1],
    // "Headset", is shown as 2; a stored device that is gone is appended and shown last, at 3
    // after two devices and at 1 after none.
    std::size_t shown;
  };
  const Case cases[] = {
      {two, "", {"System default", "Desk", "Headset"}, 0},
      {two, "Headset", {"System default", "Desk", "Headset"}, 2},
      {two, "Gone", {"System default", "Desk", "Headset", "Gone (not connected)"}, 3},
      {{}, "Gone", {"System default", "Gone (not connected)"}, 1},
  };
  for (const Case& c : cases) {
    const settings::DeviceChoices got = settings::device_choices(c.devices, c.stored);
    EXPECT_EQ(got.items, c.items) << c.stored;
    EXPECT_EQ(got.shown, c.shown) << c.stored;
  }
  // Picking: a device stores its name; the default and the gone entry the
  // empty text.
  EXPECT_EQ(settings::device_of_choice(two, 0), "");
  // The same shift by one in reverse: choice 2 is two[1]. Choice 3 lies past the two devices,
  // where the gone entry stands.
  EXPECT_EQ(settings::device_of_choice(two, 2), "Headset");
  EXPECT_EQ(settings::device_of_choice(two, 3), "");
}

TEST(SettingsRules, FontListOffersTheSystemFamilyOnlyWithItsFiles) {
  EXPECT_EQ(settings::font_choices(false),
            (std::vector<std::string>{"Open Sans", "IBM Plex Sans", "Inter"}));
  // The system family goes in second place and pushes the later ones down, IBM Plex Sans from
  // index 1 to 2. An index therefore means a font only together with the flag the list was built
  // with.
  EXPECT_EQ(settings::font_choices(true),
            (std::vector<std::string>{"Open Sans", "Segoe UI", "IBM Plex Sans", "Inter"}));
}

TEST(SettingsRules, SearchMatchesEveryWordInLabelCategoryAndChords) {
  // Built-in preset 0 without custom bindings, so the chords searched below are the defaults.
  const Keymap km = Keymap::build(0, {});
  auto listed = [&](std::string_view query) {
    std::vector<Action> out;
    for (Action a : actions::all()) {
      const auto it = km.by_action.find(a);
      // An action without keys may have no entry in by_action; it is then searched with an empty
      // chord list instead of being skipped.
      const std::vector<KeyChord> chords =
          it == km.by_action.end() ? std::vector<KeyChord>{} : it->second;
      if (settings::action_matches(a, query, chords)) out.push_back(a);
    }
    return out;
  };
  // Blanks hold no word, so there is nothing an action could fail to match and the full list is
  // shown.
  EXPECT_EQ(listed("   ").size(), actions::kCount);
  EXPECT_TRUE(listed("zzqq").empty());
  // "edit": the whole Edit category and every label holding the word.
  const std::vector<Action> edit = listed(" EDIT ");
  // Checks both directions: an action that should be listed but is missing fails, and so does one
  // that is listed without reason. The capitals and blanks in the query must make no difference.
  for (Action a : actions::all()) {
    const bool want = actions::category(a) == ActionCategory::Edit ||
                      actions::lower_case(actions::label(a)).find("edit") != std::string::npos;
    EXPECT_EQ(std::ranges::find(edit, a) != edit.end(), want) << actions::id(a);
  }
  // Two words must both occur; chords are searched by their display text.
  EXPECT_EQ(listed("marks ctrl+g").size(), 0u);
  // The words may match in different places: "ctrl+g" in the chord, "navigate" in the label or
  // category of the same action.
  EXPECT_EQ(listed("navigate ctrl+g"), std::vector<Action>{Action::GoTo});
}

// ---------------------------------------------------------------------------
// The cache folder
// ---------------------------------------------------------------------------

TEST_F(SettingsUi, ClearUnusedKeepsWhatTheProjectAndRunningIngestsNeed) {
  Editor e = make();
  const fs::path cache = media_cache_dir();
  const fs::path source = dir_ / "clip.mp4";
  testing::write_file(source, "source bytes");
  // Media 1 is in the project; media 2 is still being ingested.
  Media used;
  used.id = 1;
  used.cache = cache / "used.znv";
  // This one has no cache path yet. The file it will end up in is known only through
  // cache_path(source), so the clean-up has to work that name out to keep it.
  Media ingesting;
  ingesting.id = 2;
  ingesting.source = source;
  e.project.media = {used, ingesting};
  e.import_states.insert_or_assign(1, ImportStatus{ImportStatus::Ready{}});
  e.import_states.insert_or_assign(2, ImportStatus{ImportStatus::Progress{0.5f, 1}});
  const fs::path arriving = cache_path(source);
  // A part file carries the process id of its writer. This one has the id of the running test, a
  // live process, so it counts as still being written.
  const std::string own_part =
      arriving.filename().string() + "." + std::to_string(::getpid()) + "-1-0badf00d.part";
  // 999999999 is larger than the process ids Linux hands out, so no running process can own this
  // part file.
  const std::string dead_part = "old.znv.999999999-1-0badf00d.part";
  testing::write_file(cache / "used.znv", std::string(1000, 'u'));
  testing::write_file(cache / "unused.znv", std::string(2500, 'x'));
  testing::write_file(cache / dead_part, std::string(500, 'p'));
  testing::write_file(cache / own_part, std::string(300, 'p'));
  testing::write_file(arriving, std::string(200, 'a'));
  testing::write_file(cache / "unpacked" / "inner.znv", "kept with its folder");
  fs::create_directories(cache / "autosave");
  // The link points at a file that is itself to be removed. It must be left out of the measured
  // size and yet be counted among the removed files.
  fs::create_symlink(cache / "unused.znv", cache / "link.znv");

  // The measure counts regular files only (no folders, no links).
  EXPECT_EQ(settings::measure_cache(cache),
            (std::pair<std::uint64_t, std::uint64_t>{1000 + 2500 + 500 + 300 + 200, 5}));
  // A cache folder that does not exist measures as zero bytes in zero files and is no error.
  EXPECT_EQ(settings::measure_cache(dir_ / "missing"), (std::pair<std::uint64_t, std::uint64_t>{}));

  // Clear Unused from the Import page: the unused container, the dead
  // process's part file and the link go; the rest stays.
  open_page(SettingsPage::Import);
  // The first draw of the Import page takes the measurement, which is why cache_stats is set right
  // after it.
  draw(e);
  ASSERT_TRUE(state_.cache_stats);
  const Layout l = layout(1600, 940);
  // Adds up what stands above the cache row: 198 + 30 + 138 + 14 + 30 = 410. A row added to or
  // taken from the page shifts this sum, and the click would then hit something else.
  const float row = l.top + 30 + 3 * 46 + 14 + 30;
  EXPECT_TRUE(click(e, l.control_x() + 128 + 75, row + 9 + 14));
  ASSERT_TRUE(state_.notice);
  EXPECT_TRUE(state_.notice->first.starts_with("Removed 3 unused files (")) << state_.notice->first;
  for (const fs::path& kept : {cache / "used.znv", cache / own_part, arriving,
                               cache / "unpacked" / "inner.znv", cache / "autosave"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  for (const fs::path& gone : {cache / "unused.znv", cache / dead_part}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  // fs::exists follows links and would report false for a link whose target has gone, even with
  // the link still there. Looking at the link itself proves that it was removed.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(cache / "link.znv")));
  // The row is measured again after the clean-up.
  EXPECT_FALSE(state_.cache_stats);
  draw(e);
  // Left are used.znv, the live part file and the arriving container: 1500 bytes in 3 files.
  EXPECT_EQ(state_.cache_stats,
            (std::optional<std::pair<std::uint64_t, std::uint64_t>>{{1000 + 300 + 200, 3}}));
}

TEST_F(SettingsUi, ClearUnusedWithAnEmptyProjectKeepsOnlyFolders) {
  Editor e = make();
  const fs::path cache = media_cache_dir();
  testing::write_file(cache / "a.znv", std::string(4000, 'a'));
  testing::write_file(cache / "b.znv", std::string(2000, 'b'));
  fs::create_directories(cache / "unpacked");
  // With no media in the project, cache_files_in_use names neither container, so both go: 4000 +
  // 2000 bytes, shown as "6 KB".
  const settings::ClearResult r = settings::clear_unused(cache, settings::cache_files_in_use(e));
  EXPECT_EQ(r.files, 2u);
  EXPECT_EQ(r.bytes, 6000u);
  EXPECT_EQ(settings::size_text(r.bytes), "6 KB");
  EXPECT_TRUE(fs::is_directory(cache / "unpacked"));
  EXPECT_EQ(settings::measure_cache(cache), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

TEST_F(SettingsUi, CardFollowsTheWindowSizeAndDoneCloses) {
  Editor e = make();
  struct Case {
    float W, H, card_w, card_h;
  };
  // One screen on each side of the size limit: 900 × 700 leaves 852 × 652 after the margins, while
  // 1600 × 940 would leave more and stops at 940 × 660.
  for (const Case& c : {Case{900, 700, 852, 652}, Case{1600, 940, 940, 660}}) {
    const Layout l = layout(c.W, c.H);
    ASSERT_EQ(l.w, c.card_w);
    ASSERT_EQ(l.h, c.card_h);
    open_page(SettingsPage::General);
    // Just right of Done nothing happens; Done and Close close.
    EXPECT_TRUE(click(e, l.right() - 124 + 99, l.bottom() - 28, c.W, c.H)) << c.W;
    // At 1600 × 940 Done begins at 1270 - 124 = 1146: a click at 1194 hits it, the one before at
    // 1245 just misses its right edge.
    EXPECT_FALSE(click(e, l.right() - 124 + 48, l.bottom() - 28, c.W, c.H)) << c.W;
    open_page(SettingsPage::Keyboard);
    // A capture is left pending so that closing has to end it; 255 means none. Otherwise the
    // window could open again still waiting for a chord.
    state_.capture = 3;
    EXPECT_FALSE(click(e, l.right() - 27, l.y + 27, c.W, c.H)) << c.W;
    EXPECT_EQ(state_.capture, 255);
  }
}

TEST_F(SettingsUi, WheelScrollsThePageButNotOverTheSidebar) {
  Editor e = make();
  open_page(SettingsPage::Keyboard);
  const Layout l = layout(1600, 940);
  input::pointer_moved(ui_, l.x + 90, l.y + 400);
  draw(e);
  // Makes sure the page is long enough to scroll. Without this, the unchanged target below would
  // prove nothing about the sidebar.
  ASSERT_GT(state_.content_height, l.h);
  input::wheel_lines(ui_, 0, -3);
  draw(e);
  EXPECT_EQ(state_.scroll_target, 0);
  input::pointer_moved(ui_, l.cx + 100, l.y + 400);
  input::wheel_lines(ui_, 0, -3);
  draw(e);
  // Three lines at 60 logical pixels each; turning the wheel down, a negative count, raises the
  // target.
  EXPECT_EQ(state_.scroll_target, 180);
  // A short page never scrolls.
  open_page(SettingsPage::Export);
  draw(e);
  input::wheel_lines(ui_, 0, -3);
  draw(e);
  EXPECT_EQ(state_.scroll_target, 0);
}

TEST_F(SettingsUi, PageSwitchResetsScrollAndCaptureButKeepsTheNotice) {
  Editor e = make();
  open_page(SettingsPage::Keyboard);
  state_.scroll = state_.scroll_target = 120;
  state_.capture = 5;
  settings::set_notice(state_, "kept", ui_.time);
  const Layout l = layout(1600, 940);
  // Sidebar rows are 34 high, so index 2 from the top is Editing. The three frames of the click
  // take 0.06 s, far less than the notice lasts.
  EXPECT_TRUE(click(e, l.x + 90, l.y + 54 + 34 * 2 + 15));
  EXPECT_EQ(state_.page, SettingsPage::Editing);
  EXPECT_EQ(state_.scroll_target, 0);
  EXPECT_EQ(state_.capture, 255);
  ASSERT_TRUE(state_.notice);
  // The notice goes after five seconds.
  ui_.time += 5;
  draw(e);
  EXPECT_FALSE(state_.notice);
}

TEST_F(SettingsUi, RestoreDefaultsTouchesOnlyThePagesFields) {
  Editor e = make();
  // Moves at least one field of each page below away from its default. It runs again before each
  // case because the restore before it has already put some fields back.
  auto changed = [](Editor& ed) {
    Prefs& p = ed.prefs;
    p.font = "Inter";
    p.accent = 3;
    p.undo_levels = 77;
    p.recent = {"/a.zinvo"};
    p.autosave = 0;
    p.freeze_secs = 9;
    p.volume = 0.3f;
    p.audio_device = "Desk";
    p.quality = 3;
    p.export_codec = 2;
    p.keymap = 1;
    // These three toggles live in the editor, not in its Prefs, yet they belong to pages too:
    // snapping and linked selection to Editing, looping to Playback.
    ed.snapping = false;
    ed.linked_selection = false;
    ed.loop_playback = true;
  };
  const Prefs d = Prefs::defaults();
  struct Case {
    SettingsPage page;
    std::function<void(const Editor&)> check;
  };
  const Case cases[] = {
      {SettingsPage::General,
       [&](const Editor& ed) {
         EXPECT_EQ(ed.prefs.undo_levels, d.undo_levels);
         EXPECT_EQ(ed.prefs.autosave, d.autosave);
         EXPECT_EQ(ed.prefs.recent.size(), 1u);  // the list stays
         EXPECT_EQ(ed.prefs.font, "Inter");
       }},
      {SettingsPage::Appearance,
       [&](const Editor& ed) {
         EXPECT_EQ(ed.prefs.font, d.font);
         EXPECT_EQ(ed.prefs.accent, d.accent);
         EXPECT_EQ(ed.prefs.undo_levels, 77u);
       }},
      {SettingsPage::Editing,
       [&](const Editor& ed) {
         EXPECT_EQ(ed.prefs.freeze_secs, d.freeze_secs);
         EXPECT_TRUE(ed.snapping && ed.linked_selection);
         EXPECT_TRUE(ed.loop_playback);
       }},
      {SettingsPage::Playback,
       [&](const Editor& ed) {
         EXPECT_EQ(ed.prefs.volume, d.volume);
         EXPECT_EQ(ed.prefs.audio_device, "");
         EXPECT_FALSE(ed.loop_playback);
         EXPECT_FALSE(ed.snapping);
       }},
      {SettingsPage::Import, [&](const Editor& ed) { EXPECT_EQ(ed.prefs.quality, d.quality); }},
      {SettingsPage::Export,
       [&](const Editor& ed) {
         EXPECT_EQ(ed.prefs.export_codec, d.export_codec);
         EXPECT_EQ(ed.prefs.quality, 3u);
       }},
  };
  for (const Case& c : cases) {
    changed(e);
    // A fresh state for each case, so the notice checked below can only come from this call.
    SettingsState s;
    settings::restore_defaults(e, s, c.page, 1.0);
    c.check(e);
    EXPECT_EQ(e.prefs.keymap, 1u);  // never this button's
    ASSERT_TRUE(s.notice);
    EXPECT_EQ(s.notice->first,
              std::string(settings::page_title(c.page)) + " settings restored to defaults");
  }
  // The button itself, on Appearance.
  changed(e);
  open_page(SettingsPage::Appearance);
  const Layout l = layout(1600, 940);
  EXPECT_TRUE(click(e, l.x + 191 + 28 + 75, l.bottom() - 28));
  EXPECT_EQ(e.prefs.accent, 0u);
  EXPECT_EQ(e.prefs.undo_levels, 77u);
  ASSERT_TRUE(state_.notice);
  EXPECT_EQ(state_.notice->first, "Appearance settings restored to defaults");
}

TEST_F(SettingsUi, RowsWriteThePreferences) {
  Editor e = make();
  const Layout l = layout(1600, 940);
  // General: typing 7.6 into Undo steps stores 10 (the slider's minimum).
  open_page(SettingsPage::General);
  const float undo_y = l.top + 30 + 46 + 46 + 34 + 9 + 14;
  input::pointer_moved(ui_, l.control_x() + 60, undo_y);
  draw(e);
  // Two presses 100 ms apart make a double click, which turns the slider's number into a text
  // field.
  for (int i = 0; i < 2; ++i) {
    input::button_down(ui_, kPrimary, ms_ += 100);
    draw(e);
    input::button_up(ui_, kPrimary);
    draw(e);
  }
  ASSERT_TRUE(ui_.text_edit);
  // The text arrives in one frame and Enter in the next. Enter commits the number, and 7.6 is
  // raised to the minimum of 10 instead of being refused.
  ui_.typed = "7.6";
  draw(e);
  ui_.keys.push_back(KeyChord{KeyKind::Enter});
  draw(e);
  EXPECT_EQ(e.prefs.undo_levels, 10u);
  // Clear List empties the recent projects.
  e.prefs.recent = {"/a.zinvo", "/b.zinvo"};
  // One row below Undo steps; rows are 46 high.
  EXPECT_TRUE(click(e, l.control_x() + 60, undo_y + 46));
  EXPECT_TRUE(e.prefs.recent.empty());
  EXPECT_EQ(state_.notice->first, "Recent projects cleared");
  // Appearance: the fourth swatch stores accent 3.
  open_page(SettingsPage::Appearance);
  const float accent_y = l.top + 30 + 34 + 46 + 9 + 14;
  // Swatches repeat every 34, and 12 aims inside one: 952 + 102 + 12 = 1066 is the fourth, index
  // 3.
  EXPECT_TRUE(click(e, l.control_x() + 34 * 3 + 12, accent_y));
  EXPECT_EQ(e.prefs.accent, 3u);
  // Editing: Snapping edits the live toggle.
  open_page(SettingsPage::Editing);
  const float snap_y = l.top + 30 + 4 * 46 + 14 + 30 + 46 + 9 + 14;
  EXPECT_TRUE(click(e, l.control_x() + 10, snap_y));
  // The click changes the editor's own flag; the picture test reads the same setting back from the
  // file as prefs->snapping.
  EXPECT_FALSE(e.snapping);
}

TEST_F(SettingsUi, DeviceListEndsWithTheStoredDeviceThatIsNotConnected) {
  // SDL's dummy driver (set by the harness) lists no such device.
  Editor e = make();
  e.prefs.audio_device = "Studio Monitors";
  open_page(SettingsPage::Playback);
  draw(e);
  // Drawing the Playback page fills the device list; until then it is empty, meaning not yet asked
  // for.
  ASSERT_TRUE(state_.output_devices);
  const settings::DeviceChoices c =
      settings::device_choices(*state_.output_devices, e.prefs.audio_device);
  EXPECT_EQ(c.items.back(), "Studio Monitors (not connected)");
  EXPECT_EQ(c.shown, c.items.size() - 1);
  // Picking "System default" from the dropdown stores the empty text and
  // lists the devices again.
  const Layout l = layout(1600, 940);
  const float device_y = l.top + 30 + 34 + 3 * 46 + 14 + 30 + 2 * 46 + 14 + 30 + 9;
  EXPECT_TRUE(click(e, l.control_x() + 100, device_y + 14));
  ASSERT_TRUE(ui_.popup_open);
  // The list opens below the field when it fits, else above it.
  const float n = static_cast<float>(c.items.size());
  const float below = device_y + 28 + 2;
  // A list of n entries is 24n + 6 high and must end 4 above the screen's lower edge. From 619 it
  // fits with up to 12 entries; with 13 it would reach 937, past 936, and opens upwards. The
  // number of devices depends on the machine, so both cases are handled.
  const float list_y = below + 24 * n + 6 <= 940 - 4 ? below : device_y - 2 - (24 * n + 6);
  // 3 is the list's inner edge and 12 half an entry, so this hits the middle of the first entry.
  EXPECT_TRUE(click(e, l.control_x() + 100, list_y + 3 + 12));
  EXPECT_EQ(e.prefs.audio_device, "");
  EXPECT_FALSE(state_.output_devices || ui_.popup_open);
  draw(e);
  ASSERT_TRUE(state_.output_devices);
  for (const std::string& item : settings::device_choices(*state_.output_devices, "").items) {
    EXPECT_FALSE(item.ends_with("(not connected)")) << item;
  }
}

TEST_F(SettingsUi, FontFamilyNeedsItsThreeSystemFiles) {
  Editor e = make();
  // The folder does not exist during the first case, which also covers a system without a Fonts
  // folder.
  const fs::path windir = dir_ / "system";
  setenv("WINDIR", windir.c_str(), 1);
  struct Case {
    std::vector<std::string> files;
    bool offered;
  };
  const Case cases[] = {
      {{}, false},
      {{"segoeui.ttf", "seguisb.ttf"}, false},
      {{"segoeui.ttf", "seguisb.ttf", "consola.ttf"}, true},
  };
  // Files stay from one case to the next, so the cases must go from fewer files to more; the
  // complete set placed first would make the others find the family too. open_page drops the
  // remembered answer, so each draw looks at the folder again.
  for (const Case& c : cases) {
    for (const std::string& f : c.files) testing::write_file(windir / "Fonts" / f, "font");
    open_page(SettingsPage::Appearance);
    draw(e);
    EXPECT_EQ(state_.system_font, std::optional<bool>(c.offered)) << c.files.size();
  }
  // The environment belongs to the whole process, so the variable must not outlive this test. The
  // checks above are EXPECTs, which do not leave the function early.
  unsetenv("WINDIR");
}

// ---------------------------------------------------------------------------
// The Keyboard page
// ---------------------------------------------------------------------------

KeyChord chord(KeyKind kind, std::uint32_t code = 0, bool ctrl = false, bool shift = false,
               std::uint8_t fn = 0) {
  // The braces take fn before code, the reverse of this function's parameter order.
  KeyChord c{kind, fn, code};
  c.ctrl = ctrl;
  c.shift = shift;
  return c;
}

std::string q(Action a) { return "“" + std::string(actions::label(a)) + "”"; }

TEST_F(SettingsUi, CaptureBindsMovesOrReportsTheChord) {
  const KeyChord ctrl_k = chord(KeyKind::Char, 'k', true);
  struct Case {
    std::string name;
    KeyBindings before;
    Action target;
    std::vector<KeyChord> keys;  // this frame's presses
    KeyBindings after;
    std::string notice;  // empty: none
  };
  // The stored bindings hold an action's full key list, not a difference from the preset. Adding
  // Shift+Esc to Speed therefore also writes its default Ctrl+R, and taking Ctrl+K from Split
  // writes out the two keys it keeps. In the first case Split is already customised to S alone, so
  // Ctrl+K is free there.
  const Case cases[] = {
      {"unbound chord on an action without keys",
       {{"split", {"s"}}},
       Action::DetectScenes,
       {ctrl_k},
       {{"split", {"s"}}, {"detect_scenes", {"ctrl+k"}}},
       "Ctrl+K now runs " + q(Action::DetectScenes)},
      {"moved from the action that had it",
       {},
       Action::DetectScenes,
       {ctrl_k},
       {{"split", {"s", "ctrl+b"}}, {"detect_scenes", {"ctrl+k"}}},
       "Ctrl+K now runs " + q(Action::DetectScenes) + " (removed from " + q(Action::Split) + ")"},
      {"already bound here",
       {},
       Action::Split,
       {ctrl_k},
       {},
       "Ctrl+K is already bound to " + q(Action::Split)},
      {"shift+escape is a chord",
       {},
       Action::Speed,
       {chord(KeyKind::Escape, 0, false, true)},
       {{"speed", {"ctrl+r", "shift+esc"}}},
       "Shift+Esc now runs " + q(Action::Speed)},
      {"plain escape cancels", {}, Action::Speed, {chord(KeyKind::Escape)}, {}, ""},
      {"two keys in one frame bind only the first",
       {},
       Action::About,
       {chord(KeyKind::Function, 0, false, false, 9), chord(KeyKind::Char, 'j', true)},
       {{"about", {"f9"}}},
       "F9 now runs " + q(Action::About)},
  };
  for (const Case& c : cases) {
    Editor e = make();
    e.prefs.keys = c.before;
    // Assigning prefs.keys alone leaves the keymap as it was; it is rebuilt here so that both
    // agree on who owns a chord.
    e.keymap = Keymap::build(0, e.prefs.keys);
    SettingsState s;
    // The waiting action is stored as its number in one byte, so 255 has to stay free of actions
    // to mean no capture.
    s.capture = static_cast<std::uint8_t>(c.target);
    ui_.keys = c.keys;
    settings::capture_step(e, ui_, s, 1.0);
    EXPECT_EQ(s.capture, 255) << c.name;
    EXPECT_TRUE(ui_.keys.empty()) << c.name;  // no one else sees them
    // An empty after stands for unchanged bindings, as in the cancel case. A case that should end
    // with no bindings at all cannot be written this way unless it also starts with none.
    EXPECT_EQ(e.prefs.keys, c.after.empty() ? c.before : c.after) << c.name;
    EXPECT_EQ(s.notice ? s.notice->first : "", c.notice) << c.name;
  }
}

TEST_F(SettingsUi, CaptureWaitsUntilAKeyOrAPointerPress) {
  Editor e = make();
  SettingsState s;
  for (int button : {kPrimary, kSecondary}) {
    s.capture = static_cast<std::uint8_t>(Action::Speed);
    // Cleared first, so that the true below must come from capture_step, which asks for another
    // frame while it waits.
    ui_.repaint = false;
    settings::capture_step(e, ui_, s, 1.0);  // nothing pressed: still waiting
    EXPECT_EQ(s.capture, static_cast<std::uint8_t>(Action::Speed));
    EXPECT_TRUE(ui_.repaint);
    ui_.pressed[button] = true;
    settings::capture_step(e, ui_, s, 1.0);
    // Set and cleared by hand because no frame is drawn here; left set, it would end the next
    // round's capture at once.
    ui_.pressed[button] = false;
    EXPECT_EQ(s.capture, 255) << button;
  }
  EXPECT_TRUE(e.prefs.keys.empty());
  EXPECT_FALSE(s.notice);
}

TEST_F(SettingsUi, ChipsPresetsAndResets) {
  Editor e = make();
  SettingsState s;
  // The last chip of Speed removed: an empty entry, still customised.
  settings::remove_chord(e, s, Action::Speed, chord(KeyKind::Char, 'r', true), 1.0);
  EXPECT_EQ(e.prefs.keys, (KeyBindings{{"speed", {}}}));
  EXPECT_EQ(s.notice->first, "Removed Ctrl+R from " + q(Action::Speed));
  // One of two chips: the other stays.
  settings::remove_chord(e, s, Action::Redo, chord(KeyKind::Char, 'y', true), 1.0);
  EXPECT_EQ(e.prefs.keys.at("redo"), (std::vector<std::string>{"ctrl+shift+z"}));
  // A preset change keeps both bindings and says so.
  settings::pick_preset(e, s, 1, 1.0);
  EXPECT_EQ(e.prefs.keymap, 1u);
  // The count is of actions with an entry, so Speed with its empty list is one of the two.
  EXPECT_EQ(e.prefs.keys.size(), 2u);
  EXPECT_EQ(s.notice->first, std::string(settings::kPresetLabels[1]) +
                                 " keys loaded · your 2 custom bindings are kept");
  settings::reset_all_keys(e, s, 1.0);
  EXPECT_TRUE(e.prefs.keys.empty());
  // Resetting removes the custom bindings only; the chosen preset stays.
  EXPECT_EQ(e.prefs.keymap, 1u);
  EXPECT_EQ(s.notice->first, "2 custom bindings removed");
  settings::reset_all_keys(e, s, 1.0);
  EXPECT_EQ(s.notice->first, "0 custom bindings removed");
  settings::pick_preset(e, s, 0, 1.0);
  // With no custom bindings left, the notice drops its second half, which is why the reset has to
  // come first.
  EXPECT_EQ(s.notice->first, "Zinvo keys loaded");
}

TEST_F(SettingsUi, AddAKeyOnTheRowThenAChordReachesTheSettingsFile) {
  Editor e = make();
  // Search for the action so its row is the first of the list.
  open_page(SettingsPage::Keyboard);
  // The search leaves one row at a known height, wherever the action stands in the full list.
  state_.query = "detect scene";
  const Layout l = layout(1600, 940);
  const float row_y = l.top + 40 + 14 + 30;
  const float plus_x = l.cx + l.cw - 30 + 13;
  EXPECT_TRUE(click(e, plus_x, row_y + 16));
  // Stops here if the button was missed, since the chord pushed next is only a binding while a
  // capture is waiting.
  ASSERT_EQ(state_.capture, static_cast<std::uint8_t>(Action::DetectScenes));
  ui_.keys.push_back(chord(KeyKind::Char, 'u', true, true));
  draw(e);
  EXPECT_EQ(state_.capture, 255);
  EXPECT_EQ(e.prefs.keys.at("detect_scenes"), (std::vector<std::string>{"ctrl+shift+u"}));
  // The tick saves the change after its delay.
  Ui tick_ui;
  // The first tick sees the changed preferences and the second, a second later, is past the delay
  // and writes them. The ticks use a Ui of their own, so the input given to the settings window
  // plays no part.
  frame(e, tick_ui, 20.0);
  frame(e, tick_ui, 21.0);
  EXPECT_NE(testing::read_file(dir_ / "settings.json").find("\"ctrl+shift+u\""), std::string::npos);
  // The test never touches e.keymap, so finding the chord here shows that the new binding also
  // works in the running editor, not just in the file.
  EXPECT_EQ(e.keymap.lookup(chord(KeyKind::Char, 'u', true, true)), Action::DetectScenes);
}

}  // namespace
}  // namespace zinvo
