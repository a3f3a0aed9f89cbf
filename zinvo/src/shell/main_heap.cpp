// The start-up heap: a large, huge-page heap while the window, the GL
// driver and the first frame are set up, then glibc's default top pad.
//
// Fixing the mmap threshold also stops glibc from moving its trim threshold,
// which would stay at 128 KiB: every frame that frees a few megabytes at the
// top of the heap (the GL driver's per-frame buffers, textures let go) would
// give them back to the system and fault them in again the next frame, with
// a flush of every processor's TLB each time. The trim threshold is set with
// it, to the start pad: the pad, marked for huge pages, stays the heap's
// working space after start-up (the frame cache fills it while playing, a
// fault every 2 MiB instead of every 4 KiB), and only free space beyond it
// at the top goes back to the system.
//
// Every thread allocates from the one main heap. glibc otherwise gives a
// thread that finds the heap's lock taken a heap of its own (an arena, up to
// eight a processor), and the free space at the top of such a heap goes back
// to the system only once it is larger than the trim threshold: never, with
// the threshold above, and malloc_trim does not take it either. An export's
// encoders start a few dozen threads, each set landing on heaps the last set
// left at their high-water marks, so that every export left more behind (a
// six-second 720p AV1 export about 100 MiB more, without end). From the one
// heap, what an export frees goes back when the export ends (the export
// job's malloc_trim). Small blocks still come from each thread's own cache
// without the lock.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "zinvo/app/main.hpp"

namespace zinvo {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Blocks below this come from the heap: glibc's own ceiling for its moving
// threshold (4 MiB times the size of a long on 64-bit systems).
constexpr int kHeapBlockLimit = 32 << 20;
// Enough for what the start-up allocates; untouched pages cost nothing.
constexpr int kStartPad = 256 << 20;
// The free space at the top of the heap kept from the system.
constexpr int kTrimThreshold = kStartPad;
// glibc's default top pad.
constexpr int kDefaultPad = 128 << 10;

}  // namespace

void share_one_heap() { (void)mallopt(M_ARENA_MAX, 1); }

void reserve_start_heap() {
  if (mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit) == 0 ||
      mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 0 || mallopt(M_TOP_PAD, kStartPad) == 0) {
    return;
  }
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // A block larger than the young heap's free top makes it grow by the pad
  // now; freed, it leaves the pad in place. The volatile pointer keeps the
  // compiler from leaving the pair out.
  void* volatile block = std::malloc(std::size_t{4} << 20);
  std::free(block);
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t lo = (before + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t hi = after & ~(kHugePage - 1);
  if (after > before && hi > lo) {
    (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  }
}

void end_start_heap() { (void)mallopt(M_TOP_PAD, kDefaultPad); }

}  // namespace zinvo
