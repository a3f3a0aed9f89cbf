// Starting children: where their streams go, what they inherit of ours
// (descriptors, ignored signals, the signal mask), and failed starts.
#include "zinvo/media/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

using process::Output;

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t got;
  while ((got = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(got));
  return out;
}

// Runs a shell line as the child and returns what came through its two
// streams, each "-" when that stream was not piped.
struct Outcome {
  std::string out, err;
  int status = -1;
};
Outcome run(const std::string& line, Output out, Output err) {
  auto child = process::spawn(std::vector<std::string>{"/bin/sh", "-c", line}, {out, err, false});
  EXPECT_TRUE(child) << child.error();
  if (!child) return {};
  Outcome r;
  r.out = child->out_fd() >= 0 ? drain(child->out_fd()) : "-";
  r.err = child->err_fd() >= 0 ? drain(child->err_fd()) : "-";
  auto status = child->wait();
  EXPECT_TRUE(status) << status.error();
  r.status = status ? *status : -1;
  if (status) {
    EXPECT_EQ(child->wait(), *status);  // a second wait gives the same status
  }
  return r;
}

TEST(Process, OutputStreamsGoWhereAsked) {
  const std::string line = "printf out; printf err >&2; exit 3";
  struct Case {
    Output out, err;
    const char* expect_out;
    const char* expect_err;
  };
  for (Case c : {Case{Output::Pipe, Output::Pipe, "out", "err"},
                 Case{Output::Pipe, Output::Discard, "out", "-"},
                 Case{Output::Discard, Output::Pipe, "-", "err"},
                 Case{Output::Discard, Output::Discard, "-", "-"}}) {
    const Outcome r = run(line, c.out, c.err);
    EXPECT_EQ(r.out, c.expect_out);
    EXPECT_EQ(r.err, c.expect_err);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 3);
  }

  // Kept: the child writes to our own standard output (here a pipe of the
  // test's, put in its place for the run).
  int ours[2];
  ASSERT_EQ(::pipe(ours), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(ours[1], STDOUT_FILENO);
  ::close(ours[1]);
  const Outcome kept = run(line, Output::Keep, Output::Discard);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(kept.out, "-");
  EXPECT_EQ(drain(ours[0]), "out");
  ::close(ours[0]);
}

TEST(Process, ChildInheritsOnlyTheStandardStreams) {
  // A descriptor without close-on-exec, and ignored SIGPIPE (the test main
  // ignores it) with SIGUSR1 blocked: none of them reaches the child.
  const int plain = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(plain, 0);
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old), 0);
  const Outcome r =
      run("ls /proc/self/fd; readlink /proc/self/fd/0; grep -E '^Sig(Blk|Ign)' /proc/self/status",
          Output::Pipe, Output::Discard);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(plain);

  std::istringstream lines(r.out);
  std::string word;
  std::vector<std::string> words;
  while (lines >> word) words.push_back(word);
  // ls's own handle on the folder it lists is its 3; then stdin, the masks.
  ASSERT_EQ(words.size(), 9u) << r.out;
  EXPECT_THAT(std::vector(words.begin(), words.begin() + 5),
              ::testing::ElementsAre("0", "1", "2", "3", "/dev/null"));
  EXPECT_EQ(words[5], "SigBlk:");
  EXPECT_EQ(std::stoull(words[6], nullptr, 16), 0u);
  EXPECT_EQ(words[7], "SigIgn:");
  EXPECT_EQ(std::stoull(words[8], nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(Process, FailedStartsAreErrors) {
  using Argv = std::vector<std::string>;
  struct Case {
    Argv argv;
    bool search_path;
    int err;
  };
  for (const Case& c : {Case{{"/nonexistent/program"}, false, ENOENT},
                        Case{{"zinvo-no-such-program"}, true, ENOENT},
                        Case{{"sh", "-c", "exit 0"}, false, ENOENT},  // not looked up on PATH
                        Case{{}, false, EINVAL}, Case{{""}, true, EINVAL}}) {
    auto child = process::spawn(c.argv, {Output::Pipe, Output::Pipe, c.search_path});
    ASSERT_FALSE(child) << (c.argv.empty() ? "" : c.argv[0]);
    EXPECT_EQ(child.error().io_code(), std::error_code(c.err, std::generic_category()));
  }
  auto found =
      process::spawn(std::vector<std::string>{"sh", "-c", "exit 4"}, {.search_path = true});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->wait(), 4 << 8);
}

// Whether process `pid` has ended (gone, or a zombie nobody reaped yet).
bool ended(pid_t pid) {
  const std::string stat = zinvo::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
}

bool ends_within(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (ended(pid)) return true;
    ::usleep(20000);
  }
  return false;
}

// A child tied to our life outlives the thread that started it (the kernel
// ties the parent-death signal to a thread), and is killed when its process
// is killed. An untied one outlives a killed parent.
TEST(Process, ATiedChildEndsWithItsProcessNotWithItsThread) {
  const std::vector<std::string> sleeper = {"/bin/sleep", "60"};
  std::optional<process::Child> from_thread;
  std::thread([&] {
    from_thread.emplace(*process::spawn(sleeper, {.end_with_parent = true}));
  }).join();
  ::usleep(200000);
  EXPECT_FALSE(ended(from_thread->pid()));

  for (const bool tied : {true, false}) {
    SCOPED_TRACE(tied);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      // A process of its own that starts the child, says its pid and waits.
      auto child = process::spawn(sleeper, {.end_with_parent = tied});
      const pid_t pid = child ? child->pid() : -1;
      (void)!::write(report[1], &pid, sizeof pid);
      for (;;) ::pause();
    }
    ::close(report[1]);
    pid_t pid = -1;
    ASSERT_EQ(::read(report[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    ::close(report[0]);
    ASSERT_GT(pid, 0);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    EXPECT_EQ(ends_within(pid, tied ? 10 : 1), tied);
    if (!tied) ::kill(pid, SIGKILL);
  }
}

// A tied child leads a process group of its own, and ends with all of it:
// what a launcher script starts as its own child (not exec'd) ends when the
// launcher's Child goes, though the launcher never passes the signal on.
// Variables named in drop_env are left out of the child's environment.
TEST(Process, ATiedChildEndsWithItsProcessGroupAndGetsTheEnvironmentAsked) {
  auto launcher = process::spawn(
      std::vector<std::string>{"/bin/sh", "-c", "sleep 60 & echo $$ $!; wait"},
      {.out = Output::Pipe, .end_with_parent = true});
  ASSERT_TRUE(launcher) << launcher.error();
  std::string said;
  char c = 0;
  while (::read(launcher->out_fd(), &c, 1) == 1 && c != '\n') said += c;
  std::istringstream pids(said);
  pid_t shell = -1, sleeper = -1;
  pids >> shell >> sleeper;
  ASSERT_EQ(shell, launcher->pid()) << said;
  ASSERT_GT(sleeper, 0) << said;
  EXPECT_EQ(::getpgid(sleeper), shell);
  EXPECT_NE(::getpgid(shell), ::getpgid(0));
  *launcher = process::Child();
  EXPECT_TRUE(ends_within(sleeper, 5));
  if (!ended(sleeper)) ::kill(sleeper, SIGKILL);

  ::setenv("ZINVO_TEST_DROPPED", "1", 1);
  ::setenv("ZINVO_TEST_KEPT", "2", 1);
  auto env = process::spawn(
      std::vector<std::string>{"/bin/sh", "-c", "echo \"${ZINVO_TEST_DROPPED-unset} ${ZINVO_TEST_KEPT-unset}\""},
      {.out = Output::Pipe, .drop_env = {"ZINVO_TEST_DROPPED", "ZINVO_TEST"}});
  ::unsetenv("ZINVO_TEST_DROPPED");
  ::unsetenv("ZINVO_TEST_KEPT");
  ASSERT_TRUE(env) << env.error();
  std::string out;
  while (::read(env->out_fd(), &c, 1) == 1) out += c;
  EXPECT_EQ(out, "unset 2\n");
  EXPECT_EQ(env->wait(), 0);
}

// A tied child that leaves a helper of its own holding its pipe: its end
// is told (its descriptor polls readable, ended() says so, and it is not
// reaped by that), and end_group then ends what is left of its group, which
// closes the pipe. Before the child's end, end_group ends nothing.
TEST(Process, WhatIsLeftOfAnEndedChildsGroupIsEndedOnRequest) {
  auto child = process::spawn(
      std::vector<std::string>{"/bin/sh", "-c", "sleep 60 & echo $!; exec sleep 60"},
      {.out = Output::Pipe, .end_with_parent = true});
  ASSERT_TRUE(child) << child.error();
  std::string said;
  char c = 0;
  while (::read(child->out_fd(), &c, 1) == 1 && c != '\n') said += c;
  const pid_t helper = std::atoi(said.c_str());
  ASSERT_GT(helper, 0) << said;
  ASSERT_GE(child->end_fd(), 0);
  pollfd end{child->end_fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&end, 1, 0), 0);
  EXPECT_FALSE(child->ended());
  pollfd out{child->out_fd(), POLLIN, 0};
  child->end_group();  // the child runs: nothing
  EXPECT_EQ(::poll(&out, 1, 500), 0);
  ::kill(child->pid(), SIGTERM);
  EXPECT_EQ(::poll(&end, 1, 10000), 1);
  EXPECT_TRUE(child->ended());
  EXPECT_TRUE(child->ended());  // not reaped by asking
  EXPECT_EQ(::poll(&out, 1, 0), 0);  // the helper holds the pipe
  EXPECT_FALSE(ended(helper));
  child->end_group();
  EXPECT_EQ(::poll(&out, 1, 10000), 1);
  EXPECT_EQ(::read(child->out_fd(), &c, 1), 0);
  EXPECT_TRUE(ends_within(helper, 5));
  EXPECT_EQ(child->wait(), SIGTERM);
}

}  // namespace
}  // namespace zinvo
