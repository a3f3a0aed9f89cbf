// Layer selection and clip resolution: the visible layers of a frame, a clip's
// resolved state (keyframes, effects, shake, looping animation, in and out
// animations), the fade factor and the transitions.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "zinvo/engine/compositor.hpp"
#include "project/project_arith.hpp"

namespace zinvo {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Rounding goes towards minus infinity, so a negative sine still gives a positive fraction:
// fract(-0.25) is 0.75, where truncation would give -0.25.
float fract(float v) { return v - std::floor(v); }

// The shader-style hash fract(sin(n * 12.9898) * 43758.547).
float hash1(float n) { return fract(std::sin(n * 12.9898f) * 43758.547f); }

// Tests whether t falls in the dissolve window centred on the clip's start, and hands back the
// window's first frame in a. With start 100 and dissolve 10 the window is frames 95 to 104, so it
// opens before the clip itself begins. An odd length puts the extra frame after the cut: dissolve
// 5 covers 98 to 102.
bool has_window(const Clip& c, std::int64_t t, std::int64_t& a) {
  if (c.dissolve <= 0 || !c.enabled) return false;
  a = sat::sub(c.start, c.dissolve / 2);
  return a <= t && t < sat::add(a, c.dissolve);
}

// Rises from 0 to 1 but overshoots on the way, peaking near 1.1 at about d = 0.58, so a caller
// that needs a bounded value has to clamp it.
float back_ease(float d) {
  const float m = d - 1.0f;
  return 1.0f + 2.70158f * m * m * m + 1.70158f * m * m;
}

// Four parabolas joined at height 1: the first reaches 1 at d = 1/2.75, and the next three dip to
// 0.75, 0.9375 and 0.984375 before returning to 1. The constants depend on one another; changing
// one makes the curve jump at a joint.
float bounce_ease(float d) {
  constexpr float n = 7.5625f;
  if (d < 1.0f / 2.75f) return n * d * d;
  if (d < 0.7272727f) {
    const float m = d - 0.5454546f;
    return n * m * m + 0.75f;
  }
  if (d < 0.9090909f) {
    const float m = d - 0.8181818f;
    return n * m * m + 0.9375f;
  }
  const float m = d - 0.9545454f;
  return n * m * m + 0.984375f;
}

}  // namespace

// Appends layers in track order, at most two per track. The result holds pointers into the clips
// of tracks, so it is usable only while those clips stay alive and in place.
std::vector<LayerRef> layers_at(const TrackList& tracks, const MediaMap& media,
                                std::int64_t frame) {
  std::vector<LayerRef> out;
  // A clip without gen is dropped when its media is absent from the map, so a layer that is kept
  // has one or the other.
  auto keep = [&](const Clip& c) { return c.gen || media.contains(c.media); };
  for (const Track& track : tracks) {
    if (track.kind != TrackKind::Video || track.hide) continue;
    const auto& clips = track.clips;
    // The binary search needs clips sorted by end. It finds the first clip ending after the frame;
    // since end is exclusive, a frame exactly on a cut belongs to the later clip.
    auto it = std::partition_point(clips.begin(), clips.end(),
                                   [&](const Clip& c) { return c.end() <= frame; });
    std::size_t i = static_cast<std::size_t>(it - clips.begin());
    std::int64_t a = 0;
    bool window = i < clips.size() && has_window(clips[i], frame, a);
    // Before the cut the search still lands on the outgoing clip, so the next clip's window is
    // tested too. With a cut at 100 and dissolve 10, frame 97 finds the outgoing clip and steps i
    // on to the incoming one; frame 102 finds the incoming clip directly. Either way i ends on the
    // incoming clip.
    if (!window && i + 1 < clips.size() && has_window(clips[i + 1], frame, a)) {
      window = true;
      ++i;
    }
    if (!window) {
      if (i < clips.size()) {
        const Clip& q = clips[i];
        // The start test matters in a gap, where the search returns a clip that has not begun yet;
        // nothing is emitted then.
        if (q.start <= frame && frame < q.end() && q.enabled && keep(q)) {
          out.push_back({std::nullopt, 0.0f, false, &q});
        }
      }
      continue;
    }
    const Clip& q = clips[i];
    // Sampling at the middle of the frame keeps progress strictly between 0 and 1: a 10-frame
    // window runs from 0.05 to 0.95, and frame 97 in a window opening at 95 gives 0.25.
    const float progress =
        static_cast<float>(static_cast<double>(frame - a) + 0.5) / static_cast<float>(q.dissolve);
    if (i > 0) {
      const Clip& p = clips[i - 1];
      // Only a clip that touches the cut exactly takes part as the outgoing side, and it is
      // emitted even after its own end. After a gap the incoming clip transitions alone. The
      // outgoing layer is pushed first, so it precedes the incoming one in the result.
      if (p.end() == q.start && p.enabled && keep(p)) {
        out.push_back({q.trans, progress, false, &p});
      }
    }
    if (keep(q)) out.push_back({q.trans, progress, true, &q});
  }
  return out;
}

// Builds the state in a fixed order: base properties, effects, loop, then in and out animations.
// The loop assigns scale outright while the animations multiply it, so running the animations
// earlier would lose their scaling.
ClipState resolve_at(const Clip& clip, std::int64_t frame, const Settings& settings) {
  const bool animated = !clip.anims.empty();
  const double t = static_cast<double>(frame);
  // Keyframes are looked up by the timeline frame, not by the offset from the clip's start. A clip
  // without any takes the stored value directly.
  auto value = [&](const Param& p, float stored) {
    return animated ? clip.param_value(p, t) : stored;
  };
  // Clip-relative time for shake and loops. It is negative when an incoming clip is resolved
  // during the part of its dissolve window that precedes its start.
  const float u = static_cast<float>(static_cast<double>(frame - clip.start) / timeline_fps(settings));
  const float H = static_cast<float>(settings.height);

  ClipState s;
  s.x = value(Param::x(), clip.props.x);
  s.y = value(Param::y(), clip.props.y);
  const float s0 = value(Param::scale(), clip.props.scale);
  s.scale_x = s.scale_y = s0;
  s.rotation = value(Param::rotation(), clip.props.rotation);
  s.opacity = value(Param::opacity(), clip.props.opacity);
  s.volume = value(Param::volume(), clip.props.volume);
  s.pan = value(Param::pan(), clip.props.pan);

  // List order counts: most kinds assign, so the last enabled one wins, while Blur, the RgbSplit
  // amount and Shake accumulate. Two Blur effects of 3 and 4 give 7; two Exposure effects leave
  // just the second.
  for (const Effect& e : clip.effects) {
    if (!e.on) continue;
    std::array<float, 6> p{};
    for (std::uint8_t i = 0; i < 6; ++i) p[i] = value(Param::effect(e.kind, i), e.p[i]);
    switch (e.kind) {
      case FxKind::BrightnessContrast:
        s.brightness = p[0], s.contrast = p[1];
        break;
      case FxKind::Exposure:
        s.exposure = p[0], s.gamma = p[1];
        break;
      case FxKind::WhiteBalance:
        s.temperature = p[0], s.tint = p[1];
        break;
      case FxKind::HueSaturation:
        s.hue = p[0], s.saturation = p[1], s.vibrance = p[2];
        break;
      case FxKind::HighlightsShadows:
        s.highlights = p[0], s.shadows = p[1];
        break;
      case FxKind::Filter: {
        // The index comes from the stored parameter, so keyframes affect only p[1]. std::clamp
        // lets NaN through, and converting NaN to an integer is undefined, hence the check on the
        // next line. A value of 3.6 selects 4, and 20 selects 15.
        const float idx = std::clamp(std::round(e.p[0]), 0.0f, 15.0f);
        s.look = LookChoice{static_cast<std::uint32_t>(std::isnan(idx) ? 0.0f : idx), p[1]};
        break;
      }
      case FxKind::Fade:
        s.fade = p[0];
        break;
      case FxKind::Vignette:
        s.vignette = p[0], s.vignette_size = p[1], s.vignette_softness = p[2];
        break;
      case FxKind::Sharpen:
        s.sharpen = p[0];
        break;
      case FxKind::Grain:
        s.grain = p[0], s.grain_size = p[1];
        break;
      case FxKind::Blur:
        s.blur += p[0];
        break;
      case FxKind::Glow:
        s.glow = p[0], s.glow_radius = p[1], s.glow_threshold = p[2];
        break;
      case FxKind::ZoomBlur:
        s.zoom_blur = p[0];
        break;
      case FxKind::Pixelate:
        s.pixelate = p[0];
        break;
      case FxKind::RgbSplit:
        s.rgb_split += p[0], s.rgb_split_angle = p[1];
        break;
      case FxKind::Vhs:
        s.vhs = p[0];
        break;
      case FxKind::Posterize:
        s.posterize = p[0];
        break;
      case FxKind::Invert:
        s.invert = p[0];
        break;
      case FxKind::ChromaKey:
        s.key_on = true, s.key_color = e.color;
        s.key_tolerance = p[0], s.key_softness = p[1], s.key_spill = p[2];
        break;
      case FxKind::Crop:
        // Percentages become fractions, so 25 is stored as 0.25.
        s.crop = {p[0] / 100.0f, p[1] / 100.0f, p[2] / 100.0f, p[3] / 100.0f};
        break;
      case FxKind::Flip:
        // Reads the stored values rather than the keyframed ones, treating anything above 0.5 as
        // on.
        s.flip_x = e.p[0] > 0.5f, s.flip_y = e.p[1] > 0.5f;
        break;
      case FxKind::Shake: {
        // Smooth noise: p[1] sets how many random points pass per unit of u, and the value eases
        // between neighbouring points. At u = 1.5 and p[1] = 3, sp is 4.5, halfway between points
        // 4 and 5. Each segment ends on the value the next one starts with, so there is no jump.
        // The same frame gives the same shake on every render.
        const float sp = u * p[1];
        const float i = std::floor(sp);
        const float f = sp - i;
        const float ease = f * f * (3.0f - 2.0f * f);
        auto noise = [&](float k) {
          const float a = 2.0f * hash1(i + k) - 1.0f;
          const float b = 2.0f * hash1(i + 1.0f + k) - 1.0f;
          return a + (b - a) * ease;
        };
        // Different offsets give the two axes and the rotation separate noise sequences; a shared
        // offset would move them in lockstep.
        s.x += noise(17.0f) * p[0];
        s.y += noise(34.0f) * p[0];
        s.rotation += noise(51.0f) * p[2];
        break;
      }
      case FxKind::Blend: {
        const float r = std::clamp(std::round(e.p[0]), 0.0f, 255.0f);
        // The result is limited to 0 to 3, with NaN mapped to 0 before the integer conversion.
        s.blend = static_cast<std::uint8_t>(std::min(std::isnan(r) ? 0.0f : r, 3.0f));
        break;
      }
    }
  }

  if (clip.anim_loop.kind != LoopKind::None) {
    // E counts cycles since the clip's start. The floor of 0.01 keeps a zero or negative speed
    // moving slowly forward; Rotate bypasses it.
    const float E = std::max(clip.anim_loop.speed, 0.01f) * u;
    const float w = 2.0f * kPi * E;
    switch (clip.anim_loop.kind) {
      case LoopKind::None:
        break;
      case LoopKind::Pulse:
        s.scale_x = s.scale_y = s0 * (1.0f + 0.06f * std::sin(w));
        break;
      case LoopKind::Heartbeat: {
        const float ph = E - std::trunc(E);
        // Two bell-shaped beats per cycle, centred at phases 0.1 and 0.3. The first lifts the
        // scale by about 8 percent, the second by about 4.8.
        const float a = 14.0f * (ph - 0.1f), b = 14.0f * (ph - 0.3f);
        s.scale_x = s.scale_y = s0 * (1.0f + 0.08f * (std::exp(-a * a) + 0.6f * std::exp(-b * b)));
        break;
      }
      case LoopKind::Sway:
        s.rotation += 6.0f * std::sin(w);
        break;
      case LoopKind::Float:
        s.y += 0.015f * H * std::sin(w);
        break;
      case LoopKind::Bounce:
        // The absolute value folds the sine into two hops per cycle, all to the same side of the
        // resting position.
        s.y -= 0.03f * H * std::abs(std::sin(w));
        break;
      case LoopKind::Wobble:
        s.scale_x = s0 * (1.0f + 0.05f * std::sin(w));
        s.scale_y = s0 * (1.0f - 0.05f * std::sin(w));
        break;
      case LoopKind::Jitter: {
        // The floor holds each random offset for a twelfth of a cycle, giving distinct jumps of up
        // to 6 on each axis instead of smooth motion.
        const float k = std::floor(12.0f * E);
        s.x += 6.0f * (2.0f * hash1(k + 3.0f) - 1.0f);
        s.y += 6.0f * (2.0f * hash1(k + 7.0f) - 1.0f);
        break;
      }
      case LoopKind::Rotate:
        // Uses the raw speed, so 0 stands still and a negative value turns the other way.
        s.rotation += 360.0f * u * clip.anim_loop.speed;
        break;
      case LoopKind::Flicker: {
        const float k = std::floor(10.0f * E);
        s.opacity *= 0.75f + 0.25f * std::abs(2.0f * hash1(k) - 1.0f);
        break;
      }
      case LoopKind::Breathe:
        // Opacity swings between 0.7 and 1 times its value, starting at 0.85.
        s.opacity *= 0.7f + 0.3f * (0.5f + 0.5f * std::sin(w));
        break;
    }
  }

  const double d = static_cast<double>(frame - clip.start);
  // For a length of 10, offsets 0 to 9 get progress 0.05 to 0.95 and offset 10 is left untouched.
  // Frames before the clip's start give negative progress, which eval_clip_anim clamps to 0.
  if (clip.anim_in.kind != AnimKind::None && clip.anim_in.len >= 1 &&
      static_cast<double>(clip.anim_in.len) > d + 0.5) {
    eval_clip_anim(s, clip.anim_in.kind,
                   static_cast<float>((d + 0.5) / static_cast<double>(clip.anim_in.len)),
                   AnimDirection::In, settings.width, settings.height);
  }
  // Counts frames left, 1 on the last frame, so the out animation mirrors the in one: length 10
  // gives 0.95 with ten frames left and 0.05 on the last. Both can apply to the same frame of a
  // short clip, and then their changes combine.
  const double r = static_cast<double>(clip.end()) - static_cast<double>(frame);
  if (clip.anim_out.kind != AnimKind::None && clip.anim_out.len >= 1 &&
      static_cast<double>(clip.anim_out.len) > r - 0.5) {
    eval_clip_anim(
        s, clip.anim_out.kind,
        static_cast<float>(std::max((r - 0.5) / static_cast<double>(clip.anim_out.len), 0.0)),
        AnimDirection::Out, settings.width, settings.height);
  }
  return s;
}

// Progress measures how far the clip has arrived, in both directions: 1 is the resting state and 0
// fully away, so an out animation is called with falling values. It modifies s on top of what is
// already there.
void eval_clip_anim(ClipState& s, AnimKind kind, float progress, AnimDirection direction,
                    std::uint32_t width, std::uint32_t height) {
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float d = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
  const float e = 1.0f - d;
  // The remaining distance shrinks with the cube: at d = 0.5, g is 0.125 and f is 0.875, so most
  // of the motion happens near the away end.
  const float g = e * e * e;
  const float f = 1.0f - g;
  // Flipping the sign keeps the travel direction the same on exit. SlideLeft enters from +W to 0
  // and leaves from 0 to -W.
  const float K = direction == AnimDirection::In ? 1.0f : -1.0f;
  auto scales = [&](float m) {
    s.scale_x *= m;
    s.scale_y *= m;
  };
  switch (kind) {
    case AnimKind::None:
      break;
    case AnimKind::Fade:
      s.opacity *= d;
      break;
    case AnimKind::SlideLeft:
      s.x += K * g * W;
      break;
    case AnimKind::SlideRight:
      s.x -= K * g * W;
      break;
    case AnimKind::SlideUp:
      s.y += K * g * H;
      break;
    case AnimKind::SlideDown:
      s.y -= K * g * H;
      break;
    case AnimKind::ZoomIn:
      scales(0.4f + 0.6f * f), s.opacity *= d;
      break;
    case AnimKind::ZoomOut:
      scales(1.0f + 0.8f * g), s.opacity *= d;
      break;
    case AnimKind::Pop:
      // back_ease overshoots to about 1.1, which makes the pop. The lower bound stops rounding
      // near d = 0 from giving a negative scale, which would mirror the layer. Opacity is full
      // from d = 0.25.
      scales(std::max(back_ease(d), 0.0f)), s.opacity *= std::min(4.0f * d, 1.0f);
      break;
    case AnimKind::Spin:
      scales(0.3f + 0.7f * f);
      s.rotation -= K * 120.0f * g;
      s.opacity *= d;
      break;
    case AnimKind::SpinFull:
      s.rotation += K * 360.0f * g, s.opacity *= std::min(2.0f * d, 1.0f);
      break;
    case AnimKind::Blur:
      s.blur += 60.0f * g, s.opacity *= d;
      break;
    case AnimKind::Rise:
      s.y += K * 0.08f * H * g, s.opacity *= d;
      break;
    case AnimKind::Drop:
      // Entering bounces to rest from one frame height away, while leaving slides off the opposite
      // side with no bounce.
      if (direction == AnimDirection::In) {
        s.y -= (1.0f - bounce_ease(d)) * H;
      } else {
        s.y += g * H;
      }
      break;
    case AnimKind::Swing:
      s.rotation -= K * 25.0f * (1.0f - back_ease(d));
      s.opacity *= std::min(3.0f * d, 1.0f);
      break;
    case AnimKind::Flip:
      s.scale_x *= std::max(std::sin(f * kPi / 2.0f), 0.0f);
      break;
    case AnimKind::Stretch:
      s.scale_x *= 1.0f + 1.5f * g;
      // The floor keeps the squashed axis from collapsing to zero size.
      s.scale_y *= std::max(f, 0.02f);
      s.opacity *= d;
      break;
    case AnimKind::Squeeze:
      s.scale_x *= std::max(f, 0.02f);
      s.scale_y *= 1.0f + 1.5f * g;
      s.opacity *= d;
      break;
    case AnimKind::Wipe:
      // Assigned, not combined: if in and out wipes overlap, the out wipe, evaluated second,
      // replaces the other. The angle is in degrees, whereas the transition masks use radians.
      s.wipe = WipeState{f, direction == AnimDirection::In ? 0.0f : 180.0f};
      break;
    case AnimKind::Glitch:
      s.rgb_split += 40.0f * e;
      s.x += (2.0f * hash1(37.0f * d) - 1.0f) * 60.0f * e;
      s.opacity *= std::min(3.0f * d, 1.0f);
      break;
    case AnimKind::Flash:
      s.flash += 1.5f * e, s.opacity *= std::min(3.0f * d, 1.0f);
      break;
    case AnimKind::Roll:
      s.x += K * 0.6f * g * W;
      s.rotation += K * 180.0f * g;
      s.opacity *= d;
      break;
    case AnimKind::Typewriter:
      // Taking the minimum lets the more hidden of two overlapping animations decide.
      s.reveal = std::min(s.reveal, d);
      break;
  }
}

// Uses the same half-frame sampling as the clip animations: a 10-frame fade in runs from 0.05 to
// 0.95. Overlapping fades multiply. Frames outside the clip come out as 0 when the matching fade
// is set, through the clamp at the start and the max at the end.
float fade_factor(const Clip& clip, std::int64_t frame) {
  const double d = static_cast<double>(frame - clip.start);
  const double r = static_cast<double>(clip.end()) - static_cast<double>(frame);
  double phi = 1.0;
  if (clip.props.fade_in >= 1 && d < static_cast<double>(clip.props.fade_in)) {
    phi = (d + 0.5) / static_cast<double>(clip.props.fade_in);
  }
  if (clip.props.fade_out >= 1 && r <= static_cast<double>(clip.props.fade_out)) {
    phi *= std::max(r - 0.5, 0.0) / static_cast<double>(clip.props.fade_out);
  }
  return static_cast<float>(std::clamp(phi, 0.0, 1.0));
}

// Called per layer: geometry and alpha change in place, while the mask and dip colour are
// returned. Several kinds stack, with alpha factors multiplying, but the last mask set wins.
TransitionResult apply_transitions(const LayerRef& ref, ClipState& s, float& alpha, float W,
                                   float H) {
  TransitionResult out;
  if (!ref.trans) return out;
  const float P = std::isnan(ref.progress) ? 0.0f : std::clamp(ref.progress, 0.0f, 1.0f);
  // Z is a triangle that peaks at the midpoint and is 0 at both ends, for effects that come and
  // go; S is an eased P for movement. At P = 0.25, Z is 0.5 and S is about 0.156.
  const float Z = 1.0f - std::abs(2.0f * P - 1.0f);
  const float S = P * P * (3.0f - 2.0f * P);
  const bool in = ref.incoming;
  auto scales = [&](float m) {
    s.scale_x *= m;
    s.scale_y *= m;
  };
  auto mask = [&](MaskKind kind, float progress, float angle, float softness) {
    out.mask = {static_cast<float>(kind), progress, angle, softness};
    out.has_mask = true;
  };
  for (TransitionKind kind : *ref.trans) {
    switch (kind) {
      case TransitionKind::Dissolve:
        // Only the incoming layer fades. Fading both would let whatever lies beneath show through
        // halfway.
        if (in) alpha *= P;
        break;
      case TransitionKind::DipBlack:
      case TransitionKind::DipWhite:
        // The outgoing layer is gone by the midpoint and the incoming one starts there, with the
        // dip at full strength between them. Only the incoming side reports the dip, so it is not
        // applied twice.
        if (in) {
          alpha *= std::max(2.0f * P - 1.0f, 0.0f);
          out.dip_alpha = Z;
          out.dip_value = kind == TransitionKind::DipWhite ? 1.0f : 0.0f;
        } else {
          alpha *= std::max(1.0f - 2.0f * P, 0.0f);
        }
        break;
      case TransitionKind::Flash:
        s.flash += 1.2f * Z;
        // The incoming layer appears between P = 0.45 and 0.55, while the flash is near its peak.
        if (in) alpha *= std::clamp((P - 0.45f) / 0.1f, 0.0f, 1.0f);
        break;
      case TransitionKind::WipeLeft:
      case TransitionKind::WipeRight:
      case TransitionKind::WipeUp:
      case TransitionKind::WipeDown:
      case TransitionKind::WipeDiagonal: {
        if (!in) break;
        // Indexed by distance from WipeLeft, so the five wipe enumerators must stay consecutive
        // and in this order.
        const float angles[] = {kPi, 0.0f, -kPi / 2.0f, kPi / 2.0f, kPi / 4.0f};
        const auto i =
            static_cast<std::size_t>(kind) - static_cast<std::size_t>(TransitionKind::WipeLeft);
        mask(MaskKind::LinearWipe, S, angles[i], 0.06f);
        break;
      }
      case TransitionKind::BarnDoor:
        if (in) mask(MaskKind::BarnDoor, S, 0.0f, 0.05f);
        break;
      case TransitionKind::Iris:
        if (in) mask(MaskKind::Iris, S, 0.0f, 0.05f);
        break;
      case TransitionKind::Clock:
        if (in) mask(MaskKind::Clock, P, 0.0f, 0.02f);
        break;
      case TransitionKind::SlideLeft:
        if (in) s.x += (1.0f - S) * W;
        break;
      case TransitionKind::SlideRight:
        if (in) s.x -= (1.0f - S) * W;
        break;
      case TransitionKind::SlideUp:
        if (in) s.y += (1.0f - S) * H;
        break;
      case TransitionKind::SlideDown:
        if (in) s.y -= (1.0f - S) * H;
        break;
      case TransitionKind::PushLeft:
        // Both layers move together, staying exactly W apart for any S; in the Slide kinds the
        // outgoing layer stays put.
        s.x += in ? (1.0f - S) * W : -S * W;
        break;
      case TransitionKind::PushRight:
        s.x += in ? -(1.0f - S) * W : S * W;
        break;
      case TransitionKind::PushUp:
        s.y += in ? (1.0f - S) * H : -S * H;
        break;
      case TransitionKind::PushDown:
        s.y += in ? -(1.0f - S) * H : S * H;
        break;
      case TransitionKind::ZoomIn:
        scales(in ? 0.6f + 0.4f * S : 1.0f + 0.6f * S);
        s.blur += 18.0f * Z;
        if (in) alpha *= P;
        break;
      case TransitionKind::ZoomOut:
        scales(in ? 1.5f - 0.5f * S : 1.0f - 0.4f * S);
        s.blur += 18.0f * Z;
        if (in) alpha *= P;
        break;
      case TransitionKind::Spin:
        scales(1.0f - 0.5f * Z);
        if (in) {
          // Both layers turn the same way: the outgoing from 0 to 180, the incoming from -180 to
          // 0, each at half scale at the midpoint.
          s.rotation -= 180.0f * (1.0f - S);
          alpha *= P;
        } else {
          s.rotation += 180.0f * S;
        }
        break;
      case TransitionKind::Blur:
        s.blur += 45.0f * Z;
        if (in) alpha *= P;
        break;
      case TransitionKind::Glitch: {
        s.rgb_split += 28.0f * Z;
        // The floor holds each offset for 1/23 of the transition, and both layers get the same
        // shift because it depends on P alone.
        s.x += Z * (hash1(std::floor(23.0f * P)) - 0.5f) * 80.0f;
        if (in && !(P > 0.5f)) alpha = 0.0f;
        break;
      }
      case TransitionKind::Pixelate:
        // Taking the maximum keeps a stronger pixelate effect already on the clip.
        s.pixelate = std::max(s.pixelate, 90.0f * Z);
        if (in) alpha *= std::clamp((P - 0.4f) / 0.2f, 0.0f, 1.0f);
        break;
      case TransitionKind::Whip:
        s.x += in ? (1.0f - S) * W : -S * W;
        s.blur += 70.0f * Z;
        break;
    }
  }
  return out;
}

// Picks a level from 0 to 3, where each step halves the width threshold. With w = 3840, w0 = 1920
// and scale and k at 1, drawn is 1881.6, not above 1920, so level 1 is chosen; the 0.98 lets an
// exact half-size fit drop a level. A zero w gives 3.
std::uint32_t decode_level(const ClipState& s, float w, float w0, float k, bool preview_fixed,
                           std::uint32_t preview_level) {
  const float f = w > 0.0f ? w0 / w : 0.0f;
  const float drawn = w * f * std::max(std::abs(s.scale_x), std::abs(s.scale_y)) * k * 0.98f;
  std::uint32_t L = drawn > w / 2.0f ? 0 : drawn > w / 4.0f ? 1 : drawn > w / 8.0f ? 2 : 3;
  if (L < 3) {
    // Blur and pixelation hide detail, so they may raise the level further. Continuing the
    // example, a blur of 10 gives Y = 4, which moves level 1 to 2 but falls short of the 8 needed
    // for 3. The 0.01 bound avoids dividing by a zero scale.
    const float Y = w * std::max(s.blur / 5.0f, s.pixelate / 3.0f) /
                    (std::max(std::abs(s.scale_x), 0.01f) * w0);
    while (L < 3 && Y >= static_cast<float>(1u << (L + 1))) ++L;
  }
  // A fixed preview level acts as a minimum, so the computed level can still be higher. With
  // preview level 0 and no blur or pixelation, level 0 is forced even for a layer drawn small.
  if (preview_fixed) {
    if (s.blur > 0.0f || s.pixelate > 0.0f || preview_level != 0) {
      L = std::max(L, std::min<std::uint32_t>(preview_level, 3));
    } else {
      L = 0;
    }
  }
  return L;
}

// Rounds up to the next eighth, so small scale changes share one raster size and the raster is not
// smaller than needed: 1.03 with k = 1 gives 1.125. The smallest result is 0.125.
float title_raster_scale(const ClipState& s, float k) {
  const float m = std::max({std::abs(s.scale_x), std::abs(s.scale_y), 0.05f});
  return std::max(std::ceil(m * k * 8.0f), 1.0f) / 8.0f;
}

}  // namespace zinvo
