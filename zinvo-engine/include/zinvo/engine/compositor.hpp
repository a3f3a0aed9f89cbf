// Frame compositing: which clips are visible at a timeline frame (layers_at),
// the resolved state of one clip at a frame (resolve_at: keyframes, effects,
// looping and in/out animations), the fade factor and the transitions the
// renderer applies on top, and the statistics of one Compositor::render.
//
// Units: frames are timeline frames (signed 64-bit); positions are project
// pixels from the frame centre, y down; rotations degrees clockwise; blur,
// pixelate and RGB split sizes project pixels.
//
// Uniforms: Compositor::render writes its layers into slots 0.. of the one
// uniform buffer through the queue, and queue writes take effect at the next
// submission. A caller that records a frame into an encoder and submits it
// later must therefore submit that encoder before the same compositor renders
// again (the viewer's frame before a browser tile or caption preview).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zinvo/engine/gpu_compositor.hpp"
#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

// One visible layer of a frame, bottom first.
struct LayerRef {
  std::optional<std::vector<TransitionKind>> trans;  // the incoming clip's list in a window
  float progress = 0.0f;                             // transition progress, meaningful with trans
  bool incoming = false;       // the clip starting at the cut (false: the one ending there)
  const Clip* clip = nullptr;  // borrowed from the project
};

// The visible layers at `frame`: video tracks in order, skipping hidden ones,
// both clips of a transition window, media clips only when their media is in
// the map.
std::vector<LayerRef> layers_at(const TrackList& tracks, const MediaMap& media, std::int64_t frame);

struct LookChoice {
  std::uint32_t index = 0;  // 0..15
  float amount = 0.0f;
};

struct WipeState {
  float progress = 0.0f;
  float angle = 0.0f;  // degrees
};

// The resolved state of a clip at a frame.
struct ClipState {
  std::optional<LookChoice> look;
  float grain = 0.0f, grain_size = 1.5f;
  float rgb_split = 0.0f, rgb_split_angle = 0.0f;
  std::array<float, 4> crop{};  // left, top, right, bottom fractions
  bool key_on = false;
  Rgb key_color{};
  float key_tolerance = 0.0f, key_softness = 0.0f, key_spill = 0.0f;
  std::optional<WipeState> wipe;
  float x = 0.0f, y = 0.0f;
  float scale_x = 1.0f, scale_y = 1.0f;
  float rotation = 0.0f;
  float opacity = 1.0f;
  float volume = 1.0f, pan = 0.0f;
  float brightness = 0.0f, contrast = 1.0f;
  float exposure = 0.0f, gamma = 1.0f;
  float temperature = 0.0f, tint = 0.0f;
  float hue = 0.0f, saturation = 1.0f, vibrance = 0.0f;
  float highlights = 0.0f, shadows = 0.0f;
  float fade = 0.0f;
  float vignette = 0.0f, vignette_size = 0.5f, vignette_softness = 0.5f;
  float sharpen = 0.0f;
  float blur = 0.0f;
  float glow = 0.0f, glow_radius = 30.0f, glow_threshold = 0.6f;
  float zoom_blur = 0.0f, pixelate = 0.0f, vhs = 0.0f, posterize = 0.0f, invert = 0.0f;
  float reveal = 1.0f;
  float flash = 0.0f;
  bool flip_x = false, flip_y = false;
  std::uint8_t blend = 0;
};

// The clip's state at timeline frame `frame` (transform keyframes, effects,
// shake, looping animation, in and out animations). The clip's own
// brightness, contrast and saturation props are not part of it.
// The timeline's frames per second where a time is divided by it: a
// frame-rate part of 0 counts as 1, so the result is always positive.
inline double frame_rate(std::uint32_t fps_num, std::uint32_t fps_den) {
  return static_cast<double>(fps_num == 0 ? 1 : fps_num) / static_cast<double>(fps_den == 0 ? 1 : fps_den);
}
inline double timeline_fps(const Settings& settings) { return frame_rate(settings.fps_num, settings.fps_den); }

ClipState resolve_at(const Clip& clip, std::int64_t frame, const Settings& settings);

enum class AnimDirection : std::uint8_t { In, Out };

// Applies an in or out animation at `progress` (clamped to 0..1; 1 is the
// resting state) to the state; W and H are the project size. `kind` is never
// AnimKind::None (which would change nothing).
void eval_clip_anim(ClipState& state, AnimKind kind, float progress, AnimDirection direction,
                    std::uint32_t width, std::uint32_t height);

// The fade-in / fade-out factor 0..1 of the clip at `frame`.
float fade_factor(const Clip& clip, std::int64_t frame);

// The result of a transition list on one layer.
struct TransitionResult {
  Vec4 mask{};  // (MaskKind, progress, angle radians, softness); all 0 for none
  bool has_mask = false;
  std::optional<float> dip_alpha;  // a dip layer of this alpha goes below the layer
  float dip_value = 0.0f;          // 0 black, 1 white
};

// Applies every kind of `ref.trans`, in order, to the state and the layer
// alpha. W and H are the project size.
TransitionResult apply_transitions(const LayerRef& ref, ClipState& state, float& alpha, float width,
                                   float height);

// The statistics of one render.
struct RenderStats {
  std::uint64_t layers = 0;   // media and title layers recorded
  std::uint64_t decoded = 0;  // media frames decoded (cache misses)
  double decode_ms = 0.0;     // time in PlanarFrame::decode, summed
  double upload_ms = 0.0;     // time creating and filling plane textures and groups
  std::uint32_t level = 0;    // smallest decode level used; 3 for titles only; 0 without layers
  std::uint64_t failed = 0;   // media layers skipped because their frame could not be produced
};

// The decode level (0 full .. 3 eighth) of a media layer of source width
// `source_width`, fitted base width `base_width` (project pixels), drawn with
// the state at `k` canvas pixels per project pixel.
std::uint32_t decode_level(const ClipState& state, float source_width, float base_width, float k,
                           bool preview_fixed, std::uint32_t preview_level);

// The raster scale of a title layer: the clip's scale in canvas pixels rounded
// up to eighths.
float title_raster_scale(const ClipState& state, float k);

// The title cache key: SipHash-1-3 (keys 0) of the style's compact JSON, 0xFF,
// the scale in thousandths and min(nonspace + 1, visible).
std::uint64_t title_key(const Title& title, float raster_scale, std::uint64_t nonspace,
                        std::uint64_t visible);

}  // namespace zinvo
