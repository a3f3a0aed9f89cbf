// Export outputs: the export options (ExportSettings), the ExportSink
// interface through which the export job hands finished NV12 pictures and
// 48 kHz stereo audio to an output file. Every sink writes through an
// OutputFile (zinvo/codec/file_io.hpp), so an existing file at the target
// path is only replaced once the new one is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zinvo/codec/file_io.hpp"
#include "zinvo/media/source.hpp"

namespace zinvo {

// Codec numbers of ExportSettings::codec.
inline constexpr std::uint8_t kExportH264 = 0;
inline constexpr std::uint8_t kExportHevc = 1;
inline constexpr std::uint8_t kExportAv1 = 2;
inline constexpr std::uint8_t kExportLossless = 3;

// The options of one export, as the export window or the console tool fills them.
struct ExportSettings {
  std::uint32_t width = 0, height = 0;  // pixels of every frame (even)
  std::uint32_t fps_num = 0, fps_den = 1;
  std::uint32_t bitrate = 0;        // video, bits per second
  std::uint32_t audio_bitrate = 0;  // bits per second; 0 = no audio track
  std::uint8_t codec = kExportH264; // 0 H.264, 1 HEVC, 2 AV1, 3 lossless container
  bool ten_bit = false;             // frames arrive as P010 instead of NV12
  // What the frames' samples are (matrix, primaries, transfer, range), written
  // as the file's colour description. The GPU paths render BT.709 at limited
  // range; a re-encode of a container hands over the container's own samples.
  ColorInfo color = kDefaultColor;

  friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

// "H.264", "HEVC", "AV1", "Zinvo Lossless (ZNV1)"; "unknown" past the table.
std::string_view export_codec_name(std::uint8_t codec);

// An export output file. Used by one thread at a time. Frames and audio come
// in any interleaving; `finish` completes the file. A sink destroyed without
// `finish` (failed or cancelled export) leaves any earlier file at the
// target path as it was and removes its partial output.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  // The next frame: `y` holds `height` rows and `uv` ceil(height/2) rows of
  // interleaved CbCr, each row starting `stride` bytes after the previous
  // one; a row's payload is `width` bytes (2 x width for P010 input), the
  // rest up to the stride is ignored. Its time follows from the number of
  // frames written and the frame rate.
  virtual MediaResult<void> write_video(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv,
                                        std::size_t stride) = 0;
  // Interleaved stereo samples at 48000 Hz, appended to the audio so far.
  // Any length is accepted (a trailing odd sample is dropped).
  virtual MediaResult<void> write_audio(std::span<const float> samples) = 0;
  // Completes the file and moves it to the target path. Call once; the sink
  // is spent afterwards (every later call fails) and is to be destroyed.
  virtual MediaResult<void> finish() = 0;
  // Names the encoder that produces the file.
  virtual std::string description() const = 0;
};

}  // namespace zinvo
