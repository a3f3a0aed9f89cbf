// Temporary folders and child processes for the tests.
#include "zinvo/testing/support.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives the tests a private folder tree and child processes that stay inside it. The first
// temp_root() call creates the tree and points the environment variables at it, so it must come
// before any code reads them. run_process copies the environment at the moment it is called, so
// its children inherit those paths and any ScopedEnv change in force.
// in_child_with_plain_permissions forks without starting another program, so its callback keeps
// the whole state of the test.
extern char** environ;

namespace zinvo::testing {
namespace fs = std::filesystem;

namespace {

fs::path create_root() {
  // mkdtemp overwrites the X's in place, so the string must be writable and holds the real folder
  // name afterwards.
  std::string pattern = (fs::temp_directory_path() / "zinvo-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  fs::path root = pattern;
  const std::pair<const char*, const char*> folders[] = {
      {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
      {"XDG_CACHE_HOME", "cache"},   {"ZINVO_AUTOSAVE_DIR", "autosave"},
      {"HOME", "home"}};
  for (auto [var, sub] : folders) {
    fs::create_directories(root / sub);
    setenv(var, (root / sub).c_str(), 1);
  }
  // Only the path is set; no settings file is created.
  setenv("ZINVO_SETTINGS", (root / "config" / "settings.json").c_str(), 1);
  // Programs started by the tests never open a real audio device.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  return root;
}

}  // namespace

const fs::path& temp_root() {
  // The static is initialised once, even with several threads calling; if create_root throws, the
  // next call tries again.
  static const fs::path root = create_root();
  return root;
}

fs::path make_temp_dir(const std::string& stem) {
  // One counter serves all stems, so "a" and then "b" give a-0 and b-1.
  static std::atomic<int> counter{0};
  fs::path dir = temp_root() / (stem + "-" + std::to_string(counter++));
  fs::create_directories(dir);
  return dir;
}

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::vector<std::string>& env) {
  // The status stays -1 whenever no child was started.
  ProcessResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return result;

  // Child environment: ours with `env` applied on top.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // Splits at the first '=', so "A=b=c" becomes A with the value "b=c".
    vars[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
  }
  for (const auto& kv : env) {
    auto eq = kv.find('=');
    vars[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
  }
  std::vector<std::string> env_strings;
  for (auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // Pointers are taken only once env_strings is complete, because growing the vector could move
  // the strings.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The actions run in order in the child, so the copies onto 0 to 2 come before these closes. A
  // child that kept in_pipe[1] would never see the end of its own input.
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a usable path. It returns the error
  // number instead of setting errno.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held the write ends of the output pipes, its reads could never reach the end
  // and the loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::strerror(rc);
    return result;
  }

  // Feed stdin and drain both outputs together so no pipe fills up.
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  char buf[65536];
  // Runs until both outputs are closed, not until the child exits; a grandchild that inherited
  // them keeps it going.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // poll also reports hang-ups and errors, which were not asked for, so a closed pipe gets
      // here too.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A failed write, as when the child has closed its input, ends the feeding but not the
        // run. This needs SIGPIPE ignored, as the test main does.
        if (w < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// What fn changes in memory stays in the child; only the low 8 bits of its result come back. 255
// is reserved for failure, so a callback returning 255 or -1 yields -1, and 256 yields 0.
int in_child_with_plain_permissions(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Version 3 of the capability interface fills two 32-bit blocks, hence the array of two; pid 0
    // means the caller itself.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) ::_exit(255);
    const unsigned drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Both capability numbers are below 32, so they lie in block 0. Clearing them in the permitted
    // set as well keeps fn from raising them again.
    data[0].effective &= ~drop;
    data[0].permitted &= ~drop;
    if (::syscall(SYS_capset, &header, data) != 0) ::_exit(255);
    ::_exit(fn() & 0xff);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

}  // namespace zinvo::testing
