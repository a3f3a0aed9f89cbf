// Recovery files, their flock'ed side files, the scan and the restart rules.
// Every file here is opened and written through the file piece: the
// recovery file by an OutputFile, the lock and origin files as side files.
#include "zinvo/app/recovery.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <new>

#include "file_util.hpp"
#include "zinvo/app/project_io.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace fs = std::filesystem;
using fileio::Fd;

namespace {

constexpr std::string_view kRecoverySuffix = ".autosave.zinvo";

// The process's one recovery lock: the open lock file and the recovery file
// it belongs to.
struct LockSlot {
  std::mutex lock;
  Fd fd;
  fs::path file;
};
LockSlot& slot() {
  static LockSlot s;
  return s;
}

// Opens F.lock (creating it only when asked) as a side file, so that the
// open never waits (a FIFO at its name is refused at once) and never
// follows a link, and takes its lock without waiting; an empty Fd when
// either step fails.
Fd open_locked(const fs::path& file, bool create) {
  auto fd = open_side_file(recovery_lock_path(file), O_WRONLY | (create ? O_CREAT : 0), 0600);
  if (!fd) return {};
  while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return {};
  return std::move(*fd);
}

// The next code point of UTF-8 text; U+FFFD for a byte that starts no
// well-formed sequence (which is then skipped alone).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  ++i;
  if (b < 0x80) return b;
  const int len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len - 1) > s.size()) return 0xFFFD;
  char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 0; k < len - 1; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((cont & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (cont & 0x3F);
  }
  i += static_cast<std::size_t>(len - 1);
  return c;
}

// Letters and digits of any script, from the C.UTF-8 character classes.
bool unicode_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c == 0xFFFD) return false;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!utf8) return false;
  return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

std::string trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The numbers of an origin file's last line, separated by single spaces;
// none when the line holds anything else.
std::optional<std::vector<std::uint64_t>> parse_numbers(std::string_view line) {
  std::vector<std::uint64_t> out;
  for (;;) {
    const std::size_t space = line.find(' ');
    const std::string_view t = line.substr(0, space);
    std::uint64_t v = 0;
    const auto [p, err] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || err != std::errc{} || p != t.data() + t.size()) return std::nullopt;
    out.push_back(v);
    if (space == std::string_view::npos) return out;
    line.remove_prefix(space + 1);
  }
}

// The origin file: the project's path, then a last line with the identity
// of its file as this program records it, "{device} {inode} {size}
// {mtime seconds} {mtime nanoseconds}". Older writers wrote the path alone
// or with "{device} {inode}" only; their line is taken off the path, and
// such an origin has no identity, so no file is taken for its own.
void read_origin(const fs::path& file, RecoveryEntry& e) {
  auto text = fileio::read_side_file(recovery_origin_path(file), 1 << 20);
  if (!text) return;
  std::string_view path = *text;
  if (const std::size_t nl = path.rfind('\n'); nl != std::string_view::npos) {
    if (auto n = parse_numbers(path.substr(nl + 1)); n && (n->size() == 5 || n->size() == 2)) {
      if (n->size() == 5)
        e.origin_identity = FileIdentity{(*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4]};
      path = path.substr(0, nl);
    }
  }
  std::string t = trim(path);
  if (t.empty()) {
    e.origin_identity.reset();
    return;
  }
  e.origin = fs::path(std::move(t));
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                      static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
}

RecoveryEntry entry_of(const fs::path& file, const Project& p, double age) {
  RecoveryEntry e;
  e.path = file;
  e.name = p.name;
  read_origin(file, e);
  e.age = age;
  for (const Track& t : p.tracks) e.clips += t.clips.size();
  const double fps = timeline_fps(p.settings);
  e.duration = fps > 0.0 ? static_cast<double>(p.end_frame()) / fps : 0.0;
  return e;
}

}  // namespace

// ---------------------------------------------------------------- names

fs::path autosave_dir() {
  if (const char* dir = std::getenv("ZINVO_AUTOSAVE_DIR")) return fs::path(dir);
  const fs::path cache = media_cache_dir();
  return cache.has_parent_path() ? cache.parent_path() / "autosave" : fs::temp_directory_path();
}

std::string clean_recovery_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t at = i;
    const char32_t c = next_code_point(name, i);
    if (c == ' ' || c == '-' || c == '_' || unicode_alnum(c)) out.append(name, at, i - at);
  }
  return out.empty() ? std::string("Untitled") : out;
}

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::string recovery_file_name(std::string_view project_name, std::uint64_t unix_ms) {
  return clean_recovery_name(project_name) + " " + std::to_string(unix_ms) +
         std::string(kRecoverySuffix);
}

fs::path recovery_origin_path(const fs::path& file) {
  fs::path p = file;
  p += ".origin";
  return p;
}

fs::path recovery_lock_path(const fs::path& file) {
  fs::path p = file;
  p += ".lock";
  return p;
}

// ---------------------------------------------------------------- the lock

bool lock_autosave(const fs::path& file) {
  LockSlot& s = slot();
  std::lock_guard g(s.lock);
  if (s.fd && s.file == file) return true;
  Fd fd = open_locked(file, true);
  if (!fd) return false;
  s.fd = std::move(fd);  // closing the old handle drops the old lock
  s.file = file;
  return true;
}

void release_autosave_lock() {
  LockSlot& s = slot();
  std::lock_guard g(s.lock);
  s.fd.reset();
  s.file.clear();
}

std::optional<fs::path> held_autosave_lock() {
  LockSlot& s = slot();
  std::lock_guard g(s.lock);
  if (!s.fd) return std::nullopt;
  return s.file;
}

void remove_autosave(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  fs::remove(recovery_origin_path(file), ec);
  {
    LockSlot& s = slot();
    std::lock_guard g(s.lock);
    if (s.fd && s.file == file) {
      s.fd.reset();
      s.file.clear();
    }
  }
  fs::remove(recovery_lock_path(file), ec);
}

// ---------------------------------------------------------------- writing

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

std::expected<void, std::string> write_autosave(const Project& project,
                                                const std::optional<fs::path>& project_file,
                                                std::optional<fs::path>& current,
                                                std::optional<FileIdentity> identity) {
  const fs::path dir = autosave_dir();
  if (auto made = fileio::make_private_dirs(dir); !made)
    return std::unexpected(file_error_text(dir, made.error()));
  if (!current) current = dir / recovery_file_name(project.name, unix_millis_now());
  const fs::path file = *current;
  lock_autosave(file);

  auto text = project_to_json(project);
  if (!text) return std::unexpected(text.error());
  // Through the file piece: a temporary of this write's own beside the file
  // ("{F}.{pid}-{n}-{hex}.tmp", locked while written, flushed to disk and
  // renamed over it), after the temporaries of killed writes of F are gone.
  if (auto written = write_whole_file(file, *text, {.suffix = ".tmp", .durable = true}); !written)
    return std::unexpected(file_error_text(file, file_error_text(written.error())));

  const fs::path origin = recovery_origin_path(file);
  std::error_code ec;
  if (project_file) {
    // Absolute, so that a start from another folder finds the same file.
    const fs::path absolute = fs::absolute(*project_file, ec);
    const fs::path& named = ec ? *project_file : absolute;
    // The identity of the file as the last open or save left it; without
    // one the path stands alone, and a recovery takes no file for its own.
    std::string origin_text = named.string();
    if (identity) {
      char sep = '\n';
      for (const std::uint64_t v : {identity->device, identity->inode, identity->size,
                                    identity->mtime_s, identity->mtime_ns}) {
        origin_text.push_back(sep);
        origin_text.append(std::to_string(v));
        sep = ' ';
      }
    }
    // A side file: never waited on, never written through a link.
    if (auto o = open_side_file(origin, O_WRONLY | O_CREAT | O_TRUNC, 0666))
      (void)fileio::write_all(o->get(), origin_text.data(), origin_text.size());
  } else {
    fs::remove(origin, ec);
  }
  return {};
}

void reclaim_autosave_temporaries(const fs::path& dir) {
  // The temporaries are "{recovery file name}.{pid}-{n}-{random}.tmp"; the
  // recovery file itself may never have been written.
  constexpr std::string_view kMarker = ".autosave.zinvo.";
  std::vector<std::string> prefixes;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t at = name.rfind(kMarker);
    if (at == std::string::npos || !name.ends_with(".tmp")) continue;
    std::string prefix = name.substr(0, at + kMarker.size());
    if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end())
      prefixes.push_back(std::move(prefix));
  }
  for (const std::string& prefix : prefixes) reclaim_stale_files(dir, prefix, ".tmp");
}

// ---------------------------------------------------------------- scanning and restoring

std::optional<RecoveryEntry> read_recovery_entry(const fs::path& file, double age) try {
  auto text = fileio::read_file(file);
  if (!text) return std::nullopt;
  auto project = project_from_json(*text);
  if (!project) return std::nullopt;
  return entry_of(file, *project, age);
} catch (const std::bad_alloc&) {
  return std::nullopt;  // skipped like any file that does not read
}

std::vector<RecoveryEntry> scan_recovery(const fs::path& dir) {
  std::vector<RecoveryEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return out;
  const auto now = std::chrono::system_clock::now();
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path file = it->path();
    if (!file.native().ends_with(kRecoverySuffix)) continue;
    // A lock file that does not open (missing, or a FIFO or link in its
    // place, refused without waiting) holds no editor's lock.
    if (auto fd = open_side_file(recovery_lock_path(file), O_WRONLY)) {
      if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) continue;  // a running editor's file
    }
    struct stat st {};
    double age = 0.0;
    if (::stat(file.c_str(), &st) == 0) {
      const auto mtime = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(st.st_mtim.tv_sec) +
              std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      age = std::max(0.0, std::chrono::duration<double>(now - mtime).count());
    }
    if (auto e = read_recovery_entry(file, age)) out.push_back(std::move(*e));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const RecoveryEntry& a, const RecoveryEntry& b) { return a.age < b.age; });
  return out;
}

std::optional<RecoveredProject> load_recovered_project(const RecoveryEntry& entry) {
  std::optional<Project> project;
  try {
    auto text = fileio::read_file(entry.path);
    if (!text) return std::nullopt;
    auto parsed = project_from_json(*text);
    if (!parsed) return std::nullopt;
    project = std::move(*parsed);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  RecoveredProject r;
  r.adopted = lock_autosave(entry.path);
  // Only the very file the work came from becomes its file again: a relative
  // origin could name another folder's file, and a file replaced or written
  // since (its inode number may be given back to another file at once), or
  // gone, or never recorded, is not known to be the one the work belongs to.
  if (entry.origin && entry.origin->is_absolute() && entry.origin_identity) {
    struct stat st {};
    if (::stat(entry.origin->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        identity_of(st) == *entry.origin_identity) {
      r.project_file = entry.origin;
      r.project_file_identity = entry.origin_identity;
    }
  }
  r.saved = Project::new_project("", project->settings);
  r.project = std::move(*project);
  return r;
}

// ---------------------------------------------------------------- timer and restart

double autosave_interval_seconds(std::uint32_t autosave_pref) {
  constexpr double kMinutes[] = {0, 1, 2, 5, 10};
  return 60.0 * kMinutes[std::min<std::uint32_t>(autosave_pref, 4)];
}

bool autosave_due(double now, double& last_check, std::uint32_t autosave_pref) {
  const double interval = autosave_interval_seconds(autosave_pref);
  if (interval <= 0.0 || now - last_check < interval) return false;
  last_check = now;
  return true;
}

std::optional<double> autosave_due_in(double now, double last_check, std::uint32_t autosave_pref) {
  const double interval = autosave_interval_seconds(autosave_pref);
  if (interval <= 0.0) return std::nullopt;
  return std::max(0.0, last_check + interval - now);
}

std::uint32_t autosave_setting(const Prefs& prefs) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(prefs.autosave, 4));
}

bool has_unsaved_work(const Project& project, const Project& saved) {
  return !project_eq(project, saved) && project.end_frame() > 0;
}

fs::path restart_request_path(const fs::path& settings_file) {
  return settings_file.parent_path() / "restart-request";
}

bool take_restart_request(const fs::path& settings_file) {
  std::error_code ec;
  const fs::path request = restart_request_path(settings_file);
  if (!fs::exists(fs::symlink_status(request, ec))) return false;
  fs::remove(request, ec);
  return true;
}

std::vector<std::string> restart_arguments(const std::optional<fs::path>& resume,
                                           const std::optional<fs::path>& project_file,
                                           std::int64_t playhead) {
  std::vector<std::string> args;
  if (resume) {
    args.push_back("--resume");
    args.push_back(resume->string());
  } else if (project_file) {
    args.push_back(project_file->string());
  }
  args.push_back("--playhead");
  args.push_back(std::to_string(playhead));
  return args;
}

}  // namespace zinvo
