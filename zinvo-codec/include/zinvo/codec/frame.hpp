// Coded frames ("ZNV1"): the header, the unsigned LEB128 reader, the
// encoder's source view, the decoder's destination view, whole-frame encode
// and decode on the shared pool, and the reusable decoded picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "zinvo/codec/error.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/codec/types.hpp"

namespace zinvo {

// The parsed header of a coded frame: the same fields as CodecParams without
// the quality, plus the header's length (28 + 12L bytes). Steps beyond the
// header's 3L + 1 are 1.
struct FrameHeader : FrameParams {
  std::size_t header_len = 0;

  // Reads only the header; checks in a fixed order, the first failure decides.
  static std::expected<FrameHeader, CodecError> parse(std::span<const std::uint8_t> bytes);
};

// A borrowed picture for the encoder. Strides and plane lengths count samples.
struct SourcePlanes {
  struct Planar8 {  // three byte planes Y, Cb, Cr
    std::array<std::span<const std::uint8_t>, 3> planes;
    std::array<std::size_t, 3> strides{};
  };
  struct Planar16 {  // three u16 planes; value in the low bits, or the top bits when msb_aligned
    std::array<std::span<const std::uint16_t>, 3> planes;
    std::array<std::size_t, 3> strides{};
    bool msb_aligned = false;
  };
  struct Nv12 {  // Y plane and interleaved CbCr plane, 4:2:0 only
    std::span<const std::uint8_t> y, uv;
    std::size_t y_stride = 0, uv_stride = 0;
  };
  struct P010 {  // as Nv12 with u16 samples in the top bits, 4:2:0 only
    std::span<const std::uint16_t> y, uv;
    std::size_t y_stride = 0, uv_stride = 0;
  };
  std::variant<Planar8, Planar16, Nv12, P010> planes;

  SourcePlanes(Planar8 p) : planes(p) {}
  SourcePlanes(Planar16 p) : planes(p) {}
  SourcePlanes(Nv12 p) : planes(p) {}
  SourcePlanes(P010 p) : planes(p) {}
};

// Sample formats of a decoded plane.
inline constexpr std::uint8_t kSamples8 = 0;        // one byte; deeper samples rounded to 8 bits
inline constexpr std::uint8_t kSamples16Native = 1; // u16 LE at the frame's own depth
inline constexpr std::uint8_t kSamples16Msb = 2;    // u16 LE moved to the top bits, low bits replicated

// The decoder's borrowed destination; strides in bytes.
struct PlanesMut {
  std::span<std::uint8_t> y, cb, cr;
  std::array<std::size_t, 3> strides{};
  std::uint8_t format = kSamples8;
};

// Decoding bounds a frame's working memory, computed from its header before
// anything is allocated (a header can claim huge tiles in a few bytes, and
// Linux lets a huge allocation succeed only to kill the process when the
// pages are touched). Per-unit scratch: at most 512 MiB (a single-tile 8K
// picture needs about 470 MiB); per-unit scratch times the units decoded at
// once plus the decoder's own picture: at most 4 GiB (the largest 8-bit 4:4:4
// picture, 32768 x 32768, takes 3 GiB). Fewer units run at once when the pool
// is wide, so whether a frame decodes never depends on the thread count; a
// frame is refused with Unsupported "frame too large to decode" only when a
// single unit does not fit.
inline constexpr std::size_t kMaxUnitScratchBytes = std::size_t{512} << 20;
inline constexpr std::size_t kMaxDecodeBytes = std::size_t{4} << 30;

// An owned planar picture with rows packed (stride = plane width), reused
// from frame to frame. PlanarFrame holds 8-bit samples, PlanarFrame16 u16.
template <class Sample>
struct BasicPlanarFrame {
  std::array<std::vector<Sample>, 3> planes;
  std::size_t width = 0, height = 0;  // luma size after the reduction
  std::array<std::pair<std::size_t, std::size_t>, 3> plane_sizes{};
  Chroma chroma = Chroma::C420;

  // All-zero planes for the format reduced by 2^shift in each direction.
  static BasicPlanarFrame create(FrameFormat format, unsigned shift);

  // Decodes a frame at reduction min(r, L), re-allocating only when the
  // chroma or a plane size changes. 8-bit pictures use sample format 0;
  // 16-bit pictures the given format (1 or 2).
  std::expected<FrameHeader, CodecError> decode(std::span<const std::uint8_t> frame, unsigned r,
                                                std::uint8_t format = sizeof(Sample) == 1 ? kSamples8
                                                                                          : kSamples16Native);
};
using PlanarFrame = BasicPlanarFrame<std::uint8_t>;
using PlanarFrame16 = BasicPlanarFrame<std::uint16_t>;

namespace frame {

// Unsigned LEB128 of at most 10 bytes from bytes[pos...]; nothing when cut
// off or too long. `pos` moves past every byte read, also on failure.
std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t> bytes, std::size_t& pos);

// Encodes one picture into `out` (replacing its content). On failure `out` is
// unchanged. A sample above the depth's largest value (a 16-bit word with
// the value in its low bits) is coded as that value, whatever its size.
// Errors: Unsupported "source planes too small for the format"; Unsupported
// "coefficient out of range" when a coefficient would need group width 16;
// Unsupported "coded frame too large" when the units total 4 GiB or more.
std::expected<void, CodecError> encode_frame(const CodecParams& params, const SourcePlanes& planes,
                                             std::vector<std::uint8_t>& out);

// The same bytes into memory of the caller's: once the frame is coded,
// `room(n)` is called with its size n and returns at least n bytes, of which
// the first n are written (a buffer kept from frame to frame, say). Not
// called on failure. Returns n.
std::expected<std::size_t, CodecError> encode_frame_into(
    const CodecParams& params, const SourcePlanes& planes,
    const std::function<std::span<std::uint8_t>(std::size_t)>& room);

// Decodes a frame at reduction min(r, L) into `dst`; returns its header.
// Units are decoded in parallel; a failing unit leaves its area untouched
// and its error is returned (the others are still stored). `picture`: bytes
// of the destination the caller holds for it, counted in the memory bound.
std::expected<FrameHeader, CodecError> decode_frame(std::span<const std::uint8_t> frame, unsigned r,
                                                    const PlanesMut& dst, std::size_t picture = 0);

// Tile grid and unit rectangles of a frame.
struct UnitRect {
  std::size_t x0 = 0, y0 = 0, w = 0, h = 0;  // in the unit's plane
  std::size_t plane_w = 0, plane_h = 0;
};
struct TileGrid {
  std::size_t tiles_x = 0, tiles_y = 0;
  std::size_t units() const { return 3 * tiles_x * tiles_y; }
};
TileGrid tile_grid(const FrameFormat& format, std::size_t tile_w, std::size_t tile_h);
UnitRect unit_rect(const FrameFormat& format, std::size_t tile_w, std::size_t tile_h, const TileGrid& grid,
                   std::size_t u);

// How many units of a frame decode at once on `threads` threads when the
// decoder also holds a picture of `picture` bytes: at most `threads` (0 counts
// as 1) and as many as the limits above allow; Unsupported "frame too large to
// decode" when not even one fits.
std::expected<std::size_t, CodecError> decode_units_at_once(const FrameHeader& h,
                                                            std::size_t picture,
                                                            std::size_t threads);

// Bytes of the header plus the unit offset table: what a frame must at
// least hold before its units can be located.
std::uint64_t table_end(const FrameHeader& h);

}  // namespace frame
}  // namespace zinvo
