// The Auto Captions dialog through the editor's headless harness in its
// 1600 × 940 window (the 1000 × 660 card at (300, 140)): opened from the
// command palette, clicked through, read back from the dump and compared
// with golden pictures. The pictures stay in ZINVO_TEST_SHOTS when it names
// a folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "golden_image.hpp"
#include "zinvo/app/captions_ui.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

constexpr std::string_view kOpen =
    "key ctrl+shift+p; wait 1; type auto captions; wait 1; key enter; wait 2; ";

constexpr float kWindowW = 1600, kWindowH = 940;

// The dialog's card, centred in the window.
Rect card() {
  const Vec2 size = captions::card_size({kWindowW, kWindowH});
  return {(kWindowW - size.x) / 2, (kWindowH - size.y) / 2, size.x, size.y};
}

// Compares `region` of the screenshot with the golden `name`, with the live
// preview of a project of `settings` blacked out: the harness's clock is the
// wall clock, and the preview's sample caption and its badge's dot animate
// with it, so that rectangle differs from run to run.
void expect_golden_masking_preview(const std::filesystem::path& png, Rect region,
                                   std::optional<Settings> settings, const std::string& name) {
  auto image = decode_still(png);
  ASSERT_TRUE(image) << png;
  if (settings) {
    const Rect m = captions::preview_rect(card(), *settings);
    const auto x0 = static_cast<std::uint32_t>(std::floor(m.x));
    const auto y0 = static_cast<std::uint32_t>(std::floor(m.y));
    const auto x1 = std::min(static_cast<std::uint32_t>(std::ceil(m.x + m.w)), image->width);
    const auto y1 = std::min(static_cast<std::uint32_t>(std::ceil(m.y + m.h)), image->height);
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        const std::size_t at = 3 * (std::size_t{y} * image->width + x);
        image->rgb[at] = image->rgb[at + 1] = image->rgb[at + 2] = 0;
      }
    }
  }
  std::filesystem::path masked = png;
  masked.replace_extension(".masked.png");
  test::write_golden_png(masked,
                         test::crop(*image, {0, 0, float(image->width), float(image->height)}));
  test::expect_golden(masked, region, name);
}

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
  // The dialog has closed: the band of the window across the card's rows
  // shows the restyled clip in the timeline and the inspector.
  const Rect c = card();
  expect_golden_masking_preview(r.png, {0, c.y, kWindowW, c.h}, std::nullopt, "captions_restyle");
}

TEST(CaptionsShot, OpensOnLandscapePortraitAndEmptyTimelines) {
  // Cancel, Escape and an unusable source leave the project as it was.
  struct Case {
    std::string name;
    Project project;
    std::string script;
    std::string golden;  // none: no picture compared
  };
  const Case cases[] = {
      {"captions-landscape", captioned({1920, 1080, 30, 1}), std::string(kOpen) + "wait 3",
       "captions_landscape"},
      {"captions-portrait", captioned({1080, 1920, 30, 1}), std::string(kOpen) + "wait 3",
       "captions_portrait"},
      {"captions-empty", Project::new_project("Empty", {1920, 1080, 30, 1}),
       std::string(kOpen) + "key enter; wait 1; click 1194,766; wait 2", "captions_empty"},
      {"captions-cancel", captioned({1920, 1080, 30, 1}),
       std::string(kOpen) + "click 1052,766; wait 1", ""},
      {"captions-escape", captioned({1920, 1080, 30, 1}), std::string(kOpen) + "key esc; wait 1",
       ""},
  };
  for (const Case& c : cases) {
    const ShotRun r = run_on(c.project, c.name, std::nullopt, c.script);
    EXPECT_NE(r.dump.find("undo: false"), std::string::npos) << c.name << "\n" << r.dump;
    if (!c.golden.empty())
      expect_golden_masking_preview(r.png, card(), c.project.settings, c.golden);
  }
}

// A lossless 160 x 90 container of 30 frames of one colour (Y'CbCr).
void write_solid_media(const std::filesystem::path& path, std::uint8_t y, std::uint8_t cb,
                       std::uint8_t cr) {
  const FrameFormat format{160, 90, 8, Chroma::C420};
  auto params = CodecParams::create(format, Quality::lossless());
  ASSERT_TRUE(params);
  ContainerMeta meta;
  meta.video = ContainerVideo{160, 90, 8, Chroma::C420, {}, 30, 1, 0, 0.0f};
  auto writer = ContainerWriter::create(path, meta);
  ASSERT_TRUE(writer);
  const std::vector<std::uint8_t> luma(160 * 90, y), blue(80 * 45, cb), red(80 * 45, cr);
  SourcePlanes::Planar8 planes{{luma, blue, red}, {160, 80, 80}};
  std::vector<std::uint8_t> coded;
  ASSERT_TRUE(frame::encode_frame(*params, planes, coded));
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(writer->add_frame(coded));
  ASSERT_TRUE(writer->finish());
}

// A 160 x 90 project whose media 5 is the container `media`, shown on V1
// from frame 0 (a new project's first import gets id 5: its four tracks
// take 1 to 4).
Project project_with_media_5(const std::filesystem::path& media) {
  Project p = Project::new_project("Solid", {160, 90, 30, 1});
  Media m;
  m.id = p.next_id++;
  m.name = media.filename().string();
  m.source = media;
  m.cache = media;
  m.video = VideoMeta{160, 90, 30, 1, 30, 8};
  m.duration = 1;
  p.media.push_back(m);
  Clip c;
  c.media = m.id;
  c.len = 30;
  p.place_clip(0, c);
  return p;
}

// Red minus blue, averaged over a 9 x 9 patch of the picture at (x, y).
int red_over_blue(const RgbImage& image, float x, float y) {
  int sum = 0;
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      const std::size_t at =
          3 * (static_cast<std::size_t>(y + dy) * image.width + static_cast<std::size_t>(x + dx));
      sum += image.rgb[at] - image.rgb[at + 2];
    }
  }
  return sum / 81;
}

// A project replaced by New Project and an import, or by opening another,
// shows none of its pictures: the new media 5 is a different file, and the
// Auto Captions live preview (which renders through the editor's frame
// cache) shows the new one, blue, not the red of the project before.
TEST(CaptionsShot, PreviewShowsTheNewProjectsMediaOfTheSameId) {
  const auto dir = zinvo::testing::make_temp_dir("captions-replaced");
  write_solid_media(dir / "red.znv", 81, 90, 240);
  write_solid_media(dir / "blue.znv", 41, 240, 110);
  zinvo::testing::write_file(dir / "blue.zinvo",
                             *project_to_json(project_with_media_5(dir / "blue.znv")));
  const Project red = project_with_media_5(dir / "red.znv");
  struct Case {
    std::string name, replace;
  };
  const Case cases[] = {
      {"captions-after-new", "key ctrl+n; wait 2; drop " + (dir / "blue.znv").string()},
      {"captions-after-open", "drop " + (dir / "blue.zinvo").string()},
  };
  for (const Case& c : cases) {
    // The red frame is drawn (and cached) for a few frames first.
    const ShotRun r = run_on(red, c.name, std::nullopt,
                             "wait 4; " + c.replace + "; wait 4; " + std::string(kOpen) + "wait 3");
    EXPECT_NE(r.dump.find("timeline 160x90"), std::string::npos) << c.name << "\n" << r.dump;
    EXPECT_NE(r.dump.find("  V1: #6[0..30 in=0]"), std::string::npos) << c.name << "\n" << r.dump;
    auto image = decode_still(r.png);
    ASSERT_TRUE(image) << r.png;
    // The preview's right half, clear of its badge and of the caption drawn
    // across its middle and lower part.
    const Rect m = captions::preview_rect(card(), Settings{160, 90, 30, 1});
    EXPECT_LT(red_over_blue(*image, m.x + 0.85f * m.w, m.y + 0.15f * m.h), -150) << c.name;
  }
}

}  // namespace
}  // namespace zinvo
