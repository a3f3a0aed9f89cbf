// Bit writer finish, reader seek, PDEP and the bounded group decoder.
#include "zinvo/codec/bits.hpp"

#include <algorithm>
#include <bit>
#include <immintrin.h>

namespace zinvo::bits {

// Drains the bit writer, positions the reader at a bit address and expands coefficient groups.
// Bits run from the low end of each byte. unpack_coeff_groups takes four magnitudes per group from
// stream A at that group's width, places them in 16-bit lanes, then reads a sign from stream B for
// each non-zero lane. The two bit positions advance separately and are returned, so a caller can
// continue from them.
void BitWriter::finish() {
  while (count_ > 0) {
    out_->push_back(static_cast<std::uint8_t>(acc_));
    acc_ >>= 8;
    count_ = count_ > 8 ? count_ - 8 : 0;
  }
  acc_ = 0;
}

void BitReader::seek(std::size_t bit) {
  pos = bit >> 3;
  buf = 0;
  count = 0;
  refill_bits(*this);
  take(static_cast<unsigned>(bit & 7));
}

__attribute__((target("bmi2"))) std::uint64_t pdep_u64(std::uint64_t src, std::uint64_t mask) {
  return _pdep_u64(src, mask);
}

std::uint64_t pdep_soft(std::uint64_t src, std::uint64_t mask) {
  std::uint64_t out = 0;
  // Each mask bit, lowest first, takes the next bit of src: src 0b101 with mask 0b11010 gives
  // 0b10010.
  for (std::uint64_t bit = 1; mask != 0; bit <<= 1) {
    const std::uint64_t low = mask & (0 - mask);
    if (src & bit) out |= low;
    mask &= mask - 1;
  }
  return out;
}

namespace {

// Two lanes of w bits from the 2w low bits of `bits`, in lanes 0 and 1.
inline std::uint64_t spread_two(std::uint64_t bits, unsigned w, bool use_pdep) {
  if (use_pdep) return pdep_u64(bits, PDEP_MASKS[w] & 0xFFFFFFFFu);
  const std::uint64_t m = (std::uint64_t{1} << w) - 1;
  return (bits & m) | ((bits >> w) & m) << 16;
}

}  // namespace

BitPositions unpack_coeff_groups(std::span<const std::uint8_t> stream_a, std::size_t a_bit,
                                 std::span<const std::uint8_t> stream_b, std::size_t b_bit,
                                 std::span<const std::uint8_t> widths, std::span<std::int16_t> out,
                                 bool use_pdep) {
  const std::size_t groups = std::min(widths.size(), out.size() / 4);
  for (std::size_t g = 0; g < groups; ++g) {
    const unsigned w = widths[g] & 15;
    std::uint64_t lanes = 0;
    if (w != 0) {
      const std::uint64_t lo = load_le64_bounded(stream_a, a_bit >> 3) >> (a_bit & 7);
      // Four 15-bit values take 60 bits, but a load shifted by up to 7 keeps only 57, so each pair
      // gets its own load.
      const std::size_t a2 = a_bit + 2 * w;
      const std::uint64_t hi = load_le64_bounded(stream_a, a2 >> 3) >> (a2 & 7);
      lanes = spread_two(lo, w, use_pdep) | spread_two(hi, w, use_pdep) << 32;
      a_bit += 4 * w;
    }
    unsigned m = 0;
    for (unsigned k = 0; k < 4; ++k)
      if ((lanes >> (16 * k)) & 0xFFFF) m |= 1u << k;
    if (m != 0) {
      const unsigned s = static_cast<unsigned>((load_le64_bounded(stream_b, b_bit >> 3) >> (b_bit & 7)) & 15);
      const std::uint64_t neg = SIGN_TABLE[(s << 4) | m];
      // Two's complement of the marked lanes: (~x + 1) never carries out of a
      // lane because the lane is non-zero.
      lanes = (lanes ^ neg) + (neg & 0x0001000100010001ull);
      // Four sign bits are peeked at, but only one per non-zero lane is consumed: m = 5 advances
      // by 2.
      b_bit += static_cast<unsigned>(std::popcount(m));
    }
    for (unsigned k = 0; k < 4; ++k)
      out[4 * g + k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lanes >> (16 * k)));
  }
  return {a_bit, b_bit};
}

}  // namespace zinvo::bits
