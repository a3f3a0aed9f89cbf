// Decoding speed of the in-process reader on sources whose pictures it
// corrects, each beside the ffmpeg program doing the same work to its null
// output: 4 s of 1080i MPEG-2 (deinterlaced with bwdif) and 4 s of 1080p
// H.264 with a phone's display matrix (turned to portrait). Counters: fps =
// pictures decoded per second; compare each pair of one run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_process.hpp"
#include "samples.hpp"
#include "zinvo/media/mf.hpp"

namespace {

using zinvo::bench::run;

namespace fs = std::filesystem;

constexpr double kFrames = 100.0;  // 4 s at 25 frames a second

const fs::path& root() {
  static const fs::path dir = zinvo::bench::temp_root();
  return dir;
}

fs::path make(const std::string& name, std::vector<std::string> args) {
  const fs::path p = root() / name;
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(p.string());
  if (run(argv) != 0) std::abort();
  return p;
}

const fs::path& interlaced() {
  static const fs::path p =
      make("1080i.ts", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=50", "-t", "4", "-vf",
                        "tinterlace=interleave_top,fieldorder=tff", "-pix_fmt", "yuv420p", "-flags",
                        "+ilme+ildct", "-top", "1", "-c:v", "mpeg2video", "-b:v", "20M"});
  return p;
}

const fs::path& portrait() {
  static const fs::path p = [] {
    const fs::path land =
        make("land.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "4", "-c:v",
                          "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
    return make("phone.mp4", {"-i", land.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
  }();
  return p;
}

void decode(benchmark::State& state, const fs::path& file) {
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto s = zinvo::MfSource::open(file);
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

void ffmpeg_null(benchmark::State& state, const fs::path& file, const std::string& filters) {
  for (auto _ : state) {
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel",  "error",
                                     "-nostdin",        "-i",           file.string()};
    if (!filters.empty()) argv.insert(argv.end(), {"-vf", filters});
    argv.insert(argv.end(), {"-pix_fmt", "nv12", "-f", "null", "-"});
    if (run(argv) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["fps"] = benchmark::Counter(kFrames * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
}

void BM_MfSourceDeinterlaced(benchmark::State& state) { decode(state, interlaced()); }
void BM_FfmpegBwdif(benchmark::State& state) {
  ffmpeg_null(state, interlaced(), "bwdif=mode=send_frame:parity=tff:deint=all");
}
void BM_MfSourceTurned(benchmark::State& state) { decode(state, portrait()); }
void BM_FfmpegAutorotate(benchmark::State& state) { ffmpeg_null(state, portrait(), ""); }

BENCHMARK(BM_MfSourceDeinterlaced)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegBwdif)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_MfSourceTurned)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegAutorotate)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
