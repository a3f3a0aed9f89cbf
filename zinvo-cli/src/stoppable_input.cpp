/*
 * Opens inputs as stdio streams whose blocking reads can be ended from outside. open_stoppable
 * gives a regular file a plain stream; other inputs get a cookie stream whose read callback polls
 * the input, the InputCancel's eventfd and the stop descriptor together, and reads only when
 * neither of the last two has fired. The stream's record shares ownership of the InputCancel, so
 * the eventfd stays open until fclose runs the close callback.
 */
#include "stoppable_input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "stop.hpp"

namespace zinvo::cli {

std::shared_ptr<InputCancel> InputCancel::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return std::shared_ptr<InputCancel>(new InputCancel(fd));
}

InputCancel::~InputCancel() { ::close(fd_); }

void InputCancel::cancel() {
  // The count is never read back: the descriptor stays readable.
  const std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

namespace {

struct Stream {
  int fd;
  std::shared_ptr<InputCancel> cancel;
};

ssize_t read_stream(void* cookie, char* buf, std::size_t size) {
  auto* s = static_cast<Stream*>(cookie);
  for (;;) {
    pollfd fds[3] = {{s->fd, POLLIN, 0}, {s->cancel->fd(), POLLIN, 0}, {stop_wake_fd(), POLLIN, 0}};
    const nfds_t n = fds[2].fd >= 0 ? 3 : 2;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Looked at before the input, so a cancel wins even when data is waiting.
    if (fds[1].revents != 0 || (n == 3 && fds[2].revents != 0)) {
      errno = ECANCELED;
      return -1;
    }
    const ssize_t got = ::read(s->fd, buf, size);
    // A non-blocking descriptor with nothing to read goes back to the poll instead of failing the
    // stream.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got;
  }
}

int close_stream(void* cookie) {
  auto* s = static_cast<Stream*>(cookie);
  const int r = ::close(s->fd);
  delete s;
  return r;
}

}  // namespace

std::expected<std::FILE*, std::string> open_stoppable(const std::string& path,
                                                      std::shared_ptr<InputCancel> cancel) {
  // Opening a FIFO waits for its writer, until a stop signal ends the wait.
  int fd = -1;
  do {
    if (stop_requested()) return cancelled();
  } while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && retry_after(errno));
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
      // Saved first, since close may change errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(err)));
    }
    return file;
  }
  // The stream owns this record and the descriptor once fopencookie succeeds; until then the
  // failure path below must release both.
  auto* stream = new Stream{fd, std::move(cancel)};
  std::FILE* file = ::fopencookie(stream, "rb", {read_stream, nullptr, nullptr, close_stream});
  if (!file) {
    const int err = errno;
    close_stream(stream);
    return std::unexpected(std::string(std::strerror(err)));
  }
  return file;
}

}  // namespace zinvo::cli
