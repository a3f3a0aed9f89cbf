// Project files on disk: telling a packed archive from a plain JSON file,
// reading either into a Project with the texts the Open message box shows,
// the plain save (through the file piece's OutputFile), and the small rules
// around opening and saving: the project name a save path gives, the
// proposed Save As location, the quality of re-ingests, what the media pass
// does with each media, the status texts it posts, and the formats offered
// for new projects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zinvo/codec/error.hpp"
#include "zinvo/codec/types.hpp"
#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

// Captions of the message boxes that show open and save failures.
inline constexpr std::string_view kOpenProjectCaption = "Open project";
inline constexpr std::string_view kSaveProjectCaption = "Save project";

// True when the file's first 11 bytes are the packed-archive magic. A file
// that cannot be opened, is no regular file (the test open never blocks on
// a FIFO), is shorter or begins otherwise is a plain file.
bool is_packed_project_file(const std::filesystem::path& path);

// The text after a leading UTF-8 byte-order mark (the whole text without one).
std::string_view skip_utf8_bom(std::string_view text);

// A project read from disk.
struct OpenedProject {
  Project project;
  bool packed = false;       // read from a packed archive
  std::size_t unpacked = 0;  // media files the archive wrote
};

// Reads a plain project file or a packed archive (unpacking into its unpack
// folder). The error is the whole text of the Open message box: "{path} is
// not a regular file" for a folder, FIFO or device (never waited on),
// "{path}: {error}" for a file that cannot be read, is larger than 256 MiB,
// does not fit in memory or is not UTF-8 and for every archive failure,
// "Not a Zinvo project: {parser message}" for plain text that does not
// parse. A UTF-8 byte-order mark before the JSON is skipped.
std::expected<OpenedProject, std::string> read_project_file(const std::filesystem::path& path);

// Writes the project as plain JSON to `path` through the file piece
// (write_whole_file, flushed to disk): a link is written through to the file
// it names, a regular file is replaced by a temporary of this save's own
// ("{name}.{pid}-{n}-{hex}.tmp") that keeps its mode, owner and group, a
// device or FIFO is written in place and a folder is refused. On failure the
// old file stays whole with no temporary left, and the error is the
// system's message (or the project text's own error).
std::expected<void, std::string> write_project_file(const std::filesystem::path& path,
                                                    const Project& project);

// The project name a save to `path` gives: the file name before its last
// dot, the whole file name when it has no dot or its only dot is the first
// character (invalid UTF-8 replaced by U+FFFD); none when the path has no
// file name.
std::optional<std::string> project_name_for_path(const std::filesystem::path& path);

// "project.zinvo", the Save Project dialog's Browse default.
inline constexpr std::string_view kDefaultProjectName = "project.zinvo";

// The location Save As proposes: $ZINVO_SAVE_TO unchanged when set, else
// the project's file, else "{name}.zinvo" in the XDG Documents folder when
// that is an existing folder, else in $HOME when that is set, else in the
// temporary folder.
std::filesystem::path proposed_save_location(
    const Project& project, const std::optional<std::filesystem::path>& project_path);

// The codec quality of a re-ingest for the `quality` preference: 0 Lossless,
// 1 High, 2 Standard, 3 and above Proxy.
Quality::Tag ingest_quality(std::uint32_t quality_pref);

// What opening a project does with one media.
struct MediaPlan {
  enum class Kind : std::uint8_t { Ready, Reingest, Offline };
  Kind kind = Kind::Offline;
  SharedReader reader;  // Ready: the opened cache container
  bool still = false;   // Reingest: the source is a still image
};

// The cache containers one media pass has opened, by the file each maps
// (device, inode, size and modification time), so that media naming one
// file, under one name or several, share one reader and one map of it.
class OpenedCaches {
 public:
  // The reader of the file `path` names: the one this pass opened already
  // for that file, else a new one (kept for the next media when the file
  // stayed the same while it was opened).
  std::expected<SharedReader, CodecError> open(const std::filesystem::path& path);

 private:
  std::map<std::array<std::uint64_t, 5>, SharedReader> readers_;
};

// Uses the media's cache container when it opens (through `caches`), unless
// it is a foreign container (not the cache this program would make for an
// existing source) whose audio falls short of its video, or has no video;
// otherwise re-ingests from an existing source; otherwise the media is
// offline.
MediaPlan plan_media(const Media& media, OpenedCaches& caches);

// "Unpacked {n} media file(s) from the project file".
std::string unpacked_status(std::size_t count);
// "{n} file(s) not found — right-click one in Media to locate it".
std::string missing_media_status(std::size_t count);
// "{path}: {error}", the text of an open or save failure's message box;
// "{path} is not a regular file" for that error.
std::string file_error_text(const std::filesystem::path& path, std::string_view error);

// One row of the new-timeline-format table.
struct NewProjectFormat {
  std::string_view label;
  std::uint32_t width = 0, height = 0, fps_num = 0, fps_den = 0;
};

// The eight formats offered for new projects; row 0 ("Match first clip")
// stores zeros.
const std::array<NewProjectFormat, 8>& new_project_formats();
// The format of a new project for the `format` preference: 1920×1080 at 30/1
// for 0, else the row min(format, 7).
Settings new_project_settings(std::uint64_t format_pref);

}  // namespace zinvo
