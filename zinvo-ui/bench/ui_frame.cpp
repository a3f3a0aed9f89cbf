// One UI frame of 2,000 labels and 500 rounded rectangles, recorded with warm
// layout and glyph caches: the cost of building the interface on one core.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zinvo/ui/lib.hpp"

namespace {

void BM_UiFrame(benchmark::State& state) {
  zinvo::Ui ui;
  std::vector<std::string> labels;
  for (int i = 0; i < 2000; ++i)
    labels.push_back("Clip " + std::to_string(i) + " · 00:01:2" + std::to_string(i % 10));
  const auto frame = [&] {
    ui.time += 0.016;
    ui.begin_frame(1600, 940, 1);
    for (int i = 0; i < 500; ++i) {
      const zinvo::Rect r{float(i % 20) * 80, float(i / 20) * 37, 76, 33};
      ui.draw().fill_rounded(r, ui.theme.radius, ui.theme.color(zinvo::Theme::widget));
    }
    for (int i = 0; i < 2000; ++i) {
      const zinvo::Rect r{float(i % 10) * 160, float(i / 10) * 4.7f, 150, 20};
      ui.draw().text(ui.text_system, r, zinvo::face::regular, ui.theme.font_size,
                     ui.theme.color(zinvo::Theme::text), labels[i], 0);
    }
    ui.end_frame();
    zinvo::input::end_of_frame(ui);
  };
  frame();  // warm the caches
  for (auto _ : state) {
    frame();
    benchmark::DoNotOptimize(ui.layers[0].vertices.data());
  }
  state.counters["vertices"] = double(ui.layers[0].vertices.size());
  state.counters["commands"] = double(ui.layers[0].commands.size());
}
BENCHMARK(BM_UiFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
