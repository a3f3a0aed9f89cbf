// Keyframe evaluation and editing, the effect parameter table and default
// effects.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zinvo/engine/fx.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {
namespace {

// Nonzero on purpose: param_value and set_key take timeline frames while keys are stored relative
// to the clip's start, so mixing up the two shows as an offset of 100.
constexpr std::int64_t kStart = 100;

// The tested ease sits on the first key because a key's ease shapes the segment that follows it.
// The second key's Linear therefore plays no part in the values between frames 0 and 10.
Clip keyed(Ease first_ease) {
  Clip c;
  c.start = kStart;
  c.len = 50;
  c.anims.push_back(Anim{Param::opacity(), {{0, 0.0f, first_ease}, {10, 1.0f, Ease::Linear}}});
  return c;
}

TEST(ParamValue, EaseTable) {
  struct Case {
    Ease ease;
    double at;  // frames after the clip's start
    float value;
  };
  // With keys 0 at frame 0 and 1 at frame 10, t is at / 10. In gives t cubed, so frame 5 is 0.125,
  // and Out mirrors it as 1 - 0.125 = 0.875. InOut is 4t cubed in the first half, so frame 2.5
  // gives 4 * 0.015625 = 0.0625, and frame 7.5 gives 1 - 0.0625. Hold keeps the first value right
  // up to the next key. Times outside the keys take the nearest key's value.
  const Case cases[] = {
      {Ease::Linear, 5, 0.5f},     {Ease::Linear, -3, 0.0f},  {Ease::Linear, 0, 0.0f},
      {Ease::Linear, 10, 1.0f},    {Ease::Linear, 400, 1.0f}, {Ease::In, 5, 0.125f},
      {Ease::Out, 5, 0.875f},      {Ease::InOut, 5, 0.5f},    {Ease::InOut, 2.5, 0.0625f},
      {Ease::Hold, 9.99, 0.0f},    {Ease::Hold, 10, 1.0f},    {Ease::Hold, 5, 0.0f},
      {Ease::InOut, 7.5, 0.9375f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(keyed(c.ease).param_value(Param::opacity(), kStart + c.at), c.value)
        << to_string(c.ease) << " at start+" << c.at;
  }
}

TEST(ParamValue, StaticValuesAndEmptyAnims) {
  Clip c;
  // Distinct values in the first seven fields, so a parameter that reads its neighbour's field
  // fails.
  c.props = {0.5f, 1, 2, 3, 4, 5, 6, 0, 0, 0, 1, 1};
  c.anims.push_back(Anim{Param::opacity(), {}});  // no keys: ignored
  EXPECT_EQ(c.param_value(Param::opacity(), 0), 0.5f);
  EXPECT_EQ(c.param_value(Param::x(), 0), 1.0f);
  EXPECT_EQ(c.param_value(Param::y(), 0), 2.0f);
  EXPECT_EQ(c.param_value(Param::scale(), 0), 3.0f);
  EXPECT_EQ(c.param_value(Param::rotation(), 0), 4.0f);
  EXPECT_EQ(c.param_value(Param::volume(), 0), 5.0f);
  EXPECT_EQ(c.param_value(Param::pan(), 0), 6.0f);
  // An animation without keys does not count as animated, so the write goes to the static value
  // and creates no key.
  c.set_param(Param::opacity(), 10, 0.25f);
  EXPECT_EQ(c.props.opacity, 0.25f);
  EXPECT_TRUE(c.anims[0].keys.empty());
}

TEST(ParamValue, EffectParameters) {
  Clip c;
  EXPECT_EQ(c.param_value(Param::effect(FxKind::Glow, 0), 0), 0.0f);
  c.set_param(Param::effect(FxKind::Glow, 0), 0, 3.0f);  // no such effect: nothing
  EXPECT_TRUE(c.effects.empty());

  // Lookup takes the first effect of the kind even when it is switched off. The changed p[5] tells
  // this Blur from the later one and gives the clamped index something to find.
  Effect first = default_effect(FxKind::Blur);
  first.on = false;
  first.p[5] = 9.0f;
  c.effects = {default_effect(FxKind::Exposure), first, default_effect(FxKind::Blur)};
  EXPECT_EQ(c.param_value(Param::effect(FxKind::Blur, 0), 0), 16.0f);
  EXPECT_EQ(c.param_value(Param::effect(FxKind::Blur, 200), 0), 9.0f);  // index above 5 is 5
  c.set_param(Param::effect(FxKind::Blur, 0), 0, 40.0f);
  EXPECT_EQ(c.effects[1].p[0], 40.0f);
  EXPECT_EQ(c.effects[2].p[0], 16.0f);
}

TEST(SetKey, ReplacesAtAnExistingTimeAndInheritsEases) {
  Clip c;
  c.start = kStart;
  const Param p = Param::scale();
  // Insertion order matters here. The key at 20 copies Hold from the key before it, which is why
  // that ease is changed first. The key at 0 has no predecessor to copy from, and the second write
  // at 10 must replace the value without adding a duplicate.
  c.set_key(p, kStart + 10, 1.0f);
  c.anims[0].keys[0].ease = Ease::Hold;
  c.set_key(p, kStart + 20, 2.0f);
  c.set_key(p, kStart + 0, 0.5f);
  c.set_key(p, kStart + 10, 1.5f);
  ASSERT_EQ(c.anims.size(), 1u);
  // A reference into anims[0], read again after set_param below. That stays valid because the
  // later call adds a key to this animation and no new entry to anims, which could reallocate it.
  const auto& keys = c.anims[0].keys;
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], (Key{0, 0.5f, Ease::Linear}));  // a new first key is Linear
  EXPECT_EQ(keys[1], (Key{10, 1.5f, Ease::Hold}));   // only the value changed
  EXPECT_EQ(keys[2], (Key{20, 2.0f, Ease::Hold}));   // after a Hold key
  EXPECT_EQ(c.key_times(), (std::vector<std::int64_t>{0, 10, 20}));

  // With keys, set_param sets a key and leaves the static value alone.
  c.set_param(p, kStart + 30, 3.0f);
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(c.props.scale, 1.0f);
}

TEST(SetKey, NonFiniteValuesAreRefused) {
  Clip c;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (float v : bad) {
    const Clip before = keyed(Ease::Linear);
    Clip k = before;
    // Opacity already has keys, so both opacity calls would add a key at 3. The x call would write
    // the static value, and the y call would start a new animation. Comparing whole clips also
    // catches an empty animation left behind.
    k.set_key(Param::opacity(), kStart + 3, v);
    k.set_param(Param::opacity(), kStart + 3, v);
    k.set_param(Param::x(), 0, v);
    k.set_key(Param::y(), 0, v);
    EXPECT_EQ(k, before);
  }
}

TEST(ParamValue, ExtremeKeyValuesStayFinite) {
  Clip c;
  const float big = std::numeric_limits<float>::max();
  // The difference between these two values overflows float to infinity, so interpolating as a +
  // (b - a) * t in float would fail. Hold is checked first since it needs no arithmetic.
  c.anims.push_back(Anim{Param::x(), {{0, -big, Ease::Hold}, {10, big, Ease::Linear}}});
  EXPECT_EQ(c.param_value(Param::x(), 5), -big);
  c.anims[0].keys[0].ease = Ease::Linear;
  const float mid = c.param_value(Param::x(), 5);
  EXPECT_TRUE(std::isfinite(mid));
  // Neighbouring floats near the maximum are about 2e31 apart, so the tolerance allows a few
  // rounding steps and is still tiny beside the key values.
  EXPECT_NEAR(mid, 0.0f, 1e32f);
  EXPECT_TRUE(std::isfinite(c.param_value(Param::x(), 9.999)));
  // A NaN time reads as after the last key rather than anything undefined.
  EXPECT_EQ(c.param_value(Param::x(), std::nan("")), big);
  // Times beyond the float range hold the first or last key.
  EXPECT_EQ(c.param_value(Param::x(), 1e300), big);
  EXPECT_EQ(c.param_value(Param::x(), -1e300), -big);
}

TEST(StopAnimating, KeepsTheValueAtTheFrame) {
  Clip c = keyed(Ease::Linear);
  c.anims.push_back(Anim{Param::x(), {{0, 4.0f, Ease::Linear}}});
  // A duplicate for the same parameter. The first animation supplies the value, 0.5 at frame 5,
  // and both must go: if this one stayed, opacity would still be animated and read 9.
  c.anims.push_back(Anim{Param::opacity(), {{0, 9.0f, Ease::Linear}}});  // a second one
  EXPECT_FLOAT_EQ(c.stop_animating(Param::opacity(), kStart + 5), 0.5f);
  EXPECT_FLOAT_EQ(c.props.opacity, 0.5f);
  ASSERT_EQ(c.anims.size(), 1u);
  EXPECT_EQ(c.anims[0].p, Param::x());
}

TEST(KeyTimes, AcrossAnimations) {
  Clip c;
  // Both animations have a key at 8, which must be listed once. The negative time, before the
  // clip's start, is kept and sorts first.
  c.anims.push_back(Anim{Param::x(), {{-2, 0, Ease::Linear}, {8, 0, Ease::Linear}}});
  c.anims.push_back(Anim{Param::y(), {{3, 0, Ease::Linear}, {8, 0, Ease::Linear}}});
  EXPECT_EQ(c.key_times(), (std::vector<std::int64_t>{-2, 3, 8}));
}

TEST(DefaultEffect, Table) {
  using P = std::array<float, 6>;
  struct Case {
    FxKind kind;
    P p;
    Rgb color;
  };
  // The colour is compared for every kind, so those without one must leave it black.
  const Case cases[] = {
      {FxKind::Crop, {0, 0, 0, 0, 0, 0}, {0, 0, 0}},
      {FxKind::Flip, {1, 0, 0, 0, 0, 0}, {0, 0, 0}},
      {FxKind::Filter, {1, 1, 0, 0, 0, 0}, {0, 0, 0}},
      {FxKind::ChromaKey, {0.25f, 0.12f, 0.6f, 0, 0, 0}, {0, 0.85f, 0.2f}},
      {FxKind::Blend, {2, 0, 0, 0, 0, 0}, {0, 0, 0}},
      {FxKind::Shake, {14, 8, 1.5f, 0, 0, 0}, {0, 0, 0}},
      {FxKind::Vignette, {0.5f, 0.5f, 0.5f, 0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const Effect e = default_effect(c.kind);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_TRUE(e.on);
    EXPECT_EQ(e.p, c.p) << to_string(c.kind);
    EXPECT_EQ(e.color, c.color) << to_string(c.kind);
  }
}

TEST(FxParams, TableShape) {
  ASSERT_EQ(FX_PARAMS.size(), 23u);
  for (std::size_t k = 0; k < FX_PARAMS.size(); ++k) {
    // The loop index is cast straight to FxKind, so the table's order has to follow the
    // enumerators.
    const auto params = fx_params(static_cast<FxKind>(k));
    EXPECT_GE(params.size(), 1u) << k;
    EXPECT_LE(params.size(), 4u) << k;
    for (const auto& fp : params) {
      // get_if yields null for other kinds of parameter, so the range check applies to numbers
      // alone.
      if (const auto* n = std::get_if<param_kind::Number>(&fp.kind)) {
        EXPECT_LE(n->min, n->default_value) << fp.label;
        EXPECT_LE(n->default_value, n->max) << fp.label;
      }
    }
  }
  const auto look = fx_params(FxKind::Filter)[0];
  EXPECT_EQ(look.label, "Look");
  // std::get throws if the parameter is not a Choice, which fails the test. The size is asserted
  // before options[15] is read, as that index would otherwise be out of bounds.
  const auto& choice = std::get<param_kind::Choice>(look.kind);
  ASSERT_EQ(choice.options.size(), 16u);
  EXPECT_EQ(choice.options[1], "Noir");
  EXPECT_EQ(choice.options[15], "Bleach Bypass");
  const auto& mode = std::get<param_kind::Choice>(fx_params(FxKind::Blend)[0].kind);
  EXPECT_EQ(mode.options[2], "Screen");
  const auto& exposure = std::get<param_kind::Number>(fx_params(FxKind::Exposure)[0].kind);
  EXPECT_EQ(exposure.unit, " EV");
  const auto& hue = std::get<param_kind::Number>(fx_params(FxKind::HueSaturation)[0].kind);
  EXPECT_EQ(hue.unit, "\u00b0");
  EXPECT_EQ(hue.decimals, 0u);
  EXPECT_EQ(fx_params(FxKind::Crop).size(), 4u);
  EXPECT_EQ(fx_params(FxKind::Pixelate)[0].label, "Block size");
}

}  // namespace
}  // namespace zinvo
