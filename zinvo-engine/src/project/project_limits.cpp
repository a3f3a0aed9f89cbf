// The limits of the project file's lists and names (project_limits.hpp).
#include "project_limits.hpp"

#include <variant>

#include "zinvo/engine/project_file.hpp"

namespace zinvo::limits {

// Checks a project against fixed caps on list sizes and name lengths and returns the text of the
// first breach found, or nothing when all fit. beyond_read_limits walks the media, the tracks with
// their clips, then the markers, measuring names with name_too_long and wording refusals with
// too_many and too_long. colour_prop_effects adds the effects that a clip's own list does not hold
// yet. No state is kept between calls.
bool name_too_long(std::string_view s) {
  if (s.size() <= kMaxNameChars) return false;  // no more characters than bytes
  std::size_t n = 0;                            // the bytes that begin a character
  // UTF-8 continuation bytes have the form 10xxxxxx, so "é" (C3 A9) adds 1 for C3 and 0 for A9.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n > kMaxNameChars;
}

std::string too_many(std::string_view what, std::size_t max) {
  return std::string(what) + " (more than " + std::to_string(max) + ")";
}

std::string too_long(std::string_view what) {
  return std::string(what) + " too long (more than " + std::to_string(kMaxNameChars) +
         " characters)";
}

bool has_brightness_contrast(const ClipProps& p) {
  // Negative zero equals 0.0f, so it stays neutral.
  return !(p.brightness == 0.0f) || !(p.contrast == 1.0f);
}

bool has_saturation(const ClipProps& p) { return !(p.saturation == 1.0f); }

std::size_t colour_prop_effects(const ClipProps& p) {
  // Yields 0 to 2: brightness 0.2 with contrast 1.5 and saturation 0.5 gives 1 + 1.
  return std::size_t{has_brightness_contrast(p)} + std::size_t{has_saturation(p)};
}

// The reader's refusal of a list or name of `project` beyond its limits.
std::optional<std::string> beyond_read_limits(const Project& project) {
  if (name_too_long(project.name)) return too_long("project name");
  if (project.media.size() > kMaxMedia) return too_many("too many media", kMaxMedia);
  for (const Media& m : project.media) {
    if (name_too_long(m.name)) return too_long("media name");
  }
  if (project.tracks.size() > kMaxTracks) return too_many("too many tracks", kMaxTracks);
  std::size_t clips = 0;
  for (const Track& t : project.tracks) {
    if (name_too_long(t.name)) return too_long("track name");
    if (t.clips.size() > kMaxTrackClips)
      return too_many("too many clips in a track", kMaxTrackClips);
    clips += t.clips.size();
    // Tested before this track's clips are visited, so the inner loop never runs for a track that
    // breaks the total.
    if (clips > kMaxClips) return too_many("too many clips in the project", kMaxClips);
    for (const Clip& c : t.clips) {
      if (c.trans.size() > kMaxTransitionKinds)
        return too_many("too many transition kinds in a clip", kMaxTransitionKinds);
      // The reader appends the effects of the old colour props.
      if (c.effects.size() + colour_prop_effects(c.props) > kMaxEffects)
        return too_many("too many effects in a clip", kMaxEffects);
      if (c.anims.size() > kMaxAnims) return too_many("too many animations in a clip", kMaxAnims);
      for (const Anim& a : c.anims) {
        if (a.keys.size() > kMaxKeys)
          return too_many("too many keyframes in an animation", kMaxKeys);
      }
      // Clips without a generator, or with one other than a Title, give null here and have no font
      // to check.
      if (const Title* title = c.gen ? std::get_if<Title>(&c.gen->value) : nullptr) {
        if (name_too_long(title->font)) return too_long("font name");
      }
    }
  }
  if (project.markers.size() > kMaxMarkers) return too_many("too many markers", kMaxMarkers);
  for (const Marker& m : project.markers) {
    if (name_too_long(m.name)) return too_long("marker name");
  }
  return std::nullopt;
}

}  // namespace zinvo::limits
