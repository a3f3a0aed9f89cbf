// Small text helpers of the codec's own sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zinvo {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF): the environment variables count only then.
bool valid_utf8(std::string_view s);

// Decodes UTF-8, replacing every ill-formed sequence by U+FFFD (maximal
// subpart rule), and returns the result as UTF-8.
std::string utf8_lossy(std::string_view s);

}  // namespace zinvo
