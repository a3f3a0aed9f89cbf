// File helpers of the open, save, pack and recovery code: the file piece's
// reads with the editor's error texts, reads of the program's own side
// files, writes and copies that retry interrupted calls, and private folder
// creation. Every whole-file write goes through the piece's OutputFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "zinvo/codec/file_io.hpp"

namespace zinvo {
struct Project;
}  // namespace zinvo

namespace zinvo::fileio {

// The system's message for an errno value.
std::string sys_error(int err);

// An owned file descriptor (-1 when empty), closed on destruction.
using Fd = UniqueFd;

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

// The editor's text of a file error of the piece: kNotRegularFile for a
// name that is no regular file (a folder too), kFileTooLarge and
// kOutOfMemory for the read's limits, else the system's message.
std::string error_text(const CodecError& e);

// Opens `path` for reading, its links followed, when it names a regular
// file (open_for_reading, which never waits on a FIFO or a device);
// kNotRegularFile for anything else.
std::expected<Fd, std::string> open_regular_file(const std::filesystem::path& path);

// The whole of a regular file (read_whole_file) as bytes, refused with
// kFileTooLarge when it holds more than `limit` bytes, also when it grows
// past the limit while it is read, and with kOutOfMemory when its memory
// cannot be had.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::uint64_t limit = kMaxDocumentBytes);

// The whole of a side file of the program's own (a record, an origin file),
// opened as open_side_file does: never waiting, never through a link, only
// a regular file; kFileTooLarge past `limit` bytes.
std::expected<std::string, std::string> read_side_file(const std::filesystem::path& path,
                                                       std::uint64_t limit);

// Creates every missing folder of `dir`, the new ones with mode 0700.
// Returns the system's message of the first failure.
std::expected<void, std::string> make_private_dirs(const std::filesystem::path& dir);

// Whether `path`, its links followed, names a regular file that opens for
// reading (open_regular_file succeeds).
bool is_readable_regular_file(const std::filesystem::path& path);

// Keeps the media files and caches of `project` from every reclaim of
// stale temporaries (keep_from_reclaim), so that an export, a save or an
// ingest beside one of them never takes it for a killed writer's leftover,
// whatever its name. The list is given again only when it differs from the
// one given last: a frame that changes no media costs one pass over them.
void keep_project_files(const Project& project);

}  // namespace zinvo::fileio
