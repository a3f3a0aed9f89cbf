// The shared pool's width. oneTBB counts the thread that starts parallel work
// as one of the `max_allowed_parallelism` threads, so a width of N gives
// exactly N threads working at once.
#include "zinvo/codec/pool.hpp"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zinvo::pool {
namespace {

std::mutex g_mutex;
std::unique_ptr<tbb::global_control> g_control;
// An arena of the width, alive for as long as the width holds: oneTBB's
// workers end with the last arena of the process and are started again for
// the next one, so with this one alive they are started once.
std::unique_ptr<tbb::task_arena> g_arena;
std::size_t g_width = 0;

// The threads of start_threads as they come: each waits until all of the
// width are there, a worker could not start another, or none has come for
// kNoNewThreadFor. A worker that cannot start another (oneTBB starts its
// workers from one another, where an exception can only end the process)
// leaves its failure here and waits for good.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t width = 0, count = 0;
  std::chrono::steady_clock::time_point last;
  std::optional<std::string> failure;
  std::thread::id starter;                   // the thread in start_threads
  std::terminate_handler before = nullptr;  // the handler start_threads replaced
};
Arrivals g_arrivals;

// How long start_threads waits for one more thread before it takes the
// ones that came for all oneTBB gives.
constexpr auto kNoNewThreadFor = std::chrono::seconds(5);

void arrive_and_wait() {
  Arrivals& a = g_arrivals;
  std::unique_lock lock(a.mutex);
  ++a.count;
  a.last = std::chrono::steady_clock::now();
  if (a.count >= a.width) a.changed.notify_all();
  for (;;) {
    if (a.count >= a.width || a.failure) return;
    const auto until = a.last + kNoNewThreadFor;
    if (a.changed.wait_until(lock, until) == std::cv_status::timeout &&
        a.last + kNoNewThreadFor <= std::chrono::steady_clock::now())
      return;
  }
}

[[noreturn]] void hold_failed_starter() {
  // The thread that waits for the others has no one to tell: it ends as
  // it would have without this handler.
  if (std::this_thread::get_id() == g_arrivals.starter) {
    if (g_arrivals.before) g_arrivals.before();
    std::abort();
  }
  std::string text = "a worker thread failed";
  if (const std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      text = x.what();
    } catch (...) {
    }
  }
  {
    std::lock_guard lock(g_arrivals.mutex);
    if (!g_arrivals.failure) g_arrivals.failure = std::move(text);
  }
  g_arrivals.changed.notify_all();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void set_threads(std::size_t threads) {
  std::lock_guard lock(g_mutex);
  g_arena.reset();
  g_control.reset();
  g_width = threads;
  if (threads == 0) return;
  g_control = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                    threads);
  g_arena = std::make_unique<tbb::task_arena>(static_cast<int>(threads));
  g_arena->initialize();
}

std::size_t threads() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

std::expected<void, std::string> start_threads() {
  std::lock_guard lock(g_mutex);
  if (!g_arena || g_width < 2) return {};
  {
    std::lock_guard arrivals(g_arrivals.mutex);
    g_arrivals.width = g_width;
    g_arrivals.count = 0;
    g_arrivals.failure.reset();
    g_arrivals.starter = std::this_thread::get_id();
  }
  // One item a thread: each thread that takes one holds it until every
  // thread of the width holds one, so no thread takes two and every worker
  // has to start.
  const std::terminate_handler before = std::set_terminate(hold_failed_starter);
  g_arrivals.before = before;
  std::optional<std::string> thrown;
  try {
    g_arena->execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, g_width, 1),
          [](const tbb::blocked_range<std::size_t>&) { arrive_and_wait(); },
          tbb::simple_partitioner());
    });
  } catch (const std::exception& e) {
    thrown = e.what();  // the starting thread's own failure
  }
  std::set_terminate(before);
  if (thrown) return std::unexpected(*thrown);
  std::lock_guard arrivals(g_arrivals.mutex);
  if (g_arrivals.failure) return std::unexpected(*g_arrivals.failure);
  return {};
}

}  // namespace zinvo::pool
