// The process-wide work-stealing thread pool (oneTBB) that runs all
// data-parallel work: codec tiles and units, thumbnails, scene statistics.
#pragma once

#include <cstddef>

namespace zinvo::pool {

// Fixes the pool width to exactly `threads` threads (0 keeps oneTBB's default,
// one per core). Call once, before any parallel work; later calls replace it.
void set_threads(std::size_t threads);

// The number of threads the pool runs parallel work on.
std::size_t threads();

}  // namespace zinvo::pool
