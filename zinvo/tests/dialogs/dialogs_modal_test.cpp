// The modal dialogs as a person uses them: Editor::draw_modal driven frame
// by frame with scripted pointer and key input in an 800 × 600 window, and
// each card rendered once to a picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "dialogs_fixture.hpp"
#include "gpu_context_fixture.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/app/dialogs.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/media/still.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

// Checks what the modal dialogs do to an Editor's project, history and status when input arrives
// one frame at a time. A test opens a dialog through e.modal.kind or an open_ method, puts input
// in the fixture's Ui, runs frames through draw_modal and reads the Editor back. Click targets are
// window pixels that follow from the cards' places in an 800 × 600 window, so a change to that
// size or to a card's layout moves them. Actions, saving, path picking and restoring go to hooks
// that record calls or give fixed answers. The Ui belongs to the fixture, so a test that makes
// several Editors carries one Ui across them.
constexpr float kW = 800, kH = 600;

// Holds the one Ui and renderer of a test and the input helpers. click and key set input first and
// then call frame, because draw_modal reads what is in the Ui at that moment.
class DialogsModalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zinvo::testing::make_temp_dir("modal");
    // The environment is set before make() creates an Editor, so home, settings and autosave all
    // lie in this test's new folder. SDL's dummy driver needs no sound device.
    setenv("HOME", dir_.c_str(), 1);
    setenv("ZINVO_SETTINGS", (dir_ / "settings.json").c_str(), 1);
    setenv("ZINVO_AUTOSAVE_DIR", (dir_ / "autosave").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("ZINVO_SAVE_TO");
    // The renderer's colour format has to match the texture that render() draws into, Rgba8Unorm
    // in both places.
    renderer_.emplace(std::move(*UiRenderer::create(
        test::shared_gpu().device, test::shared_gpu().queue, gpu::TextureFormat::Rgba8Unorm)));
  }
  // The save test installs a hook that captures its local variables by reference; left in place,
  // it would refer to variables that are gone once the test returns.
  void TearDown() override { set_message_box_hook({}); }

  // Gives a project at 25 fps, the rate behind the frame numbers in the tests that don't replace
  // it. Copying it to saved makes the project start out equal to its saved state.
  Editor make(EditorHooks hooks = {}) {
    const std::vector<std::string> args = {"--shot", (dir_ / "x.png").string()};
    Editor e = Editor::create(test::shared_gpu(), args, std::move(hooks));
    e.project = Project::new_project("Cut", Settings{1920, 1080, 25, 1});
    e.saved = e.project;
    return e;
  }

  // One frame of the dialog with this frame's input already in the Ui.
  void frame(Editor& e) {
    // Time moves on by 16 ms a frame, about 60 frames a second.
    ui_.time += 0.016;
    ui_.begin_frame(kW, kH, 1);
    e.draw_modal(ui_, test::shared_gpu(), *renderer_);
    ui_.end_frame();
    // Comes after the drawing, since the dialog must see the input first. The helpers don't clear
    // pressed, released, keys or typed themselves; that is left to this call.
    input::end_of_frame(ui_);
  }
  // A click takes two frames, the press in one and the release in the next, with the pointer at
  // the same spot. Held is switched off by hand between them. The pointer stays there afterwards.
  void click(Editor& e, float x, float y) {
    ui_.pointer = Vec2{x, y};
    ui_.held[kPrimary] = true;
    ui_.pressed[kPrimary] = true;
    frame(e);
    ui_.held[kPrimary] = false;
    ui_.released[kPrimary] = true;
    frame(e);
  }
  // The key reaches draw_modal alone; key_commands isn't run by frame, so a test of bound keys or
  // Escape there has to call it itself.
  void key(Editor& e, KeyKind kind) {
    ui_.keys.push_back(KeyChord{kind});
    frame(e);
  }
  // Replaces the typed text of this frame and doesn't press Enter, so a test can look at the
  // dialog between typing and confirming.
  void type(Editor& e, std::string_view text) {
    ui_.typed = text;
    frame(e);
  }

  // The frame drawn now, as a PNG in the test's folder; the pixel at (x, y).
  std::array<std::uint8_t, 4> render(Editor& e, const std::string& name, Vec2 probe) {
    // Draws once more without moving the time on, so the picture shows the moment of the last
    // frame().
    ui_.begin_frame(kW, kH, 1);
    e.draw_modal(ui_, test::shared_gpu(), *renderer_);
    ui_.end_frame();
    const auto& gpu = test::shared_gpu();
    // RenderAttachment lets the renderer draw into the texture and CopySrc lets the pixels be
    // copied back out. The size is written out here and in the calls below, so it has to be kept
    // equal to kW and kH.
    auto texture = gpu.device.create_texture(
        {"dialog",
         {800, 600, 1},
         1,
         1,
         gpu::TextureFormat::Rgba8Unorm,
         gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
    EXPECT_TRUE(texture.has_value());
    gpu::CommandEncoder encoder = gpu.device.create_command_encoder("dialog");
    // The packed colour holds red in its lowest byte, then green, then blue; each is divided by
    // 255 for the clear colour.
    const Color bg = ui_.theme.color(Theme::background);
    (void)renderer_->render(gpu.device, gpu.queue, encoder, texture->create_view(), 800, 600,
                            ui_.text_system, ui_.layers[kLayerBase], ui_.layers[kLayerOverlay],
                            ui_.layers[kLayerTop],
                            gpu::Color{(bg & 0xff) / 255.0, ((bg >> 8) & 0xff) / 255.0,
                                       ((bg >> 16) & 0xff) / 255.0, 1.0});
    (void)gpu.queue.submit(encoder.finish());
    input::end_of_frame(ui_);
    auto pixels = read_texture_rgba(gpu.device, gpu.queue, *texture);
    EXPECT_TRUE(pixels.has_value());
    auto png = encode_png(*pixels, 800, 600);
    // ZINVO_TEST_SHOTS names a folder that keeps the pictures for a look.
    const char* keep = std::getenv("ZINVO_TEST_SHOTS");
    // Without the variable the picture goes to the test's own folder. A second render under the
    // same name overwrites the first.
    std::ofstream(std::filesystem::path(keep != nullptr ? keep : dir_.c_str()) / (name + ".png"),
                  std::ios::binary)
        << *png;
    // Rows follow each other without padding, four bytes a pixel: the probe (5, 595) is pixel 595
    // × 800 + 5 = 476005 and starts at byte 1904020.
    const std::size_t at =
        (static_cast<std::size_t>(probe.y) * 800 + static_cast<std::size_t>(probe.x)) * 4;
    return {(*pixels)[at], (*pixels)[at + 1], (*pixels)[at + 2], (*pixels)[at + 3]};
  }

  std::filesystem::path dir_;
  std::optional<UiRenderer> renderer_;
  Ui ui_;
};

// Leaves the clip's id alone; place_clip returns the id that tests use to find the clip again.
Clip clip_at(std::uint32_t media, std::int64_t start, std::int64_t len) {
  Clip c;
  c.media = media;
  c.start = start;
  c.len = len;
  return c;
}

TEST_F(DialogsModalTest, FrameDarkensTheWindowOnlyWhileADialogIsOpen) {
  Editor e = make();
  frame(e);
  EXPECT_TRUE(ui_.layers[kLayerOverlay].vertices.empty());
  EXPECT_TRUE(ui_.overlay_rects.empty());
  e.modal.kind = Modal::ClipSpeed{};
  // The frame is written out rather than run through frame(), so that the overlay rectangles and
  // the current layer can be read before end_frame.
  ui_.begin_frame(kW, kH, 1);
  e.draw_modal(ui_, test::shared_gpu(), *renderer_);
  EXPECT_EQ(ui_.overlay_rects, (std::vector<Rect>{Rect{0, 0, kW, kH}}));
  // Drawing the dialog must put the layer back to the base, or whatever is drawn next would land
  // above the window.
  EXPECT_EQ(ui_.layer, kLayerBase);
  ui_.end_frame();
  input::end_of_frame(ui_);
  EXPECT_TRUE(e.modal.get<Modal::ClipSpeed>() != nullptr);
  // A window narrower than the card: still centred, not clamped.
  ui_.begin_frame(300, 600, 1);
  // Centring gives x = (300 - 380) / 2 = -40 and y = (600 - 250) / 2 = 175.
  EXPECT_EQ(dialogs::draw_modal_frame(ui_, 380, 250, "Clip Speed", ""), (Rect{-40, 175, 380, 250}));
  ui_.end_frame();
}

TEST_F(DialogsModalTest, EscapeClosesAndBoundKeysWaitWhileADialogIsOpen) {
  std::vector<Action> ran;
  EditorHooks hooks;
  hooks.run_action = [&](Editor&, Action a, Ui&, const GpuContext&) { ran.push_back(a); };
  Editor e = make(std::move(hooks));
  e.open_go_to_timecode(ui_);
  ASSERT_FALSE(e.keymap.by_chord.empty());
  // Takes whichever chord comes first in the keymap, so the test doesn't depend on a particular
  // binding.
  ui_.keys.push_back(e.keymap.by_chord.begin()->first);
  e.key_commands(ui_, test::shared_gpu(), 0);
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(e.modal.is_none());
  // Assigns instead of appending: no end_of_frame has run since the last call, so this replaces
  // whatever is left in the list.
  ui_.keys = {KeyChord{KeyKind::Escape}};
  e.key_commands(ui_, test::shared_gpu(), 0);
  EXPECT_TRUE(e.modal.is_none());
  // The text entry lives in the Ui and not in the modal, so closing the dialog has to end it
  // separately.
  EXPECT_FALSE(ui_.text_edit.has_value());
}

// At 400 % the 100 frames become 25. With ripple the next clip moves from 100 to 25; without it
// the clip stays at 100 and a gap is left. Cancel keeps both as they were.
TEST_F(DialogsModalTest, ClipSpeedAppliesAPresetAsOneUndoStep) {
  struct Case {
    bool ripple;
    bool cancel;
    std::int64_t len, next_start;
  };
  for (const Case c :
       {Case{true, false, 25, 25}, Case{false, false, 25, 100}, Case{true, true, 100, 100}}) {
    Editor e = make();
    const std::uint32_t id = e.project.place_clip(0, clip_at(1, 0, 100));
    const std::uint32_t next = e.project.place_clip(0, clip_at(1, 100, 50));
    const std::uint64_t edits = e.edit_counter;
    e.modal.kind = Modal::ClipSpeed{c.ripple, id, 100};
    click(e, 536, 300);  // the 400 % preset
    // The preset changes the dialog's percentage; the test then confirms with Enter or cancels.
    ASSERT_EQ(e.modal.get<Modal::ClipSpeed>()->percent, 400.0f);
    if (c.cancel) {
      click(e, 410, 392);
    } else {
      key(e, KeyKind::Enter);
    }
    EXPECT_TRUE(e.modal.is_none());
    EXPECT_EQ(e.project.clip(id)->len, c.len);
    EXPECT_EQ(e.project.clip(next)->start, c.next_start);
    EXPECT_EQ(e.history.undo.size(), c.cancel ? 0u : 1u);
    // The counter is compared with its value from before the dialog, and must rise by one for the
    // whole change, however many clips moved.
    EXPECT_EQ(e.edit_counter, edits + (c.cancel ? 0 : 1));
    if (!c.cancel) {
      EXPECT_EQ(e.status->text, "Speed 400%");
    }
  }
}

TEST_F(DialogsModalTest, ClipSpeedAppliesWithOneEnterWhileTyping) {
  Editor e = make();
  const std::uint32_t id = e.project.place_clip(0, clip_at(1, 0, 100));
  e.modal.kind = Modal::ClipSpeed{true, id, 100};
  frame(e);
  // A double click on the Speed field opens its text entry.
  ui_.pointer = Vec2{392, 263};
  ui_.held[kPrimary] = true;
  ui_.pressed[kPrimary] = true;
  // click() doesn't set this flag, so the press and release are written out here.
  ui_.double_click = true;
  frame(e);
  ui_.held[kPrimary] = false;
  ui_.released[kPrimary] = true;
  frame(e);
  ASSERT_TRUE(ui_.text_edit.has_value());
  // With everything selected, the typed 50 replaces the old percentage instead of being added to
  // it.
  ui_.text_edit->select_all = true;
  type(e, "50");
  ASSERT_FALSE(e.modal.is_none());
  // One Enter has to take over the typed value and apply it: at 50 % the 100 frames become 200. If
  // it only ended the text entry, the dialog would still be open.
  key(e, KeyKind::Enter);
  EXPECT_TRUE(e.modal.is_none());
  EXPECT_EQ(e.project.clip(id)->len, 200);
  EXPECT_EQ(e.history.undo.size(), 1u);
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, "Speed 50%");
}

TEST_F(DialogsModalTest, RemoveSilencesAnalysesOnceAndCutsWithARippleDelete) {
  Editor e = make();
  e.project = test::tone_project(
      dir_ / "tone.znv", 4 * 48000, [](std::uint64_t i) { return i >= 48000 && i < 3 * 48000; },
      e.media_map);
  e.modal.kind = Modal::RemoveSilences{};
  frame(e);
  // Points into e.modal, so it is read before the click below closes the dialog.
  const auto* d = e.modal.get<Modal::RemoveSilences>();
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->needs_analysis);
  // The tone project runs at 30 fps and is silent from second 1 to second 3, frames 30 to 90. The
  // cut lies inside that, leaving 5 quiet frames before it and 4 after.
  EXPECT_EQ(d->cuts, (std::vector<std::pair<std::int64_t, std::int64_t>>{{35, 86}}));
  click(e, 528, 417);
  EXPECT_TRUE(e.modal.is_none());
  // The cut takes 86 - 35 = 51 frames, which leaves 69; at 30 fps that is the 1.7 s of the
  // message.
  EXPECT_EQ(e.project.end_frame(), 120 - 51);
  EXPECT_EQ(e.history.undo.size(), 1u);
  EXPECT_EQ(e.status->text, "Removed 1 silence · 1.7 s tightened");

  // Titles only: nothing found, and the button does nothing.
  Editor t = make();
  t.project.add_generated_clip(0, 0, 120, Generator{Title{}});
  t.modal.kind = Modal::RemoveSilences{};
  // The same spot that applied the cuts above.
  click(t, 528, 417);
  ASSERT_NE(t.modal.get<Modal::RemoveSilences>(), nullptr);
  EXPECT_TRUE(t.modal.get<Modal::RemoveSilences>()->cuts.empty());
  EXPECT_TRUE(t.history.undo.empty());
  click(t, 400, 417);  // Cancel
  EXPECT_TRUE(t.modal.is_none());
}

TEST_F(DialogsModalTest, RemoveSilencesWaitsForUnreadableAudio) {
  Editor e = make();
  // The reader goes into this separate map, so the project names media 1 while the editor's own
  // map has no entry for it.
  MediaMap opened;
  e.project = test::tone_project(
      dir_ / "tone.znv", 4 * 48000, [](std::uint64_t i) { return i >= 48000 && i < 3 * 48000; },
      opened);
  // Still importing: the container is not in the media map yet.
  e.modal.kind = Modal::RemoveSilences{};
  click(e, 528, 417);
  const auto* d = e.modal.get<Modal::RemoveSilences>();
  ASSERT_NE(d, nullptr);
  // Audio that can't be read is told apart from audio without silences: both have no cuts, but
  // only this case sets the flag.
  EXPECT_TRUE(d->unreadable);
  EXPECT_TRUE(d->cuts.empty());
  EXPECT_EQ(e.project.end_frame(), 120);
  EXPECT_TRUE(e.history.undo.empty());

  // The import finishes while the dialog is open: the cuts follow.
  e.media_map = opened;
  // One ordinary frame is enough to get the cuts; the dialog isn't opened again.
  frame(e);
  d = e.modal.get<Modal::RemoveSilences>();
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->unreadable);
  EXPECT_EQ(d->cuts, (std::vector<std::pair<std::int64_t, std::int64_t>>{{35, 86}}));
  // And it goes offline again.
  e.media_map.clear();
  // The cuts found before must go too, or the button could still apply them to audio that can't be
  // read now.
  frame(e);
  EXPECT_TRUE(e.modal.get<Modal::RemoveSilences>()->unreadable);
  EXPECT_TRUE(e.modal.get<Modal::RemoveSilences>()->cuts.empty());
}

TEST_F(DialogsModalTest, PaletteRunsTheChosenCommandAndLeavesItsDialogOpen) {
  std::vector<Action> ran;
  EditorHooks hooks;
  // Stands in for a command that opens a dialog of its own while the palette is still handling
  // Enter. The palette must close itself without closing that new dialog.
  hooks.run_action = [&](Editor& ed, Action a, Ui&, const GpuContext&) {
    ran.push_back(a);
    if (a == Action::TimelineSettings) ed.modal.kind = Modal::TimelineSettings{1920, 1080, 2};
  };
  Editor e = make(std::move(hooks));
  // Typed words, then Enter.
  e.open_command_palette(ui_);
  // The words come in the opposite order to the action's name and still find it.
  type(e, "settings timeline");
  key(e, KeyKind::Enter);
  EXPECT_EQ(ran, std::vector<Action>{Action::TimelineSettings});
  ASSERT_NE(e.modal.get<Modal::TimelineSettings>(), nullptr);
  // A further frame shows that the new dialog isn't closed late, by the palette or by the Enter
  // that opened it.
  frame(e);
  EXPECT_NE(e.modal.get<Modal::TimelineSettings>(), nullptr);
  // Down twice, then a click on the fourth row.
  ran.clear();
  e.open_command_palette(ui_);
  key(e, KeyKind::Down);
  key(e, KeyKind::Down);
  EXPECT_EQ(e.modal.get<Modal::CommandPalette>()->selected, 2u);
  // Rows are 32 pixels high, so 142 + 96 = 238 is in the row with index 3, one below the row
  // selected with the keys.
  click(e, 300, 142 + 32 * 3);
  EXPECT_EQ(ran, std::vector<Action>{Action::SaveAs});
  EXPECT_TRUE(e.modal.is_none());
  // Enter with no match, and a press outside, close without running.
  ran.clear();
  e.open_command_palette(ui_);
  type(e, "zzzz");
  key(e, KeyKind::Enter);
  EXPECT_TRUE(e.modal.is_none());
  e.open_command_palette(ui_);
  click(e, 20, 580);
  EXPECT_TRUE(e.modal.is_none());
  EXPECT_TRUE(ran.empty());
}

TEST_F(DialogsModalTest, GoToTimecodeMovesThePlayheadOrShowsItsError) {
  Editor e = make();
  // A clip of 5000 frames, so the positions asked for below lie inside the timeline.
  e.project.place_clip(0, clip_at(1, 0, 5000));
  e.playhead = 100;
  e.open_go_to_timecode(ui_);
  ASSERT_TRUE(ui_.text_edit.has_value());
  // Frame 100 at 25 fps is exactly 4 seconds. The text starts selected, so typing replaces it.
  EXPECT_EQ(ui_.text_edit->buffer, "00:00:04:00");
  EXPECT_TRUE(ui_.text_edit->select_all);
  type(e, "12310");
  key(e, KeyKind::Enter);
  EXPECT_TRUE(e.modal.is_none());
  // The digits are read in pairs from the right: 10 frames, 23 seconds, 1 minute. That is 83 × 25
  // + 10 = 2085.
  EXPECT_EQ(e.playhead, 2085);

  e.open_go_to_timecode(ui_);
  type(e, "1.5f");
  // Part of a frame is no valid position. The dialog stays open with its text entry, so the value
  // can be typed again at once.
  key(e, KeyKind::Enter);
  ASSERT_NE(e.modal.get<Modal::GoToTimecode>(), nullptr);
  EXPECT_TRUE(e.modal.get<Modal::GoToTimecode>()->error);
  EXPECT_TRUE(ui_.text_edit.has_value());
  type(e, "+10f");  // replaces the selected text and hides the error
  EXPECT_FALSE(e.modal.get<Modal::GoToTimecode>()->error);
  key(e, KeyKind::Enter);
  // A leading plus counts from the playhead: 2085 + 10.
  EXPECT_EQ(e.playhead, 2095);
  // A press outside the card closes without reading.
  e.open_go_to_timecode(ui_);
  type(e, "0");
  click(e, 10, 10);
  EXPECT_TRUE(e.modal.is_none());
  EXPECT_EQ(e.playhead, 2095);
}

// Recovery files named 0 … n-1 with their side files, as entries.
std::vector<RecoveryEntry> recovery_files(const std::filesystem::path& dir, int n) {
  std::vector<RecoveryEntry> out;
  for (int i = 0; i < n; ++i) {
    RecoveryEntry entry;
    entry.path = dir / (std::to_string(i) + ".autosave.zinvo");
    entry.name = "Project " + std::to_string(i);
    entry.age = 60.0 * i;
    // Three files are written for an entry, so a later check for an empty folder also proves that
    // the side files were removed.
    zinvo::testing::write_file(entry.path, "{}");
    zinvo::testing::write_file(recovery_origin_path(entry.path), "/x.zinvo");
    zinvo::testing::write_file(recovery_lock_path(entry.path), "");
    out.push_back(entry);
  }
  return out;
}

TEST_F(DialogsModalTest, RecoveryRowsDiscardAndRecover) {
  const auto dir = dir_ / "autosave";
  // Seven files: five rows, and Discard All removes all seven.
  {
    Editor e = make();
    e.modal.kind = Modal::RecoverUnsaved{recovery_files(dir, 7)};
    // Five rows make a card from y = 79 to 521, and Discard All lies 33 pixels above its bottom
    // edge. The empty folder shows that the two files without a row go as well.
    click(e, 207, 488);
    EXPECT_TRUE(e.modal.is_none());
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  // One file: no Discard All; its Discard closes the dialog.
  {
    Editor e = make();
    e.modal.kind = Modal::RecoverUnsaved{recovery_files(dir, 1)};
    click(e, 207, 364);  // where Discard All would be
    EXPECT_FALSE(e.modal.is_none());
    // The card's top at 203, 72 down to the first row and 27 into it. Each further row adds 62 to
    // the height, which moves the centred card's top up by 31.
    click(e, 599, 203 + 72 + 27);
    EXPECT_TRUE(e.modal.is_none());
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  // Recovering one of three leaves the other two on disk.
  for (bool readable : {true, false}) {
    std::vector<std::filesystem::path> restored;
    EditorHooks hooks;
    // Records the path and reports success or failure as the round asks; it reads and deletes
    // nothing.
    hooks.restore_recovered_project = [&](Editor&, const std::filesystem::path& p) {
      restored.push_back(p);
      return readable;
    };
    Editor e = make(std::move(hooks));
    const auto entries = recovery_files(dir, 3);
    e.modal.kind = Modal::RecoverUnsaved{entries};
    // With three rows the top is at 203 - 2 × 31 = 141; adding 62 skips the first row.
    click(e, 509, 141 + 72 + 62 + 27);  // the second row's Recover
    EXPECT_TRUE(e.modal.is_none());
    EXPECT_EQ(restored, std::vector<std::filesystem::path>{entries[1].path});
    EXPECT_EQ(e.status->text, readable ? "Recovered “Project 1” — save it to keep it"
                                       : "That recovery file could not be read");
    EXPECT_EQ(e.status->error, !readable);
    // The recovered entry is checked as well: the dialog doesn't delete its file, whether or not
    // it could be read.
    for (const auto& entry : entries) EXPECT_TRUE(std::filesystem::exists(entry.path));
    std::filesystem::remove_all(dir);
  }
}

TEST_F(DialogsModalTest, TimelineSettingsRetimesAsOneStepAndAlwaysFits) {
  Editor e = make();
  const std::uint32_t id = e.project.place_clip(0, clip_at(1, 0, 50));
  e.project.markers.push_back(Marker{30, 0, ""});
  // The width is a fraction on purpose and must come out as 1920. The last value selects 50 fps.
  e.modal.kind = Modal::TimelineSettings{1919.6f, 1080, 5};
  click(e, 558, 432);
  EXPECT_TRUE(e.modal.is_none());
  EXPECT_EQ(e.project.settings, (Settings{1920, 1080, 50, 1}));
  // Times in seconds are kept while the rate doubles: the clip's 2 seconds go from 50 to 100
  // frames, the marker's 1.2 seconds from 30 to 60.
  EXPECT_EQ(e.project.clip(id)->len, 100);
  EXPECT_EQ(e.project.markers[0].at, 60);
  EXPECT_EQ(e.history.undo.size(), 1u);
  EXPECT_TRUE(e.fit_pending);
  EXPECT_EQ(e.status->text, "Timeline is now 1920×1080");
  // The same format again: no undo step, still a fit and the message.
  e.fit_pending = false;
  // Cleared so that the checks below can't pass on what the first round left behind.
  e.status.reset();
  e.modal.kind = Modal::TimelineSettings{1920, 1080, 5};
  click(e, 558, 432);
  EXPECT_EQ(e.history.undo.size(), 1u);
  EXPECT_TRUE(e.fit_pending);
  EXPECT_EQ(e.status->text, "Timeline is now 1920×1080");
}

TEST_F(DialogsModalTest, SaveProjectSavesTheCompletedPathAndAsksBeforeReplacing) {
  struct Save {
    std::filesystem::path path;
    bool pack;
  };
  std::vector<Save> saves;
  std::optional<std::filesystem::path> browsed;
  EditorHooks hooks;
  // Only records the call. No file is written, so the second case for Cut.zinvo doesn't meet one
  // left by the first.
  hooks.save_project_file = [&](Editor&, const std::filesystem::path& p, bool pack, bool) {
    saves.push_back({p, pack});
    return true;
  };
  hooks.pick_save_path = [&](Editor&) { return browsed; };
  int asked = 0;
  std::optional<std::size_t> answer;
  // Counts the questions and gives the answer of the current case: 0 replaces the file, 1 refuses,
  // and no value means that the box was closed unanswered.
  set_message_box_hook([&](const MessageBoxRequest&) {
    ++asked;
    return answer;
  });
  Editor e = make(std::move(hooks));
  const auto other = dir_ / "Other.zinvo";
  zinvo::testing::write_file(other, "{}");
  struct Case {
    std::string location;
    std::optional<std::size_t> answer;
    bool browse;
    std::optional<std::filesystem::path> saved;
    int asked;
  };
  // A missing extension is added and one in capitals becomes lower case. A blank location neither
  // saves nor asks, and an existing file is replaced only after answer 0.
  const Case cases[] = {
      {(dir_ / "Cut").string(), std::nullopt, false, dir_ / "Cut.zinvo", 0},
      {(dir_ / "Cut.ZINVO").string(), std::nullopt, false, dir_ / "Cut.zinvo", 0},
      {"   ", std::nullopt, false, std::nullopt, 0},
      {other.string(), std::nullopt, false, std::nullopt, 1},  // unanswered counts as No
      {other.string(), 1, false, std::nullopt, 1},
      {other.string(), 0, false, other, 1},
      {"", std::nullopt, true, other, 0},  // chosen in Browse, whose dialog asked
  };
  for (const Case& c : cases) {
    saves.clear();
    asked = 0;
    answer = c.answer;
    browsed = other;
    e.modal.kind = Modal::SaveProject{true, c.location, ""};
    // Browse puts the picked path in the empty location, and Save then uses it without a second
    // question.
    if (c.browse) click(e, 597, 257);
    click(e, 588, 398);
    EXPECT_EQ(asked, c.asked) << c.location;
    if (c.saved) {
      EXPECT_TRUE(e.modal.is_none()) << c.location;
      ASSERT_EQ(saves.size(), 1u) << c.location;
      EXPECT_EQ(saves[0].path, *c.saved);
      EXPECT_TRUE(saves[0].pack);
    } else {
      // After a refusal the dialog stays open, so another name can be given.
      EXPECT_FALSE(e.modal.is_none()) << c.location;
      EXPECT_TRUE(saves.empty()) << c.location;
    }
  }
  // A folder, or a location without a file name, is refused with a word.
  for (const std::string& folder : {dir_.string(), dir_.string() + "/"}) {
    saves.clear();
    e.status.reset();
    e.modal.kind = Modal::SaveProject{true, folder, ""};
    click(e, 588, 398);
    EXPECT_FALSE(e.modal.is_none()) << folder;
    EXPECT_TRUE(saves.empty()) << folder;
    ASSERT_TRUE(e.status) << folder;
    EXPECT_EQ(e.status->text, "Choose a file name");
    EXPECT_TRUE(e.status->error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".zinvo"));
  // The project's own file is replaced without a question, with Enter.
  e.project_path = other;
  saves.clear();
  asked = 0;
  e.modal.kind = Modal::SaveProject{false, other.string(), ""};
  key(e, KeyKind::Enter);
  EXPECT_EQ(asked, 0);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_FALSE(saves[0].pack);
}

TEST_F(DialogsModalTest, CardsDrawOverTheDarkenedWindow) {
  Editor e = make();
  Media interview;
  interview.id = 1;
  interview.name = "interview.mp4";
  e.project.media.push_back(interview);
  const std::uint32_t id = e.project.place_clip(0, clip_at(1, 0, 100));
  std::vector<RecoveryEntry> entries = recovery_files(dir_ / "autosave", 2);
  // Gives the second row an origin and a greater age, so the picture shows two different rows.
  entries[1].origin = "/home/u/Cut.zinvo";
  entries[1].age = 4000;
  struct Card {
    std::string name;
    // For a centred card this is half of what its height leaves free: Clip Speed is 250 high, so
    // (600 - 250) / 2 = 175.
    float top;  // the card's top edge in this window
    std::function<void()> open;
  };
  const Card cards[] = {
      {"clip_speed", 175,
       [&] {
         e.modal.kind = Modal::ClipSpeed{true, id, 100};
       }},
      {"remove_silences", 150, [&] { e.modal.kind = Modal::RemoveSilences{}; }},
      {"palette", 72, [&] { e.open_command_palette(ui_); }},
      {"go_to", 212, [&] { e.open_go_to_timecode(ui_); }},
      {"recover", 172, [&] { e.modal.kind = Modal::RecoverUnsaved{entries}; }},
      {"timeline_settings", 135,
       [&] {
         e.modal.kind = Modal::TimelineSettings{1920, 1080, 2};
       }},
      {"save_project", 169,
       [&] {
         e.modal.kind = Modal::SaveProject{false, "/home/u/Cut.zinvo", ""};
       }},
  };
  const Color card = ui_.theme.color(1);
  for (const Card& c : cards) {
    c.open();
    frame(e);
    const auto corner = render(e, c.name, Vec2{5, 595});
    // Six pixels below the top edge in the middle of the window, while the corner probe above lies
    // outside the cards.
    const auto inside = render(e, c.name, Vec2{400, c.top + 6});
    // Black at half alpha over the window's background; the card's own base
    // colour, slightly shaded, near its top.
    EXPECT_LT(corner[0], 10) << c.name;
    // Compares the blue channel, byte 2 of the pixel and bits 16 to 23 of the packed colour, with
    // room for the shading.
    EXPECT_NEAR(inside[2], (card >> 16) & 0xff, 8) << c.name;
    EXPECT_FALSE(e.modal.is_none()) << c.name;
  }
}

}  // namespace
}  // namespace zinvo
