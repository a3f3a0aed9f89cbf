// The compositor's GPU set-up: the Layer uniform block that describes one
// layer to the layer shader, the looks' constants, the four blend modes, the
// render target Canvas, the Compositor with its pipelines, layouts, uniform
// buffer, placeholder group and caches, and the NV12 conversion target with its
// readback buffer.
//
// Colours are 0..1 floats; the canvas holds premultiplied RGBA8. Layers are
// drawn one slot of the uniform buffer each, at most kLayerSlots per frame.
//
// Threads: a Compositor and its canvases belong to one thread at a time (the
// editor's on the main thread, the export job's on its own thread); the device
// and queue they hold may be shared (gpu.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>

#include "zinvo/codec/frame.hpp"
#include "zinvo/engine/gpu.hpp"
#include "zinvo/engine/media_map.hpp"

namespace zinvo {

struct Project;      // project.hpp
struct RenderStats;  // compositor.hpp

// ---------------------------------------------------------------------------
// The Layer block
// ---------------------------------------------------------------------------

inline constexpr std::uint32_t kLayerBlockBytes = 384;  // 24 vectors of 4 floats
inline constexpr std::uint32_t kLayerSlotBytes = 512;   // slot k starts at 512 * k
inline constexpr std::uint32_t kLayerSlots = 64;
inline constexpr std::uint32_t kLayersBufferBytes = kLayerSlotBytes * kLayerSlots;  // 32768

using Vec4 = std::array<float, 4>;

// Source kinds (Layer::t[3]).
enum class SourceKind : std::uint8_t { Planes = 0, Rgba = 1, Solid = 2, Gradient = 3 };
// Transition mask kinds (Layer::mask[0]).
enum class MaskKind : std::uint8_t { None = 0, LinearWipe = 1, Iris = 2, Clock = 3, BarnDoor = 4 };
// The Blend effect's "Mode" choices, in index order; the index of the layer
// pipeline that draws them.
enum class BlendMode : std::uint8_t { Normal = 0, Add = 1, Screen = 2, Multiply = 3 };
inline constexpr std::size_t kBlendModeCount = 4;

// What the layer shader reads of one layer, vector by vector in block order
// (byte offset = 16 * index). The components' meanings are those of the
// shader's block declaration (gpu_shaders.cpp); x, y, z, w are [0] to [3].
struct Layer {
  Vec4 m{};     //   0 quad corner weights: clip x = m0*cx + m1*cy + t0, clip y = m2*cx + m3*cy + t1
  Vec4 t{};     //  16 clip translation x, y; layer alpha 0..1; SourceKind
  Vec4 yuv{};   //  32 Kr, Kb, full range 1 / limited 0, seconds since the clip's start
  Vec4 c0{};    //  48 brightness, contrast, exposure gain, gamma
  Vec4 c1{};    //  64 temperature, tint, hue rotation (radians), saturation
  Vec4 c2{};    //  80 vibrance, highlights, shadows, fade
  Vec4 c3{};    //  96 vignette amount, size, softness; sharpen amount
  Vec4 c4{};    // 112 grain amount, grain size (output pixels), invert amount, posterize levels (0
                // off)
  Vec4 l0{};    // 128 look matrix row 1 (weights of R, G, B), look offset
  Vec4 l1{};    // 144 look matrix row 2, look offset
  Vec4 l2{};    // 160 look matrix row 3, look offset
  Vec4 l3{};    // 176 look saturation, look contrast, look amount (0 none), flash
  Vec4 ls{};    // 192 look shadow tint R, G, B, 0
  Vec4 lh{};    // 208 look highlight tint R, G, B, 0
  Vec4 f0{};    // 224 blur radius x, y; pixelate cell width, height (texture coordinates; 0 off)
  Vec4 f1{};    // 240 glow strength (0 off), radius x, radius y, threshold
  Vec4 f2{};    // 256 RGB split offset x, y; zoom blur amount; VHS amount
  Vec4 k0{};    // 272 key colour R, G, B; key tolerance
  Vec4 k1{};    // 288 key softness, key spill, key on (1 or 0), 0
  Vec4 crop{};  // 304 left, top, right, bottom (fractions of the source)
  Vec4 misc{};  // 320 flip x, flip y (1 or 0), canvas width, canvas height (pixels)
  Vec4 mask{};  // 336 MaskKind, progress 0..1, angle (radians), softness
  Vec4 col0{};  // 352 solid or gradient start colour R, G, B; gradient angle (radians)
  Vec4 col1{};  // 368 gradient end colour R, G, B, 0

  // A block that draws its source unchanged over the whole canvas: identity
  // quad, alpha 1, BT.709 limited range, contrast, saturation, exposure gain
  // and gamma 1, everything else off, canvas size as given.
  static Layer neutral(std::uint32_t canvas_width, std::uint32_t canvas_height);
};
static_assert(sizeof(Layer) == kLayerBlockBytes);

// The block as the shader reads it: 96 little-endian 32-bit floats.
std::array<std::byte, kLayerBlockBytes> pack_layer(const Layer& layer);

// One uniform slot: the packed block in bytes 0..383, zeros in 384..511.
void write_layer_slot(std::span<std::byte, kLayerSlotBytes> slot, const Layer& layer);

// ---------------------------------------------------------------------------
// Layer shader variants
// ---------------------------------------------------------------------------

// A variant of the layer shader is compiled for the set of costly steps its
// layers may take and for their source kind. A step left out of a variant is
// one whose test on the block could not pass; a step kept in keeps its test,
// so every variant draws exactly what the general shader draws for a block
// whose key it was made for.
namespace layer_variant {
inline constexpr std::uint32_t kPixelate = 1u << 0;    // f0.z > 0
inline constexpr std::uint32_t kDiscBlur = 1u << 1;    // f0.x > 0
inline constexpr std::uint32_t kZoomBlur = 1u << 2;    // f2.z > 0
inline constexpr std::uint32_t kRgbSplit = 1u << 3;    // f2.x or f2.y not 0
inline constexpr std::uint32_t kSharpen = 1u << 4;     // c3.w > 0
inline constexpr std::uint32_t kGlow = 1u << 5;        // f1.x > 0
inline constexpr std::uint32_t kKey = 1u << 6;         // k1.z > 0.5
inline constexpr std::uint32_t kGamma = 1u << 7;       // |c0.w - 1| > 0.001
inline constexpr std::uint32_t kHue = 1u << 8;         // |c1.z| > 0.0001
inline constexpr std::uint32_t kVibrance = 1u << 9;    // |c2.x| > 0.0001
inline constexpr std::uint32_t kLook = 1u << 10;       // l3.z > 0
inline constexpr std::uint32_t kPosterize = 1u << 11;  // c4.w >= 2
inline constexpr std::uint32_t kVignette = 1u << 12;   // |c3.x| > 0.0001
inline constexpr std::uint32_t kVhs = 1u << 13;        // f2.w > 0
inline constexpr std::uint32_t kGrain = 1u << 14;      // c4.x > 0
inline constexpr std::uint32_t kMask = 1u << 15;       // not mask.x < 0.5
inline constexpr std::uint32_t kSmooth = 1u << 16;     // minification smoothing, textured sources
inline constexpr std::uint32_t kSteps = (1u << 17) - 1;
// Bits 17..19: the source kind the variant reads (SourceKind), or 4 for any.
inline constexpr std::uint32_t kSourceShift = 17;
inline constexpr std::uint32_t kAnySource = 4;
inline constexpr std::uint32_t kGeneral = kSteps | kAnySource << kSourceShift;
// Bit 20: a planes layer drawn at its own size, unrotated and unmoved, with no
// step that samples beside the pixel: every fragment's coordinate falls on
// the centre of one luma texel, which the variant fetches instead of
// filtering (the same value, for less work per fragment).
inline constexpr std::uint32_t kExactLuma = 1u << 20;
inline constexpr std::uint32_t kSamplesAround =
    kPixelate | kDiscBlur | kZoomBlur | kRgbSplit | kSharpen | kGlow | kSmooth;

constexpr std::uint32_t source_of(std::uint32_t key) { return key >> kSourceShift & 7u; }
}  // namespace layer_variant

// The variant key of a block: the steps its tests may pass (a value close to
// a test's threshold, or not a number, counts as passing) and its source kind
// when t.w is exactly one of the kinds, else any. Minification smoothing is
// kept for textured (or any) sources when `may_smooth` is set.
std::uint32_t layer_variant_key(const Layer& layer, bool may_smooth = true);

// Whether the shader's minification test (a texel footprint above 1.2 per
// canvas pixel) may pass anywhere on the block's quad when it samples a
// texture of that size on a canvas of misc.zw. The quad is affine, so the
// footprint is the same at every pixel; values within a tenth of the limit,
// degenerate quads and sizes that are not finite count as passing.
bool layer_may_smooth(const Layer& layer, float texture_width, float texture_height);

// Whether the block of variant `key` may fetch its luma texel for texel
// (layer_variant::kExactLuma): a planes source whose luma texture has the
// canvas's size (misc.zw), drawn unrotated, unscaled and unmoved, by a
// variant with no step that samples beside the pixel.
bool layer_luma_exact(const Layer& layer, std::uint32_t key, float texture_width,
                      float texture_height);

// ---------------------------------------------------------------------------
// Looks and blend modes
// ---------------------------------------------------------------------------

// The constants of one look of the Filter effect.
struct Look {
  std::string_view name;
  std::array<std::array<float, 3>, 3> rows;  // weights of (R, G, B) per output channel
  float offset;                              // added to every row
  float saturation;
  float contrast;
  std::array<float, 3> shadow;     // tint added where the look's luma is low
  std::array<float, 3> highlight;  // tint added where it is high
};

// The 16 looks in the order of the Filter "Look" choices.
extern const std::array<Look, 16> kLooks;

// Writes look `index`'s constants into l0, l1, l2, l3[0..1], ls and lh and
// `amount` into l3[2]. An index past the table turns the look off (amount 0).
void set_look(Layer& layer, std::size_t index, float amount);

// The blend state of a blend mode's layer pipeline (premultiplied colour,
// operation Add).
gpu::BlendState layer_blend_state(BlendMode mode);

// ---------------------------------------------------------------------------
// Canvas
// ---------------------------------------------------------------------------

// The render target of one composited frame.
struct Canvas {
  gpu::Texture texture;   // "canvas": Rgba8Unorm, render attachment, texture binding, copy source
  gpu::TextureView view;  // its default view
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // A canvas of max(width, 1) x max(height, 1). Sizes above the device's
  // texture limit are refused, with that size and the limit in the text, before
  // any GPU object is made.
  static gpu::Result<Canvas> create(const gpu::Device& device, std::uint32_t width,
                                    std::uint32_t height);
};

// ---------------------------------------------------------------------------
// Compositor
// ---------------------------------------------------------------------------

// Key of a decoded media frame held as textures.
struct FrameCacheKey {
  std::uint64_t frame = 0;  // source frame number
  std::uint32_t media = 0;  // media id
  std::uint32_t level = 0;  // decode level (0 full, 1 half, 2 quarter)

  friend bool operator==(const FrameCacheKey&, const FrameCacheKey&) = default;
};

struct FrameCacheKeyHash {
  std::size_t operator()(const FrameCacheKey& key) const noexcept;
};

struct FrameCacheEntry {
  gpu::BindGroup group;              // "planes" group of the three plane textures
  std::uint64_t bytes = 0;           // texture bytes held
  std::uint64_t last_use = 0;        // the compositor's tick at the last lookup
  std::array<float, 2> luma_size{};  // the Y plane texture's width and height
};

struct TitleCacheEntry {
  gpu::BindGroup group;         // "rgba" group of the title texture
  std::array<float, 2> size{};  // the title's size at scale 1, project pixels
  std::uint64_t last_use = 0;
};

using FrameCache = std::unordered_map<FrameCacheKey, FrameCacheEntry, FrameCacheKeyHash>;
using TitleCache = std::unordered_map<std::uint64_t, TitleCacheEntry>;

inline constexpr std::uint64_t kEditorFrameBudget = 805'306'368;  // 768 MiB
// An export reads each source frame about once: a few frames' pictures
// (ten at 1080p) serve repeats such as slow motion.
inline constexpr std::uint64_t kExportFrameBudget = 33'554'432;  // 32 MiB
inline constexpr std::size_t kTitleCacheCapacity = 48;

class Compositor {
 public:
  // Builds the layer and NV12 shader modules, layouts, pipelines, uniform
  // buffer, sampler and placeholder group on the device. Fails only when the
  // GPU layer refuses one of them (a shader the driver cannot compile).
  static gpu::Result<Compositor> create(gpu::Device device, gpu::Queue queue);

  // --- set by the compositor's users between frames ---
  bool preview_fixed = false;                       // preview resolution chosen by the user
  std::uint32_t preview_level = 0;                  // the fixed decode level when preview_fixed
  bool cover = false;                               // scale the project frame to cover the canvas
  float cover_aspect = 1.0f;                        // canvas width / height used with cover
  std::uint64_t frame_budget = kEditorFrameBudget;  // bytes frame_cache may hold
  // A single pass over the timeline (export): the mapped coded bytes of each
  // frame are given back once it is decoded, so resident memory does not grow
  // with the length of the media read.
  bool release_read_frames = false;

  const gpu::Device& device() const { return device_; }
  const gpu::Queue& queue() const { return queue_; }
  // The layer pipeline of a blend mode (label "layer").
  const gpu::RenderPipeline& pipeline(BlendMode mode) const {
    return pipelines_[static_cast<std::size_t>(mode)];
  }
  const gpu::Buffer& layers_buffer() const { return layers_buffer_; }
  const gpu::BindGroup& layers_group() const { return layers_group_; }
  const gpu::BindGroupLayout& planes_layout() const { return planes_layout_; }
  const gpu::Sampler& sampler() const { return sampler_; }
  // The placeholder source group: all three textures the 1x1 transparent
  // black "dummy".
  const gpu::BindGroup& rgba_group() const { return rgba_group_; }
  const gpu::RenderPipeline& nv12_y() const { return nv12_y_; }
  const gpu::RenderPipeline& nv12_uv() const { return nv12_uv_; }
  const gpu::BindGroupLayout& nv12_layout() const { return nv12_layout_; }
  const FrameCache& frame_cache() const { return frame_cache_; }
  const TitleCache& title_cache() const { return title_cache_; }
  std::uint64_t frame_bytes() const { return frame_bytes_; }
  std::uint64_t tick() const { return tick_; }
  const PlanarFrame& scratch() const { return scratch_; }

  // Writes `layer` into uniform slot `slot` (0..63) through the queue.
  std::expected<void, gpu::Error> write_layer(std::uint32_t slot, const Layer& layer) const;

  // A source group in layout "planes": the Y, Cb and Cr planes of a Y'CbCr
  // source, or one RGBA texture in all three places, with the sampler.
  gpu::Result<gpu::BindGroup> make_planes_group(const gpu::TextureView& y,
                                                const gpu::TextureView& cb,
                                                const gpu::TextureView& cr,
                                                std::string_view label = "planes") const;

  // The layer pipeline of a variant key and blend mode, compiled on first use
  // and kept for the compositor's life; the general pipeline for the general
  // key, and also when the variant cannot be built.
  const gpu::RenderPipeline& layer_pipeline(std::uint32_t key, BlendMode mode);
  // Variants compiled so far (the general one not counted).
  std::size_t layer_variant_count() const { return variants_.size(); }

  // Records the draw of the layer in `slot`: the blend mode's pipeline, the
  // "layers" group at the slot's offset, `source` as group 1, six vertices.
  void draw_layer(gpu::RenderPass& pass, std::uint32_t slot, const gpu::BindGroup& source,
                  BlendMode mode) const;

  // Frame compositing (declared here for the caches; see compositor.hpp and
  // gpu_frame.cpp): records one timeline frame into `encoder`, drops every
  // cached frame of one media item, and drops every cached frame and every
  // picture decoded ahead (the media ids now name other files).
  RenderStats render(const Project& project, const MediaMap& media, std::int64_t frame,
                     const Canvas& canvas, gpu::CommandEncoder& encoder);
  void evict_media_frames(std::uint32_t media);
  void clear_media_frames();

  // Starts decoding, on the shared thread pool, the media frames that the
  // next render, of `frame` into `canvas`, would decode (visible, not cached),
  // so that the work overlaps whatever the caller does meanwhile. The render
  // takes those pictures instead of decoding them itself; what it draws and
  // reports is the same. Frames decoded ahead and not used by the next render
  // are dropped by it.
  void prefetch(const Project& project, const MediaMap& media, std::int64_t frame,
                const Canvas& canvas);

 private:
  struct Variant {
    gpu::ShaderModule module;  // empty when the variant failed to compile
    std::array<gpu::RenderPipeline, kBlendModeCount> pipelines;
  };

  struct PrefetchEntry {
    FrameCacheKey key;
    PlanarFrame picture;
    bool ok = false;  // decoded without error
    double ms = 0.0;  // time in PlanarFrame::decode
  };
  struct PrefetchState;

  // The picture decoded ahead for `key`, after waiting for the decodes; null
  // when there is none.
  const PrefetchEntry* prefetched(const FrameCacheKey& key);
  // Waits for the decodes ahead and keeps their pictures for reuse.
  void recycle_prefetched();

  gpu::Result<gpu::ShaderModule> make_layer_module(std::uint32_t key) const;
  gpu::Result<gpu::RenderPipeline> make_layer_pipeline(const gpu::ShaderModule& module,
                                                       BlendMode mode) const;

  gpu::Device device_;
  gpu::Queue queue_;
  std::array<gpu::RenderPipeline, kBlendModeCount> pipelines_;
  gpu::PipelineLayout layer_layout_;
  std::unordered_map<std::uint32_t, Variant> variants_;
  std::shared_ptr<PrefetchState> prefetch_;  // made by the first prefetch
  PlanarFrame scratch_;
  gpu::BindGroup rgba_group_;
  TitleCache title_cache_;
  gpu::Buffer layers_buffer_;
  gpu::BindGroup layers_group_;
  gpu::BindGroupLayout planes_layout_;
  gpu::Sampler sampler_;
  gpu::RenderPipeline nv12_y_;
  gpu::RenderPipeline nv12_uv_;
  gpu::BindGroupLayout nv12_layout_;
  FrameCache frame_cache_;
  std::uint64_t frame_bytes_ = 0;
  std::uint64_t tick_ = 0;
};

// ---------------------------------------------------------------------------
// NV12 conversion target
// ---------------------------------------------------------------------------

// Bytes per NV12 row in the readback buffer: the luma width, and twice the
// chroma width, each rounded up to a multiple of 256.
constexpr std::uint32_t nv12_y_pitch(std::uint32_t width) { return gpu::align_copy_pitch(width); }
constexpr std::uint32_t nv12_uv_pitch(std::uint32_t width) {
  return gpu::align_copy_pitch(2 * ((width + 1) / 2));
}

// One readback slot for one canvas size. The buffer holds `height` luma rows
// of y_pitch bytes, then ceil(height / 2) chroma rows of uv_pitch bytes with
// ceil(width / 2) Cb, Cr pairs each; the rest of every row is padding.
struct Nv12Target {
  gpu::Texture y_texture;     // "nv12-y": R8Unorm, width x height
  gpu::Texture uv_texture;    // "nv12-uv": Rg8Unorm (Cb, Cr), ceil(width/2) x ceil(height/2)
  gpu::Buffer readback;       // "nv12-read": map for reading, copy destination
  gpu::BindGroup bind_group;  // "nv12": the canvas view and the compositor's sampler
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t y_pitch = 0;
  std::uint32_t uv_pitch = 0;

  static gpu::Result<Nv12Target> create(const Compositor& compositor, const Canvas& canvas);

  std::uint32_t chroma_width() const { return (width + 1) / 2; }
  std::uint32_t chroma_height() const { return (height + 1) / 2; }
  // Offset of the first chroma row in the buffer.
  std::uint64_t uv_offset() const { return std::uint64_t{y_pitch} * height; }
  std::uint64_t buffer_size() const {
    return uv_offset() + std::uint64_t{uv_pitch} * chroma_height();
  }

  // Records the "nv12" passes (fs_y into the Y texture, fs_uv into the UV
  // texture, both cleared to opaque black first) and the copies of both
  // planes into the readback buffer. The canvas must have been drawn earlier on
  // the same encoder or in an earlier submit.
  void record(gpu::CommandEncoder& encoder, const Compositor& compositor) const;
};

}  // namespace zinvo
