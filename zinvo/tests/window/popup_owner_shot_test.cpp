// Popups whose owner goes away while they are open, through the editor's
// headless harness: a popup of the export window, the settings window, a
// modal dialog or the inspector is opened, then its window closes (Escape)
// or its panel stops showing it (another project dropped on the window); the
// keyboard shortcuts work again at once.
#include <gtest/gtest.h>

#include "zinvo/engine/project_file.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

// V1: two colour clips, [0, 60) and [60, 90).
std::string fixture_json() {
  Project p = Project::new_project("Popups", Settings{1920, 1080, 30, 1});
  for (const auto& [start, len] : {std::pair{0, 60}, std::pair{60, 30}}) {
    Clip c;
    c.start = start;
    c.len = len;
    c.gen = Generator{Gradient{{1, 0, 0}, {0, 0, 1}, 90}};
    p.place_clip(0, c);
  }
  return *project_to_json(p);
}

struct ShotRun {
  int status = 0;
  std::string out, err;
};

// A harness run on the fixture with its first clip selected; "OTHER" in the
// script stands for a second copy of the fixture.
ShotRun run_shot(std::string script, const std::string& name) {
  const auto dir = zinvo::testing::make_temp_dir("popup-owner");
  zinvo::testing::write_file(dir / "popups.zinvo", fixture_json());
  zinvo::testing::write_file(dir / "other.zinvo", fixture_json());
  if (const std::size_t at = script.find("OTHER"); at != std::string::npos) {
    script.replace(at, 5, (dir / "other.zinvo").string());
  }
  const std::string d = dir.string();
  const auto run = zinvo::testing::run_process(
      {ZINVO_EDITOR_PATH, "--shot", d + "/" + name + ".png", (dir / "popups.zinvo").string(),
       "--select", "0", "--dump", "--script", script},
      {},
      {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
       "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
       "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
  return {run.status, run.out, run.err};
}

// The playhead at the end of the dump's first line.
std::string playhead(const std::string& dump) {
  const std::string head = ", playhead ";
  const std::size_t at = dump.find(head);
  if (at == std::string::npos) return dump;
  const std::size_t from = at + head.size();
  return dump.substr(from, dump.find('\n', from) - from);
}

// In the 1600 x 940 window. Each popup is opened, its owner goes away, and
// Right (Next Frame) must then move the playhead from 0 to 1.
TEST(PopupOwnerShot, KeysWorkAgainWhenAnOpenPopupsOwnerGoesAway) {
  struct Case {
    const char* name;
    std::string open;  // opens the owner and one of its popups
    std::string away;  // makes the owner go away
  };
  const Case cases[] = {
      // The export window's Range dropdown; Escape closes the window.
      {"export", "key ctrl+e; wait 2; click 854,546; wait 2", "key esc; wait 2"},
      // The settings window's Autosave dropdown.
      {"settings", "key ctrl+comma; wait 2; click 1091,251; wait 2", "key esc; wait 2"},
      // The Timeline Settings dialog (the Timeline menu's last item) and
      // its Shape grid.
      {"dialog",
       "click 234,17; wait 2; move 284,536; wait 1; click 284,536; wait 2; click 854,393; "
       "wait 2",
       "key esc; wait 2"},
      // The inspector's colour picker of the gradient's From colour;
      // another project dropped on the window ends the selection, so the
      // inspector shows the timeline instead.
      {"inspector", "click 1488,185; wait 2", "drop OTHER; wait 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShotRun run = run_shot(c.open + "; " + c.away + "; key right; wait 2", c.name);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(playhead(run.out), "1") << run.out;
  }
}

}  // namespace
}  // namespace zinvo
