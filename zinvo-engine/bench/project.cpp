// Project model speed on a large timeline: 10,000 clips on 8 tracks.
//   BM_UndoableEdit/N: the editor's edit pattern: copy the project, apply one
//     edit, compare with the copy, push the copy on a History of depth N
//     (target < 2 ms at the default depth of 500).
//   BM_HistoryMemory/N: memory taken by N undo snapshots, each made by one
//     such edit of a different clip (target for 500: under 1 GiB): growth of
//     the resident set and of the heap bytes in use.
//   BM_ProjectCopy, BM_ProjectCompare: clone_project, and project_eq of two
//     copies; BM_ProjectCompareSeparate: project_eq of two documents built
//     apart, which share nothing and are compared field by field.
//   BM_ParamValue: Clip::param_value of every keyframed parameter of every clip
//     at one frame (target: no heap allocation; the "allocs" counter reports
//     allocations per iteration, counted by the replaced operator new).
#include "zinvo/engine/project.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "zinvo/engine/fx.hpp"

namespace {

std::atomic<std::uint64_t> g_allocs{0};

}  // namespace

// Counts every allocation, then takes memory from malloc.
[[gnu::noinline]] void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace zinvo;

constexpr int kTracks = 8;
constexpr int kClipsPerTrack = 1250;
constexpr std::int64_t kClipLen = 48;

// Four video and four audio tracks; every clip carries two effects and three
// keyframed parameters (one of them an effect value), video clips a title
// every tenth clip.
Project big_project() {
  Project p = Project::new_project("Bench", Settings{1920, 1080, 30, 1});
  p.add_track(TrackKind::Video);
  p.add_track(TrackKind::Video);
  p.add_track(TrackKind::Audio);
  p.add_track(TrackKind::Audio);
  Media m;
  m.id = 1;
  m.name = "long.mp4";
  m.source = "/media/long.mp4";
  m.cache = "/cache/long.znv";
  m.video = VideoMeta{1920, 1080, 30, 1, 3000000, 8};
  m.audio = AudioMeta{4800000000};
  m.duration = 100000.0;
  p.media.push_back(m);
  for (std::size_t t = 0; t < kTracks; ++t) {
    for (int i = 0; i < kClipsPerTrack; ++i) {
      Clip c;
      c.id = p.next_id++;
      c.media = 1;
      c.start = i * kClipLen;
      c.len = kClipLen;
      c.src_in = static_cast<double>(i * kClipLen);
      c.effects = {default_effect(FxKind::Blur), default_effect(FxKind::Vignette)};
      c.anims = {
          Anim{Param::opacity(),
               {{0, 0.0f, Ease::InOut},
                {12, 1.0f, Ease::Linear},
                {36, 1.0f, Ease::Out},
                {47, 0.0f, Ease::Linear}}},
          Anim{Param::x(), {{0, -100.0f, Ease::Linear}, {47, 100.0f, Ease::Linear}}},
          Anim{Param::effect(FxKind::Blur, 0),
               {{0, 0.0f, Ease::In}, {24, 30.0f, Ease::Hold}, {40, 0.0f, Ease::Linear}}},
      };
      if (p.tracks[t].kind == TrackKind::Video && i % 10 == 0) c.gen = Generator{Title{}};
      p.tracks.edit(t).clips.push_back(std::move(c));
    }
  }
  return p;
}

void BM_UndoableEdit(benchmark::State& state) {
  Project live = big_project();
  History history;
  history.limit = static_cast<std::size_t>(state.range(0));
  // A clip in the middle of the last track: the comparison walks most of the
  // document before it finds the change.
  const std::uint32_t id = live.tracks.back().clips[kClipsPerTrack / 2].id;
  std::int64_t n = 0;
  for (auto _ : state) {
    Project before = clone_project(live);
    live.trim_clip_end(id, live.clip(id)->start + kClipLen - 1 - (n++ % 2));
    if (!project_eq(live, before)) history.push(std::move(before));
    benchmark::DoNotOptimize(history.undo.size());
  }
  state.counters["clips"] = kTracks * kClipsPerTrack;
}
BENCHMARK(BM_UndoableEdit)->Arg(32)->Arg(500)->Unit(benchmark::kMillisecond);

// Resident set size of this process in bytes, from /proc/self/statm.
std::uint64_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int n = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

void BM_HistoryMemory(benchmark::State& state) {
  const auto steps = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Project live = big_project();
    History history;
    history.limit = steps;
    const std::uint64_t before = resident_bytes();
    const std::size_t heap_before = mallinfo2().uordblks;
    for (std::size_t i = 0; i < steps; ++i) {
      // Each step trims a different clip, moving round the tracks.
      const Track& track = live.tracks[i % kTracks];
      const Clip& c = track.clips[(i * 37) % kClipsPerTrack];
      const std::uint32_t id = c.id;
      const std::int64_t end = c.start + kClipLen - 1;
      Project snapshot = clone_project(live);
      live.trim_clip_end(id, end);
      if (!project_eq(live, snapshot)) history.push(std::move(snapshot));
    }
    const std::uint64_t after = resident_bytes();
    const std::size_t heap_after = mallinfo2().uordblks;
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["snapshots"] = static_cast<double>(history.undo.size());
    state.counters["rss_MiB"] = static_cast<double>(after - before) / kMiB;
    state.counters["heap_MiB"] =
        (static_cast<double>(heap_after) - static_cast<double>(heap_before)) / kMiB;
  }
}
BENCHMARK(BM_HistoryMemory)->Arg(100)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ProjectCopy(benchmark::State& state) {
  const Project live = big_project();
  for (auto _ : state) {
    Project copy = clone_project(live);
    benchmark::DoNotOptimize(copy.next_id);
  }
}
BENCHMARK(BM_ProjectCopy)->Unit(benchmark::kMicrosecond);

void BM_ProjectCompare(benchmark::State& state) {
  const Project a = big_project();
  const Project b = a;
  for (auto _ : state) benchmark::DoNotOptimize(project_eq(a, b));
}
BENCHMARK(BM_ProjectCompare)->Unit(benchmark::kMicrosecond);

void BM_ProjectCompareSeparate(benchmark::State& state) {
  const Project a = big_project();
  const Project b = big_project();
  for (auto _ : state) benchmark::DoNotOptimize(project_eq(a, b));
}
BENCHMARK(BM_ProjectCompareSeparate)->Unit(benchmark::kMicrosecond);

void BM_ParamValue(benchmark::State& state) {
  const Project p = big_project();
  const double frame = 600.5;  // fractional frame inside clip 12 of each track
  std::uint64_t evaluations = 0;
  const std::uint64_t allocs_before = g_allocs.load();
  for (auto _ : state) {
    float sum = 0.0f;
    for (const auto& t : p.tracks) {
      for (const auto& c : t.clips) {
        for (const auto& a : c.anims) sum += c.param_value(a.p, frame);
      }
    }
    benchmark::DoNotOptimize(sum);
    evaluations += kTracks * kClipsPerTrack * 3;
  }
  const std::uint64_t allocs = g_allocs.load() - allocs_before;
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  state.counters["evals"] =
      benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParamValue)->Unit(benchmark::kMicrosecond);

}  // namespace
