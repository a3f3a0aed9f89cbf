// The lossless export sink: every frame coded with the wavelet codec at its
// lossless preset into a container file, audio kept as raw float samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zinvo/codec/container.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/media/sink.hpp"

namespace zinvo {

class LosslessSink final : public ExportSink {
 public:
  // A container of 8-bit 4:2:0 frames of the export size at the settings'
  // frame rate, with 48 kHz stereo audio when audio_bitrate is not 0. It is
  // written beside `path` and moved over it by `finish`. Fails with the
  // codec's "unsupported: dimensions" outside 1..32768 pixels. ten_bit plays
  // no part: frames are always 8-bit NV12.
  static MediaResult<std::unique_ptr<LosslessSink>> create(const std::filesystem::path& path,
                                                           const ExportSettings& settings);

  MediaResult<void> write_video(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv,
                                std::size_t stride) override;
  MediaResult<void> write_audio(std::span<const float> samples) override;
  MediaResult<void> finish() override;
  std::string description() const override;  // "Zinvo ZNV1 (lossless)"

 private:
  LosslessSink(ContainerWriter writer, CodecParams params) : writer_(std::move(writer)), params_(params) {}
  std::optional<ContainerWriter> writer_;  // empty once finished
  CodecParams params_;
  std::vector<std::uint8_t> coded_;  // the coded frame, reused
};

}  // namespace zinvo
