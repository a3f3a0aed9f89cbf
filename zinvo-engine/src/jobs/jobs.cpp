// The job threads (POSIX threads with a 2 MiB stack, detached) and the
// runner's bookkeeping; the channel itself is a template in the header.
#include "zinvo/engine/jobs.hpp"

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zinvo {

// Starts the engine's background job threads and keeps the record of which jobs are running.
// JobRunner owns a single channel: a begin_ call marks its job as running and returns a copy of
// the sender, the job reports through it, and note() clears the mark when the closing event
// arrives. is_terminal and note() list the same six closing events separately, so a new kind of
// job has to be added to both.
bool JobEvent::is_terminal() const {
  return get<IngestDone>() || get<IngestFailed>() || get<ExportDone>() || get<ExportFailed>() ||
         get<CaptionDone>() || get<CaptionFailed>();
}

// ---------------------------------------------------------------- threads

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* job_thread_main(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  // The kernel keeps 15 bytes of a thread's name.
  const std::string shown = start->name.substr(0, 15);
  // A longer name makes this call fail instead of being shortened, which would leave the thread
  // unnamed.
  pthread_setname_np(pthread_self(), shown.c_str());
  start->body();
  return nullptr;
}

[[noreturn]] void fatal(std::string_view text, const std::string& message) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(text.size()), text.data(), message.c_str());
  std::abort();
}

}  // namespace

std::expected<void, std::string> try_spawn_thread(std::string_view name,
                                                  std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, kJobStackBytes);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(std::strerror(rc));
  }
  // On the heap because the caller may return before the new thread reads it. Once pthread_create
  // succeeds, job_thread_main owns and frees it; on failure it is deleted here.
  auto* start = new ThreadStart{std::string(name), std::move(body)};
  pthread_t thread;
  rc = pthread_create(&thread, &attr, job_thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return std::unexpected(std::strerror(rc));
  }
  return {};
}

void spawn_job_thread(std::string_view name, std::string_view fatal_text,
                      std::function<void()> body) {
  if (auto started = try_spawn_thread(name, std::move(body)); !started)
    fatal(fatal_text, started.error());
}

void release_free_heap() { (void)malloc_trim(0); }

// ---------------------------------------------------------------- runner

JobRunner::JobRunner() {
  auto [s, r] = job_channel();
  tx = std::move(s);
  rx = std::move(r);
}

JobSender JobRunner::begin_ingest() {
  // Counted, since ingests may overlap; export and captions each have a single flag.
  ++ingests_running;
  return tx;
}

JobSender JobRunner::begin_export() {
  export_running = true;
  // Clears a stop request left from an earlier export, so that it does not reach the next one.
  export_cancel->store(false);
  return tx;
}

JobSender JobRunner::begin_captions() {
  captions_running = true;
  caption_cancel->store(false);
  return tx;
}

void JobRunner::note(const JobEvent& event) {
  if (event.get<JobEvent::IngestDone>() || event.get<JobEvent::IngestFailed>()) {
    // Keeps the count from dropping below zero.
    if (ingests_running > 0) --ingests_running;
  } else if (event.get<JobEvent::ExportDone>() || event.get<JobEvent::ExportFailed>()) {
    export_running = false;
  } else if (event.get<JobEvent::CaptionDone>() || event.get<JobEvent::CaptionFailed>()) {
    captions_running = false;
  }
}

}  // namespace zinvo
