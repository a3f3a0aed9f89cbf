// The editor as a person sees it: harness screenshots of a fixture project
// (two videos with sound, a title, a colour and a gradient clip, a disabled
// clip, keyframes, transitions, markers and In/Out marks), each compared with
// its golden picture over the rectangle of the panel it shows, and a
// transform drag on the viewer read back from the dump.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "golden_image.hpp"
#include "zinvo/app/panels.hpp"
#include "zinvo/app/prefs.hpp"
#include "zinvo/app/viewer.hpp"
#include "zinvo/app/window.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/engine/project_file.hpp"

namespace zinvo {
namespace {

constexpr std::uint32_t kWindowW = 1280, kWindowH = 800;
constexpr std::uint32_t kVideoW = 320, kVideoH = 180;
const Settings kSettings{640, 360, 30, 1};

// A lossless 320 × 180 container of `frames` frames at 30 fps: a horizontal
// luma ramp tinted by (cb, cr), a dark square in the top-left corner and a
// bright bar that walks right 8 px a frame; with sound, a 4 s stereo tone
// whose loudness swells and falls every 1.5 s.
void write_media(const std::filesystem::path& path, int frames, std::uint8_t cb_value,
                 std::uint8_t cr_value, bool sound) {
  const FrameFormat format{kVideoW, kVideoH, 8, Chroma::C420};
  auto params = CodecParams::create(format, Quality::lossless());
  ASSERT_TRUE(params);
  ContainerMeta meta;
  meta.video = ContainerVideo{kVideoW, kVideoH, 8, Chroma::C420, {}, 30, 1, 0, 0.0f};
  if (sound) meta.audio = ContainerAudio{0, 48000, 2};
  auto writer = ContainerWriter::create(path, meta);
  ASSERT_TRUE(writer);
  const std::size_t cw = format.chroma_width(), ch = (kVideoH + 1) / 2;
  const std::vector<std::uint8_t> cb(cw * ch, cb_value), cr(cw * ch, cr_value);
  for (int i = 0; i < frames; ++i) {
    std::vector<std::uint8_t> y(std::size_t{kVideoW} * kVideoH);
    for (std::uint32_t row = 0; row < kVideoH; ++row) {
      for (std::uint32_t col = 0; col < kVideoW; ++col) {
        const bool bar = (col + kVideoW - (8u * i) % kVideoW) % kVideoW < 12;
        const bool square = row >= 20 && row < 70 && col >= 20 && col < 70;
        y[row * kVideoW + col] = square ? 24 : bar ? 235 : static_cast<std::uint8_t>(50 + col / 2);
      }
    }
    SourcePlanes::Planar8 planes{{y, cb, cr}, {kVideoW, cw, cw}};
    std::vector<std::uint8_t> coded;
    ASSERT_TRUE(frame::encode_frame(*params, planes, coded));
    ASSERT_TRUE(writer->add_frame(coded));
  }
  if (sound) {
    std::vector<float> samples(2 * 4 * 48000);
    for (std::size_t n = 0; n < samples.size() / 2; ++n) {
      const double t = static_cast<double>(n) / 48000;
      const double loud = 0.1 + 0.8 * std::abs(std::sin(std::numbers::pi * t / 1.5));
      samples[2 * n] = samples[2 * n + 1] =
          static_cast<float>(loud * std::sin(2 * std::numbers::pi * 440 * t));
    }
    ASSERT_TRUE(writer->add_audio(samples));
  }
  ASSERT_TRUE(writer->finish());
}

Media media_record(std::uint32_t id, const std::filesystem::path& dir, const std::string& name,
                   int frames, bool sound) {
  Media m;
  m.id = id;
  m.name = name + ".mp4";
  m.source = dir / m.name;  // not there: the cache container is used as it is
  m.cache = dir / (name + ".znv");
  m.video = VideoMeta{kVideoW, kVideoH, 30, 1, static_cast<std::uint64_t>(frames), 8};
  if (sound) m.audio = AudioMeta{4 * 48000};
  m.duration = frames / 30.0;
  return m;
}

// The clip numbers of --select, in track order (V1, V2, A1, A2).
constexpr std::uint64_t kKeyedClip = 1;  // V1 90..180, keyed X and Y, scale 0.6
constexpr std::uint64_t kTitleClip = 3;  // V2 20..80

// Timeline frames of the keyed clip and its keys (frames from its start).
constexpr std::int64_t kKeyedStart = 90;

// The fixture: 640 × 360 at 30 fps, 240 frames.
//   V1: beach 0..90 | city 90..180 (12-frame dissolve, X and Y keyed at 0 and
//       60, scale 0.6) | beach 180..240 from 30, disabled, orange label
//   V2: title 20..80 (Pop in, Fade out) | red 120..150 | gradient 150..215
//       (Iris + Wipe Left over 20 frames)
//   A1: beach sound 0..90, fades 10 / 15, volume 0.8
//   A2: beach sound 100..160 at 200 %
//   markers at 30, 120 and 200 in three colours
std::filesystem::path write_fixture(const std::filesystem::path& dir) {
  write_media(dir / "beach.znv", 120, 150, 110, true);
  write_media(dir / "city.znv", 120, 100, 165, false);
  Project p = Project::new_project("Fixture", kSettings);
  p.media.push_back(media_record(1, dir, "beach", 120, true));
  p.media.push_back(media_record(2, dir, "city", 120, false));
  auto media_clip = [](std::uint32_t media, std::int64_t start, std::int64_t len) {
    Clip c;
    c.media = media;
    c.start = start;
    c.len = len;
    return c;
  };
  p.place_clip(0, media_clip(1, 0, 90));
  Clip city = media_clip(2, kKeyedStart, 90);
  city.dissolve = 12;
  city.props.scale = 0.6f;
  city.set_key(Param::x(), kKeyedStart, -120);
  city.set_key(Param::x(), kKeyedStart + 60, 120);
  city.set_key(Param::y(), kKeyedStart, -40);
  city.set_key(Param::y(), kKeyedStart + 60, 40);
  p.place_clip(0, city);
  Clip off = media_clip(1, 180, 60);
  off.src_in = 30;
  off.enabled = false;
  off.color = 2;
  p.place_clip(0, off);

  Clip title;
  title.start = 20;
  title.len = 60;
  Title t;
  t.text = "Golden Hour";
  t.size = 64;
  title.gen = Generator{t};
  title.anim_in = {AnimKind::Pop, 10};
  title.anim_out = {AnimKind::Fade, 8};
  p.place_clip(1, title);
  Clip red;
  red.start = 120;
  red.len = 30;
  red.gen = Generator{Rgb{0.8f, 0.15f, 0.2f}};
  p.place_clip(1, red);
  Clip gradient;
  gradient.start = 150;
  gradient.len = 65;
  gradient.gen = Generator{Gradient{{0.1f, 0.3f, 0.9f}, {0.95f, 0.8f, 0.2f}, 0}};
  gradient.dissolve = 20;
  gradient.trans = {TransitionKind::Iris, TransitionKind::WipeLeft};
  p.place_clip(1, gradient);

  Clip sound = media_clip(1, 0, 90);
  sound.props.fade_in = 10;
  sound.props.fade_out = 15;
  sound.props.volume = 0.8f;
  p.place_clip(2, sound);
  Clip fast = media_clip(1, 100, 60);
  fast.speed = 2;
  p.place_clip(3, fast);

  p.markers = {{30, 0, ""}, {120, 1, ""}, {200, 4, ""}};
  const std::filesystem::path file = dir / "fixture.zinvo";
  zinvo::testing::write_file(file, *project_to_json(p));
  return file;
}

struct Shot {
  zinvo::testing::ProcessResult result;
  std::filesystem::path png;
};

// One harness run in a fresh home with `prefs` as its settings file.
Shot run_shot(const std::filesystem::path& dir, std::vector<std::string> args, const Prefs& prefs) {
  zinvo::testing::write_file(dir / "settings.json", prefs_to_json(prefs));
  Shot shot;
  shot.png = dir / "out.png";
  std::vector<std::string> argv = {ZINVO_EDITOR_PATH, "--shot", shot.png.string(), "--size",
                                   std::to_string(kWindowW) + "x" + std::to_string(kWindowH)};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string d = dir.string();
  shot.result = zinvo::testing::run_process(
      argv, {},
      {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
       "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
       "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
  return shot;
}

// The window's panels at the harness size with the default panel sizes.
WindowLayout layout() {
  Prefs p;
  float left = p.left_w, right = p.right_w;
  return window_layout({0, 0, float(kWindowW), float(kWindowH)}, left, right, p.top_frac, false);
}

viewer::StageLayout viewer_stage() {
  const Rect v = layout().viewer;
  const float header = std::min(v.h, kPanelHeader);
  return viewer::stage_layout({v.x, v.y + header, v.w, v.h - header});
}

// The preview picture of the fixture in the viewer.
Rect picture() {
  const auto fit = viewer::fit_preview(kSettings, viewer_stage().fit, 1);
  return fit ? fit->picture : Rect{};
}

Rect grown(Rect r, float d) { return {r.x - d, r.y - d, r.w + 2 * d, r.h + 2 * d}; }

std::string point(Vec2 p) {
  return std::to_string(static_cast<int>(std::lround(p.x))) + "," +
         std::to_string(static_cast<int>(std::lround(p.y)));
}

// Moves the pointer off the window so that nothing is hovered and no tooltip
// shows in the last frame.
constexpr std::string_view kAway = "move -10,-10";

TEST(GoldenShot, TimelineOfTheFixture) {
  // In at 45; Shift+Down goes to the next marker (120), Out there; then the
  // filmstrip thumbnails are waited for.
  const auto dir = zinvo::testing::make_temp_dir("golden-timeline");
  const auto shot = run_shot(
      dir,
      {write_fixture(dir).string(), "--playhead", "45", "--select", std::to_string(kKeyedClip),
       "--dump", "--script", "key i; key shift+down; key o; settle"},
      Prefs{});
  ASSERT_EQ(shot.result.status, 0) << shot.result.err;
  ASSERT_NE(shot.result.out.find("duration 240 frames, playhead 120\n"), std::string::npos)
      << shot.result.out;
  test::expect_golden(shot.png, layout().timeline, "timeline_fixture");
}

TEST(GoldenShot, ViewerStartScreenListsFourOfFiveRecentProjects) {
  const auto dir = zinvo::testing::make_temp_dir("golden-start");
  Prefs prefs;
  for (const char* name : {"Beach day", "City walk", "Interview", "Trailer", "Old cut"})
    prefs.recent.push_back("/home/me/Videos/" + std::string(name) + ".zinvo");
  const auto shot = run_shot(dir, {}, prefs);
  ASSERT_EQ(shot.result.status, 0) << shot.result.err;
  test::expect_golden(shot.png, viewer_stage().stage, "viewer_start_screen");
}

TEST(GoldenShot, ViewerGuidesAndTikTokOverlay) {
  // The Grid, Aspect frame and Safe areas buttons of the transport bar, with
  // the TikTok interface chosen in the settings: the 16:9 picture (itself
  // letterboxed in the stage) masked to 9:16 with the overlay, the thirds
  // and both safe rectangles.
  const auto dir = zinvo::testing::make_temp_dir("golden-guides");
  const viewer::StageLayout stage = viewer_stage();
  const float y = stage.top + 42;
  Prefs prefs;
  prefs.platform = 2;
  const std::string script = "click " + point({stage.right - 104, y}) + "; click " +
                             point({stage.right - 74, y}) + "; click " +
                             point({stage.right - 44, y}) + "; " + std::string(kAway);
  const auto shot =
      run_shot(dir, {write_fixture(dir).string(), "--playhead", "60", "--script", script}, prefs);
  ASSERT_EQ(shot.result.status, 0) << shot.result.err;
  test::expect_golden(shot.png, stage.stage, "viewer_guides_tiktok");
}

TEST(GoldenShot, ViewerSelectedTitleShowsItsGizmo) {
  const auto dir = zinvo::testing::make_temp_dir("golden-gizmo");
  const auto shot = run_shot(
      dir,
      {write_fixture(dir).string(), "--playhead", "50", "--select", std::to_string(kTitleClip)},
      Prefs{});
  ASSERT_EQ(shot.result.status, 0) << shot.result.err;
  test::expect_golden(shot.png, grown(picture(), 8), "viewer_title_gizmo");
}

TEST(GoldenShot, GizmoDragKeysTheKeyedClip) {
  // At frame 110 the keyed clip sits at X −40, Y −13.33 (a third of the way
  // between its keys). A press on its box centre dragged 60 px right and
  // 30 px down keys both where the playhead is, as one undo step.
  const auto dir = zinvo::testing::make_temp_dir("golden-drag");
  const Rect pic = picture();
  const float s = pic.w / kSettings.width;
  const float x0 = -40, y0 = -40 + 80.0f / 3;
  const Vec2 press{pic.x + pic.w / 2 + s * x0, pic.y + pic.h / 2 + s * y0};
  const Vec2 to{press.x + 60, press.y + 30};
  const std::string script =
      "move " + point(press) + "; down; move " + point(to) + "; wait 1; up; " + std::string(kAway);
  const auto shot = run_shot(dir,
                             {write_fixture(dir).string(), "--playhead", "110", "--select",
                              std::to_string(kKeyedClip), "--dump", "--script", script},
                             Prefs{});
  ASSERT_EQ(shot.result.status, 0) << shot.result.err;
  // The move is measured from the pointer's rounded press position.
  const float dx = (std::round(to.x) - std::round(press.x)) / s;
  const float dy = (std::round(to.y) - std::round(press.y)) / s;
  char keys[160];
  std::snprintf(keys, sizeof keys,
                " key[X]=0:-120.00,20:%.2f,60:120.00 key[Y]=0:-40.00,20:%.2f,60:40.00 *]",
                std::round(x0 + dx), std::round(y0 + dy));
  EXPECT_NE(shot.result.out.find(keys), std::string::npos) << keys << "\n" << shot.result.out;
  EXPECT_NE(shot.result.out.find("  undo: true  redo: false\n"), std::string::npos)
      << shot.result.out;
  test::expect_golden(shot.png, grown(pic, 8), "viewer_gizmo_drag");
}

}  // namespace
}  // namespace zinvo
