// File helpers of the open, save, pack and recovery code: descriptors that
// close themselves, whole reads and writes that retry interrupted calls,
// private folder creation, and the write-then-rename replacement of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zinvo::fileio {

// The system's message for an errno value.
std::string sys_error(int err);

// An owned file descriptor (-1 when empty).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte; errors carry the system's message.
std::expected<void, std::string> write_all(int fd, const void* data, std::size_t size);
// Reads up to `size` bytes, stopping early only at the end of the file.
// Returns the count read.
std::expected<std::size_t, std::string> read_up_to(int fd, void* data, std::size_t size);

// Copies up to `n` bytes from the file position of `in` to that of `out`,
// in blocks of `block` bytes (each filled completely unless `in` ends),
// calling `each` with the length of every block. The kernel copies the
// bytes itself where it can (copy_file_range); otherwise they pass through
// one buffer of at most 1 MiB. Returns the count copied, below `n` only when
// `in` ended first.
std::expected<std::uint64_t, std::string> copy_data(
    int in, int out, std::uint64_t n, std::size_t block,
    const std::function<void(std::size_t)>& each = {});

// The largest project, recovery or settings file read whole: 256 MiB (a
// project of 10,000 clips is about 3 MB). Anything larger is refused rather
// than read into memory.
inline constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{256} << 20;

// The error of a name that is there but is no regular file (a folder, a
// FIFO, a device); file_error_text puts it after the path as "{path} is not
// a regular file".
inline constexpr std::string_view kNotRegularFile = "not a regular file";
// The error of a file larger than kMaxDocumentBytes.
inline constexpr std::string_view kFileTooLarge = "the file is larger than 256 MiB";
// The error of a read whose memory could not be had.
inline constexpr std::string_view kOutOfMemory = "not enough memory to read the file";

// Opens `path` for reading, its links followed, when it names a regular
// file; kNotRegularFile for anything else. The open never blocks: it is made
// with O_NONBLOCK (a FIFO or a device is refused, not waited on), which is
// cleared again once the file is known to be regular.
std::expected<Fd, std::string> open_regular_file(const std::filesystem::path& path);

// The whole of a regular file (opened as open_regular_file does) as bytes,
// refused with kFileTooLarge when it holds more than `limit` bytes, also when
// it grows past the limit while it is read, and with kOutOfMemory when its
// memory cannot be had.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::uint64_t limit = kMaxDocumentBytes);

// Creates every missing folder of `dir`, the new ones with mode 0700.
// Returns the system's message of the first failure.
std::expected<void, std::string> make_private_dirs(const std::filesystem::path& dir);

// Whether `path`, its links followed, names a regular file that opens for
// reading (open_regular_file succeeds).
bool is_readable_regular_file(const std::filesystem::path& path);

// The file that a write through `path` replaces: the file a symbolic link
// names (the link itself stays), else `path` itself.
std::filesystem::path write_target(const std::filesystem::path& path);

// Makes a completed rename durable: fsyncs the folder holding `path`
// (errors ignored; some file systems refuse it).
void sync_parent(const std::filesystem::path& path);

// A temporary beside a save's target, "{dir}/{name}.{pid}-{n}-{random}{suffix}",
// created empty and exclusively (mode 0666 less the umask) and open for
// writing: the process id keeps processes apart, the counter the saves of one
// process, and the random part a recycled process id from an older leftover.
// The descriptor holds the temporary's lock (create_temporary) until it is
// closed. The temporaries of the same name left by killed saves are removed
// first (reclaim_stale_files).
struct TempFile {
  std::filesystem::path path;
  Fd fd;
};
std::expected<TempFile, std::string> create_temp_beside(const std::filesystem::path& dir,
                                                       const std::string& name, std::string_view suffix,
                                                       int extra_flags = 0);

// Flushes `fd` to disk, closes it and renames `temp` over `target`. On any
// failure the error is returned and `target` is untouched.
std::expected<void, std::string> commit_file(Fd fd, const std::filesystem::path& temp,
                                             const std::filesystem::path& target);

}  // namespace zinvo::fileio
