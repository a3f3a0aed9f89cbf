// Decoding speed of the two media sources on a 10 s 1080p H.264 file, with
// the ffmpeg program decoding the same file to its null output as the mark
// to compare with. Counters: fps = pictures decoded per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_process.hpp"
#include "samples.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/mf.hpp"

namespace {

using zinvo::bench::run;

namespace fs = std::filesystem;

// The temporary folder of the samples, removed at exit.
const fs::path& root() {
  static const fs::path dir = zinvo::bench::temp_root();
  return dir;
}

// The sample, made once per run in a temporary folder removed at exit.
const fs::path& sample() {
  static const fs::path path = [] {
    const fs::path p = root() / "1080p.mp4";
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

// A recording joined from pieces of 10-bit HEVC in a transport stream, as
// broadcast recorders and cameras switching profile give them: 10 s of
// SDR, then eight pieces of half a second, alternating PQ and SDR when
// `changes` (eight colour changes late in the file), else all SDR (the same
// joins, no change).
const fs::path& joined(bool changes) {
  static fs::path made[2];
  fs::path& p = made[changes ? 1 : 0];
  if (!p.empty()) return p;
  const auto piece = [](const std::string& name, double seconds, bool pq) {
    const fs::path out = root() / name;
    const std::string tags = pq ? "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc"
                                : "colorprim=bt709:transfer=bt709:colormatrix=bt709";
    if (!fs::exists(out) &&
        run({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=1280x720:rate=25", "-t", std::to_string(seconds), "-vf",
             std::string("setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,") +
                 (pq ? "zscale=t=smpte2084:p=bt2020:m=bt2020nc:npl=100," : "") + "format=yuv420p10le",
             "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:" + tags, "-f", "mpegts",
             out.string()}) != 0)
      std::abort();
    return out;
  };
  std::string bytes;
  const auto add = [&bytes](const fs::path& f) {
    std::FILE* in = std::fopen(f.c_str(), "rb");
    if (!in) std::abort();
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) bytes.append(buf, n);
    std::fclose(in);
  };
  add(piece("long.ts", 10.0, false));
  for (int i = 0; i < 8; ++i) add(piece(changes && i % 2 == 0 ? "pq.ts" : "sdr.ts", 0.5, changes && i % 2 == 0));
  p = root() / (changes ? "changes.ts" : "plain.ts");
  std::FILE* out = std::fopen(p.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) std::abort();
  return p;
}

// A source through the file with eight late colour changes, beside the
// same joins without them (each change starts the pipe's video child
// again): its pictures alone, or ingested into a cache as the editor does.
template <class Source>
void read_joined(benchmark::State& state, bool changes, bool ingest) {
  std::int64_t frames = 0;
  const fs::path& file = joined(changes);
  const fs::path out = root() / "joined.znv";
  for (auto _ : state) {
    auto s = Source::open(file);
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    if (ingest) {
      auto r = zinvo::transcode_to_cache(**s, file, out, zinvo::Quality::high(),
                                         [](const zinvo::TranscodeProgress&) { return true; });
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      frames += static_cast<std::int64_t>(r->meta.video ? r->meta.video->frames : 0);
      continue;
    }
    zinvo::VideoFrame f;
    while ((*s)->next_frame(f).value_or(false)) ++frames;
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
// One read of `file` as read_joined does it, in seconds of wall time.
template <class Source>
double joined_seconds(const fs::path& file, bool ingest) {
  const auto t0 = std::chrono::steady_clock::now();
  auto s = Source::open(file);
  if (!s) std::abort();
  if (ingest) {
    if (!zinvo::transcode_to_cache(**s, file, root() / "paired.znv", zinvo::Quality::high(),
                                   [](const zinvo::TranscodeProgress&) { return true; }))
      std::abort();
  } else {
    zinvo::VideoFrame f;
    while ((*s)->next_frame(f).value_or(false)) {
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The file with the late changes against the one without, read in turn
// (plain, changes, plain, ...) so that a machine whose speed drifts moves
// both alike: `ratio` is the median of the pairs' ratios.
template <class Source>
void paired_joined(benchmark::State& state, bool ingest) {
  const fs::path &plain = joined(false), &changes = joined(true);
  std::vector<double> ratios;
  for (auto _ : state) {
    const double a = joined_seconds<Source>(plain, ingest);
    const double b = joined_seconds<Source>(changes, ingest);
    ratios.push_back(b / a);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}

using zinvo::FfmpegSource;
using zinvo::MfSource;
void BM_FfmpegSourceLateChangesRatio(benchmark::State& state) { paired_joined<FfmpegSource>(state, false); }
void BM_MfSourceLateChangesRatio(benchmark::State& state) { paired_joined<MfSource>(state, false); }
void BM_IngestPipeLateChangesRatio(benchmark::State& state) { paired_joined<FfmpegSource>(state, true); }
void BM_IngestMfLateChangesRatio(benchmark::State& state) { paired_joined<MfSource>(state, true); }
void BM_FfmpegSourceJoinedPlain(benchmark::State& state) { read_joined<FfmpegSource>(state, false, false); }
void BM_FfmpegSourceJoinedLateChanges(benchmark::State& state) { read_joined<FfmpegSource>(state, true, false); }
void BM_MfSourceJoinedPlain(benchmark::State& state) { read_joined<MfSource>(state, false, false); }
void BM_MfSourceJoinedLateChanges(benchmark::State& state) { read_joined<MfSource>(state, true, false); }
void BM_IngestPipeJoinedPlain(benchmark::State& state) { read_joined<FfmpegSource>(state, false, true); }
void BM_IngestPipeJoinedLateChanges(benchmark::State& state) { read_joined<FfmpegSource>(state, true, true); }

BENCHMARK(BM_MfSource)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegSource)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegNull)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegSourceJoinedPlain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegSourceJoinedLateChanges)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MfSourceJoinedPlain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MfSourceJoinedLateChanges)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_IngestPipeJoinedPlain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_IngestPipeJoinedLateChanges)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegSourceLateChangesRatio)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(BM_MfSourceLateChangesRatio)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(BM_IngestPipeLateChangesRatio)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(BM_IngestMfLateChangesRatio)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

}  // namespace
