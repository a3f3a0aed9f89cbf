// Effect parameter table, default effects and keyframe evaluation: the value
// of a Param at a frame, setting and removing keys, and the clip's key times.
#include "zinvo/engine/fx.hpp"

#include <algorithm>
#include <cmath>

#include "project_arith.hpp"

namespace zinvo {

// ---------------------------------------------------------------------------
// FX_PARAMS
// ---------------------------------------------------------------------------

constinit const std::array<std::string_view, 16> kFilterLooks = {
    "Black & White", "Noir",       "Sepia",     "Vintage",      "Warm",      "Cool",
    "Cinematic",     "Vivid",      "Faded",     "Golden Hour",  "Cyberpunk", "Moody",
    "Dreamy",        "Teal Night", "Retro 70s", "Bleach Bypass"};

// default_effect stores a choice as a number, so the order of these names matters: moving one
// makes the same stored number stand for another name.
constinit const std::array<std::string_view, 4> kBlendModes = {"Normal", "Add", "Screen",
                                                               "Multiply"};

namespace {

using param_kind::Choice;
using param_kind::Number;
using param_kind::Toggle;

// Number(min, max, default, step, decimals, unit)
constexpr FxParam num(std::string_view label, float min, float max, float def, float step,
                      unsigned decimals, std::string_view unit = {}) {
  return FxParam{label, Number{min, max, def, step, decimals, unit}};
}

// A row's position is its slot in Effect::p, because default_effect copies row i to p[i]: here
// Brightness is slot 0 with default 0 and Contrast slot 1 with default 1. Inserting or swapping
// rows in a table changes which parameter an existing slot number means.
constexpr FxParam kBrightnessContrast[] = {
    num("Brightness", -1, 1, 0, 0.004f, 2),
    num("Contrast", 0, 3, 1, 0.004f, 2),
};
constexpr FxParam kExposure[] = {
    num("Exposure", -4, 4, 0, 0.01f, 2, " EV"),
    num("Gamma", 0.2f, 3, 1, 0.004f, 2),
};
constexpr FxParam kWhiteBalance[] = {
    num("Temperature", -1, 1, 0, 0.004f, 2),
    num("Tint", -1, 1, 0, 0.004f, 2),
};
constexpr FxParam kHueSaturation[] = {
    num("Hue", -180, 180, 0, 0.5f, 0, "\u00b0"),
    num("Saturation", 0, 3, 1, 0.004f, 2),
    num("Vibrance", -1, 1, 0, 0.004f, 2),
};
constexpr FxParam kHighlightsShadows[] = {
    num("Highlights", -1, 1, 0, 0.004f, 2),
    num("Shadows", -1, 1, 0, 0.004f, 2),
};
constexpr FxParam kFilter[] = {
    FxParam{"Look", Choice{1, kFilterLooks}},
    num("Amount", 0, 1, 1, 0.004f, 2),
};
constexpr FxParam kFade[] = {
    num("Amount", 0, 1, 0.4f, 0.004f, 2),
};
constexpr FxParam kVignette[] = {
    num("Amount", -1, 1, 0.5f, 0.004f, 2),
    num("Size", 0, 1, 0.5f, 0.004f, 2),
    num("Softness", 0.05f, 1, 0.5f, 0.004f, 2),
};
constexpr FxParam kSharpen[] = {
    num("Amount", 0, 4, 0.8f, 0.01f, 2),
};
constexpr FxParam kGrain[] = {
    num("Amount", 0, 1, 0.3f, 0.004f, 2),
    num("Size", 1, 4, 1.5f, 0.01f, 1),
};
constexpr FxParam kBlur[] = {
    num("Radius", 0, 300, 16, 0.3f, 1, " px"),
};
constexpr FxParam kGlow[] = {
    num("Strength", 0, 4, 1, 0.01f, 2),
    num("Radius", 1, 200, 30, 0.3f, 0, " px"),
    num("Threshold", 0, 1, 0.6f, 0.004f, 2),
};
constexpr FxParam kZoomBlur[] = {
    num("Amount", 0, 1, 0.25f, 0.002f, 2),
};
constexpr FxParam kPixelate[] = {
    num("Block size", 2, 300, 24, 0.3f, 0, " px"),
};
constexpr FxParam kRgbSplit[] = {
    num("Amount", 0, 80, 10, 0.1f, 1, " px"),
    num("Angle", -180, 180, 0, 0.5f, 0, "\u00b0"),
};
constexpr FxParam kVhs[] = {
    num("Amount", 0, 1, 0.7f, 0.004f, 2),
};
constexpr FxParam kPosterize[] = {
    num("Levels", 2, 32, 6, 0.05f, 0),
};
constexpr FxParam kInvert[] = {
    num("Amount", 0, 1, 1, 0.004f, 2),
};
constexpr FxParam kChromaKey[] = {
    num("Tolerance", 0, 1, 0.25f, 0.002f, 2),
    num("Softness", 0, 1, 0.12f, 0.002f, 2),
    num("Spill", 0, 1, 0.6f, 0.004f, 2),
};
// Each side stops at 50, so Left and Right together reach at most 100 %, as do Top and Bottom.
constexpr FxParam kCrop[] = {
    num("Left", 0, 50, 0, 0.1f, 1, " %"),
    num("Top", 0, 50, 0, 0.1f, 1, " %"),
    num("Right", 0, 50, 0, 0.1f, 1, " %"),
    num("Bottom", 0, 50, 0, 0.1f, 1, " %"),
};
// Toggles are stored as 1 or 0, so an effect made from this table starts with p[0] = 1 and p[1] =
// 0.
constexpr FxParam kFlip[] = {
    FxParam{"Horizontal", Toggle{true}},
    FxParam{"Vertical", Toggle{false}},
};
constexpr FxParam kShake[] = {
    num("Intensity", 0, 200, 14, 0.2f, 0, " px"),
    num("Speed", 0.2f, 30, 8, 0.02f, 1, " Hz"),
    num("Rotation", 0, 30, 1.5f, 0.02f, 1, "\u00b0"),
};
constexpr FxParam kBlend[] = {
    FxParam{"Mode", Choice{2, kBlendModes}},
};

}  // namespace

// Indexed by the numeric value of FxKind, so the rows must follow the enum's order. One row more
// than kFxKindCount does not compile, but one too few does, and leaves an empty span at the end
// that reads as a kind without parameters.
constinit const std::array<std::span<const FxParam>, kFxKindCount> FX_PARAMS = {
    kBrightnessContrast,
    kExposure,
    kWhiteBalance,
    kHueSaturation,
    kHighlightsShadows,
    kFilter,
    kFade,
    kVignette,
    kSharpen,
    kGrain,
    kBlur,
    kGlow,
    kZoomBlur,
    kPixelate,
    kRgbSplit,
    kVhs,
    kPosterize,
    kInvert,
    kChromaKey,
    kCrop,
    kFlip,
    kShake,
    kBlend,
};

std::span<const FxParam> fx_params(FxKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < FX_PARAMS.size() ? FX_PARAMS[i] : std::span<const FxParam>{};
}

Effect default_effect(FxKind kind) {
  Effect e;
  e.kind = kind;
  e.on = true;
  const auto params = fx_params(kind);
  for (std::size_t i = 0; i < params.size() && i < e.p.size(); ++i) {
    struct Default {
      float operator()(const param_kind::Number& n) const { return n.default_value; }
      float operator()(const param_kind::Choice& c) const { return c.default_value; }
      float operator()(const param_kind::Toggle& t) const { return t.default_value ? 1.0f : 0.0f; }
    };
    // std::visit needs an overload for each alternative, so a new parameter kind also needs a way
    // to become a float in Default.
    e.p[i] = std::visit(Default{}, params[i].kind);
  }
  e.color = kind == FxKind::ChromaKey ? Rgb{0.0f, 0.85f, 0.2f} : Rgb{0.0f, 0.0f, 0.0f};
  return e;
}

// ---------------------------------------------------------------------------
// Keyframes
// ---------------------------------------------------------------------------

namespace {

// Indexes above 5 share the last slot: 7 gives 5.
std::size_t fx_slot(const Param& p) { return std::min<std::size_t>(p.index, 5); }

// The ClipProps field or effect slot that holds the static value of p; null
// for an effect parameter of a kind the clip does not carry.
template <typename C>
auto static_slot(C& clip, const Param& p) -> decltype(&clip.props.x) {
  switch (p.tag) {
    case Param::Tag::X:
      return &clip.props.x;
    case Param::Tag::Y:
      return &clip.props.y;
    case Param::Tag::Scale:
      return &clip.props.scale;
    case Param::Tag::Rotation:
      return &clip.props.rotation;
    case Param::Tag::Opacity:
      return &clip.props.opacity;
    case Param::Tag::Volume:
      return &clip.props.volume;
    case Param::Tag::Pan:
      return &clip.props.pan;
    case Param::Tag::Fx:
      for (auto& e : clip.effects) {
        if (e.kind == p.fx) return &e.p[fx_slot(p)];
      }
      return nullptr;
  }
  return nullptr;
}

template <typename C>
auto find_anim(C& clip, const Param& p, bool with_keys) -> decltype(&clip.anims.front()) {
  // with_keys skips an animation whose key list is empty, so readers fall back to the static
  // value. set_key passes false, to refill an empty one instead of adding a second for the same
  // parameter.
  for (auto& a : clip.anims) {
    if (a.p == p && (!with_keys || !a.keys.empty())) return &a;
  }
  return nullptr;
}

// Turns progress u, from 0 to 1, into the share of the way to the next key. At u = 0.5 Linear
// gives 0.5, In 0.125, Out 0.875 and InOut 0.5. Hold stays at 0, so the value jumps when the next
// key is reached.
float eased(Ease ease, float u) {
  switch (ease) {
    case Ease::Linear:
      return u;
    case Ease::In:
      return u * u * u;
    case Ease::Out: {
      const float r = 1.0f - u;
      return 1.0f - r * r * r;
    }
    case Ease::InOut: {
      if (u < 0.5f) return 4.0f * u * u * u;
      const float r = 2.0f - 2.0f * u;
      return 1.0f - r * r * r / 2.0f;
    }
    case Ease::Hold:
      return 0.0f;
  }
  return u;
}

}  // namespace

float Clip::param_value(const Param& p, double t_abs) const {
  const Anim* anim = find_anim(*this, p, true);
  if (!anim) {
    const float* v = static_slot(*this, p);
    return v ? *v : 0.0f;
  }
  const auto& keys = anim->keys;
  // Key times count from the clip's start, so moving the clip carries its keys along.
  const float t = sat::to_float(t_abs - static_cast<double>(start));
  if (t <= static_cast<float>(keys.front().t)) return keys.front().v;
  // Finds the first key strictly later than t. Exactly on a middle key, that key becomes a, so its
  // own ease applies from there on.
  std::size_t k = 1;
  while (k < keys.size() && !(static_cast<float>(keys[k].t) > t)) ++k;
  if (k == keys.size()) return keys.back().v;
  const Key& a = keys[k - 1];
  const Key& b = keys[k];
  const float at = static_cast<float>(a.t);
  const float span = std::max(static_cast<float>(b.t) - at, 1.0f);
  // For a clip starting at 100 with Linear keys of 0 at time 0 and 50 at time 10, t_abs 104 gives
  // t = 4, u = 0.4 and the value 20.
  const float u = std::clamp((t - at) / span, 0.0f, 1.0f);
  const float e = eased(a.ease, u);
  const float v = a.v + (b.v - a.v) * e;
  if (std::isfinite(v)) return v;
  // b - a overflows a float for values of opposite sign near the float limit;
  // the wider difference keeps the result between the two values.
  const double wide =
      static_cast<double>(a.v) +
      (static_cast<double>(b.v) - static_cast<double>(a.v)) * static_cast<double>(e);
  // Between -3e38 and 3e38 the float difference is infinite; at e = 0.5 this path gives 0. With
  // Hold, infinity times 0 is NaN, which also lands here and gives a.v.
  return static_cast<float>(std::clamp(wide, static_cast<double>(std::min(a.v, b.v)),
                                       static_cast<double>(std::max(a.v, b.v))));
}

void Clip::set_key(const Param& p, std::int64_t frame, float v) {
  // A project holds only finite numbers (its file has no text for others).
  if (!std::isfinite(v)) return;
  const std::int64_t t = sat::sub(frame, start);
  Anim* anim = find_anim(*this, p, false);
  if (!anim) {
    anims.push_back(Anim{p, {}});
    anim = &anims.back();
  }
  auto& keys = anim->keys;
  // A new key takes the ease of the nearest earlier key, so splitting a segment keeps the same
  // kind of curve on both parts; with no earlier key it is Linear. The scan relies on the time
  // order that the sort below maintains.
  Ease ease = Ease::Linear;
  for (auto& k : keys) {
    if (k.t == t) {
      // There is one key per frame: an existing key changes its value and keeps its ease.
      k.v = v;
      return;
    }
    if (k.t < t) ease = k.ease;
  }
  keys.push_back(Key{t, v, ease});
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.t < b.t; });
}

void Clip::set_param(const Param& p, std::int64_t frame, float v) {
  if (!std::isfinite(v)) return;
  // Once a parameter has keys, param_value ignores the static value, so the edit has to become a
  // key to show.
  if (find_anim(*this, p, true)) {
    set_key(p, frame, v);
    return;
  }
  if (float* slot = static_slot(*this, p)) *slot = v;
}

float Clip::stop_animating(const Param& p, std::int64_t frame) {
  // Read before the erase, since the value at this frame comes from the keys about to go. It then
  // becomes the static value, so the picture at this frame does not jump.
  const float v = param_value(p, static_cast<double>(frame));
  std::erase_if(anims, [&](const Anim& a) { return a.p == p; });
  float* slot = static_slot(*this, p);
  if (slot && std::isfinite(v)) *slot = v;
  return v;
}

std::vector<std::int64_t> Clip::key_times() const {
  std::vector<std::int64_t> out;
  for (const auto& a : anims) {
    for (const auto& k : a.keys) out.push_back(k.t);
  }
  std::sort(out.begin(), out.end());
  // std::unique drops only equal neighbours, so the sort must come first: keys at 0 and 10 for one
  // parameter and 10 and 25 for another give 0, 10, 25.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace zinvo
