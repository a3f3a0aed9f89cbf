// Automatic captions: the speech models (folder, table, presence test and the
// checked HTTPS download), and the caption job that mixes a timeline range,
// reduces it to 16 kHz mono and transcribes it with whisper.cpp in 8-second
// windows, reporting timed words through the job channel.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/engine/jobs.hpp"
#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

// ---------------------------------------------------------------- speech models

// The model a caption job uses; only these three values exist.
enum class SpeechModel : std::uint8_t { TinyEn = 0, BaseEn = 1, SmallEn = 2 };
inline constexpr std::size_t kSpeechModelCount = 3;

// The model for a stored byte, nothing for any other value.
std::optional<SpeechModel> speech_model_from_byte(std::uint8_t value);

// "ggml-tiny.en.bin", "ggml-base.en.bin", "ggml-small.en.bin".
std::string_view model_file_name(SpeechModel model);

// $XDG_DATA_HOME/Zinvo/models (next to the media cache), created with its
// parents on every call, new folders with mode 0700. A failure to create is
// ignored: later file operations report it.
std::filesystem::path models_dir();

// models_dir() / model_file_name(model).
std::filesystem::path model_path(SpeechModel model);

// True when the model file's size can be read and is not 0.
bool model_present(SpeechModel model);

// Where models come from. The base address has the model's file name
// appended; a model's file must have the pinned SHA-256 (64 lower-case hex
// digits) to be put in place; an empty pin skips that check (the format
// check still runs).
struct ModelServer {
  std::string base_url;
  std::array<std::string, kSpeechModelCount> sha256;
  // A PEM file of extra trusted certificate authorities; empty = the
  // system's bundle only.
  std::string ca_file;
};

// The default download server for speech models.
inline constexpr std::string_view kDefaultModelServer =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";

// kDefaultModelServer with the published SHA-256 of each model.
ModelServer default_model_server();

// The process-wide server setting that download_model uses (the default
// until set). Safe to call from any thread.
ModelServer model_server();
void set_model_server(ModelServer server);

// Progress of a download as the caption job hands it over: reporting a
// fraction sends CaptionProgress {stage 1, fraction} and answers whether to
// go on (the stop flag is clear).
struct ModelProgress {
  JobSender tx;
  CancelFlag stop;

  bool report(float fraction) const;
  bool stopped() const;
};

// What a download step reports: a fraction 0..1; returns false to stop.
using DownloadProgressFn = std::function<bool(float fraction)>;
// Asked at least every 100 ms, also while no data arrives: true = stop now.
using DownloadStopFn = std::function<bool()>;

// Downloads `url` over HTTPS into `dest` through `dest` + ".part", checks the
// file (its size against Content-Length, a whisper model header, the SHA-256
// when `sha256` is not empty) and moves it into place. Progress goes to
// `progress` at most every 100 ms and once with 1.0 at the end. On stop the
// part file is deleted and the result is "stopped"; a file that fails its
// check is deleted too. Request errors before the body are "model download
// failed: {client text}"; errors of the body, the file or the move are their
// own texts.
std::expected<void, std::string> download_file(
    const std::string& url, const std::filesystem::path& dest, const std::string& sha256,
    const std::string& ca_file, const DownloadProgressFn& progress, const DownloadStopFn& stop);

// Downloads `model` from model_server() into models_dir() unless it is
// present already (then nothing is sent). Blocks on the calling thread.
std::expected<void, std::string> download_model(SpeechModel model, const ModelProgress& progress);

// The checks a downloaded model passes before it is used: the ggml magic and
// a plausible whisper header (dimensions in range, file not shorter than the
// header). The text names the fault.
std::expected<void, std::string> check_model_file(const std::filesystem::path& path);

// SHA-256 of a file as 64 lower-case hex digits; the I/O error text on failure.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path);

// ---------------------------------------------------------------- caption job

// What a caption job owns for its run.
struct CaptionJob {
  JobSender tx;
  Project project;  // copy taken when the job starts
  MediaMap media;   // copy: shared read-only readers
  CancelFlag cancel;
  std::int64_t range_start = 0;  // timeline frames, end exclusive
  std::int64_t range_end = 0;
  std::uint8_t model = 0;  // a SpeechModel value
};

namespace caption {

// 48 kHz sample frames of a range: first = ceil(start x 48000 x fps_den /
// max(fps_num, 1)), count = max(ceil(end ...) - first, 0).
struct SampleRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
};
SampleRange sample_range(const Settings& settings, std::int64_t start, std::int64_t end);

// Interleaved stereo to mono, (left + right) x 0.5 per sample frame.
std::vector<float> downmix(std::span<const float> stereo);

// 48 kHz to 16 kHz by linear interpolation without a filter:
// m = round(n x 0.3333333333333333) outputs (n = 1 gives none).
std::vector<float> resample_16k(std::span<const float> mono);

// Samples of the 16 kHz signal in one window (8 s).
inline constexpr std::size_t kWindowSamples = 128000;
// Windows for the progress fraction: max(ceil(m / 128000), 1).
std::size_t window_count(std::size_t m);

// One recognised segment turned into its message: text trimmed of white
// space, start and end = t / 100 + window offset (t in 10 ms units), both
// clipped to the window [window_offset, window_end] (seconds of the range).
// Nothing for text that is not UTF-8 or is empty after trimming, nor for a
// segment that starts at or after the window's end or ends before (or,
// having a length, at) its start.
std::optional<JobEvent::CaptionSegment> segment_message(std::string_view text, std::int64_t t0,
                                                        std::int64_t t1, double window_offset,
                                                        double window_end, std::int64_t range_start);

// The text for a non-zero whisper_full_with_state result.
std::string whisper_error_text(int rc);

// One segment as the recogniser reports it (t0 and t1 in 10 ms units from
// the window's start).
using SegmentFn = std::function<void(std::string_view text, std::int64_t t0, std::int64_t t1)>;

// The recogniser behind the job: loaded once, then asked window by window.
class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // Loads the model file; the failure text goes after "couldn't load
  // caption model: ".
  virtual std::expected<void, std::string> load(const std::filesystem::path& model) = 0;
  // Transcribes one window with a fresh decoding state, calling `segment`
  // for each new segment; the failure text is sent as CaptionFailed as is.
  virtual std::expected<void, std::string> transcribe(std::span<const float> samples,
                                                      const SegmentFn& segment) = 0;
};

// The whisper.cpp recogniser; when the build has no whisper.cpp, load fails
// with "speech recognition is not built in".
std::unique_ptr<SpeechEngine> make_whisper_engine();

// The caption job's body over a given recogniser.
void run_caption_job_with(CaptionJob job, SpeechEngine& engine);

}  // namespace caption

// The body of the "zinvo-caption" thread: CaptionProgress stage 0, the mix of
// the range, the model download when the model is missing (stage 1), then
// stage 2 with a CaptionSegment per word and a progress message per window,
// and exactly one CaptionDone (also after a stop) or CaptionFailed.
void run_caption_job(CaptionJob job);

// Starts a "zinvo-caption" thread for the range (sets captions_running and
// clears caption_cancel through the runner).
void spawn_caption_job(JobRunner& runner, Project project, MediaMap media, std::int64_t range_start,
                       std::int64_t range_end, std::uint8_t model);

}  // namespace zinvo
