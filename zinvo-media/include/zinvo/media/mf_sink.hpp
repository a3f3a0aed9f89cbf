// The MP4 export sink over FFmpeg's libraries: H.264 (libx264, profile
// High), HEVC (libx265, Main) or AV1 (libsvtav1, else libaom) at an average
// bit rate, 1:1 pixels, progressive, tagged with the frames' colour
// description (ExportSettings::color), and AAC audio at 48 kHz stereo (the
// native encoder), muxed into MP4.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "zinvo/media/sink.hpp"

struct AVCodecContext;

namespace zinvo {

// The AAC byte rate (12000, 16000, 20000 or 24000 bytes per second) whose
// bit rate is closest to `bits`; on a tie the lower one.
std::uint32_t nearest_aac_rate(std::uint32_t bits);

// One float sample as signed 16-bit PCM: clamped to -1..1, times 32767,
// rounded half away from zero. Not-a-number becomes 0.
std::int16_t pcm16_from_float(float sample);

// Start of video frame n in 100-nanosecond units: floor(n * 10^7 * den / num),
// exact (128-bit product). A frame lasts until the next frame's start.
std::int64_t video_sample_time(std::uint64_t n, std::uint32_t fps_num, std::uint32_t fps_den);

// The encoder's own name (libav's long name of the codec), if it has one.
std::optional<std::string> encoder_friendly_name(const AVCodecContext* encoder);

class MfSink final : public ExportSink {
 public:
  // Opens the encoders and the MP4 muxer for a file written beside `path`
  // and moved over it by `finish`. Failures: "unsupported: ZNV1 is not a
  // libav codec" for codec 3; "unsupported: 10-bit export (frames are 8-bit
  // NV12)" when ten_bit is set; "unsupported: frame rate" for a zero rate;
  // "no {} encoder: ...", "encoder rejected input format: ...", "no AAC
  // encoder: ...", "AAC input: ...", and the other steps' "{step}: ...".
  static MediaResult<std::unique_ptr<MfSink>> create(const std::filesystem::path& path,
                                                     const ExportSettings& settings);
  ~MfSink() override;

  MediaResult<void> write_video(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv,
                                std::size_t stride) override;
  MediaResult<void> write_audio(std::span<const float> samples) override;
  MediaResult<void> finish() override;
  std::string description() const override;

  struct Impl;

 private:
  explicit MfSink(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zinvo
