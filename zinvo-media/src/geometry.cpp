// Orientation from display matrices and EXIF values, square-pixel sizes and
// the filter texts of the picture geometry.
#include "zinvo/media/geometry.hpp"

#include <cmath>
#include <numeric>

namespace zinvo {

// The cast relies on the enumerators having the EXIF numbers 1 to 8; any other value counts as
// upright.
Orientation orientation_from_exif(long value) {
  if (value < 1 || value > 8) return Orientation::Upright;
  return static_cast<Orientation>(value);
}

Orientation orientation_from_display_matrix(std::span<const std::int32_t, 9> m) {
  // The rotation libavutil reads from the matrix (its scale taken out), in
  // whole degrees counted clockwise from 0 up to 360.
  const auto fp = [](std::int32_t v) { return static_cast<double>(v) / 65536.0; };
  const double s0 = std::hypot(fp(m[0]), fp(m[3]));
  const double s1 = std::hypot(fp(m[1]), fp(m[4]));
  // A column of length zero has no direction, and dividing by it below would give no usable angle.
  if (s0 == 0.0 || s1 == 0.0) return Orientation::Upright;
  double theta = std::round(std::atan2(fp(m[1]) / s1, fp(m[0]) / s0) * 180.0 / M_PI);
  // Brings atan2's range of -180 to 180 up to 0 to 360: -90 gives floor(-0.2475) = -1 and so
  // becomes 270.
  theta -= 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);
  // The angle comes from the first row alone, so a mirrored picture can share it with a plain
  // turn. In a turn m[1] and m[3] have opposite signs; equal signs mean a mirror.
  if (std::fabs(theta - 90.0) < 1.0)
    return m[3] > 0 ? Orientation::Transpose : Orientation::Rotate90;
  if (std::fabs(theta - 270.0) < 1.0)
    return m[3] < 0 ? Orientation::Transverse : Orientation::Rotate270;
  if (std::fabs(theta - 180.0) < 1.0) {
    const bool h = m[0] < 0, v = m[4] < 0;
    if (h && v) return Orientation::Rotate180;
    if (h) return Orientation::MirrorH;
    if (v) return Orientation::MirrorV;
    return Orientation::Upright;
  }
  // A vertical flip leaves the first row as it is, so it shows only in the sign of m[4].
  if (std::fabs(theta) < 1.0 && m[4] < 0) return Orientation::MirrorV;
  return Orientation::Upright;  // upright, or an angle that is no quarter turn
}

std::string orientation_filter(Orientation o) {
  switch (o) {
    case Orientation::Upright:
      return "";
    case Orientation::MirrorH:
      return "hflip";
    case Orientation::Rotate180:
      return "hflip,vflip";
    case Orientation::MirrorV:
      return "vflip";
    case Orientation::Transpose:
      return "transpose=cclock_flip";
    case Orientation::Rotate90:
      return "transpose=clock";
    case Orientation::Transverse:
      return "transpose=clock_flip";
    case Orientation::Rotate270:
      return "transpose=cclock";
  }
  return "";
}

PictureGeometry geometry_from_stream(int sar_num, int sar_den, bool interlaced, bool top_first) {
  PictureGeometry g;
  // A ratio with a zero or negative term is ignored and the default of PictureGeometry stays.
  if (sar_num > 0 && sar_den > 0) {
    const int d = std::gcd(sar_num, sar_den);
    g.sar_num = static_cast<std::uint32_t>(sar_num / d);
    g.sar_den = static_cast<std::uint32_t>(sar_den / d);
  }
  g.interlaced = interlaced;
  g.top_first = interlaced ? top_first : true;
  return g;
}

PictureSize delivered_size(std::uint32_t w, std::uint32_t h, const PictureGeometry& g,
                           std::uint32_t max_side) {
  PictureSize s{w & ~1u, h & ~1u};
  if (g.sar_num != g.sar_den && g.sar_num > 0 && g.sar_den > 0) {
    // Stretches the uncut width and rounds to an even number: 720 at 32:27 is 853.33, which
    // becomes 854.
    const double wide = static_cast<double>(w) * g.sar_num / g.sar_den;
    const double even = 2.0 * std::round(wide / 2.0);
    // Out of these bounds the picture keeps its unstretched even width; max_side limits nothing
    // else here.
    if (even >= 2.0 && even <= static_cast<double>(max_side))
      s.width = static_cast<std::uint32_t>(even);
  }
  // Swapped last, because the pixel ratio belongs to the width before the turn.
  if (swaps_sides(g.orientation)) std::swap(s.width, s.height);
  return s;
}

std::string deinterlace_filter(const PictureGeometry& g) {
  if (!g.interlaced) return "";
  // send_frame keeps the frame rate, and deint=all also treats frames not flagged as interlaced.
  return std::string("bwdif=mode=send_frame:parity=") + (g.top_first ? "tff" : "bff") +
         ":deint=all";
}

}  // namespace zinvo
