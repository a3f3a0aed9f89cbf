// The viewer panel: its texts and placements as plain functions, and whole
// frames of the panel driven through the input contract (start screen,
// picture selection, scrub bar, transport buttons and the two popups).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "gpu_context_fixture.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/testing/support.hpp"
#include "zinvo/ui/input.hpp"

namespace zinvo {
namespace {

TEST(ViewerText, HeaderReadoutAndStep) {
  struct Case {
    Settings s;
    std::string header;
    std::int64_t step;
  };
  const Case cases[] = {
      {{1920, 1080, 25, 1}, "1920 \u00d7 1080  \u00b7  25 fps", 125},
      {{1920, 1080, 24000, 1001}, "1920 \u00d7 1080  \u00b7  23.976 fps", 120},
      {{1280, 720, 30, 0}, "1280 \u00d7 720  \u00b7  30 fps", 150},  // denominator 0 read as 1
      {{1920, 1080, 30000, 1001}, "1920 \u00d7 1080  \u00b7  29.970 fps", 150},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(viewer::header_text(c.s), c.header);
    EXPECT_EQ(viewer::step_frames(c.s), c.step) << c.header;
  }
  const Settings s{1920, 1080, 30, 1};
  EXPECT_EQ(viewer::time_text(s, 45, 1), "45");
  EXPECT_EQ(viewer::time_text(s, 45, 2), "1.50 s");
  EXPECT_EQ(viewer::time_text(s, 45, 0), format_timecode(30, 1, 45));
}

TEST(ViewerText, CentreGroupAndScrubFrames) {
  struct Case {
    float width;  // the card's width; the bar is inset by 10 on each side
    float tw, w6;
    viewer::CentreGroup want;
  };
  const Case cases[] = {
      {900, 100, 80, {450, true, true}},
      {640, 100, 120, {320, true, false}},  // the duration would push it too far right
      {560, 100, 80, {280, false, false}},  // compact, centred
      {300, 100, 80, {150, false, false}},  // compact stays centred over the readout
      {700, 250, 80, {382, true, false}},   // pushed right of the readout
  };
  for (const Case& c : cases) {
    const viewer::CentreGroup g = viewer::centre_group(10, c.width - 10, c.width / 2, c.tw, c.w6);
    EXPECT_FLOAT_EQ(g.c, c.want.c) << c.width;
    EXPECT_EQ(g.full, c.want.full) << c.width;
    EXPECT_EQ(g.duration, c.want.duration) << c.width;
  }
  EXPECT_EQ(viewer::scrub_frame(60, 10, 100, 300), 150);
  EXPECT_EQ(viewer::scrub_frame(-50, 10, 100, 300), 0);
  EXPECT_EQ(viewer::scrub_frame(500, 10, 100, 300), 300);
  EXPECT_EQ(viewer::scrub_frame(60, 10, 0, 300), 300);  // no width: pointer past the end
  EXPECT_EQ(viewer::scrub_frame(NAN, 10, 100, 300), 0);
  EXPECT_EQ(viewer::to_frame(1e30), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(viewer::to_u32(-4), 0u);
}

// A 900 × 600 card at the origin: content from y 36, transport from y 534,
// the bar's right end at 890.
class ViewerPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer.emplace(std::move(*UiRenderer::create(
        test::shared_gpu().device, test::shared_gpu().queue, gpu::TextureFormat::Rgba8Unorm)));
    e.project = Project::new_project("V", Settings{1920, 1080, 30, 1});
    e.hooks.compose_preview = [this](Editor&, std::int64_t, const Canvas&, gpu::CommandEncoder&) {
      ++renders;
      return RenderStats{};
    };
  }
  void add_clips() {
    Clip colour;
    colour.len = 300;
    colour.gen = Generator{Rgb{1, 0, 0}};
    colour.props.scale = 0.25f;
    colour.props.x = 480;
    colour_id = e.project.place_clip(0, colour);
  }
  void frame() {
    ui.time += 0.016;
    ui.begin_frame(1000, 700, 1);
    auto encoder = test::shared_gpu().device.create_command_encoder();
    e.viewer_panel(ui, {0, 0, 900, 600}, test::shared_gpu().device, *renderer, encoder);
    tooltip = ui.tooltip ? ui.tooltip->text : "";
    ui.end_frame();
    input::end_of_frame(ui);
  }
  void move(Vec2 p) { input::pointer_moved(ui, p.x, p.y); }
  void click(Vec2 p, int button = kPrimary) {
    move(p);
    ms += 1000;
    input::button_down(ui, button, ms);
    frame();
    input::button_up(ui, button);
    frame();
  }

  Editor e;
  Ui ui;
  std::optional<UiRenderer> renderer;
  std::uint64_t ms = 0;
  int renders = 0;
  std::string tooltip;
  std::uint32_t colour_id = 0;
};

TEST_F(ViewerPanel, StartScreenWithMediaButAnEmptyTimeline) {
  e.project.media.push_back(Media{});
  e.prefs.recent = {"/p/a.zinvo", "/p/b.zinvo", "/p/c.zinvo", "/p/d.zinvo", "/p/e.zinvo"};
  // The fit box's centre is (450, 290): rows from y 298, 26 apart.
  move({300, 388});  // the fourth row
  frame();
  EXPECT_EQ(ui.cursor, CursorKind::Hand);
  move({300, 414});  // where a fifth row would be
  frame();
  EXPECT_EQ(ui.cursor, CursorKind::Arrow);
  EXPECT_FALSE(e.viewer.canvas);
  EXPECT_EQ(renders, 0);
  // The scrub bar runs over one frame.
  click({450, 544});
  EXPECT_EQ(e.playhead, 0);
}

// The start screen's recent rows open only a regular file (through a link
// too); a FIFO, a folder or a missing file leaves the list with the status
// of File › Open Recent, and nothing waits on the FIFO.
TEST_F(ViewerPanel, RecentRowsOpenOnlyRegularFiles) {
  namespace fs = std::filesystem;
  const fs::path dir = testing::make_temp_dir("start-recent");
  ASSERT_EQ(::mkfifo((dir / "pipe.zinvo").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.zinvo");
  testing::write_file(dir / "real.zinvo", "{}");
  fs::create_symlink(dir / "real.zinvo", dir / "link.zinvo");
  std::vector<fs::path> opened;
  e.hooks.open_project_file = [&](Editor&, const fs::path& p) { opened.push_back(p); };
  const std::vector<std::string> gone = {(dir / "pipe.zinvo").string(),
                                         (dir / "folder.zinvo").string(),
                                         (dir / "missing.zinvo").string()};
  e.prefs.recent = gone;
  e.prefs.recent.push_back((dir / "link.zinvo").string());
  for (const std::string& path : gone) {
    ASSERT_EQ(e.prefs.recent.front(), path);
    click({300, 310});  // the first row
    EXPECT_EQ(std::find(e.prefs.recent.begin(), e.prefs.recent.end(), path), e.prefs.recent.end());
    ASSERT_TRUE(e.status) << path;
    EXPECT_EQ(e.status->text, path + " is no longer there");
    EXPECT_TRUE(e.status->error);
  }
  EXPECT_TRUE(opened.empty());
  click({300, 310});
  EXPECT_EQ(opened, std::vector<fs::path>{dir / "link.zinvo"});
  EXPECT_EQ(e.prefs.recent, std::vector<std::string>{(dir / "link.zinvo").string()});
}

TEST_F(ViewerPanel, PictureClickSelectsAndTransportMovesThePlayhead) {
  add_clips();
  frame();
  EXPECT_EQ(renders, 1);
  ASSERT_TRUE(e.viewer.canvas);
  // The picture is 872 × 490.5 at (14, 45): the clip's quarter-size box sits
  // right of the centre.
  click({450 + 480 * 872.0f / 1920, 290});
  EXPECT_EQ(e.selection, std::vector<std::uint32_t>{colour_id});
  click({100, 100});
  EXPECT_TRUE(e.selection.empty());
  // Scrub to the middle, then Forward 5 seconds and Go to start.
  click({450, 544});
  EXPECT_EQ(e.playhead, 150);
  EXPECT_EQ(renders, 2);
  click({450 + 50, 576});
  EXPECT_EQ(e.playhead, 300);
  click({450 - 88, 576});
  EXPECT_EQ(e.playhead, 0);
  // An unbound step_back leaves two blanks in the tooltip.
  move({450 - 50, 576});
  frame();
  EXPECT_EQ(tooltip, "Back 5 seconds \u00b7  steps one frame");
}

TEST_F(ViewerPanel, GridAndAspectPopups) {
  add_clips();
  const Vec2 grid_button{786, 576}, aspect_button{816, 576};
  e.prefs.grid_cols = 7;
  click(grid_button, kSecondary);
  ASSERT_TRUE(ui.popup_open);
  // The grid popup at (540, 270): Thirds, then Fine 6 × 6.
  click({554 + 50, 282 + 240});
  EXPECT_EQ(e.prefs.grid_cols, 3u);
  EXPECT_FLOAT_EQ(e.prefs.grid_opacity, 0.45f);
  click({672 + 50, 282 + 240});
  EXPECT_EQ(e.prefs.grid_rows, 6u);
  EXPECT_FLOAT_EQ(e.prefs.grid_opacity, 0.3f);
  // A click on the Grid button toggles the grid and leaves the popup open.
  EXPECT_FALSE(e.viewer.show_grid);
  click(grid_button);
  EXPECT_TRUE(e.viewer.show_grid);
  EXPECT_TRUE(ui.popup_open);
  // Escape closes it.
  input::key_down(ui, KeyKind::Escape, 0, 0, false);
  frame();
  EXPECT_FALSE(ui.popup_open);

  // The aspect popup at (550, 342): Reels on a 4:3 frame turns to 9:16.
  e.prefs.frame_mode = 3;
  click(aspect_button, kSecondary);
  ASSERT_TRUE(ui.popup_open);
  click({564 + 220, 354 + 161});
  EXPECT_EQ(e.prefs.platform, 3u);
  EXPECT_EQ(e.prefs.frame_mode, 0u);
  EXPECT_TRUE(e.viewer.show_aspect_frame);
  // A press outside closes it.
  click({100, 100});
  EXPECT_FALSE(ui.popup_open);
}

}  // namespace
}  // namespace zinvo
