// The program under an X display, as a person starts it: the benchmark lines,
// the restored geometry, the title the window manager reads, a clean end on
// SIGTERM, the restart into a replaced program file, the end without a
// display, the harness under signals, stop signals and the display's end
// while a file chooser or the question about unsaved work is open or both
// at once, the question's own process under stop signals, and the staged
// files that no end during an import or an export leaves. Timeouts are
// generous for a loaded machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include "app_fixture.hpp"
#include "zinvo/app/recovery.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/media/process.hpp"
#include "zinvo/testing/support.hpp"

extern char** environ;

namespace zinvo {
namespace testing_x11 {
std::optional<std::string> utf8_property(unsigned long window, const char* name);
std::optional<std::vector<std::uint32_t>> window_rgb(unsigned long window, int* width, int* height);
std::vector<unsigned long> shown_windows_named(const std::string& name);
}  // namespace testing_x11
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
    // SIGINT, SIGTERM and SIGHUP as a terminal gives them, whatever the
    // runner ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    posix_spawnattr_setsigdefault(&attr, &signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Editor() {
    if (pid > 0) {
      // Its children first: a message box runs in a process of its own,
      // which would stay on the display.
      std::istringstream children(
          read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
      for (pid_t child = 0; children >> child;) kill(child, SIGKILL);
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
// it to appear; `env` names another display. Several conditions are
// alternatives to xdotool (any one of them matches), so a search names one.
std::optional<std::string> find_window(const std::vector<std::string>& search, seconds limit,
                                       const std::vector<std::string>& env = {}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> argv{"/usr/bin/xdotool", "search", "--onlyvisible"};
  argv.insert(argv.end(), search.begin(), search.end());
  while (std::chrono::steady_clock::now() < deadline) {
    auto found = run_process(argv, {}, env);
    if (found.status == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

// The window of the editor `pid`, found by its process alone: a name would
// also match any other program's window of that name, such as a message
// box "Zinvo" (boxes are processes of their own, zenity's).
std::optional<std::string> editor_window(pid_t pid, seconds limit,
                                         const std::vector<std::string>& env = {}) {
  return find_window({"--pid", std::to_string(pid)}, limit, env);
}

// An X server of the test's own, which the test may end. Its number is
// drawn at random from a wide range rather than the lowest free one that
// -displayfd would pick: a number that another test's server held a moment
// ago would bring that test's late clients here (a zenity box "Zinvo" that
// an editor started as its own display ended, connecting only now). Xvfb
// refuses a number whose lock is held and writes the number once it
// serves. Without -noreset it would reset whenever its last client leaves
// and refuse the next one meanwhile.
struct OwnDisplay {
  process::Child server;
  std::string name;  // ":N"; empty when the server did not start
  bool ended = false;

  OwnDisplay() {
    std::mt19937 draw(std::random_device{}());
    std::uniform_int_distribution<int> numbers(1000, 29999);
    for (int attempt = 0; attempt < 20 && name.empty(); ++attempt) {
      std::string wanted(1, ':');
      wanted += std::to_string(numbers(draw));
      const std::vector<std::string> argv = {
          "/usr/bin/Xvfb", wanted,     "-displayfd", "1", "-nolisten",
          "tcp",           "-noreset", "-screen",    "0", "1920x1080x24"};
      process::SpawnOptions options;
      options.out = process::Output::Pipe;
      options.err = process::Output::Discard;
      auto started = process::spawn(argv, options);
      if (!started) return;
      server = std::move(*started);
      std::string number;
      char c = 0;
      while (::read(server.out_fd(), &c, 1) == 1 && c != '\n') number += c;
      if (!number.empty()) {
        name = ":" + number;
      } else {
        (void)server.wait();  // that number was taken
      }
    }
    if (name.empty()) ended = true;
  }
  ~OwnDisplay() { end(); }
  // Asks the server to end as a session's end does (SIGTERM lets it remove
  // its lock and socket), without waiting for it.
  void stop() const {
    if (!ended && server.pid() > 0) ::kill(server.pid(), SIGTERM);
  }
  // The same, waiting for its end.
  void end() {
    if (ended || server.pid() <= 0) return;
    stop();
    ended = true;
    (void)server.wait();
  }
  std::vector<std::string> env() const { return {"DISPLAY=" + name}; }
  std::string xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {}, env()).out;
  }
  // The shown top-level window named exactly `title` (a message box: SDL's
  // box sets no process id), waiting for it: its id and size.
  struct Shown {
    std::string id;
    int width = 0, height = 0;
  };
  std::optional<Shown> wait_for_window_named(const std::string& title, seconds limit) const {
    const std::regex line("\\s(0x[0-9a-f]+) \"" + title +
                          "\": \\([^\n]*\\)\\s+([0-9]+)x([0-9]+)\\+");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string tree =
          run_process({"/usr/bin/xwininfo", "-root", "-children"}, {}, env()).out;
      std::smatch m;
      if (std::regex_search(tree, m, line)) {
        const std::string id = m[1];
        if (xdotool({"getwindowname", id}) == title + "\n")
          return Shown{id, std::stoi(m[2]), std::stoi(m[3])};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }
};

// A stand-in zenity first on PATH: each call adds "PID ARGUMENTS" as a line
// to `calls`; a Save chooser prints the contents of `answer` when that file
// is there, and every other call waits, as a chooser nobody answers.
struct WaitingChooser {
  fs::path dir = make_temp_dir("chooser");

  WaitingChooser() {
    const std::string d = dir.string();
    write_file(dir / "zenity", "#!/bin/sh\nPATH=/usr/bin:/bin\nd='" + d + R"('
echo "$$ $*" >> "$d/calls"
case " $* " in *" --save "*) [ -f "$d/answer" ] && { cat "$d/answer"; exit 0; } ;; esac
exec sleep 600
)");
    fs::permissions(dir / "zenity", fs::perms::owner_all);
  }
  std::string path_variable() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + dir.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  }
  // The process of the last call whose line holds `what`, waiting for it.
  std::optional<pid_t> wait_for_call(const std::string& what, seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::istringstream lines(read_file(dir / "calls"));
      std::optional<pid_t> found;
      for (std::string line; std::getline(lines, line);)
        if (line.find(what) != std::string::npos) found = std::stoi(line);
      if (found) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
};

bool process_gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// Gone, or ended and not yet reaped by whoever it was left to.
bool process_ended(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  return status.empty() || status.find("\nState:\tZ") != std::string::npos;
}

bool wait_until(const std::function<bool()>& done, seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The child processes of `pid` (its main thread's: SDL forks its message
// box from there).
std::vector<pid_t> children_of(pid_t pid) {
  std::istringstream listed(
      read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  std::vector<pid_t> out;
  for (pid_t child = 0; listed >> child;) out.push_back(child);
  return out;
}

// The editor's one line for a lost display, whatever Xlib would say.
std::string lost_display_line(const std::string& display) {
  return "zinvo: X connection to " + display + " broken (explicit kill or server shutdown).\n";
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The one recovery file the next start offers holds the latest work: the
// project's two clips and the marker added at frame 7 just before the end.
void expect_latest_work_offered(const fs::path& autosave) {
  const std::vector<RecoveryEntry> offered = scan_recovery(autosave);
  ASSERT_EQ(offered.size(), 1u);
  const auto work = load_recovered_project(offered[0]);
  ASSERT_TRUE(work);
  EXPECT_EQ(work->project.tracks[0].clips.size(), 2u);
  ASSERT_EQ(work->project.markers.size(), 1u);
  EXPECT_EQ(work->project.markers[0].at, 7);
}

// Presses `keys` in `window` until `shown` holds and still holds a moment
// later. A press that has shown nothing after `per_press` is made again, so
// that a window slow to take its input on a loaded machine cannot fail the
// test (a toggle that came through twice shows as undone, and is pressed
// once more).
bool press_until_shown(const OwnDisplay& display, const std::string& window,
                       const std::string& keys, const std::function<bool()>& shown,
                       seconds per_press = seconds(10), seconds limit = seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    display.xdotool({"key", "--window", window, keys});
    if (!wait_until(shown, per_press)) continue;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (shown()) return true;
  }
  return false;
}

// The saved project "Trip" of two clips, opened on `display` with a marker
// added at frame 7, once the title shows the work unsaved. Autosave is off
// in `settings`, so only the editor's end can write the marker to its
// recovery file in `autosave`. `launcher` (a program and its arguments)
// starts the editor when given. Where that fails, `window` is empty and
// `failure` says how far it came.
struct MarkedEditor {
  std::optional<Editor> editor;
  std::string window;
  std::string failure;
};
MarkedEditor open_trip_and_add_a_marker(const OwnDisplay& display, const fs::path& settings,
                                        const fs::path& autosave,
                                        std::vector<std::string> extra_env = {},
                                        std::vector<std::string> launcher = {}) {
  MarkedEditor out;
  const fs::path project = settings.parent_path() / "Trip.zinvo";
  write_file(project, *project_to_json(test::project_with_clips("Trip", 2)));
  write_file(settings, R"({"autosave": 0})");
  std::vector<std::string> env{"ZINVO_SETTINGS=" + settings.string(),
                               "ZINVO_AUTOSAVE_DIR=" + autosave.string(),
                               "DISPLAY=" + display.name};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> args{project.string(), "--playhead", "7"};
  if (launcher.empty()) {
    out.editor.emplace(args, env);
  } else {
    args.insert(args.begin(), ZINVO_EDITOR_PATH);
    args.insert(args.begin(), launcher.begin() + 1, launcher.end());
    out.editor.emplace(args, env, launcher.front());
  }
  if (out.editor->pid <= 0) {
    out.failure = "the editor did not start";
    return out;
  }
  auto window = editor_window(out.editor->pid, seconds(120), display.env());
  if (!window) {
    out.failure = "no window of the editor showed";
    return out;
  }
  display.xdotool({"windowfocus", *window});
  std::string title;
  if (press_until_shown(display, *window, "m", [&] {
        title = display.xdotool({"getwindowname", *window});
        return title == "Trip \u2022 \u2014 Zinvo\n";
      })) {
    out.window = *window;
  } else {
    if (title.ends_with('\n')) title.pop_back();
    out.failure = "the marker never showed in the title of window " + *window + ", which reads \"" +
                  title + "\"";
  }
  return out;
}

// Whether the window `id` has gone from `display`.
bool window_gone(const OwnDisplay& display, const std::string& id) {
  return display.xdotool({"getwindowname", id}).empty();
}

// Answers the "Save changes?" box "No" with a click on its middle button,
// clicked again while the box stays (a click lost on a loaded machine).
void answer_no(const OwnDisplay& display, const OwnDisplay::Shown& box) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(120);
  while (!window_gone(display, box.id) && std::chrono::steady_clock::now() < deadline) {
    display.xdotool({"mousemove", "--window", box.id, std::to_string(box.width / 2),
                     std::to_string(box.height * 73 / 100), "click", "1"});
    wait_until([&] { return window_gone(display, box.id); }, seconds(10));
  }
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
  auto window = editor_window(editor.pid, seconds(120));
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

// The title is UTF-8 whatever the locale: a UTF-8 one, "C" (named or by
// default) and a UTF-8 locale that is not installed, which falls back to "C".
TEST_F(ShellProcess, TheTitleWithItsUnsavedMarkReachesTheWindowManager) {
  const fs::path dir = settings.parent_path();
  const fs::path recovery = dir / "autosave" / "Trip 1.autosave.zinvo";
  const std::vector<std::string> locales[] = {
      {"LC_ALL=C.UTF-8"}, {"LANG=C"}, {}, {"LANG=xx_YY.UTF-8"}};
  for (const std::vector<std::string>& locale : locales) {
    SCOPED_TRACE(locale.empty() ? std::string("no LANG") : locale.front());
    write_file(recovery, *project_to_json(test::project_with_clips("Trip", 2)));
    std::vector<std::string> args{"-u", "LC_ALL", "-u", "LC_CTYPE", "-u", "LANG"};
    args.insert(args.end(), locale.begin(), locale.end());
    args.insert(args.end(), {ZINVO_EDITOR_PATH, "--resume", recovery.string()});
    Editor editor(args,
                  {"ZINVO_SETTINGS=" + settings.string(),
                   "ZINVO_AUTOSAVE_DIR=" + (dir / "autosave").string()},
                  "/usr/bin/env");
    ASSERT_GT(editor.pid, 0);
    auto window = editor_window(editor.pid, seconds(120));
    ASSERT_TRUE(window) << editor.err();
    // Recovered work is unsaved: the mark is in the name a task bar shows.
    const std::string expected = "Trip \u2022 \u2014 Zinvo";
    std::optional<std::string> name;
    const auto asked = std::chrono::steady_clock::now();
    while (name != expected && std::chrono::steady_clock::now() - asked < seconds(20)) {
      name = testing_x11::utf8_property(std::stoul(*window), "_NET_WM_NAME");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(name, expected) << editor.err();
  }
}

// The question SIGTERM asks about unsaved work is a message box that takes
// its locale from the environment once more. Under "C", named by LANG or by
// LC_ALL, it shows exactly what it shows under a UTF-8 locale: the project's
// name whole, not cut at its first letter beyond ASCII.
TEST_F(ShellProcess, TheSaveQuestionOnSigtermShowsTheWholeNameInAnyLocale) {
  const fs::path dir = settings.parent_path();
  const std::string name = "\u00dcn\u00efc\u00f8d\u00e9 Pr\u00f8jekt";
  const fs::path recovery = dir / "autosave" / (name + " 1.autosave.zinvo");
  const std::vector<std::string> locales[] = {
      {"LC_ALL=C.UTF-8"}, {"LANG=C"}, {"LC_ALL=C", "LANG=C.UTF-8"}};
  std::optional<std::vector<std::uint32_t>> utf8_box;
  int utf8_w = 0, utf8_h = 0;
  for (const std::vector<std::string>& locale : locales) {
    SCOPED_TRACE(locale.front());
    write_file(recovery, *project_to_json(test::project_with_clips(name, 2)));
    std::vector<std::string> args{"-u", "LC_ALL", "-u", "LC_CTYPE", "-u", "LANG"};
    args.insert(args.end(), locale.begin(), locale.end());
    args.insert(args.end(), {ZINVO_EDITOR_PATH, "--resume", recovery.string()});
    Editor editor(args,
                  {"ZINVO_SETTINGS=" + settings.string(),
                   "ZINVO_AUTOSAVE_DIR=" + (dir / "autosave").string()},
                  "/usr/bin/env");
    ASSERT_GT(editor.pid, 0);
    ASSERT_TRUE(editor_window(editor.pid, seconds(120))) << editor.err();
    // The box is the window named "Zinvo" that SIGTERM brings.
    const std::vector<unsigned long> earlier = testing_x11::shown_windows_named("Zinvo");
    kill(editor.pid, SIGTERM);
    std::optional<unsigned long> box;
    const auto termed = std::chrono::steady_clock::now();
    while (!box && std::chrono::steady_clock::now() - termed < seconds(60)) {
      for (unsigned long w : testing_x11::shown_windows_named("Zinvo"))
        if (std::ranges::find(earlier, w) == earlier.end()) box = w;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(box) << editor.err();
    // Its picture, once drawn: two reads alike, more than one colour.
    std::optional<std::vector<std::uint32_t>> shown, before;
    int w = 0, h = 0;
    const auto asked = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - asked < seconds(20)) {
      before = std::exchange(shown, testing_x11::window_rgb(*box, &w, &h));
      if (shown && shown == before &&
          std::ranges::any_of(*shown, [&](std::uint32_t p) { return p != shown->front(); }))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(shown);
    if (!utf8_box) {
      utf8_box = shown, utf8_w = w, utf8_h = h;
    } else {
      EXPECT_EQ(w, utf8_w);
      EXPECT_EQ(h, utf8_h);
      EXPECT_TRUE(shown == utf8_box);
    }
    // Escape answers Cancel: the box goes, the editor stays.
    const auto box_shown = [&] {
      return std::ranges::count(testing_x11::shown_windows_named("Zinvo"), *box) > 0;
    };
    run_process({"/usr/bin/xdotool", "key", "--window", std::to_string(*box), "Escape"});
    const auto closed = std::chrono::steady_clock::now();
    while (box_shown() && std::chrono::steady_clock::now() - closed < seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(box_shown());
    EXPECT_EQ(editor.wait(seconds(1)), std::nullopt);
  }
}

TEST_F(ShellProcess, AFifoInPlaceOfTheLastProjectDoesNotHoldTheStart) {
  const fs::path fifo = settings.parent_path() / "last.zinvo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  write_file(settings, R"({"reopen_last": true, "recent": [")" + fifo.string() + R"("]})");
  Editor editor({}, env());
  ASSERT_GT(editor.pid, 0);
  EXPECT_TRUE(editor_window(editor.pid, seconds(120))) << editor.err();
}

TEST_F(ShellProcess, WithoutADisplayTheEditorEndsAtOnceAndSaysWhy) {
  struct Case {
    std::vector<std::string> env;  // arguments of env(1) before the program
    std::string reason;
  };
  const Case cases[] = {
      {{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"}, "DISPLAY is not set"},
      {{"-u", "WAYLAND_DISPLAY", "DISPLAY=:999"}, "cannot open X display \":999\""},
      {{"SDL_VIDEODRIVER=offscreen"}, "the video driver \"offscreen\" shows no window"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.env;
    args.push_back(ZINVO_EDITOR_PATH);
    Editor editor(args, env(), "/usr/bin/env");
    ASSERT_GT(editor.pid, 0);
    EXPECT_EQ(editor.wait(seconds(60)), std::optional<int>{1}) << c.reason;
    const std::string err = editor.err();
    EXPECT_TRUE(err.ends_with("error: no display: " + c.reason + "\n")) << err;
  }
  // The harness draws without one.
  const fs::path out = settings.parent_path() / "shot.png";
  auto shot = run_process({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                           ZINVO_EDITOR_PATH, "--shot", out.string()},
                          {}, env());
  EXPECT_EQ(shot.status, 0) << shot.err;
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(ShellProcess, AHarnessRunEndsAtOnceOnSigtermSigintAndSighup) {
  const fs::path out = settings.parent_path() / "shot.png";
  for (const auto& [signal, status] :
       {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}, std::pair{SIGHUP, 129}}) {
    // The unknown step marks the first frame: the editor is built by then.
    Editor editor({"--shot", out.string(), "--script", "first; wait 100000"}, env());
    ASSERT_GT(editor.pid, 0);
    const auto started = std::chrono::steady_clock::now();
    while (editor.err().find("unknown script step first") == std::string::npos &&
           std::chrono::steady_clock::now() - started < seconds(120))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(editor.err().find("unknown script step first"), std::string::npos) << editor.err();
    kill(editor.pid, signal);
    EXPECT_EQ(editor.wait(seconds(60)), std::optional<int>{status}) << editor.err();
  }
}

// A home of its own holding the project "Land.zinvo", a 1080p clip of five
// minutes whose export runs long, and the "Videos" folder exports go to.
fs::path home_with_long_project(const std::string& name) {
  const fs::path home = make_temp_dir(name);
  fs::create_directories(home / "Videos");
  Project p = Project::new_project("Land", Settings{1920, 1080, 30, 1});
  p.add_generated_clip(0, 0, 9000, Generator{Rgb{0.2f, 0.3f, 0.4f}});
  write_file(home / "Land.zinvo", *project_to_json(p));
  return home;
}

// A harness run stopped by a signal while its export writes ends the export
// as the run's own end does: its staged file is removed, and the process ends
// by the signal. The harness needs no display.
TEST(HarnessProcess, AStopSignalDuringAnExportRemovesItsStagedFile) {
  for (const auto& [signal, status] :
       {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    const fs::path home = home_with_long_project("shot-stop");
    const fs::path videos = home / "Videos";
    const std::string d = home.string();
    // --export opens the export window; the click is on its Export button.
    Editor editor({"--shot", (home / "out.png").string(), (home / "Land.zinvo").string(),
                   "--export", "--script", "click 970,690; wait 100000"},
                  {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
                   "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
                   "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
    ASSERT_GT(editor.pid, 0);
    const auto staged = [&] {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(videos))
        names.push_back(entry.path().filename().string());
      return names;
    };
    const auto started = std::chrono::steady_clock::now();
    const auto writing = [&] {
      const auto names = staged();
      std::error_code ec;
      return names.size() == 1 && names[0].ends_with(".part") &&
             fs::file_size(videos / names[0], ec) > 0 && !ec;
    };
    while (!writing() && std::chrono::steady_clock::now() - started < seconds(120))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(writing()) << signal << "\n" << editor.err();
    kill(editor.pid, signal);
    EXPECT_EQ(editor.wait(seconds(60)), std::optional<int>{status}) << editor.err();
    EXPECT_EQ(staged(), std::vector<std::string>{}) << signal;
    EXPECT_FALSE(fs::exists(home / "out.png")) << signal;
  }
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
    ASSERT_TRUE(editor_window(editor.pid, seconds(120))) << editor.err();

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

// A stop signal while a file chooser is open ends the chooser and then the
// editor by that signal, without a question: the chooser's process is
// killed and reaped, and the unsaved work, with the marker added just
// before, is in the recovery file the next start offers. Every signal with
// every kind of chooser: an Open chooser, a Save chooser, and the question
// about replacing an existing file that follows one.
TEST_F(ShellProcess, AStopSignalWhileAChooserIsOpenEndsTheEditorAndKeepsTheWork) {
  OwnDisplay display;
  if (display.name.empty()) GTEST_SKIP() << "Xvfb did not start";
  struct Kind {
    const char* what;
    const char* chord;
    const char* call;  // what the waiting call's line holds
    bool answer;       // the Save chooser answers a name whose file exists
  };
  const Kind kinds[] = {{"open chooser", "ctrl+o", "--title=Open project", false},
                        {"save chooser", "ctrl+shift+e", "--save", false},
                        {"replace question", "ctrl+shift+e", "--question", true}};
  for (const auto& [signal, status] :
       {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}, std::pair{SIGHUP, 129}}) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(strsignal(signal)) + ", " + kind.what);
      const WaitingChooser chooser;
      if (kind.answer) {
        write_file(chooser.dir / "still.png", "");
        write_file(chooser.dir / "answer", (chooser.dir / "still").string() + "\n");
      }
      const fs::path autosave = make_temp_dir("autosave");
      MarkedEditor marked =
          open_trip_and_add_a_marker(display, settings, autosave, {chooser.path_variable()});
      Editor& editor = *marked.editor;
      ASSERT_FALSE(marked.window.empty()) << marked.failure << "\n" << editor.err();
      std::optional<pid_t> open;
      const auto chooser_open = [&] {
        open = chooser.wait_for_call(kind.call, seconds(1));
        return open.has_value();
      };
      ASSERT_TRUE(press_until_shown(display, marked.window, kind.chord, chooser_open))
          << read_file(chooser.dir / "calls") << editor.err();

      kill(editor.pid, signal);
      EXPECT_EQ(editor.wait(seconds(5)), std::optional<int>{status}) << editor.err();
      EXPECT_TRUE(process_gone(*open));
      expect_latest_work_offered(autosave);
    }
  }
}

// The X server ending ends the editor as a lost connection does, with status
// 1 and the editor's own line (the same whatever errno Xlib met), and keeps
// the latest work, the marker added just before, in its recovery file for
// the next start: with no chooser open, with one that stays open (the
// stand-in), and with the real zenity, which ends with its display and
// hands the window's thread back to a frame that would present into the
// dead connection.
TEST_F(ShellProcess, TheDisplayEndingWhileAChooserIsOpenEndsTheEditor) {
  enum class Chooser { None, Waiting, Real };
  for (const auto& [kind, what] :
       {std::pair{Chooser::None, "no chooser"}, std::pair{Chooser::Waiting, "a chooser that stays"},
        std::pair{Chooser::Real, "the real zenity"}}) {
    SCOPED_TRACE(what);
    if (kind == Chooser::Real && ::access("/usr/bin/zenity", X_OK) != 0) continue;
    OwnDisplay display;
    if (display.name.empty()) GTEST_SKIP() << "Xvfb did not start";
    const WaitingChooser chooser;
    const fs::path autosave = make_temp_dir("autosave");
    std::vector<std::string> env;
    if (kind == Chooser::Waiting) env.push_back(chooser.path_variable());
    MarkedEditor marked = open_trip_and_add_a_marker(display, settings, autosave, env);
    Editor& editor = *marked.editor;
    ASSERT_FALSE(marked.window.empty()) << marked.failure << "\n" << editor.err();
    std::optional<pid_t> open;
    if (kind == Chooser::Waiting) {
      ASSERT_TRUE(press_until_shown(display, marked.window, "ctrl+shift+e", [&] {
        open = chooser.wait_for_call("--save", seconds(1));
        return open.has_value();
      })) << editor.err();
    }
    if (kind == Chooser::Real) {
      ASSERT_TRUE(press_until_shown(display, marked.window, "ctrl+shift+e", [&] {
        return find_window({"--name", "Export still"}, seconds(1), display.env()).has_value();
      })) << editor.err();
    }

    display.end();
    EXPECT_EQ(editor.wait(seconds(10)), std::optional<int>{1}) << editor.err();
    EXPECT_EQ(count_of(editor.err(), lost_display_line(display.name)), 1u) << editor.err();
    EXPECT_EQ(count_of(editor.err(), "XIO"), 0u) << editor.err();
    if (open) EXPECT_TRUE(process_gone(*open));
    expect_latest_work_offered(autosave);
  }
}

// A logout or a shutdown: a stop signal and the X server's end together, in
// either order, or the server's end while the question about unsaved work
// is open. The editor ends with the one line of a lost display and keeps
// the latest work in the recovery file the next start offers.
TEST_F(ShellProcess, AStopSignalWithTheDisplaysEndKeepsTheLatestWork) {
  struct Case {
    const char* what;
    std::function<void(const Editor&, const OwnDisplay&, const std::string& window)> end;
    std::vector<int> statuses;  // the first end noticed decides
  };
  const auto question_then_server = [](const Editor& e, const OwnDisplay& display) {
    ASSERT_TRUE(display.wait_for_window_named("Zinvo", seconds(60))) << e.err();
    display.stop();
  };

  const Case cases[] = {
      {"SIGTERM, then the X server",
       [](const Editor& e, const OwnDisplay& display, const std::string&) {
         kill(e.pid, SIGTERM);
         display.stop();
       },
       {1}},
      {"the X server, then SIGTERM",
       [](const Editor& e, const OwnDisplay& display, const std::string&) {
         display.stop();
         kill(e.pid, SIGTERM);
       },
       {1}},
      {"the X server, then SIGHUP",
       [](const Editor& e, const OwnDisplay& display, const std::string&) {
         display.stop();
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         kill(e.pid, SIGHUP);
       },
       {1, 129}},
      {"SIGTERM's question, then the X server",
       [&](const Editor& e, const OwnDisplay& display, const std::string&) {
         kill(e.pid, SIGTERM);
         question_then_server(e, display);
       },
       {1}},
      {"Ctrl+Q's question, then the X server",
       [&](const Editor& e, const OwnDisplay& display, const std::string& window) {
         ASSERT_TRUE(press_until_shown(display, window, "ctrl+q", [&] {
           return display.wait_for_window_named("Zinvo", seconds(1)).has_value();
         })) << e.err();
         display.stop();
       },
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnDisplay display;
    if (display.name.empty()) GTEST_SKIP() << "Xvfb did not start";
    const fs::path autosave = make_temp_dir("autosave");
    MarkedEditor marked = open_trip_and_add_a_marker(display, settings, autosave);
    Editor& editor = *marked.editor;
    ASSERT_FALSE(marked.window.empty()) << marked.failure << "\n" << editor.err();
    c.end(editor, display, marked.window);
    const std::optional<int> status = editor.wait(seconds(10));
    ASSERT_TRUE(status) << editor.err();
    EXPECT_NE(std::ranges::find(c.statuses, *status), c.statuses.end()) << *status << "\n"
                                                                        << editor.err();
    EXPECT_EQ(count_of(editor.err(), lost_display_line(display.name)), 1u) << editor.err();
    EXPECT_EQ(count_of(editor.err(), "XIO"), 0u) << editor.err();
    expect_latest_work_offered(autosave);
  }
}

// Another program destroying the editor's window (XDestroyWindow) or
// cutting off its connection (XKillClient) ends the editor with status 1 and
// a line that says so, the latest work kept for the next start.
TEST_F(ShellProcess, TheWindowDestroyedOrItsConnectionKilledEndsTheEditorKeepingTheWork) {
  for (const auto& [command, destroyed] :
       {std::pair{"windowclose", true}, std::pair{"windowkill", false}}) {
    SCOPED_TRACE(command);
    OwnDisplay display;
    if (display.name.empty()) GTEST_SKIP() << "Xvfb did not start";
    const fs::path autosave = make_temp_dir("autosave");
    MarkedEditor marked = open_trip_and_add_a_marker(display, settings, autosave);
    Editor& editor = *marked.editor;
    ASSERT_FALSE(marked.window.empty()) << marked.failure << "\n" << editor.err();
    display.xdotool({command, marked.window});
    EXPECT_EQ(editor.wait(seconds(10)), std::optional<int>{1}) << editor.err();
    const std::string line =
        destroyed ? std::string("zinvo: the window was destroyed by another program.\n")
                  : lost_display_line(display.name);
    EXPECT_EQ(count_of(editor.err(), line), 1u) << editor.err();
    expect_latest_work_offered(autosave);
  }
}

// Where the latest work cannot be written, the end says so on standard
// error and, while the window is still there, in a box that waits for its
// OK: a full disk (the editor's file size limit lowered to 1 KiB, with
// SIGXFSZ ignored, so that a write past it fails as on a full disk: the
// recovery file's does, the few lines of its standard error, a file too, do
// not) and a recovery folder made read-only (an editor started by root runs
// without its power to write anywhere, as an ordinary user's would), at
// SIGHUP and at the X server's end. An older recovery file in the read-only
// folder stays as it was.
TEST_F(ShellProcess, AnEndThatCannotKeepTheWorkSaysSo) {
  enum class Folder { Full, ReadOnly };
  struct Case {
    const char* what;
    Folder folder;
    int signal;  // 0: the X server ends
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {"a full disk, SIGHUP", Folder::Full, SIGHUP, 129, "File too large"},
      {"a full disk, the X server's end", Folder::Full, 0, 1, "File too large"},
      {"a read-only folder, SIGHUP", Folder::ReadOnly, SIGHUP, 129, "Permission denied"},
      {"a read-only folder, the X server's end", Folder::ReadOnly, 0, 1, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnDisplay display;
    if (display.name.empty()) GTEST_SKIP() << "Xvfb did not start";
    const fs::path autosave = make_temp_dir("autosave");
    std::vector<std::string> launcher{"/usr/bin/env", "--ignore-signal=XFSZ"};
    if (c.folder == Folder::ReadOnly && ::geteuid() == 0) {
      launcher = {"/usr/bin/setpriv", "--bounding-set=-dac_override"};
      if (run_process({launcher[0], launcher[1], "--", "/bin/true"}).status != 0) {
        ADD_FAILURE() << "setpriv cannot take the power to write anywhere from root here";
        continue;
      }
    }
    MarkedEditor marked = open_trip_and_add_a_marker(display, settings, autosave, {}, launcher);
    Editor& editor = *marked.editor;
    ASSERT_FALSE(marked.window.empty()) << marked.failure << "\n" << editor.err();
    const fs::path older = autosave / "Trip 1.autosave.zinvo";
    if (c.folder == Folder::Full) {
      const rlimit small{1024, RLIM_INFINITY};
      ASSERT_EQ(::prlimit(editor.pid, RLIMIT_FSIZE, &small, nullptr), 0) << strerror(errno);
    } else {
      write_file(older, *project_to_json(test::project_with_clips("Trip", 2)));
      fs::permissions(autosave, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const std::string said = "zinvo: the unsaved work could not be kept: ";
    if (c.signal != 0) {
      kill(editor.pid, c.signal);
      const auto box = display.wait_for_window_named("Zinvo", seconds(60));
      ASSERT_TRUE(box) << editor.err();
      EXPECT_EQ(editor.wait(seconds(1)), std::nullopt) << editor.err();
      // Return answers OK; it is pressed again while the box stays.
      const auto deadline = std::chrono::steady_clock::now() + seconds(120);
      while (!window_gone(display, box->id) && std::chrono::steady_clock::now() < deadline) {
        display.xdotool({"key", "--window", box->id, "Return"});
        wait_until([&] { return window_gone(display, box->id); }, seconds(10));
      }
    } else {
      display.stop();
    }
    EXPECT_EQ(editor.wait(seconds(20)), std::optional<int>{c.status}) << editor.err();
    fs::permissions(autosave, fs::perms::owner_all);
    const std::string err = editor.err();
    EXPECT_EQ(count_of(err, said), 1u) << err;
    const std::size_t at = err.find(said);
    ASSERT_NE(at, std::string::npos);
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_TRUE(line.starts_with(said + autosave.string() + "/Trip ")) << line;
    EXPECT_TRUE(line.ends_with(std::string(".autosave.zinvo: ") + c.reason)) << line;
    if (c.signal == 0) {
      EXPECT_EQ(count_of(err, lost_display_line(display.name)), 1u) << err;
    }
    // Nothing new was written: the older file alone is offered, unchanged.
    const std::vector<RecoveryEntry> offered = scan_recovery(autosave);
    if (c.folder == Folder::Full) {
      EXPECT_TRUE(offered.empty());
    } else {
      ASSERT_EQ(offered.size(), 1u);
      EXPECT_EQ(offered[0].path, older);
      EXPECT_EQ(read_file(older), *project_to_json(test::project_with_clips("Trip", 2)));
    }
  }
}

// The "Save changes?" box, which SDL shows from a process it forks from the
// editor, takes the default action of each stop signal (a question nobody
// answered: the editor stays), and ends with the editor when that is
// killed. A zenity that fails at once stands in for SDL's second try with
// zenity once its own box has failed.
TEST_F(ShellProcess, TheSaveQuestionEndsByAStopSignalAndWithTheEditor) {
  const fs::path bin = make_temp_dir("failing-zenity");
  write_file(bin / "zenity", "#!/bin/sh\nexit 1\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string path_variable =
      "PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    OwnDisplay display;
    if (display.name.empty()) GTEST_SKIP() << "Xvfb did not start";
    const fs::path autosave = make_temp_dir("autosave");
    MarkedEditor marked = open_trip_and_add_a_marker(display, settings, autosave, {path_variable});
    Editor& editor = *marked.editor;
    ASSERT_FALSE(marked.window.empty()) << marked.failure << "\n" << editor.err();
    // The box of a close request.
    const auto box_process = [&]() -> std::optional<pid_t> {
      if (!display.wait_for_window_named("Zinvo", seconds(60))) return std::nullopt;
      const std::vector<pid_t> children = children_of(editor.pid);
      if (children.size() != 1) return std::nullopt;
      return children[0];
    };
    kill(editor.pid, SIGTERM);
    const std::optional<pid_t> box = box_process();
    ASSERT_TRUE(box) << editor.err();
    kill(*box, signal);
    EXPECT_TRUE(wait_until([&] { return process_ended(*box); }, seconds(10)));
    EXPECT_EQ(editor.wait(seconds(2)), std::nullopt) << editor.err();

    kill(editor.pid, SIGTERM);
    const std::optional<pid_t> again = box_process();
    ASSERT_TRUE(again) << editor.err();
    kill(editor.pid, SIGKILL);
    EXPECT_EQ(editor.wait(seconds(10)), std::optional<int>{128 + SIGKILL});
    EXPECT_TRUE(wait_until([&] { return process_ended(*again); }, seconds(10)));
  }
}

// A 1080p clip of 60 s, made once: its import runs for several seconds.
const fs::path& long_clip() {
  static const fs::path clip = [] {
    const fs::path path = make_temp_dir("long-media") / "long.mp4";
    const auto made =
        run_process({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f",
                     "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "60", "-c:v",
                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
  }();
  return clip;
}

// The staged files in `dir` (names ending in ".part").
std::vector<std::string> staged_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(".part"))
      names.push_back(it->path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Whether `dir` holds exactly one staged file, already written into.
bool one_staged_file_written(const fs::path& dir) {
  const std::vector<std::string> names = staged_in(dir);
  std::error_code ec;
  return names.size() == 1 && fs::file_size(dir / names[0], ec) > 0 && !ec;
}

// No end of the editor leaves a cache that an import was still writing in
// the media folder: Ctrl+Q or SIGTERM answered "No", SIGHUP (which keeps the
// work), the X server's end. A kill leaves it, and the next start reclaims
// it, but not the staged cache of a writer that still runs.
TEST_F(ShellProcess, NoEndDuringAnImportLeavesItsStagedCache) {
  const fs::path& media_file = long_clip();
  ASSERT_TRUE(fs::exists(media_file));
  enum class End { CtrlQ, Sigterm, Sighup, Server, Kill };
  struct Case {
    const char* what;
    End end;
    int status;
  };
  const Case cases[] = {{"Ctrl+Q, then No", End::CtrlQ, 0},
                        {"SIGTERM, then No", End::Sigterm, 0},
                        {"SIGHUP", End::Sighup, 128 + SIGHUP},
                        {"the X server's end", End::Server, 1},
                        {"a kill, then the next start", End::Kill, 128 + SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnDisplay display;
    if (display.name.empty()) GTEST_SKIP() << "Xvfb did not start";
    const fs::path home = make_temp_dir("import-home");
    const fs::path media = home / "data" / "Zinvo" / "media";
    const std::vector<std::string> homes{"HOME=" + home.string(),
                                         "XDG_DATA_HOME=" + (home / "data").string(),
                                         "XDG_CACHE_HOME=" + (home / "cache").string()};
    std::vector<std::string> env = homes;
    env.push_back("ZINVO_OPEN_TO=" + media_file.string());
    const fs::path autosave = make_temp_dir("autosave");
    MarkedEditor marked = open_trip_and_add_a_marker(display, settings, autosave, env);
    Editor& editor = *marked.editor;
    ASSERT_FALSE(marked.window.empty()) << marked.failure << "\n" << editor.err();
    // The import has begun once its staged cache is there; its first bytes
    // may take long.
    ASSERT_TRUE(press_until_shown(
        display, marked.window, "ctrl+i", [&] { return !staged_in(media).empty(); }, seconds(30)))
        << editor.err();
    ASSERT_TRUE(wait_until([&] { return one_staged_file_written(media); }, seconds(120)))
        << editor.err();
    const std::string staged = staged_in(media).front();
    switch (c.end) {
      case End::CtrlQ:
      case End::Sigterm: {
        if (c.end == End::CtrlQ) {
          ASSERT_TRUE(press_until_shown(display, marked.window, "ctrl+q", [&] {
            return display.wait_for_window_named("Zinvo", seconds(1)).has_value();
          })) << editor.err();
        } else {
          kill(editor.pid, SIGTERM);
        }
        const auto box = display.wait_for_window_named("Zinvo", seconds(60));
        ASSERT_TRUE(box) << editor.err();
        answer_no(display, *box);
        break;
      }
      case End::Sighup:
        kill(editor.pid, SIGHUP);
        break;
      case End::Server:
        display.stop();
        break;
      case End::Kill:
        kill(editor.pid, SIGKILL);
        break;
    }
    EXPECT_EQ(editor.wait(seconds(60)), std::optional<int>{c.status}) << editor.err();
    if (c.end != End::Kill) {
      EXPECT_EQ(staged_in(media), std::vector<std::string>{}) << editor.err();
      continue;
    }
    // The killed editor's cache stays until the next start, which also
    // finds one of a writer that runs (this test's process).
    EXPECT_EQ(staged_in(media), std::vector<std::string>{staged});
    const std::string live =
        "other-0123456789abcdef.znv." + std::to_string(::getpid()) + "-1-0badf00d.part";
    write_file(media / live, "still written");
    std::vector<std::string> next_env = homes;
    next_env.insert(next_env.end(),
                    {"ZINVO_SETTINGS=" + settings.string(),
                     "ZINVO_AUTOSAVE_DIR=" + autosave.string(), "DISPLAY=" + display.name});
    Editor next({}, next_env);
    ASSERT_GT(next.pid, 0);
    ASSERT_TRUE(editor_window(next.pid, seconds(120), display.env())) << next.err();
    EXPECT_EQ(staged_in(media), std::vector<std::string>{live});
  }
}

// The X server's end during an export removes the export's staged file, as
// a quit does.
TEST_F(ShellProcess, TheDisplaysEndDuringAnExportRemovesItsStagedFile) {
  OwnDisplay display;
  if (display.name.empty()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path home = home_with_long_project("export-home");
  const fs::path videos = home / "Videos";
  const std::string d = home.string();
  Editor editor({(home / "Land.zinvo").string(), "--export"},
                {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
                 "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
                 "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "DISPLAY=" + display.name});
  ASSERT_GT(editor.pid, 0);
  auto window = editor_window(editor.pid, seconds(120), display.env());
  ASSERT_TRUE(window) << editor.err();
  // The export window's Export button.
  display.xdotool({"mousemove", "--window", *window, "970", "690", "click", "1"});
  ASSERT_TRUE(wait_until([&] { return one_staged_file_written(videos); }, seconds(120)))
      << editor.err();
  display.stop();
  EXPECT_EQ(editor.wait(seconds(60)), std::optional<int>{1}) << editor.err();
  EXPECT_EQ(staged_in(videos), std::vector<std::string>{});
}

// A harness run that ends, or that a stop signal ends, while the import of
// a file still writes its cache leaves no staged cache behind.
TEST(HarnessProcess, AnEndDuringAnImportRemovesItsStagedCache) {
  const fs::path& clip = long_clip();
  ASSERT_TRUE(fs::exists(clip));
  for (const auto& [signal, status] : {std::pair{0, 0}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(signal);
    const fs::path home = make_temp_dir("shot-import");
    const fs::path media = home / "data" / "Zinvo" / "media";
    const std::string d = home.string();
    // Without a signal the run ends once its frames are drawn.
    std::vector<std::string> args{"--shot", (home / "out.png").string(), clip.string()};
    args.insert(args.end(), {"--script", signal != 0 ? "wait 100000" : "wait 60"});
    Editor editor(args,
                  {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
                   "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
                   "SDL_AUDIODRIVER=dummy", "DISPLAY="});
    ASSERT_GT(editor.pid, 0);
    ASSERT_TRUE(wait_until([&] { return one_staged_file_written(media); }, seconds(120)))
        << editor.err();
    if (signal != 0) kill(editor.pid, signal);
    EXPECT_EQ(editor.wait(seconds(60)), std::optional<int>{status}) << editor.err();
    // The import was cut short: no cache, and nothing staged of it.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(media))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zinvo
