// The title rasteriser: lays out a Title's text with one of the ten embedded
// title fonts (HarfBuzz shaping, FreeType outlines) and paints its background
// box, drop shadow, outline, text and highlighted word into a premultiplied
// RGBA8 picture that the compositor uploads as a texture.
//
// Pure function: no state is kept between calls and it may run on any thread;
// the font and shaping objects it needs are made per call.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/engine/project.hpp"

namespace zinvo {

// The rasterised title.
struct TitleRaster {
  std::vector<std::uint8_t>
      pixels;                   // width * height * 4 bytes, R G B A premultiplied, top row first
  std::uint32_t width = 0;      // pixels, at least 2
  std::uint32_t height = 0;     // pixels, at least 2
  std::array<float, 2> size{};  // width / scale, height / scale: project pixels at scale 1
};

// Largest side of a title picture, pixels. A title that would be larger at the
// asked scale is laid out at the largest smaller scale whose picture fits
// (its `size` stays in project pixels), so masks and textures stay bounded.
inline constexpr std::uint32_t kMaxTitleSide = 8192;

// Opens FreeType and HarfBuzz (libfreetype.so.6, libharfbuzz.so.0) for the
// rasteriser, once; each later call returns the first call's outcome. Fails
// with "cannot load {soname}: {why}". rasterise_title calls it and gives the
// transparent picture while it fails; callers that report failures call it
// first.
std::expected<void, std::string> load_title_libraries();

// Draws `title` at `scale` output pixels per project pixel (> 0; other values
// act as 1), showing only the first `visible` non-space glyphs (the
// typewriter reveal; the largest value shows all). Layout and picture size do
// not depend on `visible`. Unreadable font data gives a transparent 2 x 2
// picture of size (2, 2).
TitleRaster rasterise_title(const Title& title, float scale,
                            std::uint64_t visible = std::numeric_limits<std::uint64_t>::max());

// The embedded face used for a family name: exact (case-sensitive) matches of
// the ten title families, Montserrat for every other value.
std::string_view title_font_file(std::string_view family);

// The number of Unicode code points of `text` that are not white space
// (Unicode White_Space); invalid UTF-8 bytes count one each.
std::uint64_t count_non_space(std::string_view text);

}  // namespace zinvo
