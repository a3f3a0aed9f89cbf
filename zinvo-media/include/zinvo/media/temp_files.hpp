// Temporaries beside a target, named "{name}.{pid}-{n}-{hex}{suffix}" and
// held under an advisory lock (flock) while they are written, and the
// reclaim of those that killed writers left behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "zinvo/media/source.hpp"

namespace zinvo {

// "{name}.{pid}-{n}-{hex}{suffix}": this process's id, a counter of this
// process's temporaries and a random 32-bit value drawn once per process
// (eight lowercase hex digits), which keeps apart a recycled process id
// and an older leftover.
std::string temporary_name(std::string_view name, std::string_view suffix);

// A temporary created empty and exclusively in `dir` under a fresh
// temporary_name (mode 0666 less the umask), open for writing with
// O_CLOEXEC and `extra_flags`, its lock taken. The caller owns `fd`; the
// lock lasts as long as any descriptor of this opening does.
struct CreatedTemporary {
  std::filesystem::path path;
  int fd = -1;
};
MediaResult<CreatedTemporary> create_temporary(const std::filesystem::path& dir, std::string_view name,
                                               std::string_view suffix, int extra_flags = 0);

// Takes the writer's lock on a temporary it has opened for writing itself
// (the container writer, an archive's unpacked entry). Advice only: a file
// system that refuses locks leaves the file unlocked, and it is written.
void lock_temporary(int fd);

// Removes the temporaries in `folder` that killed writers left behind:
// names of exactly the form "{prefix}{pid}-{n}-{hex}{suffix}" as
// temporary_name writes them (decimal pid and counter without leading
// zeros, eight lowercase hex digits), and of those only
//   - regular files, never a link whatever it points at, nor a FIFO;
//   - whose process is neither this one nor one that runs here (a process
//     of another pid namespace or host cannot be seen, hence the lock);
//   - whose lock can be taken at once, so no writer holds it;
//   - untouched for a minute, since a writer holds no lock between creating
//     its file and locking it, nor between closing and renaming it;
//   - and where locks do not hold (a network or FUSE file system, or one
//     that refuses them), untouched for a day.
// Errors are ignored: what cannot be checked stays.
void reclaim_stale_files(const std::filesystem::path& folder, std::string_view prefix,
                         std::string_view suffix);

// The same, with what is known of the folder's locks given rather than
// found out from its file system.
enum class FolderLocks { kHold, kMayNotHold };
void reclaim_stale_files(const std::filesystem::path& folder, std::string_view prefix,
                         std::string_view suffix, FolderLocks locks);

}  // namespace zinvo
