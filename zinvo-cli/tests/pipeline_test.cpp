// The pipeline's ordered workers: however soon the workers run out of
// input, every one of them is started and the last to end closes the
// results, so the consumer sees their end instead of waiting for ever.
#include "pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace zinvo::cli {
namespace {

TEST(OrderedWorkers, WorkersWithNothingToTakeAllStartAndEndTheResults) {
  // A worker that finds no input ends at once, often before the next one is
  // started; many rounds make that order likely.
  constexpr std::size_t kWorkers = 4;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    OrderedResults<int> results;
    std::atomic<std::size_t> takes = 0;
    OrderedWorkers<int> workers(
        kWorkers, results,
        [&]() -> std::optional<int> {
          ++takes;
          return std::nullopt;
        },
        [](int v) { return v; }, [&] { results.close(); });
    // The consumer's wait, bounded so that a fault fails the test rather
    // than hanging it: closing the results by hand releases the wait.
    auto end = std::async(std::launch::async, [&] { return results.pop(); });
    const bool ended = end.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) results.close();
    EXPECT_FALSE(end.get());
    workers.join();
    ASSERT_TRUE(ended) << "the results were never closed";
    ASSERT_EQ(takes.load(), kWorkers);
  }
}

}  // namespace
}  // namespace zinvo::cli
