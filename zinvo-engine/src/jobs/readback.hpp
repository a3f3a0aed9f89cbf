// The export job's readback ring: the pending entry of each NV12 slot and the
// read-back of one slot into the export output with the frame's audio.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zinvo/engine/export_job.hpp"
#include "zinvo/engine/gpu_compositor.hpp"

namespace zinvo::readback {

// Map state of a slot's buffer, written by the GPU layer's completion callback.
enum : std::uint8_t { kPending = 0, kMapped = 1, kFailed = 2 };
using MapState = std::shared_ptr<std::atomic<std::uint8_t>>;

// A frame submitted into a slot and not yet written.
struct PendingFrame {
  std::int64_t frame = 0;  // timeline frame
  MapState state;
};

// What reading a slot back needs besides the slot itself.
struct ReadbackContext {
  const gpu::Device& device;
  const ExportJobSettings& settings;
  const Project& project;
  const MediaMap& media;
  std::vector<float>& audio;    // reused for every frame
  std::vector<float>& scratch;  // the mixer's working list
  ExportOutput& output;
};

// Starts mapping the slot's buffer after its frame has been submitted and
// records it as the slot's pending entry.
void start_readback(const Nv12Target& slot, std::optional<PendingFrame>& entry, std::int64_t frame);

// Takes the slot's pending entry, if any: waits for its mapping, writes its
// picture and (when audio_bitrate is not 0) its audio, and unmaps the buffer.
// An empty slot succeeds at once.
std::expected<void, std::string> read_back_frame(const Nv12Target& slot,
                                                 std::optional<PendingFrame>& entry,
                                                 ReadbackContext& ctx);

// Mixes timeline frame `frame`'s audio into ctx.audio and writes it.
std::expected<void, std::string> write_frame_audio(std::int64_t frame, ReadbackContext& ctx);

}  // namespace zinvo::readback

namespace zinvo::readback {

// A picture copied out of a readback slot, on its way to the encoder thread.
struct TakenFrame {
  std::int64_t frame = 0;           // timeline frame
  std::vector<std::uint8_t> bytes;  // the slot's whole buffer: luma rows, then chroma rows
  std::size_t uv_offset = 0;        // first chroma byte
  std::size_t pitch = 0;            // bytes per row of both planes
};

// Takes the slot's pending entry, if any: waits for its mapping as
// read_back_frame does, copies the mapped bytes into `out` (reusing its
// memory) and unmaps the buffer. False for an empty slot; "GPU readback
// failed" as read_back_frame reports it.
std::expected<bool, std::string> take_frame(const Nv12Target& slot,
                                            std::optional<PendingFrame>& entry,
                                            const gpu::Device& device, TakenFrame& out);

// Writes a taken picture and, when audio_bitrate is not 0, its audio: what
// read_back_frame hands the output for the same frame.
std::expected<void, std::string> write_taken_frame(const TakenFrame& taken, ReadbackContext& ctx);

}  // namespace zinvo::readback
