// The thread-local UnitScratch slot and its growth rule.
#include "zinvo/codec/scratch.hpp"

#include <cassert>
#include <memory>

namespace zinvo {
namespace {

// Each thread owns one slot; its scratch stays null until init_codec_scratch first runs there.
struct Slot {
  std::unique_ptr<UnitScratch> scratch;
  bool borrowed = false;
};
thread_local Slot t_slot;

template <class V>
void extend(V& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

template <class V>
std::size_t cap_bytes(const V& v) {
  return v.capacity() * sizeof(typename V::value_type);
}

}  // namespace

// Buffers lengthen but are not shortened here. One row beyond the request is added: stride 64 and
// 10 rows give 704 samples per plane.
void UnitScratch::grow(std::size_t stride, std::size_t rows) {
  const std::size_t n = (rows + 1) * stride;
  for (auto* p : {&plane, &next, &low_rows, &high_rows, &band0, &band1, &band2}) extend(*p, n);
  extend(even_row, stride);
  extend(odd_row, stride);
  // A longer stream_a keeps its extra entries, while stream_b is brought to exactly six.
  if (stream_a.size() < 6) stream_a.resize(6);
  if (stream_b.size() != 6) stream_b.resize(6);
}

// Counts capacity, not size, because reserved memory is what the lease's keep limit has to bound.
std::size_t UnitScratch::bytes() const {
  std::size_t total = 0;
  for (const auto* p : {&plane, &next, &low_rows, &high_rows, &band0, &band1, &band2, &even_row, &odd_row})
    total += cap_bytes(*p);
  total += cap_bytes(widths_prev) + cap_bytes(widths_cur);
  for (const auto& s : stream_a) total += s.capacity();
  for (const auto& s : stream_b) total += s.capacity();
  return total;
}

// Assigning a fresh object drops the capacities too; clearing the vectors would keep their memory.
void UnitScratch::release() { *this = UnitScratch{}; }

UnitScratch& init_codec_scratch() {
  if (!t_slot.scratch) t_slot.scratch = std::make_unique<UnitScratch>();
  return *t_slot.scratch;
}

ScratchLease::ScratchLease() : scratch_(&init_codec_scratch()) {
  assert(!t_slot.borrowed && "unit scratch borrowed twice on one thread");
  t_slot.borrowed = true;
}

// An oversized scratch is emptied but its object stays in the slot, so the next lease must grow it
// again.
ScratchLease::~ScratchLease() {
  if (scratch_->bytes() > kScratchKeepBytes) scratch_->release();
  t_slot.borrowed = false;
}

}  // namespace zinvo
