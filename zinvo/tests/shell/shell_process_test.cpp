// The program under an X display, as a person starts it: the benchmark lines,
// the restored geometry, a clean end on SIGTERM and the restart into a
// replaced program file. Timeouts are generous for a loaded machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "app_fixture.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/testing/support.hpp"

extern char** environ;

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using zinvo::testing::make_temp_dir;
using zinvo::testing::read_file;
using zinvo::testing::run_process;
using zinvo::testing::write_file;

bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// A running editor whose standard error goes to a file.
struct Editor {
  pid_t pid = -1;
  fs::path err_path;

  Editor(const std::vector<std::string>& args, const std::vector<std::string>& env,
         const std::string& program = ZINVO_EDITOR_PATH) {
    err_path = make_temp_dir("editor") / "stderr.txt";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // Ours, with the entries of `env` replacing those of the same name.
    std::vector<std::string> vars(env.begin(), env.end());
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& v : env) replaced |= v.rfind(name, 0) == 0;
      if (!replaced) vars.push_back(entry);
    }
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& v : vars) cenv.push_back(v.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Editor() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The exit status, or none when the program still runs after `limit`.
  std::optional<int> wait(seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  std::string err() const { return read_file(err_path); }
};

// The first visible window matching `xdotool search` arguments, waiting for
// it to appear.
std::optional<std::string> find_window(const std::vector<std::string>& search, seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> argv{"/usr/bin/xdotool", "search", "--onlyvisible"};
  argv.insert(argv.end(), search.begin(), search.end());
  while (std::chrono::steady_clock::now() < deadline) {
    auto found = run_process(argv);
    if (found.status == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

class ShellProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no X display";
    settings = make_temp_dir("settings") / "settings.json";
  }
  std::vector<std::string> env() const { return {"ZINVO_SETTINGS=" + settings.string()}; }
  fs::path settings;
};

TEST_F(ShellProcess, AutoquitReportsTheWindowAndTheFrames) {
  auto result = run_process({ZINVO_EDITOR_PATH, "--autoquit", "60"}, {}, env());
  EXPECT_EQ(result.status, 0) << result.err;
  const std::regex lines(
      "window 1600x940 scale 1 format Rgba8Unorm present AutoVsync gpu .+ \u00b7 Gl\n"
      "autoquit after 60 frames, ui [0-9]+\\.[0-9]{2} ms, fps [0-9]+\n");
  EXPECT_TRUE(std::regex_match(result.err, lines)) << result.err;
}

TEST_F(ShellProcess, ShotRunsOnlyTheHarness) {
  const fs::path out = settings.parent_path() / "shot.png";
  auto result =
      run_process({ZINVO_EDITOR_PATH, "--autoquit", "5", "--shot", out.string()}, {}, env());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind("wrote ", 0), 0u) << result.out;
  EXPECT_EQ(result.err.find("autoquit"), std::string::npos);
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(ShellProcess, OpensAtTheSavedGeometryAndEndsCleanlyOnSigterm) {
  write_file(settings, R"({"window": [100, 100, 1200, 800]})");
  Editor editor({}, env());
  ASSERT_GT(editor.pid, 0);
  auto window = find_window({"--pid", std::to_string(editor.pid), "--name", "Zinvo"}, seconds(120));
  ASSERT_TRUE(window) << editor.err();
  auto geometry = run_process({"/usr/bin/xdotool", "getwindowgeometry", *window});
  EXPECT_NE(geometry.out.find("Position: 100,100"), std::string::npos) << geometry.out;
  EXPECT_NE(geometry.out.find("Geometry: 1200x800"), std::string::npos) << geometry.out;
  kill(editor.pid, SIGTERM);
  EXPECT_EQ(editor.wait(seconds(120)), std::optional<int>{0}) << editor.err();
  // The orderly end saved the geometry it had.
  EXPECT_NE(read_file(settings).find("\"window\": [\n    100,\n    100,\n    1200,\n    800\n  ]"),
            std::string::npos)
      << read_file(settings);
}

TEST_F(ShellProcess, RestartRequestStartsTheReplacedProgramWithTheWork) {
  const fs::path dir = settings.parent_path();
  Project with_media = Project::new_project("Media only", Settings{1920, 1080, 30, 1});
  with_media.media = {test::media_of(1, dir / "a.mp4", dir / "a.znv")};
  struct Case {
    std::string what;
    Project project;
    bool resumed;  // the arguments carry the recovery file
  };
  const Case cases[] = {{"clips on a dirty timeline", test::project_with_clips("Trip", 2), true},
                        {"media on an empty timeline", with_media, false}};
  for (const Case& c : cases) {
    const fs::path bin = make_temp_dir("bin") / "zinvo";
    fs::copy_file(ZINVO_EDITOR_PATH, bin);
    const fs::path recovery = dir / "autosave" / "Work 1.autosave.zinvo";
    write_file(recovery, *project_to_json(c.project));
    Editor editor({"--resume", recovery.string(), "--playhead", "7"},
                  {"ZINVO_SETTINGS=" + settings.string(),
                   "ZINVO_AUTOSAVE_DIR=" + (dir / "autosave").string()},
                  bin.string());
    ASSERT_GT(editor.pid, 0);
    ASSERT_TRUE(find_window({"--pid", std::to_string(editor.pid), "--name", "Zinvo"}, seconds(120)))
        << editor.err();

    // An installer replaces the program and asks for the restart.
    const fs::path args = bin.parent_path() / "args.txt";
    write_file(bin.string() + ".new",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + "'\n");
    fs::permissions(bin.string() + ".new", fs::perms::owner_all);
    fs::rename(bin.string() + ".new", bin);
    write_file(dir / "restart-request", "");
    const auto asked = std::chrono::steady_clock::now();
    while (read_file(args).empty() && std::chrono::steady_clock::now() - asked < seconds(6))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string expected =
        c.resumed ? "--resume\n" + recovery.string() + "\n--playhead\n7\n" : "--playhead\n7\n";
    EXPECT_EQ(read_file(args), expected) << c.what << "\n" << editor.err();
    EXPECT_EQ(editor.wait(seconds(60)), std::optional<int>{0}) << c.what << "\n" << editor.err();
    EXPECT_FALSE(fs::exists(dir / "restart-request"));
    // The work stays on disk for the new instance.
    EXPECT_EQ(fs::exists(recovery), c.resumed) << c.what;
    if (c.resumed) EXPECT_EQ(read_file(recovery), *project_to_json(c.project));
    fs::remove(recovery);
  }
}

}  // namespace
}  // namespace zinvo
