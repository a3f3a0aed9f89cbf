// The settings window through the editor's headless harness: opened with the
// menu bar's Settings button in a fresh home, each page compared with its
// golden picture, and edits made by script clicks read back from the
// settings file the tick writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "zinvo/app/prefs.hpp"
#include "zinvo/media/still.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

struct HarnessRun {
  zinvo::testing::ProcessResult result;
  fs::path dir;
};

HarnessRun run_harness(std::vector<std::string> args,
                       const std::function<void(const fs::path&)>& prepare = {}) {
  HarnessRun run;
  run.dir = zinvo::testing::make_temp_dir("settings-shot");
  if (prepare) prepare(run.dir);
  std::vector<std::string> argv = {ZINVO_EDITOR_PATH, "--shot", (run.dir / "out.png").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string d = run.dir.string();
  run.result = zinvo::testing::run_process(
      argv, {},
      {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
       "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
       "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
  return run;
}

struct Box {
  std::uint32_t x, y, w, h;
  bool contains(std::uint32_t px, std::uint32_t py) const {
    return px >= x && px < x + w && py >= y && py < y + h;
  }
};

// Channel values that differ by more than 24, outside the boxes; nothing
// when the sizes differ or a picture cannot be read.
std::optional<std::size_t> differing(const fs::path& got, const fs::path& want,
                                     std::span<const Box> ignore) {
  auto a = decode_still(got);
  auto b = decode_still(want);
  if (!a || !b || a->width != b->width || a->height != b->height) return std::nullopt;
  std::size_t off = 0;
  for (std::uint32_t y = 0; y < a->height; ++y) {
    for (std::uint32_t x = 0; x < a->width; ++x) {
      if (std::ranges::any_of(ignore, [&](const Box& r) { return r.contains(x, y); })) continue;
      const std::size_t at = 3 * (std::size_t{y} * a->width + x);
      for (std::size_t c = 0; c < 3; ++c)
        off += std::abs(int(a->rgb[at + c]) - int(b->rgb[at + c])) > 24;
    }
  }
  return off;
}

// In a 1000 × 720 window the card is 940 × 660 at (30, 30); the Settings
// button of the menu bar is at (876, 17).
TEST(SettingsShot, EveryPageMatchesItsGolden) {
  const char* pages[] = {"general", "appearance", "editing", "playback",
                         "import",  "export",     "keyboard"};
  // The texts that name folders of the run's own home: the settings file,
  // the cache folder and the export folder's placeholder.
  const Box general_path{249, 400, 420, 22}, import_path{249, 320, 420, 22},
      export_path{652, 127, 280, 28};
  for (std::size_t i = 0; i < 7; ++i) {
    const std::string row = std::to_string(30 + 54 + 34 * i + 15);
    const HarnessRun run = run_harness(
        {"--size", "1000x720", "--script", "click 876,17; wait 2; click 125," + row + "; wait 3"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string name = std::string("settings_") + pages[i] + ".png";
    if (const char* to = std::getenv("ZINVO_SETTINGS_GOLDEN_OUT")) {
      fs::copy_file(run.dir / "out.png", fs::path(to) / name, fs::copy_options::overwrite_existing);
    }
    std::vector<Box> ignore;
    if (i == 0) ignore.push_back(general_path);
    if (i == 4) ignore.push_back(import_path);
    if (i == 5) ignore.push_back(export_path);
    const fs::path golden = fs::path(ZINVO_TEST_DATA_DIR) / name;
    const auto off = differing(run.dir / "out.png", golden, ignore);
    ASSERT_TRUE(off) << "no golden " << golden
                     << " (write them with ZINVO_SETTINGS_GOLDEN_OUT=<folder>)";
    // Rasterisers may differ in the last bit of an edge; a real fault
    // moves whole rows, glyphs or colours.
    EXPECT_LT(*off, 1000u * 720u * 3u / 500u) << pages[i] << ": see " << run.dir / "out.png";
  }
}

// In the 1600 × 940 window the card is at (330, 140); rows start at x 549
// and y 198, controls at x 952.
TEST(SettingsShot, EditsReachTheSettingsFile) {
  const std::string script =
      "click 1476,17; wait 2; "
      // General: 7.6 typed into Undo steps.
      "dbl 1012,377; type 7.6; key enter; wait 1; "
      // Appearance: the blue swatch, then Restore Defaults.
      "click 425,243; wait 1; click 998,331; wait 1; click 624,772; wait 1; "
      // Editing: snapping off.
      "click 425,277; wait 1; click 962,525; wait 1; "
      // Keyboard: search, Add a key on the only row, Ctrl+K.
      "click 425,413; wait 1; click 900,213; type detect scene; wait 1; "
      "click 1215,298; wait 1; key ctrl+k; wait 30";
  const HarnessRun run = run_harness({"--script", script});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto prefs = prefs_from_json(zinvo::testing::read_file(run.dir / "settings.json"));
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->undo_levels, 10u);
  EXPECT_EQ(prefs->accent, 0u);  // restored
  EXPECT_FALSE(prefs->snapping);
  EXPECT_EQ(prefs->keys, (KeyBindings{{"detect_scenes", {"ctrl+k"}}, {"split", {"s", "ctrl+b"}}}));
}

TEST(SettingsShot, InterfaceSizeShowsTheNearestChoiceAndStoresItsValue) {
  // At 1.2 the window is 1333 × 783 logical pixels: the card is at (197, 62)
  // and the Interface size dropdown at y 193; its fifth entry is "125%".
  const HarnessRun run =
      run_harness({"--script",
                   "click 1209,17; wait 2; click 292,165; wait 1; click 900,207; wait 1; "
                   "click 900,334; wait 30"},
                  [](const fs::path& dir) {
                    Prefs p;
                    p.ui_scale = 1.2f;
                    zinvo::testing::write_file(dir / "settings.json", prefs_to_json(p));
                  });
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto prefs = prefs_from_json(zinvo::testing::read_file(run.dir / "settings.json"));
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->ui_scale, 1.25f);
}

}  // namespace
}  // namespace zinvo
