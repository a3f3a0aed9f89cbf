// ExportOutput over ExportSink: the calls pass through, errors become text.
#include "zinvo/media/export_output.hpp"

#include <utility>

#include "zinvo/media/lossless_sink.hpp"
#include "zinvo/media/mf_sink.hpp"

namespace zinvo {
namespace {

// Hides the choice of encoder sink from the export job, which sees one output interface with plain
// text errors. The job settings are translated into sink settings, the codec picks the sink, and
// the opened sink is wrapped so that each later write or finish goes straight to it. The spawning
// function hands the opener to the job as a function, so no output is opened on the calling thread
// by the code here. A successful result's value is dropped in the conversion to text.
template <class T>
std::expected<void, std::string> as_text(const MediaResult<T>& r) {
  if (r) return {};
  return std::unexpected(r.error().message());
}

// Sole owner of the sink. It must not be null, since the calls dereference it unchecked.
class SinkOutput final : public ExportOutput {
 public:
  explicit SinkOutput(std::unique_ptr<ExportSink> sink) : sink_(std::move(sink)) {}
  std::expected<void, std::string> write_video(std::span<const std::uint8_t> y,
                                               std::span<const std::uint8_t> uv,
                                               std::size_t pitch) override {
    return as_text(sink_->write_video(y, uv, pitch));
  }
  std::expected<void, std::string> write_audio(std::span<const float> samples) override {
    return as_text(sink_->write_audio(samples));
  }
  std::expected<void, std::string> finish() override { return as_text(sink_->finish()); }
  std::string description() const override { return sink_->description(); }

 private:
  std::unique_ptr<ExportSink> sink_;
};

}  // namespace

// Settings not assigned here keep the defaults of ExportSettings.
ExportSettings to_sink_settings(const ExportJobSettings& s) {
  ExportSettings out;
  out.width = s.width;
  out.height = s.height;
  out.fps_num = s.fps_num;
  out.fps_den = s.fps_den;
  out.bitrate = s.bitrate;
  out.audio_bitrate = s.audio_bitrate;
  out.codec = s.codec;
  out.ten_bit = s.ten_bit;
  out.color = kDefaultColor;  // the GPU read-back writes BT.709 at limited range
  return out;
}

std::unique_ptr<ExportOutput> wrap_export_sink(std::unique_ptr<ExportSink> sink) {
  return std::make_unique<SinkOutput>(std::move(sink));
}

// Any codec other than kExportLossless goes to MfSink, and a failed create returns its message
// with no output made.
std::expected<std::unique_ptr<ExportOutput>, std::string> open_export_output(
    const std::filesystem::path& path, const ExportJobSettings& settings) {
  const ExportSettings sink_settings = to_sink_settings(settings);
  if (settings.codec == kExportLossless) {
    auto sink = LosslessSink::create(path, sink_settings);
    if (!sink) return std::unexpected(sink.error().message());
    return wrap_export_sink(std::move(*sink));
  }
  auto sink = MfSink::create(path, sink_settings);
  if (!sink) return std::unexpected(sink.error().message());
  return wrap_export_sink(std::move(*sink));
}

void spawn_export_job(JobRunner& runner, Project project, std::filesystem::path path,
                      gpu::Device device, gpu::Queue queue, MediaMap media,
                      ExportJobSettings settings, std::int64_t start, std::int64_t end) {
  // Braced initialisers run left to right, so begin_export has returned before export_cancel is
  // read for the job; keep that order.
  ExportJob job{runner.begin_export(),
                std::move(project),
                std::move(path),
                std::move(media),
                std::move(device),
                std::move(queue),
                runner.export_cancel,
                start,
                end,
                settings,
                open_export_output};
  spawn_job_thread("zinvo-export", "spawn export thread", [job = std::move(job)]() mutable {
    // Copied first because the job is moved into run_export_job below, and the failure handler
    // still needs a sender afterwards.
    JobSender tx = job.tx;
    // An exception has already unwound the job's objects: their memory is
    // given back before the failure is reported, as on the job's own ends.
    const auto failed = [&tx](std::string text) {
      gpu::release_thread_contexts();
      release_free_heap();
      tx.send(JobEvent::ExportFailed{std::move(text)});
    };
    try {
      run_export_job(std::move(job));
    } catch (const std::exception& e) {
      // Exceptions not derived from std::exception carry no text to add, so the handler after this
      // one reports only the bare phrase.
      failed(std::string("export failed: ") + e.what());
    } catch (...) {
      failed("export failed");
    }
  });
}

}  // namespace zinvo
