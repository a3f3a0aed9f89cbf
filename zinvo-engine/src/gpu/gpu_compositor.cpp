// The compositor's set-up (pipelines, layouts, uniform buffer, sampler,
// placeholder group), the Layer block's byte form, the looks and blend
// modes, the canvas, and the NV12 conversion target.
#include "zinvo/engine/gpu_compositor.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "gpu_shaders.hpp"

namespace zinvo {

// ---------------------------------------------------------------------------
// Layer block
// ---------------------------------------------------------------------------

Layer Layer::neutral(std::uint32_t canvas_width, std::uint32_t canvas_height) {
  // Gives a layer that changes nothing: m is the identity, t[0] and t[1] are zero, and c0[3] is 1
  // so that layer_variant_key leaves kGamma clear. misc[2] and misc[3] carry the canvas size,
  // which layer_may_smooth and layer_luma_exact read back, so they must match the canvas drawn to.
  Layer layer;
  layer.m = {1.0f, 0.0f, 0.0f, 1.0f};
  // The source kind travels as a float in t[3]. Small whole numbers are exact in a float, so the
  // == tests on it further down are reliable.
  layer.t = {0.0f, 0.0f, 1.0f, static_cast<float>(SourceKind::Planes)};
  // These are the Rec. 709 luma weights of red and blue, the same values as the outer entries of
  // kLumaRow.
  layer.yuv = {0.2126f, 0.0722f, 0.0f, 0.0f};
  layer.c0 = {0.0f, 1.0f, 1.0f, 1.0f};
  layer.c1 = {0.0f, 0.0f, 0.0f, 1.0f};
  layer.misc = {0.0f, 0.0f, static_cast<float>(canvas_width), static_cast<float>(canvas_height)};
  return layer;
}

std::array<std::byte, kLayerBlockBytes> pack_layer(const Layer& layer) {
  // The order here is the byte layout of the uniform block and must match the shader's
  // declaration. 24 vectors of four floats make 384 bytes. A vector added, removed or moved here
  // needs the same change in the shader and in kLayerBlockBytes, since the writes through
  // out[at++] have no bounds check.
  const Vec4* vectors[] = {&layer.m,    &layer.t,    &layer.yuv,  &layer.c0,  &layer.c1,
                           &layer.c2,   &layer.c3,   &layer.c4,   &layer.l0,  &layer.l1,
                           &layer.l2,   &layer.l3,   &layer.ls,   &layer.lh,  &layer.f0,
                           &layer.f1,   &layer.f2,   &layer.k0,   &layer.k1,  &layer.crop,
                           &layer.misc, &layer.mask, &layer.col0, &layer.col1};
  std::array<std::byte, kLayerBlockBytes> out{};
  std::size_t at = 0;
  for (const Vec4* v : vectors) {
    for (float f : *v) {
      const auto bits = std::bit_cast<std::uint32_t>(f);
      // Writes the lowest byte first whatever the host's byte order. For example 1.0f has the bits
      // 0x3F800000 and becomes 00 00 80 3F.
      for (int b = 0; b < 4; ++b) out[at++] = static_cast<std::byte>((bits >> (8 * b)) & 0xFF);
    }
  }
  return out;
}

// Fills the whole slot: the packed block first, then zeros up to kLayerSlotBytes. write_layer
// passes an uninitialised array and relies on no byte being left unset.
void write_layer_slot(std::span<std::byte, kLayerSlotBytes> slot, const Layer& layer) {
  const auto block = pack_layer(layer);
  std::memcpy(slot.data(), block.data(), block.size());
  std::memset(slot.data() + kLayerBlockBytes, 0, kLayerSlotBytes - kLayerBlockBytes);
}

// ---------------------------------------------------------------------------
// Layer shader variants
// ---------------------------------------------------------------------------

namespace {

// Whether `x > t` may hold on the GPU. For t other than 0 a value within a
// thousandth of t counts as passing, so that a threshold computed a shade
// differently on the GPU never leaves out a step it would take. Comparisons
// with 0 are exact on both sides (a GPU that flushes tiny values to zero can
// only fail a test the key passed, which the kept test then decides).
bool may_exceed(float x, float t) { return !(x <= t - std::abs(t) * 1e-3f); }
// Both helpers negate the opposite comparison, so a NaN gives true and keeps the step in the
// shader. Example: may_reach(1.9985, 2) compares with 2 - 0.002 = 1.998 and returns true, while
// 1.99 returns false.
bool may_reach(float x, float t) { return !(x < t - std::abs(t) * 1e-3f); }

}  // namespace

// Estimates how many texels one canvas pixel spans, by inverting the layer's matrix. When the
// estimate can't be made it answers true, which keeps the smoothing step available instead of
// dropping it wrongly.
bool layer_may_smooth(const Layer& layer, float texture_width, float texture_height) {
  // Canvas pixels per unit of the quad's corner coordinates (cx, cy): the
  // clip-space matrix scaled by half the canvas size.
  const double sx = 0.5 * layer.misc[2], sy = 0.5 * layer.misc[3];
  // m holds the matrix by rows: x = a*cx + b*cy and y = c*cx + d*cy, in canvas pixels.
  const double a = layer.m[0] * sx, b = layer.m[1] * sx, c = layer.m[2] * sy, d = layer.m[3] * sy;
  const double det = a * d - b * c;
  // A layer squashed to a line or a point has no inverse, and NaN or infinite entries give no
  // usable determinant. Dividing by such a det below would be meaningless.
  if (!std::isfinite(det) || std::abs(det) < 1e-12) return true;
  // (cx, cy) per canvas pixel is the inverse; uv = (0.5 + 0.5 cx, 0.5 - 0.5 cy),
  // so each texture axis moves by half a corner unit times its size.
  const double tw = 0.5 * texture_width, th = 0.5 * texture_height;
  // The terms are the columns of the inverse matrix scaled to texels. The minus sign of the v axis
  // is left out because only the lengths of the steps are used.
  const double fx_u = d / det * tw, fx_v = -c / det * th;  // per pixel step in x
  const double fy_u = -b / det * tw, fy_v = a / det * th;  // per pixel step in y
  // Takes the longer of the two steps, so shrinking along one axis is enough. Example: a 3840x2160
  // texture on a 1920x1080 canvas with the identity matrix has a = 960, d = 540 and det = 518400.
  // The x step is 540 / 518400 * 1920 = 2 texels, and the y step is also 2.
  const double footprint = std::max(std::hypot(fx_u, fx_v), std::hypot(fy_u, fy_v));
  if (!std::isfinite(footprint)) return true;
  // The limit works out at 1.08 texels per pixel. A texture shown at its own size gives 1.0 and
  // returns false; the half-size example above gives 2 and returns true.
  return footprint > 1.2 * 0.9;
}

// True when canvas pixels and luma texels line up one to one: a planar source of exactly the
// canvas size, no scale, rotation or shift, and no step in the key that samples around the pixel.
// The comparisons are exact on purpose, so a scale of 1.0001 already returns false. key should
// come from layer_variant_key for the same layer.
bool layer_luma_exact(const Layer& layer, std::uint32_t key, float texture_width,
                      float texture_height) {
  return layer.t[3] == static_cast<float>(SourceKind::Planes) &&
         (key & layer_variant::kSamplesAround) == 0 && texture_width == layer.misc[2] &&
         texture_height == layer.misc[3] && layer.m[0] == 1.0f && layer.m[1] == 0.0f &&
         layer.m[2] == 0.0f && layer.m[3] == 1.0f && layer.t[0] == 0.0f && layer.t[1] == 0.0f;
}

// Builds the key that layer_pipeline uses to choose a shader variant: one bit for each step the
// layer may need, plus its source kind. A bit set needlessly only costs speed, but a bit missing
// drops a step from the picture, so doubtful values set it. Compute the key from the same values
// that go into the layer's slot.
std::uint32_t layer_variant_key(const Layer& layer, bool may_smooth) {
  namespace V = layer_variant;
  std::uint32_t key = 0;
  // Bits are only ever added. For a neutral layer c0[3] is 1, so the gamma test sees |1 - 1| = 0
  // and leaves kGamma clear; with c0[3] at 1.2 it sees 0.2, above 0.001, and sets it.
  auto set = [&key](bool on, std::uint32_t bit) { key |= on ? bit : 0u; };
  set(may_exceed(layer.f0[2], 0.0f), V::kPixelate);
  set(may_exceed(layer.f0[0], 0.0f), V::kDiscBlur);
  set(may_exceed(layer.f2[2], 0.0f), V::kZoomBlur);
  set(!(layer.f2[0] == 0.0f && layer.f2[1] == 0.0f), V::kRgbSplit);
  set(may_exceed(layer.c3[3], 0.0f), V::kSharpen);
  set(may_exceed(layer.f1[0], 0.0f), V::kGlow);
  set(may_exceed(layer.k1[2], 0.5f), V::kKey);
  set(may_exceed(std::abs(layer.c0[3] - 1.0f), 0.001f), V::kGamma);
  set(may_exceed(std::abs(layer.c1[2]), 0.0001f), V::kHue);
  set(may_exceed(std::abs(layer.c2[0]), 0.0001f), V::kVibrance);
  set(may_exceed(layer.l3[2], 0.0f), V::kLook);
  set(may_reach(layer.c4[3], 2.0f), V::kPosterize);
  set(may_exceed(std::abs(layer.c3[0]), 0.0001f), V::kVignette);
  set(may_exceed(layer.f2[3], 0.0f), V::kVhs);
  set(may_exceed(layer.c4[0], 0.0f), V::kGrain);
  // The mask is off only when its kind is clearly below 0.5.
  set(may_reach(layer.mask[0], 0.5f), V::kMask);
  // Stays at kAnySource when t[3] equals none of the kinds 0 to 3, for instance when it is NaN or
  // a fraction, so the variant isn't tied to one kind.
  std::uint32_t source = V::kAnySource;
  for (std::uint32_t kind = 0; kind < 4; ++kind) {
    if (layer.t[3] == static_cast<float>(kind)) source = kind;
  }
  // Solid and gradient sources never smooth (the test also asks for a
  // textured source kind).
  set(may_smooth && (source <= 1 || source == V::kAnySource), V::kSmooth);
  // The shift binds tighter than the or, so this is key | (source << kSourceShift). The step bits
  // must stay below kSourceShift, or they would mix with the source kind.
  return key | source << V::kSourceShift;
}

// ---------------------------------------------------------------------------
// Looks and blend modes
// ---------------------------------------------------------------------------

namespace {

// The weights add up to 1, so white stays white. Used for all three rows of a look, they give red,
// green and blue the same value, which is grey.
constexpr std::array<float, 3> kLumaRow = {0.2126f, 0.7152f, 0.0722f};

// A matrix that scales each channel by itself, without mixing channels; diag(1, 1, 1) leaves the
// colour as it is.
constexpr std::array<std::array<float, 3>, 3> diag(float r, float g, float b) {
  return {{{r, 0.0f, 0.0f}, {0.0f, g, 0.0f}, {0.0f, 0.0f, b}}};
}

}  // namespace

// An entry's position is the index set_look takes, so inserting or reordering entries changes
// which look a given index selects. The array size is fixed at 16: a new look needs it raised here
// and in the declaration.
const std::array<Look, 16> kLooks = {{
    {"Black & White", {{kLumaRow, kLumaRow, kLumaRow}}, 0.0f, 1.0f, 1.08f, {0, 0, 0}, {0, 0, 0}},
    {"Noir",
     {{kLumaRow, kLumaRow, kLumaRow}},
     0.0f,
     1.0f,
     1.45f,
     {-0.02f, -0.02f, -0.02f},
     {0, 0, 0}},
    {"Sepia",
     {{{0.393f, 0.769f, 0.189f}, {0.349f, 0.686f, 0.168f}, {0.272f, 0.534f, 0.131f}}},
     0.0f,
     1.0f,
     1.0f,
     {0, 0, 0},
     {0, 0, 0}},
    {"Vintage",
     diag(1.06f, 1.0f, 0.86f),
     0.05f,
     0.78f,
     0.88f,
     {0.03f, 0.01f, -0.02f},
     {0.04f, 0.02f, -0.04f}},
    {"Warm", diag(1.08f, 1.0f, 0.88f), 0.0f, 1.05f, 1.0f, {0, 0, 0}, {0.03f, 0.01f, -0.02f}},
    {"Cool", diag(0.9f, 1.0f, 1.1f), 0.0f, 1.0f, 1.0f, {-0.01f, 0.0f, 0.03f}, {0, 0, 0}},
    {"Cinematic",
     diag(1.0f, 1.0f, 1.0f),
     0.0f,
     1.1f,
     1.12f,
     {-0.04f, 0.03f, 0.07f},
     {0.07f, 0.02f, -0.06f}},
    {"Vivid", diag(1.0f, 1.0f, 1.0f), 0.0f, 1.4f, 1.12f, {0, 0, 0}, {0, 0, 0}},
    {"Faded",
     diag(0.92f, 0.92f, 0.9f),
     0.08f,
     0.82f,
     0.86f,
     {0.0f, 0.01f, 0.02f},
     {0.02f, 0.01f, 0.0f}},
    {"Golden Hour",
     diag(1.1f, 1.0f, 0.82f),
     0.02f,
     1.1f,
     1.05f,
     {0.03f, 0.0f, -0.03f},
     {0.09f, 0.04f, -0.05f}},
    {"Cyberpunk",
     diag(1.0f, 1.0f, 1.0f),
     0.0f,
     1.25f,
     1.12f,
     {0.02f, -0.03f, 0.09f},
     {0.1f, -0.04f, 0.08f}},
    {"Moody",
     diag(0.95f, 0.97f, 1.0f),
     -0.02f,
     0.72f,
     1.18f,
     {-0.02f, 0.0f, 0.03f},
     {0.02f, 0.01f, -0.01f}},
    {"Dreamy",
     diag(1.02f, 1.0f, 1.04f),
     0.06f,
     0.9f,
     0.85f,
     {0.03f, 0.0f, 0.04f},
     {0.06f, 0.02f, 0.03f}},
    {"Teal Night",
     diag(0.9f, 1.02f, 1.08f),
     0.0f,
     1.05f,
     1.1f,
     {-0.05f, 0.02f, 0.07f},
     {0.0f, 0.03f, 0.02f}},
    {"Retro 70s",
     diag(1.08f, 0.98f, 0.8f),
     0.04f,
     0.9f,
     0.95f,
     {0.04f, 0.02f, -0.02f},
     {0.08f, 0.04f, -0.06f}},
    {"Bleach Bypass", diag(1.0f, 1.0f, 1.0f), 0.0f, 0.55f, 1.3f, {0, 0, 0}, {0, 0, 0}},
}};

// Copies one look into the layer's l0 to l3, ls and lh vectors. amount lands in l3[2], which
// layer_variant_key tests, so the key must be computed after this call.
void set_look(Layer& layer, std::size_t index, float amount) {
  if (index >= kLooks.size()) {
    // An index past the end, such as 16, turns the look off. Zeroing the amount is enough, as
    // kLook then stays clear in the key; the other look values keep what they held.
    layer.l3[2] = 0.0f;
    return;
  }
  const Look& look = kLooks[index];
  // Each row takes three matrix weights and repeats the look's single offset as its fourth value.
  // For Sepia, l0 becomes {0.393, 0.769, 0.189, 0}.
  Vec4* rows[] = {&layer.l0, &layer.l1, &layer.l2};
  for (std::size_t r = 0; r < 3; ++r) {
    *rows[r] = {look.rows[r][0], look.rows[r][1], look.rows[r][2], look.offset};
  }
  layer.l3[0] = look.saturation;
  layer.l3[1] = look.contrast;
  layer.l3[2] = amount;
  layer.ls = {look.shadow[0], look.shadow[1], look.shadow[2], 0.0f};
  layer.lh = {look.highlight[0], look.highlight[1], look.highlight[2], 0.0f};
}

// Maps a mode to fixed-function blending for colours already multiplied by their alpha, which is
// why the source factor is One and not SrcAlpha. Alpha is combined alike in each mode: 0.5 over
// 0.5 gives 0.5 + 0.5 * (1 - 0.5) = 0.75.
gpu::BlendState layer_blend_state(BlendMode mode) {
  using F = gpu::BlendFactor;
  const gpu::BlendComponent alpha{gpu::BlendOperation::Add, F::One, F::OneMinusSrcAlpha};
  switch (mode) {
    case BlendMode::Normal:
      return {{gpu::BlendOperation::Add, F::One, F::OneMinusSrcAlpha}, alpha};
    case BlendMode::Add:
      // The sum is clamped by the 8-bit target, so 0.7 + 0.6 ends at 1.0.
      return {{gpu::BlendOperation::Add, F::One, F::One}, alpha};
    case BlendMode::Screen:
      // s + d * (1 - s): 0.5 on 0.5 gives 0.75, and the result can't pass 1 while both are within
      // 0 to 1.
      return {{gpu::BlendOperation::Add, F::One, F::OneMinusSrc}, alpha};
    case BlendMode::Multiply:
      // s * d + d * (1 - a). Opaque 0.5 on 0.8 gives 0.4; where the layer is fully transparent, s
      // and a are 0 and the backdrop is left unchanged.
      return {{gpu::BlendOperation::Add, F::Dst, F::OneMinusSrcAlpha}, alpha};
  }
  // Reached only by a value outside the enumerators, for example one cast from an integer; it
  // blends as Normal.
  return {{gpu::BlendOperation::Add, F::One, F::OneMinusSrcAlpha}, alpha};
}

// ---------------------------------------------------------------------------
// Canvas
// ---------------------------------------------------------------------------

gpu::Result<Canvas> Canvas::create(const gpu::Device& device, std::uint32_t width,
                                   std::uint32_t height) {
  // A zero side is raised to 1, since a texture can't have an empty side. The fields below store
  // the adjusted size, so callers should read it from the canvas.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  const std::uint32_t limit = device.limits().max_texture_dimension_2d;
  // Checked before the texture is made so that the caller gets a message with the size and the
  // limit in it. A side equal to the limit is allowed.
  if (width > limit || height > limit) {
    return std::unexpected(gpu::Error{
        "canvas size " + std::to_string(width) + "x" + std::to_string(height) +
        " is larger than the GPU's limit of " + std::to_string(limit) + " pixels per side"});
  }
  // The three usages are for drawing layers into the canvas, sampling it in the NV12 passes, and
  // copying it out.
  auto texture =
      device.create_texture({"canvas",
                             {width, height, 1},
                             1,
                             1,
                             gpu::TextureFormat::Rgba8Unorm,
                             gpu::TextureUsage::RenderAttachment |
                                 gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopySrc});
  if (!texture) return std::unexpected(texture.error());
  Canvas canvas;
  // The view has to be made before the next line moves the texture out of the result.
  canvas.view = texture->create_view();
  canvas.texture = std::move(*texture);
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

// ---------------------------------------------------------------------------
// Compositor
// ---------------------------------------------------------------------------

std::size_t FrameCacheKeyHash::operator()(const FrameCacheKey& key) const noexcept {
  // splitmix64 finaliser over the three fields.
  std::uint64_t h =
      key.frame ^ (std::uint64_t{key.media} << 32 | key.level) * 0x9E3779B97F4A7C15ull;
  // Shifting down brings high bits into the low ones and multiplying carries low bits upward, so
  // neighbouring frames or levels end up far apart. Each step is reversible, so this mixing adds
  // no collisions of its own.
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return static_cast<std::size_t>(h);
}

// Builds the GPU objects that don't depend on canvas size. The order matters because the helpers
// read members of c: make_layer_module needs device_, make_layer_pipeline needs layer_layout_, and
// make_planes_group needs planes_layout_ and sampler_. The first failure returns its error and the
// half-built c is dropped.
gpu::Result<Compositor> Compositor::create(gpu::Device device, gpu::Queue queue) {
  namespace ShaderStage = gpu::ShaderStage;
  Compositor c;
  c.device_ = device;
  c.queue_ = queue;

  // 1. Module "layer", the general variant.
  auto layer_module = c.make_layer_module(layer_variant::kGeneral);
  if (!layer_module) return std::unexpected(layer_module.error());
  // 2. Layout "layer-u": the Layer block at a dynamic offset.
  auto layer_u =
      device.create_bind_group_layout({"layer-u",
                                       {{0, ShaderStage::Vertex | ShaderStage::Fragment,
                                         gpu::BufferBindingLayout{true, kLayerBlockBytes}}}});
  // 3. Layout "planes": ty, tu, tv and s.
  c.planes_layout_ = device.create_bind_group_layout(
      {"planes",
       {{0, ShaderStage::Fragment, gpu::TextureBindingLayout{true}},
        {1, ShaderStage::Fragment, gpu::TextureBindingLayout{true}},
        {2, ShaderStage::Fragment, gpu::TextureBindingLayout{true}},
        {3, ShaderStage::Fragment, gpu::SamplerBindingLayout{true}}}});
  // 4. Pipeline layout "layer".
  c.layer_layout_ = device.create_pipeline_layout({"layer", {layer_u, c.planes_layout_}});
  // 5. One "layer" pipeline per blend mode.
  for (std::size_t mode = 0; mode < kBlendModeCount; ++mode) {
    // The array index is the numeric value of BlendMode, so the enumerators must run from 0 to
    // kBlendModeCount - 1 without gaps.
    auto pipeline = c.make_layer_pipeline(*layer_module, static_cast<BlendMode>(mode));
    if (!pipeline) return std::unexpected(pipeline.error());
    c.pipelines_[mode] = std::move(*pipeline);
  }
  // 6. Buffer "layers": 64 slots of 512 bytes.
  auto layers = device.create_buffer(
      {"layers", kLayersBufferBytes, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
  if (!layers) return std::unexpected(layers.error());
  c.layers_buffer_ = std::move(*layers);
  // 7. Group "layers": one block; the draw supplies the slot offset.
  auto layers_group = device.create_bind_group(
      {"layers", layer_u, {{0, gpu::BufferBinding{c.layers_buffer_, 0, kLayerBlockBytes}}}});
  if (!layers_group) return std::unexpected(layers_group.error());
  c.layers_group_ = std::move(*layers_group);
  // 8. Sampler "planes".
  gpu::SamplerDescriptor sampler;
  sampler.label = "planes";
  sampler.mag_filter = gpu::FilterMode::Linear;
  sampler.min_filter = gpu::FilterMode::Linear;
  sampler.mipmap_filter = gpu::FilterMode::Nearest;
  sampler.lod_min_clamp = 0.0f;
  sampler.lod_max_clamp = 32.0f;
  // Must be set before step 11, which puts it in the placeholder group; Nv12Target::create binds
  // the same sampler.
  c.sampler_ = device.create_sampler(sampler);
  // 9. Module "nv12", its layout and the two conversion pipelines.
  auto nv12_module = device.create_shader_module({"nv12",
                                                  shaders::kNv12Glsl,
                                                  {{"vs", ShaderStage::Vertex},
                                                   {"fs_y", ShaderStage::Fragment},
                                                   {"fs_uv", ShaderStage::Fragment}},
                                                  {},
                                                  {{0, 0, 1, 0}}});
  if (!nv12_module) return std::unexpected(nv12_module.error());
  c.nv12_layout_ = device.create_bind_group_layout(
      {"nv12",
       {{0, ShaderStage::Fragment, gpu::TextureBindingLayout{true}},
        {1, ShaderStage::Fragment, gpu::SamplerBindingLayout{true}}}});
  auto nv12_layout = device.create_pipeline_layout({"nv12", {c.nv12_layout_}});
  // The entry name serves as both the pipeline's label and its fragment function. The two
  // pipelines share the vertex stage and differ only in that function and the target format. There
  // is no blending: each pass overwrites its target.
  auto make_nv12 = [&](const char* entry, gpu::TextureFormat format) {
    return device.create_render_pipeline(
        {entry,
         nv12_layout,
         {*nv12_module, "vs", {}},
         {*nv12_module, entry, {{format, std::nullopt, gpu::ColorWrite::All}}},
         {gpu::FrontFace::Ccw, gpu::CullMode::None}});
  };
  // One channel for luma here, and two for the interleaved chroma pair below. The formats must
  // match the textures made in Nv12Target::create.
  auto nv12_y = make_nv12("fs_y", gpu::TextureFormat::R8Unorm);
  if (!nv12_y) return std::unexpected(nv12_y.error());
  auto nv12_uv = make_nv12("fs_uv", gpu::TextureFormat::Rg8Unorm);
  if (!nv12_uv) return std::unexpected(nv12_uv.error());
  c.nv12_y_ = std::move(*nv12_y);
  c.nv12_uv_ = std::move(*nv12_uv);
  // 10. Texture "dummy": never written, so transparent black.
  auto dummy =
      device.create_texture({"dummy",
                             {1, 1, 1},
                             1,
                             1,
                             gpu::TextureFormat::Rgba8Unorm,
                             gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
  if (!dummy) return std::unexpected(dummy.error());
  const gpu::TextureView dummy_view = dummy->create_view();
  // 11. Group "rgba": the dummy in all three texture places.
  auto rgba = c.make_planes_group(dummy_view, dummy_view, dummy_view, "rgba");
  if (!rgba) return std::unexpected(rgba.error());
  c.rgba_group_ = std::move(*rgba);
  // 12. Caches empty, counters zero, a 2x2 4:2:0 decode target.
  c.scratch_ = PlanarFrame::create(FrameFormat{2, 2, 8, Chroma::C420}, 0);
  return c;
}

gpu::Result<gpu::ShaderModule> Compositor::make_layer_module(std::uint32_t key) const {
  namespace ShaderStage = gpu::ShaderStage;
  // Only the shader text depends on the key. The entry points and binding tables stay the same, so
  // every variant fits the one layer_layout_. The last table pairs the textures at bindings 0 to 2
  // of group 1 with the sampler at binding 3.
  return device_.create_shader_module({"layer",
                                       shaders::layer_module_text(key),
                                       {{"vs", ShaderStage::Vertex}, {"fs", ShaderStage::Fragment}},
                                       {{0, 0, 0}},
                                       {{1, 0, 3, 0}, {1, 1, 3, 1}, {1, 2, 3, 2}}});
}

// The target format must equal that of Canvas::create. Culling is off because a mirrored layer,
// such as one with m[0] = -1, reverses the winding of its triangles and would otherwise vanish.
gpu::Result<gpu::RenderPipeline> Compositor::make_layer_pipeline(const gpu::ShaderModule& module,
                                                                 BlendMode mode) const {
  return device_.create_render_pipeline(
      {"layer",
       layer_layout_,
       {module, "vs", {}},
       {module,
        "fs",
        {{gpu::TextureFormat::Rgba8Unorm, layer_blend_state(mode), gpu::ColorWrite::All}}},
       {gpu::FrontFace::Ccw, gpu::CullMode::None}});
}

// Finds or builds the pipeline for a key and mode. The module is made on the first call for a key
// and each blend mode's pipeline on first use, so unused combinations cost nothing. Any failure
// falls back to the general pipeline, so the caller always gets one to draw with.
const gpu::RenderPipeline& Compositor::layer_pipeline(std::uint32_t key, BlendMode mode) {
  const auto m = static_cast<std::size_t>(mode);
  if (key == layer_variant::kGeneral) return pipelines_[m];
  // The entry is inserted before compiling, so a refused key is remembered as an empty module and
  // isn't compiled again for each frame.
  auto [it, inserted] = variants_.try_emplace(key);
  Variant& variant = it->second;
  if (inserted) {
    // A variant the driver refuses stays empty and its layers use the general
    // pipelines, which draw the same pixels more slowly.
    if (auto module = make_layer_module(key)) variant.module = std::move(*module);
  }
  if (!variant.module) return pipelines_[m];
  if (!variant.pipelines[m]) {
    auto pipeline = make_layer_pipeline(variant.module, mode);
    // Here the slot stays empty, so unlike a refused module, a refused pipeline is tried again on
    // the next call with this key and mode.
    if (!pipeline) return pipelines_[m];
    variant.pipelines[m] = std::move(*pipeline);
  }
  return variant.pipelines[m];
}

// Packs the layer and queues its upload to the given slot, which draw_layer then selects by the
// same number. Layers sharing a slot overwrite each other.
std::expected<void, gpu::Error> Compositor::write_layer(std::uint32_t slot,
                                                        const Layer& layer) const {
  if (slot >= kLayerSlots) {
    return std::unexpected(gpu::Error{"layer slot " + std::to_string(slot) + " of 64"});
  }
  std::array<std::byte, kLayerSlotBytes> bytes;
  write_layer_slot(bytes, layer);
  // The slot size is widened to 64 bits before multiplying. Slot 3 starts at byte 3 * 512 = 1536.
  return queue_.write_buffer(layers_buffer_, std::uint64_t{kLayerSlotBytes} * slot, bytes);
}

// The group fits planes_layout_ and is what draw_layer expects as source. A source with fewer than
// three textures still has to fill all three places, as the placeholder group does with one view.
gpu::Result<gpu::BindGroup> Compositor::make_planes_group(const gpu::TextureView& y,
                                                          const gpu::TextureView& cb,
                                                          const gpu::TextureView& cr,
                                                          std::string_view label) const {
  return device_.create_bind_group(
      {std::string(label), planes_layout_, {{0, y}, {1, cb}, {2, cr}, {3, sampler_}}});
}

// Records one layer into an open pass. The slot should already be filled through write_layer, and
// must be below kLayerSlots, since the offset is used here without a check.
void Compositor::draw_layer(gpu::RenderPass& pass, std::uint32_t slot, const gpu::BindGroup& source,
                            BlendMode mode) const {
  const std::uint32_t offset = kLayerSlotBytes * slot;
  pass.set_pipeline(pipeline(mode));
  pass.set_bind_group(0, layers_group_, std::span(&offset, 1));
  pass.set_bind_group(1, source);
  // Six vertices are the two triangles of the quad. The pipeline has no vertex buffers, so the
  // corners come from the vertex index in the shader.
  pass.draw(6);
}

// ---------------------------------------------------------------------------
// NV12 target
// ---------------------------------------------------------------------------

gpu::Result<Nv12Target> Nv12Target::create(const Compositor& compositor, const Canvas& canvas) {
  const gpu::Device& device = compositor.device();
  Nv12Target target;
  // Set the size before going on: chroma_width(), chroma_height() and buffer_size() take no
  // arguments and work from the target's own fields.
  target.width = canvas.width;
  target.height = canvas.height;
  target.y_pitch = nv12_y_pitch(canvas.width);
  target.uv_pitch = nv12_uv_pitch(canvas.width);
  // record() draws into both textures and then copies them to the readback buffer.
  const std::uint32_t usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc;
  auto y = device.create_texture(
      {"nv12-y", {target.width, target.height, 1}, 1, 1, gpu::TextureFormat::R8Unorm, usage});
  if (!y) return std::unexpected(y.error());
  auto uv = device.create_texture({"nv12-uv",
                                   {target.chroma_width(), target.chroma_height(), 1},
                                   1,
                                   1,
                                   gpu::TextureFormat::Rg8Unorm,
                                   usage});
  if (!uv) return std::unexpected(uv.error());
  auto buffer = device.create_buffer(
      {"nv12-read", target.buffer_size(), gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  if (!buffer) return std::unexpected(buffer.error());
  // The group holds this canvas's view, so the target belongs to this canvas. A new canvas, even
  // of the same size, needs a new target.
  auto group = device.create_bind_group(
      {"nv12", compositor.nv12_layout(), {{0, canvas.view}, {1, compositor.sampler()}}});
  if (!group) return std::unexpected(group.error());
  target.y_texture = std::move(*y);
  target.uv_texture = std::move(*uv);
  target.readback = std::move(*buffer);
  target.bind_group = std::move(*group);
  return target;
}

// Records the conversion of the canvas to NV12 and the copy to the readback buffer. The canvas
// must be drawn by commands that come earlier, and the buffer holds the frame only once the GPU
// has run these commands.
void Nv12Target::record(gpu::CommandEncoder& encoder, const Compositor& compositor) const {
  const gpu::Color opaque_black{0.0, 0.0, 0.0, 1.0};
  // Plane 0 is luma and plane 1 is chroma. They need separate passes because the two textures
  // differ in size.
  for (int plane = 0; plane < 2; ++plane) {
    const gpu::Texture& texture = plane == 0 ? y_texture : uv_texture;
    auto pass = encoder.begin_render_pass(
        {"nv12", {{texture.create_view(), gpu::LoadOp::Clear, gpu::StoreOp::Store, opaque_black}}});
    pass.set_pipeline(plane == 0 ? compositor.nv12_y() : compositor.nv12_uv());
    pass.set_bind_group(0, bind_group);
    pass.draw(3);
    // The pass has to end before the encoder can begin the next one or record the copies.
    pass.end();
  }
  encoder.copy_texture_to_buffer({y_texture, 0, {}}, {readback, {0, y_pitch, height}},
                                 {width, height, 1});
  // Chroma follows luma in the same buffer, starting at uv_offset() with its own pitch. For a
  // 1920x1080 canvas NV12 has 960x540 chroma texels of two bytes, so a row holds 1920 bytes before
  // any padding.
  encoder.copy_texture_to_buffer({uv_texture, 0, {}},
                                 {readback, {uv_offset(), uv_pitch, chroma_height()}},
                                 {chroma_width(), chroma_height(), 1});
}

}  // namespace zinvo
