// The main window: its layout arithmetic, the inspector's summary texts, the
// menu bar's rows and its opening and switching, the export window's
// derived values, an export run to its end, and the status toast.
#include "zinvo/app/window.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "gpu_context_fixture.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

TEST(WindowLayout, ColumnsRowsAndClamps) {
  struct Case {
    float w, h, left_w, right_w, top_frac;
    float left, right, middle, top;  // clamped sizes and the viewer's width
  };
  const Case cases[] = {
      // 1600 wide: both widths stay, a 908 px middle column (viewer inset 3 each side).
      {1600, 940, 350, 330, 0.58f, 350, 330, 902, 0.58f * 900},
      // 960 wide: S = 528 clamps 350 to 268 and 330 to 260.
      {960, 940, 350, 330, 0.58f, 268, 260, 414, 0.58f * 900},
      // Top row at least 220 and the timeline at least 200.
      {1600, 940, 350, 330, 0.1f, 350, 330, 902, 220},
      {1600, 940, 350, 330, 0.95f, 350, 330, 902, 700},
      // 960 × 600 at ui_scale 2: H = 260, no valid split; the row takes its share.
      {480, 300, 350, 330, 0.58f, 260, 260, 0, 0.58f * 260},
      // Lower than the menu bar: nothing negative.
      {480, 20, 350, 330, 0.58f, 260, 260, 0, 0},
  };
  for (const Case& c : cases) {
    float lw = c.left_w, rw = c.right_w;
    const WindowLayout l = window_layout({0, 0, c.w, c.h}, lw, rw, c.top_frac, false);
    const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(lw, c.left) << at;
    EXPECT_EQ(rw, c.right) << at;
    EXPECT_FLOAT_EQ(l.viewer.w, c.middle) << at;
    EXPECT_FLOAT_EQ(l.top, c.top) << at;
    for (const Rect& r : {l.browser, l.viewer, l.inspector, l.timeline, l.status, l.bar}) {
      EXPECT_GE(r.w, 0) << at;
      EXPECT_GE(r.h, 0) << at;
    }
  }
  // The status strip grows from 6 to 22 px with the performance figures.
  float lw = 350, rw = 330;
  EXPECT_EQ(window_layout({0, 0, 1600, 940}, lw, rw, 0.5f, false).main_h, 940 - 34 - 6);
  EXPECT_EQ(window_layout({0, 0, 1600, 940}, lw, rw, 0.5f, true).main_h, 940 - 34 - 22);
}

TEST(WindowLayout, SplitterDragsStopAtTheirLimits) {
  float lw = 350, rw = 330;
  const WindowLayout l = window_layout({0, 0, 1600, 940}, lw, rw, 0.58f, false);
  EXPECT_EQ(dragged_left_width(l, 5000, rw), l.share - rw);
  EXPECT_EQ(dragged_left_width(l, -100, rw), 240);
  EXPECT_EQ(dragged_left_width(l, l.x0 + 500, rw), 500);
  EXPECT_EQ(dragged_right_width(l, -5000, lw), l.share - lw);
  EXPECT_EQ(dragged_right_width(l, 5000, lw), 260);
  EXPECT_EQ(dragged_top_frac(l, 0, 0.58f), 0.25f);
  EXPECT_EQ(dragged_top_frac(l, 5000, 0.58f), 0.8f);
  EXPECT_GE(0.25f * l.main_h, 220);
}

TEST(WindowLayout, SummaryTexts) {
  EXPECT_EQ(frame_rate_text(30000, 1001), "29.97");
  EXPECT_EQ(frame_rate_text(30, 1), "30");
  EXPECT_EQ(frame_rate_text(24000, 1001), "23.976");
  EXPECT_EQ(frame_rate_text(25, 0), "25");
  EXPECT_EQ(frame_rate_text(0, 1), "1");  // a 0 part counts as 1
  const Settings s{1920, 1080, 30, 1};
  EXPECT_EQ(frame_count_text(s, 45, 1), "45");
  EXPECT_EQ(frame_count_text(s, 45, 2), "1.50 s");
  EXPECT_EQ(frame_count_text(Settings{1920, 1080, 0, 1}, 45, 2), "45.00 s");
  EXPECT_EQ(decode_level_label(1), "½");
  EXPECT_EQ(decode_level_label(9), "⅛");
}

// ---------------------------------------------------------------------------
// Menu rows
// ---------------------------------------------------------------------------

const MenuBarItem* row(const MenuBarMenu& m, std::string_view label) {
  for (const MenuBarItem& r : m.rows) {
    if (r.label == label) return &r;
  }
  return nullptr;
}

TEST(MenuBar, TheProjectTitleKeepsClearOfTheMenusAndTheButtons) {
  struct Case {
    const char* name;
    float bar_w, menus_end, controls_x, text_w;
    Rect box;
  };
  const Case cases[] = {
      {"centred on a wide bar", 1600, 416, 1462, 80, {760, 0, 80, 34}},
      {"at most 400 wide", 1600, 416, 1462, 900, {600, 0, 400, 34}},
      // The smallest window: centred, the title would run under "Help".
      {"moved right of the menus", 961, 416, 823, 300, {428, 0, 300, 34}},
      {"cut to the room between", 961, 416, 823, 500, {428, 0, 383, 34}},
      {"short enough to stay centred", 961, 416, 823, 100, {430.5f, 0, 100, 34}},
      {"short of the banner", 961, 416, 600, 200, {428, 0, 160, 34}},
      {"no room at all", 400, 416, 262, 100, {428, 0, 0, 34}},
  };
  for (const Case& c : cases) {
    const Rect box = menu_bar_title_box({0, 0, c.bar_w, 34}, c.menus_end, c.controls_x, c.text_w);
    EXPECT_EQ(box.x, c.box.x) << c.name;
    EXPECT_EQ(box.w, c.box.w) << c.name;
    EXPECT_EQ(box.y, c.box.y) << c.name;
    EXPECT_EQ(box.h, c.box.h) << c.name;
  }
}

TEST(MenuBar, FileMenuAndRecentProjects) {
  Editor e;
  auto menus = menu_bar_menus(e);
  ASSERT_EQ(menus[0].title, "File");
  EXPECT_EQ(menus[0].rows.size(), 12u);
  EXPECT_EQ(menus[0].rows[4].label, "-");
  EXPECT_FALSE(menus[0].rows[4].enabled);
  for (int i = 0; i < 10; ++i) e.prefs.recent.push_back("/p/r" + std::to_string(i) + ".zinvo");
  menus = menu_bar_menus(e);
  ASSERT_EQ(menus[0].rows.size(), 12u + 1 + 8);
  const MenuBarItem& third = menus[0].rows[8 + 1 + 2];
  EXPECT_EQ(third.label, "Open Recent: r2");
  EXPECT_EQ(third.command.kind, 1);
  EXPECT_EQ(third.command.recent_index, 2u);
  EXPECT_TRUE(third.shortcut.empty());
  EXPECT_EQ(recent_project_stem("/x/a.b.zinvo"), "a.b");
  EXPECT_EQ(recent_project_stem("/x/.zinvo"), ".zinvo");
  EXPECT_EQ(recent_project_stem("/x/plain/"), "plain");
  EXPECT_EQ(recent_project_stem("/"), "");
}

TEST(MenuBar, EnabledAndCheckedRowsFollowTheState) {
  Editor e;
  e.keymap = Keymap::build(0, {});
  auto menus = menu_bar_menus(e);
  const MenuBarMenu& edit = menus[1];
  EXPECT_EQ(edit.rows.size(), 15u);
  EXPECT_FALSE(row(edit, "Undo")->enabled);
  EXPECT_FALSE(row(edit, "Redo")->enabled);
  EXPECT_EQ(menus[2].rows.size(), 18u);
  EXPECT_EQ(menus[3].rows.size(), 23u);
  EXPECT_EQ(menus[5].rows.size(), 8u);
  EXPECT_EQ(menus[6].rows.size(), 3u);
  EXPECT_EQ(row(edit, "Undo")->shortcut, "Ctrl+Z");

  e.history.undo.push_back(e.project);
  e.timeline.selected_gap = TrackGap{0, 10, 20};
  menus = menu_bar_menus(e);
  EXPECT_TRUE(row(menus[1], "Undo")->enabled);
  EXPECT_FALSE(row(menus[1], "Redo")->enabled);
  for (const char* label : {"Delete", "Ripple Delete"}) EXPECT_TRUE(row(menus[1], label)->enabled);
  for (const char* label : {"Cut", "Copy", "Duplicate", "Deselect All"}) {
    EXPECT_FALSE(row(menus[1], label)->enabled) << label;
  }
  EXPECT_FALSE(row(menus[1], "Paste at Playhead")->enabled);
  e.clipboard.emplace_back();
  EXPECT_TRUE(row(menu_bar_menus(e)[1], "Paste at Playhead")->enabled);

  // Exactly one ingest quality is marked; the toggles carry their state.
  e.prefs.quality = 3;
  e.snapping = false;
  e.viewer.show_grid = true;
  menus = menu_bar_menus(e);
  int marked = 0;
  for (const MenuBarItem& r : menus[4].rows) marked += r.check == 1;
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(menus[4].rows[3].check, 1);
  EXPECT_EQ(menus[4].rows[3].command.kind, 2);
  EXPECT_EQ(menus[4].rows[3].command.value, 3);
  EXPECT_EQ(row(menus[3], "Snapping")->check, 0);
  EXPECT_EQ(row(menus[3], "Play / Pause")->check, 2);
  EXPECT_EQ(row(menus[5], "Grid")->check, 1);

  // Without a chord for settings the tooltip keeps its empty parentheses.
  EXPECT_EQ(settings_button_tooltip(Keymap::build(0, {{"settings", {}}})), "Settings ()");
  // The title marks unsaved changes.
  e.project = Project::new_project("Film", Settings{1920, 1080, 30, 1});
  e.saved = e.project;
  EXPECT_EQ(project_title(e), "Film");
  e.project.place_clip(0, Clip{});
  EXPECT_EQ(project_title(e), "Film  •");
}

// ---------------------------------------------------------------------------
// Export window values
// ---------------------------------------------------------------------------

TEST(ExportWindowValues, RatesSizesAndJobSettings) {
  const Settings hd{1920, 1080, 30, 1};
  ExportWindow w;
  const float base = export_base_rate(0, export_output_size(w, hd), hd);
  EXPECT_EQ(base, 6);
  EXPECT_EQ(export_factor_rate(base, 2.0f), 12);
  // YouTube 4K: H.265 at 2160 lines.
  const ExportPreset& yt = kExportPresets[2];
  w.codec = yt.codec;
  w.resolution = yt.resolution;
  EXPECT_EQ(export_output_size(w, hd), (std::pair{3840u, 2160u}));
  EXPECT_EQ(
      export_factor_rate(export_base_rate(yt.codec, export_output_size(w, hd), hd), yt.factor), 21);
  // Discord: 10 MB over 60 s with audio, a 0.2 s timeline counts 0.5 s, and
  // ten minutes hit the 0.2 floor.
  EXPECT_FLOAT_EQ(export_capped_rate(10, 1800, hd, true), 1.06f);
  EXPECT_FLOAT_EQ(export_capped_rate(10, 6, hd, true), export_capped_rate(10, 15, hd, true));
  EXPECT_FLOAT_EQ(export_capped_rate(10, 18000, hd, true), 0.2f);
  // A 0 rate counts as 1 fps: 1800 frames are half an hour, at the floor.
  EXPECT_FLOAT_EQ(export_capped_rate(10, 1800, Settings{1920, 1080, 0, 1}, false), 0.2f);
  // 1280 × 536 at 480 lines.
  w.resolution = 5;
  EXPECT_EQ(export_output_size(w, Settings{1280, 536, 30, 1}), (std::pair{1146u, 480u}));
  // Lossless sends the own codec; the bit rate saturates.
  w.quality = kQualityLossless;
  w.mbps = 1e9f;
  w.audio = false;
  const ExportJobSettings js = export_job_settings(w, hd);
  EXPECT_EQ(js.codec, 3);
  EXPECT_EQ(js.bitrate, 4294967295u);
  EXPECT_EQ(js.audio_bitrate, 0u);
  EXPECT_FALSE(js.ten_bit);
}

TEST(ExportWindowValues, RangeOfferedOnlyWithOrderedMarks) {
  Editor e;
  e.project = Project::new_project("x", Settings{1920, 1080, 30, 1});
  Clip c;
  c.len = 90;
  e.project.place_clip(0, c);
  e.export_window.range = 1;
  EXPECT_FALSE(export_marks_usable(e));
  EXPECT_EQ(export_range(e.export_window, e), (std::pair<std::int64_t, std::int64_t>{0, 90}));
  e.in_mark = 40;
  e.out_mark = 10;
  EXPECT_FALSE(export_marks_usable(e));
  e.out_mark = 60;
  EXPECT_TRUE(export_marks_usable(e));
  EXPECT_EQ(export_range(e.export_window, e), (std::pair<std::int64_t, std::int64_t>{40, 60}));
}

// ---------------------------------------------------------------------------
// In-process frames
// ---------------------------------------------------------------------------

class WindowFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zinvo::testing::make_temp_dir("window");
    setenv("HOME", dir_.c_str(), 1);
    setenv("ZINVO_SETTINGS", (dir_ / "settings.json").c_str(), 1);
    setenv("ZINVO_AUTOSAVE_DIR", (dir_ / "autosave").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<std::string> args = {"--shot", (dir_ / "x.png").string()};
    editor_.emplace(Editor::create(test::shared_gpu(), args));
    renderer_.emplace(std::move(*UiRenderer::create(
        test::shared_gpu().device, test::shared_gpu().queue, gpu::TextureFormat::Rgba8Unorm)));
  }

  void frame() {
    t_ += 0.03;
    ui_.time = t_;
    auto encoder = test::shared_gpu().device.create_command_encoder();
    ui_.begin_frame(1600, 940, 1);
    editor_->update_frame(ui_, test::shared_gpu(), *renderer_, encoder);
    ui_.end_frame();
    (void)test::shared_gpu().queue.submit(encoder.finish());
    input::end_of_frame(ui_);
  }
  void press_at(float x, float y) {
    input::pointer_moved(ui_, x, y);
    ms_ += 1000;
    input::button_down(ui_, kPrimary, ms_);
    frame();
    input::button_up(ui_, kPrimary);
    frame();
  }
  bool menu_open(std::size_t i) const {
    return ui_.popup_open && ui_.popup_id == child_id(0x5A4D'454E'5542'4152, i);
  }

  std::filesystem::path dir_;
  std::optional<Editor> editor_;
  std::optional<UiRenderer> renderer_;
  Ui ui_;
  double t_ = 10;
  std::uint64_t ms_ = 0;
};

TEST_F(WindowFrames, MenusOpenOnPressSwitchOnHoverAndClose) {
  frame();
  // The press opens File before the release.
  input::pointer_moved(ui_, 98, 17);
  input::button_down(ui_, kPrimary, ms_ += 1000);
  frame();
  EXPECT_TRUE(menu_open(0));
  input::button_up(ui_, kPrimary);
  frame();
  EXPECT_TRUE(menu_open(0));
  // Hovering Edit switches without a press.
  input::pointer_moved(ui_, 124, 17);
  frame();
  frame();
  EXPECT_TRUE(menu_open(1));
  // A press on the empty bar inside the keep-open strip holds it.
  press_at(500, 17);
  EXPECT_TRUE(menu_open(1));
  // A press on its own title closes it; another press reopens; Escape closes.
  press_at(124, 17);
  EXPECT_FALSE(ui_.popup_open);
  press_at(124, 17);
  EXPECT_TRUE(menu_open(1));
  input::key_down(ui_, KeyKind::Escape, 0, 0, false);
  frame();
  EXPECT_FALSE(ui_.popup_open);
  // A press elsewhere closes too.
  press_at(98, 17);
  EXPECT_TRUE(menu_open(0));
  press_at(800, 600);
  EXPECT_FALSE(ui_.popup_open);
}

TEST_F(WindowFrames, TheToastExpiresByKind) {
  for (const auto& [error, life] : {std::pair{false, 3.0}, std::pair{true, 6.0}}) {
    frame();
    const double set_at = t_;
    editor_->set_status("note", error, set_at);
    t_ = set_at + life - 0.1 - 0.03;
    frame();
    EXPECT_TRUE(editor_->status.has_value()) << error;
    t_ = set_at + life + 0.1 - 0.03;
    frame();
    EXPECT_FALSE(editor_->status.has_value()) << error;
  }
}

TEST_F(WindowFrames, ARefusedRestartFromTheBannerKeepsItsInformationKind) {
  Editor& e = *editor_;
  e.update_available = true;  // the banner shows
  e.exe_path = "/bin/true";
  e.jobs.export_running = true;
  frame();
  press_at(1440, 17);  // the banner's right end, 148 px from the window's
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, "Restart when the export or save finishes");
  EXPECT_FALSE(e.status->error);
  EXPECT_FALSE(e.quit_requested);
  e.jobs.export_running = false;
}

// The result of Export Still Frame comes after a Save dialog that may have
// been open for seconds: it is timed from the frame after the dialog, and
// shows for its full time.
TEST_F(WindowFrames, AStillsResultShowsForItsFullTimeAfterALongDialog) {
  Editor& e = *editor_;
  e.hooks.pick_save_path = [this](Editor&) { return dir_ / "still.png"; };
  frame();
  // Nothing is at the playhead; the dialog was open for 8 s.
  e.run_action(Action::ExportStill, ui_, test::shared_gpu());
  t_ += 8;
  frame();
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, "Nothing to export at the playhead");
  EXPECT_TRUE(e.status->error);
  const double shown_at = t_;
  t_ = shown_at + 6 - 0.1 - 0.03;
  frame();
  EXPECT_TRUE(e.status);
  t_ = shown_at + 6 + 0.1 - 0.03;
  frame();
  EXPECT_FALSE(e.status);
}

// The viewer's tooltip, asked for in the frame a dialog opens in, is not
// drawn over the dialog.
TEST_F(WindowFrames, NoTooltipOfThePanelsOverAnOpenDialog) {
  Editor& e = *editor_;
  Clip c;
  c.len = 90;
  c.gen = Generator{Rgb{0.2f, 0.4f, 0.6f}};
  e.project.place_clip(0, c);
  input::pointer_moved(ui_, 810, 250);   // on the viewer's picture
  for (int i = 0; i < 30; ++i) frame();  // past the tooltip's delay
  ASSERT_FALSE(ui_.layers[kLayerTop].vertices.empty()) << "the tooltip shows without a dialog";
  e.run_action(Action::SaveAs, ui_, test::shared_gpu());
  ASSERT_TRUE(e.modal.get<Modal::SaveProject>());
  frame();
  EXPECT_TRUE(ui_.layers[kLayerTop].vertices.empty());
  frame();
  EXPECT_TRUE(ui_.layers[kLayerTop].vertices.empty());
}

// A drag under way when a key opens the export window goes on to its
// release (the panels beneath see the pointer only for it); a new press is
// the window's.
TEST_F(WindowFrames, ADragUnderWayWhenTheExportWindowOpensGoesOnToItsRelease) {
  Editor& e = *editor_;
  frame();
  // The left splitter sits on the left column's edge (6 + 350).
  input::pointer_moved(ui_, 356, 200);
  input::button_down(ui_, kPrimary, ms_ += 1000);
  frame();
  input::pointer_moved(ui_, 380, 200);
  frame();
  EXPECT_FLOAT_EQ(e.left_w, 374);
  e.open_export_window();
  input::pointer_moved(ui_, 420, 200);
  frame();
  EXPECT_FLOAT_EQ(e.left_w, 414);
  input::button_up(ui_, kPrimary);
  frame();
  // Pressed again under the window, the splitter stays.
  input::pointer_moved(ui_, 420, 200);
  input::button_down(ui_, kPrimary, ms_ += 1000);
  frame();
  input::pointer_moved(ui_, 460, 200);
  frame();
  input::button_up(ui_, kPrimary);
  frame();
  EXPECT_FLOAT_EQ(e.left_w, 414);
  EXPECT_TRUE(e.export_window.open);
}

// Runs frames until the export leaves Running (at most about a minute).
void wait_export(Editor& e, const std::function<void()>& frame) {
  for (int i = 0;
       i < 2000 && std::holds_alternative<ExportState::Running>(e.export_window.job.state); ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(WindowFrames, ExportRunsToDoneAndCancelReportsTheJobsMessage) {
  Editor& e = *editor_;
  e.project.settings = Settings{64, 48, 30, 1};
  Clip c;
  c.len = 12;
  c.gen = Generator{Rgb{1, 0, 0}};
  e.project.place_clip(0, c);
  e.export_window.quality = kQualityLossless;
  e.export_window.audio = false;
  e.export_window.path = "  " + (dir_ / "out" / "small.znv").string() + " ";
  e.export_window.open = true;
  e.prefs.reveal_export = false;  // no file manager
  frame();
  e.start_export(test::shared_gpu());
  EXPECT_TRUE(e.jobs.export_running);
  wait_export(e, [&] { frame(); });
  const auto* done = std::get_if<ExportState::Done>(&e.export_window.job.state);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->frames, 12u);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "small.znv"));

  // A cancel before the first frame ends the job with its own message.
  e.start_export(test::shared_gpu());
  e.jobs.export_cancel->store(true);
  wait_export(e, [&] { frame(); });
  const auto* failed = std::get_if<ExportState::Failed>(&e.export_window.job.state);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, kExportCancelled);

  // An empty range starts nothing.
  e.project.tracks = Project::new_project("x", e.project.settings).tracks;
  e.start_export(test::shared_gpu());
  EXPECT_FALSE(e.jobs.export_running);
  failed = std::get_if<ExportState::Failed>(&e.export_window.job.state);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "The timeline is empty.");
}

// An export whose file is one of the project's media files or their cache
// containers (by its name or through a link) is refused before it starts,
// in the job area, and leaves the file as it was.
TEST_F(WindowFrames, AnExportOverAMediaFileOrItsCacheIsRefused) {
  Editor& e = *editor_;
  e.project.settings = Settings{64, 48, 30, 1};
  Clip c;
  c.len = 12;
  c.gen = Generator{Rgb{1, 0, 0}};
  e.project.place_clip(0, c);
  e.export_window.audio = false;
  e.export_window.open = true;
  const std::filesystem::path source = dir_ / "media" / "trip.mp4",
                              cache = dir_ / "media" / "trip-cache.znv";
  zinvo::testing::write_file(source, "the source");
  zinvo::testing::write_file(cache, "the cache");
  std::filesystem::create_symlink(cache, dir_ / "media" / "to-cache.znv");
  Media m;
  m.id = 7;
  m.source = source;
  m.cache = cache;
  e.project.media.push_back(m);
  frame();
  struct Case {
    std::filesystem::path path;
    std::string message;
  };
  const Case cases[] = {
      {source, source.string() + " is a media file of the project"},
      {cache, cache.string() + " is the cache of a media file of the project"},
      {dir_ / "media" / "to-cache.znv",
       (dir_ / "media" / "to-cache.znv").string() + " is the cache of a media file of the project"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    for (const std::size_t quality : {kQualityLossless, std::size_t{1}}) {
      e.export_window.quality = quality;
      e.export_window.path = k.path.string();
      e.start_export(test::shared_gpu());
      EXPECT_FALSE(e.jobs.export_running);
      const auto* failed = std::get_if<ExportState::Failed>(&e.export_window.job.state);
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->message, k.message);
    }
  }
  EXPECT_EQ(zinvo::testing::read_file(source), "the source");
  EXPECT_EQ(zinvo::testing::read_file(cache), "the cache");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "media"),
                          std::filesystem::directory_iterator()),
            3);
}

// Closing the editor while an export runs (the window's close, SIGTERM)
// ends in shutdown: the job is cancelled and its staged file removed before
// the process ends; a file that was at the target stays as it was.
TEST_F(WindowFrames, ShutdownCancelsARunningExportAndRemovesItsStagedFile) {
  Editor& e = *editor_;
  e.project.settings = Settings{64, 48, 30, 1};
  Clip c;
  c.len = 1000000;
  c.gen = Generator{Rgb{0, 1, 0}};
  e.project.place_clip(0, c);
  e.export_window.audio = false;
  const std::filesystem::path out = dir_ / "close" / "long.mp4";
  std::filesystem::create_directories(out.parent_path());
  zinvo::testing::write_file(out, "precious");
  e.export_window.path = out.string();
  e.export_window.open = true;
  frame();
  e.start_export(test::shared_gpu());
  ASSERT_TRUE(e.jobs.export_running);
  const auto staged = [&] {
    for (const auto& f : std::filesystem::directory_iterator(out.parent_path()))
      if (f.path().extension() == ".part") return true;
    return false;
  };
  for (int i = 0; i < 3000 && !staged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(staged());
  e.shutdown();
  EXPECT_FALSE(e.jobs.export_running);
  EXPECT_FALSE(staged());
  EXPECT_EQ(zinvo::testing::read_file(out), "precious");
}

}  // namespace
}  // namespace zinvo
