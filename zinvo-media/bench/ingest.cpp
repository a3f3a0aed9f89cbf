// Ingest speed: a 20 s 1080p H.264 file transcoded into a cache container at
// High and at Lossless, beside the ffmpeg program transcoding the same file
// to ProRes (prores_ks) and to FFV1. Counter realtime = seconds of media
// per second of wall time; fps = frames per second.
#include "zinvo/media/ingest.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zinvo/media/mf.hpp"

#include "run_process.hpp"


namespace {

namespace fs = std::filesystem;

// Both must agree with the "-t 20" and "rate=30" given to ffmpeg in sample(), because counters()
// takes the media length from here and never from the file: 20 x 30 = 600.
constexpr double kSeconds = 20.0;
constexpr double kFrames = 600.0;  // 20 s at 30 fps

int run(std::vector<std::string> args) { return zinvo::bench::run(std::move(args), false); }

const fs::path& folder() {
  static const fs::path root = [] {
    // mkdtemp writes the final name over the X's in place, so it needs this writable string.
    std::string dir = (fs::temp_directory_path() / "zinvo-bench-ingest-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    return fs::path(dir);
  }();
  // Registered after `root` is built, so at exit the handler runs before the destructor of `root`
  // and can still read the path. An abort skips it and leaves the folder behind.
  static const bool cleanup = (std::atexit([] { fs::remove_all(root); }), true);
  (void)cleanup;
  return root;
}

// The sample, made once before the first clock starts.
const fs::path& sample() {
  static const fs::path path = [] {
    const fs::path p = folder() / "1080p30.mp4";
    if (run({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=1920x1080:rate=30", "-t", "20", "-c:v", "libx264", "-preset",
             "veryfast", "-pix_fmt", "yuv420p", p.string()}) != 0)
      std::abort();
    return p;
  }();
  return path;
}

void counters(benchmark::State& state) {
  const double n = static_cast<double>(state.iterations());
  // kIsRate divides by the elapsed time: 2 iterations are 40 s of media, so 8 s of wall time gives
  // realtime 5 and fps 150.
  state.counters["realtime"] = benchmark::Counter(kSeconds * n, benchmark::Counter::kIsRate);
  state.counters["fps"] = benchmark::Counter(kFrames * n, benchmark::Counter::kIsRate);
}

void BM_Ingest(benchmark::State& state, zinvo::Quality quality) {
  // Fetched ahead of the loop so that encoding the sample is not timed.
  const fs::path& file = sample();
  const fs::path out = folder() / "out.znv";
  for (auto _ : state) {
    // Opening the source is inside the timed loop and counts towards the result, as ffmpeg's
    // start-up does in BM_Ffmpeg.
    auto source = zinvo::MfSource::open(file);
    if (!source) {
      state.SkipWithError(source.error().message().c_str());
      return;
    }
    auto r = zinvo::transcode_to_cache(**source, file, out, quality,
                                       [](const zinvo::TranscodeProgress&) { return true; });
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    // Each pass overwrites this, so the last one's size is reported, in units of 1,000,000 bytes.
    state.counters["MB"] = static_cast<double>(r->bytes) / 1e6;
  }
  counters(state);
}

void BM_Ffmpeg(benchmark::State& state, std::vector<std::string> codec, const char* ext) {
  const fs::path& file = sample();
  // ffmpeg chooses the output container from this extension.
  const fs::path out = folder() / (std::string("out.") + ext);
  for (auto _ : state) {
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error",
                                     "-nostdin",        "-y",           "-i",        file.string()};
    // The codec options must follow the input: before "-i", "-c:v" would select a decoder.
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(out.string());
    if (run(args) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  counters(state);
  state.counters["MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}

// UseRealTime makes the rates wall-clock ones; CPU time would miss the work done in ffmpeg's own
// process.
BENCHMARK_CAPTURE(BM_Ingest, High, zinvo::Quality::high())
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Ingest, Lossless, zinvo::Quality::lossless())
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Ffmpeg, ProRes, std::vector<std::string>{"-c:v", "prores_ks"}, "mov")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Ffmpeg, FFV1, std::vector<std::string>{"-c:v", "ffv1"}, "mkv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
