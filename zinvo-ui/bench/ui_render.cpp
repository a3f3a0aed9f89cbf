// The UI renderer on the headless device: one 1600 × 940 frame of 300
// buttons, 300 sliders and 300 check boxes recorded by the widgets, then
// uploaded and drawn (render, submit and wait). With a warm atlas only the
// geometry and uniforms are uploaded each frame.
#include <benchmark/benchmark.h>

#include <string>

#include "zinvo/ui/lib.hpp"
#include "zinvo/ui/render.hpp"

namespace {

void BM_UiRender(benchmark::State& state) {
  auto g = zinvo::init_headless_gpu();
  if (!g) {
    state.SkipWithError(g.error().c_str());
    return;
  }
  // The format given here must equal that of the target texture below, since a render pipeline
  // draws only into attachments of its own colour format.
  auto renderer =
      zinvo::UiRenderer::create(g->device, g->queue, zinvo::gpu::TextureFormat::Rgba8Unorm);
  auto target = g->device.create_texture(
      {"target",
       {1600, 940, 1},
       1,
       1,
       zinvo::gpu::TextureFormat::Rgba8Unorm,
       zinvo::gpu::TextureUsage::RenderAttachment | zinvo::gpu::TextureUsage::CopySrc});
  if (!renderer || !target) {
    state.SkipWithError("renderer or target");
    return;
  }
  zinvo::Ui ui;
  float values[300];
  bool checks[300];
  // Slider values run from 0 to 299, inside the 0 to 500 range given to the sliders; check boxes
  // start alternately on and off.
  for (int i = 0; i < 300; ++i) values[i] = float(i), checks[i] = i % 2 == 0;
  const auto record = [&] {
    ui.time += 0.016;
    ui.begin_frame(1600, 940, 1);
    for (int i = 0; i < 300; ++i) {
      // Ten cells a row, 160 wide and 31 high: i = 299 gives x = 1440, y = 899, so the last
      // widgets end at y = 925, inside the 940-high frame.
      const float x = float(i % 10) * 160, y = float(i / 10) * 31;
      // Three ids per cell keep widgets distinct: i = 0 takes 1 to 3, i = 299 takes 898 to 900.
      ui.button(std::uint64_t(3 * i + 1), zinvo::Rect{x, y, 48, 26}, "Split");
      ui.slider(std::uint64_t(3 * i + 2), zinvo::Rect{x + 52, y, 56, 26}, values[i], 1, 0, 500, 1,
                " %");
      ui.checkbox(std::uint64_t(3 * i + 3), zinvo::Rect{x + 112, y, 44, 26}, checks[i], "On");
    }
    ui.end_frame();
    zinvo::input::end_of_frame(ui);
  };
  const auto draw = [&] {
    auto enc = g->device.create_command_encoder("ui");
    auto done =
        renderer->render(g->device, g->queue, enc, target->create_view(), 1600, 940, ui.text_system,
                         ui.layers[0], ui.layers[1], ui.layers[2], {0.05, 0.05, 0.05, 1});
    if (!done || !g->queue.submit(enc.finish())) state.SkipWithError("render failed");
    // Waiting here puts the GPU's work inside the timed iteration and keeps frames from queueing
    // up.
    g->device.poll(true);
  };
  record();
  draw();  // the whole atlas, once
  record();
  draw();
  for (auto _ : state) {
    record();
    draw();
  }
  // Layers are emptied at each frame start, so this sum covers the last recorded frame, not the
  // whole run.
  std::size_t vertices = 0;
  for (const auto& l : ui.layers) vertices += l.vertices.size();
  state.counters["vertices"] = double(vertices);
  state.counters["draw_calls"] = double(renderer->last_frame().draw_calls);
  state.counters["vertex_buffer_bytes"] = double(renderer->vertex_buffer_size());
}
BENCHMARK(BM_UiRender)->Unit(benchmark::kMillisecond);

}  // namespace
