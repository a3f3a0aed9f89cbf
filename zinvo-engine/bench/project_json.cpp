// Writing and reading the project file of a 10,000-clip project with keyframes
// (target: under 50 ms each), beside nlohmann-json dumping and parsing the same
// text as a general JSON library's reference (target: under 2x its time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <string>

#include "zinvo/engine/project_file.hpp"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define ZINVO_HAVE_NLOHMANN 1
#endif

namespace {

using namespace zinvo;

// The fastest repetition: on a shared machine the least disturbed one.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// 10,000 clips over four tracks, each with an effect, two animations of three
// keys, a transition, and every fifth one a title.
Project big_project() {
  Project p = Project::new_project("Bench", Settings{1920, 1080, 30, 1});
  Media m;
  m.id = 1;
  m.name = "cam.mp4";
  m.source = "/home/user/Videos/cam.mp4";
  m.cache = "/home/user/.local/share/Zinvo/media/0123456789abcdef.znv";
  m.video = VideoMeta{1920, 1080, 30, 1, 90000, 8};
  m.audio = AudioMeta{144000000};
  m.duration = 3000.0;
  p.media.push_back(m);
  for (int i = 0; i < 10'000; ++i) {
    Clip c;
    c.id = p.next_id++;
    c.media = 1;
    c.start = (i / 4) * 60;
    c.len = 60;
    c.src_in = i * 1.25;
    c.props.opacity = 0.9f;
    c.props.x = static_cast<float>(i % 97) * 0.37f;
    c.effects.push_back(Effect{FxKind::Blur, true, {0.25f * (i % 8), 0, 0, 0, 0, 0}, {}});
    c.anims.push_back(Anim{Param::scale(),
                           {Key{0, 1.0f, Ease::InOut}, Key{30, 1.15f, Ease::Out},
                            Key{59, 0.97f, Ease::Linear}}});
    c.anims.push_back(Anim{Param::effect(FxKind::Blur, 0),
                           {Key{0, 0.0f, Ease::Linear}, Key{12, 2.5f, Ease::In},
                            Key{40, 0.1f, Ease::Hold}}});
    c.dissolve = i % 3 == 0 ? 10 : 0;
    if (i % 5 == 0) {
      Title t;
      t.text = "Caption number " + std::to_string(i);
      c.gen = Generator{t};
      c.media = 0;
    }
    p.tracks.edit(static_cast<std::size_t>(i % 4)).clips.push_back(std::move(c));
  }
  return p;
}

const Project& project() {
  static const Project p = big_project();
  return p;
}

const std::string& text() {
  static const std::string t = project_to_json(project()).value();
  return t;
}

void BM_ProjectToJson(benchmark::State& state) {
  for (auto _ : state) {
    auto t = project_to_json(project());
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_ProjectToJson)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);

void BM_ProjectFromJson(benchmark::State& state) {
  for (auto _ : state) {
    auto p = project_from_json(text());
    if (!p) std::abort();
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_ProjectFromJson)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);

#ifdef ZINVO_HAVE_NLOHMANN
// The general library parses the text into its own tree (no project built)
// and dumps that tree with the same two-space indentation.
void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);

void BM_NlohmannDump(benchmark::State& state) {
  const auto doc = nlohmann::ordered_json::parse(text());
  for (auto _ : state) {
    auto t = doc.dump(2);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
#endif

}  // namespace
