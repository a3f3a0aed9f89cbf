// One frame of the Auto Captions dialog over a 1080p project (a gradient
// under a title) in a 1600 × 940 window: the card, its tiles and the live
// preview composited into its canvas, and the whole UI rendered, beside the
// same frame of the Timeline Settings dialog, which has no preview. Each
// iteration waits for the GPU to finish.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"

namespace zinvo {
namespace {

constexpr std::uint32_t kW = 1600, kH = 940;

struct Fixture {
  GpuContext gpu;
  std::optional<UiRenderer> renderer;
  std::optional<gpu::Texture> target;
  Editor e;
  Ui ui;

  Fixture() {
    // The dialog asks which speech models are on disk; keep that folder
    // out of the user's own.
    const auto data = std::filesystem::temp_directory_path() / "zinvo-bench-captions";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    auto init = init_gpu(gpu::Instance::create(), nullptr);
    if (!init) throw std::runtime_error(init.error());
    gpu = init->gpu;
    renderer.emplace(
        std::move(*UiRenderer::create(gpu.device, gpu.queue, gpu::TextureFormat::Rgba8Unorm)));
    target.emplace(std::move(*gpu.device.create_texture({"bench",
                                                         {kW, kH, 1},
                                                         1,
                                                         1,
                                                         gpu::TextureFormat::Rgba8Unorm,
                                                         gpu::TextureUsage::RenderAttachment})));
    e.compositor.emplace(std::move(*Compositor::create(gpu.device, gpu.queue)));
    e.project = Project::new_project("Bench", Settings{1920, 1080, 30, 1});
    Clip bg;
    bg.len = 3000;
    bg.gen = Generator{Gradient{{0.1f, 0.2f, 0.5f}, {0.8f, 0.3f, 0.2f}, 30}};
    e.project.place_clip(0, bg);
    Clip title;
    title.len = 3000;
    title.gen = Generator{Title::default_title()};
    e.project.place_clip(1, title);
    e.playhead = 100;
  }
  void frame() {
    ui.time += 1.0 / 60;
    ui.begin_frame(kW, kH, 1);
    e.draw_modal(ui, gpu, *renderer);
    ui.end_frame();
    auto encoder = gpu.device.create_command_encoder();
    (void)renderer->render(gpu.device, gpu.queue, encoder, target->create_view(), kW, kH,
                           ui.text_system, ui.layers[kLayerBase], ui.layers[kLayerOverlay],
                           ui.layers[kLayerTop], gpu::Color{0, 0, 0, 1});
    (void)gpu.queue.submit(encoder.finish());
    (void)gpu.device.poll(true);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_AutoCaptionsFrame(benchmark::State& state) {
  Fixture& f = fixture();
  f.e.open_auto_captions(0);
  f.frame();  // the tiles are drawn once
  for (auto _ : state) f.frame();
  f.e.modal = {};
}
BENCHMARK(BM_AutoCaptionsFrame)->Unit(benchmark::kMillisecond);

void BM_TimelineSettingsFrame(benchmark::State& state) {
  Fixture& f = fixture();
  f.e.modal.kind = Modal::TimelineSettings{1920, 1080, 4};
  f.frame();
  for (auto _ : state) f.frame();
  f.e.modal = {};
}
BENCHMARK(BM_TimelineSettingsFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zinvo
