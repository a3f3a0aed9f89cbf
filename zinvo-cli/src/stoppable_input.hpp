// Input streams whose blocking reads another thread can end: a command's
// reading thread waiting on a producer that has paused must not hold the
// command when its output has failed or a stop signal has come.
#pragma once

#include <cstdio>
#include <expected>
#include <memory>
#include <string>

namespace zinvo::cli {

// What ends the reads of the streams opened with it; kept alive by them.
class InputCancel {
 public:
  static std::shared_ptr<InputCancel> create();
  ~InputCancel();
  InputCancel(const InputCancel&) = delete;
  InputCancel& operator=(const InputCancel&) = delete;

  // Ends every read waiting now and every later one (they fail with
  // ECANCELED). Safe from any thread.
  void cancel();
  int fd() const { return fd_; }

 private:
  explicit InputCancel(int fd) : fd_(fd) {}
  int fd_;
};

// Opens `path` for reading as a stdio stream. A regular file is read as it
// is: its reads never wait long. Anything else (a pipe, a FIFO, a terminal)
// waits in poll before each read for data, for `cancel`, or for a stop
// signal (stop_wake_fd); the last two fail the read with ECANCELED, so the
// stream reports an error and its reader stops. Fails with the system's
// text.
std::expected<std::FILE*, std::string> open_stoppable(const std::string& path,
                                                      std::shared_ptr<InputCancel> cancel);

}  // namespace zinvo::cli
