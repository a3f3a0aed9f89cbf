// The Auto Captions dialog through the editor's headless harness in its
// 1600 × 940 window (the 1000 × 660 card at (300, 140)): opened from the
// command palette, clicked through and read back from the dump. The
// pictures stay in ZINVO_TEST_SHOTS when it names a folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "zinvo/app/captions_ui.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

constexpr std::string_view kOpen =
    "key ctrl+shift+p; wait 1; type auto captions; wait 1; key enter; wait 2; ";

struct ShotRun {
  std::string dump;
  std::filesystem::path png;
};

// A harness run on `p` with clip number `select` selected; its dump and
// picture.
ShotRun run_on(const Project& p, const std::string& name, std::optional<std::size_t> select,
               const std::string& script) {
  const auto dir = zinvo::testing::make_temp_dir("captions-shot");
  zinvo::testing::write_file(dir / "p.zinvo", *project_to_json(p));
  const std::string d = dir.string();
  const char* keep = std::getenv("ZINVO_TEST_SHOTS");
  const std::filesystem::path png =
      std::filesystem::path(keep != nullptr ? keep : d) / (name + ".png");
  std::vector<std::string> args = {ZINVO_EDITOR_PATH, "--shot",   png.string(), d + "/p.zinvo",
                                   "--dump",          "--script", script};
  if (select) {
    args.push_back("--select");
    args.push_back(std::to_string(*select));
  }
  const auto run = zinvo::testing::run_process(
      args, {},
      {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
       "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
       "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(png)) << png;
  return {run.out, png};
}

// V1 holds a colour clip [0, 300); V2 two karaoke clips of one caption,
// [0, 10) lighting "one" and entering with Pop, [10, 30) lighting "three".
Project captioned(Settings settings) {
  Project p = Project::new_project("Talk", settings);
  p.add_generated_clip(0, 0, 300, Generator{Rgb{0.2f, 0.3f, 0.25f}});
  const CaptionStyle style = CaptionStyle::presets()[2].style;
  const std::vector<std::string> words = {"one", "two", "three", "four"};
  const std::uint32_t a =
      p.add_generated_clip(1, 0, 10, Generator{build_caption_title(style, words, 0, 1920, 1080)});
  p.clip_mut(a)->anim_in = {AnimKind::Pop, 3};
  const std::uint32_t b =
      p.add_generated_clip(1, 10, 20, Generator{build_caption_title(style, words, 2, 1920, 1080)});
  p.clip_mut(b)->anim_in = {AnimKind::Pop, 3};
  return p;
}

std::string line_of(const std::string& dump, std::string_view track) {
  const std::size_t at = dump.find("  " + std::string(track) + ": ");
  return at == std::string::npos ? dump : dump.substr(at, dump.find('\n', at) - at);
}

TEST(CaptionsShot, RestyleRebuildsTheSelectedCaption) {
  // Impact (upper case, no karaoke) on the caption lighting "three": its
  // words in capitals, and no entrance for a follow-up clip.
  const ShotRun r = run_on(captioned({1920, 1080, 30, 1}), "captions-restyle", 2,
                           std::string(kOpen) + "click 844,343; wait 1; click 1017,766; wait 1");
  const std::string v2 = line_of(r.dump, "V2");
  EXPECT_NE(v2.find("[0..10 in=0 gen=one two three four in=Pop/3]"), std::string::npos) << v2;
  EXPECT_NE(v2.find("[10..30 in=0 gen=ONE TWO THREE FOUR *]"), std::string::npos) << v2;
  EXPECT_NE(r.dump.find("undo: true"), std::string::npos) << r.dump;
}

TEST(CaptionsShot, OpensOnLandscapePortraitAndEmptyTimelines) {
  // Cancel, Escape and an unusable source leave the project as it was.
  struct Case {
    std::string name;
    Project project;
    std::string script;
  };
  const Case cases[] = {
      {"captions-landscape", captioned({1920, 1080, 30, 1}), std::string(kOpen) + "wait 3"},
      {"captions-portrait", captioned({1080, 1920, 30, 1}), std::string(kOpen) + "wait 3"},
      {"captions-empty", Project::new_project("Empty", {1920, 1080, 30, 1}),
       std::string(kOpen) + "key enter; wait 1; click 1194,766; wait 2"},
      {"captions-cancel", captioned({1920, 1080, 30, 1}),
       std::string(kOpen) + "click 1052,766; wait 1"},
      {"captions-escape", captioned({1920, 1080, 30, 1}), std::string(kOpen) + "key esc; wait 1"},
  };
  for (const Case& c : cases) {
    const ShotRun r = run_on(c.project, c.name, std::nullopt, c.script);
    EXPECT_NE(r.dump.find("undo: false"), std::string::npos) << c.name << "\n" << r.dump;
  }
}

}  // namespace
}  // namespace zinvo
