// The shared pool's width. oneTBB counts the thread that starts parallel work
// as one of the `max_allowed_parallelism` threads, so a width of N gives
// exactly N threads working at once.
#include "zinvo/codec/pool.hpp"

#include <memory>
#include <mutex>
#include <tbb/global_control.h>

namespace zinvo::pool {
namespace {
std::mutex g_mutex;
std::unique_ptr<tbb::global_control> g_control;
}  // namespace

void set_threads(std::size_t threads) {
  std::lock_guard lock(g_mutex);
  g_control.reset();
  if (threads > 0)
    g_control = std::make_unique<tbb::global_control>(
        tbb::global_control::max_allowed_parallelism, threads);
}

std::size_t threads() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

}  // namespace zinvo::pool
