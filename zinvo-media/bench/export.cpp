// Export speed: 10 s of 1080p at 25 fps from a lossless container to H.264
// at the export's default bit rate (1920 x 1080 x 25 x 0.12 = 6,220,800
// bits per second), against the ffmpeg program encoding the same frames
// with libx264 at the same settings (profile High, average bit rate, the
// encoder's default preset and threads). Counters: fps = frames per second.
//   export_container: container decode + NV12 hand-over + MP4 sink
//   sink_only:        the same frames, already NV12 in memory, into the sink
//   ffmpeg_libx264:   ffmpeg reading the same frames as raw NV12
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_process.hpp"
#include "samples.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/media/mf_sink.hpp"

namespace {

using zinvo::bench::run;

namespace fs = std::filesystem;
using namespace zinvo;

constexpr std::uint32_t kW = 1920, kH = 1080, kFps = 25, kFrames = 250;
constexpr std::uint32_t kBitrate = 6'220'800;
constexpr std::size_t kFrameBytes = std::size_t{kW} * kH * 3 / 2;

struct Samples {
  fs::path root, raw, container;
  MappedFile frames;  // the raw NV12 frames, kFrames x kFrameBytes
};

// Made once per run in a temporary folder removed at exit: the raw NV12
// frames (ffmpeg's test pattern) and a lossless container of exactly them.
const Samples& samples() {
  static Samples* s = [] {
    auto* out = new Samples;
    out->root = zinvo::bench::temp_root();
    out->raw = out->root / "frames.nv12";
    out->container = out->root / "frames.znv";
    out->frames = zinvo::bench::testsrc_nv12(out->raw, kW, kH, kFps, kFrames);
    zinvo::bench::write_lossless_container(out->frames, out->container, kW, kH, kFps);
    return out;
  }();
  return *s;
}

ExportSettings h264() {
  ExportSettings s;
  s.width = kW, s.height = kH, s.fps_num = kFps, s.fps_den = 1;
  s.bitrate = kBitrate, s.audio_bitrate = 0, s.codec = kExportH264;
  return s;
}

void export_container(benchmark::State& state) {
  const Samples& s = samples();
  const fs::path out = s.root / "export.mp4";
  for (auto _ : state) {
    auto reader = ContainerReader::open(s.container);
    auto sink = MfSink::create(out, h264());
    if (!reader || !sink) {
      state.SkipWithError("cannot open the container or the sink");
      return;
    }
    PlanarFrame pic = PlanarFrame::create(FrameFormat{kW, kH, 8, Chroma::C420}, 0);
    std::vector<std::uint8_t> uv(std::size_t{kW} * kH / 2);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      if (!pic.decode(*(*reader)->frame(i), 0)) std::abort();
      for (std::size_t k = 0; k < uv.size() / 2; ++k)
        uv[2 * k] = pic.planes[1][k], uv[2 * k + 1] = pic.planes[2][k];
      if (!(*sink)->write_video(pic.planes[0], uv, kW)) std::abort();
    }
    if (!(*sink)->finish()) std::abort();
  }
  state.counters["fps"] =
      benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

void sink_only(benchmark::State& state) {
  const Samples& s = samples();
  const fs::path out = s.root / "sink.mp4";
  for (auto _ : state) {
    auto sink = MfSink::create(out, h264());
    if (!sink) {
      state.SkipWithError("cannot open the sink");
      return;
    }
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      const auto frame = s.frames.bytes().subspan(i * kFrameBytes, kFrameBytes);
      if (!(*sink)->write_video(frame.first(std::size_t{kW} * kH),
                                frame.subspan(std::size_t{kW} * kH), kW))
        std::abort();
    }
    if (!(*sink)->finish()) std::abort();
  }
  state.counters["fps"] =
      benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

void ffmpeg_libx264(benchmark::State& state) {
  const Samples& s = samples();
  const fs::path out = s.root / "ffmpeg.mp4";
  for (auto _ : state) {
    if (run({"/usr/bin/ffmpeg",
             "-hide_banner",
             "-loglevel",
             "error",
             "-y",
             "-f",
             "rawvideo",
             "-pix_fmt",
             "nv12",
             "-s",
             "1920x1080",
             "-r",
             "25",
             "-i",
             s.raw.string(),
             "-c:v",
             "libx264",
             "-profile:v",
             "high",
             "-b:v",
             std::to_string(kBitrate),
             "-an",
             "-f",
             "mp4",
             out.string()}) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["fps"] =
      benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(export_container)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(sink_only)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(ffmpeg_libx264)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
