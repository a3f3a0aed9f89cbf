// The browser panel through the editor's headless harness: clicks, drags
// and the media menu of a script in the full window, the project read back
// from the dump.
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "zinvo/app/project_io.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/media/still.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

// In the 1600 × 940 window the panel is (9, 37, 344, 516); its tabs are
// 55.3 px wide from x 15 with their centres at y 66.
constexpr std::string_view kTitlesTab = "click 98,66", kFiltersTab = "click 264,66";
// The first title preset, the look "Black & White", the first media tile.
constexpr std::string_view kTitleTile = "60,230", kLookTile = "258,180", kMediaTile = "90,190";

// A run on a project with one media (30 frames) and its clip [0, 30) on V1,
// selected, the playhead at 30; the dump from its first track line on.
std::string run_on_one_clip(const std::string& script) {
  const auto dir = zinvo::testing::make_temp_dir("browser-shot");
  test::write_container(dir / "a.znv", 30, 0);
  Project p = Project::new_project("One", Settings{1920, 1080, 30, 1});
  Media m;
  m.id = 1;
  m.name = "a";
  m.source = m.cache = dir / "a.znv";
  m.video = VideoMeta{16, 16, 30, 1, 30, 8};
  m.duration = 1;
  p.media.push_back(m);
  p.next_id = 2;
  p.add_media_clips(1, 0, true, 0, false, 0);
  zinvo::testing::write_file(dir / "one.zinvo", *project_to_json(p));
  const std::string d = dir.string();
  const auto run = zinvo::testing::run_process(
      {ZINVO_EDITOR_PATH, "--shot", d + "/out.png", d + "/one.zinvo", "--select", "0", "--playhead",
       "30", "--dump", "--script", script},
      {},
      {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
       "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
       "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::size_t at = run.out.find("  V1: ");
  return at == std::string::npos ? run.out : run.out.substr(at);
}

std::string s(std::string_view v) { return std::string(v); }

TEST(BrowserShot, TileClicksDragsAndTheMediaMenu) {
  struct Case {
    std::string script;
    std::vector<std::string> want, not_want;  // pieces of the dump
  };
  const std::string wait = "; wait 1; ";
  const Case cases[] = {
      // A look tile applies the look to the selected clip.
      {s(kFiltersTab) + wait + "click " + s(kLookTile) + wait, {"fx=Filter", "undo: true"}, {}},
      // A drag of 7 px from that tile carries the item and applies nothing.
      {s(kFiltersTab) + wait + "move " + s(kLookTile) + "; down; move 265,180; wait 1; up" + wait,
       {"undo: false"},
       {"fx="}},
      // A title preset lands at the playhead as a new clip.
      {s(kTitlesTab) + wait + "click " + s(kTitleTile) + wait, {"gen=", "undo: true"}, {}},
      // A double-click on the media tile places it at the playhead.
      {"click " + s(kMediaTile) + "; dbl " + s(kMediaTile) + wait,
       {"  V1: #2[0..30 in=0 *] #3[30..60 in=0]", "undo: true"},
       {}},
      // Remove from Project takes the clip with it, as one undo step...
      {"rclick " + s(kMediaTile) + wait + "click 140,265" + wait,
       {"  V1: \n", "undo: true  redo: false"},
       {}},
      // ... which an undo gives back.
      {"rclick " + s(kMediaTile) + wait + "click 140,265" + wait + "key ctrl+z" + wait,
       {"  V1: #2[0..30 in=0 *]", "undo: false  redo: true"},
       {}},
  };
  for (const Case& c : cases) {
    const std::string dump = run_on_one_clip(c.script);
    for (const std::string& piece : c.want) {
      EXPECT_NE(dump.find(piece), std::string::npos) << c.script << "\n" << dump;
    }
    for (const std::string& piece : c.not_want) {
      EXPECT_EQ(dump.find(piece), std::string::npos) << c.script << "\n" << dump;
    }
  }
}

// "Locate File…" on the first of three media whose shared cache an open
// rebuilds, at the start, part way through and after the end of the
// rebuild: the saved project names the located file with its frames, the
// other two the source, and the clip's thumbnails (also zoomed in) and the
// viewer show the located file's red.
TEST(BrowserShot, ALocatedFileHoldsAgainstTheSharedRebuild) {
  const auto dir = zinvo::testing::make_temp_dir("locate-shot");
  const std::string d = dir.string();
  const std::string source = d + "/source.mkv", located = d + "/red.mkv";
  // A source large enough that its rebuild outlasts the harness's first
  // frames.
  for (const auto& [file, input] :
       {std::pair{source, "testsrc2=size=1920x1080:rate=30:duration=4"},
        std::pair{located, "color=c=red:size=1920x1080:rate=30:duration=1"}}) {
    const auto made = zinvo::testing::run_process(
        {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", input, "-c:v", "ffv1", file});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  Project p = Project::new_project("Relink", Settings{1920, 1080, 30, 1});
  for (std::uint32_t id = 1; id <= 3; ++id) {
    Media m = test::media_of(id, source, d + "/gone.znv");
    m.name = "take " + std::to_string(id);
    m.video = VideoMeta{1920, 1080, 30, 1, 120, 8};
    m.duration = 4;
    p.media.push_back(m);
  }
  p.next_id = 4;
  p.add_media_clips(1, 0, true, 0, false, 0);
  const std::string project = d + "/relink.zinvo";
  const struct {
    const char* name;
    std::string before;  // the steps before the relink
  } cases[] = {{"at the start", ""}, {"part way", "wait 15; "}, {"after the end", "settle; "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zinvo::testing::write_file(project, *project_to_json(p));
    std::filesystem::remove_all(dir / "data");
    const auto run = zinvo::testing::run_process(
        {ZINVO_EDITOR_PATH, "--shot", d + "/out.png", project, "--script",
         c.before + "rclick 90,190; wait 1; click 140,206; wait 1; settle; key =; wait 1; " +
             "settle; key ctrl+s; wait 2"},
        {},
        {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
         "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
         "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "ZINVO_OPEN_TO=" + located,
         "SDL_AUDIODRIVER=dummy", "DISPLAY="});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto saved = read_project_file(project);
    ASSERT_TRUE(saved) << saved.error();
    const auto& media = saved->project.media;
    ASSERT_EQ(media.size(), 3u);
    EXPECT_EQ(media[0].source, located);
    ASSERT_TRUE(media[0].video);
    EXPECT_EQ(media[0].video->frames, 30u);
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(media[i].source, source) << i;
      ASSERT_TRUE(media[i].video) << i;
      EXPECT_EQ(media[i].video->frames, 120u) << i;
      EXPECT_EQ(media[i].cache, media[1].cache) << i;
    }
    EXPECT_NE(media[0].cache, media[1].cache);
    // The filmstrip of the clip on V1 and the viewer's picture.
    const auto shot = decode_still(d + "/out.png");
    ASSERT_TRUE(shot);
    for (const auto& [x, y] : {std::pair{200, 725}, std::pair{600, 725}, std::pair{1000, 725},
                               std::pair{1300, 725}, std::pair{800, 280}}) {
      const std::uint8_t* px = &shot->rgb[(std::size_t{y} * shot->width + x) * 3];
      EXPECT_TRUE(px[0] > 150 && px[1] < 60 && px[2] < 60)
          << x << "," << y << ": " << +px[0] << " " << +px[1] << " " << +px[2];
    }
  }
}

}  // namespace
}  // namespace zinvo
