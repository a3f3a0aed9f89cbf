// The inspector through the editor's headless harness: a project with a
// media clip and its audio, a title and a colour clip; one clip selected,
// scripted clicks, drags and typing in the full window, and the project read
// back from the dump.
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/media/still.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

// V1: the media clip [0, 60) (clip 0), linked to its audio on A1 (clip 3);
// V2: a title [0, 60) (clip 1) and a colour clip [60, 90) (clip 2).
std::filesystem::path write_fixture(const std::filesystem::path& dir) {
  test::write_container(dir / "beach.znv", 60, 96000);
  Project p = Project::new_project("Shots", Settings{1920, 1080, 30, 1});
  Media m = test::media_of(1, dir / "beach.mp4", dir / "beach.znv");
  m.name = "beach";
  m.video = VideoMeta{16, 16, 30, 1, 60, 8};
  m.audio = AudioMeta{96000};
  m.duration = 2;
  p.media.push_back(m);
  const auto ids = p.add_media_clips(1, 0, true, 0, true, 2);
  Clip t;
  t.len = 60;
  Title title;
  title.text = "Hello";
  t.gen = Generator{title};
  p.place_clip(1, t);
  Clip c;
  c.start = 60;
  c.len = 30;
  c.gen = Generator{Rgb{0.2f, 0.4f, 0.9f}};
  p.place_clip(1, c);
  (void)ids;
  zinvo::testing::write_file(dir / "shots.zinvo", *project_to_json(p));
  return dir / "shots.zinvo";
}

struct Shot {
  std::string out;  // standard output: the dump
  std::filesystem::path png;
};

Shot run_shot(const std::string& select, const std::string& script,
              const std::string& name = "out") {
  const auto dir = zinvo::testing::make_temp_dir("inspector-shot");
  const std::filesystem::path project = write_fixture(dir);
  const std::string d = dir.string();
  const std::string png = d + "/" + name + ".png";
  const auto run = zinvo::testing::run_process(
      {ZINVO_EDITOR_PATH, "--shot", png, project.string(), "--select", select, "--dump", "--script",
       script},
      {},
      {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
       "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
       "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
  EXPECT_EQ(run.status, 0) << run.err;
  return {run.out, png};
}

// The inspector card's corner and size in the 1600 × 940 window.
constexpr std::uint32_t kCardX = 1264, kCardY = 34, kCardW = 336, kCardH = 526;

// The card cut out of a harness picture, as RGB rows.
std::vector<std::uint8_t> card_pixels(const std::filesystem::path& png) {
  auto image = decode_still(png);
  if (!image || image->width < kCardX + kCardW || image->height < kCardY + kCardH) return {};
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = kCardY; y < kCardY + kCardH; ++y) {
    const std::uint8_t* row = image->rgb.data() + (std::size_t(y) * image->width + kCardX) * 3;
    out.insert(out.end(), row, row + kCardW * 3);
  }
  return out;
}

// Compares the card of `png` with the golden picture `name` in the test
// data; ZINVO_UPDATE_GOLDENS=1 writes the golden instead. A pixel differs
// when a channel is off by more than 48; one in 200 may (text rasterising).
void expect_card_matches(const std::filesystem::path& png, const std::string& name) {
  const std::filesystem::path golden =
      std::filesystem::path(ZINVO_TEST_DATA_DIR) / ("inspector_" + name + ".png");
  const std::vector<std::uint8_t> got = card_pixels(png);
  ASSERT_EQ(got.size(), std::size_t(kCardW) * kCardH * 3) << png;
  if (const char* update = std::getenv("ZINVO_UPDATE_GOLDENS"); update && *update == '1') {
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < got.size(); i += 3) {
      rgba.insert(rgba.end(), {got[i], got[i + 1], got[i + 2], 255});
    }
    zinvo::testing::write_file(golden, *encode_png(rgba, kCardW, kCardH));
    return;
  }
  auto want = decode_still(golden);
  ASSERT_TRUE(want) << golden;
  ASSERT_EQ(want->rgb.size(), got.size()) << golden;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < got.size(); i += 3) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(int(got[i + c]) - int(want->rgb[i + c])) > 48) {
        ++differing;
        break;
      }
    }
  }
  EXPECT_LE(differing, got.size() / 3 / 200) << name << " differs from " << golden;
}

// The dump's line of a track ("  V1: ...").
std::string track_line(const std::string& dump, std::string_view track) {
  const std::string head = "  " + std::string(track) + ": ";
  const std::size_t at = dump.find(head);
  return at == std::string::npos ? dump : dump.substr(at, dump.find('\n', at) - at);
}

}  // namespace
}  // namespace zinvo

namespace zinvo {
namespace {

// The panel's content in the window: x 1279, width 300, top 83; the tab
// strip at y 131..161, the tab's content from 173.
constexpr std::string_view kFadeInSlider = "1459,413";

TEST(InspectorShot, ASliderDragAndTypingAreOneUndoStepEach) {
  struct Case {
    std::string select, script;
    std::string track, after, undone;
  };
  const Case cases[] = {
      // The Fade in slider dragged 50 px: 0.5 s.
      {"0",
       "move 1459,413; down; move 1469,413; move 1479,413; move 1489,413; move 1499,413; "
       "move 1509,413; up; wait 2",
       "V1", "fade=15/0", "#5[0..60 in=0 *]"},
      // The audio clip's Volume dragged 100 px to the left: −10 dB.
      {"3", "move 1459,185; down; move 1409,185; move 1359,185; up; wait 2", "A1", "vol=0.32",
       "#6[0..60 in=0 *]"},
      // Typing into the title, then a click outside the text area.
      {"1",
       "click 1429,198; wait 1; key end; type  world; wait 1; type !; wait 1; click 100,300; "
       "wait 2",
       "V2", "gen=Hello world!", "#7[0..60 in=0 gen=Hello *]"},
  };
  for (const Case& c : cases) {
    const Shot done = run_shot(c.select, c.script);
    EXPECT_NE(track_line(done.out, c.track).find(c.after), std::string::npos) << c.script << "\n"
                                                                              << done.out;
    EXPECT_NE(done.out.find("undo: true"), std::string::npos) << done.out;
    const Shot undone = run_shot(c.select, c.script + "; key ctrl+z; wait 2");
    EXPECT_NE(track_line(undone.out, c.track).find(c.undone), std::string::npos) << c.script << "\n"
                                                                                 << undone.out;
    EXPECT_NE(undone.out.find("undo: false  redo: true"), std::string::npos) << undone.out;
  }
}

TEST(InspectorShot, ResetTransformOnAnUntouchedClipPushesNothing) {
  const Shot s = run_shot("0", "click 1339,345; wait 2");
  EXPECT_NE(s.out.find("undo: false"), std::string::npos) << s.out;
}

TEST(InspectorShot, ADoubleClickedTitleOpensItsTextFocused) {
  // The title is selected on its Video tab; a double click on it in the
  // viewer brings the Text tab with the text being edited.
  const Shot s = run_shot("1",
                          "click 1374,145; wait 2; move 810,285; wait 1; dbl 810,285; wait 2; "
                          "key end; type !; wait 1; click 100,300; wait 2");
  EXPECT_NE(track_line(s.out, "V2").find("gen=Hello! *"), std::string::npos) << s.out;
}

TEST(InspectorShot, EveryTabLooksAsBefore) {
  struct Case {
    std::string name, select, script;
  };
  const Case cases[] = {
      {"video", "0", "wait 2"},
      // Glow added through the menu (it opens upwards from the button).
      {"effects", "0",
       "click 1361,145; wait 2; click 1429,261; wait 2; move 1350,354; wait 1; click 1350,354; "
       "move 1000,900; wait 3"},
      {"animation", "0", "click 1428,145; move 1000,900; wait 3"},
      {"speed", "0", "click 1497,145; move 1000,900; wait 3"},
      {"audio", "3", "wait 2"},
      {"text", "1", "wait 2"},
      {"color", "2", "wait 2"},
  };
  for (const Case& c : cases) {
    const Shot s = run_shot(c.select, c.script, c.name);
    expect_card_matches(s.png, c.name);
  }
}

}  // namespace
}  // namespace zinvo
