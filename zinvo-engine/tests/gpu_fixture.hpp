// Shared helpers of the GPU tests: one headless device and compositor per
// test process (on Mesa's software renderer here), texture readback into
// tightly packed bytes, and small texture uploads.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "zinvo/engine/gpu.hpp"
#include "zinvo/engine/gpu_compositor.hpp"

namespace zinvo::testing {

// The process's device, made on first use; the test fails when there is none.
inline const HeadlessGpu& test_gpu() {
  static const HeadlessGpu gpu = [] {
    auto made = init_headless_gpu();
    if (!made) {
      ADD_FAILURE() << "no GPU: " << made.error();
      return HeadlessGpu{};
    }
    return std::move(*made);
  }();
  return gpu;
}

// The process's compositor on that device, made on first use.
inline const Compositor& test_compositor() {
  static const Compositor c = [] {
    auto made = Compositor::create(test_gpu().device, test_gpu().queue);
    if (!made) {
      ADD_FAILURE() << made.error().message;
      std::abort();
    }
    return std::move(*made);
  }();
  return c;
}

// Reads the texture back through a 256-byte-pitch buffer and returns its
// texels with tightly packed rows (width * bytes per texel bytes each).
inline std::vector<std::uint8_t> read_texture(const gpu::Device& device, const gpu::Queue& queue,
                                              const gpu::Texture& texture) {
  const std::uint32_t bpp = gpu::bytes_per_texel(texture.format());
  const std::uint32_t row = texture.width() * bpp;
  const std::uint32_t pitch = gpu::align_copy_pitch(row);
  auto buffer = device.create_buffer({"readback", std::uint64_t{pitch} * texture.height(),
                                      gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  EXPECT_TRUE(buffer) << buffer.error().message;
  auto encoder = device.create_command_encoder("readback");
  encoder.copy_texture_to_buffer({texture, 0, {}}, {*buffer, {0, pitch, texture.height()}},
                                 {texture.width(), texture.height(), 1});
  auto submitted = queue.submit(encoder.finish());
  EXPECT_TRUE(submitted) << submitted.error().message;
  bool mapped = false;
  buffer->map_async(gpu::MapMode::Read, 0, 0,
                    [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
  while (!device.poll(true)) {
  }
  EXPECT_TRUE(mapped);
  std::vector<std::uint8_t> out(std::size_t{row} * texture.height());
  auto bytes = buffer->get_mapped_range();
  for (std::uint32_t y = 0; y < texture.height() && !bytes.empty(); ++y) {
    std::memcpy(out.data() + std::size_t{row} * y, bytes.data() + std::size_t{pitch} * y, row);
  }
  buffer->unmap();
  return out;
}

// A colour attachment that clears the view to transparent black and keeps it.
inline gpu::RenderPassColorAttachment attach(const gpu::Texture& texture,
                                             gpu::LoadOp load = gpu::LoadOp::Clear,
                                             gpu::Color clear = {}) {
  return {texture.create_view(), load, gpu::StoreOp::Store, clear};
}

// A texture of that size and format with every usage the tests need.
inline gpu::Texture make_texture(const gpu::Device& device, std::uint32_t width,
                                 std::uint32_t height,
                                 gpu::TextureFormat format = gpu::TextureFormat::Rgba8Unorm) {
  auto texture = device.create_texture({"test",
                                        {width, height, 1},
                                        1,
                                        1,
                                        format,
                                        gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst |
                                            gpu::TextureUsage::TextureBinding |
                                            gpu::TextureUsage::RenderAttachment});
  EXPECT_TRUE(texture) << texture.error().message;
  return texture ? *texture : gpu::Texture{};
}

// Uploads tightly packed texel rows.
inline void upload(const gpu::Queue& queue, const gpu::Texture& texture,
                   const std::vector<std::uint8_t>& texels) {
  const std::uint32_t row = texture.width() * gpu::bytes_per_texel(texture.format());
  auto written =
      queue.write_texture({texture, 0, {}}, std::as_bytes(std::span(texels)),
                          {0, row, texture.height()}, {texture.width(), texture.height(), 1});
  EXPECT_TRUE(written) << written.error().message;
}

}  // namespace zinvo::testing
