// The export job: renders every frame of a timeline range with a compositor of
// its own, converts each frame to NV12 on the GPU, reads it back through a
// ring of three readback slots (the GPU runs up to three frames ahead of the
// encoder) and writes the picture and the frame's mixed 48 kHz stereo audio to
// an export output, reporting progress, completion or failure as JobEvents.
// Stages overlap: the next frame's media is decoded on the thread pool while a
// frame is rendered, and the output is written on an encoder thread of the
// job's own, fed in frame order through a short queue.
//
// The engine does not know the concrete output files: the caller passes a
// factory that opens an ExportOutput for a path and settings (the media
// library wraps its MP4 and lossless-container sinks into one). Errors cross
// that boundary as message text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zinvo/engine/gpu.hpp"
#include "zinvo/engine/jobs.hpp"
#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

// The output format of one export, field for field what the sinks take.
struct ExportJobSettings {
  std::uint32_t width = 0, height = 0;  // pixels; both must be even and non-zero
  std::uint32_t fps_num = 0, fps_den = 1;
  std::uint32_t bitrate = 0;        // video, bits per second
  std::uint32_t audio_bitrate = 0;  // bits per second; 0 = no audio track (and no mixing)
  std::uint8_t codec = 0;           // 0 H.264, 1 HEVC, 2 AV1, 3 lossless container
  bool ten_bit = false;             // P010 input; refused, the job produces 8-bit NV12 only

  friend bool operator==(const ExportJobSettings&, const ExportJobSettings&) = default;
};

inline constexpr std::uint8_t kExportJobCodecCount = 4;

// Where the job writes its frames. Opened and finished on the export thread and
// written on the job's encoder thread in between, never by two at once. Destroying
// an output without `finish` abandons it (the output removes its partial file).
class ExportOutput {
 public:
  virtual ~ExportOutput() = default;
  // One NV12 picture: `y` holds `height` luma rows and `uv` ceil(height / 2)
  // rows of interleaved Cb, Cr, each row `pitch` bytes after the previous.
  virtual std::expected<void, std::string> write_video(std::span<const std::uint8_t> y,
                                                       std::span<const std::uint8_t> uv,
                                                       std::size_t pitch) = 0;
  // Interleaved stereo samples at 48000 Hz, appended to the audio so far.
  virtual std::expected<void, std::string> write_audio(std::span<const float> samples) = 0;
  // Completes the file; the output is spent afterwards.
  virtual std::expected<void, std::string> finish() = 0;
  // Names the encoder that produces the file.
  virtual std::string description() const = 0;
};

using ExportOutputFactory = std::function<std::expected<std::unique_ptr<ExportOutput>, std::string>(
    const std::filesystem::path& path, const ExportJobSettings& settings)>;

// The start record of one export, moved into the job.
struct ExportJob {
  JobSender tx;  // ExportProgress, then ExportDone or ExportFailed
  Project project;
  std::filesystem::path output_path;
  MediaMap media;
  gpu::Device device;
  gpu::Queue queue;
  CancelFlag cancel;       // read once per frame; null counts as never set
  std::int64_t start = 0;  // first timeline frame
  std::int64_t end = 0;    // end of the range, exclusive
  ExportJobSettings settings;
  ExportOutputFactory open_output;
  // Measure the time of each stage (ExportSummary::timing). The GPU's two
  // stages are then submitted and waited for one after the other, so a timed
  // export runs somewhat slower than an untimed one; its output is the same.
  bool timing = false;
};

// Milliseconds spent in each stage of a timed export, summed over its frames.
// Decoding runs on the thread pool and encoding on the encoder thread, so the
// stages overlap and their sum exceeds the export's wall time.
struct ExportTiming {
  double decode_ms = 0.0;     // PlanarFrame::decode of the media frames
  double upload_ms = 0.0;     // plane textures made and filled
  double composite_ms = 0.0;  // the rest of the render and the composite pass on the GPU
  double nv12_ms = 0.0;       // the NV12 passes and the copies into the readback buffer
  double readback_ms = 0.0;   // waiting for the mapping and copying the picture out
  double encode_ms = 0.0;     // the output's picture and audio writes, with the audio mix
};

// What a finished export reports.
struct ExportSummary {
  std::filesystem::path path;
  std::string description;  // the output's description
  double seconds = 0.0;     // since the job started
  std::uint64_t frames = 0;
  std::optional<ExportTiming> timing;  // with ExportJob::timing
  // Media layers left out because their frame could not be decoded.
  std::uint64_t failed_layers = 0;
};

inline constexpr std::string_view kExportCancelled = "export cancelled";
inline constexpr std::string_view kExportOddSize = "export size must be even";
inline constexpr std::string_view kGpuReadbackFailed = "GPU readback failed";
inline constexpr std::uint32_t kExportReadbackSlots = 3;

// Whether a frame of fps_den / fps_num seconds can be exported: both parts
// non-zero and a frame no longer than 10 s. Longer frames would need a frame's
// audio sized in millions of sample frames.
inline constexpr bool export_frame_rate_ok(std::uint32_t fps_num, std::uint32_t fps_den) {
  return fps_num != 0 && fps_den != 0 && std::uint64_t{fps_den} <= std::uint64_t{fps_num} * 10;
}

// The refusal text for settings the job or its outputs cannot take (odd or
// zero size, zero frame rate or frames longer than 10 s, 10-bit input,
// unknown codec); nothing when they are usable. Checked before any GPU object
// or file is made.
std::optional<std::string> check_export_settings(const ExportJobSettings& settings);

// Whether the project frame must be scaled to cover an export frame of that
// size: the aspects differ by more than 1% (heights of 0 count as 1).
bool export_needs_cover(const Settings& project, std::uint32_t width, std::uint32_t height);

// Stereo sample frames of timeline frame `frame` at the project's rate:
// first(frame + 1) - first(frame) with first = frame_to_sample, 0 if negative.
// At 30000/1001 this runs 1602, 1602, 1601, 1602, 1601, ...
std::uint64_t export_frame_samples(const Settings& project, std::int64_t frame);

// The whole export on the calling thread, sending only ExportProgress (at most
// every 100 ms) through job.tx; the outcome is returned instead of sent.
std::expected<ExportSummary, std::string> export_timeline(ExportJob& job);

// The body of the export thread: export_timeline, then exactly one
// ExportDone or ExportFailed through job.tx. Before that message everything
// the job holds is gone (output, GPU objects, the calling thread's GL
// context, the project and media copies) and the heap's free memory has been
// handed back to the system, so an editor that learns of the end holds no
// more than before the export.
void run_export_job(ExportJob job);

}  // namespace zinvo
