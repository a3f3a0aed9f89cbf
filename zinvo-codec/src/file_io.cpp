// Opening, staging and replacing files; temporaries and their reclaim.
#include "zinvo/codec/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace zinvo {

namespace fs = std::filesystem;

namespace {

CodecError last_io() { return CodecError::from_errno(errno); }

// Where locks may not reach other writers, only a file this old is taken
// for a leftover.
constexpr std::int64_t kUnlockedQuietSeconds = 24 * 60 * 60;

// File systems whose locks may stay on one machine or not be kept at all:
// NFS (mounted with local locks, which cannot be told from here), SMB and
// CIFS, 9P and FUSE.
constexpr long kLocksMayNotHold[] = {
    0x6969,     0x517b,    static_cast<long>(0xff534d42), static_cast<long>(0xfe534d42),
    0x01021997, 0x65735546};

bool digits_only(std::string_view t) {
  return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// A decimal number as written by printf: digits, no leading zero unless it
// is 0 itself.
bool plain_number(std::string_view t) {
  return digits_only(t) && (t.size() == 1 || t.front() != '0');
}

// The longest name a folder entry may have (NAME_MAX of the file systems
// in use).
constexpr std::size_t kNameMax = 255;

// The part of `name` a temporary's name keeps when `added` bytes follow it:
// all of it when the whole fits in kNameMax bytes, else its start, cut
// before a character (never inside a UTF-8 sequence) so the whole fits.
std::string_view kept_name(std::string_view name, std::size_t added) {
  if (name.size() + added <= kNameMax) return name;
  std::size_t keep = added < kNameMax ? kNameMax - added : 0;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) --keep;
  return name.substr(0, keep);
}

// The process id of "{pid}-{n}-{hex}" with the parts as temporary_name
// writes them; nothing for any other text.
std::optional<long> tag_pid(std::string_view rest) {
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::size_t dash2 = rest.find('-', dash + 1);
  if (dash2 == std::string_view::npos) return std::nullopt;
  const std::string_view pid_text = rest.substr(0, dash),
                         count = rest.substr(dash + 1, dash2 - dash - 1),
                         hex = rest.substr(dash2 + 1);
  if (!plain_number(pid_text) || !plain_number(count) || hex.size() != 8 ||
      hex.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;
  long pid = 0;
  const auto [p, err] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (err != std::errc{} || p != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The process id of "{prefix}{pid}-{n}-{hex}{suffix}" with the parts as
// temporary_name writes them; nothing for any other name. A prefix
// "{name}." also matches in the shortened form temporary_name gives a name
// too long to take the parts whole: exactly the start of {name} that
// kept_name leaves beside these parts, then the dot.
std::optional<long> temporary_pid(std::string_view name, std::string_view prefix,
                                  std::string_view suffix) {
  if (!name.ends_with(suffix)) return std::nullopt;
  if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix))
    if (auto pid = tag_pid(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())))
      return pid;
  if (!prefix.ends_with('.')) return std::nullopt;
  // The parts are the last ones before the suffix, after the last dot
  // (they hold none).
  const std::string_view body = name.substr(0, name.size() - suffix.size());
  const std::size_t dot = body.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view head = body.substr(0, dot), rest = body.substr(dot + 1);
  const std::string_view whole = prefix.substr(0, prefix.size() - 1);
  const std::string_view kept = kept_name(whole, 1 + rest.size() + suffix.size());
  if (kept.size() == whole.size() || head != kept) return std::nullopt;
  return tag_pid(rest);
}

// The process id of "{name}{target_ending}.{pid}-{n}-{hex}{suffix}" with a
// {name} of at least one byte; nothing for any other name.
std::optional<long> ending_temporary_pid(std::string_view name, std::string_view target_ending,
                                         std::string_view suffix) {
  if (!name.ends_with(suffix)) return std::nullopt;
  const std::string_view body = name.substr(0, name.size() - suffix.size());
  const std::size_t dot = body.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view head = body.substr(0, dot);
  if (head.size() <= target_ending.size() || !head.ends_with(target_ending)) return std::nullopt;
  return tag_pid(body.substr(dot + 1));
}

FolderLocks folder_locks(const fs::path& dir) {
  struct statfs info {};
  if (::statfs(dir.c_str(), &info) != 0) return FolderLocks::kMayNotHold;
  for (const long type : kLocksMayNotHold)
    if (static_cast<long>(info.f_type) == type) return FolderLocks::kMayNotHold;
  return FolderLocks::kHold;
}

// The files no reclaim removes (keep_from_reclaim), replaced whole.
std::mutex g_kept_mutex;
std::shared_ptr<const std::vector<fs::path>> g_kept;

// This process's temporaries that are neither renamed nor removed yet, and
// whether remove_own_temporaries has run. A temporary is made and listed
// under the lock, so the removal never misses one being made.
std::mutex g_own_mutex;
std::vector<fs::path> g_own;
bool g_own_removed = false;

// Whether the file `st` is one of them: the same device and inode as the
// file a kept name names now, links followed.
bool is_kept(const struct stat& st) {
  const auto kept = kept_from_reclaim();
  if (!kept) return false;
  for (const fs::path& name : *kept) {
    struct stat k {};
    if (::stat(name.c_str(), &k) == 0 && k.st_dev == st.st_dev && k.st_ino == st.st_ino)
      return true;
  }
  return false;
}

// Whether a process has the file `st` open: a reader of it (a command's
// input, a file a playlist names, an ffmpeg child's input), which no killed
// writer's leftover has.
// Every process this one may look at in /proc is asked, this one first;
// each descriptor's link is looked at without a call to a file system's
// server (AT_STATX_DONT_SYNC), so a hung network mount does not hold the
// reclaim. When /proc cannot be read even for this process, the file counts
// as open: what cannot be checked stays.
bool open_in_a_process(const struct stat& st) {
  const auto has_it_open = [&](const std::string& pid, bool self) -> std::optional<bool> {
    UniqueFd dir(::open(("/proc/" + pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::nullopt;
    const int dir_fd = dir.get();
    DIR* listing = ::fdopendir(dir.release());
    if (listing == nullptr) {
      ::close(dir_fd);
      return std::nullopt;
    }
    bool found = false;
    while (const dirent* e = ::readdir(listing)) {
      const std::string_view name = e->d_name;
      if (!digits_only(name)) continue;
      if (self) {
        int fd = -1;
        const auto parsed = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (parsed.ec == std::errc() && fd == dir_fd) continue;
      }
      struct statx sx {};
      if (::statx(dir_fd, e->d_name, AT_STATX_DONT_SYNC, STATX_INO, &sx) == 0 &&
          sx.stx_ino == st.st_ino && makedev(sx.stx_dev_major, sx.stx_dev_minor) == st.st_dev) {
        found = true;
        break;
      }
    }
    ::closedir(listing);
    return found;
  };
  const std::string self = std::to_string(::getpid());
  const auto mine = has_it_open(self, true);
  if (!mine || *mine) return true;
  DIR* procs = ::opendir("/proc");
  if (procs == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(procs)) {
    if (!digits_only(e->d_name) || e->d_name == self) continue;
    if (has_it_open(e->d_name, false).value_or(false)) {
      found = true;
      break;
    }
  }
  ::closedir(procs);
  return found;
}

// Removes `path` when it is a leftover by the rules of reclaim_stale_files
// (its name and process already checked).
void reclaim_one(const fs::path& path, FolderLocks locks) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || is_kept(seen)) return;
  // Looked for among the open files before this process opens it itself: a
  // child that another thread starts meanwhile holds a copy of every
  // descriptor until its exec, and would seem to be reading the file.
  if (open_in_a_process(seen)) return;
  auto fd = open_side_file(path, O_RDONLY);
  if (!fd) return;
  bool locked = ::flock(fd->get(), LOCK_EX | LOCK_NB) == 0;
  // A refused lock that is not another holder's: locks do not work here.
  if (!locked && errno != EWOULDBLOCK) {
    locks = FolderLocks::kMayNotHold;
    locked = true;
  }
  if (!locked) return;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
    return;
  if (locks == FolderLocks::kMayNotHold) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    if (now - static_cast<std::int64_t>(st.st_mtim.tv_sec) < kUnlockedQuietSeconds) return;
  }
  // Still the same file under that name, not one put there since it was opened.
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
    ::unlink(path.c_str());
}

// Opens `path` with `flags` and O_CLOEXEC | O_NOCTTY, made again after a
// signal unless `stop` is set by then.
FileResult<UniqueFd> open_retrying(const fs::path& path, int flags, mode_t mode,
                                   const std::atomic<bool>* stop) {
  for (;;) {
    // Looked at before the call too: a signal that came before it started
    // does not interrupt it.
    if (stop != nullptr && stop->load()) return std::unexpected(CodecError::from_errno(ECANCELED));
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(last_io());
  }
}

void clear_nonblock(int fd) {
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK) != 0)
    (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Opens `path` with `flags` without waiting (O_NONBLOCK, cleared once
// open) when it is a regular file; a folder is EISDIR, anything else
// not_regular_file.
FileResult<UniqueFd> open_regular(const fs::path& path, int flags, mode_t mode) {
  auto fd = open_retrying(path, flags | O_NONBLOCK, mode, nullptr);
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(last_io());
  if (S_ISDIR(st.st_mode)) return std::unexpected(CodecError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file());
  clear_nonblock(fd->get());
  return fd;
}

// Makes a completed rename durable: fsyncs the folder holding `path`
// (errors ignored; some file systems refuse it).
void sync_parent(const fs::path& path) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// Gives the temporary `fd` the owner and group of the file `old` it
// replaces where this process may (the owner first, since a change of
// owner may clear the set-id bits; else the group alone, which a member of
// it may give), and returns the mode it is to have: the old file's, so a
// private file stays private. When the old group cannot be kept, the
// group the file now has gets no more than others had, and no set-group-id
// bit: it is another group, which was given nothing.
mode_t replacement_mode(int fd, const struct stat& old) {
  struct stat mine {};
  if (::fstat(fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0 && mine.st_gid != old.st_gid)
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  mode_t mode = old.st_mode & 07777;
  if (::fstat(fd, &mine) != 0 || mine.st_gid != old.st_gid)
    mode = (mode & ~(S_ISGID | S_IRWXG)) | (mode & S_IRWXG & ((mode & S_IRWXO) << 3));
  return mode;
}

CodecError cannot_seek() {
  return CodecError::unsupported("output cannot seek (a pipe or terminal)");
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

CodecError not_regular_file() { return CodecError::unsupported("not a regular file"); }

std::string file_error_text(const CodecError& e) {
  if (e.kind == CodecError::Kind::Io) return e.io.message();
  if (e.kind == CodecError::Kind::Unsupported) return std::string(e.word);
  return e.message();
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// ---------------------------------------------------------------- reading

FileResult<UniqueFd> open_for_reading(const fs::path& path) {
  return open_regular(path, O_RDONLY, 0);
}

FileResult<std::string> read_whole_file(const fs::path& path, std::uint64_t limit) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  return read_all(fd->get(), limit);
}

FileResult<std::string> read_all(int fd, std::uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_io());
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  const CodecError too_large = CodecError::unsupported("file too large");
  if (size > limit) return std::unexpected(too_large);
  try {
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    char block[65536];
    for (;;) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(last_io());
      if (n == 0) break;
      if (out.size() + static_cast<std::size_t>(n) > limit) return std::unexpected(too_large);
      out.append(block, static_cast<std::size_t>(n));
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(CodecError::unsupported("out of memory"));
  }
}

// ---------------------------------------------------------------- side files

FileResult<UniqueFd> open_side_file(const fs::path& path, int flags, mode_t mode) {
  const bool truncate = (flags & O_TRUNC) != 0;
  auto fd = open_regular(path, (flags & ~O_TRUNC) | O_NOFOLLOW, mode);
  if (!fd) return fd;
  if (truncate && ::ftruncate(fd->get(), 0) != 0) return std::unexpected(last_io());
  return fd;
}

// ---------------------------------------------------------------- temporaries

std::string temporary_name(std::string_view name, std::string_view suffix) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint32_t salt = std::random_device{}();
  char tag[64];
  std::snprintf(tag, sizeof tag, ".%ld-%llu-%08x", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(++counter), salt);
  // A name too long to take the parts whole gives up its end, so every name
  // that can be written has a temporary.
  std::string out(kept_name(name, std::strlen(tag) + suffix.size()));
  out += tag;
  out += suffix;
  return out;
}

FileResult<CreatedTemporary> create_temporary(const fs::path& dir, std::string_view name,
                                              std::string_view suffix, int extra_flags,
                                              mode_t mode) {
  std::lock_guard own(g_own_mutex);
  if (g_own_removed) return std::unexpected(CodecError::from_errno(ECANCELED));
  // O_EXCL makes the name ours alone; a name in use moves on to the next.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string file = temporary_name(name, suffix);
    fs::path path = dir.empty() ? fs::path(file) : dir / file;
    auto fd =
        open_retrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | extra_flags, mode, nullptr);
    if (fd) {
      // Advice only: a file system that refuses locks leaves the file
      // unlocked, and the reclaim then waits a day.
      (void)::flock(fd->get(), LOCK_EX | LOCK_NB);
      try {
        g_own.push_back(path);
      } catch (const std::bad_alloc&) {
        ::unlink(path.c_str());
        return std::unexpected(CodecError::unsupported("out of memory"));
      }
      return CreatedTemporary{std::move(path), std::move(*fd)};
    }
    if (fd.error().io != std::errc::file_exists) return std::unexpected(fd.error());
  }
  return std::unexpected(CodecError::from_errno(EEXIST));
}

void forget_temporary(const fs::path& path) {
  std::lock_guard own(g_own_mutex);
  const auto at = std::find(g_own.begin(), g_own.end(), path);
  if (at != g_own.end()) g_own.erase(at);
}

void remove_own_temporaries() {
  std::lock_guard own(g_own_mutex);
  g_own_removed = true;
  for (const fs::path& path : g_own) ::unlink(path.c_str());
  g_own.clear();
}

void keep_from_reclaim(std::vector<fs::path> files) {
  auto kept = files.empty() ? nullptr
                            : std::make_shared<const std::vector<fs::path>>(std::move(files));
  std::lock_guard lock(g_kept_mutex);
  g_kept = std::move(kept);
}

std::shared_ptr<const std::vector<fs::path>> kept_from_reclaim() {
  std::lock_guard lock(g_kept_mutex);
  return g_kept;
}

void reclaim_stale_files(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
  reclaim_stale_files(folder, prefix, suffix,
                      folder_locks(folder.empty() ? fs::path(".") : folder));
}

namespace {

// Removes the leftovers in `folder` whose names `pid_of` reads a process id
// from, by the rules of reclaim_stale_files.
template <class PidOf>
void reclaim_named(const fs::path& folder, FolderLocks locks, const PidOf& pid_of) {
  std::error_code ec;
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<long> pid = pid_of(name);
    // A process that runs here may still be writing its file.
    if (!pid || *pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
    reclaim_one(it->path(), locks);
  }
}

}  // namespace

void reclaim_stale_files(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                         FolderLocks locks) {
  reclaim_named(folder, locks,
                [&](std::string_view name) { return temporary_pid(name, prefix, suffix); });
}

void reclaim_stale_files_ending(const fs::path& folder, std::string_view target_ending,
                                std::string_view suffix) {
  reclaim_stale_files_ending(folder, target_ending, suffix,
                             folder_locks(folder.empty() ? fs::path(".") : folder));
}

void reclaim_stale_files_ending(const fs::path& folder, std::string_view target_ending,
                                std::string_view suffix, FolderLocks locks) {
  reclaim_named(folder, locks, [&](std::string_view name) {
    return ending_temporary_pid(name, target_ending, suffix);
  });
}

// ---------------------------------------------------------------- writing

FileResult<void> write_pieces(int fd, std::initializer_list<std::span<const std::uint8_t>> pieces,
                              const std::atomic<bool>* stop) {
  std::vector<iovec> iov;
  for (const auto& p : pieces)
    if (!p.empty()) iov.push_back({const_cast<std::uint8_t*>(p.data()), p.size()});
  for (std::size_t i = 0; i < iov.size();) {
    // Before each call: a signal that came before a call started does not
    // interrupt it, and a write that took part of the bytes blocks again.
    if (stop != nullptr && stop->load()) return std::unexpected(CodecError::from_errno(ECANCELED));
    const int count = static_cast<int>(std::min<std::size_t>(iov.size() - i, IOV_MAX));
    const ssize_t w = ::writev(fd, &iov[i], count);
    if (w < 0) {
      if (errno != EINTR) return std::unexpected(last_io());
      continue;
    }
    // Past the pieces written whole, into the one written in part.
    for (auto left = static_cast<std::size_t>(w); left > 0;) {
      const std::size_t step = std::min(left, iov[i].iov_len);
      iov[i].iov_base = static_cast<std::uint8_t*>(iov[i].iov_base) + step;
      iov[i].iov_len -= step;
      left -= step;
      if (iov[i].iov_len == 0) ++i;
    }
  }
  return {};
}

FileResult<OutputTarget> output_target(const fs::path& path) {
  fs::path at = path;
  // As many links as the kernel follows in one path (MAXSYMLINKS).
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return OutputTarget{at, false};
      return std::unexpected(last_io());
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return OutputTarget{at, false};
    if (!S_ISLNK(st.st_mode)) return OutputTarget{path, true};
    // A descriptor's link names an open file, not a path: its text may be
    // "pipe:[1234]" or the name the file had when it was opened.
    const fs::path folder = at.has_parent_path() ? at.parent_path() : fs::path(".");
    struct statfs fsinfo {};
    if (::statfs(folder.c_str(), &fsinfo) == 0 && fsinfo.f_type == PROC_SUPER_MAGIC)
      return OutputTarget{path, true};
    std::error_code ec;
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) return std::unexpected(CodecError::from_errno(ec.value()));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return std::unexpected(CodecError::from_errno(ELOOP));
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    discard();
    fd_ = std::move(o.fd_);
    target_ = std::move(o.target_);
    temp_ = std::exchange(o.temp_, {});
    in_place_ = o.in_place_;
    durable_ = o.durable_;
    stop_ = o.stop_;
  }
  return *this;
}

FileResult<OutputFile> OutputFile::create(const fs::path& path, const OutputOptions& options) {
  auto where = output_target(path);
  if (!where) return std::unexpected(where.error());
  OutputFile out;
  out.durable_ = options.durable;
  out.stop_ = options.stop;
  if (where->in_place) {
    // A FIFO or socket is known for one before it is opened, which for a
    // FIFO waits for its reader.
    struct stat st {};
    if (options.seekable && ::stat(path.c_str(), &st) == 0 &&
        (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
      return std::unexpected(cannot_seek());
    const int wait = options.wait_for_reader ? 0 : O_NONBLOCK;
    auto fd = open_retrying(path, O_WRONLY | wait, 0, options.stop);
    if (!fd) return std::unexpected(fd.error());
    clear_nonblock(fd->get());
    if (options.seekable && ::lseek(fd->get(), 0, SEEK_CUR) < 0)
      return std::unexpected(cannot_seek());
    out.fd_ = std::move(*fd);
    out.target_ = path;
    out.temp_ = path;
    out.in_place_ = true;
    return out;
  }
  const fs::path& file = where->file;
  struct stat old {};
  const bool replaces = ::stat(file.c_str(), &old) == 0;
  if (replaces && S_ISDIR(old.st_mode)) return std::unexpected(CodecError::from_errno(EISDIR));
  const fs::path dir = file.parent_path();
  const std::string name = file.filename().string();
  reclaim_stale_files(dir, name + ".", options.suffix);
  // A replacement is made private (0600) and opened to others only once it
  // has the replaced file's owner and group: opened before, a reader who
  // may not read the old file could keep a descriptor to the new contents.
  auto temp = create_temporary(dir, name, options.suffix, 0, replaces ? 0600 : options.new_mode);
  if (!temp) return std::unexpected(temp.error());
  out.fd_ = std::move(temp->fd);
  out.target_ = file;
  out.temp_ = std::move(temp->path);
  if (replaces && ::fchmod(out.fd_.get(), replacement_mode(out.fd_.get(), old)) != 0)
    return std::unexpected(last_io());
  return out;
}

FileResult<void> OutputFile::write(
    std::initializer_list<std::span<const std::uint8_t>> pieces) const {
  return write_pieces(fd_.get(), pieces, stop_);
}

FileResult<void> OutputFile::commit() {
  if (!fd_) return std::unexpected(CodecError::from_errno(EBADF));
  if (in_place_) {
    temp_.clear();
    if (::close(fd_.release()) != 0) return std::unexpected(last_io());
    return {};
  }
  const auto fail = [this](CodecError e) -> FileResult<void> {
    discard();
    return std::unexpected(e);
  };
  if (durable_ && ::fsync(fd_.get()) != 0) return fail(last_io());
  // The lock stays with a second descriptor while the first is closed (its
  // close reports a write the file system could not complete) and the file
  // is renamed, so no reclaim takes the finished file for a leftover.
  UniqueFd lock(::dup(fd_.get()));
  if (::close(fd_.release()) != 0) return fail(last_io());
  fd_ = std::move(lock);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(last_io());
  forget_temporary(temp_);
  temp_.clear();
  fd_.reset();
  if (durable_) sync_parent(target_);
  return {};
}

void OutputFile::discard() {
  if (!temp_.empty() && !in_place_) {
    ::unlink(temp_.c_str());
    forget_temporary(temp_);
  }
  temp_.clear();
  fd_.reset();
}

FileResult<void> write_whole_file(const fs::path& path, std::string_view bytes,
                                  const OutputOptions& options) {
  auto out = OutputFile::create(path, options);
  if (!out) return std::unexpected(out.error());
  if (auto w = out->write(
          {std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())});
      !w)
    return w;
  return out->commit();
}

}  // namespace zinvo
