// File helpers: retrying reads and writes, private folders, fsync and rename.
#include "file_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zinvo::fileio {

namespace fs = std::filesystem;

std::string sys_error(int err) { return std::strerror(err); }

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// write may take only part of the data or be interrupted by a signal, so the loop goes on from the
// first unwritten byte. On an error, some of the data may already be written.
std::expected<void, std::string> write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Short reads are repeated, so a result below size means end of file; read_file relies on this to
// stop.
std::expected<std::size_t, std::string> read_up_to(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(sys_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sys_error(errno));
  // Opening a directory read-only succeeds, so it is turned down here with its own error.
  if (S_ISDIR(st.st_mode)) return std::unexpected(sys_error(EISDIR));
  std::string out;
  char block[65536];
  for (;;) {
    auto n = read_up_to(fd.get(), block, sizeof block);
    if (!n) return std::unexpected(n.error());
    out.append(block, *n);
    if (*n < sizeof block) break;
  }
  return out;
}

std::expected<void, std::string> make_private_dirs(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (at == at.root_path()) continue;
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    // Saved at once because the stat below may overwrite errno.
    const int err = errno;
    struct stat st {};
    // An existing folder, or a link to one, is accepted with the mode it has; 0700 is only for
    // folders created here.
    if (err == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(sys_error(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

// Syncing the folder makes the rename itself durable. This is best effort: a failure to open or
// sync it is not reported.
void sync_parent(const fs::path& path) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// The order matters: the data is synced before the rename, so target does not come to name a
// half-written file. release gives up the descriptor so that close is called once, here, where its
// error can be returned. When a step up to the rename fails, temp is left in place.
std::expected<void, std::string> commit_file(Fd fd, const fs::path& temp, const fs::path& target) {
  if (::fsync(fd.get()) != 0) return std::unexpected(sys_error(errno));
  if (::close(fd.release()) != 0) return std::unexpected(sys_error(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(sys_error(errno));
  sync_parent(target);
  return {};
}

}  // namespace zinvo::fileio
