// The editor's files as a person meets them, through runs of the program's
// harness under a time limit: the project save, the packed save and the
// settings save write through a link to a file elsewhere, keep its mode and
// take away the temporary a killed writer left beside it; FIFOs planted at
// the side files (a crashed recovery file's lock, the old fixed temporary of
// the settings, a packed project's unpack record) hold nothing up and stay
// FIFOs; and recovered work whose project file has been written over in
// place since (the same inode) is saved where Save asks, not over that file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "app_fixture.hpp"
#include "zinvo/app/pack.hpp"
#include "zinvo/app/recovery.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

// The environment of a run in `dir`: its own home, data, settings and
// recovery folders, no display, and `extra` in place of entries of the same
// name.
std::vector<std::string> run_env(const fs::path& dir, const std::vector<std::string>& extra) {
  const std::string d = dir.string();
  std::vector<std::string> env = {"HOME=" + d,
                                  "XDG_CONFIG_HOME=" + d + "/config",
                                  "XDG_DATA_HOME=" + d + "/data",
                                  "XDG_CACHE_HOME=" + d + "/cache",
                                  "ZINVO_SETTINGS=" + d + "/settings.json",
                                  "ZINVO_AUTOSAVE_DIR=" + d + "/autosave",
                                  "SDL_AUDIODRIVER=dummy",
                                  "DISPLAY="};
  for (const std::string& e : extra) {
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& v) { return v.starts_with(name); });
    env.push_back(e);
  }
  return env;
}

// One harness run in `dir` at 800 × 600, killed when it takes longer than
// two minutes (status 137): a run held in an open never ends by itself.
testing::ProcessResult run_harness(const fs::path& dir, std::vector<std::string> args,
                                   const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> argv = {
      "/usr/bin/timeout",         "-s",     "KILL",   "120", ZINVO_EDITOR_PATH, "--shot",
      (dir / "out.png").string(), "--size", "800x600"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_process(argv, {}, run_env(dir, extra_env));
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each writer reached from the harness writes through a link to the file it
// names in another folder: the link stays, the file gets the new bytes and
// keeps its mode 0640, and the temporary of a killed writer of that file
// (its process gone, its lock free, written a moment ago) is gone with no
// other file left there.
TEST(EditorFiles, EachWriterWritesThroughTheFilePiece) {
  struct Case {
    std::string what, ext, suffix;
    std::function<std::string(const fs::path& dir)> old_bytes;
    std::function<std::vector<std::string>(const fs::path& dir)> args;
    std::function<std::vector<std::string>(const fs::path& dir)> env;
    std::function<void(const fs::path& real, const fs::path& dir)> check;
  };
  const auto no_env = [](const fs::path&) { return std::vector<std::string>{}; };
  const Case cases[] = {
      {"project save", ".zinvo", ".tmp",
       [](const fs::path&) { return *project_to_json(test::project_with_clips("Old", 3)); },
       [](const fs::path& dir) {
         return std::vector<std::string>{(dir / "link.zinvo").string(), "--script",
                                         "key ctrl+s; wait 3"};
       },
       no_env,
       [](const fs::path& real, const fs::path&) {
         auto saved = project_from_json(read_file(real));
         ASSERT_TRUE(saved) << saved.error();
         EXPECT_EQ(saved->name, "link");  // the name a save to link.zinvo gives
         EXPECT_EQ(saved->tracks[0].clips.size(), 3u);
       }},
      {"packed save", ".zinvo", ".part",
       [](const fs::path& dir) {
         const fs::path made = dir / "made.zinvo";
         EXPECT_TRUE(write_packed_project(made, test::project_with_clips("Old", 2)));
         const std::string bytes = read_file(made);
         fs::remove(made);
         return bytes;
       },
       [](const fs::path& dir) {
         return std::vector<std::string>{(dir / "link.zinvo").string(), "--script",
                                         "key ctrl+s; wait 40"};
       },
       no_env,
       [](const fs::path& real, const fs::path& dir) {
         auto saved = read_packed_project(real, dir / "unpacked");
         ASSERT_TRUE(saved) << saved.error();
         EXPECT_EQ(saved->project.name, "link");
         EXPECT_EQ(saved->project.tracks[0].clips.size(), 2u);
       }},
      {"settings save", ".json", ".tmp", [](const fs::path&) { return std::string("{}"); },
       [](const fs::path& dir) {
         // Opening a project puts it on the recent list, which the tick saves.
         write_file(dir / "p.zinvo", *project_to_json(test::project_with_clips("P", 1)));
         return std::vector<std::string>{(dir / "p.zinvo").string(), "--script", "wait 30"};
       },
       [](const fs::path& dir) {
         return std::vector<std::string>{"ZINVO_SETTINGS=" + (dir / "link.json").string()};
       },
       [](const fs::path& real, const fs::path& dir) {
         EXPECT_NE(read_file(real).find("\"" + (dir / "p.zinvo").string() + "\""),
                   std::string::npos)
             << read_file(real);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = make_temp_dir("writer");
    const fs::path far = dir / "far", real = far / ("real" + c.ext);
    const std::string old = c.old_bytes(dir);
    write_file(real, old);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    fs::create_symlink(fs::path("far") / real.filename(), dir / ("link" + c.ext));
    write_file(far / (real.filename().string() + ".999999999-1-00ab00ab" + c.suffix),
               "killed mid-write");

    const auto run = run_harness(dir, c.args(dir), c.env(dir));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir / ("link" + c.ext)));
    EXPECT_NE(read_file(real), old);
    c.check(real, dir);
    EXPECT_EQ(mode_of(real), 0640u);
    EXPECT_EQ(names_in(far), std::vector<std::string>{real.filename().string()});
  }
}

// A crashed editor left its recovery file with a FIFO at its lock and the
// temporary of a write it was killed in: the start neither waits on the
// FIFO (the scan and Recover each open the lock) nor keeps the temporary;
// Recover installs the work. The FIFO stays a FIFO.
TEST(EditorFiles, AFifoAtACrashedRecoveryFilesLockHoldsNothing) {
  const fs::path dir = make_temp_dir("lock-fifo");
  const fs::path file = dir / "autosave" / "Crash 1.autosave.zinvo";
  write_file(file, *project_to_json(test::project_with_clips("Crash", 2)));
  ASSERT_EQ(::mkfifo(recovery_lock_path(file).c_str(), 0600), 0);
  const fs::path killed = file.string() + ".999999999-3-00ab00ab.tmp";
  write_file(killed, std::string(1 << 20, 'x'));
  // The one row's Recover button in an 800 × 600 window.
  const auto run =
      run_harness(dir, {"--dump", "--script", "move 509,302; wait 2; click 509,302; wait 2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("duration 60 frames"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_fifo(recovery_lock_path(file)));
  EXPECT_FALSE(fs::exists(killed));
}

// A FIFO where settings.json.tmp was written before: the first change of a
// preference saves the settings all the same.
TEST(EditorFiles, AFifoAtTheOldSettingsTemporaryHoldsNothing) {
  const fs::path dir = make_temp_dir("settings-fifo");
  ASSERT_EQ(::mkfifo((dir / "settings.json.tmp").c_str(), 0600), 0);
  write_file(dir / "p.zinvo", *project_to_json(test::project_with_clips("P", 1)));
  const auto run = run_harness(dir, {(dir / "p.zinvo").string(), "--script", "wait 30"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(read_file(dir / "settings.json").find((dir / "p.zinvo").string()), std::string::npos);
  EXPECT_TRUE(fs::is_fifo(dir / "settings.json.tmp"));
  for (const std::string& name : names_in(dir))  // no temporary left beside it
    EXPECT_TRUE(!name.starts_with("settings.json.") || name == "settings.json.tmp") << name;
}

// A FIFO at the unpack record of a packed project's media: the first open
// and the second unpack the media and open the project; the FIFO stays.
TEST(EditorFiles, AFifoAtAnUnpackRecordHoldsNothing) {
  const fs::path dir = make_temp_dir("record-fifo");
  write_file(dir / "cam.avi", test::pattern_bytes(5000, 3));
  Project p = test::project_with_clips("Packed", 1);
  p.media = {test::media_of(1, dir / "cam.avi", dir / "cam.znv")};
  const fs::path archive = dir / "packed.zinvo";
  ASSERT_TRUE(write_packed_project(archive, p));
  fs::remove(dir / "cam.avi");  // gone here: the open unpacks it
  fs::path unpack;
  {
    const testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    unpack = unpack_dir_for(archive);
  }
  fs::create_directories(unpack);
  ASSERT_EQ(::mkfifo((unpack / ".1-cam.avi.sum").c_str(), 0600), 0);
  for (const char* open : {"first", "second"}) {
    SCOPED_TRACE(open);
    const auto run = run_harness(dir, {archive.string(), "--dump"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("duration 30 frames"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(unpack / "1-cam.avi"), test::pattern_bytes(5000, 3));
    EXPECT_TRUE(fs::is_fifo(unpack / ".1-cam.avi.sum"));
  }
}

// Work recovered from a crash whose project file was written over in place
// since by another project (the same inode, as a copy over a file just
// removed can get): Save asks where, and the answer (ZINVO_SAVE_TO) gets
// the work; the other project stays.
TEST(EditorFiles, RecoveredWorkIsNotSavedOverAFileWrittenInPlaceSince) {
  const fs::path dir = make_temp_dir("recover-inode");
  const fs::path a = dir / "A" / "proj.zinvo", b = dir / "B" / "saved.zinvo";
  write_file(a, *project_to_json(test::project_with_clips("Proj", 1)));
  fs::create_directories(b.parent_path());
  const Project work = test::project_with_clips("Proj", 3);
  {
    // As the crashed editor wrote it: the identity of the file as opened.
    const testing::ScopedEnv autosave("ZINVO_AUTOSAVE_DIR", (dir / "autosave").c_str());
    std::optional<fs::path> current;
    ASSERT_TRUE(write_autosave(work, a, current, file_identity(a)));
    release_autosave_lock();
  }
  const std::string other = *project_to_json(test::project_with_clips("Other", 7));
  const auto inode = file_identity(a)->inode;
  std::ofstream(a, std::ios::binary | std::ios::trunc) << other;
  ASSERT_EQ(file_identity(a)->inode, inode);

  const auto run = run_harness(
      dir,
      {"--dump", "--script",
       "move 509,302; wait 2; click 509,302; wait 2; key ctrl+s; wait 2; key enter; wait 2"},
      {"ZINVO_SAVE_TO=" + b.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("duration 90 frames"), std::string::npos) << run.out;
  EXPECT_EQ(read_file(a), other);
  auto saved = project_from_json(read_file(b));
  ASSERT_TRUE(saved) << read_file(b);
  EXPECT_EQ(saved->tracks[0].clips.size(), 3u);
}

}  // namespace
}  // namespace zinvo
