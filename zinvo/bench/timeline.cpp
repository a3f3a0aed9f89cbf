// The timeline panel of a 5,000-clip project (2,500 linked video and audio
// pairs) zoomed so that 200 clips show, with every filmstrip thumbnail
// already on the GPU, on one pool thread; beside the same panel with the
// filmstrips and waveforms turned off. And one frame of a clip drag.
#include "zinvo/app/timeline.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

#include "zinvo/app/app.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/pool.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/ui/input.hpp"

namespace zinvo {
namespace {

SharedReader media_container(const std::filesystem::path& path) {
  const FrameFormat format{64, 36, 8, Chroma::C420};
  auto params = CodecParams::create(format, Quality::lossless());
  ContainerMeta meta;
  meta.video = ContainerVideo{64, 36, 8, Chroma::C420, {}, 30, 1, 0, 0.0f};
  meta.audio = ContainerAudio{0, 48000, 2};
  auto w = ContainerWriter::create(path, meta);
  std::vector<std::uint8_t> y(64 * 36, 100), c(32 * 18, 128);
  std::vector<std::uint8_t> coded;
  (void)frame::encode_frame(*params, SourcePlanes::Planar8{{y, c, c}, {64, 32, 32}}, coded);
  for (int i = 0; i < 30; ++i) (void)w->add_frame(coded);
  std::vector<float> samples(2 * 48000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * ((i / 97) % 3 - 1.0f);
  (void)w->add_audio(samples);
  (void)w->finish();
  return *ContainerReader::open(path);
}

void frame(Editor& e, Ui& ui) {
  ui.begin_frame(1280, 720, 1);
  e.timeline_panel(ui, {0, 300, 1280, 420});
  ui.end_frame();
  input::end_of_frame(ui);
}

void panel(benchmark::State& state) {
  pool::set_threads(1);
  const auto dir = std::filesystem::temp_directory_path() / "zinvo_bench_timeline";
  std::filesystem::create_directories(dir);
  Editor e;
  e.project = Project::new_project("bench", Settings{1920, 1080, 30, 1});
  Media m;
  m.id = 1;
  m.name = "clip.mov";
  m.video = VideoMeta{64, 36, 30, 1, 30, 8};
  m.duration = 1;
  e.project.media.push_back(m);
  e.project.next_id = 10;
  for (int i = 0; i < 2500; ++i) e.project.add_media_clips(1, 30 * i, true, 0, true, 2);
  e.media_map[1] = media_container(dir / "m.znv");
  e.prefs.filmstrip = e.prefs.waveforms = state.range(0) != 0;
  Ui ui;
  // 100 pairs (200 clips) across the 1,112 px clip area, from clip 1,000 on.
  e.timeline.view.px_per_frame = (1280.0 - 168) / 3000;
  e.timeline.view.first_frame = 30000;
  frame(e, ui);
  // Warm: every requested thumbnail is on the GPU (an unregistered image
  // draws as the renderer's blank one; the draw list is the same).
  std::uint32_t image = 1;
  for (const auto& key : e.thumbs.pending)
    e.thumbs.ready[key] = ThumbEntry{{}, {}, 0, image++, 8, 5};
  e.thumbs.pending.clear();
  for (auto _ : state) {
    frame(e, ui);
    benchmark::DoNotOptimize(ui.layers[kLayerBase].vertices.data());
  }
  state.counters["clips"] = 200;
  state.counters["thumbs"] = static_cast<double>(e.thumbs.ready.size());
  state.counters["vertices"] = static_cast<double>(ui.layers[kLayerBase].vertices.size());
  std::filesystem::remove_all(dir);
}
BENCHMARK(panel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One frame of a clip drag on a 10,000-clip project (5,000 linked pairs):
// the pointer step copies the drag's snapshot, moves the grabbed pair and
// replaces the live project. Arg 1 runs it alone; arg 0 is the whole panel
// frame (clip pass and drawing included) with the same drag in progress.
void drag_frame(benchmark::State& state) {
  Editor e;
  e.project = Project::new_project("bench", Settings{1920, 1080, 30, 1});
  Media m;
  m.id = 1;
  m.video = VideoMeta{64, 36, 30, 1, 30, 8};
  m.audio = AudioMeta{48000};
  m.duration = 1;
  e.project.media.push_back(m);
  e.project.next_id = 10;
  for (int i = 0; i < 5000; ++i) e.project.add_media_clips(1, 30 * i, true, 0, true, 2);
  Ui ui;
  e.timeline.view.px_per_frame = (1280.0 - 168) / 3000;
  e.timeline.view.first_frame = 30000;
  frame(e, ui);
  // The video clip at frame 31,500, in view, is grabbed 10 frames in.
  const Clip grabbed = *e.project.clip(e.project.tracks[0].clips[1050].id);
  e.selection = {grabbed.id};
  float total = 0;
  const auto rows = timeline::track_rows(e.project, {0, 336, 1280, 384}, e.timeline.view,
                                         e.prefs.track_height, total);
  const float press_x = timeline::frame_x(e.timeline.view, static_cast<double>(grabbed.start) + 10);
  e.timeline.drag = TimelineDrag{
      TimelineDrag::Move{e.project.expand_linked(e.selection), e.project, 0, press_x, grabbed.id}};
  timeline::PointerInput in;
  in.held = in.inside = true;
  in.pointer = {press_x, rows[1].y + 20};  // V1's row
  float dx = 0;
  ui.held[kPrimary] = true;
  for (auto _ : state) {
    dx = dx > 200 ? 0 : dx + 7;
    in.pointer.x = press_x + dx;
    if (state.range(0) != 0) {
      benchmark::DoNotOptimize(timeline::pointer_step(e, in, rows, 1112));
    } else {
      input::pointer_moved(ui, in.pointer.x, in.pointer.y);
      ui.begin_frame(1280, 720, 1);
      e.timeline_panel(ui, {0, 300, 1280, 420});
      ui.end_frame();
      input::end_of_frame(ui);
    }
  }
  if (!e.timeline.drag || !std::holds_alternative<TimelineDrag::Move>(e.timeline.drag->kind)) {
    state.SkipWithError("the drag ended");
  }
  state.counters["clips"] = 10000;
}
BENCHMARK(drag_frame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zinvo
