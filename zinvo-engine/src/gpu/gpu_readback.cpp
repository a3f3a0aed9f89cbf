// Reading a rendered texture back into memory.
#include <cstring>

#include "zinvo/engine/gpu.hpp"

namespace zinvo {

// Copies a texture into a mappable buffer, waits for the device and returns the pixels as tightly
// packed rows in the texture's row order. The copy is submitted before the map is requested, and
// the poll comes before the range is read. The byte counts need a texture of four bytes per pixel.
std::expected<std::vector<std::uint8_t>, std::string> read_texture_rgba(
    const gpu::Device& device, const gpu::Queue& queue, const gpu::Texture& texture) {
  const std::uint32_t width = texture.width();
  const std::uint32_t height = texture.height();
  const std::uint32_t pitch = gpu::align_copy_pitch(width * 4);
  auto buffer = device.create_buffer({"readback", std::uint64_t{pitch} * height,
                                      gpu::BufferUsage::CopyDst | gpu::BufferUsage::MapRead});
  if (!buffer) return std::unexpected(buffer.error().message);
  auto encoder = device.create_command_encoder("readback");
  encoder.copy_texture_to_buffer({texture, 0, {}}, {*buffer, {0, pitch, height}},
                                 {width, height, 1});
  auto submitted = queue.submit(encoder.finish());
  if (!submitted) return std::unexpected(submitted.error().message);
  // Only a starting value: `answered` tells a callback that never ran from one that reported
  // Aborted.
  gpu::MapStatus status = gpu::MapStatus::Aborted;
  bool answered = false;
  buffer->map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus st) {
    status = st;
    answered = true;
  });
  // Runs the callback on the thread that made the request, while the locals it captured by
  // reference still exist.
  device.poll(true);
  const auto mapped = buffer->get_mapped_range();
  if (!answered || status != gpu::MapStatus::Success ||
      mapped.size() < std::size_t{pitch} * height) {
    buffer->unmap();
    return std::unexpected(std::string("buffer mapping failed: ") +
                           (!answered                           ? "incomplete"
                            : status == gpu::MapStatus::Error   ? "Error"
                            : status == gpu::MapStatus::Aborted ? "Aborted"
                                                                : "incomplete"));
  }
  std::vector<std::uint8_t> rows(std::size_t{width} * 4 * height);
  // The pitch can exceed width * 4, so rows are copied singly to drop the padding.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(rows.data() + std::size_t{width} * 4 * y, mapped.data() + std::size_t{pitch} * y,
                std::size_t{width} * 4);
  }
  buffer->unmap();
  return rows;
}

}  // namespace zinvo
