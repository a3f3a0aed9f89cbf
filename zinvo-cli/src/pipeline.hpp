// Pieces of the commands that overlap reading, coding and writing frames: a
// bounded queue between two threads and a thread whose exception is kept
// for the thread that joins it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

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

}  // namespace zinvo::cli
