// Encode and decode speed of a 1920x1080 4:2:0 8-bit picture at Lossless and
// High, on one thread and on all threads, and decode at reductions 1 to 3.
// Counters: fps (frames per second) and, for encodes, bpp (coded bits per pixel).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/pool.hpp"
#include "zinvo/codec/simd.hpp"

namespace {

// Measures frame coding on one synthetic picture that is built on first use and then shared by
// both benchmarks. Each benchmark sets the process-wide thread count from its arguments, repeats
// one codec call with the same output object, derives its counters and puts the thread count back
// to 0.
constexpr std::uint32_t kW = 1920, kH = 1080;

// Camera-like content: smooth shading, edges, texture and sensor noise.
struct Picture {
  std::vector<std::uint8_t> y, cb, cr;
  Picture() : y(kW * kH), cb(kW * kH / 4), cr(kW * kH / 4) {
    // The fixed seed gives the same noise on each run. The three fills draw from this one
    // generator in turn, so reordering them changes the picture.
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 1.5);
    const auto fill = [&](std::vector<std::uint8_t>& p, std::size_t w, std::size_t h, double phase) {
      for (std::size_t j = 0; j < h; ++j)
        for (std::size_t i = 0; i < w; ++i) {
          // The integer divisions form blocks 97 samples wide and 61 high that alternate by 12 up
          // or down: i = 100, j = 0 gives 1 + 0, odd, so +12. Without noise the sum stays within
          // 128 ± 102, that is 26 to 230.
          double v = 128 + 70 * std::sin(i * 0.004 + phase) * std::cos(j * 0.006) + 20 * std::sin((i + 3 * j) * 0.09) +
                     ((i / 97 + j / 61) % 2 ? 12 : -12) + noise(rng);
          p[j * w + i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    };
    fill(y, kW, kH, 0.0);
    fill(cb, kW / 2, kH / 2, 1.0);
    fill(cr, kW / 2, kH / 2, 2.0);
  }
  zinvo::SourcePlanes planes() const { return zinvo::SourcePlanes::Planar8{{y, cb, cr}, {kW, kW / 2, kW / 2}}; }
};

const Picture& picture() {
  static const Picture p;
  return p;
}

zinvo::CodecParams params(bool lossless) {
  return *zinvo::CodecParams::create({kW, kH, 8, zinvo::Chroma::C420},
                                     lossless ? zinvo::Quality::lossless() : zinvo::Quality::high());
}

// Arguments: lossless (0/1), threads (0 = all cores).
void BM_Encode(benchmark::State& state) {
  zinvo::pool::set_threads(static_cast<std::size_t>(state.range(1)));
  const auto p = params(state.range(0) != 0);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    if (!zinvo::frame::encode_frame(p, picture().planes(), out)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Bytes of all three planes are set against luma pixels only: 1,036,800 coded bytes over
  // 2,073,600 pixels give 4 bpp.
  state.counters["bpp"] = 8.0 * out.size() / (double(kW) * kH);
  state.SetLabel(zinvo::simd_level_name());
  zinvo::pool::set_threads(0);
}

// Arguments: lossless (0/1), threads (0 = all cores), reduction.
void BM_Decode(benchmark::State& state) {
  zinvo::pool::set_threads(static_cast<std::size_t>(state.range(1)));
  std::vector<std::uint8_t> coded;
  // Encoding happens before the timed loop, so only decoding is measured.
  if (!zinvo::frame::encode_frame(params(state.range(0) != 0), picture().planes(), coded)) {
    state.SkipWithError("encode failed");
    return;
  }
  zinvo::PlanarFrame pf;
  const unsigned r = static_cast<unsigned>(state.range(2));
  for (auto _ : state) {
    if (!pf.decode(coded, r)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pf.planes[0].data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  zinvo::pool::set_threads(0);
}

// Wall-clock time is used because the calling thread's CPU time would miss work done on pool
// threads.
BENCHMARK(BM_Encode)->ArgNames({"lossless", "threads"})->ArgsProduct({{1, 0}, {1, 0}})->UseRealTime()->Unit(benchmark::kMillisecond);
// The product gives four full-size runs; the six added ones use all threads.
BENCHMARK(BM_Decode)
    ->ArgNames({"lossless", "threads", "r"})
    ->ArgsProduct({{1, 0}, {1, 0}, {0}})
    ->Args({0, 0, 1})
    ->Args({0, 0, 2})
    ->Args({0, 0, 3})
    ->Args({1, 0, 1})
    ->Args({1, 0, 2})
    ->Args({1, 0, 3})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
