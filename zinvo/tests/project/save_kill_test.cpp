// No kill loses a saved file: a child process saves a large project over and
// over, alternating two versions, and is killed with SIGKILL at random
// moments. Each time the file must be exactly one of the two versions, and
// it must open. Run for the plain save, the packed save and the autosave.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <thread>

#include "app_fixture.hpp"
#include "zinvo/app/pack.hpp"
#include "zinvo/app/project_io.hpp"
#include "zinvo/app/recovery.hpp"
#include "zinvo/engine/project_file.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::read_file;

// A project of a few megabytes of text: many clips with keyframes.
Project large_project(const std::string& name, int clips) {
  Project p = test::project_with_clips(name, clips);
  for (std::size_t t = 0; t < p.tracks.size(); ++t) {
    Track& track = p.tracks.edit(t);
    for (std::size_t i = 0; i < track.clips.size(); ++i) {
      Clip& c = track.clips.edit(i);
      for (int k = 0; k < 8; ++k) c.set_key(Param::opacity(), c.start + k, 0.1f * static_cast<float>(k));
    }
  }
  return p;
}

using SaveFn = std::function<bool(const Project&)>;

// Kills a child that alternates saving `a` and `b` with `save` at 20 random
// moments; after each kill the file at `path` must be byte for byte `bytes_a`
// or `bytes_b`, and `opens` must accept it.
void kill_while_saving(const fs::path& path, const Project& a, const Project& b,
                       const std::string& bytes_a, const std::string& bytes_b, const SaveFn& save,
                       const std::function<bool(const fs::path&)>& opens) {
  ASSERT_TRUE(save(a));
  ASSERT_EQ(read_file(path), bytes_a);
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> wait_us(0, 150'000);
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0;; ++i)
        if (!save(i % 2 == 0 ? b : a)) ::_exit(1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself; seed " << seed;
    const std::string now = read_file(path);
    ASSERT_TRUE(now == bytes_a || now == bytes_b)
        << "round " << round << " seed " << seed << ": " << now.size() << " bytes";
    ASSERT_TRUE(opens(path)) << "round " << round << " seed " << seed;
  }
}

TEST(SaveKill, PlainSave) {
  const fs::path dir = make_temp_dir("kill-plain");
  const fs::path path = dir / "big.zinvo";
  const Project a = large_project("A", 3000), b = large_project("B", 2500);
  kill_while_saving(
      path, a, b, *project_to_json(a), *project_to_json(b),
      [&](const Project& p) { return write_project_file(path, p).has_value(); },
      [](const fs::path& f) { return read_project_file(f).has_value(); });
}

TEST(SaveKill, PackedSave) {
  const fs::path dir = make_temp_dir("kill-pack");
  testing::write_file(dir / "media" / "a.mp4", test::pattern_bytes(24 << 20, 5));
  Project a = large_project("A", 400), b = large_project("B", 300);
  a.media = b.media = {test::media_of(1, dir / "media" / "a.mp4", dir / "media" / "a.znv")};
  const fs::path path = dir / "big.zinvo";
  ASSERT_TRUE(write_packed_project(dir / "ref-a.zinvo", a));
  ASSERT_TRUE(write_packed_project(dir / "ref-b.zinvo", b));
  kill_while_saving(
      path, a, b, read_file(dir / "ref-a.zinvo"), read_file(dir / "ref-b.zinvo"),
      [&](const Project& p) { return write_packed_project(path, p).has_value(); },
      [&](const fs::path& f) { return read_packed_project(f, dir / "unpacked").has_value(); });
}

TEST(SaveKill, Autosave) {
  const fs::path dir = make_temp_dir("kill-autosave");
  ::setenv("ZINVO_AUTOSAVE_DIR", dir.c_str(), 1);
  release_autosave_lock();
  const fs::path path = dir / "big 1.autosave.zinvo";
  const Project a = large_project("A", 3000), b = large_project("B", 2500);
  kill_while_saving(
      path, a, b, *project_to_json(a), *project_to_json(b),
      [&](const Project& p) {
        std::optional<fs::path> current = path;
        return write_autosave(p, std::nullopt, current).has_value();
      },
      [](const fs::path& f) { return read_recovery_entry(f, 0.0).has_value(); });
  release_autosave_lock();
}

}  // namespace
}  // namespace zinvo
