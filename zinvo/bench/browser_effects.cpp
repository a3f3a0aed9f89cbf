// The browser panel's Effects tab on a 1080p project, laid out as in a
// 1920 × 1080 window: the first frame, which renders every visible effect
// preview into an empty cache, beside a steady frame whose previews all come
// from the cache. Each iteration draws the panel, renders the whole UI and
// waits for the GPU to finish; the first-frame run empties the cache (and
// releases its pictures) outside the timing before each frame.
#include <benchmark/benchmark.h>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser_panel.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/app/window.hpp"

namespace zinvo {
namespace {

constexpr std::uint32_t kW = 1920, kH = 1080;

struct Fixture {
  GpuContext gpu;
  std::optional<UiRenderer> renderer;
  std::optional<gpu::Texture> target;
  Editor e;
  Ui ui;
  Rect panel;

  Fixture() {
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
    e.browser.tab = browser::kEffectsTab;
    panel = window_layout({0, 0, static_cast<float>(kW), static_cast<float>(kH)}, e.left_w,
                          e.right_w, e.top_frac, false)
                .browser;
  }

  void frame() {
    ui.time += 1.0 / 60;
    ui.begin_frame(kW, kH, 1);
    e.browser_panel(ui, panel, gpu.device, gpu.queue, *renderer);
    ui.end_frame();
    auto encoder = gpu.device.create_command_encoder();
    (void)renderer->render(gpu.device, gpu.queue, encoder, target->create_view(), kW, kH,
                           ui.text_system, ui.layers[kLayerBase], ui.layers[kLayerOverlay],
                           ui.layers[kLayerTop], gpu::Color{0, 0, 0, 1});
    (void)gpu.queue.submit(encoder.finish());
    (void)gpu.device.poll(true);
  }

  // Empties the preview caches as a full cache would, the pictures released.
  void empty_caches() {
    for (auto& [_, tile] : e.browser.preview_tiles)
      e.browser.retired_previews.push_back(std::move(tile));
    for (auto& [_, tile] : e.browser.title_tiles)
      e.browser.retired_titles.push_back(std::move(tile));
    e.browser.preview_tiles.clear();
    e.browser.title_tiles.clear();
    e.release_retired_tiles(*renderer);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_EffectsTabFirstFrame(benchmark::State& state) {
  Fixture& f = fixture();
  f.frame();  // fonts and glyphs settle before the first timed frame
  for (auto _ : state) {
    state.PauseTiming();
    f.empty_caches();
    state.ResumeTiming();
    f.frame();
  }
  state.counters["previews"] = static_cast<double>(f.e.browser.preview_tiles.size());
}
BENCHMARK(BM_EffectsTabFirstFrame)->Unit(benchmark::kMillisecond);

void BM_EffectsTabSteadyFrame(benchmark::State& state) {
  Fixture& f = fixture();
  f.frame();  // the previews are rendered once
  for (auto _ : state) f.frame();
  state.counters["previews"] = static_cast<double>(f.e.browser.preview_tiles.size());
}
BENCHMARK(BM_EffectsTabSteadyFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zinvo
