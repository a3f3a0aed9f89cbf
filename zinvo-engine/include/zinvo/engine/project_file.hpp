// The project file (*.zinvo): project_to_json writes a Project as one fixed
// JSON text (the same text goes into project files, packed archives and
// recovery files); project_from_json reads it back leniently (records as
// objects or arrays, keys in any order, unknown keys skipped, defaults for
// absent keys) and then moves old brightness/contrast/saturation props into
// effects. The record readers below are the pieces of that reader; each takes
// the JSON reader positioned before a value and consumes exactly that value.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zinvo/engine/json.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

// The most the project file holds of each list and name. Projects the editor
// makes stay far below them; a file beyond one is refused by the reader
// before it takes memory out of proportion to its size, and a project beyond
// one is not written, since it could not be read back.
// Names of the project, media, tracks and markers, and title fonts:
inline constexpr std::size_t kMaxNameChars = 4096;
inline constexpr std::size_t kMaxTransitionKinds = 256;  // in one clip's "trans"
inline constexpr std::size_t kMaxEffects = 1000;         // of one clip
inline constexpr std::size_t kMaxAnims = 1000;           // of one clip
inline constexpr std::size_t kMaxKeys = 1'000'000;       // of one animation
inline constexpr std::size_t kMaxTrackClips = 100'000;   // on one track
inline constexpr std::size_t kMaxClips = 200'000;        // on all tracks together
inline constexpr std::size_t kMaxTracks = 1000;
inline constexpr std::size_t kMaxMedia = 100'000;
inline constexpr std::size_t kMaxMarkers = 100'000;

// The complete project text: two-space layout, keys in field order, no line
// break at the end. Fails, with no text at all, when a string cannot be
// written as UTF-8: "path contains invalid UTF-8 characters" for a media
// source or cache path, "text contains invalid UTF-8 characters" for any other
// string (names, title texts, fonts), and the reader's refusal for a project
// beyond the limits above. Callers must not store anything then.
std::expected<std::string, std::string> project_to_json(const Project& project);

// The project held by `text`, or the first error as one line:
// "{message} at line {line} column {column}". Nothing partial is returned.
std::expected<Project, std::string> project_from_json(std::string_view text);

// --- effects, animations and enumerations ---
json::Result<std::vector<Effect>> read_effects(json::Reader& r);
json::Result<std::vector<Anim>> read_anims(json::Reader& r);
json::Result<std::vector<Key>> read_keys(json::Reader& r);
json::Result<Param> read_param(json::Reader& r);
json::Result<std::array<float, 6>> read_effect_values(json::Reader& r);
json::Result<ClipAnim> read_clip_anim(json::Reader& r);
json::Result<LoopAnim> read_loop_anim(json::Reader& r);
json::Result<FxKind> read_fx_kind(json::Reader& r);
json::Result<AnimKind> read_anim_kind(json::Reader& r);
json::Result<LoopKind> read_loop_kind(json::Reader& r);
json::Result<Ease> read_ease(json::Reader& r);
json::Result<TrackKind> read_track_kind(json::Reader& r);
// One transition value, consumed whole with the checks of Reader::read_value:
// the kind when it is a name string or a one-key object {name: null}, nothing
// for any other value.
json::Result<std::optional<TransitionKind>> read_transition_kind(json::Reader& r);

// --- clips, titles and generators ---
json::Result<std::vector<Clip>> read_clips(json::Reader& r);
json::Result<ClipProps> read_clip_props(json::Reader& r);
// One transition kind or a list of them (at most kMaxTransitionKinds), read
// without holding the value: a value of neither shape fails once it has been
// consumed whole.
json::Result<std::vector<TransitionKind>> read_trans(json::Reader& r);
// null (no generator) or a one-key object naming the variant.
json::Result<std::optional<Generator>> read_generator(json::Reader& r);
// The inside of a generator object, after its "{": the variant key and its
// content (the caller checks that the object closes).
json::Result<Generator> read_generator_variant(json::Reader& r);
json::Result<Title> read_title(json::Reader& r);
json::Result<Gradient> read_gradient(json::Reader& r);
json::Result<Rgb> read_rgb(json::Reader& r);
json::Result<std::optional<std::pair<std::size_t, std::size_t>>> read_highlight(json::Reader& r);

}  // namespace zinvo
