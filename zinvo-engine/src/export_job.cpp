// The export job: set-up checks, the render / convert / read-back loop over a
// ring of three NV12 slots, the drain, and the job's messages.
#include "zinvo/engine/export_job.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "readback.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/gpu_compositor.hpp"

namespace zinvo {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time does not disturb elapsed times or
// frame rates.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

// Returns the first reason to refuse, or nullopt. NV12 keeps one chroma sample per 2x2 block,
// hence the even sides. Parity is tested first: 1921x1080 fails as odd, while 0x1080 passes that
// test and gets the zero-size message.
std::optional<std::string> check_export_settings(const ExportJobSettings& s) {
  if (s.width % 2 != 0 || s.height % 2 != 0) return std::string(kExportOddSize);
  if (s.width == 0 || s.height == 0) return std::string("export size must not be zero");
  if (!export_frame_rate_ok(s.fps_num, s.fps_den)) return std::string("unsupported: frame rate");
  if (s.ten_bit) return std::string("unsupported: 10-bit export (frames are 8-bit NV12)");
  if (s.codec >= kExportJobCodecCount) return "unknown export codec " + std::to_string(s.codec);
  return std::nullopt;
}

// Compares the two aspects with a tolerance of 1%. 1920x1080 into 1280x720 gives a ratio of 1 and
// no cover; into 1080x1920 it gives 1.778 / 0.5625 = 3.16, so cover is needed. A zero height
// counts as 1.
bool export_needs_cover(const Settings& project, std::uint32_t width, std::uint32_t height) {
  const double project_aspect =
      static_cast<double>(project.width) / static_cast<double>(project.height == 0 ? 1 : project.height);
  const double export_aspect = static_cast<double>(width) / static_cast<double>(height == 0 ? 1 : height);
  // A zero export width gives aspect 0, which must not become the divisor below.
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
    compositor->cover_aspect = static_cast<float>(settings.width) / static_cast<float>(settings.height);
  }
  compositor->frame_budget = kExportFrameBudget;
  auto canvas = Canvas::create(job.device, settings.width, settings.height);
  if (!canvas) return fail(std::move(canvas.error().message));
  std::vector<Nv12Target> slots;
  for (std::uint32_t i = 0; i < kExportReadbackSlots; ++i) {
    auto slot = Nv12Target::create(*compositor, *canvas);
    if (!slot) return fail(std::move(slot.error().message));
    slots.push_back(std::move(*slot));
  }
  std::array<std::optional<readback::PendingFrame>, kExportReadbackSlots> pending;

  // Opened after the compositor, canvas and slots exist, so a GPU failure returns before the
  // output is touched.
  auto opened = job.open_output(job.output_path, settings);
  if (!opened) return fail(std::move(opened.error()));
  std::unique_ptr<ExportOutput> output = std::move(*opened);
  if (!output) return fail("no export output");
  const std::string description = output->description();

  // An end at or before the start gives 0 frames: the loop is skipped, yet the output is still
  // finished and a summary returned.
  const std::uint64_t total =
      job.end > job.start ? static_cast<std::uint64_t>(job.end - job.start) : 0;
  std::int64_t cur = job.start;
  std::uint64_t n = 0, failed_layers = 0;
  auto last_progress = Clock::now();
  std::vector<float> audio, scratch;
  readback::ReadbackContext ctx{job.device, settings, job.project, job.media, audio, scratch, *output};

  while (cur < job.end) {
    if (job.cancel && job.cancel->load()) {
      // Abandoning the output removes its partial file; a file that was at
      // the output path before the export stays as it was.
      output.reset();
      return fail(std::string(kExportCancelled));
    }
    // With three slots, frames 0, 1, 2 fill slots 0, 1, 2 and frame 3 returns to slot 0. Frame 0
    // must be read back from there before the slot is recorded again.
    const std::size_t s = n % kExportReadbackSlots;
    if (auto done = readback::read_back_frame(slots[s], pending[s], ctx); !done) return fail(done.error());

    // Rendering and the NV12 conversion share one encoder, so the single canvas has been converted
    // before the next frame draws over it.
    auto encoder = job.device.create_command_encoder("export");
    failed_layers += compositor->render(job.project, job.media, cur, *canvas, encoder).failed;
    const std::int64_t frame = cur;
    ++cur;
    ++n;
    slots[s].record(encoder, *compositor);
    if (auto submitted = job.queue.submit(encoder.finish()); !submitted)
      return fail(std::move(submitted.error().message));
    // Comes after the submit, because a map request's fence covers just the commands issued ahead
    // of it.
    readback::start_readback(slots[s], pending[s], frame);
    job.device.poll(false);

    // Sends progress at most about every 100 ms. The rate is an average since the job began,
    // set-up included: 120 frames after 4 s give 30.
    if (Clock::now() - last_progress >= std::chrono::milliseconds(100)) {
      const double secs = seconds_since(job_start);
      job.tx.send(JobEvent::ExportProgress{n, total, secs > 0 ? static_cast<double>(n) / secs : 0.0});
      last_progress = Clock::now();
    }
  }

  // Drain the ring oldest first; empty slots are skipped by read_back_frame.
  for (std::uint32_t k = 0; k < kExportReadbackSlots; ++k) {
    // With n = 5 the order is slots 2, 0, 1, holding frames 2, 3, 4, so the output receives them
    // in timeline order.
    const std::size_t s = (n + k) % kExportReadbackSlots;
    if (auto done = readback::read_back_frame(slots[s], pending[s], ctx); !done) return fail(done.error());
  }
  if (auto finished = output->finish(); !finished) return fail(std::move(finished.error()));
  return ExportSummary{job.output_path, description, seconds_since(job_start), total,
                       failed_layers};
}

// Turns the outcome into one closing event, ExportDone or ExportFailed, after any progress events.
void run_export_job(ExportJob job) {
  auto outcome = export_timeline(job);
  if (outcome) {
    job.tx.send(JobEvent::ExportDone{std::move(outcome->path), std::move(outcome->description),
                                     outcome->seconds, outcome->frames});
  } else {
    job.tx.send(JobEvent::ExportFailed{std::move(outcome.error())});
  }
}

}  // namespace zinvo
