// The dialogs through the editor's headless harness: keys and clicks of a
// script in the full window, the project read back from the dump.
#include <gtest/gtest.h>

#include "zinvo/engine/project_file.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

// A run of the harness on a project whose V1 holds clips [0, 100) and
// [100, 150), the first one selected; the dump's V1 line.
std::string run_on_two_clips(const std::string& script) {
  const auto dir = zinvo::testing::make_temp_dir("dialogs-shot");
  Project p = Project::new_project("Two", Settings{1920, 1080, 30, 1});
  Media m;
  m.id = 1;
  m.name = "a.mp4";
  m.source = dir / "a.mp4";
  m.cache = dir / "a.znv";
  m.video = VideoMeta{1920, 1080, 30, 1, 300, 8};
  m.duration = 10;
  p.media.push_back(m);
  for (std::int64_t start : {0, 100}) {
    Clip c;
    c.media = 1;
    c.start = start;
    c.len = start == 0 ? 100 : 50;
    p.place_clip(0, c);
  }
  zinvo::testing::write_file(dir / "two.zinvo", *project_to_json(p));
  const std::string d = dir.string();
  const auto run = zinvo::testing::run_process(
      {ZINVO_EDITOR_PATH, "--shot", d + "/out.png", d + "/two.zinvo", "--select", "0", "--dump",
       "--script", script},
      {},
      {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
       "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
       "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::size_t at = run.out.find("  V1: ");
  return at == std::string::npos ? run.out : run.out.substr(at, run.out.find('\n', at) - at);
}

// In the 1600 × 940 window: Clip Speed's 400 % preset and its Cancel.
constexpr std::string_view kPreset400 = "click 936,470";
constexpr std::string_view kSpeedCancel = "click 810,562";

TEST(DialogsShot, ClipSpeedRipplesAndCancelKeepsTheClip) {
  struct Case {
    std::string script;
    std::vector<std::string_view> want;  // pieces of the dump's V1 line
  };
  const std::string open = "key ctrl+r; wait 1; ";
  const std::string pick = std::string(kPreset400) + "; wait 1; ";
  const Case cases[] = {
      {open + pick + "key enter; wait 1", {"[0..25 in=0 speed=4 *]", "[25..75 in=0]"}},
      {open + pick + std::string(kSpeedCancel) + "; wait 1", {"[0..100 in=0 *]", "[100..150 "}},
      {open + pick + "key esc; wait 1", {"[0..100 in=0 *]", "[100..150 "}},
  };
  for (const Case& c : cases) {
    const std::string v1 = run_on_two_clips(c.script);
    for (std::string_view piece : c.want)
      EXPECT_NE(v1.find(piece), std::string::npos) << c.script << "\n" << v1;
  }
}

TEST(DialogsShot, PaletteLeavesTheDialogItOpensAndKeysWaitUnderIt) {
  // The palette opens Timeline Settings; under it the speed key, the click
  // and Enter do nothing. After Escape the same keys re-time the clip.
  const std::string palette =
      "key ctrl+shift+p; wait 1; type timeline settings; wait 1; key enter; wait 1; ";
  const std::string speed =
      "key ctrl+r; wait 1; " + std::string(kPreset400) + "; wait 1; key enter; wait 1";
  EXPECT_NE(run_on_two_clips(palette + speed).find("[0..100 in=0 *]"), std::string::npos);
  EXPECT_NE(run_on_two_clips(palette + "key esc; wait 1; " + speed).find("[0..25 in=0 speed=4 *]"),
            std::string::npos);
}

}  // namespace
}  // namespace zinvo
