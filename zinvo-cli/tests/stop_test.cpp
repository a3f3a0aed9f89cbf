// encode and decode stop when asked and when their output fails, whatever
// their reading thread waits on: process tests with a producer that pauses
// (a FIFO the test writes a few frames into, then holds open) and with
// SIGINT, SIGTERM and SIGHUP (the terminal closed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_util.hpp"

extern char** environ;

using namespace zinvo;
using namespace zinvo::cli_test;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `ready` holds, for at most `limit`.
bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// zinvo_cli run as a child with its output and errors in files of `dir`,
// the signals it is sent at their default action; killed if the test ends
// before it does.
class Child {
 public:
  // `env`: "NAME=value" entries that replace or add to our environment.
  Child(const std::vector<std::string>& args, const fs::path& dir,
        const std::vector<std::string>& env = {})
      : err_(dir / "stderr.txt") {
    std::vector<std::string> argv = {ZINVO_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    std::vector<std::string> vars = env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      const auto named = [&](const std::string& v) {
        return v.substr(0, v.find('=')) == var.substr(0, var.find('='));
      };
      if (std::none_of(env.begin(), env.end(), named)) vars.push_back(var);
    }
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, raw[0], &actions, &attr, raw.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    EXPECT_GT(pid_, 0);
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // Whether the child catches SIGINT, SIGTERM and SIGHUP yet (its handlers are
  // installed once its command starts): a signal before that would end it
  // by the default action, not by its own stop.
  bool catches_stop_signals() const {
    const std::string status =
        zinvo::testing::read_file("/proc/" + std::to_string(pid_) + "/status");
    const std::size_t at = status.find("SigCgt:");
    if (at == std::string::npos) return false;
    const unsigned long long caught = std::stoull(status.substr(at + 7), nullptr, 16);
    return (caught >> (SIGINT - 1) & 1) != 0 && (caught >> (SIGTERM - 1) & 1) != 0 &&
           (caught >> (SIGHUP - 1) & 1) != 0;
  }
  // The exit status (128 + the signal's number when a signal ended it), or
  // nothing when the child still runs after `limit`.
  std::optional<int> wait(std::chrono::seconds limit) {
    wait_until(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
          return true;
        },
        limit);
    return status_;
  }
  std::string err() const { return zinvo::testing::read_file(err_); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path err_;
};

// A y4m producer that pauses: a FIFO in the test's folder, open for writing
// here for as long as the test runs, so the reader never sees its end.
class PausingPipe {
 public:
  explicit PausingPipe(const fs::path& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Read and write: opening never waits for the reader.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~PausingPipe() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    ::close(fd_);
  }
  // Writes `bytes` in the background (the pipe holds less than a frame) as
  // the reader takes them, until all are in or the pipe is dropped.
  void write_async(std::string bytes) {
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      std::size_t done = 0;
      while (done < bytes.size() && !stop_) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
      }
      written_ = done == bytes.size();
    });
  }
  bool all_written() const { return written_; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false}, written_{false};
  std::thread writer_;
};

bool has_part_file(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".part") return true;
  return false;
}

// A y4m clip of `frames` frames of noise, which no coder makes small.
std::string noise_y4m(unsigned w, unsigned h, int frames) {
  std::string out =
      "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 C420jpeg\n";
  std::mt19937 rng(7);
  const std::size_t bytes = std::size_t{w} * h * 3 / 2;
  for (int f = 0; f < frames; ++f) {
    out += "FRAME\n";
    for (std::size_t i = 0; i < bytes; ++i) out += static_cast<char>(rng());
  }
  return out;
}

constexpr auto kLimit = std::chrono::seconds(60);

}  // namespace

// SIGINT, SIGTERM or SIGHUP while encode waits on a producer that has paused: it
// stops at once, the staged file goes, the earlier output stays, and the
// process ends by the signal (status 130, 143 or 129).
TEST(StopEncode, ASignalEndsItWhileTheProducerPauses) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const fs::path dir = zinvo::testing::make_temp_dir("stop-encode");
    PausingPipe pipe(dir / "in.y4m");
    zinvo::testing::write_file(dir / "out.znv", "precious");
    Child child({"encode", (dir / "in.y4m").string(), (dir / "out.znv").string()}, dir);
    pipe.write_async(make_y4m(64, 48, 2, "420jpeg"));
    ASSERT_TRUE(wait_until([&] { return has_part_file(dir); }, kLimit)) << child.err();
    // The two frames are in; the producer now pauses.
    ASSERT_TRUE(wait_until([&] { return pipe.all_written(); }, kLimit));
    child.signal(sig);
    const auto status = child.wait(kLimit);
    ASSERT_TRUE(status) << "still running " << kLimit.count() << " s after the signal";
    EXPECT_EQ(*status, 128 + sig) << child.err();
    EXPECT_EQ(zinvo::testing::read_file(dir / "out.znv"), "precious");
    EXPECT_FALSE(has_part_file(dir));
  }
}

// An output that fails (a full device, made in the test's folder) while the
// producer has paused: the command reports the failure and ends, without
// waiting for more input.
TEST(StopEncode, AFailingOutputEndsItWhileTheProducerPauses) {
  const fs::path dir = zinvo::testing::make_temp_dir("stop-full");
  const fs::path full = dir / "full";
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "mknod needs privilege";
  PausingPipe pipe(dir / "in.y4m");
  // Lossless noise codes to more than the writer's direct-write size, so the
  // first frame reaches the device.
  Child child({"encode", (dir / "in.y4m").string(), full.string(), "-q", "lossless"}, dir);
  pipe.write_async(noise_y4m(640, 480, 3));
  const auto status = child.wait(kLimit);
  ASSERT_TRUE(status) << "still running " << kLimit.count() << " s after its output failed";
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(child.err(), "error: io: No space left on device\n");
}

// SIGINT, SIGTERM or SIGHUP during a long decode: it stops within a frame or so,
// well before the end, with the earlier output kept and no staged file.
TEST(StopDecode, ASignalEndsItBeforeTheEnd) {
  const fs::path src = zinvo::testing::make_temp_dir("stop-decode-src");
  zinvo::testing::write_file(src / "one.y4m", make_y4m(320, 180, 1, "420jpeg"));
  ASSERT_EQ(run_cli({"encode", (src / "one.y4m").string(), (src / "one.znv").string()}).status, 0);
  // Thousands of frames from one coded picture: a long decode from a small file.
  const fs::path long_znv = src / "long.znv";
  {
    auto one = ContainerReader::open(src / "one.znv");
    ASSERT_TRUE(one);
    auto writer = ContainerWriter::create(long_znv, (*one)->meta());
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add_frame(*(*one)->frame(0)));
    for (int i = 1; i < 4000; ++i) ASSERT_TRUE(writer->repeat_last_frame());
    ASSERT_TRUE(writer->finish());
  }
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const fs::path dir = zinvo::testing::make_temp_dir("stop-decode");
    zinvo::testing::write_file(dir / "out.y4m", "precious");
    Child child({"decode", long_znv.string(), (dir / "out.y4m").string()}, dir);
    ASSERT_TRUE(wait_until([&] { return has_part_file(dir); }, kLimit)) << child.err();
    child.signal(sig);
    const auto status = child.wait(kLimit);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 128 + sig) << child.err();
    EXPECT_EQ(zinvo::testing::read_file(dir / "out.y4m"), "precious");
    EXPECT_FALSE(has_part_file(dir));
  }
}

// Every wait of encode and decode ends on SIGINT, SIGTERM or SIGHUP: opening a FIFO
// that nobody opens from the other end (for reading or for writing), and
// writing into a pipe whose reader has stopped reading. The process ends
// by the signal, the FIFO stays a FIFO and nothing is staged beside it.
TEST(StopWaits, ASignalEndsEveryWaitOfEncodeAndDecode) {
  const fs::path src = zinvo::testing::make_temp_dir("stop-waits-src");
  zinvo::testing::write_file(src / "in.y4m", make_y4m(64, 48, 30, "420jpeg"));  // 138 KB of frames
  ASSERT_EQ(run_cli({"encode", (src / "in.y4m").string(), (src / "in.znv").string()}).status, 0);
  struct Case {
    const char* name;
    const char* command;
    bool fifo_is_input;
    bool stalled_reader;  // a reader that opens the FIFO and never reads
  };
  const Case cases[] = {
      {"decode into a FIFO nobody reads", "decode", false, false},
      {"encode from a FIFO nobody writes", "encode", true, false},
      {"decode into a stalled reader", "decode", false, true},
  };
  for (const Case& c : cases) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(sig));
      const fs::path dir = zinvo::testing::make_temp_dir("stop-waits");
      const fs::path fifo = dir / "f", other = dir / "other.znv";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      const int reader =
          c.stalled_reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      zinvo::testing::write_file(other, "precious");
      const std::vector<std::string> args =
          c.fifo_is_input
              ? std::vector<std::string>{c.command, fifo.string(), other.string()}
              : std::vector<std::string>{c.command, (src / "in.znv").string(), fifo.string()};
      Child child(args, dir);
      ASSERT_TRUE(wait_until([&] { return child.catches_stop_signals(); }, kLimit));
      if (c.stalled_reader) {
        // The pipe fills: decode comes to wait in its write.
        ASSERT_TRUE(wait_until(
            [&] {
              int queued = 0;
              return ::ioctl(reader, FIONREAD, &queued) == 0 && queued >= 32768;
            },
            kLimit));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into its wait
      child.signal(sig);
      const auto status = child.wait(kLimit);
      ASSERT_TRUE(status) << "still running " << kLimit.count() << " s after the signal";
      EXPECT_EQ(*status, 128 + sig) << child.err();
      EXPECT_EQ(child.err(), "error: cancelled\n");
      EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
      EXPECT_EQ(zinvo::testing::read_file(other), "precious");
      EXPECT_FALSE(has_part_file(dir));
      if (reader >= 0) ::close(reader);
    }
  }
}

// The measuring commands stop between their steps on SIGINT, SIGTERM or SIGHUP,
// long before their end, and print nothing after the stop: bench its
// header line only, decbench nothing.
TEST(StopLoops, MeasuringCommandsStopBetweenSteps) {
  const fs::path src = zinvo::testing::make_temp_dir("stop-loops-src");
  zinvo::testing::write_file(src / "big.y4m", noise_y4m(640, 480, 4));
  ASSERT_EQ(run_cli({"encode", (src / "big.y4m").string(), (src / "big.znv").string()}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::size_t lines_before;  // lines printed before the run is signalled
  };
  const std::string y4m = (src / "big.y4m").string(), znv = (src / "big.znv").string();
  const Case cases[] = {
      {{"bench", y4m, "-i", "100000"}, 1},
      {{"decbench", znv, "-i", "1000000"}, 0},
  };
  for (const Case& c : cases) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(c.args[0] + ", signal " + std::to_string(sig));
      const fs::path dir = zinvo::testing::make_temp_dir("stop-loops");
      Child child(c.args, dir);
      ASSERT_TRUE(wait_until([&] { return child.catches_stop_signals(); }, kLimit));
      const auto printed = [&] {
        return lines(zinvo::testing::read_file(dir / "stdout.txt")).size();
      };
      ASSERT_TRUE(wait_until([&] { return printed() >= c.lines_before; }, kLimit));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      child.signal(sig);
      const auto status = child.wait(kLimit);
      ASSERT_TRUE(status) << "still running " << kLimit.count() << " s after the signal";
      EXPECT_EQ(*status, 128 + sig) << child.err();
      EXPECT_EQ(child.err(), "error: cancelled\n");
      EXPECT_EQ(printed(), c.lines_before);
    }
  }
}

// wbench prints each size's two lines (the steps on standard error, the
// passes on standard output) once the size is timed: a stop during the
// timing prints neither, so both streams hold the same sizes.
TEST(StopLoops, WbenchPrintsNoLineOfASizeItWasStoppedIn) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const fs::path dir = zinvo::testing::make_temp_dir("stop-wbench");
    Child child({"wbench"}, dir);
    ASSERT_TRUE(wait_until([&] { return child.catches_stop_signals(); }, kLimit));
    child.signal(sig);
    const auto status = child.wait(kLimit);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 128 + sig) << child.err();
    const auto out = lines(zinvo::testing::read_file(dir / "stdout.txt"));
    const auto err = lines(child.err());
    EXPECT_LT(out.size(), 4u);
    ASSERT_EQ(err.size(), out.size() + 1) << child.err();
    EXPECT_EQ(err.back(), "error: cancelled");
  }
}

namespace {

// Whether process `pid` has ended (gone, or a zombie nobody reaped yet).
bool ended(pid_t pid) {
  const std::string stat = zinvo::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
}

}  // namespace

// probe and ingest read only regular files: a FIFO nobody writes, a link to
// one and a device are refused at once ("not a regular file") by both back
// ends, before anything opens them and waits there; ingest writes nothing.
TEST(MediaInputs, AFifoOrADeviceIsRefusedAtOnce) {
  const fs::path dir = zinvo::testing::make_temp_dir("media-fifo");
  ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo.mp4", dir / "link.mp4");
  fs::create_symlink("/dev/zero", dir / "zero.mp4");
  for (const char* name : {"fifo.mp4", "link.mp4", "zero.mp4"}) {
    SCOPED_TRACE(name);
    const std::string input = (dir / name).string();
    const fs::path run = zinvo::testing::make_temp_dir("media-fifo-run");
    {
      Child probe({"probe", input}, run);
      const auto status = probe.wait(kLimit);
      ASSERT_TRUE(status) << "probe still running " << kLimit.count() << " s later";
      EXPECT_EQ(*status, 0) << probe.err();
      const std::string out = zinvo::testing::read_file(run / "stdout.txt");
      EXPECT_TRUE(out.starts_with("Media Foundation: FAILED: unsupported: not a regular file\n"))
          << out;
      EXPECT_TRUE(out.ends_with("\nffmpeg: FAILED: unsupported: not a regular file\n")) << out;
    }
    Child ingest({"ingest", input, (run / "out.znv").string()}, run);
    const auto status = ingest.wait(kLimit);
    ASSERT_TRUE(status) << "ingest still running " << kLimit.count() << " s later";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(ingest.err(),
              "error: FFmpeg libraries: unsupported: not a regular file; ffmpeg: unsupported: not "
              "a regular file\n");
    EXPECT_EQ(listing(run), (std::vector<std::string>{"stderr.txt", "stdout.txt"}));
  }
}

// The ffmpeg children end with the command, however they wait: stand-ins for
// ffmpeg and the ffprobe beside it that never write a byte, and launcher
// scripts that run the waiting program as a child of their own instead of
// becoming it (while the probe runs, and while the first picture is read). A
// stop signal ends the command within 2 s, by the signal, with every child
// of every one gone; SIGKILL of the command ends the children it started.
TEST(MediaInputs, FfmpegChildrenEndWithTheCommand) {
  const fs::path dir = zinvo::testing::make_temp_dir("media-children");
  const fs::path media = dir / "clip.mkv";
  const auto made = zinvo::testing::run_process(
      {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=64x48:rate=25:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
       media.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  zinvo::testing::write_file(dir / "junk.mp4", std::string(4096, 'j'));
  // The program itself waits, or a script that starts it and waits for it;
  // each writes its pid, the waiting one into child.pid.
  const std::string waits = "#!/bin/sh\necho $$ > \"${0%/*}/child.pid\"\nexec sleep 120\n";
  const std::string launches =
      "#!/bin/sh\necho $$ > \"${0%/*}/launcher.pid\"\n"
      "sh -c 'echo $$ > \"$1\"; exec sleep 120' sh \"${0%/*}/child.pid\"\necho done\n";
  const auto real = [](const char* program) {
    return std::string("#!/bin/sh\nexec /usr/bin/") + program + " \"$@\"\n";
  };
  const struct {
    const char* what;
    std::string ffprobe, ffmpeg;
    fs::path input;
  } cases[] = {
      {"both wait", waits, waits, dir / "junk.mp4"},
      {"ffprobe launched", launches, real("ffmpeg"), media},
      {"first picture launched", real("ffprobe"), launches, media},
  };
  for (const auto& c : cases) {
    const fs::path bin = zinvo::testing::make_temp_dir("media-children-bin");
    zinvo::testing::write_file(bin / "ffprobe", c.ffprobe);
    zinvo::testing::write_file(bin / "ffmpeg", c.ffmpeg);
    for (const char* program : {"ffprobe", "ffmpeg"}) fs::permissions(bin / program, fs::perms::owner_all);
    const bool launched = c.ffprobe == launches || c.ffmpeg == launches;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
      // A launcher's own child is ours to end only through the stop.
      if (launched && sig == SIGKILL) continue;
      SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(sig));
      fs::remove(bin / "child.pid");
      fs::remove(bin / "launcher.pid");
      const fs::path run = zinvo::testing::make_temp_dir("media-children-run");
      Child child({"probe", c.input.string()}, run, {"ZINVO_FFMPEG=" + (bin / "ffmpeg").string()});
      const auto pid_in = [&](const char* name) {
        const std::string text = zinvo::testing::read_file(bin / name);
        return text.ends_with('\n') ? static_cast<pid_t>(std::stol(text)) : pid_t{-1};
      };
      std::vector<pid_t> pids;
      ASSERT_TRUE(wait_until(
          [&] {
            pids = {pid_in("child.pid")};
            if (launched) pids.push_back(pid_in("launcher.pid"));
            return std::ranges::all_of(pids, [](pid_t p) { return p > 0; });
          },
          kLimit))
          << child.err();
      const auto signalled = Clock::now();
      child.signal(sig);
      const auto status = child.wait(kLimit);
      const auto took = Clock::now() - signalled;
      const bool gone = wait_until(
          [&] { return std::ranges::all_of(pids, [](pid_t p) { return ended(p); }); },
          std::chrono::seconds(10));
      for (const pid_t p : pids)
        if (!ended(p)) ::kill(p, SIGKILL);
      ASSERT_TRUE(status) << "still running " << kLimit.count() << " s after the signal";
      EXPECT_EQ(*status, 128 + sig) << child.err();
      if (sig != SIGKILL) {
        EXPECT_EQ(child.err(), "error: cancelled\n");
        EXPECT_LT(took, std::chrono::seconds(2));
      }
      EXPECT_TRUE(gone) << "an ffmpeg child outlived the command";
    }
  }
}

// A stop ends an ingest in its sound stage at once, also while it fills a
// wide gap in the stamps with silence (here 20 minutes of it): the command
// ends by the signal and its staged output goes.
TEST(MediaInputs, AStopEndsAnIngestFillingAGap) {
  const fs::path dir = zinvo::testing::make_temp_dir("ingest-stop");
  const fs::path input = dir / "gap.mkv";
  const auto made = zinvo::testing::run_process(
      {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
       "sine=r=44100:d=4", "-af", "asetpts=PTS+gte(N\\,10)*1200/TB", "-c:a", "flac",
       "-frame_size", "1024", input.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  const fs::path run = zinvo::testing::make_temp_dir("ingest-stop-run");
  const fs::path out_dir = zinvo::testing::make_temp_dir("ingest-stop-out");
  Child child({"ingest", input.string(), (out_dir / "o.znv").string()}, run);
  ASSERT_TRUE(wait_until([&] { return child.catches_stop_signals(); }, kLimit));
  // Into the silence: some of it written, the rest still to come.
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& e : fs::directory_iterator(out_dir))
          if (fs::file_size(e.path()) > (std::uintmax_t{16} << 20)) return true;
        return false;
      },
      kLimit));
  child.signal(SIGTERM);
  const auto status = child.wait(kLimit);
  ASSERT_TRUE(status) << "still running " << kLimit.count() << " s after the signal";
  EXPECT_EQ(*status, 128 + SIGTERM) << child.err();
  EXPECT_TRUE(fs::is_empty(out_dir));
}
