// Temporaries beside a target: their names, their creation under a lock and
// the reclaim of those left by killed writers.
#include "zinvo/media/temp_files.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>

namespace zinvo {

namespace fs = std::filesystem;

namespace {

// A writer that is between creating its file and locking it, or between
// closing and renaming it, holds no lock: a file touched this recently is
// never reclaimed.
constexpr std::int64_t kQuietSeconds = 60;
// Where locks may not reach other writers, only a file this old is taken
// for a leftover.
constexpr std::int64_t kUnlockedQuietSeconds = 24 * 60 * 60;

// File systems whose locks may stay on one machine or not be kept at all:
// NFS (mounted with local locks, which cannot be told from here), SMB and
// CIFS, 9P and FUSE.
constexpr long kLocksMayNotHold[] = {0x6969,     0x517b, static_cast<long>(0xff534d42),
                                     static_cast<long>(0xfe534d42), 0x01021997, 0x65735546};

bool digits_only(std::string_view t) {
  return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// A decimal number as written by printf: digits, no leading zero unless it
// is 0 itself.
bool plain_number(std::string_view t) { return digits_only(t) && (t.size() == 1 || t.front() != '0'); }

// The process id of "{prefix}{pid}-{n}-{hex}{suffix}" with the parts as
// temporary_name writes them; nothing for any other name.
std::optional<long> temporary_pid(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  const std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::size_t dash2 = rest.find('-', dash + 1);
  if (dash2 == std::string_view::npos) return std::nullopt;
  const std::string_view pid_text = rest.substr(0, dash), count = rest.substr(dash + 1, dash2 - dash - 1),
                         hex = rest.substr(dash2 + 1);
  if (!plain_number(pid_text) || !plain_number(count) || hex.size() != 8 ||
      hex.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;
  long pid = 0;
  const auto [p, err] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (err != std::errc{} || p != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
  return pid;
}

FolderLocks folder_locks(const fs::path& dir) {
  struct statfs info {};
  if (::statfs(dir.c_str(), &info) != 0) return FolderLocks::kMayNotHold;
  for (const long type : kLocksMayNotHold)
    if (static_cast<long>(info.f_type) == type) return FolderLocks::kMayNotHold;
  return FolderLocks::kHold;
}

// Removes `path` when it is a leftover by the rules of reclaim_stale_files
// (its name and process already checked).
void reclaim_one(const fs::path& path, FolderLocks locks) {
  // O_NOFOLLOW: a link is never opened, whatever it points at; O_NONBLOCK:
  // a FIFO of that name does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // A refused lock that is not another holder's: locks do not work here.
    if (!locked && errno != EWOULDBLOCK) {
      locks = FolderLocks::kMayNotHold;
      locked = true;
    }
    const std::int64_t quiet = locks == FolderLocks::kHold ? kQuietSeconds : kUnlockedQuietSeconds;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    struct stat named {};
    // Still the same file under that name, not one put there since it was opened.
    if (locked && now - static_cast<std::int64_t>(st.st_mtim.tv_sec) >= quiet &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
      ::unlink(path.c_str());
  }
  ::close(fd);  // lets go of the lock
}

}  // namespace

std::string temporary_name(std::string_view name, std::string_view suffix) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint32_t salt = std::random_device{}();
  char tag[64];
  std::snprintf(tag, sizeof tag, ".%ld-%llu-%08x", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(++counter), salt);
  std::string out(name);
  out += tag;
  out += suffix;
  return out;
}

MediaResult<CreatedTemporary> create_temporary(const fs::path& dir, std::string_view name,
                                               std::string_view suffix, int extra_flags) {
  // O_EXCL makes the name ours alone; a name in use moves on to the next.
  for (int attempt = 0; attempt < 100; ++attempt) {
    CreatedTemporary t;
    const std::string file = temporary_name(name, suffix);
    t.path = dir.empty() ? fs::path(file) : dir / file;
    t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | extra_flags, 0666);
    if (t.fd >= 0) {
      lock_temporary(t.fd);
      return t;
    }
    if (errno != EEXIST) return std::unexpected(MediaError::from_errno(errno));
  }
  return std::unexpected(MediaError::from_errno(EEXIST));
}

void lock_temporary(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

void reclaim_stale_files(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
  reclaim_stale_files(folder, prefix, suffix, folder_locks(folder.empty() ? fs::path(".") : folder));
}

void reclaim_stale_files(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                         FolderLocks locks) {
  std::error_code ec;
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto pid = temporary_pid(name, prefix, suffix);
    // A process that runs here may still be writing its file.
    if (!pid || *pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
    reclaim_one(it->path(), locks);
  }
}

}  // namespace zinvo
