// The export job's outputs over the media library's sinks: the MP4 sink for
// H.264, HEVC and AV1, the lossless container writer for the own codec.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "zinvo/engine/export_job.hpp"
#include "zinvo/media/sink.hpp"

namespace zinvo {

// The sink's settings for the job's settings, field for field.
ExportSettings to_sink_settings(const ExportJobSettings& settings);

// Opens the sink the codec calls for (lossless container for codec 3, the MP4
// sink otherwise) and wraps it as an ExportOutput; the sink's error text on
// failure.
std::expected<std::unique_ptr<ExportOutput>, std::string> open_export_output(
    const std::filesystem::path& path, const ExportJobSettings& settings);

// Wraps an opened sink.
std::unique_ptr<ExportOutput> wrap_export_sink(std::unique_ptr<ExportSink> sink);

// Starts a "zinvo-export" thread that exports [start, end) of its own copy
// of the project and media map through open_export_output, with the shared
// device and queue and the runner's export stop flag (cleared here, and the
// runner counts the export as running). An exception inside the job still
// ends it with ExportFailed, so the export never stays running.
void spawn_export_job(JobRunner& runner, Project project, std::filesystem::path path,
                      gpu::Device device, gpu::Queue queue, MediaMap media,
                      ExportJobSettings settings, std::int64_t start, std::int64_t end);

}  // namespace zinvo
