// The export job: set-up checks, the render / convert / read-back loop over a
// ring of three NV12 slots with the encoder thread it feeds, the drain, and the
// job's messages.
#include "zinvo/engine/export_job.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "readback.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/gpu_compositor.hpp"

namespace zinvo {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The encoder thread: writes the taken frames, pictures and their audio, in
// the order they were queued. The queue holds at most kExportReadbackSlots
// frames, so the export thread waits when the encoder falls behind. The first
// failure stops the thread; the export thread learns of it at its next push or
// check and ends the job with its text. A set stop flag stops it too, before
// the next picture, until the drain begins.
class EncoderStage {
 public:
  EncoderStage(readback::ReadbackContext& ctx, CancelFlag cancel, bool timing)
      : ctx_(ctx), cancel_(std::move(cancel)), timing_(timing), thread_([this] { run(); }) {}
  EncoderStage(const EncoderStage&) = delete;
  EncoderStage& operator=(const EncoderStage&) = delete;
  ~EncoderStage() { stop(); }

  // A frame buffer to fill, from those the thread has written.
  readback::TakenFrame spare() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    readback::TakenFrame f = std::move(spare_.back());
    spare_.pop_back();
    return f;
  }

  // Queues a frame, waiting while the queue is full. False once the encoder
  // has failed or stopped for the stop flag (error() holds why).
  bool push(readback::TakenFrame frame) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kExportReadbackSlots || error_ || ended_; });
    if (error_ || ended_) return false;
    queue_.push_back(std::move(frame));
    work_.notify_one();
    return true;
  }

  bool failed() const {
    std::lock_guard lock(mutex_);
    return error_.has_value();
  }
  std::string error() const {
    std::lock_guard lock(mutex_);
    return error_.value_or(std::string());
  }

  // From now on every queued frame is written, whatever the stop flag says:
  // the job no longer stops once the range has been rendered.
  void begin_drain() {
    std::lock_guard lock(mutex_);
    draining_ = true;
  }

  // Lets the thread write everything queued, then ends it; the first failure.
  std::expected<void, std::string> finish() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    return {};
  }

  // Ends the thread after the write in progress; queued frames are dropped.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      queue_.clear();
    }
    work_.notify_one();
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Time spent writing (kept when timing).
  double encode_ms() const {
    std::lock_guard lock(mutex_);
    return encode_ms_;
  }

 private:
  void run() {
    for (;;) {
      readback::TakenFrame frame;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return !queue_.empty() || closing_ || ended_; });
        if (ended_ || queue_.empty()) return;  // stopped, or closing with nothing left
        // A set stop flag is obeyed before the next picture as well, so that
        // nothing more reaches the output once the user has stopped.
        if (!draining_ && cancel_ && cancel_->load()) {
          error_ = std::string(kExportCancelled);
          queue_.clear();
          room_.notify_all();
          return;
        }
        frame = std::move(queue_.front());
        queue_.pop_front();
      }
      const auto t0 = Clock::now();
      auto written = readback::write_taken_frame(frame, ctx_);
      const double ms = timing_ ? ms_since(t0) : 0.0;
      std::lock_guard lock(mutex_);
      encode_ms_ += ms;
      spare_.push_back(std::move(frame));
      room_.notify_all();
      if (!written) {
        error_ = std::move(written.error());
        queue_.clear();
        return;
      }
    }
  }

  readback::ReadbackContext& ctx_;
  const CancelFlag cancel_;
  const bool timing_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // a frame queued, or the end asked for
  std::condition_variable room_;  // a frame taken off the queue, or the thread ended
  std::deque<readback::TakenFrame> queue_;
  std::vector<readback::TakenFrame> spare_;
  std::optional<std::string> error_;
  bool closing_ = false;   // write what is queued, then end
  bool draining_ = false;  // the range is rendered: the stop flag no longer applies
  bool ended_ = false;     // end now
  double encode_ms_ = 0.0;
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace

std::optional<std::string> check_export_settings(const ExportJobSettings& s) {
  if (s.width % 2 != 0 || s.height % 2 != 0) return std::string(kExportOddSize);
  if (s.width == 0 || s.height == 0) return std::string("export size must not be zero");
  if (!export_frame_rate_ok(s.fps_num, s.fps_den)) return std::string("unsupported: frame rate");
  if (s.ten_bit) return std::string("unsupported: 10-bit export (frames are 8-bit NV12)");
  if (s.codec >= kExportJobCodecCount) return "unknown export codec " + std::to_string(s.codec);
  return std::nullopt;
}

bool export_needs_cover(const Settings& project, std::uint32_t width, std::uint32_t height) {
  const double project_aspect = static_cast<double>(project.width) /
                                static_cast<double>(project.height == 0 ? 1 : project.height);
  const double export_aspect =
      static_cast<double>(width) / static_cast<double>(height == 0 ? 1 : height);
  if (export_aspect == 0.0) return project_aspect != 0.0;
  return std::abs(project_aspect / export_aspect - 1.0) > 0.01;
}

std::expected<ExportSummary, std::string> export_timeline(ExportJob& job) {
  const auto job_start = Clock::now();
  const ExportJobSettings& settings = job.settings;
  // Everything the outputs would refuse is refused here, before any GPU
  // object or file exists.
  if (auto refused = check_export_settings(settings)) return fail(std::move(*refused));
  if (!job.open_output) return fail("no export output");

  auto compositor = Compositor::create(job.device, job.queue);
  if (!compositor) return fail(std::move(compositor.error().message));
  if (export_needs_cover(job.project.settings, settings.width, settings.height)) {
    compositor->cover = true;
    compositor->cover_aspect =
        static_cast<float>(settings.width) / static_cast<float>(settings.height);
  }
  compositor->frame_budget = kExportFrameBudget;
  compositor->release_read_frames = true;
  auto canvas = Canvas::create(job.device, settings.width, settings.height);
  if (!canvas) return fail(std::move(canvas.error().message));
  std::vector<Nv12Target> slots;
  for (std::uint32_t i = 0; i < kExportReadbackSlots; ++i) {
    auto slot = Nv12Target::create(*compositor, *canvas);
    if (!slot) return fail(std::move(slot.error().message));
    slots.push_back(std::move(*slot));
  }
  std::array<std::optional<readback::PendingFrame>, kExportReadbackSlots> pending;

  auto opened = job.open_output(job.output_path, settings);
  if (!opened) return fail(std::move(opened.error()));
  std::unique_ptr<ExportOutput> output = std::move(*opened);
  if (!output) return fail("no export output");
  const std::string description = output->description();

  const std::uint64_t total =
      job.end > job.start ? static_cast<std::uint64_t>(job.end - job.start) : 0;
  std::int64_t cur = job.start;
  std::uint64_t n = 0, failed_layers = 0;
  auto last_progress = Clock::now();
  std::vector<float> audio, scratch;
  readback::ReadbackContext ctx{job.device, settings, job.project, job.media,
                                audio,      scratch,  *output};
  ExportTiming timing;
  // Declared after the output, so that every way out of this function ends
  // the encoder thread before the output is finished or abandoned.
  EncoderStage encoder(ctx, job.cancel, job.timing);

  // Takes slot s's pending frame, if any, and queues it for the encoder.
  auto pass_on = [&](std::size_t s) -> std::expected<void, std::string> {
    const auto t0 = Clock::now();
    readback::TakenFrame taken = encoder.spare();
    auto took = readback::take_frame(slots[s], pending[s], job.device, taken);
    timing.readback_ms += ms_since(t0);
    if (!took) return std::unexpected(std::move(took.error()));
    if (*took && !encoder.push(std::move(taken))) return std::unexpected(encoder.error());
    return {};
  };

  if (cur < job.end) compositor->prefetch(job.project, job.media, cur, *canvas);
  while (cur < job.end) {
    if (job.cancel && job.cancel->load()) {
      // Abandoning the output removes its partial file; a file that was at
      // the output path before the export stays as it was.
      encoder.stop();
      output.reset();
      return fail(std::string(kExportCancelled));
    }
    if (encoder.failed()) return fail(encoder.error());
    const std::size_t s = n % kExportReadbackSlots;
    if (auto done = pass_on(s); !done) return fail(std::move(done.error()));

    const auto t0 = Clock::now();
    auto command = job.device.create_command_encoder("export");
    const RenderStats stats = compositor->render(job.project, job.media, cur, *canvas, command);
    failed_layers += stats.failed;
    const std::int64_t frame = cur;
    ++cur;
    ++n;
    // The next frame's media decodes while this one is drawn.
    if (cur < job.end) compositor->prefetch(job.project, job.media, cur, *canvas);
    if (job.timing) {
      // Timed: the composite and the NV12 stage are submitted and waited for
      // one after the other.
      if (auto submitted = job.queue.submit(command.finish()); !submitted)
        return fail(std::move(submitted.error().message));
      job.device.poll(true);
      timing.decode_ms += stats.decode_ms;
      timing.upload_ms += stats.upload_ms;
      timing.composite_ms += ms_since(t0) - stats.decode_ms - stats.upload_ms;
      const auto t1 = Clock::now();
      command = job.device.create_command_encoder("export");
      slots[s].record(command, *compositor);
      if (auto submitted = job.queue.submit(command.finish()); !submitted)
        return fail(std::move(submitted.error().message));
      job.device.poll(true);
      timing.nv12_ms += ms_since(t1);
    } else {
      slots[s].record(command, *compositor);
      if (auto submitted = job.queue.submit(command.finish()); !submitted)
        return fail(std::move(submitted.error().message));
    }
    readback::start_readback(slots[s], pending[s], frame);
    job.device.poll(false);

    if (Clock::now() - last_progress >= std::chrono::milliseconds(100)) {
      const double secs = seconds_since(job_start);
      job.tx.send(
          JobEvent::ExportProgress{n, total, secs > 0 ? static_cast<double>(n) / secs : 0.0});
      last_progress = Clock::now();
    }
  }

  // Drain the ring oldest first; empty slots are skipped by take_frame.
  encoder.begin_drain();
  for (std::uint32_t k = 0; k < kExportReadbackSlots; ++k) {
    if (auto done = pass_on((n + k) % kExportReadbackSlots); !done)
      return fail(std::move(done.error()));
  }
  if (auto written = encoder.finish(); !written) return fail(std::move(written.error()));
  if (auto finished = output->finish(); !finished) return fail(std::move(finished.error()));
  ExportSummary summary{job.output_path, description, seconds_since(job_start), total,
                        std::nullopt, failed_layers};
  if (job.timing) {
    timing.encode_ms = encoder.encode_ms();
    summary.timing = timing;
  }
  return summary;
}

void run_export_job(ExportJob job) {
  auto outcome = export_timeline(job);
  // Whatever the outcome, everything the job holds goes before it is
  // reported: the output, the compositor and its frames went with
  // export_timeline; this thread's GL context, the project and media copies
  // go now. The memory they and the encoders' threads freed stays in the
  // heap's arenas otherwise, where the editor's heap settings keep it from
  // the system long after the export: it is handed back at once.
  JobSender tx = std::move(job.tx);
  gpu::release_thread_contexts();
  job = ExportJob{};
  release_free_heap();
  if (outcome) {
    tx.send(JobEvent::ExportDone{std::move(outcome->path), std::move(outcome->description),
                                 outcome->seconds, outcome->frames});
  } else {
    tx.send(JobEvent::ExportFailed{std::move(outcome.error())});
  }
}

}  // namespace zinvo
