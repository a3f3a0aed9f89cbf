// UnitScratch: the per-thread working memory of the unit encoder and decoder
// (planes, rows, group widths and the chunk streams), reused from unit to unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zinvo {

struct UnitScratch {
  // Seven planes of at least (rows + 1) x stride values each.
  std::vector<std::int16_t> plane, next, low_rows, high_rows, band0, band1, band2;
  // Two single rows of at least `stride` values.
  std::vector<std::int16_t> even_row, odd_row;
  // Group widths of the previous and current band row.
  std::vector<std::uint8_t> widths_prev, widths_cur;
  // Streams A and B of chunks 0..L; 6 entries once grown.
  std::vector<std::vector<std::uint8_t>> stream_a, stream_b;

  // Extends the arrays for a unit of `stride` and `rows`; never shrinks.
  void grow(std::size_t stride, std::size_t rows);

  // Bytes currently held by all arrays (capacities).
  std::size_t bytes() const;
  // Releases every array.
  void release();
};

// Row stride of a unit of width w: w rounded up to a multiple of 16, plus 16.
constexpr std::size_t unit_stride(std::size_t w) { return ((w + 15) & ~std::size_t{15}) + 16; }

// Bytes that the seven planes and two rows of a w x h unit need.
constexpr std::size_t unit_scratch_bytes(std::size_t w, std::size_t h) {
  const std::size_t stride = unit_stride(w);
  return (7 * (h + 1) * stride + 2 * stride) * sizeof(std::int16_t);
}

// A thread keeps at most this much scratch between units; a unit that needed
// more releases it when it ends. 64 MiB covers a single-tile 4K picture.
inline constexpr std::size_t kScratchKeepBytes = std::size_t{64} << 20;

// Creates the calling thread's scratch (empty) on first use; it is released
// at thread exit.
UnitScratch& init_codec_scratch();

// Exclusive borrow of the calling thread's scratch for one unit. Borrowing
// twice on one thread is a programming error (asserted). On release, scratch
// above kScratchKeepBytes is given back.
class ScratchLease {
 public:
  ScratchLease();
  ~ScratchLease();
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  UnitScratch& operator*() const { return *scratch_; }
  UnitScratch* operator->() const { return scratch_; }

 private:
  UnitScratch* scratch_;
};

}  // namespace zinvo
