// Decoding speed of the two media sources on a 10 s 1080p H.264 file, with
// the ffmpeg program decoding the same file to its null output as the mark
// to compare with. Counters: fps = pictures decoded per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_process.hpp"
#include "samples.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/mf.hpp"

namespace {

using zinvo::bench::run;

namespace fs = std::filesystem;

// The sample, made once per run in a temporary folder removed at exit.
const fs::path& sample() {
  static const fs::path path = [] {
    const fs::path p = zinvo::bench::temp_root() / "1080p.mp4";
    if (run({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=1920x1080:rate=25", "-t", "10", "-c:v", "libx264", "-preset",
             "veryfast", "-pix_fmt", "yuv420p", p.string()}) != 0)
      std::abort();
    return p;
  }();
  return path;
}

template <class Source>
void decode(benchmark::State& state) {
  std::int64_t frames = 0;
  const fs::path& file = sample();  // made before the clock starts
  for (auto _ : state) {
    auto s = Source::open(file);
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    zinvo::VideoFrame f;
    while ((*s)->next_frame(f).value_or(false)) ++frames;
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_MfSource(benchmark::State& state) { decode<zinvo::MfSource>(state); }
void BM_FfmpegSource(benchmark::State& state) { decode<zinvo::FfmpegSource>(state); }

void BM_FfmpegNull(benchmark::State& state) {
  const fs::path& file = sample();
  for (auto _ : state) {
    if (run({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i",
             file.string(), "-f", "null", "-"}) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["fps"] = benchmark::Counter(250.0 * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MfSource)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegSource)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegNull)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
