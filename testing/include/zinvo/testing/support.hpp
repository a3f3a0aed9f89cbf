// Test helpers shared by every test executable: the per-process temporary
// folder that holds all user folders, and running a program as a child process.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zinvo::testing {

// The temporary folder created for this test process. XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME, ZINVO_SETTINGS and ZINVO_AUTOSAVE_DIR all
// point inside it, so no test touches the user's own folders. Removed at exit.
const std::filesystem::path& temp_root();

// A fresh, empty folder below temp_root() (named after `stem` plus a counter).
std::filesystem::path make_temp_dir(const std::string& stem = "t");

// Writes `bytes` to `path` (creating parent folders), replacing any old file.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

struct ProcessResult {
  int status = -1;      // exit status, or 128 + signal number when killed
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

// Runs `argv[0]` with the arguments in argv (no shell), feeding `input` on its
// standard input and collecting both output streams. `env` entries of the form
// NAME=VALUE are added to (or replace in) the child's environment.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::string& input = {},
                          const std::vector<std::string>& env = {});

// Runs `fn` in a forked child whose file permissions are checked as for any
// user: a root process gives up the capabilities that override them
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so a read-only folder refuses it
// too. Returns what `fn` returned, or -1 when the child could not run it.
int in_child_with_plain_permissions(const std::function<int()>& fn);

// Sets (with nullptr: unsets) an environment variable for one scope,
// restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zinvo::testing
