// Packed projects: one file "ZINVOPACK1\n" that carries the project text and
// the media files it uses, so the project can move to another computer. The
// choice of files, the writer, the reader that unpacks what is not usable
// where it is into a per-archive folder, and the background save on the
// "zinvo-pack" thread with the messages it reports over its channel.
//
// Layout (integers unsigned little-endian, no padding): magic (11 bytes),
// project length N (8), project JSON (N), media count M (4), then M entries
// of id (4), name length L (2), name (L), flag (1: a container that can
// serve as the cache, 0: the source), size S (8), data (S).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zinvo/engine/jobs.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

inline constexpr std::string_view kPackMagic{"ZINVOPACK1\n", 11};
// Archive reads and writes stream through blocks of this many bytes.
inline constexpr std::size_t kPackBlockBytes = std::size_t{1} << 20;

// The error of every read that meets the end of the archive, including a
// length or size that claims more bytes than the archive has left.
inline constexpr std::string_view kPackTruncated = "failed to fill whole buffer";

// One file chosen for packing.
struct PackEntry {
  std::filesystem::path path;
  std::uint64_t size = 0;  // bytes, as the file system reported them when chosen
  std::uint32_t media_id = 0;
  bool is_container = false;  // written as the flag byte
};

// For each media in order: its source when that is an existing file (a
// container when the extension is "znv" in any case), else its cache when
// that is an existing file (a container), else nothing. Sizes are 0 when
// they cannot be read.
std::vector<PackEntry> collect_pack_media(std::span<const Media> media);
// The sum of the entries' sizes.
std::uint64_t pack_media_bytes(std::span<const PackEntry> entries);

// Called with (bytes written so far, total) after each block of media data.
using PackProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Writes the archive of `project` through the file piece (an OutputFile
// with the suffix ".part", flushed to disk): a link at `dest` is written
// through, a regular file is replaced by a temporary of this save's own
// ("{name}.{pid}-{n}-{hex}.part", keeping the old file's mode) renamed over
// it, and the temporaries of killed saves go first. On failure `dest` is untouched and the error
// is the system's message, "{path} shrank while packing" for a media file
// that ended early, or the project text's own error. The total given to
// `progress` is the media bytes, or 1 when there are none.
std::expected<void, std::string> write_packed_project(const std::filesystem::path& dest,
                                                      const Project& project,
                                                      const PackProgress& progress = {});

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a64(std::string_view bytes);

// The unpack folder of an archive: "unpacked/{16 hex digits of the FNV-1a
// hash of the path text}" beside the media cache folder. Creates nothing.
std::filesystem::path unpack_dir_for(const std::filesystem::path& archive);

// The file name an entry unpacks to: "{id}-{name}" where name is the part of
// the stored name after its last '\\', '/' or ':' (invalid UTF-8 replaced by
// U+FFFD). Refused when the stored name holds a NUL byte or the file name
// would be longer than 255 bytes.
std::expected<std::string, std::string> unpack_file_name(std::uint32_t id,
                                                         std::string_view stored_name);

// An opened archive: the project with its media paths pointed at the
// unpacked files, and how many files were written.
struct UnpackedProject {
  Project project;
  std::size_t written = 0;
};

// Reads the archive and unpacks into `unpack_dir` (created, mode 0700, on
// first need) every entry whose media is neither usable from its cache nor
// from its source. An unpacked file already there is reused only when its
// content is known to be the entry's: the unpack recorded beside it
// (".{file}.sum") the entry's size and content hash and the file as written,
// the file is unchanged since, and either the archive is the same unchanged
// file at the same offset (reused unread) or the entry's bytes hash to the
// recorded value; otherwise the entry is unpacked again. Targets must be
// regular files and symbolic links are never followed. Lengths are checked
// against what remains of the archive before anything is allocated, copied
// or skipped, and a project text above 256 MiB is refused. Files unpacked
// before a failure stay on disk.
std::expected<UnpackedProject, std::string> read_packed_project(
    const std::filesystem::path& archive, const std::filesystem::path& unpack_dir);
// The same into unpack_dir_for(archive).
std::expected<UnpackedProject, std::string> read_packed_project(
    const std::filesystem::path& archive);

// ---------------------------------------------------------------- background save

// The messages of the "zinvo-pack" thread.
struct PackMsg {
  struct Progress {
    std::uint64_t done = 0, total = 0;  // media bytes written so far, and to write
  };
  struct Done {};  // the archive is complete and in place
  struct Failed {
    std::string error;  // the destination was not replaced
  };
  std::variant<Progress, Done, Failed> kind;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&kind);
  }
};

// A running background save, held by the editor until its last message.
struct PackSave {
  Receiver<PackMsg> receiver;
  std::filesystem::path path;  // destination of the archive
  Project snapshot;            // the project as it is being written
  std::uint64_t total_bytes = 0;
  float progress = 0.0f;  // fraction done of the last progress message
};

// The body of the "zinvo-pack" thread: writes the archive, sending Progress
// at most once per 80 ms (whole milliseconds), then Done or Failed.
void pack_save_worker(Sender<PackMsg> tx, std::filesystem::path dest, Project project);

// Starts the background save of a copy of `project` to `dest` on a detached
// "zinvo-pack" thread. When the thread cannot be started nothing runs and
// the system's message is returned.
std::expected<PackSave, std::string> start_pack_save(const std::filesystem::path& dest,
                                                     const Project& project);

// Where a background save stands after taking its waiting messages.
struct PackOutcome {
  enum class State : std::uint8_t { Running, Done, Failed };
  State state = State::Running;
  std::string error;  // Failed only
};

// The error of a save whose thread ended without Done or Failed.
inline constexpr std::string_view kPackLost = "the save ended without a result";

// Takes every waiting message without blocking: Progress sets `progress`,
// Done and Failed end the save; a channel whose sender is gone without
// either counts as Failed with kPackLost.
PackOutcome poll_pack_save(PackSave& save);
// Blocks until the save ends, with the same results.
PackOutcome wait_pack_save(PackSave& save);

// "Saved with media included ({:.0} MB)" of total_bytes / 1,000,000.
std::string pack_saved_status(std::uint64_t total_bytes);
// "Could not save: {}".
std::string pack_failed_status(std::string_view error);

}  // namespace zinvo
