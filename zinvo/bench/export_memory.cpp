// Memory an export leaves behind: the editor's export job (spawn_export_job,
// its own thread, the MP4 or lossless sink) run three times over 4 s of
// 1080p30 with sound imported as the editor imports it, in a process of its
// own per codec that first sets the heap up as the editor's window does.
// Figures from /proc/self/status, read once the job has reported its end and
// the process has been idle for half a second:
//   base_MiB       resident size before the first export (GPU, reader open)
//   after1_MiB     resident size after the first export
//   after3_MiB     resident size after the third
//   anon3_MiB      anonymous resident memory after the third
//   peak_MiB       the highest resident size of the whole run
//   live3_MiB      resident size after the third once the bench itself has
//                  had glibc give back its free pages (malloc_trim): what is
//                  still in use rather than kept by the allocator
//   export_s       mean seconds per export, from the start to the job's end
// `cancelled` stops the export half way through its frames instead.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "zinvo/app/main.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/engine/gpu.hpp"
#include "zinvo/media/export_output.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/testing/proc_status.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kW = 1920, kH = 1080, kFps = 30, kSeconds = 4;
constexpr int kExports = 3;

using zinvo::testing::status_kb;

double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

// Runs `body` in a child process; false when it does not end with status 0.
template <class F>
bool in_child(F&& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

struct Samples {
  fs::path root, clip, container;
};

// A 4 s 1080p30 clip with a tone (ffmpeg's moving pattern, H.264 and AAC)
// and its cache container at the "high" quality, made once in a temporary
// folder removed at exit. The transcode runs in a child, so that this
// process starts no thread before the children fork.
const Samples& samples() {
  static Samples* s = [] {
    auto* out = new Samples;
    std::string dir = (fs::temp_directory_path() / "zinvo-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    out->root = dir;
    static const fs::path root = out->root;
    std::atexit([] { fs::remove_all(root); });
    out->clip = out->root / "clip.mp4";
    out->container = out->root / "clip.znv";
    const std::string command =
        "/usr/bin/ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
        std::to_string(kW) + "x" + std::to_string(kH) + ":rate=" + std::to_string(kFps) +
        " -f lavfi -i sine=frequency=440:sample_rate=48000 -t " + std::to_string(kSeconds) +
        " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" + out->clip.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    const bool made = in_child([&] {
      auto source = probe_media(out->clip);
      return source && transcode_media(*source, out->clip, out->container, Quality::high(),
                                       [](const TranscodeProgress&) { return true; });
    });
    if (!made) std::abort();
    return out;
  }();
  return *s;
}

struct Figures {
  long base_kb = -1, after1_kb = -1, after3_kb = -1, anon3_kb = -1, peak_kb = -1, live3_kb = -1;
  double export_s = 0.0;
  bool ok = false;
};

// The child's whole run: the window's heap, the GPU, the reader, then the
// exports one after another, each waited for as the editor's tick does.
Figures run_exports(std::uint8_t codec, bool cancel) {
  Figures f;
  share_one_heap();
  reserve_start_heap();
  end_start_heap();
  const Samples& s = samples();
  auto gpu = init_headless_gpu();
  auto reader = ContainerReader::open(s.container);
  if (!gpu || !reader) return f;
  Settings settings{kW, kH, kFps, 1};
  Project project = Project::new_project("bench", settings);
  const std::uint32_t id = project.next_id++;
  const SharedReader shared = std::move(*reader);
  project.media.push_back(media_from_cache(id, s.clip, s.container, *shared));
  const std::int64_t frames = std::int64_t{kFps} * kSeconds;
  Clip clip;
  clip.media = id;
  clip.start = 0;
  clip.len = frames;
  project.place_clip(0, clip);
  Clip sound = clip;
  project.place_clip(2, sound);  // A1
  MediaMap media{{id, shared}};
  ExportJobSettings job{kW, kH, kFps, 1, 6'220'800, 192'000, codec, false};
  if (codec == kExportAv1 || codec == kExportHevc) job.bitrate = 4'043'520;

  f.base_kb = status_kb("VmRSS:");
  JobRunner runner;
  double seconds = 0.0;
  for (int i = 0; i < kExports; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const fs::path out = s.root / ("out-" + std::to_string(getpid()) +
                                   (codec == kExportLossless ? ".znv" : ".mp4"));
    spawn_export_job(runner, project, out, gpu->device, gpu->queue, media, job, 0, frames);
    bool ended = false;
    while (!ended) {
      auto event = runner.rx.recv_for(std::chrono::milliseconds(100));
      if (!event) continue;
      runner.note(*event);
      if (auto* p = event->get<JobEvent::ExportProgress>(); p && cancel && p->done >= frames / 2)
        runner.export_cancel->store(true);
      if (event->get<JobEvent::ExportFailed>() && !cancel) return f;
      ended = event->is_terminal();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (i == 0) f.after1_kb = status_kb("VmRSS:");
  }
  f.after3_kb = status_kb("VmRSS:");
  f.anon3_kb = status_kb("RssAnon:");
  f.peak_kb = status_kb("VmHWM:");
  malloc_trim(0);
  f.live3_kb = status_kb("VmRSS:");
  f.export_s = seconds / kExports;
  f.ok = true;
  return f;
}

void export_memory(benchmark::State& state, std::uint8_t codec, bool cancel) {
  samples();
  Figures f;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const Figures r = run_exports(codec, cancel);
      if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    f = {};
    if (pid < 0 || read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = {};
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (!f.ok) {
      state.SkipWithError("the export failed");
      return;
    }
  }
  state.counters["base_MiB"] = mib(f.base_kb);
  state.counters["after1_MiB"] = mib(f.after1_kb);
  state.counters["after3_MiB"] = mib(f.after3_kb);
  state.counters["anon3_MiB"] = mib(f.anon3_kb);
  state.counters["peak_MiB"] = mib(f.peak_kb);
  state.counters["live3_MiB"] = mib(f.live3_kb);
  state.counters["export_s"] = f.export_s;
}

void h264(benchmark::State& state) { export_memory(state, kExportH264, false); }
void hevc(benchmark::State& state) { export_memory(state, kExportHevc, false); }
void av1(benchmark::State& state) { export_memory(state, kExportAv1, false); }
void lossless(benchmark::State& state) { export_memory(state, kExportLossless, false); }
void av1_cancelled(benchmark::State& state) { export_memory(state, kExportAv1, true); }

}  // namespace
}  // namespace zinvo

BENCHMARK(zinvo::h264)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(zinvo::hevc)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(zinvo::av1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(zinvo::lossless)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(zinvo::av1_cancelled)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
