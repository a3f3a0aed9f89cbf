// The file piece: reading only regular files, side files, temporaries and
// their reclaim, and whole-file writes against every kind of target.
#include "zinvo/codec/file_io.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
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

// A name too long to take the parts whole keeps its start, cut before a
// character so the temporary's name is at most 255 bytes; shorter names
// are kept whole.
TEST(TemporaryName, ALongNameIsCutToFitBeforeACharacter) {
  const std::string tag_form =
      "\\." + std::to_string(::getpid()) + "-[1-9][0-9]*-[0-9a-f]{8}\\.part";
  // Two-byte characters from byte 0 and from byte 1: wherever the cut
  // falls, one of the two would split a character there.
  std::string even, odd = "a";
  for (int i = 0; i < 127; ++i) even += "\xc3\xa9", odd += "\xc3\xa9";
  even += "a";
  struct Case {
    std::string name;
    bool whole;
  };
  const Case cases[] = {
      {std::string(200, 'a'), true},
      {std::string(240, 'a'), false},
      {std::string(255, 'a'), false},
      {even, false},
      {odd, false},
  };
  for (const Case& c : cases) {
    const std::string t = temporary_name(c.name, ".part");
    SCOPED_TRACE(std::to_string(c.name.size()) + " bytes");
    EXPECT_LE(t.size(), 255u);
    const std::size_t dot = t.rfind('.', t.size() - 6);
    ASSERT_NE(dot, std::string::npos);
    EXPECT_TRUE(std::regex_match(t.substr(dot), std::regex(tag_form))) << t;
    const std::string kept = t.substr(0, dot);
    EXPECT_TRUE(c.name.starts_with(kept));
    EXPECT_EQ(kept.size() == c.name.size(), c.whole);
    if (!c.whole) {
      // As long as fits, less only what would split a character.
      const std::size_t room = 255 - (t.size() - dot);
      EXPECT_LE(room - kept.size(), 1u);
      EXPECT_NE(static_cast<unsigned char>(c.name[kept.size()]) & 0xc0, 0x80);
    }
  }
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
  t->fd.reset();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);  // given up with its descriptor
  ::close(other);
}

// What the reclaim removes: a leftover of a killed writer, by the exact name
// form, a regular file whose lock is free, also one made a moment ago (its
// writer took the lock before its first byte). Everything else stays: a
// live writer's file of another pid namespace (its process id unknown here,
// its lock held), names of the user that only look alike, and links and
// FIFOs named like a temporary.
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
      {"movie.mp4." + dead + "-7-0badf00d.part", true},    // just made, by a killed writer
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

// The leftover of a killed writer to a long name, in the shortened form,
// goes with the next reclaim for that name; a cut in any other place is not
// a temporary's name and stays.
TEST(ReclaimStaleFiles, TakesTheShortenedFormOfALongName) {
  const fs::path dir = zinvo::testing::make_temp_dir("reclaim-long");
  const std::string tag = ".999999999-1-0badf00d.part";  // 26 bytes
  const std::string e_acute = "\xc3\xa9";
  struct Case {
    std::string target, leftover;
    bool removed;
  };
  const std::string plain(250, 'a'), accented = std::string(228, 'a') + e_acute + "bbbbbbbbbb";
  const Case cases[] = {
      {plain, std::string(229, 'a') + tag, true},  // 229 + 26 = 255
      {plain, std::string(228, 'a') + tag, false},
      {plain, std::string(200, 'a') + tag, false},
      // The cut goes before the two-byte character that would not fit.
      {accented, std::string(228, 'a') + tag, true},
      {accented, std::string(228, 'a') + "\xc3" + tag, false},
      // A short name is never taken in part.
      {"movie.mp4", "movie" + tag, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leftover.size());
    zinvo::testing::write_file(dir / c.leftover, "half");
    reclaim_stale_files(dir, c.target + ".", ".part", FolderLocks::kHold);
    EXPECT_EQ(!fs::exists(dir / c.leftover), c.removed);
    fs::remove(dir / c.leftover);
  }
}

// The reclaim of a whole folder's staged caches, whichever target each was
// for: the exact form after a name that ends in the target's ending, and
// the same rules as above for whose file it is (the process, the lock).
TEST(ReclaimStaleFiles, ByTheTargetsEndingTakesEveryTargetsLeftovers) {
  const fs::path dir = zinvo::testing::make_temp_dir("reclaim-ending");
  const std::string dead = "999999999", live = std::to_string(::getppid()),
                    mine = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"clip-0123456789abcdef.znv." + dead + "-1-0badf00d.part", true},
      {"b.znv." + dead + "-2-0badf00d.part", true},
      {"x.znv.znv." + dead + "-3-0badf00d.part", true},
      {"locked.znv." + dead + "-4-0badf00d.part", false},  // a live writer elsewhere
      {"live.znv." + live + "-1-0badf00d.part", false},    // its process runs
      {"mine.znv." + mine + "-1-0badf00d.part", false},    // this process's
      {".znv." + dead + "-5-0badf00d.part", false},        // no name before the ending
      {"clip.mp4." + dead + "-6-0badf00d.part", false},    // another kind of target
      {"clip.znv." + dead + "-7-0badf00d.tmp", false},     // another suffix
      {"clip.znv." + dead + "-8.part", false},             // not the exact form
      {"clip.znv.2024-01-0badf00d.part", false},
      {"clip.znv", false},
  };
  for (const Case& c : cases) {
    zinvo::testing::write_file(dir / c.name, "staged");
    age(dir / c.name, 2);
  }
  const HeldLock writer(dir / ("locked.znv." + dead + "-4-0badf00d.part"));
  reclaim_stale_files_ending(dir, ".znv", ".part", FolderLocks::kHold);
  const std::vector<std::string> left = listing(dir);
  for (const Case& c : cases)
    EXPECT_EQ(std::find(left.begin(), left.end(), c.name) == left.end(), c.removed) << c.name;
}

// In a child process (the removal ends every later temporary): writes in
// flight, a finished one and a direct temporary renamed and forgotten, then
// the end's removal. Ends with 0 when only the unfinished ones went and no
// temporary could be made after.
[[noreturn]] void remove_own_temporaries_in_a_child(const fs::path& dir) {
  const auto check = [](bool ok, int code) {
    if (!ok) _exit(code);
  };
  auto running = OutputFile::create(dir / "export.mp4");
  auto cache = OutputFile::create(dir / "clip.znv");
  check(running && cache, 10);
  auto done = OutputFile::create(dir / "done.json");
  check(done && done->commit().has_value(), 11);
  auto direct = create_temporary(dir, "side.json", ".tmp");
  check(direct && ::rename(direct->path.c_str(), (dir / "side.json").c_str()) == 0, 12);
  forget_temporary(direct->path);
  const fs::path running_temp = running->temp(), cache_temp = cache->temp();
  check(fs::exists(running_temp) && fs::exists(cache_temp), 13);
  remove_own_temporaries();
  check(!fs::exists(running_temp) && !fs::exists(cache_temp), 14);
  check(fs::exists(dir / "done.json") && fs::exists(dir / "side.json"), 15);
  auto later = create_temporary(dir, "late.json", ".tmp");
  check(!later && later.error().io == std::errc::operation_canceled, 16);
  check(!OutputFile::create(dir / "late.mp4"), 17);
  // A writer that finishes now finds its name gone, and the folder keeps
  // only the finished files.
  check(!cache->commit(), 18);
  check(listing(dir) == std::vector<std::string>{"done.json", "side.json"}, 19);
  _exit(0);
}

TEST(OwnTemporaries, TheEndRemovesThoseStillBeingWrittenAndNoneIsMadeAfter) {
  const fs::path dir = zinvo::testing::make_temp_dir("own-temporaries");
  EXPECT_EXIT(remove_own_temporaries_in_a_child(dir), ::testing::ExitedWithCode(0), "");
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

// A file kept from reclaims stays whatever its name, named by any path or
// link that leads to it, or by another hard link; the other leftovers go,
// and all of them once the list is emptied.
TEST(ReclaimStaleFiles, NeverTakesAKeptFile) {
  const fs::path dir = zinvo::testing::make_temp_dir("reclaim-kept");
  fs::create_directories(dir / "other");
  const auto leftover = [&](int n) {
    return dir / ("movie.mp4.999999999-" + std::to_string(n) + "-0badf00d.part");
  };
  const struct {
    int n;
    std::function<fs::path()> kept_name;  // the name given to keep_from_reclaim
  } cases[] = {
      {1, [&] { return leftover(1); }},
      {2, [&] { return dir / "other" / ".." / leftover(2).filename(); }},
      {3,
       [&] {
         fs::create_symlink(leftover(3), dir / "other" / "link");
         return dir / "other" / "link";
       }},
      {4,
       [&] {
         fs::create_hard_link(leftover(4), dir / "other" / "hard");
         return dir / "other" / "hard";
       }},
  };
  std::vector<fs::path> kept;
  for (const auto& c : cases) {
    zinvo::testing::write_file(leftover(c.n), "salvaged");
    kept.push_back(c.kept_name());
  }
  zinvo::testing::write_file(leftover(5), "stale");
  keep_from_reclaim(kept);
  reclaim_stale_files(dir, "movie.mp4.", ".part", FolderLocks::kHold);
  for (const auto& c : cases) EXPECT_TRUE(fs::exists(leftover(c.n))) << c.n;
  EXPECT_FALSE(fs::exists(leftover(5)));
  keep_from_reclaim({});
  EXPECT_EQ(kept_from_reclaim(), nullptr);
  reclaim_stale_files(dir, "movie.mp4.", ".part", FolderLocks::kHold);
  EXPECT_EQ(listing(dir), std::vector<std::string>{"other"});
}

// A file that a process has open is being read, not left behind: it stays
// whether this process has it open or another one does, also through
// another hard link; the leftovers no process has open go, and the others
// once they are closed.
TEST(ReclaimStaleFiles, NeverTakesAFileAProcessHasOpen) {
  const fs::path dir = zinvo::testing::make_temp_dir("reclaim-open");
  fs::create_directories(dir / "other");
  const auto leftover = [&](int n) {
    return dir / ("movie.mp4.999999999-" + std::to_string(n) + "-0badf00d.part");
  };
  for (int n = 1; n <= 4; ++n) zinvo::testing::write_file(leftover(n), "read");
  fs::create_hard_link(leftover(3), dir / "other" / "hard");
  const int mine = ::open(leftover(1).c_str(), O_RDONLY | O_CLOEXEC);
  const int by_link = ::open((dir / "other" / "hard").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(mine, 0);
  ASSERT_GE(by_link, 0);
  // Another process opens leftover 2, says so and waits to be killed.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const std::string theirs = leftover(2).string();
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    const int fd = ::open(theirs.c_str(), O_RDONLY);
    (void)::write(ready[1], fd >= 0 ? "y" : "n", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(said, 'y');

  reclaim_stale_files(dir, "movie.mp4.", ".part", FolderLocks::kHold);
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(fs::exists(leftover(n))) << n;
  EXPECT_FALSE(fs::exists(leftover(4)));

  ::close(mine);
  ::close(by_link);
  ::kill(reader, SIGKILL);
  ASSERT_EQ(::waitpid(reader, nullptr, 0), reader);
  reclaim_stale_files(dir, "movie.mp4.", ".part", FolderLocks::kHold);
  EXPECT_EQ(listing(dir), std::vector<std::string>{"other"});
}

// Where output goes: through links to the file they name (a chain of them,
// relative or absolute, also to a file still to be made), in place for
// what is not a regular file and for a descriptor's link in /proc, which
// names an open file rather than a path (/dev/stdout leads there).
TEST(OutputTarget, LinksAreFollowedToTheFileTheyName) {
  const fs::path dir = zinvo::testing::make_temp_dir("target");
  fs::create_directories(dir / "far");
  zinvo::testing::write_file(dir / "far" / "real.y4m", "old");
  fs::create_symlink(dir / "far" / "real.y4m", dir / "abs.y4m");
  fs::create_symlink("far/real.y4m", dir / "rel.y4m");
  fs::create_symlink("rel.y4m", dir / "chain.y4m");
  fs::create_symlink("far/new.y4m", dir / "dangling.y4m");
  ASSERT_EQ(::mkfifo((dir / "far" / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "far" / "pipe", dir / "to-pipe.y4m");
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  const int open_file = ::open((dir / "far" / "real.y4m").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(open_file, 0);
  fs::create_symlink("/proc/self/fd/" + std::to_string(open_file), dir / "descriptor.y4m");

  struct Case {
    fs::path path, file;
    bool in_place;
  };
  const Case cases[] = {
      {dir / "plain.y4m", dir / "plain.y4m", false},
      {dir / "far" / "real.y4m", dir / "far" / "real.y4m", false},
      {dir / "abs.y4m", dir / "far" / "real.y4m", false},
      {dir / "rel.y4m", dir / "far" / "real.y4m", false},
      {dir / "chain.y4m", dir / "far" / "real.y4m", false},
      {dir / "dangling.y4m", dir / "far" / "new.y4m", false},
      {dir / "far" / "pipe", dir / "far" / "pipe", true},
      {dir / "to-pipe.y4m", dir / "to-pipe.y4m", true},
      {dir / "descriptor.y4m", dir / "descriptor.y4m", true},
  };
  for (const Case& c : cases) {
    const auto target = output_target(c.path);
    ASSERT_TRUE(target) << c.path << ": " << target.error().message();
    EXPECT_EQ(target->file.lexically_normal(), c.file) << c.path;
    EXPECT_EQ(target->in_place, c.in_place) << c.path;
  }
  const auto loop = output_target(dir / "loop-a");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().io, std::error_code(ELOOP, std::generic_category()));
  ::close(open_file);
}


// ---------------------------------------------------------------- writing

// Every kind of target a whole-file write can meet, and what it leaves: a
// regular file replaced (its mode kept), links written through to the file
// they name, devices and FIFOs written in place, and a clear error with
// nothing left behind for a folder, a link to one, a dangling link into a
// missing folder and a read-only folder.
TEST(OutputFile, EveryKindOfTarget) {
  const fs::path dir = zinvo::testing::make_temp_dir("targets");
  fs::create_directories(dir / "far");
  fs::create_directories(dir / "folder");
  fs::create_directories(dir / "readonly");
  const fs::path real = dir / "far" / "real";
  const auto old_file = [](const fs::path& p, mode_t mode) {
    zinvo::testing::write_file(p, "old");
    ::chmod(p.c_str(), mode);
  };
  old_file(dir / "plain", 0644);
  old_file(dir / "secret", 0600);
  old_file(real, 0640);
  fs::create_symlink(real, dir / "link");
  fs::create_symlink("link", dir / "chain");
  fs::create_symlink("far/new", dir / "dangling");
  fs::create_symlink("missing/new", dir / "dangling-missing");
  fs::create_symlink("folder", dir / "to-folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "lonely-fifo").c_str(), 0600), 0);
  const bool have_device = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const int fifo_reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo_reader, 0);

  struct Case {
    const char* name;
    const char* written;  // the file that holds "new" afterwards; nullptr: none
    mode_t mode;          // its mode afterwards
    std::string error;    // file_error_text of the failure, empty on success
  };
  const Case cases[] = {
      {"plain", "plain", 0644, ""},
      {"secret", "secret", 0600, ""},
      {"link", "far/real", 0640, ""},
      {"chain", "far/real", 0640, ""},
      {"dangling", "far/new", 0644, ""},
      {"dangling-missing", nullptr, 0, "No such file or directory"},
      {"to-folder", nullptr, 0, "Is a directory"},
      {"folder", nullptr, 0, "Is a directory"},
      {"fifo", nullptr, 0, ""},
      {"lonely-fifo", nullptr, 0, "No such device or address"},  // no reader, no wait
      {"null", nullptr, 0, ""},
  };
  const mode_t mask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "null" && !have_device) continue;  // mknod needs privilege
    if (std::string(c.name) == "link") old_file(real, 0640);
    const auto written = write_whole_file(dir / c.name, "new");
    if (!c.error.empty()) {
      ASSERT_FALSE(written);
      EXPECT_EQ(file_error_text(written.error()), c.error);
    } else {
      ASSERT_TRUE(written) << written.error();
    }
    if (c.written != nullptr) {
      EXPECT_EQ(zinvo::testing::read_file(dir / c.written), "new");
      EXPECT_EQ(fs::status(dir / c.written).permissions() & fs::perms::mask,
                static_cast<fs::perms>(c.mode));
    }
  }
  ::umask(mask);
  // The links, the FIFOs and the device are what they were; no temporary is
  // left anywhere.
  for (const char* link : {"link", "chain", "dangling", "dangling-missing", "to-folder"})
    EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
  EXPECT_EQ(fs::symlink_status(dir / "fifo").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::symlink_status(dir / "lonely-fifo").type(), fs::file_type::fifo);
  if (have_device) EXPECT_EQ(fs::symlink_status(dir / "null").type(), fs::file_type::character);
  char got[8] = {};
  EXPECT_EQ(::read(fifo_reader, got, sizeof got), 3);
  EXPECT_EQ(std::string(got, 3), "new");
  ::close(fifo_reader);
  std::vector<std::string> want = {"chain", "dangling", "dangling-missing", "far", "fifo", "folder",
                                   "link", "lonely-fifo", "plain", "readonly", "secret", "to-folder"};
  if (have_device) want.push_back("null");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listing(dir), want);
  EXPECT_EQ(listing(dir / "far"), (std::vector<std::string>{"new", "real"}));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));

  // A read-only folder refuses the temporary (also to root, which gives up
  // its override for the check), and its file stays.
  zinvo::testing::write_file(dir / "readonly" / "kept", "old");
  ::chmod((dir / "readonly").c_str(), 0555);
  const int refused = zinvo::testing::in_child_with_plain_permissions([&] {
    const auto r = write_whole_file(dir / "readonly" / "kept", "new");
    return !r && file_error_text(r.error()) == "Permission denied" ? 0 : 1;
  });
  ::chmod((dir / "readonly").c_str(), 0755);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(listing(dir / "readonly"), std::vector<std::string>{"kept"});
  EXPECT_EQ(zinvo::testing::read_file(dir / "readonly" / "kept"), "old");
}

// The replacement takes the replaced file's group where the process may
// give it, with the mode, set-group-id bit and all.
TEST(OutputFile, KeepsTheOwnerGroupAndMode) {
  const fs::path dir = zinvo::testing::make_temp_dir("owner");
  const fs::path p = dir / "shared";
  zinvo::testing::write_file(p, "old");
  if (::geteuid() == 0) ASSERT_EQ(::chown(p.c_str(), 12345, 54321), 0);
  ::chmod(p.c_str(), 02640);
  struct stat before {};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  ASSERT_TRUE(write_whole_file(p, "new"));
  struct stat after {};
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file, renamed over
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode & 07777, 02640u);
}

// Names of up to 255 bytes are written, new or replaced, and the
// temporary of each is gone afterwards.
TEST(OutputFile, NamesUpTo255BytesAreWritten) {
  const fs::path dir = zinvo::testing::make_temp_dir("long-names");
  for (const std::size_t n : {std::size_t{230}, std::size_t{231}, std::size_t{255}}) {
    SCOPED_TRACE(n);
    const fs::path p = dir / std::string(n, 'x');
    for (const char* bytes : {"new", "replaced"}) {
      const auto written = write_whole_file(p, bytes);
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(zinvo::testing::read_file(p), bytes);
    }
    EXPECT_EQ(listing(dir), std::vector<std::string>{p.filename().string()});
    fs::remove(p);
  }
}

// Runs `fn` in a forked child that has become the user `uid` (group `gid`,
// supplementary groups `groups`) in the folder `dir`, which it entered
// while it still could. Returns what `fn` returned, -1 when the child could
// not become that user.
int as_user(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const fs::path& dir,
            const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0 || ::setgroups(groups.size(), groups.data()) != 0 ||
        ::setgid(gid) != 0 || ::setuid(uid) != 0)
      ::_exit(255);
    ::_exit(fn() & 0xff);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

// A user who may not give the replacement the old file's group (not one of
// its members) gives it their own group with no more than others had of
// the old file, and no set-group-id bit; a member of the group keeps it
// and its bits, also on a file of another owner.
TEST(OutputFile, AGroupThatCannotBeKeptGetsNoMoreThanOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users and groups";
  constexpr uid_t kUser = 4242, kOther = 4343;
  constexpr gid_t kOwnGroup = 4242, kGroup = 5353;
  const fs::path dir = zinvo::testing::make_temp_dir("group");
  ASSERT_EQ(::chown(dir.c_str(), kUser, kOwnGroup), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool member;  // the user is in kGroup
    gid_t group_after;
    mode_t mode_after;
  };
  const Case cases[] = {
      {"private-to-group", kUser, 0640, false, kOwnGroup, 0600},
      {"others-read", kUser, 0664, false, kOwnGroup, 0644},
      {"set-group-id", kUser, 02750, false, kOwnGroup, 0700},
      {"member", kUser, 02640, true, kGroup, 02640},
      {"member-other-owner", kOther, 0660, true, kGroup, 0660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / c.name;
    zinvo::testing::write_file(p, "old");
    ASSERT_EQ(::chown(p.c_str(), c.owner, kGroup), 0);
    ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
    const std::vector<gid_t> groups =
        c.member ? std::vector<gid_t>{kOwnGroup, kGroup} : std::vector<gid_t>{kOwnGroup};
    const int done = as_user(kUser, kOwnGroup, groups, dir,
                             [&] { return write_whole_file(c.name, "new") ? 0 : 1; });
    ASSERT_EQ(done, 0);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(zinvo::testing::read_file(p), "new");
    EXPECT_EQ(st.st_gid, c.group_after);
    EXPECT_EQ(st.st_mode & 07777, c.mode_after);
  }
}

// Uncommitted, the write leaves the old file and no temporary; the
// temporary of a killed writer to the same target goes with the next write.
TEST(OutputFile, DiscardKeepsTheTargetAndTheNextWriterReclaims) {
  const fs::path dir = zinvo::testing::make_temp_dir("discard");
  const fs::path p = dir / "out.y4m";
  zinvo::testing::write_file(p, "old");
  const std::string killed = "out.y4m.999999999-1-0badf00d.part";
  zinvo::testing::write_file(dir / killed, "half");
  age(dir / killed, 2);
  {
    auto out = OutputFile::create(p);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(listing(dir).size(), 2u);  // the target and this write's temporary
    ASSERT_TRUE(out->write({std::span(reinterpret_cast<const std::uint8_t*>("new"), 3)}));
  }
  EXPECT_EQ(listing(dir), std::vector<std::string>{"out.y4m"});
  EXPECT_EQ(zinvo::testing::read_file(p), "old");
}

// A container needs to seek: a FIFO is refused before it is opened (which
// would wait for a reader), a device that seeks is written in place.
TEST(OutputFile, SeekableRefusesPipesBeforeWriting) {
  const fs::path dir = zinvo::testing::make_temp_dir("seekable");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  OutputOptions o;
  o.seekable = true;
  o.wait_for_reader = true;  // would wait for ever if it opened the FIFO
  const auto fifo = OutputFile::create(dir / "fifo", o);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "unsupported: output cannot seek (a pipe or terminal)");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  fs::create_symlink("/proc/self/fd/" + std::to_string(pipe_fds[1]), dir / "to-pipe");
  const auto piped = OutputFile::create(dir / "to-pipe", o);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().message(), "unsupported: output cannot seek (a pipe or terminal)");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    auto null = OutputFile::create(dir / "null", o);
    ASSERT_TRUE(null) << null.error();
    EXPECT_TRUE(null->in_place());
    EXPECT_TRUE(null->commit());
  }
}

// ---------------------------------------------------------------- reading

// Only a regular file is opened for reading, never waiting on a FIFO
// without a writer; a whole read is bounded.
TEST(Reading, OnlyRegularFilesWithoutWaitingAndBounded) {
  const fs::path dir = zinvo::testing::make_temp_dir("reading");
  zinvo::testing::write_file(dir / "doc", "twelve bytes");
  fs::create_symlink("doc", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  EXPECT_EQ(read_whole_file(dir / "doc", 12).value_or("?"), "twelve bytes");
  EXPECT_EQ(read_whole_file(dir / "link", 12).value_or("?"), "twelve bytes");
  const auto large = read_whole_file(dir / "doc", 11);
  ASSERT_FALSE(large);
  EXPECT_EQ(file_error_text(large.error()), "file too large");
  EXPECT_EQ(file_error_text(open_for_reading(dir / "fifo").error()), "not a regular file");
  EXPECT_EQ(file_error_text(open_for_reading(dir / "folder").error()), "Is a directory");
  EXPECT_EQ(file_error_text(open_for_reading(dir / "none").error()), "No such file or directory");
  // The descriptor blocks again once open (reads of a file are not short).
  auto fd = open_for_reading(dir / "doc");
  ASSERT_TRUE(fd);
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
}

// A side file never waits and never follows a link at its name.
TEST(SideFile, NeverWaitsNorFollowsALink) {
  const fs::path dir = zinvo::testing::make_temp_dir("side");
  ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
  zinvo::testing::write_file(dir / "elsewhere", "the user's");
  fs::create_symlink("elsewhere", dir / "link.lock");
  const int flags = O_RDWR | O_CREAT | O_TRUNC;
  EXPECT_EQ(file_error_text(open_side_file(dir / "fifo.lock", flags).error()), "not a regular file");
  const auto linked = open_side_file(dir / "link.lock", flags);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().io, std::error_code(ELOOP, std::generic_category()));
  EXPECT_EQ(zinvo::testing::read_file(dir / "elsewhere"), "the user's");
  auto made = open_side_file(dir / "new.lock", flags);
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zinvo
