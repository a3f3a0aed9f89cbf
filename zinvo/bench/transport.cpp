// The tick's transport steps (audio clock, Space bar, shuttle) for one frame
// while playing, on a 10,000-clip project beside a one-clip project: the
// steps should cost the same whatever the edit holds.
#include <benchmark/benchmark.h>

#include <memory>

#include "zinvo/app/app.hpp"

namespace {

zinvo::Project project_of(int clips) {
  zinvo::Project p = zinvo::Project::new_project("Bench", zinvo::Settings{1920, 1080, 30, 1});
  std::vector<zinvo::Clip> list;
  for (int i = 0; i < clips; ++i) {
    zinvo::Clip c;
    c.media = 1;
    c.start = std::int64_t{10} * i;
    c.len = 10;
    p.place_clip(static_cast<std::size_t>(i % 2 == 0 ? 0 : 2), c);
  }
  return p;
}

void transport_steps(benchmark::State& state) {
  zinvo::Editor e;
  e.project = project_of(static_cast<int>(state.range(0)));
  e.player = std::make_unique<zinvo::Player>(std::make_shared<zinvo::PlayerShared>());
  e.mix_stale = false;
  const bool shuttling = state.range(1) != 0;
  zinvo::Ui ui;
  double now = 10;
  auto start = [&] {
    e.playhead = 0;
    if (shuttling) {
      e.play_at_rate(0.01);
    } else {
      e.play_pause();
    }
  };
  start();
  for (auto _ : state) {
    now += 1.0 / 60;
    e.playback_clock_step();
    e.space_bar_step(ui, now);
    e.shuttle_step();
    benchmark::DoNotOptimize(e.playhead);
    if (!e.playing()) start();
  }
}

BENCHMARK(transport_steps)
    ->ArgNames({"clips", "shuttle"})
    ->Args({1, 0})
    ->Args({10000, 0})
    ->Args({1, 1})
    ->Args({10000, 1});

}  // namespace
