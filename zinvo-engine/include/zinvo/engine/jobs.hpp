// Background jobs: the message type every job reports with (JobEvent), the
// unbounded channel (one template over the message type; the job channel is
// its JobEvent form), and the JobRunner that owns the
// channel, the stop flags and the running counts and starts the named,
// detached job threads. The job bodies live in the media code, which starts
// them through the runner (the engine never depends on the media library).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

// One message of a job. Kinds in their fixed order 0 to 9. Ingest messages
// echo the generation the job was started with, so the editor can drop a late
// result meant for a project it has since replaced, and name the file the job
// reads (IngestDone in its `media.source`), so that the result goes only to
// the media that still name that file.
struct JobEvent {
  struct IngestProgress {
    std::uint32_t media_id = 0;
    float fraction = 0.0f;  // frames written / frames expected, 0..1
    double rate = 0.0;      // frames written per second of transcoding
    std::uint64_t generation = 0;  // the editor's project generation at the start
    std::filesystem::path source{};  // the file the job reads, as it was started with
  };
  struct IngestDone {
    Media media;
    SharedReader reader;   // the opened cache container
    double seconds = 0.0;  // wall time of the whole job, 0 when reused
    std::uint32_t media_id = 0;
    bool reused = false;
    std::uint64_t generation = 0;
    // What the user should know about a source that ended early; empty otherwise.
    std::string note{};
  };
  struct IngestFailed {
    std::string error;
    std::uint32_t media_id = 0;
    std::uint64_t generation = 0;
    std::filesystem::path source{};
  };
  struct ExportProgress {
    std::uint64_t done = 0, total = 0;  // frames rendered, frames in the range
    double fps = 0.0;
  };
  struct ExportDone {
    std::filesystem::path path;
    std::string description;  // the sink's description
    double seconds = 0.0;
    std::uint64_t frames = 0;
  };
  struct ExportFailed {
    std::string error;  // "export cancelled" when stopped
  };
  struct CaptionProgress {
    std::uint8_t stage = 0;  // 0 preparing, 1 downloading the model, 2 transcribing
    float fraction = 0.0f;   // 0..1 within the stage
  };
  struct CaptionSegment {
    std::string text;
    double start = 0.0, end = 0.0;  // seconds from the start of the range
    std::int64_t range_start = 0;   // first timeline frame of the range
  };
  struct CaptionDone {
    std::int64_t range_start = 0;
  };
  struct CaptionFailed {
    std::string error;
  };

  using Kind =
      std::variant<IngestProgress, IngestDone, IngestFailed, ExportProgress, ExportDone,
                   ExportFailed, CaptionProgress, CaptionSegment, CaptionDone, CaptionFailed>;
  Kind kind;

  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, JobEvent> && std::is_constructible_v<Kind, T>)
      JobEvent(T value)
      : kind(std::move(value)) {}  // NOLINT: every kind converts

  // The kind number 0..9.
  std::size_t index() const { return kind.index(); }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&kind);
  }
  // A job's last message: done or failed of ingest, export or captions.
  bool is_terminal() const;
};

namespace detail {
// A channel's shared state: one queue, the count of live senders and
// whether the receiving end still exists.
template <class T>
struct ChannelQueue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver = true;
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

// A sending end. Copying it makes another sender of the same channel. A send
// never blocks; it fails (and drops the message) only once the receiving
// end is gone.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : q_(o.q_) {
    if (q_) {
      std::lock_guard g(q_->lock);
      ++q_->senders;
    }
  }
  Sender(Sender&& o) noexcept : q_(std::move(o.q_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(q_, o.q_);
    return *this;
  }
  ~Sender() {
    if (!q_) return;
    std::lock_guard g(q_->lock);
    if (--q_->senders == 0) q_->ready.notify_all();  // a waiting receiver learns that none is left
  }

  // True when the message was queued.
  bool send(T item) const {
    if (!q_) return false;
    {
      std::lock_guard g(q_->lock);
      if (!q_->receiver) return false;
      q_->items.push_back(std::move(item));
    }
    q_->ready.notify_one();
    return true;
  }
  explicit operator bool() const { return q_ != nullptr; }

 private:
  friend std::pair<Sender, Receiver<T>> channel<T>();
  std::shared_ptr<detail::ChannelQueue<T>> q_;
};

// The receiving end, read by one thread. Destroying it makes every later
// send fail and drops what was still queued.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      Receiver old(std::move(*this));
      q_ = std::move(o.q_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!q_) return;
    std::deque<T> dropped;  // released outside the lock
    std::lock_guard g(q_->lock);
    q_->receiver = false;
    dropped.swap(q_->items);
  }

  // The oldest queued message, without waiting.
  std::optional<T> try_recv() {
    if (!q_) return std::nullopt;
    std::lock_guard g(q_->lock);
    return pop();
  }
  // Waits up to `timeout` for a message. Nothing on time-out, or when the
  // queue is empty and no sender is left.
  std::optional<T> recv_for(std::chrono::milliseconds timeout) {
    if (!q_) return std::nullopt;
    std::unique_lock g(q_->lock);
    q_->ready.wait_for(g, timeout, [&] { return !q_->items.empty() || q_->senders == 0; });
    return pop();
  }
  // True when nothing is queued and no sender is left, so nothing more can
  // arrive (also for a receiver that belongs to no channel).
  bool disconnected() const {
    if (!q_) return true;
    std::lock_guard g(q_->lock);
    return q_->items.empty() && q_->senders == 0;
  }

 private:
  friend std::pair<Sender<T>, Receiver> channel<T>();
  std::optional<T> pop() {
    if (q_->items.empty()) return std::nullopt;
    T item = std::move(q_->items.front());
    q_->items.pop_front();
    return item;
  }
  std::shared_ptr<detail::ChannelQueue<T>> q_;
};

// A new unbounded channel: messages of one sender arrive in sending order.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto q = std::make_shared<detail::ChannelQueue<T>>();
  q->senders = 1;
  Sender<T> tx;
  tx.q_ = q;
  Receiver<T> rx;
  rx.q_ = std::move(q);
  return {std::move(tx), std::move(rx)};
}

// The job channel every job reports on.
using JobSender = Sender<JobEvent>;
using JobReceiver = Receiver<JobEvent>;
inline std::pair<JobSender, JobReceiver> job_channel() { return channel<JobEvent>(); }

// A stop request shared between the main thread and one job.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Stack reserved for every job thread, in bytes.
inline constexpr std::size_t kJobStackBytes = std::size_t{2} << 20;

// Starts a detached thread with a 2 MiB stack named `name` (the system keeps
// its first 15 bytes) that runs `body` once. When the thread cannot be
// created, `body` is dropped unrun and the system's message is returned.
std::expected<void, std::string> try_spawn_thread(std::string_view name,
                                                  std::function<void()> body);

// The same, but failing to create the thread is fatal: "{fatal_text}:
// {system message}" on standard error, then abort.
void spawn_job_thread(std::string_view name, std::string_view fatal_text,
                      std::function<void()> body);

// Hands the memory the heap allocator holds free back to the system
// (glibc's malloc_trim): the free top of the main heap and the free pages
// inside every arena, but not the free tops of other threads' arenas, which
// is why the editor gives every thread the main one. A job that has just let
// go of large working sets calls it, so that the process does not keep them.
void release_free_heap();

// One per editor: the job channel, the stop flags and the running state the
// user interface reads. Used on the main thread only (the flags excepted).
class JobRunner {
 public:
  JobRunner();

  JobSender tx;  // cloned into every job; the runner itself never sends
  JobReceiver rx;
  CancelFlag export_cancel = std::make_shared<std::atomic<bool>>(false);
  CancelFlag caption_cancel = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t ingests_running = 0;
  bool export_running = false;
  bool captions_running = false;

  // The start steps of an ingest or image-ingest job before its thread
  // starts: a clone of `tx`, and one more ingest in flight.
  JobSender begin_ingest();
  // The same for an export (sets export_running, clears export_cancel) and
  // a caption job (sets captions_running, clears caption_cancel).
  JobSender begin_export();
  JobSender begin_captions();

  // The frame tick's bookkeeping for one received message: a terminal
  // message lowers ingests_running (never below 0) or clears the export or
  // captions flag.
  void note(const JobEvent& event);
};

}  // namespace zinvo
