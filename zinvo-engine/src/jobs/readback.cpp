// Reading NV12 frames back from the export's readback slots and writing them,
// each followed by its share of the mixed timeline audio.
#include "readback.hpp"

#include <utility>

#include "zinvo/engine/audio.hpp"

namespace zinvo {

// Moves finished NV12 frames from GPU slots to the export output, each picture followed by its
// stretch of audio. start_readback asks for the mapping once the frame is submitted, and its
// callback records the result in a shared atomic. take_frame waits on that, copies the picture and
// frees the slot, and write_taken_frame later writes the copy; read_back_frame does both in one
// step, without the copy.
std::uint64_t export_frame_samples(const Settings& project, std::int64_t frame) {
  const std::int64_t first = frame_to_sample(project, frame);
  const std::int64_t next = frame_to_sample(project, frame + 1);
  // Taking the difference of two positions keeps rounding from piling up: the counts of frames 0,
  // 1 and 2 add up to position 3 minus position 0.
  return next > first ? static_cast<std::uint64_t>(next - first) : 0;
}

namespace readback {

void start_readback(const Nv12Target& slot, std::optional<PendingFrame>& entry, std::int64_t frame) {
  // The callback holds its own reference, so the atomic outlives the entry if that is cleared
  // first.
  auto state = std::make_shared<std::atomic<std::uint8_t>>(kPending);
  slot.readback.map_async(gpu::MapMode::Read, 0, 0, [state](gpu::MapStatus status) {
    state->store(status == gpu::MapStatus::Success ? kMapped : kFailed);
  });
  entry = PendingFrame{frame, std::move(state)};
}

std::expected<void, std::string> write_frame_audio(std::int64_t frame, ReadbackContext& ctx) {
  const std::uint64_t count = export_frame_samples(ctx.project.settings, frame);
  // Two floats per sample, so 1600 samples need 3200. The buffers in ctx are shared without a
  // lock, so only one thread at a time may write audio through it.
  ctx.audio.resize(2 * count);
  mix_timeline_audio(ctx.project, ctx.media, frame_to_sample(ctx.project.settings, frame), ctx.audio,
                     ctx.scratch);
  return ctx.output.write_audio(ctx.audio);
}

std::expected<void, std::string> read_back_frame(const Nv12Target& slot,
                                                 std::optional<PendingFrame>& entry,
                                                 ReadbackContext& ctx) {
  if (!entry) return {};
  const PendingFrame pending = std::move(*entry);
  // Emptied before the wait, so a failed frame is not taken a second time.
  entry.reset();
  // A blocking poll completes everything submitted on this thread, so the
  // loop ends after one round unless the GPU layer reports late.
  while (pending.state->load() == kPending) ctx.device.poll(true);
  if (pending.state->load() != kMapped) return std::unexpected(std::string(kGpuReadbackFailed));
  auto bytes = slot.readback.get_mapped_range();
  if (bytes.size() < slot.buffer_size()) {
    slot.readback.unmap();
    return std::unexpected(std::string(kGpuReadbackFailed));
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::span<const std::uint8_t> y(data, slot.uv_offset());
  const std::span<const std::uint8_t> uv(data + slot.uv_offset(), slot.buffer_size() - slot.uv_offset());
  // Both spans point into the mapped buffer, so it must stay mapped until this call returns.
  auto written = ctx.output.write_video(y, uv, slot.y_pitch);
  slot.readback.unmap();  // ready for the slot's next frame whatever the output said
  if (!written) return written;
  if (ctx.settings.audio_bitrate != 0) return write_frame_audio(pending.frame, ctx);
  return {};
}

}  // namespace readback
}  // namespace zinvo

namespace zinvo::readback {

std::expected<bool, std::string> take_frame(const Nv12Target& slot,
                                            std::optional<PendingFrame>& entry,
                                            const gpu::Device& device, TakenFrame& out) {
  if (!entry) return false;
  const PendingFrame pending = std::move(*entry);
  entry.reset();
  while (pending.state->load() == kPending) device.poll(true);
  if (pending.state->load() != kMapped) return std::unexpected(std::string(kGpuReadbackFailed));
  auto bytes = slot.readback.get_mapped_range();
  if (bytes.size() < slot.buffer_size()) {
    slot.readback.unmap();
    return std::unexpected(std::string(kGpuReadbackFailed));
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The copy lets the slot take its next frame while the encoder is still busy with this one.
  out.bytes.assign(data, data + slot.buffer_size());
  slot.readback.unmap();
  out.frame = pending.frame;
  out.uv_offset = slot.uv_offset();
  out.pitch = slot.y_pitch;
  return true;
}

std::expected<void, std::string> write_taken_frame(const TakenFrame& taken, ReadbackContext& ctx) {
  const std::span<const std::uint8_t> all(taken.bytes);
  auto written =
      ctx.output.write_video(all.first(taken.uv_offset), all.subspan(taken.uv_offset), taken.pitch);
  // A failed picture ends the frame here, before its audio.
  if (!written) return written;
  if (ctx.settings.audio_bitrate != 0) return write_frame_audio(taken.frame, ctx);
  return {};
}

}  // namespace zinvo::readback
