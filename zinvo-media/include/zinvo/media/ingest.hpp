// Ingest into the media cache: the cache folder and the cache names of
// source files, the Media record of a cache container, the transcoder that
// turns an opened MediaSource into a container (decoder thread, frames on a
// constant-rate grid, audio at 48 kHz stereo), and the editor's ingest job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zinvo/codec/container.hpp"
#include "zinvo/codec/types.hpp"
#include "zinvo/engine/jobs.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/media/source.hpp"

namespace zinvo {

// ---------------------------------------------------------------- cache folder and names

// $XDG_DATA_HOME/Zinvo/media (XDG_DATA_HOME defaulting to ~/.local/share),
// created with its parents on every call, the new folders with mode 0700.
// A failure to create is ignored: the first write into it fails instead.
std::filesystem::path media_cache_dir();

// FNV-1a 64 of the path text, the size and the last-write time (8 bytes
// little-endian each) and the constant 2 (8 bytes).
std::uint64_t cache_hash(std::string_view path_text, std::uint64_t size, std::uint64_t mtime);

// At most 40 characters of the file stem that are Unicode letters or digits,
// '-' or '_'; empty when the path has no normal last component. Never holds
// a separator or a dot, so a cache name cannot leave its folder.
std::string cache_stem(const std::filesystem::path& source);

// "{stem}-{hash:016x}.znv" for the path text, size and time.
std::string cache_file_name(const std::filesystem::path& source, std::uint64_t size,
                            std::uint64_t mtime);

// A file's size in bytes and last-write time in whole seconds since 1970
// (0 before 1970); both 0 when its attributes cannot be read.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
};
FileStamp file_stamp(const std::filesystem::path& path);

// The cache file for a source: media_cache_dir() / cache_file_name(...).
std::filesystem::path cache_path(const std::filesystem::path& source);

// The Media record of an opened cache container (only its metadata is read).
Media media_from_cache(std::uint32_t id, const std::filesystem::path& source,
                       const std::filesystem::path& cache, const ContainerReader& reader);
// The same for a still image: no audio, 86400 s, is_image.
Media still_media_from_cache(std::uint32_t id, const std::filesystem::path& source,
                             const std::filesystem::path& cache, const ContainerReader& reader);

// ---------------------------------------------------------------- transcoder

enum class TranscodeStage : std::uint8_t { Video = 0, Audio = 1, Done = 2 };
std::string_view stage_name(TranscodeStage s);  // "Video", "Audio", "Done"

struct TranscodeProgress {
  std::uint64_t done = 0;     // entries in the video index (coded frames plus repeats)
  std::uint64_t total = 0;    // round(frame rate x probed duration); 0 without video
  double fps = 0.0;           // done per second since the transcode began
  double ms_per_frame = 0.0;  // encode milliseconds per entry
  TranscodeStage stage = TranscodeStage::Video;
};

// Returns true to go on, false to stop (the transcode then fails "cancelled").
using ProgressFn = std::function<bool(const TranscodeProgress&)>;

struct TranscodeResult {
  ContainerMeta meta;       // as returned by ContainerWriter::finish
  double seconds = 0.0;     // wall time of the transcode
  std::uint64_t bytes = 0;  // header plus coded frames and audio, before the indexes
  bool ended_early = false;  // the source stopped at damage: the container holds what came before
  // The source's audio stream gave no sound (a header that claims no
  // channels, a stream neither reader decodes): the container holds the
  // pictures and silence. A source without pictures fails instead.
  bool sound_lost = false;
};

// What the user is told about a container whose source ended early: "the
// file ends early: kept {kept} s of {duration} s", seconds with two
// decimals; the kept length is that of the video (of the audio without
// video), the other one the source's probed duration (left out when 0).
std::string ended_early_note(const ContainerMeta& meta, double probed_duration);

// What the user is told about a finished transcode, on standard error and
// in the status line; empty when nothing was lost: the ended-early note,
// and "the sound cannot be read" for a lost sound, joined by "; ".
std::string transcode_note(const TranscodeResult& result, double probed_duration);

// Bounds against damaged time stamps: a frame may not land further than
// kMaxFrameGap grid places after the previous one (about 37 minutes at
// 30 fps of repeated entries), and audio may not start more than
// kMaxAudioLeadSeconds after the first video frame. Past either the
// transcode fails with "time stamp gap too large" or "audio offset too large".
inline constexpr std::uint64_t kMaxFrameGap = std::uint64_t{1} << 16;
inline constexpr double kMaxAudioLeadSeconds = 3600.0;

// Transcodes every frame and all audio of `source` into a new container at
// `out` (video at `quality`, 4:2:0, audio 48 kHz stereo), written through
// the container writer's OutputFile: `out` is replaced only once the whole
// container is written, and a failure or a stop leaves it as it was. `options`
// says how the output waits and stops. The last call of `progress` (stage
// Done) comes before the file is committed: false then still cancels. The source is used by this call alone until it
// returns, first on the decoder thread, then (audio) on the calling thread.
MediaResult<TranscodeResult> transcode_to_cache(MediaSource& source,
                                                const std::filesystem::path& source_path,
                                                const std::filesystem::path& out, Quality quality,
                                                const ProgressFn& progress, OutputOptions options = {});

// Opens a source with the in-process reader, else with the ffmpeg pipe;
// "FFmpeg libraries: {}; ffmpeg: {}" when both fail.
MediaResult<std::unique_ptr<MediaSource>> probe_media(const std::filesystem::path& path);

// transcode_to_cache with the source that probe_media opened; when that is
// the in-process reader and it fails while reading (after it had opened),
// the transcode starts again with the ffmpeg pipe source, which then
// replaces `source`; `retried` (when given) receives the reader's error,
// or stays empty when the pipe fails with the same one (a colour neither
// back end converts, met part way), which is then said once.
// When the pipe cannot open either, the reader's error is returned.
MediaResult<TranscodeResult> transcode_media(std::unique_ptr<MediaSource>& source,
                                             const std::filesystem::path& source_path,
                                             const std::filesystem::path& out, Quality quality,
                                             const ProgressFn& progress, OutputOptions options = {},
                                             std::string* retried = nullptr);

// ---------------------------------------------------------------- ingest job

// What an ingest job owns for its run.
struct IngestStart {
  JobSender tx;
  std::filesystem::path source;
  Quality quality;
  std::uint32_t media_id = 0;
  std::uint64_t generation = 0;  // echoed in every message
};

// The body of one "zinvo-ingest" thread: reuses the cache container of an
// unchanged source or transcodes the source into the cache, and sends
// IngestProgress (at most every 100 ms), then one IngestDone or IngestFailed.
void run_ingest_job(IngestStart start);

// Starts a "zinvo-ingest" thread for the source (one more ingest in the
// runner's count) whose messages carry `generation`. An exception inside the
// job still ends it with IngestFailed, so nothing stays running.
void spawn_ingest_job(JobRunner& runner, std::uint32_t media_id, std::filesystem::path source,
                      std::uint32_t quality_tag, std::uint64_t generation);

}  // namespace zinvo
