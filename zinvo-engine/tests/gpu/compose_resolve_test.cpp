// Layer selection, clip resolution, fades, transitions and in/out animation
// curves: pure CPU tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zinvo/engine/compositor.hpp"

namespace zinvo {
namespace {

// Builds an enabled-by-default media clip covering start up to, but not including, start + len.
// The id mixes media and start, so media 1 at frame 100 gets 110. The cast keeps the low 32 bits
// of start, so ids say little for the clips placed near the 64-bit limits.
Clip media_clip(std::uint32_t media, std::int64_t start, std::int64_t len) {
  Clip c;
  c.id = media * 10 + static_cast<std::uint32_t>(start);
  c.media = media;
  c.start = start;
  c.len = len;
  return c;
}

// The track starts as a video track, and callers change kind or hide afterwards when they need
// another sort.
Track video_track(std::vector<Clip> clips) {
  Track t;
  t.kind = TrackKind::Video;
  t.clips = std::move(clips);
  return t;
}

MediaMap map_of(std::initializer_list<std::uint32_t> ids) {
  MediaMap m;
  for (auto id : ids) m[id] = nullptr;  // presence is all layers_at reads
  return m;
}

// Each of the first four tracks has one reason to be dropped: hidden, audio, a disabled clip,
// media 2 absent from the map. Frame 5 lies inside every clip, so time is not what removes them.
// The title survives because a generated clip needs no entry in the media map.
TEST(LayersAt, HiddenDisabledAndMissingMediaGiveNoLayer) {
  Clip disabled = media_clip(1, 0, 10);
  disabled.enabled = false;
  Clip title;
  title.start = 0;
  title.len = 10;
  title.gen = Generator{Title{}};
  Track hidden = video_track({media_clip(1, 0, 10)});
  hidden.hide = true;
  Track audio = video_track({media_clip(1, 0, 10)});
  audio.kind = TrackKind::Audio;
  TrackList tracks = {hidden, audio, video_track({disabled}), video_track({media_clip(2, 0, 10)}),
                      video_track({title})};
  auto layers = layers_at(tracks, map_of({1}), 5);
  // An ASSERT, since the next lines index the first element.
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_TRUE(layers[0].clip->gen.has_value());
  EXPECT_FALSE(layers[0].trans.has_value());
}

// A dissolve of 20 on the cut at 100 covers frames 90 to 109, ten on each side. Progress is taken
// at the middle of a frame: frame 90 gives 0.5 / 20 = 0.025 and frame 109 gives 19.5 / 20 = 0.975,
// so neither end reaches 0 or 1.
TEST(LayersAt, DissolveWindowIsCentredOnTheCut) {
  Clip b = media_clip(1, 100, 50);
  b.dissolve = 20;
  TrackList tracks = {video_track({media_clip(1, 0, 100), b})};
  const auto media = map_of({1});
  EXPECT_EQ(layers_at(tracks, media, 89).size(), 1u);
  EXPECT_EQ(layers_at(tracks, media, 110).size(), 1u);
  for (std::int64_t t : {90, 99, 100, 109}) {
    auto layers = layers_at(tracks, media, t);
    ASSERT_EQ(layers.size(), 2u) << t;
    // The outgoing layer comes first in the list and the incoming one second, and both carry the
    // same progress.
    EXPECT_FALSE(layers[0].incoming);
    EXPECT_EQ(layers[0].clip->start, 0);
    EXPECT_TRUE(layers[1].incoming);
    EXPECT_NEAR(layers[1].progress, (t - 89.5) / 20.0, 1e-6);
    EXPECT_FLOAT_EQ(layers[0].progress, layers[1].progress);
  }
  // With an odd length of 1, half the window rounds down to 0, so the single frame is 100, the one
  // after the cut. Its middle gives progress 0.5, and frame 99 stays outside.
  b.dissolve = 1;
  tracks = {video_track({media_clip(1, 0, 100), b})};
  auto one = layers_at(tracks, media, 100);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_FLOAT_EQ(one[1].progress, 0.5f);
  EXPECT_EQ(layers_at(tracks, media, 99).size(), 1u);
}

// The window of 10 around frame 10 starts at 5. Frame 6 is before the clip's own start, yet the
// clip is already shown as incoming, at (6 - 5 + 0.5) / 10 = 0.15. No earlier clip exists to
// supply the outgoing layer.
TEST(LayersAt, WindowAtTheFirstClipYieldsOnlyTheIncomingLayer) {
  Clip b = media_clip(1, 10, 50);
  b.dissolve = 10;
  TrackList tracks = {video_track({b})};
  auto layers = layers_at(tracks, map_of({1}), 6);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_TRUE(layers[0].incoming);
  EXPECT_NEAR(layers[0].progress, 0.15f, 1e-6);
}

// Clips whose start + len passes the 64-bit range (built in memory; the
// project reader keeps such files out): their end stops at the largest
// frame, so the clip still covers the frames up to it and the dissolve
// window near the limits neither wraps nor hides the clip.
TEST(LayersAt, EndsPastTheInt64RangeSaturate) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // end() saturates in both directions: a sum past the top gives kMax, and a negative length near
  // the bottom gives kMin instead of wrapping to a large positive frame.
  EXPECT_EQ(media_clip(1, kMax - 5, 100).end(), kMax);
  EXPECT_EQ(media_clip(1, kMin + 5, -100).end(), kMin);
  EXPECT_EQ(media_clip(1, 7, 3).end(), 10);
  const auto media = map_of({1});
  // The first clip ends exactly where the second starts, at kMax - 10. The second clip's end
  // saturates at kMax, and as ends are exclusive the last frame it covers is kMax - 1.
  Clip a = media_clip(1, kMax - 50, 40), b = media_clip(1, kMax - 10, kMax);
  TrackList tracks = {video_track({a, b})};
  // These are the first and last covered frames of each clip, so a wrapped end would lose a layer
  // at one of them.
  for (std::int64_t t : {kMax - 50, kMax - 11, kMax - 10, kMax - 1}) {
    const auto layers = layers_at(tracks, media, t);
    ASSERT_EQ(layers.size(), 1u) << t;
    EXPECT_EQ(layers[0].clip->start, t < kMax - 10 ? a.start : b.start) << t;
  }
  b.dissolve = kMax;  // a window reaching past the last frame
  tracks = {video_track({a, b})};
  // Frame kMax - 1 is nine frames past the cut. The first clip has ended by then, but the window
  // is so long that it still has to appear as the outgoing layer.
  const auto both = layers_at(tracks, media, kMax - 1);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_FALSE(both[0].incoming);
  EXPECT_TRUE(both[1].incoming);
  Clip far = media_clip(1, kMax - 3, kMax);
  tracks = {video_track({far})};
  ASSERT_EQ(layers_at(tracks, media, kMax - 1).size(), 1u);
  // One frame before the start there is nothing to show, so saturation must not widen the clip at
  // its front.
  EXPECT_TRUE(layers_at(tracks, media, kMax - 4).empty());
}

// Several effects of one kind end up in a single field. The blurs add up, 10 + 5 = 15, and the
// disabled one with 100 is left out. The vignettes do not add: 0.7 and 0.6 are the second one's
// values, where sums would give 0.9 for both.
TEST(Resolve, EffectsFoldIntoOneValuePerSlot) {
  Clip c = media_clip(1, 0, 100);
  Effect blur{FxKind::Blur, true, {10}, {}};
  Effect blur2{FxKind::Blur, true, {5}, {}};
  Effect off{FxKind::Blur, false, {100}, {}};
  Effect v1{FxKind::Vignette, true, {0.2f, 0.3f, 0.4f}, {}};
  Effect v2{FxKind::Vignette, true, {0.7f, 0.6f, 0.5f}, {}};
  Effect look{FxKind::Filter, true, {15.6f, 0.5f}, {}};
  Effect blend{FxKind::Blend, true, {7.0f}, {}};
  Effect crop{FxKind::Crop, true, {10, 20, 30, 40}, {}};
  c.effects = {blur, blur2, off, v1, v2, look, blend, crop};
  const ClipState s = resolve_at(c, 3, Settings{});
  EXPECT_FLOAT_EQ(s.blur, 15.0f);
  EXPECT_FLOAT_EQ(s.vignette, 0.7f);
  EXPECT_FLOAT_EQ(s.vignette_size, 0.6f);
  ASSERT_TRUE(s.look);
  // The look index is truncated, not rounded: 15.6 gives 15.
  EXPECT_EQ(s.look->index, 15u);
  EXPECT_FLOAT_EQ(s.look->amount, 0.5f);
  EXPECT_EQ(s.blend, 3);
  // Crop amounts are percentages in the effect and fractions in the state, so 40 becomes 0.4.
  EXPECT_FLOAT_EQ(s.crop[3], 0.4f);
  // A negative index must be limited to 0 before it turns unsigned, because converting a negative
  // float to an unsigned type is undefined in C++.
  c.effects = {Effect{FxKind::Filter, true, {-2.0f, 1.0f}, {}}};
  EXPECT_EQ(resolve_at(c, 3, Settings{}).look->index, 0u);
}

// Keys are set with the same frame numbers that resolve_at takes: frame 15 is halfway between the
// keys at 10 and 20 and gives half of 100, although the clip itself starts at 10.
TEST(Resolve, KeyframesAndLoops) {
  Clip c = media_clip(1, 10, 100);
  c.set_key(Param::x(), 10, 0.0f);
  c.set_key(Param::x(), 20, 100.0f);
  EXPECT_NEAR(resolve_at(c, 15, Settings{}).x, 50.0f, 1e-3);

  Clip p = media_clip(1, 0, 10000);
  p.anim_loop = {LoopKind::Pulse, 0.0f};
  Settings s;  // 30 fps
  // Speed 0 still pulses at 0.01 Hz: a quarter cycle after 25 s.
  EXPECT_NEAR(resolve_at(p, 25 * 30, s).scale_x, 1.06f, 1e-4);
  // Rotation has no such lowest speed. At speed 0 the clip stays at 0 degrees after 10 s, where
  // 0.01 turns a second would already show 36.
  p.anim_loop = {LoopKind::Rotate, 0.0f};
  EXPECT_FLOAT_EQ(resolve_at(p, 300, s).rotation, 0.0f);
  p.anim_loop = {LoopKind::Rotate, 0.5f};
  EXPECT_NEAR(resolve_at(p, 60, s).rotation, 360.0f, 1e-3);  // 2 s at half a turn a second
  // A frame-rate part of 0 counts as 1: frame 2 at 0/0 fps is 2 s in.
  s.fps_num = 0, s.fps_den = 0;
  EXPECT_NEAR(resolve_at(p, 2, s).rotation, 360.0f, 1e-3);
  EXPECT_DOUBLE_EQ(timeline_fps(s), 1.0);
  // The rate is a real quotient, about 29.97, and must not be cut to a whole number.
  s.fps_num = 30000, s.fps_den = 1001;
  EXPECT_DOUBLE_EQ(timeline_fps(s), 30000.0 / 1001.0);
}

// Fades are sampled at the middle of a frame, like transitions. With 10 frames from 100, frame 100
// gives 0.5 / 10 and frame 109 gives 9.5 / 10. Frame 110 would give 1.05 and is limited to 1.
TEST(Fade, FactorAtTheEdges) {
  Clip c = media_clip(1, 100, 50);
  c.props.fade_in = 10;
  EXPECT_FLOAT_EQ(fade_factor(c, 100), 0.05f);
  EXPECT_FLOAT_EQ(fade_factor(c, 109), 0.95f);
  EXPECT_FLOAT_EQ(fade_factor(c, 110), 1.0f);
  EXPECT_FLOAT_EQ(fade_factor(c, 95), 0.0f);  // before the start, inside a transition window
  // The fade-out mirrors this from the exclusive end at 150: frame 149 has half a frame left,
  // giving 0.05, and frame 140 has 9.5 left. The fade-in is still set but has reached 1 by then.
  c.props.fade_out = 10;
  EXPECT_FLOAT_EQ(fade_factor(c, 149), 0.05f);
  EXPECT_FLOAT_EQ(fade_factor(c, 140), 0.95f);
}

struct TransCase {
  TransitionKind kind;
  // Layer alpha of the incoming layer at progress 0, 0.5, 1 (alpha starts at 1).
  std::array<float, 3> in_alpha;
  std::array<float, 3> out_alpha;
};

TEST(Transitions, EveryKindAtStartMiddleAndEnd) {
  const float W = 1920, H = 1080;
  // Walks the name table and casts each index to the enum, so enum values and names must keep the
  // same order without gaps. A kind added to both is tested without any change here.
  for (std::size_t k = 0; k < kTransitionKindNames.size(); ++k) {
    const auto kind = static_cast<TransitionKind>(k);
    for (float P : {0.0f, 0.5f, 1.0f}) {
      for (bool incoming : {false, true}) {
        LayerRef ref{std::vector<TransitionKind>{kind}, P, incoming, nullptr};
        // State and alpha are changed in place by apply_transitions, so each combination needs
        // fresh ones.
        ClipState s;
        float alpha = 1.0f;
        const TransitionResult r = apply_transitions(ref, s, alpha, W, H);
        SCOPED_TRACE(std::string(kTransitionKindNames[k]) + " P=" + std::to_string(P) +
                     (incoming ? " in" : " out"));
        EXPECT_GE(alpha, 0.0f);
        EXPECT_LE(alpha, 1.0f);
        if (P == 1.0f && incoming) {
          // At the end the incoming layer is at rest and fully shown.
          EXPECT_NEAR(s.x, 0.0f, 1e-3);
          EXPECT_NEAR(s.y, 0.0f, 1e-3);
          EXPECT_NEAR(s.scale_x, 1.0f, 1e-6);
          EXPECT_NEAR(s.rotation, 0.0f, 1e-4);
          EXPECT_NEAR(s.blur, 0.0f, 1e-6);
          EXPECT_NEAR(s.flash, 0.0f, 1e-6);
          EXPECT_FLOAT_EQ(alpha, 1.0f);
          // A mask may remain at the end, but its progress in slot 1 must then be fully open.
          if (r.has_mask) {
            EXPECT_FLOAT_EQ(r.mask[1], 1.0f);
          }
        }
        if (P == 0.0f && !incoming) {
          // At the start the outgoing layer is untouched.
          EXPECT_NEAR(s.x, 0.0f, 1e-3);
          EXPECT_NEAR(s.scale_x, 1.0f, 1e-6);
          EXPECT_FLOAT_EQ(alpha, 1.0f);
          EXPECT_FALSE(r.has_mask);
        }
      }
    }
  }
}

TEST(Transitions, SpecificValues) {
  // Runs one transition on a 100 x 50 canvas and returns alpha with the result. Movement and
  // effects come back through s, so callers reset s before each run to see that run's values
  // alone.
  auto run = [](TransitionKind kind, float P, bool in, ClipState& s) {
    float alpha = 1.0f;
    LayerRef ref{std::vector<TransitionKind>{kind}, P, in, nullptr};
    auto r = apply_transitions(ref, s, alpha, 100.0f, 50.0f);
    return std::pair{alpha, r};
  };
  ClipState s;
  auto [a, r] = run(TransitionKind::DipBlack, 0.5f, true, s);
  EXPECT_FLOAT_EQ(a, 0.0f);
  ASSERT_TRUE(r.dip_alpha);
  EXPECT_FLOAT_EQ(*r.dip_alpha, 1.0f);
  EXPECT_FLOAT_EQ(r.dip_value, 0.0f);
  s = {};
  // Halfway through, the outgoing layer is at -50 and the incoming one at +50. They stay one
  // canvas width of 100 apart, so their edges meet without a gap.
  std::tie(a, r) = run(TransitionKind::PushLeft, 0.5f, false, s);
  EXPECT_FLOAT_EQ(s.x, -50.0f);
  s = {};
  std::tie(a, r) = run(TransitionKind::PushLeft, 0.5f, true, s);
  EXPECT_FLOAT_EQ(s.x, 50.0f);
  s = {};
  std::tie(a, r) = run(TransitionKind::WipeUp, 0.25f, true, s);
  EXPECT_EQ(r.mask[0], static_cast<float>(MaskKind::LinearWipe));
  // Progress is eased with smoothstep, P * P * (3 - 2P): at 0.25 that is 0.0625 * 2.5 = 0.15625.
  EXPECT_FLOAT_EQ(r.mask[1], 0.25f * 0.25f * 2.5f);
  EXPECT_FLOAT_EQ(r.mask[2], -std::numbers::pi_v<float> / 2);
  s = {};
  std::tie(a, r) = run(TransitionKind::Glitch, 0.5f, true, s);
  EXPECT_FLOAT_EQ(a, 0.0f);  // shown only past the middle
  EXPECT_FLOAT_EQ(s.rgb_split, 28.0f);
  // An empty list changes nothing.
  float alpha = 1.0f;
  s = {};
  LayerRef empty{std::vector<TransitionKind>{}, 0.3f, true, nullptr};
  EXPECT_FALSE(apply_transitions(empty, s, alpha, 1, 1).has_mask);
  EXPECT_FLOAT_EQ(alpha, 1.0f);
}

// Progress 1 means at rest in both directions, so an out animation runs from rest at 1 down to 0
// at the clip's end. Progress 1.7 must be limited to 1, or the curves would run past their resting
// values. Index 0 of the name table is left out.
TEST(ClipAnims, EveryKindRestsAtProgressOne) {
  for (std::size_t k = 1; k < kAnimKindNames.size(); ++k) {
    for (auto dir : {AnimDirection::In, AnimDirection::Out}) {
      for (float p : {1.0f, 1.7f}) {
        ClipState s;
        eval_clip_anim(s, static_cast<AnimKind>(k), p, dir, 1920, 1080);
        SCOPED_TRACE(std::string(kAnimKindNames[k]));
        EXPECT_NEAR(s.x, 0.0f, 1e-3);
        EXPECT_NEAR(s.y, 0.0f, 1e-3);
        EXPECT_NEAR(s.scale_x, 1.0f, 1e-5);
        EXPECT_NEAR(s.scale_y, 1.0f, 1e-5);
        EXPECT_NEAR(s.rotation, 0.0f, 1e-4);
        EXPECT_NEAR(s.opacity, 1.0f, 1e-6);
        EXPECT_NEAR(s.blur, 0.0f, 1e-6);
        EXPECT_NEAR(s.rgb_split, 0.0f, 1e-6);
        EXPECT_NEAR(s.flash, 0.0f, 1e-6);
        EXPECT_FLOAT_EQ(s.reveal, 1.0f);
        if (s.wipe) {
          EXPECT_FLOAT_EQ(s.wipe->progress, 1.0f);
        }
      }
    }
  }
}

TEST(ClipAnims, CurvesAtZeroAndHalf) {
  // Width and height differ, so a curve that used the wrong axis would show.
  const std::uint32_t W = 1000, H = 500;
  auto at = [&](AnimKind kind, float p, AnimDirection dir = AnimDirection::In) {
    ClipState s;
    eval_clip_anim(s, kind, p, dir, W, H);
    return s;
  };
  EXPECT_FLOAT_EQ(at(AnimKind::SlideLeft, 0).x, 1000.0f);
  EXPECT_FLOAT_EQ(at(AnimKind::SlideLeft, 0, AnimDirection::Out).x, -1000.0f);
  EXPECT_FLOAT_EQ(at(AnimKind::SlideLeft, -0.5f).x, 1000.0f);  // clamped to 0
  // The remaining distance is (1 - p) cubed: 0.5 cubed is 0.125, or 125 of 1000. The wipe below
  // eases the same way and reads 1 - 0.125 = 0.875.
  EXPECT_FLOAT_EQ(at(AnimKind::SlideLeft, 0.5f).x, 125.0f);
  // Pop overshoots full size before settling. The usual back ease-out gives 1 - 2.70158 * 0.125 +
  // 1.70158 * 0.25 = 1.0877.
  EXPECT_NEAR(at(AnimKind::Pop, 0.5f).scale_x, 1.0877f, 1e-4);
  EXPECT_FLOAT_EQ(at(AnimKind::Pop, 0).opacity, 0.0f);
  EXPECT_FLOAT_EQ(at(AnimKind::Fade, 0.5f).opacity, 0.5f);
  EXPECT_FLOAT_EQ(at(AnimKind::Drop, 0).y, -500.0f);
  // Drop follows the usual bounce curve. It first touches the resting position at p = 1 / 2.75,
  // then rises again to 1/4, 1/16 and 1/64 of the height, at p = 1.5 / 2.75, 2.25 / 2.75 and 2.625
  // / 2.75.
  EXPECT_NEAR(at(AnimKind::Drop, 1.0f / 2.75f).y, 0.0f, 1e-3);
  EXPECT_NEAR(at(AnimKind::Drop, 0.5454546f).y, -0.25f * H, 1e-2);
  EXPECT_NEAR(at(AnimKind::Drop, 0.8181818f).y, -0.0625f * H, 1e-2);
  EXPECT_NEAR(at(AnimKind::Drop, 0.9545454f).y, -0.015625f * H, 1e-2);
  // Going out, the clip leaves through the bottom instead of returning to the top.
  EXPECT_FLOAT_EQ(at(AnimKind::Drop, 0, AnimDirection::Out).y, 500.0f);
  EXPECT_FLOAT_EQ(at(AnimKind::Blur, 0, AnimDirection::Out).blur, 60.0f);
  EXPECT_FLOAT_EQ(at(AnimKind::Blur, 0, AnimDirection::In).blur, 60.0f);
  EXPECT_FLOAT_EQ(at(AnimKind::Spin, 0).rotation, -120.0f);
  EXPECT_FLOAT_EQ(at(AnimKind::Spin, 0, AnimDirection::Out).rotation, 120.0f);
  EXPECT_FLOAT_EQ(at(AnimKind::Stretch, 0).scale_y, 0.02f);
  EXPECT_FLOAT_EQ(at(AnimKind::Flash, 0.5f).flash, 0.75f);
  auto wipe_in = at(AnimKind::Wipe, 0.5f);
  ASSERT_TRUE(wipe_in.wipe);
  EXPECT_FLOAT_EQ(wipe_in.wipe->progress, 0.875f);
  EXPECT_FLOAT_EQ(wipe_in.wipe->angle, 0.0f);
  // Clip wipes give their angle in degrees, whereas the transition mask above uses radians.
  EXPECT_FLOAT_EQ(at(AnimKind::Wipe, 0.5f, AnimDirection::Out).wipe->angle, 180.0f);
  EXPECT_FLOAT_EQ(at(AnimKind::Typewriter, 0.25f).reveal, 0.25f);
}

// The in animation counts frames from the clip's start, at the middle of each frame, and the out
// animation counts those left before the end. With 30 frames each in a clip of 40 they overlap,
// and the smaller reveal is used, not the product: at frame 20 that is 0.65 rather than about
// 0.44.
TEST(ClipAnims, TypewriterInAndShorterOutThroughResolve) {
  Clip c = media_clip(1, 0, 40);
  c.anim_in = {AnimKind::Typewriter, 30};
  EXPECT_NEAR(resolve_at(c, 14, Settings{}).reveal, 14.5f / 30.0f, 1e-6);  // the 15th frame
  EXPECT_FLOAT_EQ(resolve_at(c, 30, Settings{}).reveal, 1.0f);
  c.anim_out = {AnimKind::Typewriter, 30};
  // Frame 20: in gives 20.5/30, out gives (20 - 0.5)/30; the lower holds.
  EXPECT_NEAR(resolve_at(c, 20, Settings{}).reveal, 19.5f / 30.0f, 1e-6);
}

// Each level halves the decoded size. Scale 0.51 accepts level 1 although half size is slightly
// too small, and 0.52 does not. Scale 0.1 gets level 3, an eighth, since a sixteenth would be far
// too small.
TEST(DecodeLevel, ScaleAndPreviewRules) {
  ClipState s;
  s.scale_x = s.scale_y = 0.51f;
  EXPECT_EQ(decode_level(s, 1920, 1920, 1.0f, false, 0), 1u);
  s.scale_x = s.scale_y = 0.52f;
  EXPECT_EQ(decode_level(s, 1920, 1920, 1.0f, false, 0), 0u);
  s.scale_x = s.scale_y = 0.1f;
  EXPECT_EQ(decode_level(s, 1920, 1920, 1.0f, false, 0), 3u);
  // With this flag set the clip's scale no longer coarsens the level, while blur and the last
  // argument still do, as the checks below show.
  EXPECT_EQ(decode_level(s, 1920, 1920, 1.0f, true, 0), 0u);
  ClipState b;
  b.blur = 20.0f;  // Y = 4: two levels coarser
  EXPECT_EQ(decode_level(b, 1920, 1920, 1.0f, false, 0), 2u);
  EXPECT_EQ(decode_level(b, 1920, 1920, 1.0f, true, 0), 2u);
  EXPECT_EQ(decode_level(ClipState{}, 1920, 1920, 1.0f, true, 2), 2u);
}

// Equal input must give an equal key, and whatever alters the drawn title must alter it. Visible
// counts above the nine non-space characters plus one all mean fully shown, so 10 and the maximum
// share a key while 9 does not.
TEST(TitleKey, ChangesWithStyleScaleAndShownCount) {
  const Title t;
  const std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t base = title_key(t, 1.0f, 9, all);
  EXPECT_EQ(base, title_key(t, 1.0f, 9, all));
  EXPECT_EQ(base, title_key(t, 1.0f, 9, 10));  // min(nonspace + 1, visible)
  EXPECT_NE(base, title_key(t, 1.0f, 9, 9));
  EXPECT_NE(base, title_key(t, 1.125f, 9, all));
  Title other = t;
  other.highlight = std::pair<std::size_t, std::size_t>{0, 4};
  EXPECT_NE(base, title_key(other, 1.0f, 9, all));
  // Back to the plain title, so that the text is the one difference.
  other = t;
  other.raw = "x";
  EXPECT_NE(base, title_key(other, 1.0f, 9, all));
  ClipState s;
  s.scale_x = 0.3f;
  // A negative scale mirrors the clip; the raster size follows the larger magnitude of the two
  // axes, here 0.5.
  s.scale_y = -0.5f;
  EXPECT_FLOAT_EQ(title_raster_scale(s, 1.0f), 0.5f);
  EXPECT_FLOAT_EQ(title_raster_scale(s, 0.9f), 0.5f);  // 0.45 rounded up to eighths
  s.scale_x = s.scale_y = 0.0f;
  // Scale 0 still gives one eighth, so a title is not rasterised at size zero.
  EXPECT_FLOAT_EQ(title_raster_scale(s, 1.0f), 0.125f);
}

}  // namespace
}  // namespace zinvo
