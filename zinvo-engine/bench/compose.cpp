// Compositor::render frame after frame on the headless device (Mesa's
// software renderer here, so the figures compare turns on this machine only).
// The 1920x1080 project has three video layers (full size, half and a third
// of the picture, so decode levels 0, 1 and 1) and one title; every frame
// decodes three new source frames. Each iteration renders, submits, waits and
// reads the canvas back.
// BM_PlainLayerNv12 draws one plain layer whose frame stays cached, converts
// it to NV12 and reads the planes back, as the export does per frame.
// Counters of BM_RenderProject: fps; decode_share (PlanarFrame::decode), upload_share (plane
// textures), record_share (the rest of recording: resolution, title cache,
// uniforms) and gpu_readback_share (submission, the GPU's compositing on the
// software renderer and the readback), each a fraction of the frame time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/engine/compositor.hpp"

namespace {

using namespace zinvo;
namespace fs = std::filesystem;
constexpr std::uint32_t kW = 1920, kH = 1080;
constexpr int kFrames = 600;

void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Two distinct coded pictures, indexed for kFrames frames (odd frames repeat
// even ones' bytes, but each frame number is its own cache entry).
SharedReader make_source(const fs::path& path, int seed) {
  const FrameFormat format{kW, kH, 8, Chroma::C420};
  auto params = CodecParams::create(format, Quality::high());
  if (!params) die("codec params");
  ContainerMeta meta;
  meta.video = ContainerVideo{kW, kH, 8, Chroma::C420, {1, 1, 1, false}, 30, 1, 0, 0.0f};
  auto w = ContainerWriter::create(path, meta);
  if (!w) die(w.error().message());
  std::vector<std::uint8_t> y(std::size_t{kW} * kH), c(std::size_t{kW / 2} * (kH / 2));
  std::vector<std::uint8_t> coded[2];
  for (int k = 0; k < 2; ++k) {
    for (std::uint32_t r = 0; r < kH; ++r)
      for (std::uint32_t x = 0; x < kW; ++x)
        y[std::size_t{r} * kW + x] =
            static_cast<std::uint8_t>((x * 3 + r * 5 + (x * r) / 97 + seed * 40 + k * 9) & 0xFF);
    for (std::size_t i = 0; i < c.size(); ++i)
      c[i] = static_cast<std::uint8_t>(96 + (i * 7 + seed) % 64);
    SourcePlanes src(SourcePlanes::Planar8{{y, c, c}, {kW, kW / 2, kW / 2}});
    if (!frame::encode_frame(*params, src, coded[k])) die("encode");
  }
  for (int i = 0; i < kFrames; ++i) {
    if (!w->add_frame(coded[i % 2])) die("add frame");
  }
  if (!w->finish()) die("finish");
  auto reader = ContainerReader::open(path);
  if (!reader) die(reader.error().message());
  return *reader;
}

void BM_RenderProject(benchmark::State& state) {
  auto gpu = init_headless_gpu();
  if (!gpu) die("no GPU: " + gpu.error());
  auto compositor = Compositor::create(gpu->device, gpu->queue);
  if (!compositor) die(compositor.error().message);
  compositor->frame_budget = kExportFrameBudget;
  auto canvas = Canvas::create(gpu->device, kW, kH);
  if (!canvas) die(canvas.error().message);

  const fs::path dir =
      fs::temp_directory_path() / ("zinvo-bench-compose-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Project project = Project::new_project("bench", Settings{kW, kH, 30, 1});
  MediaMap media;
  project.add_track(TrackKind::Video);
  const std::size_t video_tracks[] = {0, 1, 4};
  const float scales[] = {1.0f, 0.5f, 0.33f};
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t id = 100 + static_cast<std::uint32_t>(i);
    media[id] = make_source(dir / ("src" + std::to_string(i) + ".znv"), i);
    Clip clip;
    clip.media = id;
    clip.start = 0;
    clip.len = kFrames;
    clip.props.scale = scales[i];
    clip.props.x = static_cast<float>(i) * 200.0f;
    project.place_clip(video_tracks[i], clip);
  }
  Clip title;
  title.start = 0;
  title.len = kFrames;
  title.gen = Generator{Title{}};
  title.props.y = 350.0f;
  project.add_track(TrackKind::Video);
  project.place_clip(5, title);

  const std::uint32_t pitch = gpu::align_copy_pitch(kW * 4);
  auto buffer = gpu->device.create_buffer(
      {"read", std::uint64_t{pitch} * kH, gpu::BufferUsage::CopyDst | gpu::BufferUsage::MapRead});
  if (!buffer) die(buffer.error().message);
  std::vector<std::uint8_t> picture(std::size_t{kW} * 4 * kH);

  double decode = 0, upload = 0, record = 0, readback = 0, total = 0;
  std::int64_t frame = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto encoder = gpu->device.create_command_encoder();
    const RenderStats stats = compositor->render(project, media, frame, *canvas, encoder);
    const auto t1 = std::chrono::steady_clock::now();
    encoder.copy_texture_to_buffer({canvas->texture, 0, {}}, {*buffer, {0, pitch, kH}},
                                   {kW, kH, 1});
    (void)gpu->queue.submit(encoder.finish());
    buffer->map_async(gpu::MapMode::Read, 0, 0, [](gpu::MapStatus) {});
    gpu->device.poll(true);
    const auto bytes = buffer->get_mapped_range();
    for (std::uint32_t y = 0; y < kH && !bytes.empty(); ++y) {
      std::memcpy(picture.data() + std::size_t{kW} * 4 * y, bytes.data() + std::size_t{pitch} * y,
                  kW * 4);
    }
    buffer->unmap();
    const auto t2 = std::chrono::steady_clock::now();
    if (stats.decoded != 3) state.SkipWithError("expected three decodes per frame");
    const double rec = std::chrono::duration<double, std::milli>(t1 - t0).count();
    decode += stats.decode_ms;
    upload += stats.upload_ms;
    record += rec - stats.decode_ms - stats.upload_ms;
    readback += std::chrono::duration<double, std::milli>(t2 - t1).count();
    total += std::chrono::duration<double, std::milli>(t2 - t0).count();
    frame = (frame + 1) % kFrames;
    ++frames;
  }
  state.counters["fps"] = total > 0 ? 1000.0 * static_cast<double>(frames) / total : 0.0;
  state.counters["decode_share"] = decode / total;
  state.counters["upload_share"] = upload / total;
  state.counters["record_share"] = record / total;
  state.counters["gpu_readback_share"] = readback / total;
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_RenderProject)->Unit(benchmark::kMillisecond)->Iterations(40);

// One plain 1080p media layer whose frame stays cached (no decode, no upload):
// the composite pass, the NV12 passes and the readback of the NV12 planes, as
// the export does them for every frame.
void BM_PlainLayerNv12(benchmark::State& state) {
  auto gpu = init_headless_gpu();
  if (!gpu) die("no GPU: " + gpu.error());
  auto compositor = Compositor::create(gpu->device, gpu->queue);
  if (!compositor) die(compositor.error().message);
  auto canvas = Canvas::create(gpu->device, kW, kH);
  if (!canvas) die(canvas.error().message);
  auto slot = Nv12Target::create(*compositor, *canvas);
  if (!slot) die(slot.error().message);

  const fs::path dir =
      fs::temp_directory_path() / ("zinvo-bench-plain-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Project project = Project::new_project("bench", Settings{kW, kH, 30, 1});
  MediaMap media;
  project.add_track(TrackKind::Video);
  media[100] = make_source(dir / "src.znv", 0);
  Clip clip;
  clip.media = 100;
  clip.start = 0;
  clip.len = kFrames;
  project.place_clip(0, clip);

  std::uint64_t checksum = 0;
  for (auto _ : state) {
    auto encoder = gpu->device.create_command_encoder("export");
    compositor->render(project, media, 0, *canvas, encoder);
    slot->record(encoder, *compositor);
    (void)gpu->queue.submit(encoder.finish());
    bool mapped = false;
    slot->readback.map_async(gpu::MapMode::Read, 0, 0, [&mapped](gpu::MapStatus s) {
      mapped = s == gpu::MapStatus::Success;
    });
    while (!gpu->device.poll(true)) {
    }
    const auto bytes = slot->readback.get_mapped_range();
    if (!mapped || bytes.size() < slot->buffer_size()) state.SkipWithError("readback failed");
    if (!bytes.empty()) checksum += std::to_integer<std::uint8_t>(bytes[bytes.size() / 2]);
    slot->readback.unmap();
  }
  benchmark::DoNotOptimize(checksum);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_PlainLayerNv12)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
