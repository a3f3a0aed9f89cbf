// The headless screenshot harness: its script reader, the clip formatter of
// the dump, and whole runs of the program as the tests and CI use it.
#include "zinvo/app/shot.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "app_fixture.hpp"
#include "zinvo/app/prefs.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/media/still.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

TEST(ShotScript, StepsAndChords) {
  EXPECT_EQ(script_steps(" click 1,2 ;; type hello world ;  ; wait 0;"),
            (std::deque<std::string>{"click 1,2", "type hello world", "wait 0"}));
  struct Case {
    const char* text;
    std::optional<KeyChord> chord;
    bool ctrl, shift;
  };
  auto ch = [](KeyKind k, std::uint32_t code = 0, bool ctrl = false, bool shift = false,
               std::uint8_t fn = 0) {
    KeyChord c{k, fn, code};
    c.ctrl = ctrl;
    c.shift = shift;
    return std::optional<KeyChord>(c);
  };
  const std::vector<Case> cases = {
      {"ctrl+shift+z", ch(KeyKind::Char, 'z', true, true), true, true},
      {"z+ctrl", std::nullopt, false, false},
      {"+", std::nullopt, false, false},
      {"esc", ch(KeyKind::Escape), false, false},
      {"f11", ch(KeyKind::Function, 0, false, false, 11), false, false},
      {"comma", ch(KeyKind::Char, ','), false, false},
      {"semicolon", ch(KeyKind::Char, ';'), false, false},
      {"shift+Q", ch(KeyKind::Char, 'Q', false, true), false, true},
      {"ctrl+nokey", std::nullopt, true, false},
      {"é", ch(KeyKind::Char, 0xE9), false, false},
  };
  for (const Case& c : cases) {
    bool ctrl = false, shift = false, alt = false, space = false;
    EXPECT_EQ(script_chord(c.text, ctrl, shift, alt, space), c.chord) << c.text;
    EXPECT_EQ(ctrl, c.ctrl) << c.text;
    EXPECT_EQ(shift, c.shift) << c.text;
  }
}

TEST(ShotScript, StepsChangeTheNextFrameInput) {
  Ui ui;
  std::deque<std::string> queue = {"next"};
  std::uint32_t wait = 0;
  apply_script_step(ui, queue, wait, "click 100,200");
  EXPECT_EQ(ui.pointer.x, 100);
  EXPECT_EQ(ui.pointer.y, 200);
  EXPECT_TRUE(ui.held[kPrimary] && ui.pressed[kPrimary] && !ui.double_click);
  EXPECT_EQ(queue.front(), "up");
  apply_script_step(ui, queue, wait, "dbl x,1");  // coordinates ignored, press kept
  EXPECT_EQ(ui.pointer.x, 100);
  EXPECT_TRUE(ui.double_click);
  apply_script_step(ui, queue, wait, "type hello world");
  EXPECT_EQ(ui.typed, "hello world");
  apply_script_step(ui, queue, wait, "wait 0");
  EXPECT_EQ(wait, 0u);
  apply_script_step(ui, queue, wait, "wait");
  EXPECT_EQ(wait, 1u);
  apply_script_step(ui, queue, wait, "key space");
  EXPECT_TRUE(ui.space_released);
  apply_script_step(ui, queue, wait, "wheel -2.5");
  EXPECT_EQ(ui.wheel.y, -2.5f);
  apply_script_step(ui, queue, wait, "drop /a b/c.mp4");
  EXPECT_EQ(ui.dropped_files.back(), "/a b/c.mp4");
}

TEST(ShotOptions, SizesScalesAndFrames) {
  auto o = shot_options(
      std::vector<std::string>{"--size", "+1001x10", "--scale", "2.5", "--frames", "x", "--dump"});
  EXPECT_EQ(o.pixels(), (std::pair<std::uint32_t, std::uint32_t>{2502, 25}));
  EXPECT_EQ(o.frames, 3u);
  EXPECT_TRUE(o.dump);
  o = shot_options(std::vector<std::string>{"--size", "10", "--scale", "-1"});
  EXPECT_EQ(o.width, 1600u);
  EXPECT_EQ(o.pixels().first, 0u);
}

TEST(ShotDump, ClipFormatterWritesEveryPart) {
  Clip c;
  c.id = 7;
  c.start = 10;
  c.len = 20;
  c.src_in = 4;
  EXPECT_EQ(format_clip(c, false), "#7[10..30 in=4]");
  // The end of a clip at the far edge of the frame range stops there.
  Clip far = c;
  far.start = std::numeric_limits<std::int64_t>::max() - 5;
  EXPECT_EQ(format_clip(far, false), "#7[9223372036854775802..9223372036854775807 in=4]");
  c.speed = 2;
  c.enabled = false;
  c.dissolve = 5;
  c.trans = {TransitionKind::Iris, TransitionKind::Dissolve};
  c.color = 3;
  c.props.volume = 0.5f;
  c.props.fade_out = 6;
  c.gen = Generator{Rgb{1, 0, 0}};
  c.effects = {Effect{}, Effect{}};
  c.effects[1].kind = FxKind::Blur;
  c.anim_in = {AnimKind::Pop, 4};
  c.anim_out = {AnimKind::Fade, 8};
  c.anim_loop.kind = LoopKind::Pulse;
  c.set_key(Param::opacity(), 10, 0.25f);
  c.set_key(Param::opacity(), 20, 1.0f);
  EXPECT_EQ(format_clip(c, true),
            "#7[10..30 in=4 speed=2 OFF dissolve=5 label=3 vol=0.50 fade=0/6 gen=Color "
            "fx=BrightnessContrast+Blur in=Pop/4 out=Fade/8 loop=Pulse key[Opacity]=0:0.25,10:1.00 "
            "trans=[Iris, Dissolve] *]");
}

// One run of the editor's harness in a fresh home, without a display.
struct ShotRunResult {
  zinvo::testing::ProcessResult result;
  std::filesystem::path dir;
};

ShotRunResult run_shot_process(
    std::vector<std::string> args,
    const std::function<void(const std::filesystem::path&)>& prepare = {}) {
  ShotRunResult run;
  run.dir = zinvo::testing::make_temp_dir("shot");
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

std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& path) {
  const std::string png = zinvo::testing::read_file(path);
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(png[at])) << 24 |
           std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint8_t(png[at + 3]);
  };
  return {be(16), be(20)};
}

TEST(ShotRun, WritesThePngAtTheOutputSize) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t width, height;
  };
  for (const Case& c : {Case{{}, 1600, 940}, Case{{"--size", "1001x10"}, 1001, 10},
                        Case{{"--scale", "2", "--size", "800x600"}, 1600, 1200}}) {
    const ShotRunResult run = run_shot_process(c.args);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(png_size(run.dir / "out.png"), (std::pair{c.width, c.height}));
    const std::string wrote = "wrote " + (run.dir / "out.png").string() + " (" +
                              std::to_string(c.width) + "x" + std::to_string(c.height) + ", GPU ";
    EXPECT_EQ(run.result.out.rfind(wrote, 0), 0u) << run.result.out;
  }
}

// A copy of the program without the still-image module beside it cannot
// make the picture; the output path is left as it was: an earlier picture
// keeps its bytes, a link stays a link with its file untouched, and a link
// to a device stays. The error names the module.
TEST(ShotRun, AMissingStillModuleLeavesTheOutputPathAlone) {
  namespace fs = std::filesystem;
  const ShotRunResult reference = run_shot_process({"--size", "64x48"});
  ASSERT_EQ(reference.result.status, 0) << reference.result.err;
  const fs::path dir = reference.dir, bin = dir / "bin";
  const std::string earlier = zinvo::testing::read_file(dir / "out.png");
  fs::create_directories(bin);
  fs::copy_file(ZINVO_EDITOR_PATH, bin / "zinvo");
  fs::create_directories(dir / "far");
  zinvo::testing::write_file(dir / "far" / "real.png", "old");
  fs::create_symlink(dir / "far" / "real.png", dir / "link.png");
  fs::create_symlink("/dev/null", dir / "device.png");
  const std::string d = dir.string();
  for (const char* name : {"out.png", "link.png", "device.png"}) {
    SCOPED_TRACE(name);
    const auto r = zinvo::testing::run_process(
        {(bin / "zinvo").string(), "--shot", (dir / name).string(), "--size", "64x48"}, {},
        {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
         "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
         "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("shot failed: The still-image module libzinvo_still.so was not found"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(zinvo::testing::read_file(dir / "out.png"), earlier);
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_EQ(zinvo::testing::read_file(dir / "far" / "real.png"), "old");
  EXPECT_TRUE(fs::is_symlink(dir / "device.png"));
  EXPECT_EQ(fs::read_symlink(dir / "device.png"), "/dev/null");
  EXPECT_EQ(std::vector<std::string>{"real.png"},
            [&] {
              std::vector<std::string> names;
              for (const auto& e : fs::directory_iterator(dir / "far"))
                names.push_back(e.path().filename().string());
              return names;
            }());
}

TEST(ShotRun, RefusesAnOutputTooLargeForTheGpu) {
  const ShotRunResult run = run_shot_process({"--size", "1600x940", "--scale", "6"});
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err.rfind("shot failed: ", 0), 0u) << run.result.err;
  EXPECT_NE(run.result.err.find("8192"), std::string::npos) << run.result.err;
  EXPECT_FALSE(std::filesystem::exists(run.dir / "out.png"));
}

TEST(ShotRun, DumpsTheNewProjectAndReportsUnknownSteps) {
  // "settle" is the harness's own step: it waits for jobs, of which there
  // are none here.
  const ShotRunResult run =
      run_shot_process({"--dump", "--script", "zoom 3; settle; key ctrl+shift+z"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_NE(run.result.err.find("unknown script step zoom 3\n"), std::string::npos);
  EXPECT_EQ(run.result.err.find("settle"), std::string::npos) << run.result.err;
  const std::string dump =
      "timeline 1920x1080 @ 30.000 fps, duration 0 frames, playhead 0\n"
      "  V1: \n"
      "  V2: \n"
      "  A1: \n"
      "  A2: \n"
      "  markers: []\n"
      "  undo: false  redo: false\n";
  EXPECT_EQ(run.result.out.substr(0, dump.size()), dump);
}

TEST(ShotRun, DumpsTheProjectOfTheResumedRecoveryFile) {
  const std::filesystem::path file =
      zinvo::testing::make_temp_dir("resume") / "Trip 1.autosave.zinvo";
  zinvo::testing::write_file(file, *project_to_json(test::project_with_clips("Trip", 2)));
  const ShotRunResult run =
      run_shot_process({"--dump", "--resume", file.string(), "--playhead", "45"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  const std::string dump =
      "timeline 1920x1080 @ 30.000 fps, duration 60 frames, playhead 45\n"
      "  V1: #5[0..30 in=0] #6[30..60 in=0]\n"
      "  V2: \n"
      "  A1: \n"
      "  A2: \n"
      "  markers: []\n"
      "  undo: false  redo: false\n";
  EXPECT_EQ(run.result.out.substr(0, dump.size()), dump);
}

TEST(ShotRun, ScriptsSplitUndoAndDropRealContainers) {
  const std::filesystem::path clips = zinvo::testing::make_temp_dir("clips");
  const std::filesystem::path clip = clips / "clip.znv", second = clips / "second.znv";
  test::write_container(clip, 60, 96000);
  test::write_container(second, 20, 0);
  const auto lines = [](const std::string& out) {
    std::vector<std::string> v;
    std::size_t at = 0;
    while (at < out.size()) {
      const std::size_t nl = out.find('\n', at);
      v.push_back(out.substr(at, nl - at));
      at = nl == std::string::npos ? out.size() : nl + 1;
    }
    return v;
  };
  struct Case {
    std::string script;
    std::vector<std::string> dump;  // the first lines; placing the clip is an undo step
  } cases[] = {
      {"key s",
       {"timeline 16x16 @ 30.000 fps, duration 60 frames, playhead 30",
        "  V1: #6[0..30 in=0] #8[30..60 in=30]", "  V2: ", "  A1: #7[0..30 in=0] #9[30..60 in=30]",
        "  A2: ", "  markers: []", "  undo: true  redo: false"}},
      {"key s; key ctrl+z",
       {"timeline 16x16 @ 30.000 fps, duration 60 frames, playhead 30", "  V1: #6[0..60 in=0]",
        "  V2: ", "  A1: #7[0..60 in=0]", "  A2: ", "  markers: []", "  undo: true  redo: true"}},
      {"drop " + second.string(),
       {"timeline 16x16 @ 30.000 fps, duration 80 frames, playhead 30",
        "  V1: #6[0..60 in=0] #9[60..80 in=0]", "  V2: ", "  A1: #7[0..60 in=0]",
        "  A2: ", "  markers: []", "  undo: true  redo: false"}},
  };
  for (const Case& c : cases) {
    const ShotRunResult run =
        run_shot_process({clip.string(), "--playhead", "30", "--dump", "--script", c.script},
                         [](const std::filesystem::path& dir) {
                           Prefs p;
                           p.import_place = 1;  // always append
                           zinvo::testing::write_file(dir / "settings.json", prefs_to_json(p));
                         });
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    std::vector<std::string> got = lines(run.result.out);
    got.resize(std::min(got.size(), c.dump.size()));
    EXPECT_EQ(got, c.dump) << c.script << "\n" << run.result.out;
  }
}

}  // namespace
}  // namespace zinvo

namespace zinvo {
namespace {

TEST(ShotRun, ExportOfAnEmptyTimelineFailsInTheDump) {
  // --export opens the window; a click on its Export button (the card is
  // centred, the button 368 px in and 460 px down) starts nothing.
  const ShotRunResult run = run_shot_process({"--export", "--dump", "--script", "click 970,690"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_NE(run.result.out.find("  undo: false  redo: false\n  export failed: The timeline is "
                                "empty.\n"),
            std::string::npos)
      << run.result.out;
}

// The export window renders on the GPU, which turns every source into
// BT.709 at limited range: a BT.601 clip (colour bars) imported and exported
// through the window is tagged BT.709 tv and ffmpeg shows it in the bars'
// own colours; so is the same clip with no colour description, which
// ffmpeg and players show as BT.601 at this SD size.
TEST(ShotRun, TheExportWindowsMp4IsBt709AndKeepsTheSourcesColours) {
  for (const bool tagged : {true, false}) {
    SCOPED_TRACE(tagged ? "BT.601 tags" : "no colour description");
    const std::filesystem::path src_dir = zinvo::testing::make_temp_dir("export-bt601");
    const std::filesystem::path bars = src_dir / "bars.mp4";
    std::vector<std::string> make = {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                     "smptebars=size=320x240:rate=25", "-t", "0.2", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p"};
    if (tagged)
      make.insert(make.end(),
                  {"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m"});
    make.push_back(bars.string());
    auto made = zinvo::testing::run_process(make);
    ASSERT_EQ(made.status, 0) << made.err;
    Project p = Project::new_project("Bars", Settings{320, 240, 25, 1});
    Media m;
    m.id = 1;
    m.name = "bars.mp4";
    m.source = bars;  // no cache yet: imported when the project opens
    m.cache = src_dir / "bars.znv";
    m.video = VideoMeta{320, 240, 25, 1, 5, 8};
    m.duration = 0.2;
    p.media.push_back(m);
    Clip c;
    c.media = 1;
    c.start = 0;
    c.len = 5;
    p.place_clip(0, c);
    const std::filesystem::path file = src_dir / "Bars.zinvo";
    zinvo::testing::write_file(file, *project_to_json(p));
    const ShotRunResult run =
        run_shot_process({file.string(), "--export", "--dump", "--script", "settle; click 970,690; settle"},
                         [](const std::filesystem::path& dir) {
                           std::filesystem::create_directories(dir / "Videos");
                         });
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(run.dir / "Videos")) out.push_back(entry.path());
    ASSERT_EQ(out.size(), 1u) << run.result.out;
    auto tags = zinvo::testing::run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                             "-show_entries", "stream=color_primaries,color_transfer,color_space,"
                                             "color_range", "-of", "default=nw=1", out[0].string()});
    EXPECT_EQ(tags.out, "color_range=tv\ncolor_space=bt709\ncolor_transfer=bt709\ncolor_primaries=bt709\n");
    // The middle of each of the seven upper bars, as ffmpeg decodes both files.
    const auto bar_colours = [](const std::filesystem::path& f) {
      auto rgb = zinvo::testing::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", f.string(), "-frames:v", "1",
                                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
      std::vector<int> out;
      for (std::size_t k = 0; k < 7 && rgb.out.size() == 320u * 240 * 3; ++k)
        for (std::size_t ch = 0; ch < 3; ++ch)
          out.push_back(static_cast<unsigned char>(rgb.out[(80 * 320 + (2 * k + 1) * 320 / 14) * 3 + ch]));
      return out;
    };
    const std::vector<int> got = bar_colours(out[0]), want = bar_colours(bars);
    ASSERT_EQ(got.size(), 21u);
    ASSERT_EQ(want.size(), 21u);
    for (std::size_t i = 0; i < 21; ++i) EXPECT_NEAR(got[i], want[i], 4) << "bar " << i / 3 << " channel " << i % 3;
  }
}

// A run that ends while its export runs ends the export as the window's
// quit does: nothing of it stays in the output folder, its staged file
// included.
TEST(ShotRun, AnExportStillRunningAtTheEndLeavesNoStagedFile) {
  const std::filesystem::path file = zinvo::testing::make_temp_dir("export-end") / "Long.zinvo";
  Project p = Project::new_project("Long", Settings{1920, 1080, 30, 1});
  p.add_generated_clip(0, 0, 9000, Generator{Rgb{0.2f, 0.3f, 0.4f}});
  zinvo::testing::write_file(file, *project_to_json(p));
  const ShotRunResult run =
      run_shot_process({file.string(), "--export", "--dump", "--script", "click 970,690; wait 15"},
                       [](const std::filesystem::path& dir) {
                         std::filesystem::create_directories(dir / "Videos");
                       });
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_NE(run.result.out.find("  export running "), std::string::npos) << run.result.out;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(run.dir / "Videos"))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(ShotRun, PointerGesturesOnTheTimelineAreOneUndoStepEach) {
  const std::filesystem::path file =
      zinvo::testing::make_temp_dir("drag") / "Trip 1.autosave.zinvo";
  zinvo::testing::write_file(file, *project_to_json(test::project_with_clips("Trip", 2)));
  // The timeline fits the 60 frames at about 22.7 px a frame: the second
  // clip (y 716 is its row) is dragged 227 px, ten frames, to the right.
  const std::string drag = "move 1200,716; down; move 1300,716; move 1427,716; up";
  struct Case {
    std::string script;
    std::string v1, history;
  } cases[] = {
      {drag, "  V1: #5[0..30 in=0] #6[40..70 in=0 *]", "  undo: true  redo: false"},
      {drag + "; key ctrl+z", "  V1: #5[0..30 in=0] #6[30..60 in=0 *]",
       "  undo: false  redo: true"},
      // Its left edge (x 858) trimmed ten frames in.
      {"move 861,716; down; move 1000,716; move 1088,716; up",
       "  V1: #5[0..30 in=0] #6[40..60 in=10 *]", "  undo: true  redo: false"},
      // The blade tool's click cuts it at frame 45.
      {"key b; click 1200,716", "  V1: #5[0..30 in=0] #6[30..45 in=0] #7[45..60 in=15]",
       "  undo: true  redo: false"},
      // Its context menu opens upwards from the pointer; "Delete" is the
      // second row.
      {"rclick 1200,716; move 1250,388; click 1250,388", "  V1: #5[0..30 in=0]",
       "  undo: true  redo: false"},
  };
  for (const Case& c : cases) {
    const ShotRunResult run =
        run_shot_process({"--dump", "--resume", file.string(), "--script", c.script});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(run.result.out.find("\n" + c.v1 + "\n"), std::string::npos) << run.result.out;
    EXPECT_NE(run.result.out.find("\n" + c.history + "\n"), std::string::npos) << run.result.out;
  }
}

// Two V1 clips, [0, 300) and [302, 502), with snapping on: the first one's
// end, and the second one's start, lie within the snap distance of the other
// clip. A click on either, or a press that wobbles within the drag
// threshold, leaves it where it is and pushes no undo step; a real move
// snaps. The timeline fits the 502 frames at about 2.7 px a frame, x 178 is
// frame 0 and y 716 the V1 row; the snap distance is 9 px, 3.3 frames.
TEST(ShotRun, AClickOnAClipBesideASnapTargetMovesNothing) {
  const auto dir = zinvo::testing::make_temp_dir("click");
  Project p = Project::new_project("Click", Settings{1920, 1080, 30, 1});
  for (const auto& [start, len] : {std::pair{0, 300}, std::pair{302, 200}}) {
    Clip c;
    c.start = start;
    c.len = len;
    c.gen = Generator{Rgb{0.2f, 0.4f, 0.9f}};
    p.place_clip(0, c);
  }
  zinvo::testing::write_file(dir / "click.zinvo", *project_to_json(p));
  const std::string unmoved = "  V1: #5[0..300 in=0 gen=Color *] #6[302..502 in=0 gen=Color]";
  struct Case {
    std::string script;
    std::string v1, history;
  } cases[] = {
      {"click 632,716; wait 2", unmoved, "  undo: false  redo: false"},
      // 3 px to the left on the second clip: one frame, which would snap
      // its start onto the first clip's end.
      {"move 1200,716; down; move 1197,716; up; wait 2",
       "  V1: #5[0..300 in=0 gen=Color] #6[302..502 in=0 gen=Color *]",
       "  undo: false  redo: false"},
      // 12 px, four frames, to the right: the end snaps onto 302.
      {"move 632,716; down; move 644,716; up; wait 2",
       "  V1: #5[2..302 in=0 gen=Color *] #6[302..502 in=0 gen=Color]",
       "  undo: true  redo: false"},
  };
  for (const Case& c : cases) {
    const ShotRunResult run =
        run_shot_process({"--dump", (dir / "click.zinvo").string(), "--script", c.script});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(run.result.out.find("\n" + c.v1 + "\n"), std::string::npos) << c.script << "\n"
                                                                          << run.result.out;
    EXPECT_NE(run.result.out.find("\n" + c.history + "\n"), std::string::npos) << c.script << "\n"
                                                                               << run.result.out;
  }
}

// Whether two harness pictures of one size differ anywhere outside `hole`.
bool differ_outside(const RgbImage& a, const RgbImage& b, Rect hole) {
  if (a.width != b.width || a.height != b.height) return true;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (hole.contains(Vec2{static_cast<float>(x), static_cast<float>(y)})) continue;
      const std::size_t i = (std::size_t{y} * a.width + x) * 3;
      if (std::memcmp(&a.rgb[i], &b.rgb[i], 3) != 0) return true;
    }
  return false;
}

// The export window dims the window and takes the input, so the panels
// beneath it do not follow the pointer: with the pointer on its Export
// button, over the second clip, the timeline shows neither the clip's hover
// nor its trim handles. Outside the card (centred, 500 × 510, with its
// shadow) the picture is that of a run whose pointer never moved; without
// the window the same pointer does light the clip up.
TEST(ShotRun, ThePanelsUnderTheExportWindowDoNotFollowThePointer) {
  const std::filesystem::path file =
      zinvo::testing::make_temp_dir("covered") / "Trip 1.autosave.zinvo";
  zinvo::testing::write_file(file, *project_to_json(test::project_with_clips("Trip", 2)));
  const auto picture = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--resume", file.string()});
    const ShotRunResult run = run_shot_process(args);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    auto image = decode_still(run.dir / "out.png");
    EXPECT_TRUE(image) << run.dir;
    return image ? *image : RgbImage{};
  };
  const std::string on_the_button = "move 970,690; wait 30";
  const RgbImage covered = picture({"--export"});
  const RgbImage covered_pointed = picture({"--export", "--script", on_the_button});
  ASSERT_EQ(covered.width, 1600u);
  const Rect card{550 - 24, 215 - 24, 500 + 48, 510 + 48};
  EXPECT_FALSE(differ_outside(covered, covered_pointed, card));
  EXPECT_TRUE(differ_outside(picture({}), picture({"--script", on_the_button}), card));
}

TEST(ShotRun, EveryMenuOpensOnItsTitle) {
  const ShotRunResult closed = run_shot_process({});
  const std::string window = zinvo::testing::read_file(closed.dir / "out.png");
  ASSERT_FALSE(window.empty());
  for (const char* x : {"98", "139", "180", "234", "297", "348", "394"}) {
    const ShotRunResult run =
        run_shot_process({"--script", std::string("click ") + x + ",17; move " + x + ",17"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(zinvo::testing::read_file(run.dir / "out.png"), window) << x;
  }
}

}  // namespace
}  // namespace zinvo
