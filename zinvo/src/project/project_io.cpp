// Project files on disk: the magic test, reading plain and packed projects,
// the plain save through a temporary file, and the rules of the media pass.
#include "zinvo/app/project_io.hpp"

#include <cstdlib>
#include <new>

#include "file_util.hpp"
#include "zinvo/app/pack.hpp"
#include "zinvo/app/recovery.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/file_io.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/json.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/still.hpp"

namespace zinvo {

namespace fs = std::filesystem;

bool is_packed_project_file(const fs::path& path) {
  auto fd = fileio::open_regular_file(path);
  if (!fd) return false;
  char head[11];
  auto got = fileio::read_up_to(fd->get(), head, sizeof head);
  return got && *got == sizeof head && std::string_view(head, sizeof head) == kPackMagic;
}

std::string file_error_text(const fs::path& path, std::string_view error) {
  if (error == fileio::kNotRegularFile) return path.string() + " is " + std::string(error);
  return path.string() + ": " + std::string(error);
}

std::string_view skip_utf8_bom(std::string_view text) {
  constexpr std::string_view kBom = "\xef\xbb\xbf";
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

namespace {

std::expected<OpenedProject, std::string> read_project_file_or_throw(const fs::path& path) {
  // Every open here is refused for a name that is no regular file, without
  // waiting: a FIFO would hold the open until something writes into it.
  if (is_packed_project_file(path)) {
    auto unpacked = read_packed_project(path);
    if (!unpacked) return std::unexpected(file_error_text(path, unpacked.error()));
    return OpenedProject{std::move(unpacked->project), true, unpacked->written};
  }
  auto text = fileio::read_file(path);
  if (!text) return std::unexpected(file_error_text(path, text.error()));
  if (!json::valid_utf8(*text))
    return std::unexpected(file_error_text(path, "the file is not valid UTF-8 text"));
  // A text editor may have put a byte-order mark before the JSON.
  auto project = project_from_json(skip_utf8_bom(*text));
  if (!project) return std::unexpected("Not a Zinvo project: " + project.error());
  return OpenedProject{std::move(*project), false, 0};
}

}  // namespace

std::expected<OpenedProject, std::string> read_project_file(const fs::path& path) {
  try {
    return read_project_file_or_throw(path);
  } catch (const std::bad_alloc&) {
    return std::unexpected(file_error_text(path, fileio::kOutOfMemory));
  }
}

std::expected<void, std::string> write_project_file(const fs::path& path, const Project& project) {
  auto text = project_to_json(project);
  if (!text) return std::unexpected(text.error());
  // Through the file piece: a link is written through, a regular file is
  // replaced by a temporary of this save's own (flushed to disk, keeping the
  // old file's mode) and the temporaries of killed saves go first.
  auto written = write_whole_file(path, *text, {.suffix = ".tmp", .durable = true});
  if (!written) return std::unexpected(file_error_text(written.error()));
  return {};
}

std::optional<std::string> project_name_for_path(const fs::path& path) {
  const fs::path file = path.filename();
  if (file.empty() || file == "." || file == "..") return std::nullopt;
  const std::string name = ffpipe::lossy_utf8(file.native());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// The XDG Documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs ("$HOME/..."
// or an absolute path), else $HOME/Documents.
fs::path documents_dir(const fs::path& home) {
  fs::path config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
    config = x;
  else
    config = home / ".config";
  if (auto text = fileio::read_file(config / "user-dirs.dirs")) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
      if (!line.starts_with(key) || !line.ends_with('"') || line.size() < key.size() + 1) continue;
      std::string_view value = line.substr(key.size(), line.size() - key.size() - 1);
      if (value.starts_with("$HOME/")) return home / std::string(value.substr(6));
      if (value.starts_with('/')) return fs::path(std::string(value));
    }
  }
  return home / "Documents";
}

}  // namespace

fs::path proposed_save_location(const Project& project,
                                const std::optional<fs::path>& project_path) {
  if (const char* to = std::getenv("ZINVO_SAVE_TO")) return fs::path(to);
  if (project_path) return *project_path;
  fs::path folder;
  if (const char* home = std::getenv("HOME")) {
    const fs::path docs = documents_dir(home);
    folder = is_dir(docs) ? docs : fs::path(home);
  } else {
    std::error_code ec;
    folder = fs::temp_directory_path(ec);
    if (ec) folder = "/tmp";
  }
  return folder / (project.name + ".zinvo");
}

Quality::Tag ingest_quality(std::uint32_t quality_pref) {
  switch (quality_pref) {
    case 0:
      return Quality::Tag::Lossless;
    case 1:
      return Quality::Tag::High;
    case 2:
      return Quality::Tag::Standard;
    default:
      return Quality::Tag::Proxy;
  }
}

namespace {

bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

// A container brought in from elsewhere that would play without its sound
// (no video, or audio shorter than 0.8 of the video) is rebuilt from its
// source rather than used.
bool audio_falls_short(const ContainerMeta& meta) {
  if (!meta.audio) return false;
  if (!meta.video) return true;
  if (meta.video->frames == 0) return false;
  const double audio_s = static_cast<double>(meta.audio->frames) /
                         static_cast<double>(std::max<std::uint32_t>(meta.audio->rate, 1));
  const double video_s = static_cast<double>(meta.video->frames) /
                         frame_rate(meta.video->fps_num, meta.video->fps_den);
  return audio_s < 0.8 * video_s;
}

}  // namespace

std::expected<SharedReader, CodecError> OpenedCaches::open(const fs::path& path) {
  const auto key = [](const FileIdentity& id) {
    return std::array<std::uint64_t, 5>{id.device, id.inode, id.size, id.mtime_s, id.mtime_ns};
  };
  const std::optional<FileIdentity> before = file_identity(path);
  if (before) {
    if (auto it = readers_.find(key(*before)); it != readers_.end()) return it->second;
  }
  auto reader = ContainerReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  // A file replaced while it was opened is not shared: the reader may map
  // either file.
  if (before && file_identity(path) == before) readers_.emplace(key(*before), *reader);
  return std::move(*reader);
}

MediaPlan plan_media(const Media& media, OpenedCaches& caches) {
  const bool source_ok = is_existing_file(media.source);
  if (auto reader = caches.open(media.cache)) {
    const bool foreign = source_ok && media.cache != cache_path(media.source);
    if (!(foreign && audio_falls_short((*reader)->meta())))
      return {MediaPlan::Kind::Ready, std::move(*reader), false};
  }
  if (source_ok) return {MediaPlan::Kind::Reingest, nullptr, is_still_image_path(media.source)};
  return {};
}

std::string unpacked_status(std::size_t count) {
  return "Unpacked " + std::to_string(count) + (count == 1 ? " media file" : " media files") +
         " from the project file";
}

std::string missing_media_status(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files") +
         " not found — right-click one in Media to locate it";
}

}  // namespace zinvo
