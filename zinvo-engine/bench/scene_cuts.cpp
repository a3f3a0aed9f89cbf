// Scene-cut detection of one minute of 1920x1080 at 30 fps (1800 frames):
// six shots of 300 frames, each shot two distinct coded pictures (High
// quality) that alternate, so the file holds every frame's bytes as a real
// clip would. BM_DetectScenes runs the detection body on the default pool
// (argument 0) and on a pool of one thread (argument 1), the peer that shows
// what the parallel decoding gains. Counters: seconds per run and
// realtime = 60 s of footage / seconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/pool.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/engine/analysis.hpp"

namespace {

using namespace zinvo;
namespace fs = std::filesystem;
constexpr std::uint32_t kW = 1920, kH = 1080;
constexpr int kFrames = 1800, kShot = 300;

void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

SharedReader make_source(const fs::path& path) {
  const FrameFormat format{kW, kH, 8, Chroma::C420};
  auto params = CodecParams::create(format, Quality::high());
  if (!params) die("codec params");
  ContainerMeta meta;
  meta.video = ContainerVideo{kW, kH, 8, Chroma::C420, {1, 1, 1, false}, 30, 1, 0, 0.0f};
  auto w = ContainerWriter::create(path, meta);
  if (!w) die(w.error().message());
  std::vector<std::uint8_t> y(std::size_t{kW} * kH), c(std::size_t{kW / 2} * (kH / 2));
  std::vector<std::uint8_t> coded[2];
  for (int shot = 0; shot < kFrames / kShot; ++shot) {
    // Each shot has its own brightness and pattern; its two pictures differ
    // slightly, as neighbouring frames of one shot do.
    for (int k = 0; k < 2; ++k) {
      constexpr unsigned kBase[] = {16, 200, 64, 168, 112, 220};
      const unsigned base = kBase[shot];
      for (std::uint32_t r = 0; r < kH; ++r)
        for (std::uint32_t x = 0; x < kW; ++x)
          y[std::size_t{r} * kW + x] = static_cast<std::uint8_t>(
              base + ((x * (3 + shot) + r * 5 + (x * r) / 97 + k * 3) & 0x1F));
      for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<std::uint8_t>(96 + (i * 7 + static_cast<std::size_t>(shot)) % 64);
      SourcePlanes src(SourcePlanes::Planar8{{y, c, c}, {kW, kW / 2, kW / 2}});
      if (!frame::encode_frame(*params, src, coded[k])) die("encode");
    }
    for (int i = 0; i < kShot; ++i) {
      if (!w->add_frame(coded[i % 2])) die("add frame");
    }
  }
  if (!w->finish()) die("finish");
  auto reader = ContainerReader::open(path);
  if (!reader) die(reader.error().message());
  return *reader;
}

void BM_DetectScenes(benchmark::State& state) {
  const fs::path dir =
      fs::temp_directory_path() / ("zinvo-bench-scenes-" + std::to_string(getpid()));
  fs::create_directories(dir);
  MediaMap media{{1, make_source(dir / "minute.znv")}};
  Clip clip;
  clip.id = 1;
  clip.media = 1;
  clip.len = kFrames;
  pool::set_threads(static_cast<std::size_t>(state.range(0)));
  double seconds = 0;
  std::size_t cuts = 0;
  for (auto _ : state) {
    auto [tx, rx] = channel<SceneCuts>();
    detect_scene_cuts({clip}, Settings{kW, kH, 30, 1}, media, std::move(tx));
    auto got = rx.try_recv();
    if (!got) die("no result");
    seconds += got->seconds;
    cuts = got->cuts.size();
  }
  pool::set_threads(0);
  if (cuts != kFrames / kShot - 1) state.SkipWithError("expected a cut between every two shots");
  const double per_run = seconds / static_cast<double>(state.iterations());
  state.counters["seconds"] = per_run;
  state.counters["realtime"] = kFrames / 30.0 / per_run;
  media.clear();
  fs::remove_all(dir);
}
BENCHMARK(BM_DetectScenes)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
