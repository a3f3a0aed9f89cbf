// The undo history's memory: 500 edit commands on a 10,000-clip project
// (5,000 video clips each linked to an audio clip), measured as the heap the
// history holds afterwards, beside what 500 whole copies of the project would
// take. The time is that of the 500 edits, snapshots and comparisons
// included.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <optional>

#include "zinvo/app/app.hpp"

namespace {

using zinvo::Clip;
using zinvo::Editor;
using zinvo::Project;

constexpr int kPairs = 5000;  // video + audio = 10,000 clips
constexpr int kEdits = 500;

std::size_t heap_in_use() { return mallinfo2().uordblks; }

Project big_project() {
  Project p = Project::new_project("Bench", zinvo::Settings{1920, 1080, 30, 1});
  for (int i = 0; i < kPairs; ++i) {
    Clip v;
    v.media = 1;
    v.start = 40 * i;
    v.len = 30;
    Clip a = v;
    const std::uint32_t vid = p.place_clip(i % 2, v);  // V1 and V2
    const std::uint32_t aid = p.place_clip(2 + i % 2, a);
    p.clip_mut(vid)->link = aid;
    p.clip_mut(aid)->link = vid;
  }
  return p;
}

// One of four commands on a clip chosen by `i`.
void edit(Editor& e, int i) {
  const auto& track = e.project.tracks[static_cast<std::size_t>(i % 2)];
  const Clip& c = track.clips[static_cast<std::size_t>(i * 37) % track.clips.size()];
  e.selection = {c.id};
  e.playhead = c.start + c.len / 2;
  switch (i % 4) {
    case 0:
      e.toggle_clip_enabled();
      break;
    case 1:
      e.nudge_selection(1, 0);
      break;
    case 2:
      e.split_at_playhead();
      break;
    default:
      e.toggle_marker_at_playhead();
      break;
  }
}

void BM_EditHistoryMemory(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t empty = heap_in_use();
    std::optional<Editor> holder;
    Editor& e = holder.emplace();
    e.project = big_project();
    const std::size_t project_bytes = heap_in_use() - empty;
    const std::size_t before = heap_in_use();
    state.ResumeTiming();
    for (int i = 0; i < kEdits; ++i) edit(e, i);
    state.PauseTiming();
    const std::size_t history_bytes = heap_in_use() - before;
    state.counters["edits"] = kEdits;
    state.counters["snapshots"] = static_cast<double>(e.history.undo.size());
    state.counters["project_MB"] = static_cast<double>(project_bytes) / 1e6;
    state.counters["history_MB"] = static_cast<double>(history_bytes) / 1e6;
    state.counters["whole_copies_MB"] =
        static_cast<double>(project_bytes) * static_cast<double>(e.history.undo.size()) / 1e6;
    state.counters["history_vs_whole_copies"] =
        static_cast<double>(history_bytes) /
        (static_cast<double>(project_bytes) * static_cast<double>(e.history.undo.size()));
    holder.reset();  // freed outside the timing
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EditHistoryMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
