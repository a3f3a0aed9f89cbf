// File dialogs and the file manager, through stand-in zenity, xdg-open and
// ffmpeg scripts first on PATH that log their arguments and open descriptors
// and give canned answers; and one run of the real zenity on a private X
// server, closed with the Escape key.
#include "zinvo/app/dialog.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/process.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Args = std::vector<std::string>;
using Paths = std::vector<fs::path>;

const DialogFilter kMedia{
    "Media",
    "*.mp4;*.mov;*.m4v;*.mkv;*.webm;*.avi;*.wmv;*.mts;*.m2ts;*.ts;*.znv;*.mp3;*.m4a;*.wav;*.aac;*."
    "flac;*.ogg;*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp;*.tiff;*.tif;*.ico;*.tga;*.qoi;*.pnm;*.ppm;*."
    "pgm;*.pbm;*.dds;*.ff"};
const DialogFilter kProject{"Zinvo project", "*.zinvo"};
const char* const kMediaArgument =
    "--file-filter=Media | *.[mM][pP]4 *.[mM][oO][vV] *.[mM]4[vV] *.[mM][kK][vV] "
    "*.[wW][eE][bB][mM] "
    "*.[aA][vV][iI] *.[wW][mM][vV] *.[mM][tT][sS] *.[mM]2[tT][sS] *.[tT][sS] *.[zZ][nN][vV] "
    "*.[mM][pP]3 *.[mM]4[aA] *.[wW][aA][vV] *.[aA][aA][cC] *.[fF][lL][aA][cC] *.[oO][gG][gG] "
    "*.[pP][nN][gG] *.[jJ][pP][gG] *.[jJ][pP][eE][gG] *.[gG][iI][fF] *.[bB][mM][pP] "
    "*.[wW][eE][bB][pP] *.[tT][iI][fF][fF] *.[tT][iI][fF] *.[iI][cC][oO] *.[tT][gG][aA] "
    "*.[qQ][oO][iI] *.[pP][nN][mM] *.[pP][pP][mM] *.[pP][gG][mM] *.[pP][bB][mM] *.[dD][dD][sS] "
    "*.[fF][fF]";
const char* const kProjectArgument = "--file-filter=Zinvo project | *.[zZ][iI][nN][vV][oO]";

// Sets (or, for null, unsets) one environment variable for a scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The descriptors 3 and up in an `ls -l /proc/self/fd` listing, as "N -> TARGET",
// leaving out ls's own handle on the folder it lists.
Args foreign_descriptors(const std::string& listing) {
  Args found;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto space = line.rfind(' ', arrow - 1);
    const int fd = std::stoi(line.substr(space + 1, arrow - space - 1));
    const std::string target = line.substr(arrow + 4);
    if (fd < 3 || (target.starts_with("/proc/") && target.ends_with("/fd"))) continue;
    found.push_back(line.substr(space + 1));
  }
  return found;
}

Args split_nul(const std::string& bytes) {
  Args args;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  return args;
}

// Waits until `done` holds, for at most `limit`.
bool eventually(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The processes whose parent is this test process (zombies included).
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = testing::read_file(entry.path() / "stat");
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid()) children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
}

// A folder of stand-ins first on PATH. Call i of zenity logs its arguments
// (NUL-terminated) to argsI, its descriptors to fdsI and its process to pidI;
// then, when waitI exists, it waits (as a dialog nobody answers), else it
// prints answerI and exits with statusI (1 when absent). Each xdg-open logs
// to open.PID and open-fds.PID.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = dir_.string();
    testing::write_file(dir_ / "zenity", "#!/bin/sh\nPATH=/usr/bin:/bin\nd='" + d + R"('
i=$(cat "$d/count" 2>/dev/null || echo 0)
echo $((i + 1)) > "$d/count"
ls -l /proc/self/fd > "$d/fds$i"
printf '%s\0' "$@" > "$d/args$i"
echo $$ > "$d/pid$i"
[ -f "$d/wait$i" ] && exec sleep 600
[ -f "$d/answer$i" ] && cat "$d/answer$i"
exit $(cat "$d/status$i" 2>/dev/null || echo 1)
)");
    testing::write_file(dir_ / "xdg-open", "#!/bin/sh\nPATH=/usr/bin:/bin\nd='" + d + R"('
ls -l /proc/self/fd > "$d/open-fds.$$"
printf '%s\0' "$@" > "$d/tmp.$$" && mv "$d/tmp.$$" "$d/open.$$"
)");
    for (const char* name : {"zenity", "xdg-open"})
      fs::permissions(dir_ / name, fs::perms::owner_all);
  }

  // Gives zenity call `i` an answer on standard output and an exit status.
  void answer(int i, const std::string& out, int status = 0) {
    testing::write_file(dir_ / ("answer" + std::to_string(i)), out);
    testing::write_file(dir_ / ("status" + std::to_string(i)), std::to_string(status));
  }
  int zenity_calls() const {
    return fs::exists(dir_ / "count") ? std::stoi(testing::read_file(dir_ / "count")) : 0;
  }
  Args zenity_args(int i) const {
    return split_nul(testing::read_file(dir_ / ("args" + std::to_string(i))));
  }
  // The logs of every xdg-open run so far ("open" or "open-fds").
  std::vector<std::string> opened(const std::string& log = "open") const {
    std::vector<std::string> logs;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with(log + "."))
        logs.push_back(testing::read_file(e.path()));
    return logs;
  }

  const fs::path dir_ = testing::make_temp_dir("stubs");
  EnvVar path_{"PATH", dir_.c_str()};
  EnvVar open_to_{"ZINVO_OPEN_TO", nullptr};
  EnvVar save_to_{"ZINVO_SAVE_TO", nullptr};
};

TEST_F(Dialogs, OverridesAnswerWithoutAChild) {
  const fs::path existing = dir_ / "there.zinvo";
  testing::write_file(existing, "x");
  struct Case {
    const char* open_to;
    Paths expect;
  };
  for (const Case& c : {Case{"a;b", {"a", "b"}}, Case{"a;", {"a", ""}}, Case{"", {""}},
                        Case{";/x y;\xff\xfe", {"", "/x y", "\xff\xfe"}}}) {
    EnvVar v("ZINVO_OPEN_TO", c.open_to);
    EXPECT_EQ(dialog::pick_open_paths("Import media", kMedia, true), c.expect) << c.open_to;
    EXPECT_EQ(dialog::pick_open_paths("Open project", kProject, false), c.expect) << c.open_to;
  }
  for (const std::string& to :
       {existing.string(), std::string("/no/such/dir/a;b"), std::string("\xff")}) {
    EnvVar v("ZINVO_SAVE_TO", to.c_str());
    EXPECT_EQ(dialog::pick_save_path("Save project", kProject, "p.zinvo", "zinvo"), fs::path(to));
  }
  EXPECT_EQ(zenity_calls(), 0);
}

TEST_F(Dialogs, ArgumentsAndChosenPaths) {
  // Import media: several files, one name with a space, one with a newline.
  answer(0, "/m/a b.mp4\n/m/new\nline.MOV\n");
  EXPECT_EQ(dialog::pick_open_paths("Import media", kMedia, true),
            (Paths{"/m/a b.mp4", "/m/new\nline.MOV"}));
  EXPECT_THAT(zenity_args(0), ElementsAre("--file-selection", "--title=Import media",
                                          kMediaArgument, "--multiple", "--separator=\n"));
  // Open project: one file, whose name may hold a newline too.
  answer(1, "/p/two\nlines.zinvo\n");
  EXPECT_EQ(dialog::pick_open_paths("Open project", kProject, false),
            (Paths{"/p/two\nlines.zinvo"}));
  EXPECT_THAT(zenity_args(1),
              ElementsAre("--file-selection", "--title=Open project", kProjectArgument));
  // Save project: the proposed name; a chosen name with an extension is kept.
  answer(2, "/p/My film.zinvo\n");
  EXPECT_EQ(dialog::pick_save_path("Save project", kProject, "My film.zinvo", "zinvo"),
            fs::path("/p/My film.zinvo"));
  EXPECT_THAT(zenity_args(2),
              ElementsAre("--file-selection", "--save", "--confirm-overwrite",
                          "--title=Save project", "--filename=My film.zinvo", kProjectArgument));
  // No proposed name: no --filename at all.
  answer(3, "/p/x.png\n");
  EXPECT_EQ(dialog::pick_save_path("Export still", {"PNG image", "*.png;"}, "", "png"),
            fs::path("/p/x.png"));
  EXPECT_THAT(zenity_args(3),
              ElementsAre("--file-selection", "--save", "--confirm-overwrite",
                          "--title=Export still", "--file-filter=PNG image | *.[pP][nN][gG]"));
  EXPECT_EQ(zenity_calls(), 4);
}

TEST_F(Dialogs, NothingChosen) {
  struct Case {
    const char* what;
    std::optional<int> status;  // none: zenity is not on PATH
    std::string out;
  };
  const fs::path empty = testing::make_temp_dir("empty");
  for (const Case& c : {Case{"cancel", 1, ""}, Case{"status 5", 5, "/a.zinvo\n"},
                        Case{"empty choice", 0, ""}, Case{"zenity absent", std::nullopt, ""}}) {
    std::optional<EnvVar> no_zenity;
    if (!c.status)
      no_zenity.emplace("PATH", empty.c_str());
    else
      for (int i : {0, 1}) answer(i, c.out, *c.status);
    EXPECT_THAT(dialog::pick_open_paths("Open project", kProject, true), IsEmpty()) << c.what;
    EXPECT_EQ(dialog::pick_save_path("Save project", kProject, "a.zinvo", "zinvo"), std::nullopt)
        << c.what;
    fs::remove(dir_ / "count");
  }
}

TEST_F(Dialogs, DefaultExtensionAsksAgainForAnExistingFile) {
  const fs::path folder = testing::make_temp_dir("save");
  testing::write_file(folder / "taken.zinvo", "old");
  fs::create_symlink(folder / "nowhere", folder / "dangling.zinvo");
  struct Case {
    std::string chosen;
    std::optional<int> question;  // the answer to the second question, when it is asked
    std::optional<fs::path> expect;
  };
  for (const Case& c : {Case{"fresh", std::nullopt, folder / "fresh.zinvo"},
                        Case{"taken", 0, folder / "taken.zinvo"}, Case{"taken", 1, std::nullopt},
                        Case{"dangling", 1, std::nullopt},
                        Case{"taken.zinvo", std::nullopt, folder / "taken.zinvo"},
                        Case{"name.", std::nullopt, folder / "name."}}) {
    fs::remove(dir_ / "count");
    answer(0, (folder / c.chosen).string() + "\n");
    if (c.question) answer(1, "", *c.question);
    EXPECT_EQ(dialog::pick_save_path("Save project", kProject, "x.zinvo", "zinvo"), c.expect)
        << c.chosen;
    ASSERT_EQ(zenity_calls(), c.question ? 2 : 1) << c.chosen;
    if (c.question) {
      EXPECT_THAT(zenity_args(1),
                  ElementsAre("--question", "--title=Save project", "--no-markup",
                              "--text=A file named \"" + c.chosen +
                                  ".zinvo\" already exists. Do you want to replace it?"));
    }
  }
}

TEST_F(Dialogs, FileManagerOpensFoldersAndLeavesNoZombie) {
  const fs::path root = testing::make_temp_dir("fm");
  dialog::reveal_in_explorer(root / "clip one.mp4");
  ASSERT_TRUE(eventually([&] { return opened().size() == 1; }));
  EXPECT_THAT(split_nul(opened()[0]), ElementsAre(root.string()));

  const fs::path nested = root / "a" / "b c" / "d";
  dialog::open_in_explorer(nested);
  EXPECT_TRUE(fs::is_directory(nested));
  ASSERT_TRUE(eventually([&] { return opened().size() == 2; }));

  // A relative path reaches xdg-open absolute, never as an option.
  const fs::path cwd = fs::current_path();
  fs::current_path(root);
  dialog::open_in_explorer("-n");
  fs::current_path(cwd);
  ASSERT_TRUE(eventually([&] { return opened().size() == 3; }));
  std::vector<Args> all;
  for (const auto& log : opened()) all.push_back(split_nul(log));
  EXPECT_THAT(all, ::testing::UnorderedElementsAre(Args{root.string()}, Args{nested.string()},
                                                   Args{(root / "-n").string()}));

  for (int i = 0; i < 40; ++i) dialog::reveal_in_explorer(root / "x.mp4");
  ASSERT_TRUE(eventually([&] { return opened().size() == 43; }));
  EXPECT_TRUE(eventually([] { return own_children().empty(); }))
      << "children left: " << ::testing::PrintToString(own_children());
}

// What the program's watch names ends a dialog that nobody answers: a stop
// (a readable descriptor) or the display's connection hanging up. The
// dialog's program is killed and reaped, the hook of what ended it is called
// once (the display's first), and nothing is chosen. Either one that came
// before keeps the dialog from showing at all.
TEST_F(Dialogs, TheWatchEndsADialogNobodyAnswers) {
  enum class Then { Stop, LoseDisplay, Both };
  struct Case {
    const char* what;
    bool open_first;  // the dialog is open when `then` happens, else it happens before
    Then then;
    int shown;  // zenity calls
    bool display_lost;
  };
  const Case cases[] = {
      {"stop while open", true, Then::Stop, 1, false},
      {"display lost while open", true, Then::LoseDisplay, 1, true},
      {"stop before", false, Then::Stop, 0, false},
      {"display lost before", false, Then::LoseDisplay, 0, true},
      {"both before", false, Then::Both, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "count");
    testing::write_file(dir_ / "wait0", "");
    int stop[2], display[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, display), 0);
    int stopped = 0, lost = 0;
    dialog::set_dialog_watch({stop[0], [&] { ++stopped; }, display[0], [&] { ++lost; }});
    const auto then = [&] {
      if (c.then != Then::LoseDisplay) ASSERT_EQ(::write(stop[1], "s", 1), 1);
      if (c.then != Then::Stop) ::close(std::exchange(display[1], -1));
    };
    std::thread later;
    if (c.open_first) {
      later = std::thread([&] {
        if (eventually([&] { return fs::exists(dir_ / "pid0"); })) then();
      });
    } else {
      then();
    }
    const auto chosen = dialog::pick_save_path("Export still", {"PNG image", "*.png"}, "", "png");
    if (later.joinable()) later.join();
    dialog::set_dialog_watch({});
    EXPECT_EQ(chosen, std::nullopt);
    EXPECT_EQ(zenity_calls(), c.shown);
    EXPECT_EQ(stopped, c.display_lost ? 0 : 1);
    EXPECT_EQ(lost, c.display_lost ? 1 : 0);
    if (c.shown > 0) {
      const std::string pid = testing::read_file(dir_ / "pid0");
      EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n')))) << "left: " << pid;
    }
    for (const int fd : {stop[0], stop[1], display[0], display[1]})
      if (fd >= 0) ::close(fd);
    fs::remove(dir_ / "pid0");
  }
}

TEST_F(Dialogs, ChildrenStartWithOnlyTheStandardDescriptors) {
  // Files of ours that a child could inherit: one opened without
  // close-on-exec, and a lock file held with flock.
  const fs::path held = dir_ / "held.txt", lock = dir_ / "recovery.lock";
  const int plain = ::open(held.c_str(), O_RDWR | O_CREAT, 0600);
  const int locked = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(plain, 0);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);

  // The media pipe's first child is the ffprobe beside its ffmpeg.
  for (const char* program : {"ffmpeg", "ffprobe"}) {
    testing::write_file(dir_ / program, "#!/bin/sh\nPATH=/usr/bin:/bin\nls -l /proc/self/fd > '" +
                                            (dir_ / "ffmpeg-fds").string() + "'\nexit 1\n");
    fs::permissions(dir_ / program, fs::perms::owner_all);
  }
  struct Case {
    const char* child;
    std::function<void()> run;
    std::function<std::string()> listing;
  };
  const Case cases[] = {
      {"zenity", [] { dialog::pick_open_paths("Open project", kProject, false); },
       [&] { return testing::read_file(dir_ / "fds0"); }},
      {"xdg-open",
       [&] {
         dialog::reveal_in_explorer(held);
         EXPECT_TRUE(eventually([&] { return !opened().empty(); }));
       },
       [&] { return opened("open-fds").at(0); }},
      {"ffmpeg",
       [&] {
         EnvVar ffmpeg("ZINVO_FFMPEG", (dir_ / "ffmpeg").c_str());
         EXPECT_FALSE(FfmpegSource::open(held));
       },
       [&] { return testing::read_file(dir_ / "ffmpeg-fds"); }},
  };
  for (const Case& c : cases) {
    c.run();
    const std::string listing = c.listing();
    EXPECT_THAT(listing, ::testing::HasSubstr(" 2 -> ")) << c.child;
    EXPECT_THAT(foreign_descriptors(listing), IsEmpty()) << c.child << ":\n" << listing;
  }
  ::close(plain);
  ::close(locked);
}

// The real zenity on an X server of its own, closed with Escape: nothing is
// chosen. Skipped where zenity, xdotool or Xvfb is not installed.
TEST(DialogsOnScreen, EscapeClosesTheRealDialog) {
  for (const char* program : {"/usr/bin/zenity", "/usr/bin/xdotool", "/usr/bin/Xvfb"})
    if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
  EnvVar open_to("ZINVO_OPEN_TO", nullptr);

  // Xvfb picks a free display and writes its number to standard output.
  // Without -noreset the server resets whenever its last client leaves: an
  // xdotool search that ends before zenity has connected would then refuse
  // zenity's connection ("cannot open display"), and zenity would end
  // without a window.
  const Args xvfb = {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                     "-noreset",      "-screen",    "0", "800x600x24"};
  process::SpawnOptions options;
  options.out = process::Output::Pipe;
  options.err = process::Output::Discard;
  auto server = process::spawn(xvfb, options);
  ASSERT_TRUE(server) << server.error();
  std::string number;
  char c = 0;
  while (::read(server->out_fd(), &c, 1) == 1 && c != '\n') number += c;
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string display = ":" + number;
  EnvVar env_display("DISPLAY", display.c_str());
  EnvVar no_wayland("WAYLAND_DISPLAY", nullptr);

  const std::string title = "Zinvo dialog smoke test";
  Paths chosen = {"not yet"};
  std::atomic<bool> finished{false};
  std::thread shown([&] {
    chosen = dialog::pick_open_paths(title, kMedia, true);
    finished = true;
  });
  const auto xdotool = [&](const Args& args) {
    Args argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_process(argv, {}, {"DISPLAY=" + display});
  };
  // Escape reaches the dialog once it is mapped and has the focus; it is
  // sent again until the dialog is gone. The window is looked for as long
  // and as often as the other window tests look for theirs.
  bool seen = false;
  const bool closed = eventually(
      [&] {
        if (finished) return true;
        const auto found = xdotool({"search", "--onlyvisible", "--name", title});
        std::istringstream ids(found.out);
        std::string id;
        if (found.status == 0 && ids >> id) {
          seen = true;
          xdotool({"windowfocus", id});
          xdotool({"key", "Escape"});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
      },
      std::chrono::seconds(120));
  if (!closed) ::kill(server->pid(), SIGTERM);  // zenity then fails and the thread ends
  shown.join();
  ::kill(server->pid(), SIGTERM);  // lets the server remove its lock and socket
  (void)server->wait();
  EXPECT_TRUE(seen) << "the dialog never showed";
  EXPECT_TRUE(closed);
  EXPECT_THAT(chosen, IsEmpty());
}

}  // namespace
}  // namespace zinvo
