// Every command that writes a file keeps the one rule of the file piece:
// through a link to a private file elsewhere the file is replaced with its
// mode kept and the link left as it is, and the staged file is private
// from the moment it is made; a device node is written in place; a pipe is
// refused by the commands whose files must seek; an output that is the
// command's own input is refused; and what a killed run left beside the
// target goes with the next run, unless the run reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libavformat/version_major.h>
#include <libavutil/macros.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ios>
#include <optional>
#include <string>
#include <vector>

#include "cli_util.hpp"

using namespace zinvo;
using namespace zinvo::cli_test;
namespace fs = std::filesystem;

namespace {

// The inputs every command here reads, made once: a y4m clip, its
// container, and a short H.264 file from Debian's ffmpeg.
struct Inputs {
  fs::path dir, y4m, znv, mp4;
};
const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs i;
    i.dir = zinvo::testing::make_temp_dir("writers-in");
    i.y4m = i.dir / "clip.y4m";
    i.znv = i.dir / "clip.znv";
    i.mp4 = i.dir / "clip.mp4";
    zinvo::testing::write_file(i.y4m, make_y4m(64, 48, 3, "420jpeg"));
    EXPECT_EQ(run_cli({"encode", i.y4m.string(), i.znv.string()}).status, 0);
    const auto made = zinvo::testing::run_process(
        {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
         "-i", "testsrc2=size=64x48:rate=25", "-t", "0.4", "-c:v", "libx264", "-preset",
         "ultrafast", i.mp4.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    return i;
  }();
  return in;
}

struct Writer {
  const char* name;
  std::function<std::vector<std::string>(const std::string& out)> args;
  bool seeks;  // the file is written back into: a pipe is refused
};

std::vector<Writer> writers() {
  const Inputs& in = inputs();
  return {
      {"encode",
       [&](const std::string& o) {
         return std::vector<std::string>{"encode", in.y4m, o};
       },
       true},
      {"decode",
       [&](const std::string& o) {
         return std::vector<std::string>{"decode", in.znv, o};
       },
       false},
      {"ingest",
       [&](const std::string& o) {
         return std::vector<std::string>{"ingest", in.mp4, o};
       },
       true},
      {"export",
       [&](const std::string& o) {
         return std::vector<std::string>{"export", in.znv, o};
       },
       true},
      {"timeline-export",
       [&](const std::string& o) {
         return std::vector<std::string>{"timeline-export", in.znv, o, "--mbps", "2"};
       },
       true},
      {"render-frame",
       [&](const std::string& o) {
         return std::vector<std::string>{"render-frame", in.znv, "1", o};
       },
       false},
  };
}

// The mode the first staged file ("*.part") in `dir` had when it
// appeared, while zinvo_cli ran with `args` under ptrace: every thread of
// it stops at each system call's entry and exit, and `dir` is looked at in
// every stop, so the file is seen at the latest while the thread that made
// it waits at the end of the call that made it, before any later call of
// that thread could change its mode. The program is killed once the file
// is seen; nothing when it never appeared.
std::optional<mode_t> staged_mode_at_creation(std::vector<std::string> args, const fs::path& dir) {
  args.insert(args.begin(), ZINVO_CLI_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::umask(022);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto look = [&]() -> std::optional<mode_t> {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      if (it->path().extension() == ".part" && ::lstat(it->path().c_str(), &st) == 0)
        return st.st_mode & 07777;
    }
    return std::nullopt;
  };
  std::optional<mode_t> seen;
  bool first = true;
  for (;;) {
    int status = 0;
    const pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == pid) break;
      continue;
    }
    if (first) {
      // Stopped at its exec: trace its threads and tell system calls apart.
      first = false;
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
    }
    if (!seen) seen = look();
    if (seen) {
      ::kill(pid, SIGKILL);
      continue;
    }
    // A system call, an event or a new thread's first stop resumes as it
    // was; any other signal is handed on.
    const int sig = WSTOPSIG(status);
    const bool ours = sig == (SIGTRAP | 0x80) || sig == SIGTRAP || sig == SIGSTOP;
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, ours ? 0 : sig);
  }
  return seen;
}

}  // namespace

// Through a link to a private file in another folder: the file the link
// names is replaced, keeps its mode 600, and the link stays; nothing else
// is left in either folder.
TEST(Writers, ALinkToAPrivateFileIsWrittenThroughWithItsModeKept) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    const fs::path dir = zinvo::testing::make_temp_dir(std::string("writers-") + w.name);
    fs::create_directories(dir / "far");
    fs::create_directories(dir / "here");
    const fs::path real = dir / "far" / "real", link = dir / "here" / "link";
    zinvo::testing::write_file(real, "old");
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    fs::create_symlink(real, link);
    const auto r = run_cli(w.args(link.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(zinvo::testing::read_file(real), "old");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(listing(dir / "far"), std::vector<std::string>{"real"});
    EXPECT_EQ(listing(dir / "here"), std::vector<std::string>{"link"});
  }
}

// A FIFO at the output: the commands whose files are written back into
// refuse it before writing anything, and it stays a FIFO.
TEST(Writers, APipeIsRefusedWhereTheFileMustSeek) {
  for (const Writer& w : writers()) {
    if (!w.seeks) continue;
    SCOPED_TRACE(w.name);
    const fs::path dir = zinvo::testing::make_temp_dir(std::string("writers-fifo-") + w.name);
    ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0600), 0);
    const auto r = run_cli(w.args((dir / "out").string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("output cannot seek (a pipe or terminal)\n"), std::string::npos) << r.err;
    EXPECT_EQ(fs::symlink_status(dir / "out").type(), fs::file_type::fifo);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"out"});
  }
}

// ingest to a device node (a null device made in the test's folder) writes
// into it and leaves it a device; to a folder, or a link to one, it fails
// and leaves it alone.
TEST(Writers, IngestWritesADeviceInPlaceAndRefusesAFolder) {
  const fs::path dir = zinvo::testing::make_temp_dir("writers-ingest");
  const fs::path mp4 = inputs().mp4;
  if (::mknod((dir / "nul").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    const auto r = run_cli({"ingest", mp4.string(), (dir / "nul").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::symlink_status(dir / "nul").type(), fs::file_type::character);
  }
  fs::create_directories(dir / "folder");
  fs::create_symlink("folder", dir / "to-folder");
  for (const char* name : {"folder", "to-folder"}) {
    const auto r = run_cli({"ingest", mp4.string(), (dir / name).string()});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err.substr(r.err.rfind("error: ")), "error: io: Is a directory\n") << name;
  }
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_TRUE(fs::is_symlink(dir / "to-folder"));
}

// The staged file of an ingest killed two hours ago goes with the next
// ingest to the same output; those of other outputs stay.
TEST(Writers, IngestReclaimsTheStagedFileOfAKilledRun) {
  const fs::path dir = zinvo::testing::make_temp_dir("writers-reclaim");
  const std::string killed = "out.znv.999999999-1-0badf00d.part",
                    other = "other.znv.999999999-1-0badf00d.part";
  for (const std::string& name : {killed, other}) {
    zinvo::testing::write_file(dir / name, "half");
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  const auto r = run_cli({"ingest", inputs().mp4.string(), (dir / "out.znv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(dir), (std::vector<std::string>{other, "out.znv"}));
}

// A private file's replacement is private from the moment it is made: the
// staged file exists with no bit for group or others before it is given the
// replaced file's owner, group and mode, so no other user can open it and
// keep a descriptor to the new contents.
TEST(Writers, TheStagedFileOfAPrivateFileIsPrivateWhenMade) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    const fs::path dir = zinvo::testing::make_temp_dir(std::string("writers-private-") + w.name);
    const fs::path out = dir / "out";
    zinvo::testing::write_file(out, "old");
    ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
    const auto mode = staged_mode_at_creation(w.args(out.string()), dir);
    ASSERT_TRUE(mode) << "no staged file appeared";
    EXPECT_EQ(*mode & 077, 0u) << std::oct << *mode;
  }
}

// An output that is the same file as the command's input, by its name, a
// link to it or a second hard link, is refused before anything is written:
// the input stays as it was and nothing is left beside it.
TEST(Writers, AnOutputThatIsTheInputIsRefused) {
  const Inputs& in = inputs();
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    const fs::path dir = zinvo::testing::make_temp_dir(std::string("writers-same-") + w.name);
    // The writer's input, copied here: the copy is what the output names.
    std::vector<std::string> args = w.args("OUT");
    std::string input;
    for (std::string& a : args)
      for (const fs::path& shared : {in.y4m, in.znv, in.mp4})
        if (a == shared.string()) {
          fs::copy_file(shared, dir / shared.filename());
          a = input = (dir / shared.filename()).string();
        }
    ASSERT_FALSE(input.empty());
    const std::string bytes = zinvo::testing::read_file(input);
    fs::create_symlink(fs::path(input).filename(), dir / "link");
    fs::create_hard_link(input, dir / "hard");
    const std::vector<std::string> before = listing(dir);
    for (const std::string& out : {input, (dir / "link").string(), (dir / "hard").string()}) {
      SCOPED_TRACE(out);
      std::vector<std::string> run = args;
      std::replace(run.begin(), run.end(), std::string("OUT"), out);
      const auto r = run_cli(run);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "error: output is the same file as input " + input + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(zinvo::testing::read_file(input) == bytes);
      EXPECT_EQ(listing(dir), before);
    }
  }
}

// A file that the input reads without the command line naming it (a
// playlist's entry) is no leftover while it is read, whatever its name: an
// ingest of a list naming the staged form of its output reads all of it and
// keeps it, through either back end (the in-process reader, or ffmpeg
// children once the media libraries cannot load), while a real leftover
// beside it still goes.
TEST(Writers, AFileTheInputsListNamesIsKept) {
  const fs::path dir = zinvo::testing::make_temp_dir("writers-listed");
  const std::string salvaged = "out.znv.999999999-1-0badf00d.part",
                    leftover = "out.znv.999999999-2-0badf00d.part";
  const auto made = zinvo::testing::run_process(
      {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
       "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi", "-i", "sine=frequency=440",
       "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", "-f",
       "matroska", (dir / "made.mkv").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  // What ffmpeg itself decodes of the list.
  zinvo::testing::write_file(dir / "list.ffconcat", "ffconcat version 1.0\nfile " + salvaged + "\n");
  fs::copy_file(dir / "made.mkv", dir / salvaged);
  const auto counted = zinvo::testing::run_process(
      {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=nb_read_frames", "-of", "csv=p=0", (dir / "list.ffconcat").string()});
  ASSERT_EQ(counted.status, 0) << counted.err;
  const std::string frames = counted.out.substr(0, counted.out.find_first_of("\r\n"));
  ASSERT_EQ(frames, "100");
  // The pipe is forced by an empty file in the place of the media library,
  // which fails its loading; ffmpeg itself starts without it.
  const fs::path no_libraries = dir / "no-libraries";
  fs::create_directories(no_libraries);
  zinvo::testing::write_file(no_libraries / "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), "");
  const fs::path ffmpeg = dir / "ffmpeg";
  for (const char* program : {"ffmpeg", "ffprobe"}) {
    zinvo::testing::write_file(dir / program, std::string("#!/bin/sh\nunset LD_LIBRARY_PATH\nexec /usr/bin/") +
                                                  program + " \"$@\"\n");
    fs::permissions(dir / program, fs::perms::owner_all);
  }
  const struct {
    const char* backend;
    std::vector<std::string> env;
  } cases[] = {
      {"Media Foundation", {}},
      {"ffmpeg", {"LD_LIBRARY_PATH=" + no_libraries.string(), "ZINVO_FFMPEG=" + ffmpeg.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend);
    fs::remove(dir / "out.znv");
    fs::copy_file(dir / "made.mkv", dir / salvaged, fs::copy_options::overwrite_existing);
    zinvo::testing::write_file(dir / leftover, "half");
    fs::last_write_time(dir / leftover, fs::file_time_type::clock::now() - std::chrono::hours(2));
    const auto r =
        run_cli({"ingest", (dir / "list.ffconcat").string(), (dir / "out.znv").string()}, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("[") + c.backend), std::string::npos) << r.out;
    // All 4 s of the sound too, at 48 kHz: an ffmpeg child that starts on
    // the sound after the container was made still finds the file.
    EXPECT_NE(r.out.find("ingested " + frames + " frames + 192000 audio samples"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(zinvo::testing::read_file(dir / salvaged) ==
                zinvo::testing::read_file(dir / "made.mkv"));
    EXPECT_FALSE(fs::exists(dir / leftover));
  }
}

// A command's input named as the staged form of its output (a killed run's
// file, salvaged) is read and kept, also when named through a link; a real
// leftover beside it still goes.
TEST(Writers, AnInputNamedAsTheOutputsStagedFileIsKept) {
  const Inputs& in = inputs();
  const struct {
    const char* word;
    fs::path input;
    const char* output;
  } cases[] = {
      {"encode", in.y4m, "out.znv"},          {"decode", in.znv, "out.y4m"},
      {"ingest", in.mp4, "out.znv"},          {"export", in.znv, "out.mp4"},
      {"timeline-export", in.znv, "out.mp4"}, {"render-frame", in.znv, "out.png"},
  };
  for (const auto& c : cases) {
    for (const bool through_link : {false, true}) {
      SCOPED_TRACE(std::string(c.word) + (through_link ? " through a link" : ""));
      const fs::path dir = zinvo::testing::make_temp_dir("writers-salvaged");
      const std::string salvaged = std::string(c.output) + ".999999999-1-0badf00d.part",
                        leftover = std::string(c.output) + ".999999999-2-0badf00d.part";
      fs::copy_file(c.input, dir / salvaged);
      zinvo::testing::write_file(dir / leftover, "half");
      fs::last_write_time(dir / leftover,
                          fs::file_time_type::clock::now() - std::chrono::hours(2));
      fs::path named = dir / salvaged;
      if (through_link) {
        fs::create_directories(dir / "elsewhere");
        named = dir / "elsewhere" / "input";
        fs::create_symlink(dir / salvaged, named);
      }
      std::vector<std::string> args = {c.word, named.string()};
      if (std::string(c.word) == "render-frame") args.push_back("1");
      args.push_back((dir / c.output).string());
      const auto r = run_cli(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(zinvo::testing::read_file(dir / salvaged), zinvo::testing::read_file(c.input));
      EXPECT_TRUE(fs::exists(dir / c.output));
      EXPECT_FALSE(fs::exists(dir / leftover));
    }
  }
}
