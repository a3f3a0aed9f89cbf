// The edit domain's records kept in the Editor: the importable extensions and
// the state of each import, the shuttle in progress, the clip clipboard's
// entries, the running scene-cut detection, a clip's shown name and a still
// export's file name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "zinvo/engine/analysis.hpp"
#include "zinvo/engine/jobs.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

// The pattern text of the file-dialog filter "Media".
inline constexpr std::string_view kMediaPatterns =
    "*.mp4;*.mov;*.m4v;*.mkv;*.webm;*.avi;*.wmv;*.mts;*.m2ts;*.ts;*.znv;*.mp3;*.m4a;*.wav;*.aac;"
    "*.flac;*.ogg;*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp;*.tiff;*.tif;*.ico;*.tga;*.qoi;*.pnm;*.ppm;"
    "*.pgm;*.pbm;*.dds;*.ff";
// The importable extensions, taken from kMediaPatterns without their "*.".
const std::vector<std::string>& media_extensions();
// Whether the file name's extension (after its last dot; none for "..", a
// name without a dot, or one whose only dot comes first) is in `extensions`,
// compared ASCII case-insensitively.
bool is_media_extension(std::span<const std::string> extensions, const std::filesystem::path& path);
// The entries of `dir` that are regular files (links followed) with an
// importable extension, in listing order, without descending; entries whose
// status cannot be read are skipped. Empty when the folder cannot be listed.
std::vector<std::filesystem::path> scan_media_dir(const std::filesystem::path& dir,
                                                  std::span<const std::string> extensions);

// The name a clip shows: its generator's label, else the name of its media
// ("" when the media is not in the project).
std::string clip_name(const Project& project, const Clip& clip);

// A shuttle in progress: rate, start frame and start instant.
struct Shuttle {
  double rate = 0;
  double start_frame = 0;
  std::chrono::steady_clock::time_point start;
};

// The state of an import, by media id.
struct ImportStatus {
  struct Progress {
    float fraction = 0;
    double rate = 0;
  };
  struct Ready {};
  struct Failed {
    std::string message;
  };
  std::variant<Progress, Ready, Failed> state;
};

// One copied clip: where it came from and a full copy of it. The track's kind
// and the media's source let a paste into another project find a fitting
// track and the same media under its id there.
struct ClipboardEntry {
  std::size_t track = 0;  // position of the source track at copy time
  Clip clip;
  TrackKind kind = TrackKind::Video;  // kind of the source track
  // The media's source; none for a generated clip or a media not in the project.
  std::optional<std::filesystem::path> source;
  std::uint64_t generation = 0;  // project generation at copy time
};

// The thread of a scene-cut detection, owned by its job: when the job is
// dropped (a newer detection, a new project, the editor ending) the thread
// is told to stop and is joined, so none outlives the editor and the pool it
// decodes on. Empty when the job was made without a thread.
class SceneWorker {
 public:
  SceneWorker() = default;
  SceneWorker(std::thread thread, CancelFlag stop);
  SceneWorker(SceneWorker&&) noexcept = default;
  SceneWorker& operator=(SceneWorker&& o) noexcept;
  ~SceneWorker();

 private:
  void end();
  std::thread thread_;
  CancelFlag stop_;
};

// A running scene-cut detection: the receiving end of its result channel and
// the clips as they were sent (with the id of the track each lay on), so that
// its cuts split only clips that have not changed since.
struct SceneJob {
  Receiver<SceneCuts> rx;
  std::vector<std::pair<std::uint32_t, Clip>> sent;  // (track id, clip)
  SceneWorker worker;
};

// The file name a still export proposes: "{project name} {timecode}.png" with
// every ":" of the timecode replaced by "-".
std::string still_file_name(const Project& project, std::int64_t frame);

// Why an export or a still may not be written at `path`: it is the same
// file (links followed) as one of the project's media files or their cache
// containers, which the write would replace. "{path} is a media file of the
// project" or "{path} is the cache of a media file of the project"; nothing
// when it is neither.
std::optional<std::string> refused_output(const Project& project,
                                          const std::filesystem::path& path);

}  // namespace zinvo
