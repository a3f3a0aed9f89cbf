// The browser's preview pictures on a 1080p project: one effect preview
// rendered on a cache miss (a new key each time, the GPU waited for), beside
// the same lookup answered from the cache; and one title sample rendered and
// uploaded (a 200 × 104 picture, the size of a Titles tile), beside its hit.
#include <benchmark/benchmark.h>

#include <string>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/engine/fx.hpp"

namespace zinvo {
namespace {

struct Fixture {
  GpuContext gpu;
  std::optional<UiRenderer> renderer;
  Editor e;
  std::uint64_t next = 0;

  Fixture() {
    auto init = init_gpu(gpu::Instance::create(), nullptr);
    if (!init) throw std::runtime_error(init.error());
    gpu = init->gpu;
    renderer.emplace(
        std::move(*UiRenderer::create(gpu.device, gpu.queue, gpu::TextureFormat::Rgba8Unorm)));
    e.compositor.emplace(std::move(*Compositor::create(gpu.device, gpu.queue)));
    e.project = Project::new_project("Bench", Settings{1920, 1080, 30, 1});
  }

  // Waits for the GPU only after a render.
  bool preview(const std::string& key) {
    const bool cached = e.browser.preview_tiles.contains(key);
    const auto image = e.preview_tile(
        key,
        [&] {
          return std::pair{
              browser::item_preview_project(e, std::nullopt, {default_effect(FxKind::Glow)}),
              std::int64_t{0}};
        },
        gpu.device, gpu.queue, *renderer);
    if (!cached) (void)gpu.device.poll(true);
    e.release_retired_tiles(*renderer);
    return image.has_value();
  }

  bool title(const std::string& key) {
    static const Title headline = title_presets()[1].title;
    const bool cached = e.browser.title_tiles.contains(key);
    const auto image = e.title_tile(key, headline, 100, 52, gpu.device, gpu.queue, *renderer);
    if (!cached) (void)gpu.device.poll(true);
    e.release_retired_tiles(*renderer);
    return image.has_value();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PreviewTileMiss(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.preview("miss" + std::to_string(f.next++)));
}
BENCHMARK(BM_PreviewTileMiss)->Unit(benchmark::kMillisecond);

void BM_PreviewTileHit(benchmark::State& state) {
  Fixture& f = fixture();
  f.preview("hit");
  for (auto _ : state) benchmark::DoNotOptimize(f.preview("hit"));
}
BENCHMARK(BM_PreviewTileHit)->Unit(benchmark::kNanosecond);

void BM_TitleTileMiss(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.title("miss" + std::to_string(f.next++)));
}
BENCHMARK(BM_TitleTileMiss)->Unit(benchmark::kMillisecond);

void BM_TitleTileHit(benchmark::State& state) {
  Fixture& f = fixture();
  f.title("hit");
  for (auto _ : state) benchmark::DoNotOptimize(f.title("hit"));
}
BENCHMARK(BM_TitleTileHit)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace zinvo
