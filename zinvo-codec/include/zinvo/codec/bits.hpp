// Bit streams of the coefficient coder: the writer, the stream A reader, the
// bounded 64-bit load, the spreading of four group magnitudes into 16-bit
// lanes (with PDEP or shifts) and the bounded group decoder. Every stream is
// least-significant-bit first. Readers never look outside their stream:
// bytes at or past its end read as zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace zinvo::bits {

// Appends fields to a byte vector through a 64-bit accumulator, 32 bits at a time.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(&out) {}

  // Writes the low `len` bits of `value` (len 0..64; value has no bits at or
  // above len).
  void write(std::uint64_t value, unsigned len) {
    if (len > 32) {
      write32(static_cast<std::uint32_t>(value), 32);
      write32(static_cast<std::uint32_t>(value >> 32), len - 32);
    } else {
      write32(static_cast<std::uint32_t>(value), len);
    }
  }
  // Appends the pending bits as whole bytes, the last padded with zeros.
  void finish();

 private:
  void write32(std::uint32_t value, unsigned len) {
    acc_ |= std::uint64_t{value} << count_;
    count_ += len;
    if (count_ >= 32) {
      const std::uint32_t word = static_cast<std::uint32_t>(acc_);
      const std::uint8_t b[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                 static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
      out_->insert(out_->end(), b, b + 4);
      acc_ >>= 32;
      count_ -= 32;
    }
  }

  std::vector<std::uint8_t>* out_;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;  // pending bits, 0..31 between writes
};

// Reads stream A through a 64-bit buffer. `pos` is the next byte to load;
// bits are taken from the low end of `buf`.
struct BitReader {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;  // the stream's length in bytes
  std::size_t pos = 0;
  std::uint64_t buf = 0;
  unsigned count = 0;

  BitReader() = default;
  explicit BitReader(std::span<const std::uint8_t> stream) : data(stream.data()), size(stream.size()) {}

  // Bits consumed since the stream's start.
  std::size_t consumed() const { return pos * 8 - count; }
  // Takes `n` (0..57) bits; the caller has refilled since at least n are held.
  std::uint64_t take(unsigned n) {
    const std::uint64_t v = n == 0 ? 0 : buf & (~std::uint64_t{0} >> (64 - n));
    buf = n >= 64 ? 0 : buf >> n;
    count -= n;
    return v;
  }
  // Moves to bit position `bit` from the stream's start and refills.
  void seek(std::size_t bit);
};

// Loads bytes one at a time above the bits held while 56 or fewer are held,
// leaving 57..64 bits; past the stream's end the bytes are zero.
inline void refill_bits(BitReader& r) {
  while (r.count <= 56) {
    const std::uint64_t byte = r.pos < r.size ? r.data[r.pos] : 0;
    r.buf |= byte << r.count;
    r.count += 8;
    ++r.pos;
  }
}

// 8 bytes little-endian from byte `pos` of `stream`; bytes at or past the
// stream's end read as zero.
inline std::uint64_t load_le64_bounded(std::span<const std::uint8_t> stream, std::size_t pos) {
  std::uint64_t v = 0;
  if (pos < stream.size() && stream.size() - pos >= 8) {
    std::memcpy(&v, stream.data() + pos, 8);  // x86-64 is little-endian
    return v;
  }
  for (std::size_t i = 0; i < 8 && pos + i < stream.size(); ++i)
    v |= std::uint64_t{stream[pos + i]} << (8 * i);
  return v;
}

// Entry c holds 2^c - 1 in each of four 16-bit lanes.
inline constexpr std::array<std::uint64_t, 16> PDEP_MASKS = [] {
  std::array<std::uint64_t, 16> t{};
  for (unsigned c = 0; c < 16; ++c) {
    const std::uint64_t lane = (std::uint64_t{1} << c) - 1;
    t[c] = lane | lane << 16 | lane << 32 | lane << 48;
  }
  return t;
}();

// Entry (s << 4) | m: 0xFFFF in lane k when bit k of m is set and the sign bit
// that falls to lane k is 1 (sign bits go to the set lanes of m in increasing
// order, the first bit of s to the lowest set lane).
inline constexpr std::array<std::uint64_t, 256> SIGN_TABLE = [] {
  std::array<std::uint64_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned m = i & 15, s = i >> 4;
    unsigned next = 0;
    std::uint64_t v = 0;
    for (unsigned k = 0; k < 4; ++k) {
      if (!((m >> k) & 1)) continue;
      if ((s >> next) & 1) v |= std::uint64_t{0xFFFF} << (16 * k);
      ++next;
    }
    t[i] = v;
  }
  return t;
}();

// The processor's parallel bit deposit. Only call when PDEP mode is 2 (the
// processor has BMI2).
std::uint64_t pdep_u64(std::uint64_t src, std::uint64_t mask);
// The same deposit computed bit by bit, for any processor.
std::uint64_t pdep_soft(std::uint64_t src, std::uint64_t mask);

// Spreads the 4w-bit field `bits` into four 16-bit lanes of w bits each
// (lane k = bits k*w .. k*w + w - 1), with PDEP when `use_pdep`.
inline std::uint64_t spread_lanes_shift(std::uint64_t bits, unsigned w) {
  const std::uint64_t m = (std::uint64_t{1} << w) - 1;
  return (bits & m) | ((bits >> w) & m) << 16 | ((bits >> (2 * w)) & m) << 32 | ((bits >> (3 * w)) & m) << 48;
}

struct BitPositions {
  std::size_t a = 0;  // bit position in stream A
  std::size_t b = 0;  // bit position in stream B
};

// The bounded group decoder: for each group g (as many as `widths` and
// `out` / 4 hold) of width widths[g], reads 4w magnitude bits from stream A
// at a_bit and one sign bit per non-zero lane from stream B at b_bit, and
// stores the four signed lanes to out[4g..4g+3]. Returns the new positions.
BitPositions unpack_coeff_groups(std::span<const std::uint8_t> stream_a, std::size_t a_bit,
                                 std::span<const std::uint8_t> stream_b, std::size_t b_bit,
                                 std::span<const std::uint8_t> widths, std::span<std::int16_t> out,
                                 bool use_pdep);

}  // namespace zinvo::bits
