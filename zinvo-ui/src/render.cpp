// The UI renderer: one render pass for the three draw lists, drawn in runs
// of the pipeline of their kind of quad, large shapes in parts and what later
// opaque quads cover left out; the glyph atlas texture kept in step with the
// text system by row range, power-of-two geometry buffers and the image-id
// bind groups.
#include "zinvo/ui/render.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

namespace zinvo {

namespace {

// The UI shader in GLSL 4.50: one text, four inserts chosen by dual-source.
// Vertex positions are logical pixels, the uniform screen is physical pixels.
constexpr std::string_view kShaderHead = R"(
layout(std140, binding = 0) uniform U { vec2 screen; float scale; float pad; } u;
layout(binding = 0) uniform sampler2D atlas;
layout(binding = 1) uniform sampler2D image;

#ifdef ZINVO_VERTEX
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
layout(location = 3) in vec2 a_local;
layout(location = 4) in vec2 a_half;
layout(location = 5) in float a_radius;
layout(location = 6) in float a_stroke;
layout(location = 7) in uint a_mode;
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_color;
layout(location = 2) out vec2 v_local;
layout(location = 3) flat out vec2 v_half;
layout(location = 4) flat out float v_radius;
layout(location = 5) flat out float v_stroke;
layout(location = 6) flat out uint v_mode;
void vs() {
  vec2 p = a_pos * u.scale / u.screen * 2.0 - 1.0;
  gl_Position = vec4(p.x, -p.y, 0.0, 1.0);
  v_uv = a_uv;
  v_color = a_color;
  v_local = a_local;
  v_half = a_half;
  v_radius = a_radius;
  v_stroke = a_stroke;
  v_mode = a_mode;
}
#endif

#ifdef ZINVO_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_color;
layout(location = 2) in vec2 v_local;
layout(location = 3) flat in vec2 v_half;
layout(location = 4) flat in float v_radius;
layout(location = 5) flat in float v_stroke;
layout(location = 6) flat in uint v_mode;
)";

constexpr std::string_view kOutSingle = R"(
layout(location = 0) out vec4 o_color;
)";
constexpr std::string_view kOutDual = R"(
layout(location = 0, index = 0) out vec4 o_color;
layout(location = 0, index = 1) out vec4 o_mask;
)";

constexpr std::string_view kShaderBody = R"(
float sd_round_rect(vec2 p, vec2 b, float r) {
  vec2 q = abs(p) - b + vec2(r, r);
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
}

// Glyph coverage from the atlas, written with its own outputs.
void text_out() {
  // Blending happens in gamma space, which thins light text on dark
  // backgrounds: the coverage of light colours is lifted.
  vec3 straight = v_color.rgb / max(v_color.a, 0.0001);
  float lum = 0.2126 * straight.r + 0.7152 * straight.g + 0.0722 * straight.b;
  float k = 1.0 - 0.38 * lum;
  vec3 cov = pow(texture(atlas, v_uv).rgb, vec3(k));
  float m = max(cov.r, max(cov.g, cov.b));
)";
constexpr std::string_view kTextSingle = R"(
  o_color = v_color * m;
}
)";
constexpr std::string_view kTextDual = R"(
  o_color = vec4(v_color.rgb * cov, v_color.a * m);
  o_mask = vec4(v_color.a * cov, v_color.a * m);
}
)";
constexpr std::string_view kShaderTail = R"(
vec4 image_color() {
  vec4 t = texture(image, v_uv);
  return vec4(t.rgb * t.a, t.a) * v_color;
}

vec4 shape_color() {
  float cov = 1.0;
  if (v_radius > 0.0 || v_stroke > 0.0) {
    float d = sd_round_rect(v_local, v_half, v_radius) * u.scale;
    cov = clamp(0.5 - d, 0.0, 1.0);
    if (v_stroke > 0.0) cov -= clamp(0.5 - (d + v_stroke * u.scale), 0.0, 1.0);
  }
  return v_color * cov;
}
)";
constexpr std::string_view kFinalSingle = R"(
void finish(vec4 c) {
  o_color = c;
}
)";
constexpr std::string_view kFinalDual = R"(
void finish(vec4 c) {
  o_color = c;
  o_mask = vec4(c.a);
}
)";
// One entry for every mode (`fs`), one for each kind of quad alone, and two
// for shapes mixed with text or with images: the software renderer runs
// every branch of a shader for every fragment, so a quad drawn with an entry
// of fewer rules costs only those.
constexpr std::string_view kEntries = R"(
vec4 image_or_shape_color() {
  if (v_mode == 2u) return image_color();
  if (v_mode == 3u) return v_color;
  return shape_color();
}
void fs() {
  if (v_mode == 1u) {
    text_out();
    return;
  }
  finish(image_or_shape_color());
}
void fs_solid() { finish(v_color); }
void fs_shape() { finish(shape_color()); }
void fs_text() { text_out(); }
void fs_image() { finish(image_color()); }
void fs_text_shape() {
  if (v_mode == 1u) {
    text_out();
    return;
  }
  finish(v_mode == 3u ? v_color : shape_color());
}
void fs_image_shape() { finish(image_or_shape_color()); }
#endif
)";

std::string shader_source(bool dual) {
  std::string s;
  s += kShaderHead;
  s += dual ? kOutDual : kOutSingle;
  s += kShaderBody;
  s += dual ? kTextDual : kTextSingle;
  s += kShaderTail;
  s += dual ? kFinalDual : kFinalSingle;
  s += kEntries;
  return s;
}

constexpr std::uint32_t kAtlas = TextSystem::kAtlasSize;
constexpr std::uint32_t kAtlasRowBytes = kAtlas * 4;

// What a triangle needs of the fragment shader. General draws every mode;
// each of the others one kind of quad alone, or shapes with text or with
// images, with the same arithmetic, so a pixel comes out the same whichever
// of them draws it. Opaque is Solid with every vertex's alpha at 255 and no
// blending: over an opaque source the blend keeps the source as it is.
enum QuadKind : std::uint8_t { General, Solid, Shape, Text, Image, Opaque, TextShape, ImageShape };
constexpr std::size_t kKinds = 8;
constexpr std::array<const char*, kKinds> kEntryOf = {
    "fs", "fs_solid", "fs_shape", "fs_text", "fs_image", "fs_solid", "fs_text_shape",
    "fs_image_shape"};

// The rules of each kind: flat colour, shape distance, text, image, and
// whether it may overwrite without blending.
constexpr std::uint8_t kFlat = 1, kDistance = 2, kGlyphs = 4, kPicture = 8, kNoBlend = 16;
constexpr std::array<std::uint8_t, kKinds> kRulesOf = {
    kFlat | kDistance | kGlyphs | kPicture,  // General
    kFlat,                                   // Solid
    kFlat | kDistance,                       // Shape
    kGlyphs,                                 // Text
    kPicture,                                // Image
    kFlat | kNoBlend,                        // Opaque
    kFlat | kDistance | kGlyphs,             // TextShape
    kFlat | kDistance | kPicture,            // ImageShape
};

// A run drawn with its own pipeline when it covers at least this many
// logical pixels; smaller runs are joined with their neighbours into one draw.
constexpr float kOwnDrawArea = 4096;

// The kind of the triangle whose last (provoking) vertex is `v`, the other
// two `a` and `b`.
QuadKind kind_of(const UiVertex& a, const UiVertex& b, const UiVertex& v) {
  switch (DrawMode(v.mode)) {
    case DrawMode::Text:
      return Text;
    case DrawMode::Image:
      return Image;
    case DrawMode::Shape:
      if (v.radius > 0 || v.stroke > 0) return Shape;
      [[fallthrough]];
    case DrawMode::Flat:
      return (a.color >> 24) == 255 && (b.color >> 24) == 255 && (v.color >> 24) == 255 ? Opaque
                                                                                        : Solid;
  }
  return General;
}

// The pipeline of fewest rules that draws both kinds the same as each alone.
std::uint8_t joined_kind(std::uint8_t a, std::uint8_t b) {
  if (a == b) return a;
  const std::uint8_t no_blend = kRulesOf[a] & kRulesOf[b] & kNoBlend;
  const std::uint8_t need = ((kRulesOf[a] | kRulesOf[b]) & ~kNoBlend) | no_blend;
  for (const QuadKind k : {Opaque, Solid, Shape, Text, Image, TextShape, ImageShape}) {
    // A pipeline without blending draws only kinds that need none.
    if ((kRulesOf[k] & need) == need && ((kRulesOf[k] & kNoBlend) == 0 || no_blend != 0)) return k;
  }
  return General;
}

float triangle_area(const UiVertex& a, const UiVertex& b, const UiVertex& c) {
  return std::abs((b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) -
                  (c.pos.x - a.pos.x) * (b.pos.y - a.pos.y)) /
         2;
}

// A shape quad whose interior covers at least this many physical pixels is
// drawn in parts: the interior without the distance function (or not at all
// for an outline, which covers nothing there), and only the bands along the
// edges with it.
constexpr std::int64_t kSplitInterior = 4096;

// Splits and covering boxes are worked out only for corners within this
// many logical pixels of the origin; farther ones (or NaN) draw as they are.
constexpr float kFar = 1e6f;
// And only at scales (physical pixels per logical one) up to this.
constexpr float kMaxScale = 64;

bool usual_scale(float s) { return s > 0 && s <= kMaxScale; }

bool near_origin(const UiVertex* v, int n) {
  for (int k = 0; k < n; ++k) {
    if (!(std::abs(v[k].pos.x) <= kFar && std::abs(v[k].pos.y) <= kFar)) return false;
  }
  return true;
}

// Whether the six indices from `i` are a quad as the draw lists write one
// (corners 0 1 2 and 0 2 3 of an axis-aligned rectangle, clockwise from the
// top left) of one rounded or outlined shape.
bool uniform_shape_quad(std::span<const UiVertex> vertices, std::span<const std::uint32_t> idx,
                        std::uint32_t i) {
  const std::uint32_t n = idx[i];
  if (idx[i + 1] != n + 1 || idx[i + 2] != n + 2 || idx[i + 3] != n || idx[i + 4] != n + 2 ||
      idx[i + 5] != n + 3 || std::size_t{n} + 4 > vertices.size()) {
    return false;
  }
  const UiVertex* v = &vertices[n];
  if (DrawMode(v[0].mode) != DrawMode::Shape || !(v[0].radius > 0 || v[0].stroke > 0) ||
      !near_origin(v, 4) || !(v[0].half.x <= kFar && v[0].half.y <= kFar) ||
      !(v[0].radius <= kFar && v[0].stroke <= kFar)) {
    return false;
  }
  for (int k = 1; k < 4; ++k) {
    if (v[k].mode != v[0].mode || v[k].radius != v[0].radius ||
        v[k].stroke != v[0].stroke || !(v[k].half == v[0].half) ||
        v[k].pos.x - v[k].local.x != v[0].pos.x - v[0].local.x ||
        v[k].pos.y - v[k].local.y != v[0].pos.y - v[0].local.y) {
      return false;
    }
  }
  return v[0].pos.y == v[1].pos.y && v[1].pos.x == v[2].pos.x && v[2].pos.y == v[3].pos.y &&
         v[3].pos.x == v[0].pos.x && v[0].pos.x < v[1].pos.x && v[0].pos.y < v[3].pos.y;
}

PixelBox intersect(const PixelBox& a, const PixelBox& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
          std::min(a.y1, b.y1)};
}

PixelBox box_of(const ScissorRect& r) {
  return {r.x, r.y, std::int64_t{r.x} + r.width, std::int64_t{r.y} + r.height};
}

ScissorRect scissor_of(const PixelBox& b) {
  return {std::uint32_t(b.x0), std::uint32_t(b.y0), std::uint32_t(b.x1 - b.x0),
          std::uint32_t(b.y1 - b.y0)};
}

// The pixels of a shape quad whose centres the shader covers fully (a fill)
// or not at all (an outline): at least 1.5 physical pixels inside the
// rectangle's edges, plus the outline's width, and vertically clear of the
// corner arcs as well. There the distance to the nearest edge is a straight
// one, and the coverage saturates with a whole pixel to spare.
PixelBox saturated_interior(const UiVertex& corner, float s) {
  const float cx = corner.pos.x - corner.local.x, cy = corner.pos.y - corner.local.y;
  const float left = (cx - corner.half.x) * s, right = (cx + corner.half.x) * s;
  const float top = (cy - corner.half.y) * s, bottom = (cy + corner.half.y) * s;
  const float edge = 1.5f + (corner.stroke > 0 ? corner.stroke * s : 0.0f);
  const float rows = std::max(edge, corner.radius * s + 1.5f);
  // Pixel p is inside when its centre p + 0.5 lies at least e from the edge.
  const auto first = [](float from, float e) { return std::int64_t(std::ceil(from + e - 0.5f)); };
  const auto end = [](float to, float e) { return std::int64_t(std::floor(to - e - 0.5f)) + 1; };
  return {first(left, edge), first(top, rows), end(right, edge), end(bottom, rows)};
}

// The pixels a quad's triangles can touch: its corners' bounds.
PixelBox quad_bounds(const UiVertex& top_left, const UiVertex& bottom_right, float s) {
  return {std::int64_t(std::floor(top_left.pos.x * s)), std::int64_t(std::floor(top_left.pos.y * s)),
          std::int64_t(std::ceil(bottom_right.pos.x * s)),
          std::int64_t(std::ceil(bottom_right.pos.y * s))};
}

// a minus b as up to four boxes appended to `out`: the rows above and below
// b, then the columns left and right of it.
void subtract(const PixelBox& a, const PixelBox& b, std::vector<PixelBox>& out) {
  const PixelBox both = intersect(a, b);
  if (both.empty()) {
    out.push_back(a);
    return;
  }
  const PixelBox pieces[4] = {{a.x0, a.y0, a.x1, both.y0},
                              {a.x0, both.y1, a.x1, a.y1},
                              {a.x0, both.y0, both.x0, both.y1},
                              {both.x1, both.y0, a.x1, both.y1}};
  for (const PixelBox& p : pieces) {
    if (!p.empty()) out.push_back(p);
  }
}

// The pixels whose centres lie inside the axis-aligned quad of the six
// indices from `i` (the pattern of uniform_shape_quad), with a margin far
// above the rasteriser's rounding; empty for anything else.
PixelBox quad_pixels(std::span<const UiVertex> vertices, std::span<const std::uint32_t> idx,
                     std::uint32_t i, float s) {
  const std::uint32_t n = idx[i];
  if (idx[i + 1] != n + 1 || idx[i + 2] != n + 2 || idx[i + 3] != n || idx[i + 4] != n + 2 ||
      idx[i + 5] != n + 3 || std::size_t{n} + 4 > vertices.size()) {
    return {};
  }
  const UiVertex* v = &vertices[n];
  if (!near_origin(v, 4) || !(v[0].pos.y == v[1].pos.y && v[1].pos.x == v[2].pos.x &&
                              v[2].pos.y == v[3].pos.y && v[3].pos.x == v[0].pos.x)) {
    return {};
  }
  constexpr float kMargin = 0.05f;
  const float x0 = std::min(v[0].pos.x, v[1].pos.x) * s, x1 = std::max(v[0].pos.x, v[1].pos.x) * s;
  const float y0 = std::min(v[0].pos.y, v[3].pos.y) * s, y1 = std::max(v[0].pos.y, v[3].pos.y) * s;
  return {std::int64_t(std::ceil(x0 + kMargin - 0.5f)), std::int64_t(std::ceil(y0 + kMargin - 0.5f)),
          std::int64_t(std::floor(x1 - kMargin - 0.5f)) + 1,
          std::int64_t(std::floor(y1 - kMargin - 0.5f)) + 1};
}

// Limits of the search for hidden pixels: opaque boxes remembered, parts a
// draw may be cut into, and triangles of a draw that is cut (each part draws
// all of them again).
constexpr std::size_t kMaxCovers = 64;
constexpr std::size_t kMaxParts = 4;
constexpr std::uint32_t kMaxPartTriangles = 16 * 3;  // indices


template <class T>
std::expected<void, gpu::Error> write_all(const gpu::Queue& queue, const gpu::Buffer& buffer,
                                          std::span<const T> data) {
  return queue.write_buffer(buffer, 0, std::as_bytes(data));
}

}  // namespace

std::uint64_t UiRenderer::grown_size(std::uint64_t need) {
  return std::bit_ceil(std::max<std::uint64_t>(need, 1));
}

std::optional<ScissorRect> UiRenderer::scissor(Rect clip, float s, std::uint32_t width,
                                               std::uint32_t height) {
  const auto clamp_to = [](float v, std::uint32_t hi) {
    if (!(v > 0)) return 0.0f;  // NaN too
    return std::min(v, float(hi));
  };
  const float left = clamp_to(std::floor(clip.x * s), width);
  const float top = clamp_to(std::floor(clip.y * s), height);
  const float right = clamp_to(std::ceil((clip.x + clip.w) * s), width);
  const float bottom = clamp_to(std::ceil((clip.y + clip.h) * s), height);
  if (right <= left || bottom <= top) return std::nullopt;
  return ScissorRect{std::uint32_t(left), std::uint32_t(top), std::uint32_t(right - left),
                     std::uint32_t(bottom - top)};
}

gpu::Result<UiRenderer> UiRenderer::create(const gpu::Device& device, const gpu::Queue& queue,
                                           gpu::TextureFormat format) {
  UiRenderer r;
  r.format_ = format;
  r.dual_source_ = device.features().dual_source_blending;

  // Shaders and layouts: with dual source, the text (and the general
  // pipeline, which draws text too) writes a second output for per-channel
  // coverage; every other kind writes one, blended the same way.
  const auto make_module = [&](bool dual) {
    return device.create_shader_module({"ui",
                                        shader_source(dual),
                                        {{"vs", gpu::ShaderStage::Vertex},
                                         {"fs", gpu::ShaderStage::Fragment},
                                         {"fs_solid", gpu::ShaderStage::Fragment},
                                         {"fs_shape", gpu::ShaderStage::Fragment},
                                         {"fs_text", gpu::ShaderStage::Fragment},
                                         {"fs_image", gpu::ShaderStage::Fragment},
                                         {"fs_text_shape", gpu::ShaderStage::Fragment},
                                         {"fs_image_shape", gpu::ShaderStage::Fragment}},
                                        {{0, 0, 0}},
                                        {{0, 1, 2, 0}, {1, 0, 1, 1}}});
  };
  auto single_module = make_module(false);
  if (!single_module) return std::unexpected(single_module.error());
  auto dual_module = r.dual_source_ ? make_module(true) : single_module;
  if (!dual_module) return std::unexpected(dual_module.error());
  const std::uint32_t both = gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment;
  const std::uint32_t frag = gpu::ShaderStage::Fragment;
  const gpu::BindGroupLayout layout0 =
      device.create_bind_group_layout({"ui0",
                                       {{0, both, gpu::BufferBindingLayout{}},
                                        {1, frag, gpu::TextureBindingLayout{true}},
                                        {2, frag, gpu::SamplerBindingLayout{true}}}});
  r.image_layout_ = device.create_bind_group_layout(
      {"ui-img",
       {{0, frag, gpu::TextureBindingLayout{true}}, {1, frag, gpu::SamplerBindingLayout{true}}}});
  const gpu::PipelineLayout pipeline_layout =
      device.create_pipeline_layout({"ui", {layout0, r.image_layout_}});

  // Pipelines: premultiplied "over"; with dual source each channel of text
  // has its own coverage (source 1), which for one coverage in all channels
  // blends exactly like the single variant.
  using F = gpu::BlendFactor;
  const gpu::BlendState dual_blend{{gpu::BlendOperation::Add, F::One, F::OneMinusSrc1},
                                   {gpu::BlendOperation::Add, F::One, F::OneMinusSrc1Alpha}};
  const gpu::BlendState single_blend{{gpu::BlendOperation::Add, F::One, F::OneMinusSrcAlpha},
                                     {gpu::BlendOperation::Add, F::One, F::OneMinusSrcAlpha}};
  using VF = gpu::VertexFormat;
  const gpu::VertexBufferLayout vertex_layout{sizeof(UiVertex),
                                              {{VF::Float32x2, offsetof(UiVertex, pos), 0},
                                               {VF::Float32x2, offsetof(UiVertex, uv), 1},
                                               {VF::Unorm8x4, offsetof(UiVertex, color), 2},
                                               {VF::Float32x2, offsetof(UiVertex, local), 3},
                                               {VF::Float32x2, offsetof(UiVertex, half), 4},
                                               {VF::Float32, offsetof(UiVertex, radius), 5},
                                               {VF::Float32, offsetof(UiVertex, stroke), 6},
                                               {VF::Uint32, offsetof(UiVertex, mode), 7}}};
  static_assert(std::tuple_size_v<decltype(r.pipelines_)> == kKinds);
  for (std::size_t k = 0; k < kKinds; ++k) {
    const bool dual = r.dual_source_ && (kRulesOf[k] & kGlyphs) != 0;
    gpu::ColorTargetState target{format, std::nullopt, gpu::ColorWrite::All};
    if (k != Opaque) target.blend = dual ? dual_blend : single_blend;
    const gpu::ShaderModule& module = dual ? *dual_module : *single_module;
    auto pipeline = device.create_render_pipeline({"ui",
                                                   pipeline_layout,
                                                   {module, "vs", {vertex_layout}},
                                                   {module, kEntryOf[k], {target}},
                                                   {gpu::FrontFace::Ccw, gpu::CullMode::None}});
    if (!pipeline) return std::unexpected(pipeline.error());
    r.pipelines_[k] = *pipeline;
  }

  // Uniforms, atlas, samplers.
  auto uniforms = device.create_buffer(
      {"ui-uniforms", 16, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
  if (!uniforms) return std::unexpected(uniforms.error());
  r.uniforms_ = *uniforms;
  auto atlas =
      device.create_texture({"glyph-atlas",
                             {kAtlas, kAtlas, 1},
                             1,
                             1,
                             gpu::TextureFormat::Rgba8Unorm,
                             gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
  if (!atlas) return std::unexpected(atlas.error());
  r.atlas_ = *atlas;
  gpu::SamplerDescriptor nearest;
  nearest.label = "nearest";
  r.nearest_ = device.create_sampler(nearest);
  gpu::SamplerDescriptor linear = nearest;
  linear.label = "linear";
  linear.mag_filter = gpu::FilterMode::Linear;
  linear.min_filter = gpu::FilterMode::Linear;
  r.linear_ = device.create_sampler(linear);

  auto group0 = device.create_bind_group(
      {"ui0",
       layout0,
       {{0, gpu::BufferBinding{r.uniforms_}}, {1, r.atlas_.create_view()}, {2, r.nearest_}}});
  if (!group0) return std::unexpected(group0.error());
  r.group0_ = *group0;

  // The white 1 × 1 image for commands without a registered image.
  auto white =
      device.create_texture({"white",
                             {1, 1, 1},
                             1,
                             1,
                             gpu::TextureFormat::Rgba8Unorm,
                             gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
  if (!white) return std::unexpected(white.error());
  const std::array<std::uint8_t, 4> texel = {255, 255, 255, 255};
  if (auto w = queue.write_texture({*white, 0, {}}, std::as_bytes(std::span(texel)), {0, 4, 1},
                                   {1, 1, 1});
      !w) {
    return std::unexpected(w.error());
  }
  auto dummy = device.create_bind_group(
      {"ui-dummy", r.image_layout_, {{0, white->create_view()}, {1, r.linear_}}});
  if (!dummy) return std::unexpected(dummy.error());
  r.dummy_ = *dummy;
  return r;
}

std::expected<void, gpu::Error> UiRenderer::set_image(const gpu::Device& device, std::uint32_t id,
                                                      const gpu::TextureView& view) {
  auto group = device.create_bind_group({"ui-image", image_layout_, {{0, view}, {1, linear_}}});
  if (!group) return std::unexpected(group.error());
  images_[id] = *group;  // the earlier group, if any, is released here
  return {};
}

void UiRenderer::remove_image(std::uint32_t id) { images_.erase(id); }

std::expected<void, gpu::Error> UiRenderer::render(
    const gpu::Device& device, const gpu::Queue& queue, gpu::CommandEncoder& encoder,
    const gpu::TextureView& target, std::uint32_t width, std::uint32_t height, TextSystem& ts,
    const DrawList& base, const DrawList& overlay, const DrawList& top, gpu::Color clear) {
  stats_ = UiRenderStats{};

  // 1. Subpixel masks exactly when each channel can blend on its own.
  if (ts.subpixel() != dual_source_) {
    ts.set_subpixel(dual_source_);
    ts.flush_atlas();
  }

  // 2. The atlas: all of it after a flush, else only the rows written.
  std::uint32_t y0 = 0, y1 = 0;
  if (!uploaded_generation_ || *uploaded_generation_ != ts.generation()) {
    uploaded_generation_ = ts.generation();
    ts.clear_dirty();
    y0 = 0;
    y1 = kAtlas;
  } else if (const DirtyRows d = ts.dirty_rows(); d.dirty) {
    ts.clear_dirty();
    y0 = std::min(d.y0, kAtlas);
    y1 = std::min(d.y1, kAtlas);
  }
  if (y1 > y0) {
    const std::uint32_t rows = y1 - y0;
    const auto bytes = std::as_bytes(ts.atlas());
    auto w = queue.write_texture({atlas_, 0, {0, y0, 0}}, bytes,
                                 {std::uint64_t{y0} * kAtlasRowBytes, kAtlasRowBytes, rows},
                                 {kAtlas, rows, 1});
    if (!w) return std::unexpected(w.error());
    stats_.atlas_uploaded = true;
    stats_.upload_y0 = y0;
    stats_.upload_y1 = y1;
  }

  // 3. Uniforms.
  const std::array<float, 4> u = {float(width), float(height), ts.scale(), 0};
  if (auto w = write_all(queue, uniforms_, std::span<const float>(u)); !w) {
    return std::unexpected(w.error());
  }

  // 4. The lists joined: indices shifted by the vertices before them.
  const std::array<const DrawList*, 3> lists = {&base, &overlay, &top};
  joined_vertices_.clear();
  joined_indices_.clear();
  std::array<std::uint32_t, 3> index_base{};
  for (std::size_t l = 0; l < 3; ++l) {
    const std::uint32_t vbase = std::uint32_t(joined_vertices_.size());
    index_base[l] = std::uint32_t(joined_indices_.size());
    joined_vertices_.insert(joined_vertices_.end(), lists[l]->vertices.begin(),
                            lists[l]->vertices.end());
    for (std::uint32_t i : lists[l]->indices) joined_indices_.push_back(i + vbase);
  }

  // 4b. The draws of every command, in order: each with its scissor and
  // image, in runs of one pipeline each (triangle order kept); then the
  // draws, or parts of them, that a later opaque quad covers go.
  draws_.clear();
  if (!joined_vertices_.empty()) {
    for (std::size_t l = 0; l < 3; ++l) {
      for (const DrawCmd& cmd : lists[l]->commands) {
        if (cmd.index_count == 0) continue;
        const std::optional<ScissorRect> sc = scissor(cmd.clip, ts.scale(), width, height);
        if (!sc) {
          ++stats_.skipped_commands;
          continue;
        }
        const gpu::BindGroup* group = &dummy_;
        if (cmd.image) {
          if (auto it = images_.find(*cmd.image); it != images_.end()) group = &it->second;
        }
        plan_command(cmd.first_index + index_base[l], cmd.index_count, ts.scale(), *sc, group);
      }
    }
    if (usual_scale(ts.scale())) drop_hidden(ts.scale());
  }

  // 5. Geometry buffers, grown by powers of two, never shrunk.
  const std::uint64_t vneed =
      std::max<std::uint64_t>(joined_vertices_.size(), 1) * sizeof(UiVertex);
  const std::uint64_t ineed = std::max<std::uint64_t>(joined_indices_.size(), 1) * 4;
  if (!vertex_buffer_ || vertex_buffer_.size() < vneed) {
    auto b = device.create_buffer(
        {"ui-v", grown_size(vneed), gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
    if (!b) return std::unexpected(b.error());
    vertex_buffer_ = *b;
  }
  if (!index_buffer_ || index_buffer_.size() < ineed) {
    auto b = device.create_buffer(
        {"ui-i", grown_size(ineed), gpu::BufferUsage::Index | gpu::BufferUsage::CopyDst});
    if (!b) return std::unexpected(b.error());
    index_buffer_ = *b;
  }
  const bool any = !joined_vertices_.empty();
  if (any) {
    if (auto w = write_all(queue, vertex_buffer_, std::span<const UiVertex>(joined_vertices_));
        !w) {
      return std::unexpected(w.error());
    }
    if (!joined_indices_.empty()) {
      if (auto w = write_all(queue, index_buffer_, std::span<const std::uint32_t>(joined_indices_));
          !w) {
        return std::unexpected(w.error());
      }
    }
  }

  // 6-8. One pass: clear, then the draws, setting only what changes.
  gpu::RenderPass pass =
      encoder.begin_render_pass({"ui", {{target, gpu::LoadOp::Clear, gpu::StoreOp::Store, clear}}});
  if (any) {
    pass.set_vertex_buffer(0, vertex_buffer_);
    pass.set_index_buffer(index_buffer_, gpu::IndexFormat::Uint32);
    int bound_kind = -1;
    const gpu::BindGroup* bound_group = nullptr;
    std::optional<ScissorRect> bound_scissor;
    for (const Draw& d : draws_) {
      if (bound_scissor != d.scissor) {
        pass.set_scissor_rect(d.scissor.x, d.scissor.y, d.scissor.width, d.scissor.height);
        bound_scissor = d.scissor;
      }
      if (d.kind != bound_kind) {
        pass.set_pipeline(pipelines_[d.kind]);
        pass.set_bind_group(0, group0_);
        bound_kind = d.kind;
        bound_group = nullptr;
      }
      if (d.group != bound_group) {
        pass.set_bind_group(1, *d.group);
        bound_group = d.group;
      }
      pass.draw_indexed(d.count, 1, d.first, 0, 0);
      ++stats_.draw_calls;
    }
  }
  pass.end();
  return {};
}

void UiRenderer::plan_command(std::uint32_t first, std::uint32_t count, float s,
                              ScissorRect scissor, const gpu::BindGroup* group) {
  // Runs of triangles of one kind, with the area they cover; a large shape
  // quad becomes its interior and its edge bands, each a run of its own.
  runs_.clear();
  const PixelBox clip = box_of(scissor);
  const std::uint32_t end = first + count - count % 3;
  for (std::uint32_t i = first; i < end; i += 3) {
    const UiVertex& a = joined_vertices_[joined_indices_[i]];
    const UiVertex& b = joined_vertices_[joined_indices_[i + 1]];
    const UiVertex& c = joined_vertices_[joined_indices_[i + 2]];
    const std::uint8_t kind = kind_of(a, b, c);
    if (kind == Shape && i + 6 <= end && usual_scale(s) &&
        uniform_shape_quad(joined_vertices_, joined_indices_, i)) {
      const std::uint32_t n = joined_indices_[i];
      const PixelBox quad = intersect(
          quad_bounds(joined_vertices_[n], joined_vertices_[n + 2], s), clip);
      const PixelBox inner = intersect(saturated_interior(joined_vertices_[n], s), quad);
      if (inner.area() >= kSplitInterior) {
        // The interior, where a fill's coverage is 1, drawn by the quad with
        // the flat shader (the same interpolated colour); nothing for an
        // outline, which covers nothing there. Then the bands around it with
        // the distance function. Scissors keep the quad's own triangles, and
        // with them every interpolated value.
        if (!(joined_vertices_[n].stroke > 0)) {
          bool opaque = true;
          for (int k = 0; k < 4; ++k) opaque = opaque && (joined_vertices_[n + k].color >> 24) == 255;
          runs_.push_back(Draw{i, 6, opaque ? Opaque : Solid, true, 0, scissor_of(inner), group});
        }
        const PixelBox bands[4] = {{quad.x0, quad.y0, quad.x1, inner.y0},
                                   {quad.x0, inner.y1, quad.x1, quad.y1},
                                   {quad.x0, inner.y0, inner.x0, inner.y1},
                                   {inner.x1, inner.y0, quad.x1, inner.y1}};
        for (const PixelBox& band : bands) {
          if (!band.empty()) runs_.push_back(Draw{i, 6, Shape, true, 0, scissor_of(band), group});
        }
        i += 3;  // both triangles of the quad
        continue;
      }
    }
    const float area = triangle_area(a, b, c);
    if (!runs_.empty() && !runs_.back().own && runs_.back().kind == kind) {
      runs_.back().count += 3;
      runs_.back().area += area;
    } else {
      runs_.push_back(Draw{i, 3, kind, false, area, scissor, group});
    }
  }
  // Large runs keep their own pipeline; neighbouring small ones are joined
  // into one draw with a pipeline that draws all of their kinds.
  const std::size_t begin = draws_.size();
  bool last_small = false;
  for (const Draw& r : runs_) {
    const bool small = !r.own && r.area < kOwnDrawArea;
    if (small && last_small) {
      draws_.back().count += r.count;
      draws_.back().kind = joined_kind(draws_.back().kind, r.kind);
    } else {
      draws_.push_back(r);
    }
    last_small = small;
  }
  // Indices past the last whole triangle draw nothing, as before.
  if (draws_.size() == begin) {
    draws_.push_back(Draw{first, count, General, false, 0, scissor, group});
  } else if (!draws_.back().own) {
    draws_.back().count += count % 3;
  }
}

void UiRenderer::drop_hidden(float s) {
  // Boxes of pixels that a later draw overwrites with an opaque colour
  // whatever lies below: the interiors of large opaque shapes and large
  // opaque axis-aligned quads, largest first. Walking the draws backwards,
  // each draw loses what the boxes of the draws after it cover (whole draws,
  // or the parts of a small draw outside them, each in a scissor of its own).
  std::vector<PixelBox>& covers = covers_;
  std::vector<PixelBox>& parts = parts_;
  std::vector<PixelBox>& rest = rest_;
  covers.clear();
  kept_.clear();
  for (std::size_t di = draws_.size(); di-- > 0;) {
    const Draw& d = draws_[di];
    const PixelBox clip = box_of(d.scissor);
    // The pixels the draw can touch: its corners' bounds inside the
    // scissor, all of the scissor when a corner is far off or NaN.
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    bool far = false;
    const std::uint32_t end = d.first + d.count - d.count % 3;
    for (std::uint32_t i = d.first; i < end; ++i) {
      const UiVertex& v = joined_vertices_[joined_indices_[i]];
      far = far || !near_origin(&v, 1);
      x0 = std::min(x0, v.pos.x), x1 = std::max(x1, v.pos.x);
      y0 = std::min(y0, v.pos.y), y1 = std::max(y1, v.pos.y);
    }
    PixelBox touched;
    if (far) {
      touched = clip;
    } else if (end > d.first) {
      touched = intersect({std::int64_t(std::floor(x0 * s)), std::int64_t(std::floor(y0 * s)),
                           std::int64_t(std::ceil(x1 * s)), std::int64_t(std::ceil(y1 * s))},
                          clip);
    }
    // Larger boxes first; a box that would cut the draw into too many parts
    // is passed over.
    parts.assign(1, touched);
    for (const PixelBox& c : covers) {
      rest.clear();
      for (const PixelBox& p : parts) subtract(p, c, rest);
      if (rest.size() <= kMaxParts) parts.swap(rest);
      if (parts.empty()) break;
    }
    if (touched.empty() || !parts.empty()) {
      const bool whole = parts.size() == 1 && parts[0].x0 == touched.x0 &&
                         parts[0].y0 == touched.y0 && parts[0].x1 == touched.x1 &&
                         parts[0].y1 == touched.y1;
      if (whole || touched.empty() || parts.size() > kMaxParts || d.count > kMaxPartTriangles) {
        kept_.push_back(d);
      } else {
        for (const PixelBox& p : parts) {
          Draw part = d;
          part.scissor = scissor_of(p);
          kept_.push_back(part);
        }
      }
    }
    // What this draw overwrites, for the draws before it.
    const auto remember = [&](const PixelBox& c) {
      if (c.area() < kSplitInterior || covers.size() >= kMaxCovers) return;
      const auto at = std::find_if(covers.begin(), covers.end(),
                                   [&](const PixelBox& o) { return o.area() < c.area(); });
      covers.insert(at, c);
    };
    if (d.kind == Opaque) {
      if (d.own) {
        remember(clip);
      } else {
        for (std::uint32_t i = d.first; i + 6 <= end; i += 3) {
          const PixelBox c = intersect(quad_pixels(joined_vertices_, joined_indices_, i, s), clip);
          if (!c.empty()) {
            remember(c);
            i += 3;
          }
        }
      }
    }
  }
  // kept_ holds the draws from last to first.
  draws_.assign(kept_.rbegin(), kept_.rend());
}

}  // namespace zinvo
