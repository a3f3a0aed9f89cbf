// Child processes: the one way every part of the program starts another
// program. A child is started from an argument vector (never a shell string),
// with standard input from /dev/null, each output stream piped to us,
// discarded or kept as ours, and no other descriptor of ours: a child that
// outlives us can never hold one of our files or locks open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "zinvo/media/source.hpp"

namespace zinvo::process {

// Where one output stream of the child goes.
enum class Output : std::uint8_t {
  Keep,     // our own stream, inherited
  Discard,  // /dev/null
  Pipe,     // a pipe whose read end the Child holds
};

struct SpawnOptions {
  Output out = Output::Keep;  // standard output
  Output err = Output::Keep;  // standard error
  // A program name without "/" is looked up on $PATH; otherwise the program
  // is run from exactly the path given.
  bool search_path = false;
};

// A started child and the read ends of its piped streams. Destroying it
// closes those ends and, when the child has not been waited for, kills it
// (SIGKILL) and reaps it, so no zombie is left behind.
class Child {
 public:
  Child() = default;  // no child
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  int out_fd() const { return out_; }  // -1 unless standard output is piped
  int err_fd() const { return err_; }  // -1 unless standard error is piped

  // Waits for the child to end and returns its wait status (see waitpid);
  // later calls return the same status. Fails only when waitpid does; after
  // ECHILD the process is no longer ours and is never signalled.
  MediaResult<int> wait();

 private:
  friend MediaResult<Child> spawn(std::span<const std::string> argv, const SpawnOptions& options);
  friend void reap_in_background(Child child);
  void reset();

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  int status_ = 0;
  bool done_ = false;  // waited for, or given up on
};

// Starts argv[0] with argv as its arguments, its own environment being ours.
// The child gets /dev/null as standard input, its output streams as
// `options` says, default handling of SIGPIPE and an empty signal mask, and
// only descriptors 0 to 2. Errors: the errno of the failed start (ENOENT for
// a missing program, EINVAL for an empty vector).
MediaResult<Child> spawn(std::span<const std::string> argv, const SpawnOptions& options = {});

// Hands `child` to a thread of its own that waits for it, for children that
// are started and never waited for by their caller.
void reap_in_background(Child child);

}  // namespace zinvo::process
