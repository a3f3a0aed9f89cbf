// Child processes: the one way every part of the program starts another
// program. A child is started from an argument vector (never a shell string),
// with standard input from /dev/null, each output stream piped to us,
// discarded or kept as ours, and no other descriptor of ours: a child that
// outlives us can never hold one of our files or locks open. A child can
// also be tied to our life, so that it never outlives us however we end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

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
  // The child is killed (SIGKILL) by the kernel when this process ends, also
  // when it is killed itself: for helpers whose work is ours alone (a
  // decoder feeding us), never for programs the user sees (a dialog, a file
  // manager). Such children are started from one thread kept for the
  // process's whole life, since the kernel ties the signal to the thread
  // that started the child, not to the process. Each one also leads a
  // process group of its own, and is ended with that whole group (the
  // programs a launcher script runs as its own children end with it).
  bool end_with_parent = false;
  // Variables of our environment that the child does not get (by name).
  std::vector<std::string> drop_env = {};
};

// A started child and the read ends of its piped streams. Destroying it
// closes those ends and, when the child has not been waited for, kills it
// (SIGKILL; with its process group when it leads one) and reaps it, so no
// zombie is left behind.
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

  // A descriptor that polls readable once the child has ended (ours to
  // poll, never to close); -1 where the system gives none, when ended()
  // is the only way to tell.
  int end_fd() const { return end_fd_; }
  // Whether the child has ended, without reaping it.
  bool ended() const;
  // Kills (SIGKILL) what is left of the process group the child leads, once
  // the child itself has ended and before it is reaped (the group's id is
  // still the child's pid then, never another's): what a launcher script
  // left behind holding the child's pipes. Nothing otherwise.
  void end_group();

 private:
  friend MediaResult<Child> spawn(std::span<const std::string> argv, const SpawnOptions& options);
  friend void reap_in_background(Child child);
  void reset();

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  int end_fd_ = -1;  // a pidfd of the child
  int status_ = 0;
  bool done_ = false;  // waited for, or given up on
  bool tied_ = false;  // started with end_with_parent: listed for end_tied_children
  bool group_ = false;  // leads a process group of its own (end_with_parent)
};

// Sets every signal this process catches back to its default action (the
// ignored ones stay ignored), so that no handler of ours runs in a child:
// one between fork and exec, or one forked to go on without an exec.
// Async-signal-safe.
void default_caught_signals();

// Starts argv[0] with argv as its arguments, its own environment being ours
// less options.drop_env.
// The child gets /dev/null as standard input, its output streams as
// `options` says, default handling of SIGPIPE and of every signal we catch,
// an empty signal mask, and only descriptors 0 to 2. Errors: the errno of
// the failed start (ENOENT for a missing program, EINVAL for an empty
// vector).
MediaResult<Child> spawn(std::span<const std::string> argv, const SpawnOptions& options = {});

// Hands `child` to a thread of its own that waits for it, for children that
// are started and never waited for by their caller.
void reap_in_background(Child child);

// Kills (SIGKILL) every running child started with end_with_parent, with its
// process group, and makes
// every later such start fail with ECANCELED: for a program that is
// stopping, whose helpers' output nobody will read, so that no read of
// theirs holds it. Their owners still reap them. Safe from any thread (not
// from a signal handler).
void end_tied_children();

}  // namespace zinvo::process
