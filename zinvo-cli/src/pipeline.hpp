// Pieces of the commands that overlap reading, coding and writing frames: a
// bounded queue between two threads, a thread whose exception is kept for
// the thread that joins it, and threads that work on several items at once
// and hand their results on in the items' order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace zinvo::cli {

// A first-in first-out queue of at most `capacity` items. `push` waits while
// the queue is full, `pop` while it is empty. After `close` a push is refused
// (false, the item dropped) and pops return what is left, then nothing; either
// side closes it: the producer when it has no more, the consumer to stop the
// producer.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

  bool push(T item) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

// A thread running `body`. `stop` closes the queues the body works on: it
// runs when an exception leaves the body (kept for `join` to rethrow) and
// when the thread is destroyed unjoined (an early return of its owner),
// which then waits for the body, dropping any exception.
class StageThread {
 public:
  template <class Body>
  StageThread(Body body, std::function<void()> stop)
      : stop_(std::move(stop)), thread_([this, body = std::move(body)]() mutable {
          try {
            body();
          } catch (...) {
            error_ = std::current_exception();
            stop_();
          }
        }) {}
  StageThread(const StageThread&) = delete;
  StageThread& operator=(const StageThread&) = delete;
  ~StageThread() {
    if (!thread_.joinable()) return;
    stop_();
    thread_.join();
  }

  // Waits for the body; rethrows its exception.
  void join() {
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  std::function<void()> stop_;
  std::exception_ptr error_;
  std::thread thread_;  // last: starts once the members it uses exist
};

// Results made on several threads at once, handed on in the order of their
// numbers 0, 1, 2, ...: `pop` waits for the next number's result. A result
// may be an exception, rethrown by the `pop` that reaches it, so that the
// consumer meets a failure where work done one item after another would
// have. `push` never waits: the results held are bounded by the buffers
// their producers take in turn. After `close` a push is refused and pops
// return the results that continue the order, then nothing.
template <class T>
class OrderedResults {
 public:
  bool push(std::uint64_t number, T item) { return place(number, Entry(std::move(item))); }
  bool push_error(std::uint64_t number, std::exception_ptr error) {
    return place(number, Entry(std::move(error)));
  }

  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || held_.contains(next_); });
    auto it = held_.find(next_);
    if (it == held_.end()) return std::nullopt;
    Entry entry = std::move(it->second);
    held_.erase(it);
    ++next_;
    lock.unlock();
    if (auto* error = std::get_if<std::exception_ptr>(&entry)) std::rethrow_exception(*error);
    return std::move(std::get<T>(entry));
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  using Entry = std::variant<T, std::exception_ptr>;

  bool place(std::uint64_t number, Entry entry) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    held_.emplace(number, std::move(entry));
    if (number == next_) ready_.notify_one();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::uint64_t, Entry> held_;
  std::uint64_t next_ = 0;
  bool closed_ = false;
};

// `workers` threads, each taking an input from `take` (nothing ends the
// thread) and putting `work(input)` into `results` under the input's number
// in the order taken: the work of several inputs at once, its results in
// order. `take` runs on one thread at a time, so what it hands out and the
// numbers agree. An exception from `work` becomes that input's result; one
// from `take` stops everything through `stop` and is rethrown by `join`. The
// last thread to end closes `results`.
template <class T>
class OrderedWorkers {
 public:
  template <class Take, class Work>
  OrderedWorkers(std::size_t workers, OrderedResults<T>& results, Take take, Work work,
                 const std::function<void()>& stop)
      : results_(results), live_(workers ? workers : 1) {
    // Counted from a copy: a worker started here may end, and count itself
    // out of live_, before the next one is started.
    const std::size_t count = live_;
    for (std::size_t i = 0; i < count; ++i)
      threads_.push_back(std::make_unique<StageThread>([this, take, work] { run(take, work); }, stop));
  }
  OrderedWorkers(const OrderedWorkers&) = delete;
  OrderedWorkers& operator=(const OrderedWorkers&) = delete;

  // Waits for the threads; rethrows the first exception.
  void join() {
    for (auto& thread : threads_) thread->join();
  }

 private:
  template <class Take, class Work>
  void run(Take take, Work work) {
    struct Leaving {
      OrderedWorkers& owner;
      ~Leaving() {
        std::lock_guard lock(owner.take_mutex_);
        if (--owner.live_ == 0) owner.results_.close();
      }
    } leaving{*this};
    for (;;) {
      std::unique_lock lock(take_mutex_);
      auto input = take();
      if (!input) return;
      const std::uint64_t number = taken_++;
      lock.unlock();
      bool placed;
      try {
        placed = results_.push(number, work(std::move(*input)));
      } catch (...) {
        placed = results_.push_error(number, std::current_exception());
      }
      if (!placed) return;
    }
  }

  OrderedResults<T>& results_;
  std::mutex take_mutex_;
  std::size_t live_;
  std::uint64_t taken_ = 0;
  std::vector<std::unique_ptr<StageThread>> threads_;  // last: start once the members exist
};

}  // namespace zinvo::cli
