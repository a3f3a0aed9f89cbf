// Child processes through posix_spawn. The file actions run in the child in
// order: standard input from /dev/null, the two output streams, then every
// descriptor from 3 up closed (glibc's posix_spawn_file_actions_addclosefrom_np),
// so nothing of ours, close-on-exec or not, reaches the program.
#include "zinvo/media/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zinvo::process {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Moves a close-on-exec descriptor to a number of 3 or more, so that the
// child's redirections of 0 to 2 can never overwrite it before it is used
// (it can be low only when our own standard streams are closed).
int lift(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// A pipe whose two ends are close-on-exec and numbered 3 or more.
bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  fds[0] = lift(fds[0]);
  fds[1] = lift(fds[1]);
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  const int err = errno;
  close_fd(fds[0]);
  close_fd(fds[1]);
  errno = err;
  return false;
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      status_(other.status_),
      done_(std::exchange(other.done_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    status_ = other.status_;
    done_ = std::exchange(other.done_, false);
  }
  return *this;
}

Child::~Child() { reset(); }

void Child::reset() {
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0 && !done_) {
    ::kill(pid_, SIGKILL);
    (void)wait();
  }
  pid_ = -1;
  done_ = false;
}

MediaResult<int> Child::wait() {
  if (done_) return status_;
  if (pid_ <= 0) return std::unexpected(MediaError::from_errno(ECHILD));
  while (::waitpid(pid_, &status_, 0) < 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    // Reaped elsewhere (or SIGCHLD ignored): the pid may already belong to
    // another process, so it must never be signalled.
    if (err == ECHILD) done_ = true;
    return std::unexpected(MediaError::from_errno(err));
  }
  done_ = true;
  return status_;
}

MediaResult<Child> spawn(std::span<const std::string> argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(MediaError::from_errno(EINVAL));

  Child child;
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if ((options.out == Output::Pipe && !make_pipe(out)) ||
      (options.err == Output::Pipe && !make_pipe(err))) {
    const int e = errno;
    close_fd(out[0]), close_fd(out[1]);
    return std::unexpected(MediaError::from_errno(e));
  }
  child.out_ = out[0];
  child.err_ = err[0];

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const auto route = [&](Output how, int write_end, int target) {
    if (how == Output::Discard)
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
    if (how == Output::Pipe)
      posix_spawn_file_actions_adddup2(&fa, write_end, target);  // clears close-on-exec
  };
  route(options.out, out[1], STDOUT_FILENO);
  route(options.err, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  // Ignored signals and the signal mask survive exec; the program starts
  // with SIGPIPE at its default and nothing blocked, whatever we use.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = options.search_path
                     ? ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ)
                     : ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0)
    return std::unexpected(MediaError::from_errno(rc));  // the Child closes the read ends
  child.pid_ = pid;
  return child;
}

void reap_in_background(Child child) {
  if (child.pid() <= 0) return;
  const pid_t pid = child.pid();
  // The thread owns only the pid: should the thread fail to start, the child
  // is left running (and later a zombie) rather than killed.
  child.done_ = true;
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace zinvo::process
