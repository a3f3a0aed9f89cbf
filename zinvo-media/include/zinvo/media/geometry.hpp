// Picture geometry of video sources: the orientation a display matrix asks
// for, the square-pixel size of a stream with non-square pixels, and the
// deinterlacing and orientation filters both media back ends apply.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zinvo {

// The eight ways a stored picture is turned for display, numbered as EXIF
// numbers them (the name says what is done to the stored picture).
enum class Orientation : std::uint8_t {
  Upright = 1,
  MirrorH = 2,  // mirrored left to right
  Rotate180 = 3,
  MirrorV = 4,     // mirrored top to bottom
  Transpose = 5,   // mirrored about the main diagonal
  Rotate90 = 6,    // turned 90 degrees clockwise
  Transverse = 7,  // mirrored about the other diagonal
  Rotate270 = 8,   // turned 90 degrees counter-clockwise
};

// An EXIF orientation value; anything but 1 to 8 is Upright.
Orientation orientation_from_exif(long value);

// The orientation of a 3x3 display matrix as libavutil stores it (16.16
// fixed point, row-major), decided as the ffmpeg program's automatic
// rotation decides it: angles within a degree of a quarter turn, then the
// signs of the entries tell the mirrored forms apart. Other angles and a
// degenerate matrix give Upright.
Orientation orientation_from_display_matrix(std::span<const std::int32_t, 9> m);

// True when the orientation exchanges width and height.
constexpr bool swaps_sides(Orientation o) { return static_cast<std::uint8_t>(o) >= 5; }

// The libavfilter chain that turns a picture so (empty for Upright).
std::string orientation_filter(Orientation o);

// What a video source corrects in the pictures it decodes. The default
// value is a plain source: nothing to correct, pictures pass as decoded.
struct PictureGeometry {
  Orientation orientation = Orientation::Upright;
  std::uint32_t sar_num = 1, sar_den = 1;  // sample aspect ratio, reduced; 1:1 square
  bool interlaced = false;
  bool top_first = true;  // field shown first, when interlaced

  friend bool operator==(const PictureGeometry&, const PictureGeometry&) = default;
};

// The geometry from a stream's sample aspect ratio (a zero or negative part
// means square pixels) and its field order, orientation Upright.
PictureGeometry geometry_from_stream(int sar_num, int sar_den, bool interlaced, bool top_first);

// True when pictures pass unchanged (no filter and no resampling).
inline bool is_plain(const PictureGeometry& g) { return g == PictureGeometry{}; }

// The size a source delivers for a coded picture of w x h: non-square
// pixels resampled to square ones by widening or narrowing the picture
// (the height is kept), sides rounded to even numbers (the width to the
// nearest, the height down), then turned by the orientation. A ratio whose
// width would pass `max_side` is ignored (the picture keeps its width).
struct PictureSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};
PictureSize delivered_size(std::uint32_t w, std::uint32_t h, const PictureGeometry& g,
                           std::uint32_t max_side = 32768);

// The deinterlacing filter for an interlaced stream (empty otherwise):
// libavfilter's motion-adaptive bwdif, one frame out per frame in, every
// frame deinterlaced, the stream's field order as parity.
std::string deinterlace_filter(const PictureGeometry& g);

}  // namespace zinvo
