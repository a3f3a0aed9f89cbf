// Timeline export on the headless GPU beside ffmpeg doing the same work, in one
// run: 10 s of 1080p30 (ffmpeg's moving test pattern) as a lossless container
// and as raw NV12, exported to H.264 at 12 Mbit/s (libx264 profile High,
// average bit rate, the encoder's default preset) without audio.
//   one_clip:       the container as the only clip
//   three_layers:   the clip, the same clip at half size with opacity 0.8 and
//                   a 2 px blur, and a title over both
//   ffmpeg_one:     ffmpeg encoding the raw frames with the same settings
//   ffmpeg_layers:  ffmpeg's split/scale/boxblur/overlay/drawtext graph over
//                   the raw frames, then the same encoder
// Counters: fps = frames per second; compare one_clip with ffmpeg_one and
// three_layers with ffmpeg_layers.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_process.hpp"
#include "samples.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/engine/export_job.hpp"
#include "zinvo/engine/fx.hpp"
#include "zinvo/engine/gpu.hpp"
#include "zinvo/media/export_output.hpp"
#include "zinvo/media/ingest.hpp"

namespace {

using zinvo::bench::run;

namespace fs = std::filesystem;
using namespace zinvo;

constexpr std::uint32_t kW = 1920, kH = 1080, kFps = 30, kFrames = 300;
constexpr std::uint32_t kBitrate = 12'000'000;
struct Samples {
  fs::path root, raw, container;
  std::optional<HeadlessGpu> gpu;
};

// Made once per run in a temporary folder removed at exit.
const Samples& samples() {
  static Samples* s = [] {
    auto* out = new Samples;
    out->root = zinvo::bench::temp_root();
    out->raw = out->root / "frames.nv12";
    out->container = out->root / "frames.znv";
    const MappedFile raw = zinvo::bench::testsrc_nv12(out->raw, kW, kH, kFps, kFrames);
    zinvo::bench::write_lossless_container(raw, out->container, kW, kH, kFps);
    auto gpu = init_headless_gpu();
    if (!gpu) std::abort();
    out->gpu = std::move(*gpu);
    return out;
  }();
  return *s;
}

// The project: the container's media on V1; with `layers` the same media
// small, translucent and blurred on V2 and a title on a third video track.
Project project(const ContainerReader& reader, const fs::path& path, bool layers) {
  Settings settings;
  settings.width = kW, settings.height = kH, settings.fps_num = kFps, settings.fps_den = 1;
  Project p = Project::new_project("bench", settings);
  const std::uint32_t id = p.next_id++;
  Media media = media_from_cache(id, path, path, reader);
  media.is_image = false;
  p.media.push_back(std::move(media));
  const auto media_clip = [&] {
    Clip c;
    c.media = id;
    c.start = 0;
    c.len = kFrames;
    return c;
  };
  p.place_clip(0, media_clip());
  if (!layers) return p;
  Clip small = media_clip();
  small.props.scale = 0.5f;
  small.props.opacity = 0.8f;
  Effect blur = default_effect(FxKind::Blur);
  blur.p[0] = 2;  // radius in pixels
  small.effects = {blur};
  p.place_clip(1, small);
  Clip title;
  title.start = 0;
  title.len = kFrames;
  Title t;
  t.text = "Three layers";
  title.gen = Generator{t};
  p.add_track(TrackKind::Video);
  p.place_clip(p.tracks.size() - 1, title);
  return p;
}

void export_project(benchmark::State& state, bool layers) {
  const Samples& s = samples();
  for (auto _ : state) {
    auto reader = ContainerReader::open(s.container);
    if (!reader) {
      state.SkipWithError("cannot open the container");
      return;
    }
    auto [tx, rx] = job_channel();
    ExportJob job;
    job.tx = std::move(tx);
    job.project = project(**reader, s.container, layers);
    job.output_path = s.root / "zinvo.mp4";
    job.media[job.project.media.front().id] = std::move(*reader);
    job.device = s.gpu->device;
    job.queue = s.gpu->queue;
    job.start = 0;
    job.end = kFrames;
    job.settings = ExportJobSettings{kW, kH, kFps, 1, kBitrate, 0, 0, false};
    job.open_output = open_export_output;
    auto outcome = export_timeline(job);
    if (!outcome || outcome->frames != kFrames) {
      state.SkipWithError(outcome ? "short export" : outcome.error().c_str());
      return;
    }
  }
  state.counters["fps"] =
      benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

void one_clip(benchmark::State& state) { export_project(state, false); }
void three_layers(benchmark::State& state) { export_project(state, true); }

void ffmpeg(benchmark::State& state, bool layers) {
  const Samples& s = samples();
  const fs::path out = s.root / "ffmpeg.mp4";
  std::vector<std::string> args = {
      "/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error",     "-y", "-f", "rawvideo",
      "-pix_fmt",        "nv12",         "-s",        "1920x1080", "-r", "30", "-i",
      s.raw.string()};
  if (layers) {
    args.insert(
        args.end(),
        {"-filter_complex",
         "[0:v]split[a][b];[b]scale=960:540,boxblur=2,format=yuva420p,colorchannelmixer=aa=0.8[c];"
         "[a][c]overlay=480:270,drawtext=text='Three layers':fontsize=96:fontcolor=white:"
         "x=(w-tw)/2:y=(h-th)/2[v]",
         "-map", "[v]"});
  }
  args.insert(args.end(), {"-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-b:v",
                           std::to_string(kBitrate), "-an", "-f", "mp4", out.string()});
  for (auto _ : state) {
    if (run(args) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["fps"] =
      benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

void ffmpeg_one(benchmark::State& state) { ffmpeg(state, false); }
void ffmpeg_layers(benchmark::State& state) { ffmpeg(state, true); }

}  // namespace

BENCHMARK(one_clip)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(ffmpeg_one)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(three_layers)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(ffmpeg_layers)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
