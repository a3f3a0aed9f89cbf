// File helpers: the piece's reads with the editor's texts, side-file reads,
// retrying reads and writes, the block copy and private folders.
#include "file_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "zinvo/codec/file_io.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo::fileio {

namespace fs = std::filesystem;

// Turns failed system calls and codec errors into message strings carried in std::expected. The
// descriptor loops, write_all and read_up_to, are what copy_data falls back on when the kernel
// refuses a copy. The path-based readers open their file through the codec layer and pass its
// errors through error_text, so both routes give callers plain text.
std::string sys_error(int err) { return std::strerror(err); }

std::expected<void, std::string> write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    // A write may take fewer bytes than asked: if 60 of 100 go out, the next turn offers the
    // remaining 40.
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
        // Null offsets make the call use and advance both file positions, so a later switch to
        // read and write resumes exactly where the kernel stopped.
        const ssize_t k = ::copy_file_range(in, nullptr, out, nullptr, want - got, 0);
        if (k > 0) {
          got += static_cast<std::size_t>(k);
          continue;
        }
        if (k == 0) break;  // the end of `in`
        if (errno == EINTR) continue;
        // Only errors meaning the kernel cannot copy between these two files lead to the fallback;
        // others, such as a full disk, end the copy.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
            errno != EBADF && errno != ETXTBSY)
          return std::unexpected(sys_error(errno));
        in_kernel = false;  // not between these files: copy through memory
      }
      // A block may exceed the buffer: a 1 GiB block passes through 1 MiB at a time, and `each`
      // still hears of it once.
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

std::string error_text(const CodecError& e) {
  // The special cases come before the general text; opening a folder can yield EISDIR, which gets
  // the same wording as other non-regular files.
  if (e == not_regular_file() || e == CodecError::from_errno(EISDIR))
    return std::string(kNotRegularFile);
  if (e == CodecError::unsupported("file too large")) return std::string(kFileTooLarge);
  if (e == CodecError::unsupported("out of memory")) return std::string(kOutOfMemory);
  return zinvo::file_error_text(e);
}

std::expected<Fd, std::string> open_regular_file(const fs::path& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(error_text(fd.error()));
  return std::move(*fd);
}

std::expected<std::string, std::string> read_file(const fs::path& path, std::uint64_t limit) {
  auto text = read_whole_file(path, limit);
  if (!text) return std::unexpected(error_text(text.error()));
  return std::move(*text);
}

std::expected<std::string, std::string> read_side_file(const fs::path& path, std::uint64_t limit) {
  auto fd = open_side_file(path, O_RDONLY);
  if (!fd) return std::unexpected(error_text(fd.error()));
  auto text = read_all(fd->get(), limit);
  if (!text) return std::unexpected(error_text(text.error()));
  return std::move(*text);
}

std::expected<void, std::string> make_private_dirs(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    // An absolute path's first part is the root itself, which needs no creating.
    if (at == at.root_path()) continue;
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    // Saved because the stat below may overwrite errno.
    const int err = errno;
    struct stat st {};
    // Creating first and checking afterwards tolerates another process making the folder
    // meanwhile. stat follows links, so a link to a folder counts as one.
    if (err == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(sys_error(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

// The descriptor closes again at once, so the answer holds only for this moment.
bool is_readable_regular_file(const fs::path& path) { return open_regular_file(path).has_value(); }

void keep_project_files(const Project& project) {
  // Each media's source, then its cache, the empty ones left out.
  const auto kept = kept_from_reclaim();
  std::size_t at = 0;
  bool same = true;
  for (const Media& m : project.media) {
    for (const fs::path* p : {&m.source, &m.cache}) {
      if (p->empty()) continue;
      // Compared in the same order as the list is built below, so reordered media count as a
      // change.
      same = same && kept && at < kept->size() && (*kept)[at].native() == p->native();
      ++at;
    }
    if (!same) break;
  }
  // The count catches a shorter project: two matching paths against three kept ones still replace
  // the list. No list and no paths count as equal.
  if (same && at == (kept ? kept->size() : 0)) return;
  std::vector<fs::path> files;
  for (const Media& m : project.media)
    for (const fs::path* p : {&m.source, &m.cache})
      if (!p->empty()) files.push_back(*p);
  keep_from_reclaim(std::move(files));
}

}  // namespace zinvo::fileio
