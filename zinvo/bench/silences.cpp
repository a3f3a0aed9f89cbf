// Remove Silences runs its analysis on the main thread inside one frame:
// the time to analyse a 10-minute timeline with two audio tracks (each a row
// of one-minute clips of speech-like bursts from a memory-mapped container),
// beside mixing the same range alone; and the peak search alone over one
// second of samples, eight lanes at a time beside the plain loop.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "zinvo/app/dialogs.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/engine/audio.hpp"

namespace zinvo {
namespace {

constexpr std::int64_t kMinutes = 10;

struct Fixture {
  std::filesystem::path dir;
  MediaMap media;
  Project project = Project::new_project("bench", Settings{1920, 1080, 30, 1});

  Fixture() {
    dir = std::filesystem::temp_directory_path() /
          ("zinvo-bench-silences-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Two one-minute sources: 0.2 to 1.2 s bursts of tone and noise with
    // pauses of 0.1 to 1.5 s between them.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::uniform_int_distribution<int> burst(9600, 57600), pause(4800, 72000);
    for (std::uint32_t m = 1; m <= 2; ++m) {
      const auto path = dir / (std::to_string(m) + ".znv");
      ContainerMeta meta;
      meta.audio = ContainerAudio{0, kMixRate, 2};
      auto w = ContainerWriter::create(path, meta);
      if (!w) std::abort();
      std::vector<float> samples(2 * 60 * kMixRate);
      for (std::size_t i = 0; i < samples.size() / 2;) {
        const auto on = static_cast<std::size_t>(burst(rng));
        for (std::size_t k = 0; k < on && i < samples.size() / 2; ++k, ++i) {
          const float v =
              0.4f * std::sin(static_cast<float>(i) * 0.05f * static_cast<float>(m)) + noise(rng);
          samples[2 * i] = v;
          samples[2 * i + 1] = v;
        }
        i += static_cast<std::size_t>(pause(rng));
      }
      if (!w->add_audio(samples) || !w->finish()) std::abort();
      auto r = ContainerReader::open(path);
      if (!r) std::abort();
      media[m] = *r;
      Media item;
      item.id = m;
      item.name = path.filename().string();
      item.cache = path;
      item.audio = AudioMeta{60 * kMixRate};
      item.duration = 60;
      project.media.push_back(item);
    }
    for (std::size_t track : {2u, 3u}) {
      for (std::int64_t minute = 0; minute < kMinutes; ++minute) {
        Clip c;
        c.media = static_cast<std::uint32_t>(track - 1);
        c.start = minute * 60 * 30;
        c.len = 60 * 30;
        c.props.volume = 0.8f;
        project.place_clip(track, c);
      }
    }
  }
  ~Fixture() {
    media.clear();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Analysis(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t cuts = 0;
  for (auto _ : state) {
    const auto found = dialogs::find_silences(f.project, f.media, {0, f.project.end_frame()}, {});
    cuts = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["cuts"] = static_cast<double>(cuts);
}
BENCHMARK(BM_Analysis)->Unit(benchmark::kMillisecond);

// The mixing alone: the analysis's own loop without the windows.
void BM_MixOnly(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<float> buffer(2 * dialogs::kSilenceChunk), scratch;
  const std::int64_t end = frame_to_sample(f.project.settings, f.project.end_frame());
  for (auto _ : state) {
    for (std::int64_t p = 0; p < end; p += dialogs::kSilenceChunk) {
      const auto n =
          static_cast<std::size_t>(std::min<std::int64_t>(end - p, dialogs::kSilenceChunk));
      mix_timeline_audio(f.project, f.media, p, {buffer.data(), 2 * n}, scratch);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
}
BENCHMARK(BM_MixOnly)->Unit(benchmark::kMillisecond);

std::vector<float> one_second() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> s(2 * kMixRate);
  for (float& v : s) v = d(rng);
  return s;
}

void BM_PeakLanes(benchmark::State& state) {
  const std::vector<float> s = one_second();
  for (auto _ : state) {
    float sum = 0;
    for (std::size_t w = 0; w < s.size(); w += dialogs::kSilenceWindow) {
      sum += dialogs::window_peak({s.data() + w, dialogs::kSilenceWindow});
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.size() * sizeof(float)));
}
BENCHMARK(BM_PeakLanes);

void BM_PeakPlain(benchmark::State& state) {
  const std::vector<float> s = one_second();
  for (auto _ : state) {
    float sum = 0;
    for (std::size_t w = 0; w < s.size(); w += dialogs::kSilenceWindow) {
      sum += dialogs::window_peak_plain({s.data() + w, dialogs::kSilenceWindow});
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.size() * sizeof(float)));
}
BENCHMARK(BM_PeakPlain);

}  // namespace
}  // namespace zinvo
