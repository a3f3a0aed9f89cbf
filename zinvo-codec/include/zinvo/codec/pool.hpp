// The process-wide work-stealing thread pool (oneTBB) that runs all
// data-parallel work: codec tiles and units, thumbnails, scene statistics.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace zinvo::pool {

// Fixes the pool width to exactly `threads` threads (0 keeps oneTBB's default,
// one per core). Call once, before any parallel work; later calls replace it.
// The worker threads, once started, stay (asleep between parallel work)
// until the width is replaced.
void set_threads(std::size_t threads);

// The number of threads the pool runs parallel work on.
std::size_t threads();

// Starts every worker thread of the width set_threads fixed now, all at
// once, rather than one by one as parallel work first needs them, so no
// later work starts a thread. Waits until each of them has run (or, when
// oneTBB gives the pool fewer, until none has come for a few seconds).
// A thread the system will not start (its limits on threads or memory)
// gives the failure's text, "pthread_create has failed: {reason}"; the
// worker that tried to start it is then held for good, so the process is
// to end rather than go on. Nothing to do for the default width.
std::expected<void, std::string> start_threads();

}  // namespace zinvo::pool
