// GPU compositing speed on the headless device (Mesa's software renderer
// here, so the figures only compare turns on this machine; a real GPU is far
// faster). Each iteration waits for the GPU, so the time is milliseconds per
// frame including readback.
//   BM_LayerFromPlanes: upload three 8-bit 4:2:0 planes of 1920x1080, draw
//     them as one neutral Y'CbCr layer into a 1920x1080 canvas, read the canvas
//     back through a 256-byte-pitch buffer.
//   BM_LayerDrawOnly: the same draw and readback with the planes already
//     uploaded (a frame-cache hit).
//   BM_Nv12Readback: convert a drawn 1920x1080 canvas to NV12 and read both
//     planes back.
#include "zinvo/engine/gpu.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zinvo/engine/gpu_compositor.hpp"

namespace {

using namespace zinvo;

constexpr std::uint32_t kW = 1920, kH = 1080;

struct Rig {
  HeadlessGpu gpu;
  Compositor compositor;
  Canvas canvas;
  gpu::Texture planes[3];
  gpu::BindGroup group;
  gpu::Buffer readback;
  std::vector<std::uint8_t> y, c;

  static Rig& get() {
    static Rig rig = make();
    return rig;
  }

  static Rig make() {
    auto gpu = init_headless_gpu();
    if (!gpu) {
      std::fprintf(stderr, "no GPU: %s\n", gpu.error().c_str());
      std::exit(1);
    }
    auto compositor = Compositor::create(gpu->device, gpu->queue);
    if (!compositor) {
      std::fprintf(stderr, "%s\n", compositor.error().message.c_str());
      std::exit(1);
    }
    Rig rig{*gpu, std::move(*compositor), *Canvas::create(gpu->device, kW, kH), {}, {}, {}, {}, {}};
    const std::uint32_t sizes[3][2] = {{kW, kH}, {kW / 2, kH / 2}, {kW / 2, kH / 2}};
    for (int p = 0; p < 3; ++p) {
      rig.planes[p] = *gpu->device.create_texture(
          {"plane",
           {sizes[p][0], sizes[p][1], 1},
           1,
           1,
           gpu::TextureFormat::R8Unorm,
           gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
    }
    rig.group = *rig.compositor.make_planes_group(
        rig.planes[0].create_view(), rig.planes[1].create_view(), rig.planes[2].create_view());
    rig.readback = *gpu->device.create_buffer(
        {"canvas-read", std::uint64_t{gpu::align_copy_pitch(kW * 4)} * kH,
         gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    rig.y.resize(std::size_t{kW} * kH);
    rig.c.resize(std::size_t{kW / 2} * (kH / 2));
    for (std::size_t i = 0; i < rig.y.size(); ++i) rig.y[i] = std::uint8_t(16 + i % 219);
    for (std::size_t i = 0; i < rig.c.size(); ++i) rig.c[i] = std::uint8_t(64 + i % 128);
    rig.upload();
    (void)rig.compositor.write_layer(0, Layer::neutral(kW, kH));
    return rig;
  }

  void upload() {
    const std::vector<std::uint8_t>* data[3] = {&y, &c, &c};
    for (int p = 0; p < 3; ++p) {
      (void)gpu.queue.write_texture({planes[p], 0, {}}, std::as_bytes(std::span(*data[p])),
                                    {0, planes[p].width(), planes[p].height()},
                                    {planes[p].width(), planes[p].height(), 1});
    }
  }

  void composite(gpu::CommandEncoder& enc) {
    auto pass = enc.begin_render_pass(
        {"composite", {{canvas.view, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 1}}}});
    compositor.draw_layer(pass, 0, group, BlendMode::Normal);
    pass.end();
  }

  // Maps `buffer`, waits, touches the first byte of every row, unmaps.
  void wait_and_read(const gpu::Buffer& buffer) {
    bool done = false;
    buffer.map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus) { done = true; });
    while (!done) gpu.device.poll(true);
    auto bytes = buffer.get_mapped_range();
    benchmark::DoNotOptimize(bytes.data());
    buffer.unmap();
  }

  void draw_and_read() {
    auto enc = gpu.device.create_command_encoder("bench");
    composite(enc);
    enc.copy_texture_to_buffer({canvas.texture, 0, {}},
                               {readback, {0, gpu::align_copy_pitch(kW * 4), kH}}, {kW, kH, 1});
    (void)gpu.queue.submit(enc.finish());
    wait_and_read(readback);
  }
};

void BM_LayerFromPlanes(benchmark::State& state) {
  Rig& rig = Rig::get();
  for (auto _ : state) {
    rig.upload();
    rig.draw_and_read();
  }
  state.SetLabel("1920x1080, planes uploaded each frame");
}
BENCHMARK(BM_LayerFromPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LayerDrawOnly(benchmark::State& state) {
  Rig& rig = Rig::get();
  for (auto _ : state) rig.draw_and_read();
  state.SetLabel("1920x1080, planes resident");
}
BENCHMARK(BM_LayerDrawOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Nv12Readback(benchmark::State& state) {
  Rig& rig = Rig::get();
  auto target = *Nv12Target::create(rig.compositor, rig.canvas);
  {
    auto enc = rig.gpu.device.create_command_encoder("fill");
    rig.composite(enc);
    (void)rig.gpu.queue.submit(enc.finish());
  }
  for (auto _ : state) {
    auto enc = rig.gpu.device.create_command_encoder("export");
    target.record(enc, rig.compositor);
    (void)rig.gpu.queue.submit(enc.finish());
    rig.wait_and_read(target.readback);
  }
  state.SetLabel("1920x1080 canvas to NV12 with readback");
}
BENCHMARK(BM_Nv12Readback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
