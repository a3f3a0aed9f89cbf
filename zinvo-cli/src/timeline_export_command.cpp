// The timeline-export command: containers laid end to end on a timeline,
// rendered on the headless GPU by the export job and written as MP4. The job
// runs on the main thread; a second thread prints its progress.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "commands.hpp"
#include "export_rate.hpp"
#include "render_commands.hpp"
#include "stop.hpp"
#include "text.hpp"
#include "zinvo/engine/export_job.hpp"
#include "zinvo/engine/gpu.hpp"
#include "zinvo/media/export_output.hpp"

namespace zinvo::cli {
namespace {

void print_event(const JobEvent& event) {
  const auto* p = event.get<JobEvent::ExportProgress>();
  if (!p) return;  // only progress is shown; the outcome comes back from the job
  std::fprintf(stderr, "\r  %llu/%llu frames  %s fps   ", static_cast<unsigned long long>(p->done),
               static_cast<unsigned long long>(p->total), fixed(p->fps, 0).c_str());
  std::fflush(stderr);
}

// Milliseconds per frame of each stage of a timed export.
void print_timing(const ExportTiming& t, std::uint64_t frames) {
  const double per = frames == 0 ? 0.0 : 1.0 / static_cast<double>(frames);
  const std::pair<const char*, double> rows[] = {
      {"decode", t.decode_ms}, {"upload", t.upload_ms},     {"composite", t.composite_ms},
      {"nv12", t.nv12_ms},     {"readback", t.readback_ms}, {"encode", t.encode_ms},
  };
  std::printf("stage       ms/frame\n");
  for (const auto& [name, ms] : rows) std::printf("%-10s %9s\n", name, fixed(ms * per, 2).c_str());
}

// Prints the job's progress until `finished` is set (after every sender is
// gone), then what is still queued.
void print_progress(JobReceiver& rx, const std::atomic<bool>& finished) {
  for (;;) {
    if (auto event = rx.recv_for(std::chrono::milliseconds(50))) {
      print_event(*event);
    } else if (finished.load(std::memory_order_acquire)) {
      while (auto rest = rx.try_recv()) print_event(*rest);
      return;
    }
  }
}

Outcome run_timeline_export(const CliSettings& s) {
  if (s.positional.size() < 2) print_usage_and_exit();
  auto gpu = init_headless_gpu();
  if (!gpu) return std::unexpected(gpu.error());
  const std::span<const std::string> inputs(s.positional.data(), s.positional.size() - 1);
  auto built = project_from_files(inputs);
  if (!built) return std::unexpected(built.error());
  const Settings& ps = built->project.settings;

  ExportJobSettings settings;
  settings.width = ps.width;
  settings.height = ps.height;
  settings.fps_num = ps.fps_num;
  settings.fps_den = ps.fps_den;
  settings.bitrate = export_bitrate(ps.width, ps.height, ps.fps_num, ps.fps_den, s.mbps).stored;
  settings.audio_bitrate = 192000;
  settings.codec = s.codec;
  settings.ten_bit = false;
  const std::int64_t end = built->project.end_frame();

  const double fps =
      static_cast<double>(ps.fps_num) / static_cast<double>(ps.fps_den == 0 ? 1 : ps.fps_den);
  std::printf("GPU: %s; timeline %lld frames %ux%u @ %s\n", gpu->description.c_str(),
              static_cast<long long>(end), ps.width, ps.height, fixed(fps, 3).c_str());
  std::fflush(stdout);

  auto [tx, rx] = job_channel();
  std::atomic<bool> finished{false};
  std::thread printer([&rx, &finished] { print_progress(rx, finished); });

  ExportJob job;
  job.tx = std::move(tx);
  job.project = std::move(built->project);
  job.output_path = s.positional.back();
  job.media = std::move(built->media);
  job.device = gpu->device;
  job.queue = gpu->queue;
  job.cancel = stop_flag();  // set by SIGINT, SIGTERM or SIGHUP
  job.start = 0;
  job.end = end;
  job.settings = settings;
  job.open_output = open_export_output;
  const char* timing = std::getenv("ZINVO_EXPORT_TIMING");
  job.timing = timing != nullptr && std::string_view(timing) == "1";
  auto outcome = export_timeline(job);
  job.tx = JobSender{};  // the last sender: the channel closes
  finished.store(true, std::memory_order_release);
  printer.join();
  std::fputc('\n', stderr);

  if (!outcome) return std::unexpected(outcome.error());
  const double per_second =
      outcome->seconds > 0 ? static_cast<double>(outcome->frames) / outcome->seconds : 0.0;
  // Layers that could not be decoded were left out with a warning each; the
  // summary says how many.
  const std::string failed =
      outcome->failed_layers == 0
          ? std::string()
          : "; " + std::to_string(outcome->failed_layers) + " layer(s) could not be decoded";
  std::printf("exported %llu frames in %ss (%s fps) with %s%s\n",
              static_cast<unsigned long long>(outcome->frames), fixed(outcome->seconds, 2).c_str(),
              fixed(per_second, 0).c_str(), outcome->description.c_str(), failed.c_str());
  if (outcome->timing) print_timing(*outcome->timing, outcome->frames);
  return {};
}

}  // namespace

CommandFn timeline_export_command() { return run_timeline_export; }

}  // namespace zinvo::cli
