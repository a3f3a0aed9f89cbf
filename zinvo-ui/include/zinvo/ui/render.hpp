// The GPU side of the toolkit: UiRenderer draws the Ui's three draw lists in
// one render pass on the engine's GPU layer, each run of quads with the
// pipeline of its kind (solid, shape, text, image, opaque, shapes with text or
// with images, or the general one that draws every kind), keeps the glyph
// atlas texture in step with the text system (uploading only the rows that
// changed), grows its vertex and index buffers by powers of two, and maps
// image ids to the bind groups of textures that other code registers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "zinvo/engine/gpu.hpp"
#include "zinvo/ui/draw.hpp"
#include "zinvo/ui/text.hpp"

namespace zinvo {

// A scissor rectangle in physical pixels.
struct ScissorRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScissorRect&, const ScissorRect&) = default;
};

// Whole pixels [x0, x1) × [y0, y1); empty when x1 <= x0 or y1 <= y0.
struct PixelBox {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  std::int64_t area() const { return empty() ? 0 : (x1 - x0) * (y1 - y0); }
};

// What the last render call did, for the tests and the frame benchmark.
struct UiRenderStats {
  bool atlas_uploaded = false;
  std::uint32_t upload_y0 = 0;  // atlas rows [upload_y0, upload_y1) written
  std::uint32_t upload_y1 = 0;
  std::uint32_t draw_calls = 0;
  std::uint32_t skipped_commands = 0;  // empty scissor
};

class UiRenderer {
 public:
  // Builds the pipeline for `format` (dual-source text blending when the
  // device has the feature), the atlas texture, uniforms, samplers and the
  // white dummy image. Fails only with the GPU layer's own error.
  static gpu::Result<UiRenderer> create(const gpu::Device& device, const gpu::Queue& queue,
                                        gpu::TextureFormat format);

  // Records one render pass into `encoder` that clears `target` (width ×
  // height physical pixels) to `clear` and draws base, overlay and top in
  // that order; the caller submits. Also uploads the atlas rows that changed,
  // the uniforms and the joined geometry through `queue`.
  std::expected<void, gpu::Error> render(const gpu::Device& device, const gpu::Queue& queue,
                                         gpu::CommandEncoder& encoder,
                                         const gpu::TextureView& target, std::uint32_t width,
                                         std::uint32_t height, TextSystem& text_system,
                                         const DrawList& base, const DrawList& overlay,
                                         const DrawList& top, gpu::Color clear);

  // Registers `view` under `id` (replacing and releasing any earlier one).
  std::expected<void, gpu::Error> set_image(const gpu::Device& device, std::uint32_t id,
                                            const gpu::TextureView& view);
  // Unknown ids are ignored; a removed id draws with the white dummy image.
  void remove_image(std::uint32_t id);
  bool has_image(std::uint32_t id) const { return images_.contains(id); }

  // The next free image id; callers take it and advance it by one.
  std::uint32_t next_image_id = 1;

  bool dual_source() const { return dual_source_; }
  gpu::TextureFormat format() const { return format_; }
  // Bytes of the geometry buffers, 0 while absent.
  std::uint64_t vertex_buffer_size() const { return vertex_buffer_ ? vertex_buffer_.size() : 0; }
  std::uint64_t index_buffer_size() const { return index_buffer_ ? index_buffer_.size() : 0; }
  const UiRenderStats& last_frame() const { return stats_; }
  // The general pipeline, which draws every kind of quad.
  const gpu::RenderPipeline& pipeline() const { return pipelines_[0]; }

  // The next power of two at or above max(need, 1) bytes.
  static std::uint64_t grown_size(std::uint64_t need);
  // A clip (logical pixels) at `scale` as whole pixels inside the target;
  // none when it covers no pixel.
  static std::optional<ScissorRect> scissor(Rect clip, float scale, std::uint32_t width,
                                            std::uint32_t height);

 private:
  UiRenderer() = default;

  // A range of the joined indices drawn with one pipeline (`kind` indexes
  // pipelines_), one scissor and one image bind group.
  struct Draw {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint8_t kind = 0;
    bool own = false;  // never joined with its neighbours
    float area = 0;    // logical pixels the triangles cover
    ScissorRect scissor;
    const gpu::BindGroup* group = nullptr;
  };
  void plan_command(std::uint32_t first, std::uint32_t count, float scale, ScissorRect scissor,
                    const gpu::BindGroup* group);
  void drop_hidden(float scale);

  std::array<gpu::RenderPipeline, 8> pipelines_;
  gpu::Texture atlas_;
  gpu::Buffer uniforms_;
  gpu::Sampler nearest_;
  gpu::Sampler linear_;
  gpu::BindGroupLayout image_layout_;
  gpu::BindGroup group0_;
  gpu::BindGroup dummy_;
  std::unordered_map<std::uint32_t, gpu::BindGroup> images_;
  gpu::Buffer vertex_buffer_;
  gpu::Buffer index_buffer_;
  std::optional<std::uint64_t> uploaded_generation_;
  gpu::TextureFormat format_ = gpu::TextureFormat::Rgba8Unorm;
  bool dual_source_ = false;
  UiRenderStats stats_;
  std::vector<UiVertex> joined_vertices_;  // reused from frame to frame
  std::vector<std::uint32_t> joined_indices_;
  std::vector<Draw> runs_;   // one command's runs of one kind (scratch)
  std::vector<Draw> draws_;  // the frame's draws in order
  std::vector<Draw> kept_;   // scratch of drop_hidden
  std::vector<PixelBox> covers_, parts_, rest_;
};

}  // namespace zinvo
