// The whole editor window at 1600 × 940 drawn as the program draws a frame:
// the editor's tick and panels recorded into the Ui, the UI pass rendered by
// UiRenderer over a clear to the window background into a texture of the
// window's size, submitted, and waited for. Four states: the empty editor,
// one 1080p clip playing, and a 10,000-clip project zoomed to fit, idle and
// playing. "Time" is the wall time of a frame, "CPU" the processor time of
// the whole process in it (the software renderer's threads included).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"

namespace zinvo {
namespace {

constexpr std::uint32_t kWidth = 1600, kHeight = 940;

// A fresh home for the preferences, the autosaves and the caches, so that the
// frame is the one a new user sees.
void fresh_home() {
  static const bool done = [] {
    const auto dir = std::filesystem::temp_directory_path() / "zinvo_bench_editor_frame";
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    setenv("HOME", d.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (d + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (d + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (d + "/cache").c_str(), 1);
    setenv("ZINVO_SETTINGS", (d + "/settings.json").c_str(), 1);
    setenv("ZINVO_AUTOSAVE_DIR", (d + "/autosave").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    return true;
  }();
  (void)done;
}

struct Window {
  GpuContext gpu;
  std::optional<UiRenderer> renderer;
  std::optional<Editor> editor;
  Ui ui;
  gpu::Texture texture;
  gpu::TextureView view;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  Window() {
    fresh_home();
    auto init = init_gpu(gpu::Instance::create(), nullptr);
    if (!init) throw std::runtime_error(init.error());
    gpu = init->gpu;
    renderer.emplace(
        std::move(*UiRenderer::create(gpu.device, gpu.queue, gpu::TextureFormat::Rgba8Unorm)));
    editor.emplace(Editor::create(gpu, {}));
    texture = *gpu.device.create_texture(
        {"window",
         {kWidth, kHeight, 1},
         1,
         1,
         gpu::TextureFormat::Rgba8Unorm,
         gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
    view = texture.create_view();
  }

  // One frame, waited for.
  void frame() {
    Editor& e = *editor;
    ui.time = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    gpu::CommandEncoder encoder = gpu.device.create_command_encoder("frame");
    const float scale = e.prefs.ui_scale;
    ui.begin_frame(float(kWidth) / scale, float(kHeight) / scale, scale);
    e.update_frame(ui, gpu, *renderer, encoder);
    ui.end_frame();
    const Color bg = ui.theme.color(Theme::background);
    const gpu::Color clear{(bg & 0xff) / 255.0, ((bg >> 8) & 0xff) / 255.0,
                           ((bg >> 16) & 0xff) / 255.0, 1.0};
    (void)renderer->render(gpu.device, gpu.queue, encoder, view, kWidth, kHeight, ui.text_system,
                           ui.layers[kLayerBase], ui.layers[kLayerOverlay], ui.layers[kLayerTop],
                           clear);
    (void)gpu.queue.submit(encoder.finish());
    (void)gpu.device.poll(true);
    input::end_of_frame(ui);
  }

  // Playback from the start again when it stopped at the end.
  void keep_playing() {
    Editor& e = *editor;
    if (!e.playing()) {
      e.playhead = 0;
      e.play_pause();
    }
  }
};

// One 1080p gradient clip of 100 s.
void one_clip(Project& p) {
  Clip c;
  c.len = 3000;
  c.gen = Generator{Gradient{{0.1f, 0.2f, 0.5f}, {0.8f, 0.3f, 0.2f}, 30}};
  p.place_clip(0, c);
}

// 10,000 colour clips of 10 frames, alternating between two video tracks.
void many_clips(Project& p) {
  for (int i = 0; i < 10000; ++i) {
    Clip c;
    c.start = std::int64_t{10} * i;
    c.len = 10;
    c.gen = Generator{Rgb{0.2f + 0.6f * float(i % 7) / 7, 0.4f, 0.6f}};
    p.place_clip(i % 2 == 0 ? 0 : 1, c);
  }
}

void run(benchmark::State& state, void (*fill)(Project&), bool playing) {
  Window w;
  Editor& e = *w.editor;
  if (fill != nullptr) {
    e.project = Project::new_project("Bench", Settings{1920, 1080, 30, 1});
    fill(e.project);
    e.saved = e.project;
  }
  for (int i = 0; i < 3; ++i) w.frame();  // the panels' rectangles, the atlas
  e.zoom_to_fit();
  for (int i = 0; i < 3; ++i) w.frame();
  for (auto _ : state) {
    if (playing) w.keep_playing();
    w.frame();
  }
  state.counters["playing"] = e.playing() ? 1 : 0;
}

void empty(benchmark::State& state) { run(state, nullptr, false); }
void one_clip_playing(benchmark::State& state) { run(state, one_clip, true); }
void clips_10000_idle(benchmark::State& state) { run(state, many_clips, false); }
void clips_10000_playing(benchmark::State& state) { run(state, many_clips, true); }

BENCHMARK(empty)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(one_clip_playing)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(clips_10000_idle)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(clips_10000_playing)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace zinvo
