// The font files compiled into the library (generated from assets/fonts by the
// build; see cmake/embed_file.cmake).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zinvo::embedded {

// Each use declares two symbols: the byte array and, by pasting `_size` onto its name, the length.
// `lucide` gives `lucide` and `lucide_size`. The array has no bound here, so `sizeof` cannot
// supply the length.
#define ZINVO_EMBEDDED_FONT(name)    \
  extern const unsigned char name[]; \
  extern const std::size_t name##_size;
ZINVO_EMBEDDED_FONT(inter_regular)
ZINVO_EMBEDDED_FONT(inter_medium)
ZINVO_EMBEDDED_FONT(inter_semibold)
ZINVO_EMBEDDED_FONT(open_sans_regular)
ZINVO_EMBEDDED_FONT(open_sans_medium)
ZINVO_EMBEDDED_FONT(open_sans_semibold)
ZINVO_EMBEDDED_FONT(plex_sans_regular)
ZINVO_EMBEDDED_FONT(plex_sans_medium)
ZINVO_EMBEDDED_FONT(plex_sans_semibold)
ZINVO_EMBEDDED_FONT(plex_mono_regular)
ZINVO_EMBEDDED_FONT(noto_mono_regular)
ZINVO_EMBEDDED_FONT(lucide)
#undef ZINVO_EMBEDDED_FONT

inline std::span<const std::uint8_t> bytes_of(const unsigned char* data, std::size_t size) {
  // The span owns nothing and takes `size` unchecked, so pass an array with its own `_size`.
  return {reinterpret_cast<const std::uint8_t*>(data), size};
}

}  // namespace zinvo::embedded
