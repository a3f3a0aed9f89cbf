// Shared pieces of the codec commands: the codec's view of a y4m frame and
// the chroma text of the reports.
#pragma once

#include "zinvo/cli/y4m.hpp"
#include "zinvo/codec/frame.hpp"

namespace zinvo::cli {

// The encoder's view of owned planes at the file's own depth, strides equal
// to the plane widths.
inline SourcePlanes source_of(const OwnedPlanes& owned, const FrameFormat& format) {
  const std::size_t w[3] = {format.width, format.chroma_width(), format.chroma_width()};
  if (const auto* p8 = std::get_if<OwnedPlanes::Planes8>(&owned.planes))
    return SourcePlanes::Planar8{{std::span<const std::uint8_t>((*p8)[0]), (*p8)[1], (*p8)[2]},
                                 {w[0], w[1], w[2]}};
  const auto& p16 = std::get<OwnedPlanes::Planes16>(owned.planes);
  return SourcePlanes::Planar16{{std::span<const std::uint16_t>(p16[0]), p16[1], p16[2]},
                                {w[0], w[1], w[2]}, false};
}

// The encoder's view of a frame read into a Y4mFrame, in place.
inline SourcePlanes source_of(const Y4mFrame& frame, const FrameFormat& format) {
  const auto n = y4m_plane_samples(format);
  const std::size_t n0 = n[0], n1 = n[1], n2 = n[2];
  const std::size_t w[3] = {format.width, format.chroma_width(), format.chroma_width()};
  if (format.depth == 8) {
    const auto b = frame.bytes();
    return SourcePlanes::Planar8{{b.subspan(0, n0), b.subspan(n0, n1), b.subspan(n0 + n1, n2)},
                                 {w[0], w[1], w[2]}};
  }
  const auto s = frame.words();
  return SourcePlanes::Planar16{
      {s.subspan(0, n0), s.subspan(n0, n1), s.subspan(n0 + n1, n2)}, {w[0], w[1], w[2]}, false};
}

inline const char* chroma_text(Chroma c) {
  return c == Chroma::C420 ? "4:2:0" : c == Chroma::C422 ? "4:2:2" : "4:4:4";
}

}  // namespace zinvo::cli
