// Background jobs: the message type every job reports with (JobEvent), the
// one unbounded job channel they share, and the JobRunner that owns the
// channel, the stop flags and the running counts and starts the named,
// detached job threads. The job bodies live in the media code, which starts
// them through the runner (the engine never depends on the media library).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

// One message of a job. Kinds in their fixed order 0 to 9.
struct JobEvent {
  struct IngestProgress {
    std::uint32_t media_id = 0;
    float fraction = 0.0f;  // frames written / frames expected, 0..1
    double rate = 0.0;      // frames written per second of transcoding
  };
  struct IngestDone {
    Media media;
    SharedReader reader;   // the opened cache container
    double seconds = 0.0;  // wall time of the whole job, 0 when reused
    std::uint32_t media_id = 0;
    bool reused = false;
  };
  struct IngestFailed {
    std::string error;
    std::uint32_t media_id = 0;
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
// The channel's shared state: one queue, the count of live senders and
// whether the receiving end still exists.
struct JobQueue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<JobEvent> events;
  std::size_t senders = 0;
  bool receiver = true;
};
}  // namespace detail

// A sending end. Copying it makes another sender of the same channel. A send
// never blocks; it fails (and drops the message) only once the receiving
// end is gone.
class JobSender {
 public:
  JobSender() = default;
  JobSender(const JobSender& o);
  JobSender(JobSender&& o) noexcept : q_(std::move(o.q_)) {}
  JobSender& operator=(JobSender o) noexcept {
    std::swap(q_, o.q_);
    return *this;
  }
  ~JobSender();

  // True when the message was queued.
  bool send(JobEvent event) const;
  explicit operator bool() const { return q_ != nullptr; }

 private:
  friend class JobReceiver;
  friend std::pair<JobSender, class JobReceiver> job_channel();
  std::shared_ptr<detail::JobQueue> q_;
};

// The receiving end, read by one thread. Destroying it makes every later
// send fail and drops what was still queued.
class JobReceiver {
 public:
  JobReceiver() = default;
  JobReceiver(JobReceiver&&) noexcept = default;
  JobReceiver& operator=(JobReceiver&& o) noexcept;
  JobReceiver(const JobReceiver&) = delete;
  JobReceiver& operator=(const JobReceiver&) = delete;
  ~JobReceiver();

  // The oldest queued message, without waiting.
  std::optional<JobEvent> try_recv();
  // Waits up to `timeout` for a message. Nothing on time-out, or when the
  // queue is empty and no sender is left.
  std::optional<JobEvent> recv_for(std::chrono::milliseconds timeout);

 private:
  friend std::pair<JobSender, JobReceiver> job_channel();
  std::shared_ptr<detail::JobQueue> q_;
};

// A new unbounded channel: messages of one sender arrive in sending order.
std::pair<JobSender, JobReceiver> job_channel();

// A stop request shared between the main thread and one job.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Stack reserved for every job thread, in bytes.
inline constexpr std::size_t kJobStackBytes = std::size_t{2} << 20;

// Starts a detached thread with a 2 MiB stack named `name` (the system keeps
// its first 15 bytes) that runs `body` once. Failing to create the thread is
// fatal: "{fatal_text}: {system message}" on standard error, then abort.
void spawn_job_thread(std::string_view name, std::string_view fatal_text,
                      std::function<void()> body);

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
