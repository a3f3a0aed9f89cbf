// File helpers: retrying reads and writes, private folders, fsync and rename.
#include "file_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "zinvo/codec/file_io.hpp"

namespace zinvo::fileio {

namespace fs = std::filesystem;

std::string sys_error(int err) { return std::strerror(err); }

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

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

std::expected<std::uint64_t, std::string> copy_data(int in, int out, std::uint64_t n,
                                                    std::size_t block,
                                                    const std::function<void(std::size_t)>& each) {
  bool in_kernel = true;
  std::unique_ptr<char[]> buffer;
  std::uint64_t copied = 0;
  while (copied < n) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - copied, block));
    std::size_t got = 0;
    while (got < want) {
      if (in_kernel) {
        const ssize_t k = ::copy_file_range(in, nullptr, out, nullptr, want - got, 0);
        if (k > 0) {
          got += static_cast<std::size_t>(k);
          continue;
        }
        if (k == 0) break;  // the end of `in`
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
            errno != EBADF && errno != ETXTBSY)
          return std::unexpected(sys_error(errno));
        in_kernel = false;  // not between these files: copy through memory
      }
      const std::size_t buffer_bytes = std::min<std::size_t>(block, std::size_t{1} << 20);
      if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(buffer_bytes);
      const std::size_t ask = std::min(want - got, buffer_bytes);
      auto r = read_up_to(in, buffer.get(), ask);
      if (!r) return std::unexpected(r.error());
      if (auto w = write_all(out, buffer.get(), *r); !w) return std::unexpected(w.error());
      got += *r;
      if (*r < ask) break;  // the end of `in`
    }
    copied += got;
    if (got > 0 && each) each(got);
    if (got < want) break;
  }
  return copied;
}

std::expected<Fd, std::string> open_regular_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(sys_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sys_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularFile));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::expected<std::string, std::string> read_file(const fs::path& path, std::uint64_t limit) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(sys_error(errno));
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (size > limit) return std::unexpected(std::string(kFileTooLarge));
  try {
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    char block[65536];
    for (;;) {
      auto n = read_up_to(fd->get(), block, sizeof block);
      if (!n) return std::unexpected(n.error());
      if (out.size() + *n > limit) return std::unexpected(std::string(kFileTooLarge));
      out.append(block, *n);
      if (*n < sizeof block) break;
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemory));
  }
}

std::expected<void, std::string> make_private_dirs(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (at == at.root_path()) continue;
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(sys_error(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

bool is_readable_regular_file(const fs::path& path) { return open_regular_file(path).has_value(); }

fs::path write_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  const fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path : real;
}

void sync_parent(const fs::path& path) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

std::expected<TempFile, std::string> create_temp_beside(const fs::path& dir, const std::string& name,
                                                       std::string_view suffix, int extra_flags) {
  reclaim_stale_files(dir, name + ".", suffix);
  auto created = create_temporary(dir, name, suffix, extra_flags);
  if (!created) return std::unexpected(file_error_text(created.error()));
  TempFile t;
  t.path = std::move(created->path);
  t.fd.reset(created->fd.release());
  return t;
}

std::expected<void, std::string> commit_file(Fd fd, const fs::path& temp, const fs::path& target) {
  if (::fsync(fd.get()) != 0) return std::unexpected(sys_error(errno));
  if (::close(fd.release()) != 0) return std::unexpected(sys_error(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(sys_error(errno));
  sync_parent(target);
  return {};
}

}  // namespace zinvo::fileio
