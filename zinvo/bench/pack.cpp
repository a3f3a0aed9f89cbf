// Packed projects with large media: writing the archive (which flushes it to
// disk before the rename) and unpacking it on a computer without the media,
// beside the cp program copying the same files, with and without fsyncing
// the copies. ZINVO_PACK_BENCH_MB sets the media size (default 2048 MB, in
// four files).
#include "zinvo/app/pack.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Times packing, unpacking and plain copying over shared state that is built on first use: a
// temporary folder, four source files with a project naming them, and one archive packed from that
// project. Each benchmark asks for what it needs before its timed loop, so generating the media is
// not measured. Unpacking renames the source folder for its duration and puts it back, because the
// copy benchmark registered after it reads the same paths.
extern char** environ;

namespace {

// Runs a program from an argument vector (no shell); its exit status, or -1.
int run(std::vector<std::string> args) {
  // The pointers refer to the strings in args, which is taken by value and outlives the spawn.
  // posix_spawn searches no PATH, so args[0] must be a full path.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait; only EINTR is retried, so the child is still reaped.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace fs = std::filesystem;

std::uint64_t media_bytes() {
  const char* mb = std::getenv("ZINVO_PACK_BENCH_MB");
  // Megabytes are decimal: the default gives 2,048,000,000 bytes, or 512,000,000 for each of the
  // four files.
  return (mb ? std::strtoull(mb, nullptr, 10) : 2048) * 1'000'000ull;
}

const fs::path& folder() {
  static const fs::path root = [] {
    std::string dir = (fs::temp_directory_path() / "zinvo-bench-pack-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    return fs::path(dir);
  }();
  // Registered after root is constructed, so at exit the handler runs before root is destroyed and
  // can still read it.
  static const bool cleanup = (std::atexit([] { fs::remove_all(root); }), true);
  (void)cleanup;
  return root;
}

// Four media files of pseudo-random bytes and a project using them, made once.
struct Fixture {
  std::vector<fs::path> files;
  zinvo::Project project;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture x;
    x.project = zinvo::Project::new_project("Bench", {});
    const fs::path src = folder() / "src";
    fs::create_directories(src);
    const std::uint64_t each = media_bytes() / 4;
    // 131,072 words of 8 bytes make a 1 MiB block. A default file takes 488 full blocks and a last
    // write of 294,912 bytes.
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t s = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 4; ++i) {
      const fs::path p = src / ("clip" + std::to_string(i) + ".mp4");
      FILE* out = std::fopen(p.c_str(), "wb");
      if (!out) std::abort();
      for (std::uint64_t left = each; left > 0;) {
        // The generator state runs on across blocks and files, so the four files differ; the
        // unsigned arithmetic wraps by design.
        for (auto& w : block) w = (s = s * 6364136223846793005ull + 1442695040888963407ull);
        const std::size_t n = std::min<std::uint64_t>(left, block.size() * 8);
        std::fwrite(block.data(), 1, n, out);
        left -= n;
      }
      std::fclose(out);
      zinvo::Media m;
      m.id = static_cast<std::uint32_t>(i + 1);
      m.source = p;
      m.cache = folder() / "no-cache.znv";
      x.project.media.push_back(m);
      x.files.push_back(p);
    }
    return x;
  }();
  return f;
}

// Kept apart from the out.zinvo that BM_Pack rewrites, so unpacking also works when it is the only
// benchmark selected.
const fs::path& archive() {
  static const fs::path a = [] {
    const fs::path p = folder() / "bench.zinvo";
    if (!zinvo::write_packed_project(p, fixture().project)) std::abort();
    return p;
  }();
  return a;
}

void BM_Pack(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state)
    if (!zinvo::write_packed_project(folder() / "out.zinvo", f.project))
      state.SkipWithError("pack");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * media_bytes()));
}

void BM_Unpack(benchmark::State& state) {
  // Packing reads the sources, so the archive has to exist before they are renamed.
  archive();
  // The media are moved away, as on another computer.
  fs::rename(folder() / "src", folder() / "away");
  const fs::path unpack = folder() / "unpacked";
  for (auto _ : state) {
    state.PauseTiming();
    // Each round starts without the previous round's files, and must then report all four media as
    // written.
    fs::remove_all(unpack);
    state.ResumeTiming();
    auto r = zinvo::read_packed_project(archive(), unpack);
    if (!r || r->written != 4) state.SkipWithError("unpack");
  }
  fs::rename(folder() / "away", folder() / "src");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * media_bytes()));
}

void cp_files(benchmark::State& state, bool sync) {
  const Fixture& f = fixture();
  const fs::path dest = folder() / "copies";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dest);
    // cp needs an existing directory as its last operand when given several sources.
    fs::create_directories(dest);
    state.ResumeTiming();
    std::vector<std::string> args{"/usr/bin/cp"};
    for (const auto& p : f.files) args.push_back(p.string());
    args.push_back(dest.string());
    if (run(args) != 0) state.SkipWithError("cp");
    if (sync)
      for (const auto& p : f.files) {
        // A read-only descriptor is enough: fsync flushes the file's data, whichever process wrote
        // it.
        const int fd = ::open((dest / p.filename()).c_str(), O_RDONLY);
        ::fsync(fd);
        ::close(fd);
      }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * media_bytes()));
}

void BM_Cp(benchmark::State& state) { cp_files(state, false); }
void BM_CpFsync(benchmark::State& state) { cp_files(state, true); }

// Wall-clock time is used because cp works in a child process and disk waits use no CPU time here.
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
