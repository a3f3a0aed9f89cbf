// The lossless export sink over the container writer and the frame encoder.
#include "zinvo/media/lossless_sink.hpp"

#include "zinvo/codec/frame.hpp"

namespace zinvo {

// Encodes 8-bit 4:2:0 pictures without loss and appends them, with optional float audio, to a
// container file. create opens the writer and fixes the codec parameters; write_video then encodes
// one NV12 picture into coded_ and hands that to the writer, while write_audio passes its samples
// straight on. The writer doubles as the open state: once finish drops it, later writes and a
// second finish return an error.
MediaResult<std::unique_ptr<LosslessSink>> LosslessSink::create(const std::filesystem::path& path,
                                                                 const ExportSettings& settings) {
  ContainerMeta meta;
  ContainerVideo video;
  video.width = settings.width;
  video.height = settings.height;
  video.depth = 8;
  video.chroma = Chroma::C420;
  video.color = settings.color;  // what the frames handed over are
  video.fps_num = settings.fps_num;
  video.fps_den = settings.fps_den;
  video.quality = 0.0f;  // lossless
  meta.video = video;
  // The bit rate acts only as a switch here: 1 and 192000 both give the same 48 kHz entry, and 0
  // leaves the audio out.
  if (settings.audio_bitrate != 0) meta.audio = ContainerAudio{0, 48000, 2};
  auto writer = ContainerWriter::create(path, std::move(meta));
  if (!writer) return std::unexpected(MediaError::codec(writer.error()));

  // The lossless preset: all steps 1, 512 x 64 tiles, 3 levels, no bias. Its
  // dimension check is the one that refuses sizes outside 1..32768.
  auto params = CodecParams::create(FrameFormat{settings.width, settings.height, 8, Chroma::C420},
                                    Quality::lossless());
  if (!params) return std::unexpected(MediaError::codec(params.error()));
  return std::unique_ptr<LosslessSink>(new LosslessSink(std::move(*writer), *params));
}

MediaResult<void> LosslessSink::write_video(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv,
                                            std::size_t stride) {
  if (!writer_) return std::unexpected(MediaError::msg("output already finished"));
  // One stride serves both planes, since an NV12 chroma row holds half as many two-byte pairs:
  // 1920 luma bytes, 960 x 2 chroma bytes.
  const SourcePlanes planes(SourcePlanes::Nv12{y, uv, stride, stride});
  if (auto ok = frame::encode_frame(params_, planes, coded_); !ok) return std::unexpected(MediaError::codec(ok.error()));
  if (auto ok = writer_->add_frame(coded_); !ok) return std::unexpected(MediaError::codec(ok.error()));
  return {};
}

MediaResult<void> LosslessSink::write_audio(std::span<const float> samples) {
  if (!writer_) return std::unexpected(MediaError::msg("output already finished"));
  if (auto ok = writer_->add_audio(samples); !ok) return std::unexpected(MediaError::codec(ok.error()));
  return {};
}

MediaResult<void> LosslessSink::finish() {
  if (!writer_) return std::unexpected(MediaError::msg("output already finished"));
  auto done = writer_->finish();
  // Dropped before the result is checked, so a failed finish also closes the sink and cannot be
  // retried.
  writer_.reset();
  if (!done) return std::unexpected(MediaError::codec(done.error()));
  return {};
}

std::string LosslessSink::description() const { return "Zinvo ZNV1 (lossless)"; }

}  // namespace zinvo
