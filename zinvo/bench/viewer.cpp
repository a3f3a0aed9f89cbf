// The viewer's preview of a two-layer 1080p project (a gradient under a
// title) fitted into a 960 × 540 box: one frame while playing (the playhead
// moves every frame, so every frame composites), beside an idle viewer (the
// same frame again, which must composite nothing). Each iteration waits for
// the GPU to finish, so the time is the whole frame's preview cost.
#include <benchmark/benchmark.h>

#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"

namespace zinvo {
namespace {

struct Fixture {
  GpuContext gpu;
  std::optional<UiRenderer> renderer;
  Editor e;

  Fixture() {
    auto init = init_gpu(gpu::Instance::create(), nullptr);
    if (!init) throw std::runtime_error(init.error());
    gpu = init->gpu;
    renderer.emplace(
        std::move(*UiRenderer::create(gpu.device, gpu.queue, gpu::TextureFormat::Rgba8Unorm)));
    e.compositor.emplace(std::move(*Compositor::create(gpu.device, gpu.queue)));
    e.project = Project::new_project("Bench", Settings{1920, 1080, 30, 1});
    Clip bg;
    bg.len = 3000;
    bg.gen = Generator{Gradient{{0.1f, 0.2f, 0.5f}, {0.8f, 0.3f, 0.2f}, 30}};
    e.project.place_clip(0, bg);
    Clip title;
    title.len = 3000;
    title.gen = Generator{Title::default_title()};
    title.set_key(Param::x(), 0, -300);
    title.set_key(Param::x(), 2999, 300);
    e.project.place_clip(1, title);
  }
  // One viewer frame; true when it composited.
  bool frame() {
    const std::optional<PreviewKey> before = e.viewer.key;
    auto encoder = gpu.device.create_command_encoder();
    (void)e.render_preview(gpu.device, *renderer, encoder, {0, 0, 960, 540}, 1);
    (void)gpu.device.poll(true);
    return e.viewer.key != before;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PreviewPlaying(benchmark::State& state) {
  Fixture& f = fixture();
  std::int64_t renders = 0;
  for (auto _ : state) {
    f.e.playhead = (f.e.playhead + 1) % 3000;
    renders += f.frame() ? 1 : 0;
  }
  state.counters["renders"] =
      benchmark::Counter(static_cast<double>(renders), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PreviewPlaying)->Unit(benchmark::kMillisecond);

void BM_PreviewIdle(benchmark::State& state) {
  Fixture& f = fixture();
  f.frame();
  std::int64_t renders = 0;
  for (auto _ : state) renders += f.frame() ? 1 : 0;
  state.counters["renders"] =
      benchmark::Counter(static_cast<double>(renders), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PreviewIdle)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zinvo
