// The whole editor window at 1600 × 940 drawn as the program draws a frame:
// the editor's tick and panels recorded into the Ui, the UI pass rendered by
// UiRenderer over a clear to the window background into a texture of the
// window's size, submitted, and waited for. Four states: the empty editor,
// one 1080p clip playing, and a 10,000-clip project zoomed to fit, idle and
// playing. "Time" is the wall time of a frame, "CPU" the processor time of
// the whole process in it (the software renderer's threads included).
// one_clip_playing_changed_only measures what keeping the unchanged part of a
// playing frame could save: the same frames, recorded in full, but each
// command drawn only inside the boxes of the quads that changed since the
// last frame (the pass still clears; the picture is not the window's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"
#include "offscreen_editor.hpp"

namespace zinvo {
namespace {

constexpr std::uint32_t kWidth = bench::OffscreenEditor::kWidth;
constexpr std::uint32_t kHeight = bench::OffscreenEditor::kHeight;

// A fresh home for the preferences, the autosaves and the caches, so that the
// frame is the one a new user sees.
void fresh_home() {
  static const bool done = [] {
    bench::use_fresh_home(std::filesystem::temp_directory_path() / "zinvo_bench_editor_frame",
                          false);
    return true;
  }();
  (void)done;
}

struct Window : bench::OffscreenEditor {
  std::array<std::vector<UiVertex>, 3> last;  // the previous frame's vertices
  std::vector<Rect> changed;
  std::array<DrawList, 3> limited;

  // Adds a box to the changed ones, merged with those it overlaps.
  void add_change(Rect box) {
    for (bool merged = true; merged;) {
      merged = false;
      for (auto it = changed.begin(); it != changed.end(); ++it) {
        if (it->x <= box.right() && box.x <= it->right() && it->y <= box.bottom() &&
            box.y <= it->bottom()) {
          const float bx = std::min(box.x, it->x), by = std::min(box.y, it->y);
          box = {bx, by, std::max(box.right(), it->right()) - bx,
                 std::max(box.bottom(), it->bottom()) - by};
          changed.erase(it);
          merged = true;
          break;
        }
      }
    }
    changed.push_back(box);
  }

  // Boxes (logical pixels) of the quads whose vertices differ from the last
  // frame's at the same place in their list, and of every image drawn (its
  // texture may hold a new picture, the viewer's while playing).
  void find_changes() {
    changed.clear();
    for (std::size_t l = 0; l < 3; ++l) {
      const DrawList& list = ui.layers[l];
      for (const DrawCmd& cmd : list.commands) {
        if (!cmd.image || cmd.index_count == 0) continue;
        float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
        for (std::uint32_t i = cmd.first_index; i < cmd.first_index + cmd.index_count; ++i) {
          const Vec2 p = list.vertices[list.indices[i]].pos;
          x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
          y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        add_change({x0, y0, x1 - x0, y1 - y0});
      }
    }
    for (std::size_t l = 0; l < 3; ++l) {
      const auto& now = ui.layers[l].vertices;
      const auto& before = last[l];
      const std::size_t n = std::max(now.size(), before.size());
      for (std::size_t q = 0; q < n; q += 4) {
        const auto differs = [&] {
          for (std::size_t i = q; i < q + 4; ++i) {
            if (i >= now.size() || i >= before.size()) return true;
            if (std::memcmp(&now[i], &before[i], sizeof(UiVertex)) != 0) return true;
          }
          return false;
        };
        if (!differs()) continue;
        float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
        for (const auto* list : {&now, &before}) {
          for (std::size_t i = q; i < std::min(q + 4, list->size()); ++i) {
            x0 = std::min(x0, (*list)[i].pos.x), x1 = std::max(x1, (*list)[i].pos.x);
            y0 = std::min(y0, (*list)[i].pos.y), y1 = std::max(y1, (*list)[i].pos.y);
          }
        }
        add_change({x0 - 1, y0 - 1, x1 - x0 + 2, y1 - y0 + 2});
      }
      last[l] = now;
    }
  }

  // The frame's lists with every command repeated for each changed box it
  // meets, clipped to it.
  void limit_to_changes() {
    for (std::size_t l = 0; l < 3; ++l) {
      const DrawList& src = ui.layers[l];
      DrawList& dst = limited[l];
      dst.vertices = src.vertices;
      dst.indices = src.indices;
      dst.commands.clear();
      for (const DrawCmd& cmd : src.commands) {
        for (const Rect& box : changed) {
          const float x0 = std::max(cmd.clip.x, box.x), y0 = std::max(cmd.clip.y, box.y);
          const float x1 = std::min(cmd.clip.right(), box.right());
          const float y1 = std::min(cmd.clip.bottom(), box.bottom());
          if (x1 <= x0 || y1 <= y0) continue;
          DrawCmd c = cmd;
          c.clip = {x0, y0, x1 - x0, y1 - y0};
          dst.commands.push_back(c);
        }
      }
    }
  }

  // One frame, waited for.
  void frame(bool changed_only = false) {
    gpu::CommandEncoder encoder = record();
    if (changed_only) {
      find_changes();
      limit_to_changes();
    }
    present(encoder, changed_only ? limited : ui.layers);
  }

  // Playback from the start again when it stopped at the end.
  void keep_playing() {
    Editor& e = *editor;
    if (!e.playing()) {
      e.playhead = 0;
      e.play_pause();
    }
  }
};

// One 1080p gradient clip of 100 s.
void one_clip(Project& p) {
  Clip c;
  c.len = 3000;
  c.gen = Generator{Gradient{{0.1f, 0.2f, 0.5f}, {0.8f, 0.3f, 0.2f}, 30}};
  p.place_clip(0, c);
}

// 10,000 colour clips of 10 frames, alternating between two video tracks.
void many_clips(Project& p) {
  for (int i = 0; i < 10000; ++i) {
    Clip c;
    c.start = std::int64_t{10} * i;
    c.len = 10;
    c.gen = Generator{Rgb{0.2f + 0.6f * float(i % 7) / 7, 0.4f, 0.6f}};
    p.place_clip(i % 2 == 0 ? 0 : 1, c);
  }
}

void run(benchmark::State& state, void (*fill)(Project&), bool playing,
         bool changed_only = false) {
  fresh_home();
  Window w;
  Editor& e = *w.editor;
  if (fill != nullptr) {
    e.project = Project::new_project("Bench", Settings{1920, 1080, 30, 1});
    fill(e.project);
    e.saved = e.project;
  }
  for (int i = 0; i < 3; ++i) w.frame();  // the panels' rectangles, the atlas
  e.zoom_to_fit();
  for (int i = 0; i < 3; ++i) w.frame();
  std::size_t boxes = 0;
  double area = 0;
  for (auto _ : state) {
    if (playing) w.keep_playing();
    w.frame(changed_only);
    boxes += w.changed.size();
    for (const Rect& r : w.changed) area += double(r.w) * r.h;
  }
  state.counters["playing"] = e.playing() ? 1 : 0;
  if (changed_only) {
    // Changed boxes a frame, and the share of the window they cover.
    const double frames = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["boxes"] = double(boxes) / frames;
    state.counters["changed"] = area / frames / (double(kWidth) * kHeight);
  }
}

void empty(benchmark::State& state) { run(state, nullptr, false); }
void one_clip_playing(benchmark::State& state) { run(state, one_clip, true); }
void one_clip_playing_changed_only(benchmark::State& state) {
  run(state, one_clip, true, true);
}
void clips_10000_idle(benchmark::State& state) { run(state, many_clips, false); }
void clips_10000_playing(benchmark::State& state) { run(state, many_clips, true); }

BENCHMARK(empty)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(one_clip_playing)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(one_clip_playing_changed_only)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(clips_10000_idle)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(clips_10000_playing)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace zinvo
