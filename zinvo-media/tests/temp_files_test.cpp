// Temporaries beside a target: their names, the lock their writers hold,
// and the reclaim that removes what killed writers left and nothing else.
#include "zinvo/media/temp_files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets a file's last change `hours` into the past, as a leftover of a run
// killed that long ago has it.
void age(const fs::path& path, int hours) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours));
}

// A descriptor of `path` holding its lock, as the writer of a live export
// in another pid namespace does; the reclaim sees only the lock.
struct HeldLock {
  explicit HeldLock(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~HeldLock() { ::close(fd); }
  int fd;
};

TEST(TemporaryName, HasTheProcessACounterAndEightHexDigits) {
  const std::regex form("out\\.mp4\\." + std::to_string(::getpid()) + "-[1-9][0-9]*-[0-9a-f]{8}\\.part");
  const std::string a = temporary_name("out.mp4", ".part"), b = temporary_name("out.mp4", ".part");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

TEST(CreateTemporary, MakesAnEmptyFileItsWriterHoldsLocked) {
  const fs::path dir = zinvo::testing::make_temp_dir("temp-create");
  auto t = create_temporary(dir, "movie.mp4", ".part");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->path.parent_path(), dir);
  EXPECT_EQ(fs::file_size(t->path), 0u);
  const int other = ::open(t->path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);  // the writer's
  ::close(t->fd);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);  // given up with its descriptor
  ::close(other);
}

// What the reclaim removes: a leftover of a killed writer, by the exact name
// form, a regular file whose lock is free and that nobody touched for a
// while. Everything else stays: a live writer's file of another pid
// namespace (its process id unknown here, its lock held), names of the user
// that only look alike, links and FIFOs named like a temporary, and a file
// made a moment ago (its writer may not have locked it yet).
TEST(ReclaimStaleFiles, RemovesOnlyUnlockedLeftoversOfTheExactForm) {
  const fs::path dir = zinvo::testing::make_temp_dir("reclaim");
  const std::string dead = "999999999";  // beyond any pid_max
  const fs::path elsewhere = dir / "elsewhere.mp4";
  zinvo::testing::write_file(elsewhere, "the user's");
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"movie.mp4." + dead + "-1-0badf00d.part", true},
      {"movie.mp4." + dead + "-0-00000000.part", true},
      {"movie.mp4." + dead + "-2-0badf00d.part", false},  // locked: a live writer elsewhere
      {"movie.mp4.2024-01.part", false},                   // the user's
      {"movie.mp4." + dead + "-3.part", false},            // no hex part
      {"movie.mp4." + dead + "-3-0BADF00D.part", false},   // not as written
      {"movie.mp4." + dead + "-3-badf00d.part", false},
      {"movie.mp4." + dead + "-3-0badf00d0.part", false},
      {"movie.mp4.0" + dead + "-3-0badf00d.part", false},
      {"movie.mp4." + dead + "-03-0badf00d.part", false},
      {"movie.mp4." + dead + "-3-0badf00d-1.part", false},
      {"movie.mp4." + dead + "--0badf00d.part", false},
      {"movie.mp4." + dead + "-4-0badf00d.tmp", false},    // another suffix
      {"other.mp4." + dead + "-4-0badf00d.part", false},   // another target
      {"movie.mp4." + dead + "-5-0badf00d.part", false},   // a link, see below
      {"movie.mp4." + dead + "-6-0badf00d.part", false},   // a FIFO
      {"movie.mp4." + dead + "-7-0badf00d.part", false},   // just made
  };
  for (const Case& c : cases) {
    const fs::path p = dir / c.name;
    if (c.name.find("-5-") != std::string::npos) {
      fs::create_symlink(elsewhere, p);
      continue;
    }
    if (c.name.find("-6-") != std::string::npos) {
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      continue;
    }
    zinvo::testing::write_file(p, "stale");
    if (c.name.find("-7-") == std::string::npos) age(p, 2);
  }
  const HeldLock live(dir / ("movie.mp4." + dead + "-2-0badf00d.part"));
  reclaim_stale_files(dir, "movie.mp4.", ".part", FolderLocks::kHold);
  const std::vector<std::string> left = listing(dir);
  for (const Case& c : cases)
    EXPECT_EQ(std::find(left.begin(), left.end(), c.name) == left.end(), c.removed) << c.name;
  EXPECT_EQ(zinvo::testing::read_file(elsewhere), "the user's");
  EXPECT_TRUE(fs::is_symlink(dir / ("movie.mp4." + dead + "-5-0badf00d.part")));
}

// Where locks may not reach other writers (a network or FUSE folder), a
// free lock proves nothing: only a file untouched for a day is a leftover.
TEST(ReclaimStaleFiles, WhereLocksMayNotHoldOnlyFilesADayOld) {
  const fs::path dir = zinvo::testing::make_temp_dir("reclaim-unlocked");
  const std::string dead = "999999999";
  const fs::path hour = dir / ("movie.mp4." + dead + "-1-0badf00d.part"),
                 days = dir / ("movie.mp4." + dead + "-2-0badf00d.part");
  zinvo::testing::write_file(hour, "paused for an hour");
  zinvo::testing::write_file(days, "stale");
  age(hour, 1);
  age(days, 48);
  reclaim_stale_files(dir, "movie.mp4.", ".part", FolderLocks::kMayNotHold);
  EXPECT_EQ(listing(dir), std::vector<std::string>{hour.filename().string()});
  // The same folder where locks hold: the hour-old file is a leftover too.
  reclaim_stale_files(dir, "movie.mp4.", ".part", FolderLocks::kHold);
  EXPECT_TRUE(listing(dir).empty());
}

}  // namespace
}  // namespace zinvo
