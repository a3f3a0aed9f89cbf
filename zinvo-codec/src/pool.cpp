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
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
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
  bool done = false;  // the parallel work of start_threads has ended
  // A failing worker's text, kept without allocating: memory may be what
  // ran out.
  char held[256] = {};
  bool held_set = false;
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
    if (a.count >= a.width || a.failure || a.held_set) return;
    const auto until = a.last + kNoNewThreadFor;
    if (a.changed.wait_until(lock, until) == std::cv_status::timeout &&
        a.last + kNoNewThreadFor <= std::chrono::steady_clock::now())
      return;
  }
}

[[noreturn]] void hold_failed_starter() {
  const char* text = "a worker thread failed";
  try {
    if (std::current_exception()) throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  {
    std::lock_guard lock(g_arrivals.mutex);
    if (!g_arrivals.held_set) {
      std::strncpy(g_arrivals.held, text, sizeof g_arrivals.held - 1);
      g_arrivals.held_set = true;
    }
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
  Arrivals& a = g_arrivals;
  {
    std::lock_guard arrivals(a.mutex);
    a.width = g_width;
    a.count = 0;
    a.failure.reset();
    a.done = false;
    a.held_set = false;
  }
  const auto fail = [&a](std::string text) {
    {
      std::lock_guard arrivals(a.mutex);
      if (!a.failure) a.failure = std::move(text);
    }
    a.changed.notify_all();
  };
  // One item a thread: each thread that takes one holds it until every
  // thread of the width holds one, so no thread takes two and every worker
  // has to start. The work runs on a thread of its own, which starts
  // workers too, so that this thread is free to return a failure whichever
  // thread meets it.
  const std::terminate_handler before = std::set_terminate(hold_failed_starter);
  std::thread starter;
  try {
    starter = std::thread([&a, &fail, width = g_width] {
      try {
        g_arena->execute([&] {
          tbb::parallel_for(
              tbb::blocked_range<std::size_t>(0, width, 1),
              [](const tbb::blocked_range<std::size_t>&) { arrive_and_wait(); },
              tbb::simple_partitioner());
        });
      } catch (const std::exception& e) {
        fail(e.what());
      }
      {
        std::lock_guard arrivals(a.mutex);
        a.done = true;
      }
      a.changed.notify_all();
    });
  } catch (const std::system_error& e) {
    std::set_terminate(before);
    return std::unexpected("pthread_create has failed: " + e.code().message());
  }
  std::unique_lock arrivals(a.mutex);
  a.changed.wait(arrivals, [&a] { return a.done || a.failure || a.held_set; });
  std::optional<std::string> failure = a.failure;
  if (!failure && a.held_set) failure = std::string(a.held);
  arrivals.unlock();
  if (failure) {
    // Other workers may still be starting more and fail in turn: they are
    // held too, the process being about to end.
    starter.detach();
    return std::unexpected(*failure);
  }
  starter.join();
  std::set_terminate(before);
  return {};
}

}  // namespace zinvo::pool
