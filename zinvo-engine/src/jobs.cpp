// The job channel (a locked queue with a sender count), the job threads
// (POSIX threads with a 2 MiB stack, detached) and the runner's bookkeeping.
#include "zinvo/engine/jobs.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zinvo {

// These are the same six events that JobRunner::note reacts to; a new kind of ending has to be
// added in both places.
bool JobEvent::is_terminal() const {
  return get<IngestDone>() || get<IngestFailed>() || get<ExportDone>() || get<ExportFailed>() ||
         get<CaptionDone>() || get<CaptionFailed>();
}

// ---------------------------------------------------------------- channel

JobSender::JobSender(const JobSender& o) : q_(o.q_) {
  // Each copy counts as one more sender, and the count is guarded by the queue's lock because
  // copies may live on different threads.
  if (q_) {
    std::lock_guard g(q_->lock);
    ++q_->senders;
  }
}

JobSender::~JobSender() {
  if (!q_) return;
  std::lock_guard g(q_->lock);
  if (--q_->senders == 0) q_->ready.notify_all();  // a waiting receiver learns that none is left
}

bool JobSender::send(JobEvent event) const {
  if (!q_) return false;
  {
    std::lock_guard g(q_->lock);
    // With the receiver gone nothing would take the event, so it is not queued and the caller gets
    // false.
    if (!q_->receiver) return false;
    q_->events.push_back(std::move(event));
  }
  // Signalled after the lock is released, so the woken receiver does not have to wait for it.
  q_->ready.notify_one();
  return true;
}

JobReceiver& JobReceiver::operator=(JobReceiver&& o) noexcept {
  if (this != &o) {
    // `old` takes the present queue and its destructor closes it at the end of this block, as if
    // the receiver had been destroyed.
    JobReceiver old(std::move(*this));
    q_ = std::move(o.q_);
  }
  return *this;
}

JobReceiver::~JobReceiver() {
  if (!q_) return;
  std::deque<JobEvent> dropped;  // released outside the lock
  // Declared after `dropped` and therefore destroyed before it, which is what releases the lock
  // first.
  std::lock_guard g(q_->lock);
  q_->receiver = false;
  dropped.swap(q_->events);
}

std::optional<JobEvent> JobReceiver::try_recv() {
  if (!q_) return std::nullopt;
  std::lock_guard g(q_->lock);
  if (q_->events.empty()) return std::nullopt;
  JobEvent e = std::move(q_->events.front());
  q_->events.pop_front();
  return e;
}

std::optional<JobEvent> JobReceiver::recv_for(std::chrono::milliseconds timeout) {
  if (!q_) return std::nullopt;
  std::unique_lock g(q_->lock);
  // Events already queued are still delivered after the last sender has gone. An empty result
  // means either that the time ran out or that no sender is left.
  q_->ready.wait_for(g, timeout, [&] { return !q_->events.empty() || q_->senders == 0; });
  if (q_->events.empty()) return std::nullopt;
  JobEvent e = std::move(q_->events.front());
  q_->events.pop_front();
  return e;
}

std::pair<JobSender, JobReceiver> job_channel() {
  auto q = std::make_shared<detail::JobQueue>();
  // Set by hand because `tx` receives the queue directly and not through the copy constructor,
  // which would have counted it.
  q->senders = 1;
  JobSender tx;
  tx.q_ = q;
  JobReceiver rx;
  rx.q_ = std::move(q);
  return {std::move(tx), std::move(rx)};
}

// ---------------------------------------------------------------- threads

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* job_thread_main(void* arg) {
  // Takes ownership at once, so the start record is freed when the thread's function ends.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  // The kernel keeps 15 bytes of a thread's name.
  const std::string shown = start->name.substr(0, 15);
  pthread_setname_np(pthread_self(), shown.c_str());
  start->body();
  return nullptr;
}

// The pthread functions return their error code instead of setting errno, so it is passed in.
[[noreturn]] void fatal(std::string_view text, int err) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(text.size()), text.data(),
               std::strerror(err));
  std::abort();
}

}  // namespace

// The thread is detached and cannot be joined, so whatever `body` refers to must stay alive until
// it ends. Failure to start it ends the process.
void spawn_job_thread(std::string_view name, std::string_view fatal_text,
                      std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) fatal(fatal_text, rc);
  if (int rc = pthread_attr_setstacksize(&attr, kJobStackBytes); rc != 0) fatal(fatal_text, rc);
  if (int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED); rc != 0)
    fatal(fatal_text, rc);
  // On the heap because this function may return before the new thread has read it.
  auto* start = new ThreadStart{std::string(name), std::move(body)};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, job_thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    fatal(fatal_text, rc);
  }
}

// ---------------------------------------------------------------- runner

JobRunner::JobRunner() {
  auto [s, r] = job_channel();
  tx = std::move(s);
  rx = std::move(r);
}

JobSender JobRunner::begin_ingest() {
  ++ingests_running;
  return tx;
}

JobSender JobRunner::begin_export() {
  export_running = true;
  // Clears a cancellation left from an earlier export, which would otherwise apply to this one as
  // well.
  export_cancel->store(false);
  return tx;
}

JobSender JobRunner::begin_captions() {
  captions_running = true;
  caption_cancel->store(false);
  return tx;
}

// Has to see the events taken from the channel, since only this resets what the begin functions
// set. Ingests are counted because several can overlap; exports and captions have a single flag
// each.
void JobRunner::note(const JobEvent& event) {
  if (event.get<JobEvent::IngestDone>() || event.get<JobEvent::IngestFailed>()) {
    if (ingests_running > 0) --ingests_running;
  } else if (event.get<JobEvent::ExportDone>() || event.get<JobEvent::ExportFailed>()) {
    export_running = false;
  } else if (event.get<JobEvent::CaptionDone>() || event.get<JobEvent::CaptionFailed>()) {
    captions_running = false;
  }
}

}  // namespace zinvo
