// The limits of the project file's lists and names, shared by its reader and
// writer: the texts that name what is too long, and the check the writer
// makes so that it never writes what the reader would refuse.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zinvo/engine/project.hpp"

namespace zinvo::limits {

// Whether a UTF-8 text holds more than kMaxNameChars characters.
bool name_too_long(std::string_view s);
// "{what} (more than {max})"
std::string too_many(std::string_view what, std::size_t max);
// "{what} too long (more than {kMaxNameChars} characters)"
std::string too_long(std::string_view what);
// Whether a clip's old-style colour props become effects once the project
// is read (brightness and contrast one, saturation another); a NaN counts
// as non-neutral.
bool has_brightness_contrast(const ClipProps& p);
bool has_saturation(const ClipProps& p);
// How many effects the reader makes of them: they count against
// kMaxEffects together with the clip's own.
std::size_t colour_prop_effects(const ClipProps& p);
// The reader's refusal of a list or name of `project` beyond its limits.
std::optional<std::string> beyond_read_limits(const Project& project);

}  // namespace zinvo::limits
