// The shell in process under an X display: events pushed through SDL (and a
// window-manager close sent through Xlib) reach the Ui and the close handling
// as a person's input would; frames, titles, resizes, the benchmark count
// and the restart check.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "zinvo/app/main.hpp"
#include "zinvo/app/window.hpp"
#include "zinvo/engine/export_job.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace testing_x11 {
bool send_wm_delete(SDL_Window* window);
std::optional<std::vector<std::uint32_t>> window_rgb(SDL_Window* window, int* width, int* height);
}
namespace {

bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// Keeps the GL driver (Mesa's *_dri.so) loaded once a window has loaded it.
// The driver keeps a few small allocations until it is unloaded, and SDL
// unloads it with each window; a leak check at exit then sees them in a
// module that is gone and cannot match them to the driver's suppression.
// Only the sanitizer build needs this.
void pin_gl_driver() {
#if defined(__SANITIZE_ADDRESS__)
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const std::string_view name = info->dlpi_name;
        if (name.ends_with("_dri.so"))
          (void)dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
#endif
}

class ShellWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_display()) return;
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  }

  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no X display";
    start({});
  }
  void TearDown() override {
    app.reset();
    set_message_box_hook({});
  }

  // A new App after its first resume, which draws and presents the first
  // frame and then shows the window; `settled`: and after settle().
  void start(std::optional<std::uint32_t> autoquit, bool settled = true) {
    app = std::make_unique<App>(std::vector<std::string>{}, autoquit);
    app->resume();
    ASSERT_TRUE(app->state);
    pin_gl_driver();
    if (settled) settle();
  }
  AppState& s() { return *app->state; }
  Ui& ui() { return app->state->ui; }

  // Handles the queued events without drawing (a frame would clear the
  // per-frame input this test wants to look at).
  void handle() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) app->handle_event(event);
  }
  // Lets the window system's own events (mapping, exposure) arrive and be
  // handled, then draws.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      SDL_PumpEvents();
      SDL_Delay(10);
      handle();
    }
    app->redraw_requested = false;
    app->redraw();
  }
  void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
  void push_key(SDL_Keycode key, SDL_Scancode code, bool down, std::uint16_t mod = 0) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    push(e);
  }
  void push_button(std::uint8_t button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    push(e);
  }
  void push_window(std::uint8_t what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    e.window.windowID = SDL_GetWindowID(s().window->get());
    push(e);
  }

  // The frame texture as the renderer last drew it: RGBA rows, top first.
  std::vector<std::uint8_t> drawn_frame() {
    const gpu::SurfaceTexture frame = s().surface.get_current_texture();
    EXPECT_TRUE(frame.texture);
    if (!frame.texture) return {};
    auto drawn = read_texture_rgba(s().gpu.device, s().gpu.queue, frame.texture);
    EXPECT_TRUE(drawn) << drawn.error();
    return drawn ? std::move(*drawn) : std::vector<std::uint8_t>{};
  }

  std::unique_ptr<App> app;
};

// Pixels of a w x h window (0xRRGGBB, top row first) that do not show a
// frame of fw x fh RGBA texels placed at its top-left corner, black beyond.
std::size_t pixels_not_showing(const std::vector<std::uint32_t>& shown, int w, int h,
                               const std::vector<std::uint8_t>& drawn, int fw, int fh) {
  std::size_t differing = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t want = 0;
      if (x < fw && y < fh) {
        const std::uint8_t* px = drawn.data() + (static_cast<std::size_t>(y) * fw + x) * 4;
        want = std::uint32_t{px[0]} << 16 | std::uint32_t{px[1]} << 8 | px[2];
      }
      if (shown[static_cast<std::size_t>(y) * w + x] != want) ++differing;
    }
  }
  return differing;
}

TEST_F(ShellWindow, PointerWheelButtonsAndKeysReachTheUi) {
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.x = 100;
  move.motion.y = 50;
  push(move);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.preciseY = 1.5f;
  wheel.wheel.preciseX = -0.25f;
  push(wheel);
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;  // natural scrolling reports the other sign
  wheel.wheel.preciseY = 1.0f;
  wheel.wheel.preciseX = 0;
  push(wheel);
  push_button(SDL_BUTTON_LEFT, true);
  push_button(SDL_BUTTON_LEFT, false);
  push_button(SDL_BUTTON_LEFT, true);  // at once and in place: a double click
  push_button(SDL_BUTTON_RIGHT, true);
  push_button(SDL_BUTTON_MIDDLE, true);
  push_button(SDL_BUTTON_MIDDLE, false);
  push_key(SDLK_SPACE, SDL_SCANCODE_SPACE, true);
  handle();
  EXPECT_EQ(ui().pointer, (Vec2{100, 50}));
  EXPECT_EQ(ui().wheel, (Vec2{-0.25f, 0.5f}));
  EXPECT_TRUE(ui().held[kPrimary]);
  EXPECT_TRUE(ui().pressed[kPrimary]);
  EXPECT_TRUE(ui().released[kPrimary]);
  EXPECT_TRUE(ui().double_click);
  EXPECT_TRUE(ui().held[kSecondary]);
  EXPECT_FALSE(ui().held[kMiddle]);
  EXPECT_TRUE(ui().released[kMiddle]);
  EXPECT_TRUE(ui().space_held);
  ASSERT_EQ(ui().keys.size(), 1u);
  EXPECT_EQ(ui().keys[0], KeyChord{KeyKind::Space});

  // An extra button is ignored without asking for a frame.
  app->redraw_requested = false;
  push_button(SDL_BUTTON_X1, true);
  handle();
  EXPECT_FALSE(app->redraw_requested);

  // A frame spends the per-frame input; what is held stays held.
  app->redraw();
  EXPECT_TRUE(ui().keys.empty());
  EXPECT_EQ(ui().wheel, (Vec2{0, 0}));
  EXPECT_FALSE(ui().pressed[kPrimary]);
  EXPECT_FALSE(ui().double_click);
  EXPECT_TRUE(ui().held[kPrimary]);
  EXPECT_TRUE(ui().space_held);

  // Releasing Space; then Space under Ctrl+Shift is a chord only.
  push_key(SDLK_SPACE, SDL_SCANCODE_SPACE, false);
  push_key(SDLK_SPACE, SDL_SCANCODE_SPACE, true, KMOD_LCTRL | KMOD_LSHIFT);
  handle();
  EXPECT_TRUE(ui().space_released);
  EXPECT_FALSE(ui().space_held);
  ASSERT_EQ(ui().keys.size(), 1u);
  EXPECT_EQ(ui().keys[0], (KeyChord{KeyKind::Space, 0, 0, true, true, false}));
  EXPECT_TRUE(app->ctrl && app->shift && !app->alt);
  EXPECT_TRUE(ui().ctrl && ui().shift);
}

TEST_F(ShellWindow, FocusLostDuringACapturedDragReleasesAndPutsThePointerBack) {
  push_button(SDL_BUTTON_LEFT, true);
  handle();
  s().pointer_lock = PointerLock::Held;
  s().lock_position = {200, 120};
  SDL_Event raw{};
  raw.type = SDL_MOUSEMOTION;
  raw.motion.x = 5;
  raw.motion.y = 5;
  raw.motion.xrel = 30;
  raw.motion.yrel = -10;
  ui().pointer = Vec2{200, 120};
  push(raw);
  handle();
  EXPECT_EQ(ui().pointer, (Vec2{230, 110}));  // relative motion while held
  push_window(SDL_WINDOWEVENT_FOCUS_LOST);
  handle();
  EXPECT_FALSE(ui().held[kPrimary]);
  EXPECT_TRUE(ui().released[kPrimary]);
  EXPECT_EQ(s().pointer_lock, PointerLock::Free);
  EXPECT_EQ(ui().pointer, (Vec2{200, 120}));
  EXPECT_EQ(ui().prev_pointer, (Vec2{200, 120}));
  // Without a capture, losing the focus changes nothing.
  push_button(SDL_BUTTON_LEFT, true);
  push_window(SDL_WINDOWEVENT_FOCUS_LOST);
  handle();
  EXPECT_TRUE(ui().held[kPrimary]);
}

TEST_F(ShellWindow, WindowManagerCloseAndQuitEachAskOnce) {
  int asked = 0;
  std::size_t answer = 2;  // Cancel
  set_message_box_hook([&](const MessageBoxRequest& box) -> std::optional<std::size_t> {
    ++asked;
    EXPECT_EQ(box.caption, "Zinvo");
    EXPECT_EQ(box.text, "Save changes to \"Untitled\"?");
    return answer;
  });
  s().editor->project.place_clip(0, Clip{.len = 30});  // unsaved work on the timeline

  ASSERT_TRUE(testing_x11::send_wm_delete(s().window->get()));
  // Turns until the question came, then a while longer for a second one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (asked == 0 && std::chrono::steady_clock::now() < deadline) {
    app->run_turn(LoopWait{false, 50, false});
  }
  for (int i = 0; i < 10; ++i) app->run_turn(LoopWait{false, 20, false});
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(app->exit_status);  // Cancel keeps the window

  // A quit event (SDL_QUIT) is a close request too: the same question; No
  // closes.
  answer = 1;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  push(quit);
  app->run_turn(LoopWait{true, 0, false});
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(app->exit_status, std::optional<int>{0});
}

TEST_F(ShellWindow, AnOccludedWindowDrawsNothingAndKeepsItsInput) {
  EXPECT_EQ(std::string(SDL_GetWindowTitle(s().window->get())), "Untitled \u2014 Zinvo");
  push_key(SDLK_a, SDL_SCANCODE_A, true);
  handle();
  s().editor->ui_ms = -1;
  push_window(SDL_WINDOWEVENT_MINIMIZED);
  handle();
  EXPECT_TRUE(s().occluded);
  app->redraw();
  EXPECT_EQ(ui().keys.size(), 1u);
  EXPECT_EQ(s().editor->ui_ms, -1);
  // Back on screen the next frame sees the key once, and the title follows
  // the dirty state.
  s().editor->project.place_clip(0, Clip{.len = 30});  // unsaved work on the timeline
  push_window(SDL_WINDOWEVENT_RESTORED);
  handle();
  EXPECT_FALSE(s().occluded);
  EXPECT_TRUE(app->redraw_requested);
  app->redraw();
  EXPECT_TRUE(ui().keys.empty());
  EXPECT_GE(s().editor->ui_ms, 0);
  EXPECT_EQ(std::string(SDL_GetWindowTitle(s().window->get())), "Untitled \u2022 \u2014 Zinvo");
}

// What the window shows is the frame the renderer drew, row for row from the
// top; and the first frame is already the whole window, text included, the
// same as the frames after it while nothing changes.
TEST_F(ShellWindow, TheWindowShowsTheDrawnFrameRowForRow) {
  app.reset();
  // The pointer off the window (the screen is larger), so that no hover
  // changes the frames after the first.
  SDL_WarpMouseGlobal(1919, 1079);
  start(std::nullopt, false);
  const gpu::Texture texture = s().surface.get_current_texture().texture;
  ASSERT_TRUE(texture);
  const int fw = static_cast<int>(texture.width());
  const int fh = static_cast<int>(texture.height());
  const auto drawn_and_shown = [&](std::string_view when) {
    std::vector<std::uint8_t> drawn = drawn_frame();
    // Present again: a window shows what is presented after its mapping,
    // and the texture still holds this frame.
    s().surface.present();
    int w = 0, h = 0;
    auto shown = testing_x11::window_rgb(s().window->get(), &w, &h);
    EXPECT_TRUE(shown) << when;
    EXPECT_EQ(w, fw) << when;
    EXPECT_EQ(h, fh) << when;
    if (shown && w == fw && h == fh && drawn.size() == shown->size() * 4)
      EXPECT_EQ(pixels_not_showing(*shown, w, h, drawn, fw, fh), 0u) << when;
    return drawn;
  };
  const std::vector<std::uint8_t> first = drawn_and_shown("first frame");
  settle();
  const std::vector<std::uint8_t> later = drawn_and_shown("a later frame");
  EXPECT_TRUE(first == later) << "the first frame differs from the ones after it";
}

// Until the surface follows a resize, the window shows the frame from its
// top-left corner: cut at a smaller window's edges, black beyond it in a
// larger one.
TEST_F(ShellWindow, BeforeTheSurfaceFollowsAResizeTheWindowShowsTheFrameFromItsTopLeft) {
  const std::vector<std::uint8_t> drawn = drawn_frame();
  const gpu::Texture texture = s().surface.get_current_texture().texture;
  ASSERT_TRUE(texture);
  const int fw = static_cast<int>(texture.width());
  const int fh = static_cast<int>(texture.height());
  ASSERT_EQ(drawn.size(), static_cast<std::size_t>(fw) * fh * 4);
  // At the screen's corner, so that the larger window stays on the screen
  // (1920 x 1080) where its pixels can be read.
  SDL_SetWindowPosition(s().window->get(), 0, 0);
  for (const auto [ww, wh] : {std::pair{fw - 300, fh - 200}, std::pair{fw + 200, fh + 100}}) {
    SDL_SetWindowSize(s().window->get(), ww, wh);
    // SDL learns the new size from the window system; the shell, which
    // would reconfigure the surface, is not told.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s().gl->drawable_size().width != static_cast<std::uint32_t>(ww) &&
           std::chrono::steady_clock::now() < deadline) {
      SDL_PumpEvents();
      SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
      SDL_Delay(10);
    }
    ASSERT_EQ(s().gl->drawable_size().width, static_cast<std::uint32_t>(ww));
    s().surface.present();
    int w = 0, h = 0;
    auto shown = testing_x11::window_rgb(s().window->get(), &w, &h);
    ASSERT_TRUE(shown);
    ASSERT_EQ(w, ww);
    ASSERT_EQ(h, wh);
    EXPECT_EQ(pixels_not_showing(*shown, w, h, drawn, fw, fh), 0u) << ww << "x" << wh;
  }
}

TEST_F(ShellWindow, AResizeReconfiguresTheSurfaceAndIsRemembered) {
  EXPECT_EQ(s().surface_config.width, 1600u);
  EXPECT_EQ(s().surface_config.height, 940u);
  EXPECT_EQ(s().surface_config.present_mode, gpu::PresentMode::AutoVsync);
  EXPECT_EQ(s().surface_config.desired_maximum_frame_latency, 1u);
  SDL_SetWindowSize(s().window->get(), 1200, 700);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (s().surface_config.width != 1200 && std::chrono::steady_clock::now() < deadline) {
    app->run_turn(LoopWait{false, 50, false});
  }
  EXPECT_EQ(s().surface_config.width, 1200u);
  EXPECT_EQ(s().surface_config.height, 700u);
  ASSERT_TRUE(s().editor->prefs.window);
  EXPECT_EQ(s().editor->prefs.window->width, 1200);
  EXPECT_EQ(s().editor->prefs.window->height, 700);
  EXPECT_FALSE(s().editor->prefs.maximized);
  const gpu::SurfaceTexture frame = s().surface.get_current_texture();
  EXPECT_EQ(frame.status, gpu::SurfaceStatus::Good);
  EXPECT_EQ(frame.texture.width(), 1200u);
}

TEST_F(ShellWindow, BenchmarkCountOfOneEndsAfterTheFirstCountedFrame) {
  app.reset();
  ::testing::internal::CaptureStderr();
  start(1u);
  LoopWait wait{true, 0, false};
  for (int i = 0; i < 1000 && !app->exit_status; ++i) wait = app->run_turn(wait);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(app->exit_status, std::optional<int>{0});
  EXPECT_EQ(app->frames, 1u);
  EXPECT_NE(err.find("window 1600x940 scale 1 format Rgba8Unorm present AutoVsync gpu "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" \u00b7 Gl\nautoquit after 1 frames, ui "), std::string::npos) << err;
}

TEST_F(ShellWindow, AnIdleWindowWritesTheRecoveryFileWithoutInput) {
  Editor& e = *s().editor;
  e.prefs.autosave = 1;                      // every minute
  e.project.place_clip(0, Clip{.len = 30});  // unsaved work on the timeline
  // Turns until the interface has settled and the loop sleeps without
  // drawing; then the autosave is due in half a second.
  LoopWait wait{true, 0, false};
  for (int i = 0; i < 200 && (wait.poll || wait.redraw); ++i) wait = app->run_turn(wait);
  ASSERT_FALSE(wait.poll || wait.redraw);
  ASSERT_FALSE(e.autosave_path);
  e.last_autosave_at = s().clock() - 60 + 0.5;
  const std::uint32_t frames = app->frames;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!e.autosave_path && std::chrono::steady_clock::now() < deadline) {
    EXPECT_FALSE(wait.poll);
    wait = app->run_turn(wait);
  }
  ASSERT_TRUE(e.autosave_path);
  EXPECT_TRUE(std::filesystem::exists(*e.autosave_path));
  EXPECT_EQ(app->frames, frames);  // written with no frame drawn
  EXPECT_EQ(wait, (LoopWait{false, 250, false}));
  e.remove_autosave();
}

TEST_F(ShellWindow, ARestartRequestWaitsWhileAnExportRuns) {
  Editor& e = *s().editor;
  e.project.place_clip(0, Clip{.len = 30});  // unsaved work a restart would carry
  e.exe_path = "/bin/true";                  // stands in for a replaced program file
  e.exe_mtime.reset();
  e.jobs.export_running = true;
  const std::filesystem::path request = settings_path().parent_path() / "restart-request";
  std::filesystem::create_directories(request.parent_path());
  std::FILE* f = std::fopen(request.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  e.last_update_check = -10;  // the 3 s check is due
  (void)app->end_of_turn();
  EXPECT_TRUE(e.update_available);
  EXPECT_TRUE(std::filesystem::exists(request));  // the request waits
  EXPECT_FALSE(e.quit_requested);
  EXPECT_FALSE(app->exit_status);
  EXPECT_FALSE(e.autosave_path);

  EXPECT_FALSE(e.restart_keeping_work(20.0));
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, "Restart when the export or save finishes");
  EXPECT_FALSE(e.status->error);
  EXPECT_FALSE(e.quit_requested);
  std::filesystem::remove(request);
  e.jobs.export_running = false;
}


// Exports back to back, each on a thread of its own with the window's
// device, while the window plays, scrubs, draws and reads its frame back on
// this thread: H.264, HEVC, AV1 and lossless in turn, every third one
// cancelled part way. Each ends as asked (done with every frame, or
// cancelled) with nothing staged left, and every readback of the window's
// frame on this thread succeeds.
TEST_F(ShellWindow, ExportsBackToBackWhileTheWindowPlaysScrubsAndReadsItsFrame) {
  namespace fs = std::filesystem;
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = zinvo::testing::make_temp_dir("window-exports");
  const fs::path source = dir / "clip.mp4", cache = dir / "clip.znv";
  const auto made = zinvo::testing::run_process(
      {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
       "-i", "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i", "sine=frequency=440",
       "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
       "aac", source.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  auto opened = probe_media(source);
  ASSERT_TRUE(opened) << opened.error();
  auto cached = transcode_media(*opened, source, cache, Quality::proxy(),
                                [](const TranscodeProgress&) { return true; });
  ASSERT_TRUE(cached) << cached.error();

  Editor& e = *s().editor;
  e.import_media({cache}, true);
  settle();
  ASSERT_EQ(e.media_map.size(), 1u);
  const std::int64_t end = e.project.end_frame();
  ASSERT_GE(end, 60);
  e.prefs.reveal_export = false;  // no file manager
  e.export_window.open = true;
  e.export_window.audio = true;
  const auto frame = [&] {
    SDL_PumpEvents();
    handle();
    app->redraw();
  };
  const auto staged_files = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir))
      n += entry.path().string().find(".part") != std::string::npos;
    return n;
  };
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("export " + std::to_string(i));
    const bool lossless = i % 4 == 3, cancel = i % 3 == 2;
    e.export_window.quality = lossless ? kQualityLossless : 2;
    e.export_window.codec = static_cast<std::uint64_t>(i % 4 % 3);
    const fs::path out = dir / ("out" + std::to_string(i) + (lossless ? ".znv" : ".mp4"));
    e.export_window.path = out.string();
    e.start_export(s().gpu);
    ASSERT_TRUE(e.jobs.export_running);
    // A cancel asked at once: a short export may otherwise end within the
    // first frames of a loaded machine, before a later cancel is seen.
    if (cancel) e.jobs.export_cancel->store(true);
    e.play_pause();
    for (int n = 0; n < 6000 && std::holds_alternative<ExportState::Running>(e.export_window.job.state);
         ++n) {
      if (n % 9 == 4) e.seek_to((n * 17) % end);  // a scrub step
      frame();
      if (n % 4 == 0) ASSERT_FALSE(drawn_frame().empty());
    }
    if (e.playing()) e.play_pause();
    if (cancel) {
      const auto* failed = std::get_if<ExportState::Failed>(&e.export_window.job.state);
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->message, kExportCancelled);
      EXPECT_FALSE(fs::exists(out));
    } else {
      const auto* done = std::get_if<ExportState::Done>(&e.export_window.job.state);
      ASSERT_NE(done, nullptr) << (std::holds_alternative<ExportState::Failed>(e.export_window.job.state)
                                       ? std::get<ExportState::Failed>(e.export_window.job.state).message
                                       : "still running");
      EXPECT_EQ(done->frames, static_cast<std::uint64_t>(end));
      EXPECT_TRUE(fs::exists(out));
    }
    EXPECT_EQ(staged_files(), 0u);
  }
}

}  // namespace
}  // namespace zinvo
