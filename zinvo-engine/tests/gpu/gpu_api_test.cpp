// The GPU layer on the headless device: clears, a triangle's placement and
// orientation, vertex and index buffers with a scissor, blending including
// dual-source, texture-to-buffer copies with padded rows, mapping, the size
// limits, misuse reported at submit, a second rendering thread, map requests
// answered on the thread that made them, and adapter
// selection through the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "gpu_fixture.hpp"
#include "zinvo/engine/gpu.hpp"

namespace zinvo {
namespace {

using testing::make_texture;
using testing::read_texture;
using testing::test_gpu;

// A triangle from the vertex index covering the top-left half of the target
// (clip corners (-1, 1), (1, 1), (-1, -1)), in a colour from a uniform block,
// and an indexed quad from a vertex buffer.
constexpr const char* kTestShader = R"(
layout(std140, binding = 0) uniform Params { vec4 color; } P;
#ifdef ZINVO_VERTEX
layout(location = 0) in vec2 a_pos;
void vs_tri() {
  const vec2 corners[3] = vec2[3](vec2(-1.0, 1.0), vec2(1.0, 1.0), vec2(-1.0, -1.0));
  gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
}
void vs_buf() { gl_Position = vec4(a_pos, 0.0, 1.0); }
#endif
#ifdef ZINVO_FRAGMENT
layout(location = 0, index = 0) out vec4 o_color;
layout(location = 0, index = 1) out vec4 o_mask;
void fs() { o_color = P.color; o_mask = vec4(0.0); }
void fs_pos() { o_color = vec4(gl_FragCoord.xy / 64.0, 0.0, 1.0); o_mask = vec4(0.0); }
void fs_dual() { o_color = P.color; o_mask = vec4(1.0, 0.0, 0.5, 0.0); }
#endif
)";

// Holds what the draw tests share: one shader module with all the entry points, one uniform block
// and its bind group. make() pairs a vertex and a fragment entry into a pipeline, and each such
// pipeline works with the same group. The objects belong to the device passed in, so a test that
// opens its own device needs its own instance.
struct TestPipelines {
  gpu::BindGroupLayout layout;
  gpu::PipelineLayout pipeline_layout;
  gpu::ShaderModule module;
  gpu::Buffer params;
  gpu::BindGroup group;

  explicit TestPipelines(const HeadlessGpu& g) {
    // Binding 0 is visible to the fragment stage alone, which is where the shader reads the
    // colour.
    layout = g.device.create_bind_group_layout(
        {"params", {{0, gpu::ShaderStage::Fragment, gpu::BufferBindingLayout{}}}});
    pipeline_layout = g.device.create_pipeline_layout({"test", {layout}});
    auto m = g.device.create_shader_module({"test",
                                            kTestShader,
                                            {{"vs_tri", gpu::ShaderStage::Vertex},
                                             {"vs_buf", gpu::ShaderStage::Vertex},
                                             {"fs", gpu::ShaderStage::Fragment},
                                             {"fs_pos", gpu::ShaderStage::Fragment},
                                             {"fs_dual", gpu::ShaderStage::Fragment}},
                                            {{0, 0, 0}},
                                            {}});
    EXPECT_TRUE(m) << m.error().message;
    module = *m;
    // 16 bytes hold the block's single vec4. CopyDst is needed for the queue writes in set_color.
    params = *g.device.create_buffer(
        {"params", 16, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    // The group refers to the buffer, not to its contents, so a new colour needs no new group.
    auto bg = g.device.create_bind_group({"params", layout, {{0, gpu::BufferBinding{params}}}});
    EXPECT_TRUE(bg) << bg.error().message;
    group = *bg;
  }

  // Replaces the whole uniform block. A failed ASSERT here returns from this helper alone; the
  // calling test carries on, already marked as failed.
  void set_color(const HeadlessGpu& g, std::array<float, 4> c) const {
    ASSERT_TRUE(g.queue.write_buffer(params, 0, std::as_bytes(std::span(c))));
  }

  // Builds a pipeline with one Rgba8Unorm target, so passes using it need a texture of that
  // format. By default there is no blending and no vertex buffer, which suits vs_tri because it
  // derives its corners from the vertex index. If creation fails, the test is marked as failed and
  // gets an empty pipeline.
  gpu::RenderPipeline make(const HeadlessGpu& g, const char* vs, const char* fs,
                           std::optional<gpu::BlendState> blend = std::nullopt,
                           std::vector<gpu::VertexBufferLayout> buffers = {}) const {
    auto p = g.device.create_render_pipeline(
        {"test",
         pipeline_layout,
         {module, vs, std::move(buffers)},
         {module, fs, {{gpu::TextureFormat::Rgba8Unorm, blend, gpu::ColorWrite::All}}},
         {}});
    EXPECT_TRUE(p) << p.error().message;
    return p ? *p : gpu::RenderPipeline{};
  }
};

// Reads one pixel from tightly packed RGBA rows, first row at the top. The caller must pass the
// texture's real width and a position inside it.
std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                  std::uint32_t x, std::uint32_t y) {
  // Widened before multiplying, so the offset is not computed in 32 bits.
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

using Px = std::array<std::uint8_t, 4>;

TEST(GpuHeadless, DescribesAdapterAndOpensDefaultLimits) {
  const auto& g = test_gpu();
  ASSERT_TRUE(g.device);
  EXPECT_TRUE(g.description.ends_with(" (Gl)")) << g.description;
  EXPECT_EQ(g.description, g.device.adapter_info().name + " (Gl)");
  EXPECT_EQ(g.device.limits().max_texture_dimension_2d, 8192u);
  // 256 << 20 is 268,435,456 bytes, or 256 MiB.
  EXPECT_EQ(g.device.limits().max_buffer_size, std::uint64_t{256} << 20);
  EXPECT_FALSE(g.device.features().dual_source_blending);  // not asked for
}

// The variable is read during each init_headless_gpu call, so it is set just before. Names may
// differ in case and have spaces around them: "Vulkan, dx12" is reported as Vulkan and Dx12, in
// the order given.
TEST(GpuHeadless, BackendSelectionWithoutAdaptersFails) {
  ::setenv("ZINVO_GPU_BACKENDS", "Vulkan, dx12", 1);
  auto made = init_headless_gpu();
  ::unsetenv("ZINVO_GPU_BACKENDS");
  // The variable is removed before this check, because a failed ASSERT leaves the test at once and
  // would otherwise pass the setting on to later tests.
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(),
            "No suitable graphics adapter found; Vulkan: not available in this build; Dx12: not "
            "available in this build");

  ::setenv("ZINVO_GPU_BACKENDS", "gl", 1);
  auto gl = init_headless_gpu();
  ::unsetenv("ZINVO_GPU_BACKENDS");
  EXPECT_TRUE(gl) << gl.error();
}

TEST(GpuHeadless, RefusesLimitsBeyondTheAdapter) {
  auto adapter = gpu::Instance::create().request_adapter();
  ASSERT_TRUE(adapter) << adapter.error().message;
  gpu::DeviceDescriptor desc;
  // One above what this adapter offers, so the request is too large on whatever machine runs the
  // test.
  desc.required_limits.max_texture_dimension_2d = adapter->limits().max_texture_dimension_2d + 1;
  auto device = adapter->request_device(desc);
  ASSERT_FALSE(device);
  EXPECT_TRUE(
      device.error().message.starts_with("Device request failed: limit "
                                         "max_texture_dimension_2d"))
      << device.error().message;
}

// The limit holds for each side separately and includes 8192 itself. The accepted cases are one
// texel wide or high in a one-byte format, so they take just 8192 bytes.
TEST(GpuTexture, SizesOutsideTheLimitAreRefusedBeforeCreation) {
  const auto& g = test_gpu();
  struct Case {
    std::uint32_t w, h;
    bool ok;
  };
  for (Case c :
       {Case{8192, 1, true}, Case{1, 8192, true}, Case{8193, 16, false}, Case{16, 8193, false},
        Case{0, 16, false}, Case{16, 0, false}, Case{100000, 100000, false}}) {
    auto t = g.device.create_texture({"big",
                                      {c.w, c.h, 1},
                                      1,
                                      1,
                                      gpu::TextureFormat::R8Unorm,
                                      gpu::TextureUsage::TextureBinding});
    EXPECT_EQ(bool(t), c.ok) << c.w << "x" << c.h;
    if (!t) {
      EXPECT_NE(t.error().message.find("each side must be 1 to 8192"), std::string::npos)
          << t.error().message;
    }
  }
  // Buffers follow the same pattern: size 0 is refused, and so is one byte more than 256 MiB.
  EXPECT_FALSE(g.device.create_buffer({"none", 0, gpu::BufferUsage::CopyDst}));
  EXPECT_FALSE(
      g.device.create_buffer({"huge", (std::uint64_t{256} << 20) + 1, gpu::BufferUsage::CopyDst}));
}

// GL leaves the contents of new texture storage undefined, so the zeros have to be written before
// the first read.
TEST(GpuTexture, NewTexturesAndBuffersReadAsZero) {
  const auto& g = test_gpu();
  auto t = make_texture(g.device, 5, 3);
  for (std::uint8_t v : read_texture(g.device, g.queue, t)) ASSERT_EQ(v, 0);
}

// Widths whose rows need padding to 256 bytes and one that needs none; the
// copy must land row r at r * pitch and leave the padding alone.
TEST(GpuCopy, ClearedTextureReadsBackThroughPaddedRows) {
  const auto& g = test_gpu();
  // Row sizes in bytes are 280, 256, 300 and 258. Rounded up to a multiple of 256 they become 512,
  // 256, 512 and 512, so the second case alone has no padding.
  for (auto [w, h, format] : {std::tuple{70u, 5u, gpu::TextureFormat::Rgba8Unorm},
                              std::tuple{64u, 3u, gpu::TextureFormat::Rgba8Unorm},
                              std::tuple{300u, 4u, gpu::TextureFormat::R8Unorm},
                              std::tuple{129u, 2u, gpu::TextureFormat::Rg8Unorm}}) {
    auto t = make_texture(g.device, w, h, format);
    // Distinct texels first, so a wrong row offset shows.
    const std::uint32_t bpp = gpu::bytes_per_texel(format);
    std::vector<std::uint8_t> texels(std::size_t{w} * h * bpp);
    // i * 7 alone repeats every 256 bytes, the same step as the pitch alignment, so rows shifted
    // by that amount could look right. The i / 251 term breaks the repetition.
    for (std::size_t i = 0; i < texels.size(); ++i)
      texels[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    testing::upload(g.queue, t, texels);
    EXPECT_EQ(read_texture(g.device, g.queue, t), texels) << w << "x" << h;

    const std::uint32_t pitch = gpu::align_copy_pitch(w * bpp);
    EXPECT_EQ(pitch % 256, 0u);
    // Sized for full padded rows, the last one included, so its padding can be checked as well.
    auto buffer = *g.device.create_buffer(
        {"rows", std::uint64_t{pitch} * h, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    auto enc = g.device.create_command_encoder();
    // The pass draws nothing: beginning it with a Clear load is enough to fill the texture.
    auto pass = enc.begin_render_pass(
        {"clear",
         {{t.create_view(), gpu::LoadOp::Clear, gpu::StoreOp::Store, {1.0, 0.5, 0.25, 1.0}}}});
    pass.end();
    enc.copy_texture_to_buffer({t, 0, {}}, {buffer, {0, pitch, h}}, {w, h, 1});
    ASSERT_TRUE(g.queue.submit(enc.finish()));
    // Starts as Error, so a callback that does not run fails the test too.
    gpu::MapStatus status = gpu::MapStatus::Error;
    // Offset 0 with size 0 asks for the whole buffer, as the size check below confirms.
    buffer.map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { status = s; });
    // Waits for the copy and runs the callback on this thread; the status is not set before that.
    EXPECT_TRUE(g.device.poll(true));
    ASSERT_EQ(status, gpu::MapStatus::Success);
    auto bytes = buffer.get_mapped_range();
    ASSERT_EQ(bytes.size(), std::size_t{pitch} * h);
    // Clear values scaled to bytes: 0.5 * 255 = 127.5 gives 128 and 0.25 * 255 = 63.75 gives 64.
    // Formats with fewer channels compare just the first one or two.
    const std::uint8_t want[4] = {255, 128, 64, 255};
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        for (std::uint32_t c = 0; c < bpp; ++c) {
          ASSERT_EQ(std::to_integer<int>(bytes[std::size_t{y} * pitch + x * bpp + c]), want[c])
              << "texel " << x << "," << y << " of " << w << "x" << h;
        }
      }
      // The padding was never written: it still holds the buffer's zeros.
      for (std::uint32_t p = w * bpp; p < pitch; ++p) {
        ASSERT_EQ(std::to_integer<int>(bytes[std::size_t{y} * pitch + p]), 0);
      }
    }
    buffer.unmap();
    // The mapped view ends with unmap, so bytes must not be read from here on.
    EXPECT_TRUE(buffer.get_mapped_range().empty());
  }
}

// Recording a command returns no error. The encoder keeps it, and submit reports it and refuses
// the command buffer.
TEST(GpuCopy, MisuseIsRefusedAtSubmit) {
  const auto& g = test_gpu();
  auto t = make_texture(g.device, 8, 8);
  auto buffer = *g.device.create_buffer(
      {"rows", 4096, gpu::BufferUsage::CopyDst | gpu::BufferUsage::MapRead});
  struct Case {
    const char* what;
    gpu::TextureDataLayout layout;
    gpu::Extent3D size;
  };
  // Each case breaks one rule. A pitch of 32 fits the 8 texels but is not a multiple of 256. From
  // offset 1024, the last row ends at 1024 + 7 * 512 + 32 = 4640, past 4096. The last case fits
  // the buffer but asks for 9 columns of an 8-wide texture.
  for (const Case& c : {Case{"pitch not a multiple of 256", {0, 32, 8}, {8, 8, 1}},
                        Case{"rows past the buffer", {1024, 512, 8}, {8, 8, 1}},
                        Case{"region outside the texture", {0, 256, 9}, {9, 8, 1}}}) {
    auto enc = g.device.create_command_encoder();
    enc.copy_texture_to_buffer({t, 0, {}}, {buffer, c.layout}, c.size);
    auto submitted = g.queue.submit(enc.finish());
    EXPECT_FALSE(submitted) << c.what;
  }
  // A pass left open, and a pass used after its end.
  auto enc = g.device.create_command_encoder();
  auto pass = enc.begin_render_pass({"open", {testing::attach(t)}});
  auto cb = enc.finish();
  EXPECT_FALSE(g.queue.submit(cb));
  auto enc2 = g.device.create_command_encoder();
  auto pass2 = enc2.begin_render_pass({"ended", {testing::attach(t)}});
  pass2.end();
  pass2.draw(3);
  EXPECT_FALSE(g.queue.submit(enc2.finish()));
  // A good command buffer runs once only.
  auto enc3 = g.device.create_command_encoder();
  enc3.begin_render_pass({"ok", {testing::attach(t)}}).end();
  // Kept in a variable so that the very same command buffer can be submitted twice.
  auto once = enc3.finish();
  EXPECT_TRUE(g.queue.submit(once));
  EXPECT_FALSE(g.queue.submit(once));
}

TEST(GpuMap, ErrorsAndAbortsReachTheCallback) {
  const auto& g = test_gpu();
  // Lacks MapRead, so the request must fail. The failure arrives through the callback like any
  // other answer, not from map_async itself.
  auto plain = *g.device.create_buffer({"plain", 256, gpu::BufferUsage::CopyDst});
  std::optional<gpu::MapStatus> status;
  plain.map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { status = s; });
  EXPECT_FALSE(status);  // callbacks run inside poll only
  g.device.poll(false);
  EXPECT_EQ(status, gpu::MapStatus::Error);

  auto readable = *g.device.create_buffer({"readable", 256, gpu::BufferUsage::MapRead});
  status.reset();
  readable.map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { status = s; });
  std::optional<gpu::MapStatus> second;
  readable.map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { second = s; });
  // Unmapping before the first poll cancels the pending request. One poll then delivers both
  // answers: Aborted for the first and Error for the second.
  readable.unmap();
  g.device.poll(true);
  EXPECT_EQ(status, gpu::MapStatus::Aborted);
  EXPECT_EQ(second, gpu::MapStatus::Error);  // asked while the first was pending
  EXPECT_TRUE(readable.get_mapped_range().empty());

  status.reset();
  // Maps just the first 128 of 256 bytes. A later range of 128 bytes from 64 would end at 192,
  // inside the buffer but outside the mapped part, and comes back empty.
  readable.map_async(gpu::MapMode::Read, 0, 128, [&](gpu::MapStatus s) { status = s; });
  g.device.poll(true);
  EXPECT_EQ(status, gpu::MapStatus::Success);
  EXPECT_EQ(readable.get_mapped_range().size(), 128u);
  EXPECT_TRUE(readable.get_mapped_range(64, 128).empty());  // past the mapped range
  readable.unmap();
}

// The triangle covers the top-left half: clip y +1 is the first row, and
// fragment positions count from the top-left corner.
TEST(GpuDraw, TriangleLandsTopLeftWithTopLeftFragmentPositions) {
  const auto& g = test_gpu();
  TestPipelines p(g);
  auto solid = p.make(g, "vs_tri", "fs");
  auto pos = p.make(g, "vs_tri", "fs_pos");
  auto t = make_texture(g.device, 16, 16);
  // Used by the first run; fs_pos ignores the colour and writes its position.
  p.set_color(g, {0.0f, 1.0f, 0.0f, 1.0f});
  for (int run = 0; run < 2; ++run) {
    auto enc = g.device.create_command_encoder();
    // Both runs clear to blue first, so nothing from the first run is left in the second.
    auto pass = enc.begin_render_pass(
        {"tri", {{t.create_view(), gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 1, 1}}}});
    pass.set_pipeline(run == 0 ? solid : pos);
    pass.set_bind_group(0, p.group);
    pass.draw(3);
    pass.end();
    ASSERT_TRUE(g.queue.submit(enc.finish()));
    auto px = read_texture(g.device, g.queue, t);
    if (run == 0) {
      EXPECT_EQ(pixel(px, 16, 0, 0), (Px{0, 255, 0, 255}));
      // The triangle covers pixels whose centres add up to less than 16. Here 3.5 + 10.5 = 14 is
      // inside, while (12, 8) gives 21 and keeps the clear colour. A flipped image would get this
      // pair wrong.
      EXPECT_EQ(pixel(px, 16, 3, 10), (Px{0, 255, 0, 255}));
      EXPECT_EQ(pixel(px, 16, 15, 15), (Px{0, 0, 255, 255}));
      EXPECT_EQ(pixel(px, 16, 12, 8), (Px{0, 0, 255, 255}));
    } else {
      // (x + 0.5, y + 0.5) / 64 in red and green: 255 * 2.5 / 64 = 9.96.
      EXPECT_EQ(pixel(px, 16, 2, 5), (Px{10, 22, 0, 255}));
      EXPECT_EQ(pixel(px, 16, 0, 0), (Px{2, 2, 0, 255}));
    }
  }
}

TEST(GpuDraw, IndexedQuadFromVertexBufferInsideScissor) {
  const auto& g = test_gpu();
  TestPipelines p(g);
  auto pipeline =
      p.make(g, "vs_buf", "fs", std::nullopt, {{8, {{gpu::VertexFormat::Float32x2, 0, 0}}}});
  // Four corners of clip space, so without the scissor the quad would fill the whole target.
  const float verts[] = {-1, -1, 1, -1, 1, 1, -1, 1};
  // Two triangles sharing the diagonal from corner 0 to corner 2. The element type must match the
  // Uint32 format given to set_index_buffer.
  const std::uint32_t idx[] = {0, 1, 2, 0, 2, 3};
  auto vb = *g.device.create_buffer(
      {"v", sizeof verts, gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
  auto ib = *g.device.create_buffer(
      {"i", sizeof idx, gpu::BufferUsage::Index | gpu::BufferUsage::CopyDst});
  ASSERT_TRUE(g.queue.write_buffer(vb, 0, std::as_bytes(std::span(verts))));
  ASSERT_TRUE(g.queue.write_buffer(ib, 0, std::as_bytes(std::span(idx))));
  p.set_color(g, {1.0f, 0.0f, 0.0f, 1.0f});
  auto t = make_texture(g.device, 20, 10);
  auto enc = g.device.create_command_encoder();
  auto pass = enc.begin_render_pass({"quad", {testing::attach(t)}});
  // Buffers before the pipeline, as WebGPU allows.
  pass.set_vertex_buffer(0, vb);
  pass.set_index_buffer(ib, gpu::IndexFormat::Uint32);
  pass.set_pipeline(pipeline);
  pass.set_bind_group(0, p.group);
  // The rectangle counts from the top-left corner and keeps columns 4 to 9 and rows 2 to 4. GL
  // counts from the bottom, so without conversion rows 5 to 7 of this 10-row target would be
  // filled instead.
  pass.set_scissor_rect(4, 2, 6, 3);
  pass.draw_indexed(6);
  pass.end();
  ASSERT_TRUE(g.queue.submit(enc.finish()));
  // A draw whose vertex buffer is missing is refused.
  auto bad = g.device.create_command_encoder();
  // Bindings do not carry over from the earlier pass, so this one has no vertex buffer. It loads
  // instead of clearing, and the pixels are read after the refused submit, which shows that the
  // target kept its contents.
  auto bad_pass = bad.begin_render_pass({"quad", {testing::attach(t, gpu::LoadOp::Load)}});
  bad_pass.set_pipeline(pipeline);
  bad_pass.set_bind_group(0, p.group);
  bad_pass.draw(6);
  bad_pass.end();
  EXPECT_FALSE(g.queue.submit(bad.finish()));
  auto px = read_texture(g.device, g.queue, t);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      const bool inside = x >= 4 && x < 10 && y >= 2 && y < 5;
      ASSERT_EQ(pixel(px, 20, x, y), inside ? (Px{255, 0, 0, 255}) : (Px{0, 0, 0, 0}))
          << x << "," << y;
    }
  }
}

TEST(GpuDraw, BlendingAndDualSource) {
  auto adapter = gpu::Instance::create().request_adapter();
  ASSERT_TRUE(adapter);
  // Dual-source blending is optional, so the test is skipped on adapters without it. Where it
  // exists it still has to be asked for, hence the separate device.
  if (!adapter->features().dual_source_blending) GTEST_SKIP() << "no dual-source blending";
  gpu::DeviceDescriptor desc;
  desc.required_features.dual_source_blending = true;
  auto device = adapter->request_device(desc);
  ASSERT_TRUE(device) << device.error().message;
  // Wraps the new device so that the helpers can use it. Everything below must be created from
  // this device, not from the shared one.
  HeadlessGpu g{*device, device->queue(), ""};
  TestPipelines p(g);
  // Premultiplied over: 0.5 * green over opaque blue.
  const gpu::BlendState over{
      {gpu::BlendOperation::Add, gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha},
      {gpu::BlendOperation::Add, gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha}};
  // Dual source: dst * (1 - src1), with src1 = (1, 0, 0.5, 0).
  const gpu::BlendState dual{
      {gpu::BlendOperation::Add, gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrc1},
      {gpu::BlendOperation::Add, gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrc1Alpha}};
  auto over_p = p.make(g, "vs_tri", "fs", over);
  auto dual_p = p.make(g, "vs_tri", "fs_dual", dual);
  auto t = make_texture(g.device, 8, 8);
  // The colour is premultiplied. Over the white clear, the first run gives red and blue 0 + 1 * (1
  // - 0.5) = 0.5, and green and alpha 0.5 + 0.5 = 1.
  p.set_color(g, {0.0f, 0.5f, 0.0f, 0.5f});
  for (int run = 0; run < 2; ++run) {
    auto enc = g.device.create_command_encoder();
    auto pass = enc.begin_render_pass(
        {"blend", {{t.create_view(), gpu::LoadOp::Clear, gpu::StoreOp::Store, {1, 1, 1, 1}}}});
    pass.set_pipeline(run == 0 ? over_p : dual_p);
    pass.set_bind_group(0, p.group);
    pass.draw(3);
    pass.end();
    ASSERT_TRUE(g.queue.submit(enc.finish()));
    auto px = read_texture(g.device, g.queue, t);
    // 0.5 lands on 127 or 128 by the target's rounding.
    const Px got = pixel(px, 8, 0, 0);
    const Px want = run == 0 ? Px{128, 255, 128, 255}
                             // (0 + 1*0, 0.5 + 1*1, 0 + 1*0.5, 0.5 + 1*1) clamped.
                             : Px{0, 255, 128, 255};
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(got[c], want[c], 1) << "run " << run << " channel " << c;
    // Outside the triangle the white clear colour stays, so the changes above come from the
    // blended draw.
    EXPECT_EQ(pixel(px, 8, 7, 7), (Px{255, 255, 255, 255}));
  }
  // Without the feature, such a pipeline is refused.
  const auto& plain = test_gpu();
  // The shared device was opened without the feature. The shader module itself is accepted there;
  // creating the pipeline with src1 blend factors is what fails.
  TestPipelines q(plain);
  auto refused = plain.device.create_render_pipeline(
      {"dual",
       q.pipeline_layout,
       {q.module, "vs_tri", {}},
       {q.module, "fs_dual", {{gpu::TextureFormat::Rgba8Unorm, dual, gpu::ColorWrite::All}}},
       {}});
  EXPECT_FALSE(refused);
}

TEST(GpuShader, CompileErrorsNameModuleAndEntry) {
  const auto& g = test_gpu();
  // The source is compiled when the module is created, so the error appears here and not at the
  // first pipeline. The module's label and the entry name start the message.
  auto m = g.device.create_shader_module(
      {"broken", "void fs() { this is not glsl; }", {{"fs", gpu::ShaderStage::Fragment}}, {}, {}});
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().message.starts_with("shader module \"broken\", entry fs: "))
      << m.error().message;
}

// A second thread renders with the device's shared objects in its own context.
TEST(GpuThreads, SecondThreadRendersWithSharedObjects) {
  const auto& g = test_gpu();
  TestPipelines p(g);
  auto pipeline = p.make(g, "vs_tri", "fs");
  auto t = make_texture(g.device, 8, 8);
  p.set_color(g, {1.0f, 0.0f, 1.0f, 1.0f});
  // Finishes this thread's work, including the colour write, before the worker starts. Another GL
  // context can rely on changes to a shared object once the commands that made them are complete.
  g.device.poll(true);
  std::vector<std::uint8_t> worker_view;
  std::thread worker([&] {
    // A thread must attach before it uses the device. A failed ASSERT in here ends just the
    // worker's function, and worker_view then stays empty, which the main thread checks after the
    // join.
    ASSERT_TRUE(g.device.attach_thread());
    auto enc = g.device.create_command_encoder("worker");
    auto pass = enc.begin_render_pass({"worker", {testing::attach(t)}});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, p.group);
    pass.draw(3);
    pass.end();
    ASSERT_TRUE(g.queue.submit(enc.finish()));
    worker_view = read_texture(g.device, g.queue, t);
    // Waits for the worker's own work before its thread ends.
    g.device.poll(true);
  });
  // Joining comes first because worker_view is written without a lock.
  worker.join();
  ASSERT_FALSE(worker_view.empty());
  EXPECT_EQ(pixel(worker_view, 8, 0, 0), (Px{255, 0, 255, 255}));
  auto px = read_texture(g.device, g.queue, t);
  // The main context reads the same texture, so the worker's drawing has to be visible outside the
  // context that made it.
  EXPECT_EQ(px, worker_view);
}

// A map request belongs to the thread that made it: another thread's polls
// (with or without waiting) neither map the buffer nor run the callback; the
// asking thread's poll does, on that thread. A thread that ends with a
// request pending gets Aborted for it and lets go of the buffer.
TEST(GpuThreads, MapRequestsAreAnsweredOnTheThreadThatMadeThem) {
  const auto& g = test_gpu();
  auto t = make_texture(g.device, 8, 8);
  const std::uint32_t pitch = gpu::align_copy_pitch(8 * 4);
  // Submits a copy, so that the map requests below have GPU work to wait for. 8 texels take 32
  // bytes a row, padded to 256, which makes 2048 bytes in all.
  auto copy_into = [&](const gpu::Buffer& buffer) {
    auto enc = g.device.create_command_encoder("copy");
    enc.copy_texture_to_buffer({t, 0, {}}, {buffer, {0, pitch, 8}}, {8, 8, 1});
    ASSERT_TRUE(g.queue.submit(enc.finish()));
  };
  auto buffer = *g.device.create_buffer(
      {"rows", std::uint64_t{pitch} * 8, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  copy_into(buffer);
  // Empty means not answered yet, which a plain status value could not express.
  std::optional<std::thread::id> answered_on;
  std::optional<gpu::MapStatus> status;
  buffer.map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) {
    answered_on = std::this_thread::get_id();
    status = s;
  });
  bool other_saw_none = false;
  std::thread other([&] {
    ASSERT_TRUE(g.device.attach_thread());
    // Returns true at once as far as this thread is concerned: the request made by the main thread
    // does not count as pending here.
    other_saw_none = g.device.poll(true);  // none of its own pending
    g.device.poll(false);
  });
  other.join();
  EXPECT_TRUE(other_saw_none);
  // No answer and no mapping may have happened by now, although the other thread has polled both
  // with and without waiting.
  EXPECT_FALSE(status);
  EXPECT_TRUE(buffer.get_mapped_range().empty());
  EXPECT_TRUE(g.device.poll(true));
  EXPECT_EQ(status, gpu::MapStatus::Success);
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_EQ(buffer.get_mapped_range().size(), std::size_t{pitch} * 8);
  buffer.unmap();

  // A thread that ends with its request pending.
  std::weak_ptr<gpu::detail::BufferImpl> left;
  std::optional<gpu::MapStatus> ended;
  std::thread leaving([&] {
    ASSERT_TRUE(g.device.attach_thread());
    auto own = *g.device.create_buffer(
        {"own", std::uint64_t{pitch} * 8, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    copy_into(own);
    // Not polled again on this thread, so the request is still open when the function returns. The
    // callback writes to ended while the thread is finishing, so that variable must outlive the
    // thread, which the join ensures.
    own.map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { ended = s; });
    left = own.impl();
  });
  leaving.join();
  EXPECT_EQ(ended, gpu::MapStatus::Aborted);
  // The local handle is gone once the thread has finished, so the buffer would live on here if the
  // unanswered request still held it.
  EXPECT_TRUE(left.expired());
  // The abandoned request must not be left for the main thread to wait on.
  EXPECT_TRUE(g.device.poll(true));
}

}  // namespace
}  // namespace zinvo
