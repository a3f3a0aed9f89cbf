// Child processes through fork and exec. Between the two the child makes
// only async-signal-safe calls, in order: the handlers of caught signals back
// to their defaults (a handler of ours must never run in the child), the
// parent-death signal and a process group of its own when asked, standard
// input from /dev/null, the two
// output streams, every descriptor from 3 up closed (so nothing of ours,
// close-on-exec or not, reaches the program), an empty signal mask, exec
// with the environment made before the fork. A
// failed exec reports its errno through a close-on-exec pipe, which the
// parent reads until it closes: the start is known to have worked or failed
// when spawn returns.
#include "zinvo/media/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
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

// The running children started with end_with_parent, for end_tied_children.
// A pid leaves the list before it is reaped, so a pid on it is always one of
// our unreaped children and never a stranger that took a reaped one's pid.
struct TiedChildren {
  std::mutex mutex;
  std::vector<pid_t> pids;
  bool ended = false;  // end_tied_children was called
};
TiedChildren& tied_children() {
  // Never destroyed: children may be reaped while the process exits.
  static TiedChildren* const list = new TiedChildren;
  return *list;
}

// Kills a child, and the process group it leads when it leads one (a
// launcher script's own children with it). Only for an unreaped child, so
// that neither its pid nor its group's can have been taken by another.
void kill_child(pid_t pid, bool group) {
  if (group) ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // also should the group not have been made
}

void untie(pid_t pid) {
  TiedChildren& t = tied_children();
  std::lock_guard lock(t.mutex);
  std::erase(t.pids, pid);
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      end_fd_(std::exchange(other.end_fd_, -1)),
      status_(other.status_),
      done_(std::exchange(other.done_, false)),
      tied_(std::exchange(other.tied_, false)),
      group_(std::exchange(other.group_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    end_fd_ = std::exchange(other.end_fd_, -1);
    status_ = other.status_;
    done_ = std::exchange(other.done_, false);
    tied_ = std::exchange(other.tied_, false);
    group_ = std::exchange(other.group_, false);
  }
  return *this;
}

Child::~Child() { reset(); }

void Child::reset() {
  close_fd(out_);
  close_fd(err_);
  close_fd(end_fd_);
  if (pid_ > 0 && !done_) {
    kill_child(pid_, group_);
    (void)wait();
  }
  pid_ = -1;
  done_ = false;
  tied_ = false;
  group_ = false;
}

MediaResult<int> Child::wait() {
  if (done_) return status_;
  if (pid_ <= 0) return std::unexpected(MediaError::from_errno(ECHILD));
  if (tied_) {
    // Killable by end_tied_children until it has ended; off the list
    // before it is reaped.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    untie(pid_);
    tied_ = false;
  }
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

namespace {

// Whether the unreaped child `pid` has ended; it stays unreaped.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

}  // namespace

bool Child::ended() const { return done_ || pid_ <= 0 || has_ended(pid_); }

void Child::end_group() {
  if (group_ && !done_ && pid_ > 0 && has_ended(pid_)) ::kill(-pid_, SIGKILL);
}

namespace {

// Everything the child needs, made before the fork: the child allocates
// nothing.
struct Plan {
  std::vector<char*> argv;         // ends with a null pointer
  std::vector<std::string> paths;  // the programs to try, in order
  std::vector<char*> envp;         // ends with a null pointer; points into environ
  Output out = Output::Keep, err = Output::Keep;
  int out_write = -1, err_write = -1;  // pipe ends for the child
  int report = -1;                     // where a failed exec writes its errno
  bool end_with_parent = false;
  pid_t parent = -1;
};

// Closes every descriptor from `first` to `last` (inclusive).
void close_from(unsigned first, unsigned last) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  rlimit limit{};
  const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  for (rlim_t fd = first; fd <= last && fd < top; ++fd) ::close(static_cast<int>(fd));
}

// Opens /dev/null as descriptor `target`.
bool null_at(int target, int flags) {
  const int fd = ::open("/dev/null", flags);
  if (fd < 0) return false;
  if (fd == target) return true;
  const bool ok = ::dup2(fd, target) == target;
  ::close(fd);
  return ok;
}

}  // namespace

void default_caught_signals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;  // the C library's own
    const bool caught = (old.sa_flags & SA_SIGINFO) != 0 ||
                        (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
    if (!caught) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
  }
}

namespace {

// The child's side, up to exec; never returns.
[[noreturn]] void become_child(const Plan& plan) {
  int err = 0;
  default_caught_signals();
  // SIGPIPE too, ignored or not: the program writes into pipes as it would
  // started from a shell.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  // The parent may have ended before the signal was asked for.
  if (plan.end_with_parent &&
      (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != plan.parent))
    ::_exit(127);
  const auto route = [&](Output how, int write_end, int target) {
    if (how == Output::Discard) return null_at(target, O_WRONLY);
    if (how == Output::Pipe) return ::dup2(write_end, target) == target;  // clears close-on-exec
    return true;
  };
  // Its own process group, which it and whatever it starts are ended with.
  if ((plan.end_with_parent && ::setpgid(0, 0) != 0) || !null_at(STDIN_FILENO, O_RDONLY) ||
      !route(plan.out, plan.out_write, STDOUT_FILENO) ||
      !route(plan.err, plan.err_write, STDERR_FILENO)) {
    err = errno;
  } else {
    const auto report = static_cast<unsigned>(plan.report);
    close_from(3, report - 1);
    close_from(report + 1, ~0u);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // As execvp does: a program that cannot be run here (EACCES) does not
    // end the search, and is the error when nothing else is found.
    bool denied = false;
    for (const std::string& path : plan.paths) {
      ::execve(path.c_str(), plan.argv.data(), plan.envp.data());
      err = errno;
      if (err == EACCES) denied = true;
      if (err != EACCES && err != ENOENT && err != ENOTDIR && err != ENAMETOOLONG && err != ELOOP)
        break;
    }
    if (denied && (err == ENOENT || err == ENOTDIR)) err = EACCES;
  }
  (void)!::write(plan.report, &err, sizeof err);
  ::_exit(127);
}

// The programs to try for argv[0]: itself, or with search_path and no "/"
// in it, each folder of $PATH (an empty one being the current folder).
std::vector<std::string> program_paths(const std::string& program, bool search_path) {
  if (!search_path || program.find('/') != std::string::npos) return {program};
  const char* env = std::getenv("PATH");
  const std::string dirs = env ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
    out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// Forks and execs by `plan`; the child's pid, or the errno of a failed
// start (the failed child reaped).
std::expected<pid_t, int> start_child(Plan& plan) {
  int report[2];
  if (!make_pipe(report)) return std::unexpected(errno);
  plan.report = report[1];
  plan.parent = ::getpid();
  // No handler of ours runs in the child before it has reset them all.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) become_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(fork_error);
  }
  int err = 0;
  ssize_t got;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got <= 0) return pid;  // exec'd: the pipe closed with nothing in it
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(err != 0 ? err : ECHILD);
}

// The thread that starts the children tied to our life. The kernel sends
// the parent-death signal when the thread that forked the child ends, so
// these children are forked from a thread that lives until the process
// ends. It blocks every signal: no handler ever runs on it.
class Launcher {
 public:
  // The launcher, started at the first call of this process (a process
  // forked from ours has none of our threads, and starts its own); null when
  // no thread starts.
  static Launcher* get() {
    static std::mutex mutex;
    // Never destroyed: the thread may still wait on it while the process
    // exits.
    static Launcher* launcher = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(mutex);
    if (launcher == nullptr || owner != ::getpid()) {
      auto* l = new Launcher;
      try {
        std::thread([l] { l->loop(); }).detach();
      } catch (const std::system_error&) {
        delete l;
        return nullptr;
      }
      launcher = l;
      owner = ::getpid();
    }
    return launcher;
  }

  // Runs `job` on the launcher's thread and waits for it.
  void run(const std::function<void()>& job) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back([&] {
        job();
        done.set_value();
      });
    }
    wake_.notify_one();
    finished.wait();
  }

 private:
  void loop() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.erase(jobs_.begin());
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::function<void()>> jobs_;
};

}  // namespace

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

  Plan plan;
  plan.argv.reserve(argv.size() + 1);
  for (const auto& a : argv) plan.argv.push_back(const_cast<char*>(a.c_str()));
  plan.argv.push_back(nullptr);
  plan.paths = program_paths(argv[0], options.search_path);
  plan.out = options.out;
  plan.err = options.err;
  plan.out_write = out[1];
  plan.err_write = err[1];
  plan.end_with_parent = options.end_with_parent;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    const std::string_view name = var.substr(0, var.find('='));
    if (std::find(options.drop_env.begin(), options.drop_env.end(), name) == options.drop_env.end())
      plan.envp.push_back(*e);
  }
  plan.envp.push_back(nullptr);

  std::expected<pid_t, int> started = std::unexpected(EAGAIN);
  if (!options.end_with_parent) {
    started = start_child(plan);
  } else if (Launcher* launcher = Launcher::get()) {
    launcher->run([&] { started = start_child(plan); });
  }
  close_fd(out[1]);
  close_fd(err[1]);
  if (!started)
    return std::unexpected(
        MediaError::from_errno(started.error()));  // the Child closes the read ends
  child.pid_ = *started;
  // A pidfd (close-on-exec); -1 where the kernel has none.
  child.end_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, child.pid_, 0));
  child.group_ = options.end_with_parent;
  if (options.end_with_parent) {
    TiedChildren& t = tied_children();
    std::unique_lock lock(t.mutex);
    if (t.ended) {
      lock.unlock();
      return std::unexpected(MediaError::from_errno(ECANCELED));  // killed and reaped by the Child
    }
    t.pids.push_back(child.pid_);
    child.tied_ = true;
  }
  return child;
}

void reap_in_background(Child child) {
  if (child.pid() <= 0) return;
  const pid_t pid = child.pid();
  if (child.tied_) untie(pid);
  child.tied_ = false;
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

void end_tied_children() {
  TiedChildren& t = tied_children();
  std::lock_guard lock(t.mutex);
  t.ended = true;
  for (const pid_t pid : t.pids) kill_child(pid, true);
}

}  // namespace zinvo::process
