// Timeline audio mixing speed: 10 s of a project with 8 audio tracks of 48 kHz
// stereo media, with speed changes, dissolves, fades and keyframed volume and
// pan, mixed from real memory-mapped containers. Reports the real-time factor
// (seconds of audio mixed per second of one core) and the heap allocations of
// the device callback path once its lists have grown.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>

#include "zinvo/codec/container.hpp"
#include "zinvo/engine/audio.hpp"

// Counts heap allocations while g_counting is set (this program only).
static std::atomic<bool> g_counting{false};
static std::atomic<std::uint64_t> g_allocs{0};

// Out of line, so the compiler never pairs an inlined new with the free below.
__attribute__((noinline)) void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zinvo {
namespace {

constexpr double kSeconds = 10.0;
constexpr int kTracks = 8;

// 8 containers of 40 s of stereo noise shaped by a tone, plus the project.
struct Fixture {
  std::filesystem::path dir;
  MediaMap media;
  Project project;

  Fixture() {
    std::string name = "zinvo-bench-audio-";
    name += std::to_string(getpid());
    dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(dir);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    const std::size_t frames = 40 * kMixRate;
    for (int m = 0; m < kTracks; ++m) {
      ContainerMeta meta;
      meta.audio = ContainerAudio{0, kMixRate, 2};
      auto w = ContainerWriter::create(dir / (std::to_string(m) + ".znv"), meta);
      if (!w) std::abort();
      std::vector<float> block(2 * kMixRate);
      for (std::size_t s = 0; s < frames; s += kMixRate) {
        for (std::size_t i = 0; i < kMixRate; ++i) {
          const float tone =
              0.5f * std::sin(static_cast<float>(s + i) * 0.01f * static_cast<float>(m + 1));
          block[2 * i] = tone + noise(rng);
          block[2 * i + 1] = tone + noise(rng);
        }
        if (!w->add_audio(block)) std::abort();
      }
      if (!w->finish()) std::abort();
      auto r = ContainerReader::open(dir / (std::to_string(m) + ".znv"));
      if (!r) std::abort();
      media[static_cast<std::uint32_t>(m + 1)] = *r;
    }

    // Each track: clips of 2 to 4 s at speeds 1, 1.5, 0.75, 2, 1.25 in turn,
    // contiguous with 10-frame dissolves, fades at both ends, and keyframed
    // volume on every other clip and keyframed pan on every third.
    project.settings = Settings{1920, 1080, 30, 1};
    const double speeds[] = {1.0, 1.5, 0.75, 2.0, 1.25};
    std::uint32_t id = 100;
    for (int t = 0; t < kTracks; ++t) {
      Track track;
      track.id = static_cast<std::uint32_t>(t + 1);
      track.kind = TrackKind::Audio;
      track.name = "A";
      track.name += std::to_string(t + 1);
      std::int64_t at = 0;
      for (int k = 0; at < 12 * 30; ++k) {
        Clip c;
        c.id = id++;
        c.media = static_cast<std::uint32_t>(t + 1);
        c.start = at;
        c.len = 60 + 15 * ((k + t) % 5);
        c.src_in = 30.0 * k;
        c.speed = speeds[(k + t) % 5];
        c.dissolve = k > 0 ? 10 : 0;
        c.props.volume = 0.8f;
        c.props.pan = -0.5f + 0.125f * static_cast<float>(t);
        c.props.fade_in = 6;
        c.props.fade_out = 6;
        if (k % 2 == 0) {
          c.anims.push_back(Anim{Param::volume(),
                                 {Key{0, 0.2f, Ease::InOut}, Key{c.len / 2, 1.0f, Ease::Linear},
                                  Key{c.len, 0.5f, Ease::Linear}}});
        }
        if (k % 3 == 0) {
          c.anims.push_back(
              Anim{Param::pan(), {Key{0, -1.0f, Ease::Out}, Key{c.len, 1.0f, Ease::Linear}}});
        }
        at += c.len;
        track.clips.push_back(std::move(c));
      }
      project.tracks.push_back(std::move(track));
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

// 10 s mixed in windows of `block` sample frames, as the callers do.
void BM_MixTenSeconds(benchmark::State& state) {
  Fixture& f = fixture();
  const std::size_t block = static_cast<std::size_t>(state.range(0));
  const std::int64_t total = static_cast<std::int64_t>(kSeconds * kMixRate);
  std::vector<float> out(2 * block);
  std::vector<float> scratch;
  for (auto _ : state) {
    for (std::int64_t s = 0; s < total; s += static_cast<std::int64_t>(block)) {
      mix_timeline_audio(f.project, f.media, s, out, scratch);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Seconds of audio per second of wall time on this one thread.
  state.counters["realtime_x"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixTenSeconds)->Arg(1026)->Arg(48000)->Unit(benchmark::kMillisecond);

// The device callback at 48 kHz with 1024-frame buffers over the published
// snapshot, for 10 s of playback; counts allocations after the first buffer.
void BM_CallbackTenSeconds(benchmark::State& state) {
  Fixture& f = fixture();
  auto shared = std::make_shared<PlayerShared>();
  shared->set_mix(f.project, f.media);
  shared->playing.store(true);
  CallbackState cb;
  cb.shared = shared;
  cb.rate = kMixRate;
  std::vector<float> device(2 * 1024);
  const int buffers = static_cast<int>(kSeconds * kMixRate / 1024);
  std::uint64_t allocs = 0, callbacks = 0;
  for (auto _ : state) {
    shared->position.store(0);
    fill_output_f32(cb, device, {Instant{}, Instant{}});  // lists grow here
    g_allocs.store(0);
    g_counting.store(true);
    for (int b = 1; b < buffers; ++b) fill_output_f32(cb, device, {Instant{}, Instant{}});
    g_counting.store(false);
    allocs += g_allocs.load();
    callbacks += static_cast<std::uint64_t>(buffers - 1);
    benchmark::DoNotOptimize(device.data());
  }
  state.counters["realtime_x"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs_per_callback"] =
      static_cast<double>(allocs) / static_cast<double>(callbacks);
}
BENCHMARK(BM_CallbackTenSeconds)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zinvo
