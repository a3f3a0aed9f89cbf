// Opening and writing files: the one way every reader and writer of both
// programs reaches the file system.
//
// Reading opens only a regular file (links followed), never waits on a FIFO
// or a device while opening, and bounds the whole-file read.
//
// Writing a whole file goes through an OutputFile: a link is written through
// to the file it names (a chain too); a device, FIFO, socket or terminal is
// written in place; a folder is refused. A regular file is replaced by a
// temporary beside it ("{name}.{pid}-{n}-{hex}{suffix}", created 0600 with
// O_EXCL and held under a lock while written) that takes the old file's
// owner, group and mode, in that order, and is renamed over it once
// complete, so a failed or cancelled write leaves the old file as it was.
// The temporaries that killed writers left beside a target are reclaimed by
// the next writer to it. A process lists the temporaries it has made until
// they are renamed or removed, so that an end which cannot wait for its
// writers removes them (remove_own_temporaries).
//
// Side files (locks, records) are opened without waiting and without
// following links, and only when they are regular files.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zinvo/codec/error.hpp"

namespace zinvo {

template <class T>
using FileResult = std::expected<T, CodecError>;

// An owned file descriptor (-1 when empty), closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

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

// The error of a name that is there but is no regular file (a FIFO, a
// device, a socket): Unsupported "not a regular file". A folder is EISDIR.
CodecError not_regular_file();

// The text of a file error for a person: the system's message for an I/O
// error ("Permission denied"), the word of an Unsupported one ("not a
// regular file"), else CodecError::message.
std::string file_error_text(const CodecError& e);

// Whether `a` and `b` are the same file: the same device and inode, links
// followed. False when either cannot be looked at (a name still to be made).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// ---------------------------------------------------------------- reading

// Opens `path` for reading, its links followed, when it names a regular
// file. The open never waits: it is made with O_NONBLOCK (a FIFO without a
// writer or a device that would block is refused, not waited on), which is
// cleared once the file is known to be regular.
FileResult<UniqueFd> open_for_reading(const std::filesystem::path& path);

// The whole of a regular file (opened by open_for_reading). More than
// `limit` bytes, also when the file grows past it while read, is Unsupported
// "file too large"; memory that cannot be had is Unsupported "out of memory".
FileResult<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit);
// The same read of an open file `fd`, from its position to its end.
FileResult<std::string> read_all(int fd, std::uint64_t limit);

// ---------------------------------------------------------------- side files

// Opens a side file of the program's own (a lock, a record) with `flags`
// (O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT, O_EXCL, O_TRUNC as wanted),
// creating it with `mode`: never waiting (O_NONBLOCK, cleared once open),
// never following a link at the name (O_NOFOLLOW: ELOOP), and refusing
// anything but a regular file. O_TRUNC takes effect only once the file is
// known to be regular.
FileResult<UniqueFd> open_side_file(const std::filesystem::path& path, int flags,
                                    mode_t mode = 0600);

// ---------------------------------------------------------------- temporaries

// "{name}.{pid}-{n}-{hex}{suffix}": this process's id, a counter of this
// process's temporaries and a random 32-bit value drawn once per process
// (eight lowercase hex digits), which keeps apart a recycled process id
// and an older leftover. Where the whole would pass the 255 bytes a name
// may have, {name} is cut short (before a character, never inside a UTF-8
// sequence) to fit.
std::string temporary_name(std::string_view name, std::string_view suffix);

// A temporary created empty and exclusively (O_EXCL) in `dir` under a fresh
// temporary_name, with `mode` less the umask, open for reading and writing
// with O_CLOEXEC and `extra_flags`, its lock taken. The lock lasts as long as
// the descriptor is open. The temporary is listed as this process's own
// until forget_temporary (an OutputFile forgets its own on commit and
// discard); after remove_own_temporaries none is made (ECANCELED).
struct CreatedTemporary {
  std::filesystem::path path;
  UniqueFd fd;
};
FileResult<CreatedTemporary> create_temporary(const std::filesystem::path& dir,
                                              std::string_view name, std::string_view suffix,
                                              int extra_flags = 0, mode_t mode = 0666);

// Takes `path` off the list of this process's temporaries: its writer has
// renamed it into place or removed it.
void forget_temporary(const std::filesystem::path& path);

// Removes every temporary of this process still listed (the staged files of
// writes that have not finished, such as a transcode or an export still
// running on another thread) and makes every later create_temporary fail:
// for the end of a process that does not wait for its writers, so that none
// of their staged files outlives it. A writer that renames its file
// meanwhile keeps it whole (the removal of the old name then finds
// nothing); one that has not fails its rename.
void remove_own_temporaries();

// Removes the temporaries in `folder` that killed writers left behind:
// names of exactly the form "{prefix}{pid}-{n}-{hex}{suffix}" as
// temporary_name writes them (decimal pid and counter without leading
// zeros, eight lowercase hex digits; for a prefix "{name}." also the form
// with {name} cut short exactly as temporary_name cuts it), and of those
// only
//   - regular files, never a link whatever it points at, nor a FIFO;
//   - whose process is neither this one nor one that runs here;
//   - that are none of the files kept from reclaims (keep_from_reclaim);
//   - that no process has open, this one included (through /proc, as far
//     as it shows other processes): a reader of the file, such as a
//     command reading an input that a playlist names or an ffmpeg child
//     reading it, keeps it, so a run that reclaims once its inputs are
//     open never takes a file it reads;
//   - whose lock can be taken at once, so no writer holds it: every writer
//     takes it before its first byte and renames its file while holding it;
//   - and where locks do not hold (a network or FUSE file system, or one
//     that refuses them), untouched for a day.
// Errors are ignored: what cannot be checked stays.
void reclaim_stale_files(const std::filesystem::path& folder, std::string_view prefix,
                         std::string_view suffix);

// Files that no reclaim removes, whatever their names: a command's inputs,
// the media files and caches of the project open in the editor. A
// candidate is kept when it is the file one of these names names at the
// time of the reclaim (device and inode, links followed), so another
// spelling of its path or a link to it keeps it too. Replaces the whole
// list (empty: none); a reclaim on another thread sees the old list or the
// new one.
void keep_from_reclaim(std::vector<std::filesystem::path> files);
// The list last given (null when empty).
std::shared_ptr<const std::vector<std::filesystem::path>> kept_from_reclaim();

// The same, with what is known of the folder's locks given rather than
// found out from its file system.
enum class FolderLocks { kHold, kMayNotHold };
void reclaim_stale_files(const std::filesystem::path& folder, std::string_view prefix,
                         std::string_view suffix, FolderLocks locks);

// The same reclaim of the temporaries of every target in `folder` whose
// name ends in `target_ending`: names "{name}{target_ending}.{pid}-{n}-{hex}
// {suffix}" with a {name} of at least one byte, such as the staged caches
// "{cache}.znv.{pid}-{n}-{hex}.part" of a media folder, whatever cache each
// was for. A name cut short to fit (temporary_name) no longer ends so, and
// stays.
void reclaim_stale_files_ending(const std::filesystem::path& folder, std::string_view target_ending,
                                std::string_view suffix);
void reclaim_stale_files_ending(const std::filesystem::path& folder, std::string_view target_ending,
                                std::string_view suffix, FolderLocks locks);

// ---------------------------------------------------------------- writing

// Writes the pieces to the file `fd` one after another, in as few calls as
// the kernel takes; the first failure ends it. A call interrupted by a
// signal is made again, unless `stop` is set by then (ECANCELED), so a
// write into a pipe nobody reads ends on a stop signal whose handler does
// not restart calls.
FileResult<void> write_pieces(int fd, std::initializer_list<std::span<const std::uint8_t>> pieces,
                              const std::atomic<bool>* stop = nullptr);

// Where output meant for `path` goes. Links are written through: `file` is
// the file the chain of links names (itself when `path` is no link). A
// target that is neither a regular file nor a folder (a device, a FIFO, a
// socket, a terminal, or a link to one), and any chain that passes through
// a descriptor's link in /proc (/dev/stdout, /proc/self/fd/N), is written
// `in_place`: opened by `path` and written where it is, never removed or
// renamed over. A chain that ends in nothing names the file to create.
// Fails on a loop of links and on a link that cannot be read.
struct OutputTarget {
  std::filesystem::path file;  // `path` itself when in_place
  bool in_place = false;
};
FileResult<OutputTarget> output_target(const std::filesystem::path& path);

struct OutputOptions {
  // The temporary's suffix.
  std::string_view suffix = ".part";
  // The mode of a new file, less the umask; a replaced file keeps its own.
  mode_t new_mode = 0666;
  // Whether opening a FIFO in place waits for its reader (the console
  // tool) or fails at once with ENXIO when there is none (the editor).
  bool wait_for_reader = false;
  // Set by a stop signal: an open or a write interrupted by it fails with
  // ECANCELED instead of being made again.
  const std::atomic<bool>* stop = nullptr;
  // The output must be a file that can be seeked in (a container, whose
  // header is written last): a FIFO, a socket or a terminal is refused
  // before anything is written, with Unsupported "output cannot seek (a
  // pipe or terminal)".
  bool seekable = false;
  // commit flushes the file to disk and then the rename of its folder.
  bool durable = false;
};

// One whole-file write. `fd` is the file to write: the temporary, or the
// target itself when written in place. Destroying it uncommitted removes
// the temporary, so a failure never touches the target.
class OutputFile {
 public:
  // Resolves the target (output_target), refuses a folder (EISDIR) and a
  // target that options.seekable rules out, opens a target written in
  // place, or reclaims the killed writers' temporaries of the target and
  // creates a fresh one beside the file the links name. A replacement is
  // created 0600 and then given the owner and group of the file it
  // replaces where this process may (the group alone where only that may
  // be kept), then its mode; when the group cannot be kept, the group's
  // bits are cut to what others had, and the set-group-id bit is dropped.
  // A missing or read-only folder fails here, leaving nothing behind.
  static FileResult<OutputFile> create(const std::filesystem::path& path,
                                       const OutputOptions& options = {});

  OutputFile() = default;
  OutputFile(OutputFile&& o) noexcept { *this = std::move(o); }
  OutputFile& operator=(OutputFile&& o) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  int fd() const { return fd_.get(); }
  bool in_place() const { return in_place_; }
  // The file being written: the temporary, or the target when in place.
  const std::filesystem::path& temp() const { return temp_; }

  // Writes `pieces` at the file position (write_pieces with the stop flag).
  FileResult<void> write(std::initializer_list<std::span<const std::uint8_t>> pieces) const;
  // Completes the write: flushes (when durable), renames the temporary over
  // the target while its lock is still held, and closes it; a target
  // written in place is closed. On failure the temporary is removed and the
  // target kept. Call once.
  FileResult<void> commit();
  // Closes and removes the temporary now (errors ignored).
  void discard();

 private:
  UniqueFd fd_;
  std::filesystem::path target_, temp_;
  bool in_place_ = false;
  bool durable_ = false;
  const std::atomic<bool>* stop_ = nullptr;
};

// Writes `bytes` as the whole of the file at `path` through an OutputFile.
FileResult<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                  const OutputOptions& options = {});

}  // namespace zinvo
