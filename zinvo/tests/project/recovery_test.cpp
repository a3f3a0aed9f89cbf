// Recovery files: names, the write with its side files, the one lock per
// process and where it sits, other processes' locks in the scan (also after
// kill -9 while a child of theirs runs on), the scan's filters and order,
// restoring, the timer and the restart rules.
#include "zinvo/app/recovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "app_fixture.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/media/ingest.hpp"

extern char** environ;

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

// Points the recovery folder at a fresh folder for one test and drops any
// lock an earlier test left.
fs::path fresh_autosave_dir() {
  release_autosave_lock();
  const fs::path dir = make_temp_dir("autosave");
  ::setenv("ZINVO_AUTOSAVE_DIR", dir.c_str(), 1);
  return dir;
}

// Whether some other open file holds the lock of F.lock.
bool locked_elsewhere(const fs::path& file) {
  const int fd = ::open(recovery_lock_path(file).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return busy;
}

void set_age(const fs::path& file, int seconds_ago) {
  const struct timespec t[2] = {{::time(nullptr) - seconds_ago, 0},
                                {::time(nullptr) - seconds_ago, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), t, 0), 0);
}

TEST(RecoveryNames, CleanedNamesAndSideFiles) {
  const std::pair<std::string, std::string> names[] = {
      {"My trip: day 1/2", "My trip day 12"}, {"???", "Untitled"},      {"", "Untitled"},
      {"Été-2024_x", "Été-2024_x"},           {"日本語 ٣", "日本語 ٣"}, {"a😀b.c", "abc"},
      {"bad\xff byte", "bad byte"},
  };
  for (const auto& [name, clean] : names) EXPECT_EQ(clean_recovery_name(name), clean) << name;
  EXPECT_EQ(recovery_file_name("???", 1234), "Untitled 1234.autosave.zinvo");
  EXPECT_EQ(recovery_origin_path("/a/x.autosave.zinvo"), "/a/x.autosave.zinvo.origin");
  EXPECT_EQ(recovery_lock_path("/a/x.autosave.zinvo"), "/a/x.autosave.zinvo.lock");
  EXPECT_GT(unix_millis_now(), 1'700'000'000'000u);

  ::unsetenv("ZINVO_AUTOSAVE_DIR");
  EXPECT_EQ(autosave_dir(), media_cache_dir().parent_path() / "autosave");
  ::setenv("ZINVO_AUTOSAVE_DIR", "/custom/place", 1);
  EXPECT_EQ(autosave_dir(), "/custom/place");
}

TEST(RecoveryWrite, WritesFileOriginAndLock) {
  const fs::path dir = fresh_autosave_dir();
  const Project p = test::project_with_clips("My trip: day 1/2", 2);
  std::optional<fs::path> current;
  const std::uint64_t before = unix_millis_now();
  ASSERT_TRUE(write_autosave(p, fs::path("/projects/trip.zinvo"), current));
  ASSERT_TRUE(current);
  EXPECT_EQ(current->parent_path(), dir);
  const std::string name = current->filename().string();
  ASSERT_TRUE(name.starts_with("My trip day 12 ")) << name;
  const std::uint64_t ms = std::stoull(name.substr(15));
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, unix_millis_now());
  EXPECT_EQ(read_file(*current), *project_to_json(p));
  // No identity known: the path alone, which no recovery takes for its file.
  EXPECT_EQ(read_file(recovery_origin_path(*current)), "/projects/trip.zinvo");
  EXPECT_EQ(held_autosave_lock(), current);
  EXPECT_TRUE(locked_elsewhere(*current));
  std::vector<std::string> names;  // no temporary left
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{name, name + ".lock", name + ".origin"}));

  // Later writes overwrite the same file; without a project file the origin goes.
  const fs::path first = *current;
  const Project edited = test::project_with_clips("renamed", 3);
  ASSERT_TRUE(write_autosave(edited, std::nullopt, current));
  EXPECT_EQ(current, first);
  EXPECT_EQ(read_file(first), *project_to_json(edited));
  EXPECT_FALSE(fs::exists(recovery_origin_path(first)));

  remove_autosave(first);
  EXPECT_EQ(held_autosave_lock(), std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(RecoveryWrite, FailedWriteKeepsPathAndLockAndRetries) {
  const fs::path dir = fresh_autosave_dir();
  std::optional<fs::path> current = dir / "x 1.autosave.zinvo";
  fs::create_directories(*current / "in the way");  // the rename over it fails
  const auto failed = write_autosave(test::project_with_clips("x", 1), std::nullopt, current);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (dir / "x 1.autosave.zinvo").string() + ": Is a directory");
  EXPECT_EQ(current, dir / "x 1.autosave.zinvo");
  EXPECT_EQ(held_autosave_lock(), current);
  for (const auto& e : fs::directory_iterator(dir))  // the failed write's temporary went
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  fs::remove_all(*current);
  EXPECT_TRUE(write_autosave(test::project_with_clips("x", 1), std::nullopt, current));
  EXPECT_EQ(current, dir / "x 1.autosave.zinvo");

  // A recovery folder that cannot be made: nothing is chosen.
  ::setenv("ZINVO_AUTOSAVE_DIR", (dir / "x 1.autosave.zinvo" / "sub").c_str(), 1);
  std::optional<fs::path> none;
  const auto unmade = write_autosave(test::project_with_clips("x", 1), std::nullopt, none);
  ASSERT_FALSE(unmade);
  EXPECT_EQ(unmade.error(), (dir / "x 1.autosave.zinvo" / "sub").string() + ": Not a directory");
  EXPECT_EQ(none, std::nullopt);
  release_autosave_lock();
}

// The origin names the project's file absolutely, however it was given, and
// records the identity it is given (the file as the last open or save left
// it: device, inode, size and modification time to the nanosecond). The
// origins of older writers (the path alone, or with device and inode only)
// read as the path without an identity.
TEST(RecoveryWrite, TheOriginIsAbsoluteWithTheFilesIdentity) {
  const fs::path dir = fresh_autosave_dir();
  const fs::path work = make_temp_dir("origin-cwd");
  write_file(work / "proj.zinvo", "{}");
  const auto id = file_identity(work / "proj.zinvo");
  ASSERT_TRUE(id);
  const fs::path before = fs::current_path();
  fs::current_path(work);
  std::optional<fs::path> current;
  const bool written =
      write_autosave(test::project_with_clips("p", 1), fs::path("proj.zinvo"), current, id)
          .has_value();
  fs::current_path(before);
  ASSERT_TRUE(written);
  const std::string expected = (work / "proj.zinvo").string() + "\n" + std::to_string(id->device) +
                               " " + std::to_string(id->inode) + " " + std::to_string(id->size) +
                               " " + std::to_string(id->mtime_s) + " " +
                               std::to_string(id->mtime_ns);
  EXPECT_EQ(read_file(recovery_origin_path(*current)), expected);
  auto entry = read_recovery_entry(*current, 0.0);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->origin, work / "proj.zinvo");
  EXPECT_EQ(entry->origin_identity, id);

  ASSERT_TRUE(write_autosave(test::project_with_clips("p", 1), work / "proj.zinvo", current,
                             FileIdentity{7, 9, 11, 13, 15}));
  EXPECT_EQ(read_file(recovery_origin_path(*current)),
            (work / "proj.zinvo").string() + "\n7 9 11 13 15");
  for (const std::string& older : {std::string("\n7 9"), std::string()}) {
    write_file(recovery_origin_path(*current), (work / "proj.zinvo").string() + older);
    entry = read_recovery_entry(*current, 0.0);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->origin, work / "proj.zinvo") << older;
    EXPECT_EQ(entry->origin_identity, std::nullopt) << older;
  }
  remove_autosave(*current);
}

// Temporaries of recovery writes left by processes that no longer run go at
// start, at once (a restart right after the kill), also those whose recovery
// file was never written; this process's own, other processes' and other
// names stay.
TEST(RecoveryWrite, StaleTemporariesAreReclaimed) {
  const fs::path dir = fresh_autosave_dir();
  const std::string own = std::to_string(::getpid()), parent = std::to_string(::getppid());
  const std::vector<std::string> kept = {
      "A 1.autosave.zinvo",
      "A 1.autosave.zinvo." + own + "-1-00ab00ab.tmp",
      "B 2.autosave.zinvo." + parent + "-3-00ab00ab.tmp",
      "notes.tmp",
      "C 3.autosave.tmp",
  };
  for (const auto& name : kept) write_file(dir / name, "x");
  write_file(dir / "A 1.autosave.zinvo.999999999-2-00ab00ab.tmp", "stale");
  write_file(dir / "Never 4.autosave.zinvo.999999998-1-00ab00ab.tmp", "stale, first write");
  reclaim_autosave_temporaries(dir);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
}

TEST(RecoveryLock, MovesToTheFileWrittenAndDropsOnlyItsOwn) {
  const fs::path dir = fresh_autosave_dir();
  const fs::path a = dir / "a 1.autosave.zinvo", b = dir / "b 2.autosave.zinvo";
  EXPECT_TRUE(lock_autosave(a));
  EXPECT_TRUE(lock_autosave(a));
  EXPECT_TRUE(lock_autosave(b));  // moves: a is free again
  EXPECT_EQ(held_autosave_lock(), b);
  EXPECT_FALSE(locked_elsewhere(a));
  EXPECT_TRUE(locked_elsewhere(b));

  write_file(a, "{}");
  remove_autosave(a);  // not this instance's file: its lock stays
  EXPECT_EQ(held_autosave_lock(), b);
  EXPECT_FALSE(fs::exists(a));
  remove_autosave(b);
  EXPECT_EQ(held_autosave_lock(), std::nullopt);
  EXPECT_FALSE(fs::exists(recovery_lock_path(b)));
}

// A link planted at a recovery file's lock is never followed: neither the
// lock nor the scan creates or opens what it names, the link stays, and the
// file is listed as one no editor holds.
TEST(RecoveryLock, ALinkAtTheLockFileIsNeverFollowed) {
  const fs::path dir = fresh_autosave_dir();
  const fs::path file = dir / "x 1.autosave.zinvo";
  write_file(file, *project_to_json(test::project_with_clips("X", 1)));
  write_file(dir / "elsewhere", "");
  for (const fs::path& to : {dir / "missing", dir / "elsewhere"}) {
    SCOPED_TRACE(to.filename().string());
    fs::remove(recovery_lock_path(file));
    fs::create_symlink(to, recovery_lock_path(file));
    // Another editor holding the file a link names hides nothing.
    const int other = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
    if (other >= 0) ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(lock_autosave(file));
    EXPECT_EQ(scan_recovery(dir).size(), 1u);
    EXPECT_TRUE(fs::is_symlink(recovery_lock_path(file)));
    if (other >= 0) ::close(other);
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_EQ(held_autosave_lock(), std::nullopt);
}

// A child process standing in for another editor: it writes recovery file
// `file`, holds its lock, starts a long-running child of its own (as an
// editor starts xdg-open) and waits to be killed. Returns (editor pid, the
// grandchild's pid).
std::pair<pid_t, pid_t> start_editor_holding(const fs::path& file, const Project& p) {
  int pipefd[2];
  EXPECT_EQ(::pipe(pipefd), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    std::optional<fs::path> current = file;
    if (!write_autosave(p, std::nullopt, current)) ::_exit(1);
    char arg0[] = "sleep", arg1[] = "300";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t helper = 0;
    if (::posix_spawnp(&helper, "sleep", nullptr, nullptr, argv, environ) != 0) ::_exit(2);
    (void)!::write(pipefd[1], &helper, sizeof helper);
    for (;;) ::pause();
  }
  ::close(pipefd[1]);
  pid_t helper = 0;
  EXPECT_EQ(::read(pipefd[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  ::close(pipefd[0]);
  return {pid, helper};
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(RecoveryScan, LiveEditorsHideTheirFilesUntilKilled) {
  const fs::path dir = fresh_autosave_dir();
  const fs::path older = dir / "older 1.autosave.zinvo", younger = dir / "younger 2.autosave.zinvo";
  auto [ed1, helper1] = start_editor_holding(older, test::project_with_clips("Older", 2));
  auto [ed2, helper2] = start_editor_holding(younger, test::project_with_clips("Younger", 5));
  set_age(older, 100);
  set_age(younger, 10);
  EXPECT_TRUE(scan_recovery(dir).empty());  // both editors run

  // The load of a file a live editor holds does not adopt it.
  RecoveryEntry held{older, "Older", std::nullopt, 0, 0, 0};
  auto loaded = load_recovered_project(held);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->adopted);
  EXPECT_EQ(held_autosave_lock(), std::nullopt);

  kill_and_reap(ed1);
  kill_and_reap(ed2);
  EXPECT_EQ(::kill(helper1, 0), 0);  // their children run on
  EXPECT_EQ(::kill(helper2, 0), 0);
  const auto entries = scan_recovery(dir);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, younger);
  EXPECT_EQ(entries[0].name, "Younger");
  EXPECT_EQ(entries[0].clips, 5u);
  EXPECT_DOUBLE_EQ(entries[0].duration, 5.0);
  EXPECT_NEAR(entries[0].age, 10.0, 5.0);
  EXPECT_EQ(entries[1].path, older);
  EXPECT_EQ(entries[1].clips, 2u);
  EXPECT_DOUBLE_EQ(entries[1].duration, 2.0);
  kill_and_reap(helper1);
  kill_and_reap(helper2);
}

TEST(RecoveryScan, FiltersAndOrigins) {
  const fs::path dir = fresh_autosave_dir();
  const std::string text = *project_to_json(test::project_with_clips("Kept", 1));
  write_file(dir / "x.autosave.ZINVO", text);  // wrong case
  write_file(dir / "notes.autosave.zinvo", "not a project");
  write_file(dir / "plain.zinvo", text);
  write_file(dir / "a.autosave.zinvo", text);
  write_file(dir / "a.autosave.zinvo.origin", "  /projects/a.zinvo\n");
  write_file(dir / "b.autosave.zinvo", text);
  write_file(dir / "b.autosave.zinvo.origin", " \n");
  write_file(dir / "c.autosave.zinvo", text);
  set_age(dir / "a.autosave.zinvo", 50);
  set_age(dir / "b.autosave.zinvo", 20);
  set_age(dir / "c.autosave.zinvo", -1000);  // in the future: age 0

  const auto entries = scan_recovery(dir);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, dir / "c.autosave.zinvo");
  EXPECT_EQ(entries[0].age, 0.0);
  EXPECT_EQ(entries[1].path, dir / "b.autosave.zinvo");
  EXPECT_EQ(entries[1].origin, std::nullopt);
  EXPECT_EQ(entries[2].origin, fs::path("/projects/a.zinvo"));
  EXPECT_EQ(entries[2].name, "Kept");
  EXPECT_TRUE(scan_recovery(dir / "missing").empty());
}

TEST(RecoveryRestore, AdoptsTheFileAndCountsAsUnsaved) {
  const fs::path dir = fresh_autosave_dir();
  const Project stored = test::project_with_clips("Stored", 2);
  write_file(dir / "s.autosave.zinvo", *project_to_json(stored));
  write_file(dir / "existing.zinvo", "x");
  fs::create_directories(dir / "folder.zinvo");
  write_file(dir / "replaced.zinvo", "x");
  const auto existing = file_identity(dir / "existing.zinvo");
  const auto old_replaced = file_identity(dir / "replaced.zinvo");
  ASSERT_TRUE(existing && old_replaced);
  // Another file put in its place by a rename, as a save of another editor does.
  write_file(dir / "new.zinvo", "y");
  fs::rename(dir / "new.zinvo", dir / "replaced.zinvo");
  ASSERT_NE(file_identity(dir / "replaced.zinvo"), old_replaced);
  struct Case {
    std::optional<fs::path> origin;
    std::optional<FileIdentity> identity;
    std::optional<fs::path> file;
  };
  // The same inode written in place since: another size, or the same size
  // at another modification time.
  FileIdentity grown = *existing, touched = *existing;
  grown.size += 1;
  touched.mtime_ns ^= 1;
  const Case cases[] = {
      {dir / "existing.zinvo", existing, dir / "existing.zinvo"},
      {dir / "existing.zinvo", std::nullopt, std::nullopt},  // an older writer's origin: unknown
      {dir / "existing.zinvo", grown, std::nullopt},
      {dir / "existing.zinvo", touched, std::nullopt},
      {dir / "replaced.zinvo", old_replaced, std::nullopt},
      {dir / "existing.zinvo", FileIdentity{}, std::nullopt},  // no file when written
      {fs::path("existing.zinvo"), existing, std::nullopt},    // relative: which folder?
      {dir / "deleted.zinvo", existing, std::nullopt},
      {dir / "folder.zinvo", file_identity(dir / "folder.zinvo"), std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  const fs::path before = fs::current_path();
  fs::current_path(dir);  // where the relative origin would name a file
  for (const Case& c : cases) {
    auto entry = read_recovery_entry(dir / "s.autosave.zinvo", 0.0);
    ASSERT_TRUE(entry);
    entry->origin = c.origin;
    entry->origin_identity = c.identity;
    auto r = load_recovered_project(*entry);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->adopted);
    EXPECT_EQ(r->project, stored);
    EXPECT_EQ(r->project_file, c.file) << c.origin.value_or("none");
    if (c.file) {
      EXPECT_EQ(r->project_file_identity, file_identity(*c.file));
    }
    EXPECT_EQ(r->saved, Project::new_project("", stored.settings));
    EXPECT_TRUE(has_unsaved_work(r->project, r->saved));
  }
  fs::current_path(before);
  EXPECT_EQ(held_autosave_lock(), dir / "s.autosave.zinvo");
  write_file(dir / "bad.autosave.zinvo", "{");
  EXPECT_FALSE(load_recovered_project({dir / "bad.autosave.zinvo", "", {}, 0, 0, 0}));
  EXPECT_FALSE(load_recovered_project({dir / "none.autosave.zinvo", "", {}, 0, 0, 0}));
  EXPECT_EQ(held_autosave_lock(), dir / "s.autosave.zinvo");  // failures move nothing
  release_autosave_lock();
}

TEST(RecoveryTimer, IntervalsAndDueTimes) {
  const std::pair<std::uint32_t, double> intervals[] = {{0, 0},   {1, 60},  {2, 120},
                                                        {3, 300}, {4, 600}, {7, 600}};
  for (auto [pref, seconds] : intervals) EXPECT_EQ(autosave_interval_seconds(pref), seconds);

  double last = 0.0;
  const struct {
    double now;
    bool due;
  } steps[] = {{0.5, false},   {59.9, false},  {60.0, true},
               {100.0, false}, {119.9, false}, {120.0, true}};
  for (const auto& s : steps) EXPECT_EQ(autosave_due(s.now, last, 1), s.due) << s.now;
  EXPECT_EQ(last, 120.0);
  double off = 0.0;
  EXPECT_FALSE(autosave_due(1e9, off, 0));
  EXPECT_EQ(off, 0.0);

  const Project empty = Project::new_project("E", {});
  Project with_media = empty;
  with_media.media.push_back(test::media_of(1, "/a.mp4", "/a.znv"));
  const Project clips = test::project_with_clips("E", 1);
  EXPECT_FALSE(has_unsaved_work(empty, empty));
  EXPECT_FALSE(has_unsaved_work(with_media, empty));  // media only: an empty timeline
  EXPECT_TRUE(has_unsaved_work(clips, empty));
  EXPECT_FALSE(has_unsaved_work(clips, clips));
}

TEST(Restart, ArgumentsAndRequestFile) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(restart_arguments(fs::path("/r/x 1.autosave.zinvo"), fs::path("/p/a.zinvo"), 42),
            (Args{"--resume", "/r/x 1.autosave.zinvo", "--playhead", "42"}));
  EXPECT_EQ(restart_arguments(std::nullopt, fs::path("/p/a.zinvo"), 0),
            (Args{"/p/a.zinvo", "--playhead", "0"}));
  EXPECT_EQ(restart_arguments(std::nullopt, std::nullopt, -5), (Args{"--playhead", "-5"}));

  const fs::path dir = make_temp_dir("restart");
  const fs::path settings = dir / "settings.json";
  EXPECT_EQ(restart_request_path(settings), dir / "restart-request");
  EXPECT_FALSE(take_restart_request(settings));
  write_file(dir / "restart-request", "");
  EXPECT_TRUE(take_restart_request(settings));
  EXPECT_FALSE(fs::exists(dir / "restart-request"));
}

}  // namespace
}  // namespace zinvo
