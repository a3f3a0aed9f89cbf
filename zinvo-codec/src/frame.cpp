// Coded frame layout, whole-frame encoding and decoding on the shared pool,
// and the reusable decoded picture.
//
// Layout: header (28 + 12L bytes), 3T + 1 u32 unit offsets, unit payloads.
// A unit is L + 1 LEB128 chunk lengths, then the chunks; a chunk is a LEB128
// length n, n bytes of stream A and the rest as stream B.
#include "zinvo/codec/frame.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "kernels.hpp"
#include "zinvo/codec/pool.hpp"
#include "zinvo/codec/scratch.hpp"
#include "zinvo/codec/simd.hpp"

namespace zinvo {
namespace {

// Little-endian read of p[0] and p[1]. The caller must have checked that both bytes exist.
std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t rd32(const std::uint8_t* p) {
  // Each byte is widened to 32 bits before it is shifted, because shifting a promoted int left by
  // 24 could reach its sign bit.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void put16(std::vector<std::uint8_t>& o, std::uint16_t v) {
  o.push_back(static_cast<std::uint8_t>(v));
  o.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// LEB128, low seven bits first, with the top bit set on each byte but the last. 300 becomes 0xAC
// 0x02, and 0 still takes one byte.
void put_varint(std::vector<std::uint8_t>& o, std::uint64_t v) {
  while (v >= 0x80) {
    o.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  o.push_back(static_cast<std::uint8_t>(v));
}
// Must agree with put_varint byte for byte, since encode_unit writes chunk lengths before the
// chunks themselves. 127 takes one byte and 128 takes two.
std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Divides by 2^s rounding up, so a non-zero size never shrinks to zero: 1081 at s = 3 gives 1088
// >> 3 = 136.
std::size_t ceil_shift(std::size_t v, unsigned s) { return (v + (std::size_t{1} << s) - 1) >> s; }

// Plane sizes of a format at reduction r.
std::array<std::pair<std::size_t, std::size_t>, 3> plane_sizes_at(const FrameFormat& f, unsigned r) {
  // One rounded-up shift equals r rounded-up halvings, which is how decode_unit_body derives its
  // level sizes: 13 at r = 2 gives 4, as does 13 to 7 to 4. Chroma is reduced from its own full
  // size, not from the reduced luma.
  const std::pair<std::size_t, std::size_t> y{ceil_shift(f.width, r), ceil_shift(f.height, r)};
  const std::pair<std::size_t, std::size_t> c{ceil_shift(f.chroma_width(), r), ceil_shift(f.chroma_height(), r)};
  return {y, c, c};
}

// Scratch a frame's decode needs: the largest unit is the top-left luma one.
std::size_t max_unit_scratch(const FrameHeader& h) {
  // A tile may be larger than the frame, and unit_rect clips it, so scratch is sized from the
  // smaller of the two. A 512-wide tile on a 100-wide frame counts as 100.
  const std::size_t w = std::min<std::size_t>(h.tile_w, h.format.width);
  const std::size_t hh = std::min<std::size_t>(h.tile_h, h.format.height);
  return unit_scratch_bytes(w, hh);
}

}  // namespace

namespace frame {

// Divides what the picture leaves of kMaxDecodeBytes by the scratch of the largest unit, then caps
// the result by the unit and thread counts. With room for 1000 bytes, 300 per unit, 12 units and 8
// threads, the answer is 3. A frame for which not even one unit fits is refused.
std::expected<std::size_t, CodecError> decode_units_at_once(const FrameHeader& h,
                                                            std::size_t picture,
                                                            std::size_t threads) {
  const auto too_large = [] {
    return std::unexpected(CodecError::unsupported("frame too large to decode"));
  };
  const std::size_t scratch = max_unit_scratch(h);
  if (scratch > kMaxUnitScratchBytes) return too_large();
  // The picture is compared first so that the subtraction cannot wrap around.
  if (picture > kMaxDecodeBytes || scratch > kMaxDecodeBytes - picture) return too_large();
  const frame::TileGrid grid = frame::tile_grid(h.format, h.tile_w, h.tile_h);
  const std::size_t fit = (kMaxDecodeBytes - picture) / scratch;  // at least 1 here
  return std::min({grid.units(), std::max<std::size_t>(1, threads), fit});
}

}  // namespace frame

namespace {

// Units decoded at once on the shared pool for this frame.
std::expected<std::size_t, CodecError> check_decode_memory(const FrameHeader& h,
                                                           std::size_t picture) {
  return frame::decode_units_at_once(h, picture, pool::threads());
}

}  // namespace

// ---------------------------------------------------------------- header

std::expected<FrameHeader, CodecError> FrameHeader::parse(std::span<const std::uint8_t> b) {
  // 24 bytes cover the fields at fixed offsets, including L. The full header length depends on L
  // and is checked once L is known.
  if (b.size() < 24) return std::unexpected(CodecError::truncated());
  if (std::memcmp(b.data(), "ZNV1", 4) != 0) return std::unexpected(CodecError::bad_magic());
  if (b[4] != 1) return std::unexpected(CodecError::unsupported("frame version"));
  if (b[5] > 2) return std::unexpected(CodecError::corrupt("chroma"));
  if (b[6] < 8 || b[6] > 10) return std::unexpected(CodecError::unsupported("bit depth"));
  const unsigned L = b[7];
  // The upper limit of 5 also bounds the six-entry arrays in decode_unit_body, which hold L + 1
  // chunks and level sizes.
  if (L == 0 || L > 5) return std::unexpected(CodecError::corrupt("levels"));
  const std::uint32_t width = rd32(&b[8]), height = rd32(&b[12]);
  if (width == 0 || width > 32768 || height == 0 || height > 32768)
    return std::unexpected(CodecError::corrupt("dimensions"));
  const std::uint16_t tw = rd16(&b[16]), th = rd16(&b[18]);
  // Tile sides are multiples of 2^(L+1), so a side halved for chroma still divides evenly by 2^L.
  // Unit origins can then be shifted down by any reduction up to L without a remainder. For L = 3,
  // sides must be multiples of 16.
  const unsigned align = 1u << (L + 1);
  if (tw == 0 || th == 0 || tw % align != 0 || th % align != 0) return std::unexpected(CodecError::corrupt("tile size"));
  const std::size_t len = 28 + 12 * L;
  if (b.size() < len) return std::unexpected(CodecError::truncated());
  FrameHeader h;
  h.format = {width, height, b[6], static_cast<Chroma>(b[5])};
  // Entries past the 3L + 1 read below keep the value 1, so unused steps are not zero.
  h.luma_steps.fill(1);
  h.chroma_steps.fill(1);
  // Two tables of n u16 steps follow byte 24, luma first. For L = 2, n is 7: luma fills bytes 24
  // to 37, chroma 38 to 51, and the header ends at 52, which is 28 + 12 * 2.
  const std::size_t n = 3 * L + 1;
  for (std::size_t i = 0; i < n; ++i) {
    h.luma_steps[i] = rd16(&b[24 + 2 * i]);
    h.chroma_steps[i] = rd16(&b[24 + 2 * n + 2 * i]);
    if (h.luma_steps[i] == 0) return std::unexpected(CodecError::corrupt("step"));
  }
  for (std::size_t i = 0; i < n; ++i)
    if (h.chroma_steps[i] == 0) return std::unexpected(CodecError::corrupt("step"));
  h.tile_w = tw;
  h.tile_h = th;
  h.levels = static_cast<std::uint8_t>(L);
  h.rb = b[20];
  h.header_len = len;
  return h;
}

namespace frame {

// Reads one LEB128 integer of at most ten bytes and moves pos past the bytes consumed. On failure
// pos may already have advanced, so callers give up on the unit instead of retrying.
std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t> bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (pos >= bytes.size()) return std::nullopt;
    const std::uint8_t byte = bytes[pos++];
    if (i == 9) {
      // The tenth byte carries only bit 63 and must end the integer.
      if (byte & 0x80) return std::nullopt;
      return value | std::uint64_t{byte & 1u} << 63;
    }
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if (!(byte & 0x80)) return value;
  }
  return std::nullopt;
}

// Rounds up, so a partial tile at the right or bottom edge counts as a whole one: width 100 with
// 64-wide tiles gives two columns.
TileGrid tile_grid(const FrameFormat& f, std::size_t tile_w, std::size_t tile_h) {
  return {(f.width + tile_w - 1) / tile_w, (f.height + tile_h - 1) / tile_h};
}

UnitRect unit_rect(const FrameFormat& f, std::size_t tile_w, std::size_t tile_h, const TileGrid& grid,
                   std::size_t u) {
  // Units run tile by tile in row order, with luma, Cb and Cr of a tile next to each other. Unit 7
  // is plane 1 of tile 2.
  const std::size_t t = u / 3, p = u % 3;
  const std::size_t col = t % grid.tiles_x, row = t / grid.tiles_x;
  std::size_t tw = tile_w, th = tile_h, pw = f.width, ph = f.height;
  if (p != 0) {
    tw >>= chroma_shift_x(f.chroma);
    th >>= chroma_shift_y(f.chroma);
    pw = f.chroma_width();
    ph = f.chroma_height();
  }
  UnitRect r;
  r.x0 = col * tw;
  r.y0 = row * th;
  // Tiles in the last column or row are cut at the plane edge. For luma width 100 and tile width
  // 64, column 1 starts at 64 and is 36 wide.
  r.w = std::min(tw, pw - r.x0);
  r.h = std::min(th, ph - r.y0);
  r.plane_w = pw;
  r.plane_h = ph;
  return r;
}

// Offset just past the unit table, where the payload starts. Decoders compare it with the input
// size before allocating, since a few header bytes can ask for a huge table: 32768 by 32768 with 4
// by 4 tiles needs over 800 million bytes of offsets.
std::uint64_t table_end(const FrameHeader& h) {
  const TileGrid g = tile_grid(h.format, h.tile_w, h.tile_h);
  return h.header_len + 4 * (std::uint64_t{g.units()} + 1);
}

// ---------------------------------------------------------------- encoding

namespace {

bool planes_large_enough(const FrameFormat& f, const SourcePlanes& src) {
  const std::size_t W = f.width, H = f.height, cw = f.chroma_width(), ch = f.chroma_height();
  const auto fits = [](std::size_t len, std::size_t rows, std::size_t stride, std::size_t width) {
    // len >= (rows - 1) * stride + width, without overflow.
    if (rows == 0) return true;
    // Dividing first shows that the product plus width fits in size_t, so the next line cannot
    // wrap. A zero stride is exempt because it would divide by zero.
    if (stride != 0 && rows - 1 > (SIZE_MAX - width) / stride) return false;
    // The last row needs only its width, not a full stride, so a buffer without trailing padding
    // is accepted.
    return len >= (rows - 1) * stride + width;
  };
  return std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SourcePlanes::Planar8> || std::is_same_v<T, SourcePlanes::Planar16>) {
          return fits(v.planes[0].size(), H, v.strides[0], W) && fits(v.planes[1].size(), ch, v.strides[1], cw) &&
                 fits(v.planes[2].size(), ch, v.strides[2], cw);
        } else {
          // The remaining source kinds carry an interleaved uv plane and are accepted for 4:2:0
          // only. One uv row holds a Cb and Cr pair for every two luma columns, so an odd width
          // rounds up to even: W = 5 needs 6 entries, and H = 5 needs 3 rows.
          if (f.chroma != Chroma::C420) return false;
          return fits(v.y.size(), H, v.y_stride, W) && fits(v.uv.size(), (H + 1) / 2, v.uv_stride, (W + 1) & ~std::size_t{1});
        }
      },
      src.planes);
}

// Outcome of one unit: either its coded bytes, or an error with bytes left empty. Errors travel as
// values because the parallel loop body cannot return them.
struct UnitResult {
  std::vector<std::uint8_t> bytes;
  std::optional<CodecError> error;
};

// Codes one tile of one plane. The scratch is grown for the clipped rectangle, the samples are
// imported into s.plane, the kernel fills the two streams per chunk, and these are then framed
// into bytes. Both kernels must receive the same stride. The scratch belongs to the lease, so the
// result is copied out before returning.
UnitResult encode_unit(const CodecParams& params, const SourcePlanes& src, const TileGrid& grid, std::size_t u) {
  ScratchLease lease;
  UnitScratch& s = *lease;
  const UnitRect r = unit_rect(params.format, params.tile_w, params.tile_h, grid, u);
  const std::size_t stride = unit_stride(r.w);
  s.grow(stride, r.h);
  const UnitKernels& k = unit_kernels(kernel_level());
  const unsigned p = static_cast<unsigned>(u % 3);
  k.import_unit(src, params.format.depth, p, r.x0, r.y0, r.w, r.h, s.plane.data(), s.plane.size(), stride);
  UnitResult out;
  if (auto e = k.encode_unit(params, p != 0, r.w, r.h, stride, s); !e) {
    out.error = e.error();
    return out;
  }
  const unsigned L = params.levels;
  std::size_t total = 0;
  for (unsigned c = 0; c <= L; ++c) {
    // A chunk's length includes the prefix that gives the size of stream A. With 200 bytes in A
    // and 50 in B, the prefix takes 2 bytes and the chunk 252, and its own length entry adds 2
    // more.
    const std::size_t len = varint_size(s.stream_a[c].size()) + s.stream_a[c].size() + s.stream_b[c].size();
    total += varint_size(len) + len;
  }
  out.bytes.reserve(total);
  // All L + 1 lengths come before the first chunk, matching the order in which decode_unit_body
  // reads them.
  for (unsigned c = 0; c <= L; ++c)
    put_varint(out.bytes, varint_size(s.stream_a[c].size()) + s.stream_a[c].size() + s.stream_b[c].size());
  for (unsigned c = 0; c <= L; ++c) {
    put_varint(out.bytes, s.stream_a[c].size());
    out.bytes.insert(out.bytes.end(), s.stream_a[c].begin(), s.stream_a[c].end());
    out.bytes.insert(out.bytes.end(), s.stream_b[c].begin(), s.stream_b[c].end());
  }
  return out;
}

// A frame's units coded on the pool, in unit order, and the bytes of their
// payload.
struct CodedUnits {
  std::vector<UnitResult> results;
  // Below 2^32 whenever code_units succeeds, which put_head relies on when it sums sizes in 32
  // bits.
  std::uint64_t payload = 0;
};

std::expected<CodedUnits, CodecError> code_units(const CodecParams& params, const SourcePlanes& planes) {
  if (!planes_large_enough(params.format, planes))
    return std::unexpected(CodecError::unsupported("source planes too small for the format"));
  const TileGrid grid = tile_grid(params.format, params.tile_w, params.tile_h);
  const std::size_t units = grid.units();
  CodedUnits coded;
  // The slots exist before the loop starts and each unit writes only its own, so the tasks need no
  // lock and unit order holds whatever the scheduling.
  coded.results.resize(units);
  std::vector<UnitResult>& results = coded.results;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, units), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t u = range.begin(); u != range.end(); ++u) results[u] = encode_unit(params, planes, grid, u);
  });
  for (const UnitResult& r : results) {
    if (r.error) return std::unexpected(*r.error);  // lowest unit first: independent of scheduling
    coded.payload += r.bytes.size();
  }
  // Table entries are u32 and the last one is the payload size itself, so that total must fit as
  // well.
  if (coded.payload >= (std::uint64_t{1} << 32))
    return std::unexpected(CodecError::unsupported("coded frame too large"));
  return coded;
}

// Bytes of the header and unit offset table before the payload.
std::size_t head_size(const CodecParams& params, std::size_t units) {
  // Must match what put_head appends, as it sizes the reservations. Each step table takes 2 * (3L
  // + 1) bytes after the 24 fixed ones, giving 28 + 12L. With L = 3 and 12 units the sum is 28 +
  // 36 + 52 = 116.
  return 28 + 12 * std::size_t{params.levels} + 4 * (units + 1);
}

// Appends the frame header and the unit offset table.
void put_head(std::vector<std::uint8_t>& out, const CodecParams& params, const SourcePlanes& planes,
              const std::vector<UnitResult>& results) {
  const unsigned L = params.levels;
  out.insert(out.end(), {'Z', 'N', 'V', '1', 1});
  const bool semi = std::holds_alternative<SourcePlanes::Nv12>(planes.planes) ||
                    std::holds_alternative<SourcePlanes::P010>(planes.planes);
  // Semi-planar sources passed planes_large_enough only as 4:2:0, and their chroma byte is written
  // as 0.
  out.push_back(semi ? 0 : static_cast<std::uint8_t>(params.format.chroma));
  out.push_back(params.format.depth);
  out.push_back(static_cast<std::uint8_t>(L));
  put32(out, params.format.width);
  put32(out, params.format.height);
  put16(out, params.tile_w);
  put16(out, params.tile_h);
  out.push_back(params.rb);
  // Three zero bytes fill offsets 21 to 23 and put the step tables at 24, where parse looks for
  // them.
  out.push_back(0);
  put16(out, 0);
  for (unsigned i = 0; i < 3 * L + 1; ++i) put16(out, params.luma_steps[i]);
  for (unsigned i = 0; i < 3 * L + 1; ++i) put16(out, params.chroma_steps[i]);
  // Entry u is where unit u starts and entry u + 1 is where it ends, hence one entry more than
  // there are units. Sizes 10, 4 and 7 give 0, 10, 14, 21.
  std::uint32_t sum = 0;
  for (const UnitResult& r : results) {
    put32(out, sum);
    sum += static_cast<std::uint32_t>(r.bytes.size());
  }
  put32(out, sum);
}

}  // namespace

std::expected<void, CodecError> encode_frame(const CodecParams& params, const SourcePlanes& planes,
                                             std::vector<std::uint8_t>& out) {
  auto coded = code_units(params, planes);
  if (!coded) return std::unexpected(coded.error());
  // Cleared only after coding has succeeded, so a coding error leaves the caller's previous
  // contents in place.
  out.clear();
  out.reserve(head_size(params, coded->results.size()) + coded->payload);
  put_head(out, params, planes, coded->results);
  for (UnitResult& r : coded->results) {
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    // Swapping with an empty vector releases the unit's memory at once, which clear() would not
    // do. The coded units then shrink while the output fills.
    std::vector<std::uint8_t>().swap(r.bytes);
  }
  return {};
}

// Same bytes as encode_frame, but written to memory the caller supplies. The units are coded
// first, so room is called once with the exact size, and not at all if coding fails.
std::expected<std::size_t, CodecError> encode_frame_into(
    const CodecParams& params, const SourcePlanes& planes,
    const std::function<std::span<std::uint8_t>(std::size_t)>& room) {
  auto coded = code_units(params, planes);
  if (!coded) return std::unexpected(coded.error());
  std::vector<std::uint8_t> head;
  head.reserve(head_size(params, coded->results.size()));
  put_head(head, params, planes, coded->results);
  const std::size_t size = head.size() + coded->payload;
  const std::span<std::uint8_t> dst = room(size);
  // A larger span is fine and its tail stays untouched. A smaller one is refused before anything
  // is written to it.
  if (dst.size() < size) return std::unexpected(CodecError::unsupported("no room for the coded frame"));
  std::uint8_t* at = std::copy(head.begin(), head.end(), dst.data());
  for (UnitResult& r : coded->results) {
    at = std::copy(r.bytes.begin(), r.bytes.end(), at);
    std::vector<std::uint8_t>().swap(r.bytes);
  }
  return size;
}

// ---------------------------------------------------------------- decoding

namespace {

// Shared by all tasks of one frame. The header and destination are references, so they must
// outlive the parallel loop. Units write to separate rectangles of the destination; the mutex is
// for storing error.
struct DecodeState {
  const FrameHeader& header;
  TileGrid grid;
  unsigned r;
  std::span<const std::uint8_t> offsets;  // the raw offset table
  std::span<const std::uint8_t> payload;  // bytes after the offset table
  const PlanesMut& dst;
  // Width and height of each plane at reduction r, in samples rather than bytes.
  std::array<std::pair<std::size_t, std::size_t>, 3> sizes_r;
  std::mutex mutex;
  std::optional<CodecError> error;  // the last failure stored wins
};

// Decodes one unit in three stages: check its offsets and chunk framing, run the kernel in leased
// scratch, then store the reduced tile in its plane. Framing errors return before the unit takes
// scratch or touches the destination.
std::expected<void, CodecError> decode_unit_body(DecodeState& st, std::size_t u) {
  const FrameHeader& h = st.header;
  const unsigned L = h.levels;
  const std::uint32_t begin = rd32(&st.offsets[4 * u]), end = rd32(&st.offsets[4 * u + 4]);
  // Equal offsets pass here as an empty unit, which then fails as truncated when its first chunk
  // length is read.
  if (begin > end || end > st.payload.size()) return std::unexpected(CodecError::corrupt("unit offsets"));
  const std::span<const std::uint8_t> unit = st.payload.subspan(begin, end - begin);

  // Chunk framing: all L + 1 chunks are split and checked whatever r is.
  std::array<std::uint64_t, 6> lengths{};
  std::size_t pos = 0;
  for (unsigned k = 0; k <= L; ++k) {
    const auto v = read_varint(unit, pos);
    if (!v) return std::unexpected(CodecError::truncated());
    lengths[k] = *v;
  }
  std::array<entropy::ChunkSpan, 6> chunks{};
  for (unsigned k = 0; k <= L; ++k) {
    // Compared by subtraction because a length can be any 64-bit value and adding it to pos could
    // wrap. pos never exceeds the unit size, so the difference is valid.
    if (lengths[k] > unit.size() - pos) return std::unexpected(CodecError::truncated());
    const std::size_t chunk_end = pos + static_cast<std::size_t>(lengths[k]);
    std::size_t p = pos;
    // The view stops at the chunk's end, so a split length cannot run on into the next chunk, and
    // chunk_end - p below cannot go negative.
    const auto n = read_varint(unit.first(chunk_end), p);
    if (!n) return std::unexpected(CodecError::truncated());
    if (*n > chunk_end - p) return std::unexpected(CodecError::corrupt("chunk split"));
    const std::size_t a_len = static_cast<std::size_t>(*n);
    // Offsets are relative to the whole payload, which is what the kernel receives, not to the
    // unit. With begin = 100, a chunk of 10 bytes at pos 3 and n = 6 in one byte, A is 6 bytes at
    // 104 and B is 3 bytes at 110.
    chunks[k] = {begin + p, a_len, begin + p + a_len, chunk_end - p - a_len};
    pos = chunk_end;
  }

  // The scratch is grown only once the unit's framing holds together.
  ScratchLease lease;
  UnitScratch& s = *lease;
  const UnitRect rect = unit_rect(h.format, h.tile_w, h.tile_h, st.grid, u);
  const std::size_t stride = unit_stride(rect.w);
  s.grow(stride, rect.h);
  std::array<entropy::LevelSize, 6> sizes{};
  sizes[0] = {rect.w, rect.h};
  // Halves rounding up, so odd sides keep their extra sample: 13 becomes 7, then 4. Entry k is the
  // unit's size at reduction k.
  for (unsigned k = 1; k <= L; ++k) sizes[k] = {sizes[k - 1].w - sizes[k - 1].w / 2, sizes[k - 1].h - sizes[k - 1].h / 2};

  const UnitKernels& kern = unit_kernels(kernel_level());
  const unsigned p = static_cast<unsigned>(u % 3);
  if (auto e = kern.decode_unit(h, st.payload, std::span(chunks.data(), L + 1), p != 0, std::span(sizes.data(), L + 1),
                                st.r, stride, s);
      !e)
    return e;

  // Exact, since the tile alignment enforced by parse makes both origins multiples of 2^L and r is
  // at most L. Neighbouring reduced units therefore meet without gaps or overlap.
  const std::size_t x = rect.x0 >> st.r, y = rect.y0 >> st.r;
  const entropy::LevelSize out = sizes[st.r];
  if (x + out.w > st.sizes_r[p].first || y + out.h > st.sizes_r[p].second)
    return std::unexpected(CodecError::corrupt("unit outside plane"));
  const std::size_t b = st.dst.format == kSamples8 ? 1 : 2;
  const std::span<std::uint8_t> plane = p == 0 ? st.dst.y : p == 1 ? st.dst.cb : st.dst.cr;
  const std::size_t dstride = st.dst.strides[p];
  kern.store_tile(s.plane.data(), s.plane.size(), stride, out.w, out.h, h.format.depth,
                  plane.data() + y * dstride + x * b, dstride, st.dst.format);
  return {};
}

// Shared tail of both decode entry points; h must be the header parsed from these same bytes. It
// checks the destination, the table length and the memory limit before any unit runs.
std::expected<FrameHeader, CodecError> decode_checked(std::span<const std::uint8_t> bytes, unsigned r,
                                                      const PlanesMut& dst, const FrameHeader& h,
                                                      std::size_t picture) {
  // A reduction beyond the coded levels is treated as the smallest picture available: r = 9 on a
  // three-level frame decodes at 3. The indexing of sizes by r depends on this.
  r = std::min<unsigned>(r, h.levels);
  const auto sizes = plane_sizes_at(h.format, r);
  const std::size_t b = dst.format == kSamples8 ? 1 : 2;
  const std::span<std::uint8_t> planes[3] = {dst.y, dst.cb, dst.cr};
  for (int p = 0; p < 3; ++p) {
    const auto [w, hh] = sizes[p];
    const std::size_t row = w * b, stride = dst.strides[p];
    std::size_t need = 0;
    // Needs (rows - 1) * stride + row bytes, so the last row may lack padding. Heights are at
    // least 1 after parse and rounding up, so hh - 1 does not wrap.
    if (stride < row || __builtin_mul_overflow(hh - 1, stride, &need) || __builtin_add_overflow(need, row, &need) ||
        planes[p].size() < need)
      return std::unexpected(CodecError::unsupported("destination plane too small"));
  }
  if (bytes.size() < table_end(h)) return std::unexpected(CodecError::truncated());
  const auto at_once = check_decode_memory(h, picture);
  if (!at_once) return std::unexpected(at_once.error());

  const TileGrid grid = tile_grid(h.format, h.tile_w, h.tile_h);
  const std::size_t units = grid.units();
  const std::size_t table = h.header_len, payload_at = h.header_len + 4 * (units + 1);
  DecodeState st{
      h,     grid, r, bytes.subspan(table, 4 * (units + 1)), bytes.subspan(payload_at), dst,
      sizes, {},   {}};
  const auto run = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, units),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t u = range.begin(); u != range.end(); ++u) {
                          auto e = decode_unit_body(st, u);
                          if (!e) {
                            std::lock_guard lock(st.mutex);
                            // A unit lies wholly inside the frame once its offsets are
                            // checked, so running out of its bytes means damaged data.
                            st.error = e.error().kind == CodecError::Kind::Truncated
                                           ? CodecError::corrupt("unit data")
                                           : e.error();
                          }
                        }
                      });
  };
  // Large units on many threads would need more scratch than the limit
  // allows: fewer run at once, so the outcome never depends on the pool.
  if (*at_once < std::min(units, pool::threads())) {
    // The arena's concurrency caps how many units hold scratch together. execute runs the loop
    // inside it and returns when the loop is done, so reading st.error afterwards needs no lock.
    tbb::task_arena arena(static_cast<int>(*at_once));
    arena.execute(run);
  } else {
    run();
  }
  if (st.error) return std::unexpected(*st.error);
  return h;
}

}  // namespace

// For destinations owned by the caller. picture is the byte count charged against the decode limit
// along with the scratch; it is not worked out from dst.
std::expected<FrameHeader, CodecError> decode_frame(std::span<const std::uint8_t> bytes, unsigned r,
                                                    const PlanesMut& dst, std::size_t picture) {
  auto h = FrameHeader::parse(bytes);
  if (!h) return h;
  return decode_checked(bytes, r, dst, *h, picture);
}

}  // namespace frame

// ---------------------------------------------------------------- pictures

template <class Sample>
BasicPlanarFrame<Sample> BasicPlanarFrame<Sample>::create(FrameFormat format, unsigned shift) {
  BasicPlanarFrame f;
  f.plane_sizes = plane_sizes_at(format, shift);
  f.width = f.plane_sizes[0].first;
  f.height = f.plane_sizes[0].second;
  f.chroma = format.chroma;
  // Planes are stored without row padding, so a row's stride is the plane width.
  for (int p = 0; p < 3; ++p) f.planes[p].assign(f.plane_sizes[p].first * f.plane_sizes[p].second, Sample{0});
  return f;
}

template <class Sample>
std::expected<FrameHeader, CodecError> BasicPlanarFrame<Sample>::decode(std::span<const std::uint8_t> bytes,
                                                                        unsigned r, std::uint8_t format) {
  auto h = FrameHeader::parse(bytes);
  if (!h) return h;
  r = std::min<unsigned>(r, h->levels);
  const auto sizes = plane_sizes_at(h->format, r);
  // The existing buffers are reused when chroma and all plane sizes match, which spares an
  // allocation per frame in a sequence of equal pictures.
  const bool same = chroma == h->format.chroma && plane_sizes == sizes;
  // Refuse short or oversized frames before the picture is allocated.
  if (bytes.size() < frame::table_end(*h)) return std::unexpected(CodecError::truncated());
  std::size_t picture = 0;
  for (const auto& [w, hh] : sizes) picture += w * hh * sizeof(Sample);
  if (auto m = check_decode_memory(*h, picture); !m) return std::unexpected(m.error());
  // From here on the old picture is given up: a unit that fails later returns an error with the
  // planes already replaced or partly overwritten.
  if (!same) *this = create(h->format, r);
  PlanesMut dst;
  dst.y = {reinterpret_cast<std::uint8_t*>(planes[0].data()), planes[0].size() * sizeof(Sample)};
  dst.cb = {reinterpret_cast<std::uint8_t*>(planes[1].data()), planes[1].size() * sizeof(Sample)};
  dst.cr = {reinterpret_cast<std::uint8_t*>(planes[2].data()), planes[2].size() * sizeof(Sample)};
  for (int p = 0; p < 3; ++p) dst.strides[p] = plane_sizes[p].first * sizeof(Sample);
  // The format argument matters only for 16-bit storage; 8-bit frames ignore it and use kSamples8.
  dst.format = sizeof(Sample) == 1 ? kSamples8 : format;
  return frame::decode_checked(bytes, r, dst, *h, picture);
}

// The member templates are defined in this source file, so the two sample types are instantiated
// here for other translation units to link against.
template struct BasicPlanarFrame<std::uint8_t>;
template struct BasicPlanarFrame<std::uint16_t>;

}  // namespace zinvo
