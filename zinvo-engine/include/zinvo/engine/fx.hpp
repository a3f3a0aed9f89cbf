// Effect parameters: the static table FX_PARAMS that names and bounds the six
// values of every effect kind (the inspector builds its sliders, option lists
// and toggles from it) and the default Effect of each kind. Keyframe evaluation
// of animated parameters is Clip::param_value (project.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <variant>

#include "zinvo/engine/project.hpp"

namespace zinvo {

// How an effect parameter is edited.
namespace param_kind {

// A slider. `step` is the value change per unit of drag; `decimals` the digits
// shown after the point; `unit` is shown after the value (may be empty).
struct Number {
  float min = 0.0f;
  float max = 1.0f;
  float default_value = 0.0f;
  float step = 0.0f;
  unsigned decimals = 0;
  std::string_view unit;
};

// An option list; the value stored in Effect::p is the option index as a float.
struct Choice {
  float default_value = 0.0f;
  std::span<const std::string_view> options;
};

// An on/off switch; stored as 1.0 (on) or 0.0 (off).
struct Toggle {
  bool default_value = false;
};

}  // namespace param_kind

using ParamKind = std::variant<param_kind::Number, param_kind::Choice, param_kind::Toggle>;

// One parameter of an effect kind.
struct FxParam {
  std::string_view label;  // shown in the inspector
  ParamKind kind;
};

inline constexpr std::size_t kFxKindCount = kFxKindNames.size();

// The options of the Filter "Look" choice (16) and the Blend "Mode" choice (4).
extern const std::array<std::string_view, 16> kFilterLooks;
extern const std::array<std::string_view, 4> kBlendModes;

// For each FxKind, in enumeration order, its parameters; parameter i is stored
// in p[i] of an Effect of that kind.
extern const std::array<std::span<const FxParam>, kFxKindCount> FX_PARAMS;

// The parameter list of one kind (one to four entries).
std::span<const FxParam> fx_params(FxKind kind);

// A new Effect of that kind: on, every parameter at its default, unused slots
// 0, colour (0, 0.85, 0.2) for ChromaKey and black for every other kind.
Effect default_effect(FxKind kind);

}  // namespace zinvo
