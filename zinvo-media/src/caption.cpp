// The caption job: mixes a timeline range, reduces it to 16 kHz mono, makes
// sure the speech model is on disk and transcribes 8-second windows with
// whisper.cpp, sending every recognised word as a CaptionSegment.
#include "zinvo/media/caption.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "zinvo/engine/audio.hpp"

#if ZINVO_HAVE_WHISPER
#include <whisper.h>
#endif

namespace fs = std::filesystem;

namespace zinvo {
namespace caption {

namespace {

// ceil(frame x 48000 x den / num) in 128-bit integers.
std::int64_t frame_to_sample(std::int64_t frame, std::uint32_t num, std::uint32_t den) {
  // Widening the frame before multiplying keeps the product out of 64-bit overflow. At 30000/1001
  // fps frame 1 gives 48048000 / 30000 = 1601.6, so sample 1602.
  const __int128 top = static_cast<__int128>(frame) * 48000 * den;
  // The divisor must not be zero; sample_range raises it to at least 1.
  const __int128 d = num;
  __int128 q = top / d;
  if (top % d != 0 && top > 0) ++q;  // division truncates toward zero
  return static_cast<std::int64_t>(q);
}

// Decodes each sequence to its code point, because the bit patterns alone would let overlong forms
// and surrogates through. An empty string is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t c = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      c = b & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below could read
    // past it.
    if (i + static_cast<std::size_t>(len) > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      const auto n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((n & 0xC0) != 0x80) return false;
      // Six bits per continuation byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
      c = (c << 6) | (n & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000) ||
        c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// A fixed ASCII set, independent of the locale and defined for negative chars, which std::isspace
// is not. Bytes of multi-byte characters don't match, so trimming cannot split one.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// Both ends go through the same rounding, so adjacent ranges meet without gap or overlap: at
// 30000/1001 fps frames 1 to 2 are samples 1602 to 3204. A reversed range gets a count of 0.
SampleRange sample_range(const Settings& settings, std::int64_t start, std::int64_t end) {
  const std::uint32_t num = std::max<std::uint32_t>(settings.fps_num, 1);
  const std::int64_t s0 = frame_to_sample(start, num, settings.fps_den);
  const std::int64_t s1 = frame_to_sample(end, num, settings.fps_den);
  return {s0, std::max<std::int64_t>(s1 - s0, 0)};
}

// Averages each left/right pair, so the result stays within the level of its inputs; an odd last
// sample is ignored.
std::vector<float> downmix(std::span<const float> stereo) {
  std::vector<float> mono(stereo.size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i)
    mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
  return mono;
}

std::vector<float> resample_16k(std::span<const float> mono) {
  constexpr double r = 0.3333333333333333;
  const std::size_t n = mono.size();
  if (n == 0) return {};
  // Rounded to nearest, so 4 samples give 1, 5 give 2 and a single one gives none.
  const auto m = static_cast<std::size_t>(std::round(static_cast<double>(n) * r));
  std::vector<float> out(m);
  for (std::size_t j = 0; j < m; ++j) {
    // The step is 3 up to rounding, so output j comes from input 3j; the blend below absorbs a
    // position that lands just beside it.
    const double p = static_cast<double>(j) / r;
    const auto i = static_cast<std::size_t>(std::floor(p));
    // The clamps keep both reads inside the input whichever way the division rounds.
    const float a = mono[std::min(i, n - 1)];
    const float b = mono[std::min(i + 1, n - 1)];
    const auto f = static_cast<float>(p - static_cast<double>(i));
    out[j] = a + (b - a) * f;
  }
  return out;
}

// Rounds up, so one sample past a full window adds another. The minimum of 1 keeps the result
// usable as the divisor of the progress fraction, though an empty signal runs no window.
std::size_t window_count(std::size_t m) {
  return std::max<std::size_t>((m + kWindowSamples - 1) / kWindowSamples, 1);
}

// Turns one recognised word into a message, or nothing when its text is invalid or blank or its
// time lies outside the window. t0 and t1 are hundredths of a second from the window's start.
std::optional<JobEvent::CaptionSegment> segment_message(std::string_view text, std::int64_t t0,
                                                        std::int64_t t1, double window_offset,
                                                        double window_end, std::int64_t range_start) {
  if (!valid_utf8(text)) return std::nullopt;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // With t0 = 150 in the window starting at 8 s, the start is 9.5 s from the start of the range,
  // not of the timeline; range_start travels beside it.
  const double start = static_cast<double>(t0) / 100.0 + window_offset;
  const double end = static_cast<double>(t1) / 100.0 + window_offset;
  // The recogniser pads a window to 30 s and may time words into the
  // padding: a segment keeps only its part inside the window, and one with
  // nothing inside is dropped (a zero-length one inside stays).
  const double hi = std::max(window_end, window_offset);
  // For a window from 8 to 16 s: 15.5 to 17 is kept and cut to 16, 16 to 17 and 7 to 8 are
  // dropped, and 8 to 8 stays.
  if (!(start < hi) || !(end >= window_offset) || (end <= window_offset && end > start)) return std::nullopt;
  JobEvent::CaptionSegment s;
  s.text = std::string(text);
  s.start = std::clamp(start, window_offset, hi);
  // The clamped start is the lower bound, so an end before its start yields a zero-length segment,
  // not a negative one.
  s.end = std::clamp(end, s.start, hi);
  s.range_start = range_start;
  return s;
}

std::string whisper_error_text(int rc) {
  switch (rc) {
    case -1:
      return "Failed to calculate the spectrogram for some reason.";
    case 7:
      return "Failed to run the encoder.";
    case 8:
      return "Failed to run the decoder.";
    default:
      return "Generic whisper error. Varies depending on the function. Error code: " +
             std::to_string(rc);
  }
}

// ---------------------------------------------------------------- whisper.cpp

#if ZINVO_HAVE_WHISPER
namespace {

// whisper.cpp's own log lines go nowhere: the job reports through messages.
void quiet_log(ggml_log_level, const char*, void*) {}

// Holds the model in ctx_ for the engine's lifetime, while each transcribe call makes and frees
// its own state. load must have succeeded before transcribe, and runs once per engine because it
// overwrites ctx_.
class WhisperEngine final : public SpeechEngine {
 public:
  ~WhisperEngine() override {
    if (ctx_) whisper_free(ctx_);
  }

  std::expected<void, std::string> load(const fs::path& model) override {
    // The log callback is global to the library, so one call serves all engines in the process.
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(quiet_log, nullptr); });
    // Paths are bytes on this system; the library takes them as UTF-8 text.
    if (!valid_utf8(model.native()))
      return std::unexpected("Invalid UTF-8 detected in a string from Whisper. Index: 0.");
    // The library accepts some damaged files (a header of zeros loads as a
    // model without tensors), so the header is checked first.
    if (!check_model_file(model)) return std::unexpected("Failed to create a new whisper context.");
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    cp.flash_attn = false;
    cp.gpu_device = 0;
    cp.dtw_token_timestamps = false;
    cp.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    cp.dtw_n_top = -1;
    cp.dtw_aheads = whisper_aheads{0, nullptr};
    cp.dtw_mem_size = std::size_t{128} << 20;
    // Loads the weights without a state, since transcribe creates a fresh one per window and
    // nothing decoded in one window carries over to the next.
    ctx_ = whisper_init_from_file_with_params_no_state(model.c_str(), cp);
    if (!ctx_) return std::unexpected("Failed to create a new whisper context.");
    return {};
  }

  std::expected<void, std::string> transcribe(std::span<const float> samples,
                                              const SegmentFn& segment) override {
    whisper_state* state = whisper_init_state(ctx_);
    if (!state) return std::unexpected("Failed to create a new whisper context.");
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.language = "en";
    p.translate = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    // These three work together: max_len only splits segments when token timestamps are on, and
    // with a limit of 1 and split_on_word each segment comes out as one word.
    p.token_timestamps = true;
    p.max_len = 1;
    p.split_on_word = true;
    p.new_segment_callback = on_new_segments;
    // The callback runs inside whisper_full_with_state, so the caller's function outlives its use.
    // The cast only fits the void* parameter; on_new_segments restores the const.
    p.new_segment_callback_user_data = const_cast<SegmentFn*>(&segment);
    const int rc =
        whisper_full_with_state(ctx_, state, p, samples.data(), static_cast<int>(samples.size()));
    // Freed before the result is examined, so a failed run releases its state too.
    whisper_free_state(state);
    if (rc != 0) return std::unexpected("transcription failed: " + whisper_error_text(rc));
    return {};
  }

 private:
  static void on_new_segments(whisper_context*, whisper_state* state, int n_new, void* user) {
    const auto& segment = *static_cast<const SegmentFn*>(user);
    const int n = whisper_full_n_segments_from_state(state);
    // New segments sit at the end of the list: with 7 in all and 2 new, indices 5 and 6 are sent.
    for (int i = std::max(n - n_new, 0); i < n; ++i) {
      const char* text = whisper_full_get_segment_text_from_state(state, i);
      segment(text ? std::string_view(text) : std::string_view(),
              whisper_full_get_segment_t0_from_state(state, i),
              whisper_full_get_segment_t1_from_state(state, i));
    }
  }

  whisper_context* ctx_ = nullptr;
};

}  // namespace

std::unique_ptr<SpeechEngine> make_whisper_engine() { return std::make_unique<WhisperEngine>(); }

#else

namespace {
// Takes the engine's place when whisper.cpp is not compiled in, so the job needs no conditional
// code: load fails and the job sends its text as CaptionFailed.
class MissingEngine final : public SpeechEngine {
 public:
  std::expected<void, std::string> load(const fs::path&) override {
    return std::unexpected("speech recognition is not built in");
  }
  std::expected<void, std::string> transcribe(std::span<const float>, const SegmentFn&) override {
    return std::unexpected("speech recognition is not built in");
  }
};
}  // namespace

std::unique_ptr<SpeechEngine> make_whisper_engine() { return std::make_unique<MissingEngine>(); }

#endif

// ---------------------------------------------------------------- the job

void run_caption_job_with(CaptionJob job, SpeechEngine& engine) {
  // Each return path below ends with one CaptionDone or CaptionFailed; an exception gets its
  // CaptionFailed from run_caption_job.
  const JobSender& tx = job.tx;
  // A job without a cancel flag simply runs to its end.
  const auto stopped = [&] { return job.cancel && job.cancel->load(); };
  const auto fail = [&](std::string text) { tx.send(JobEvent::CaptionFailed{std::move(text)}); };
  const auto done = [&] { tx.send(JobEvent::CaptionDone{job.range_start}); };

  tx.send(JobEvent::CaptionProgress{0, 0.0f});
  const auto model = speech_model_from_byte(job.model);
  if (!model) return fail("unknown speech model " + std::to_string(job.model));

  const SampleRange range = sample_range(job.project.settings, job.range_start, job.range_end);
  // The stereo mix stays until the job ends; the mono signal goes after resampling.
  std::vector<float> stereo(static_cast<std::size_t>(range.count) * 2, 0.0f);
  {
    std::vector<float> scratch;
    mix_timeline_audio(job.project, job.media, range.first, stereo, scratch);
  }
  std::vector<float> pcm;
  {
    const std::vector<float> mono = downmix(stereo);
    pcm = resample_16k(mono);
  }

  if (!model_present(*model)) {
    const auto got = download_model(*model, ModelProgress{job.tx, job.cancel});
    // Checked before the download's error, so a cancelled download ends as done and not as a
    // failure.
    if (stopped()) return done();
    if (!got) return fail(got.error());
  }

  tx.send(JobEvent::CaptionProgress{2, 0.0f});
  if (auto loaded = engine.load(model_path(*model)); !loaded)
    return fail("couldn't load caption model: " + loaded.error());

  const std::size_t m = pcm.size();
  const std::size_t count = window_count(m);
  // Resampling can round the signal up past the range: 5 samples at 48 kHz last 0.104 ms, but the
  // 2 they become at 16 kHz last 0.125 ms. This value caps the window's end.
  const double range_seconds = static_cast<double>(range.count) / 48000.0;
  std::size_t k = 0;
  std::size_t position = 0;
  // len never exceeds what is left, so the unsigned difference cannot wrap. Cancelling takes
  // effect between windows; one already running finishes first.
  while (m - position > 0 && !stopped()) {
    const std::size_t len = std::min(m - position, kWindowSamples);
    // The 8.0 must agree with kWindowSamples at 16 kHz, or word times drift further with each
    // window.
    const double offset = static_cast<double>(k) * 8.0;
    // The window ends with its samples, and never after the job's range.
    const double window_end = std::min(static_cast<double>(position + len) / 16000.0, range_seconds);
    const SegmentFn on_segment = [&](std::string_view text, std::int64_t t0, std::int64_t t1) {
      if (auto s = segment_message(text, t0, t1, offset, window_end, job.range_start))
        tx.send(std::move(*s));
    };
    if (auto ok = engine.transcribe(std::span<const float>(pcm).subspan(position, len), on_segment);
        !ok)
      return fail(ok.error());
    ++k;
    // k already counts the window just finished, so the last one reports 1.0.
    tx.send(JobEvent::CaptionProgress{
        2, static_cast<float>(static_cast<double>(k) / static_cast<double>(count))});
    position += len;
  }
  // Reached on completion and on cancellation alike; words sent before a cancellation are not
  // withdrawn.
  done();
}

}  // namespace caption

void run_caption_job(CaptionJob job) {
  // A copy, because job is moved from below and the handler still needs a sender.
  const JobSender tx = job.tx;
  try {
    auto engine = caption::make_whisper_engine();
    caption::run_caption_job_with(std::move(job), *engine);
  } catch (const std::exception& e) {
    // An allocation failure for a huge range still ends the job.
    tx.send(JobEvent::CaptionFailed{std::string("caption job failed: ") + e.what()});
  }
}

void spawn_caption_job(JobRunner& runner, Project project, MediaMap media, std::int64_t range_start,
                       std::int64_t range_end, std::uint8_t model) {
  // Braced initialisers are evaluated left to right, so begin_captions has run by the time
  // caption_cancel is read; the order of these members matters.
  CaptionJob job{runner.begin_captions(),
                 std::move(project),
                 std::move(media),
                 runner.caption_cancel,
                 range_start,
                 range_end,
                 model};
  // The thread's closure owns the project and media, so it doesn't depend on the caller's objects;
  // mutable lets it move the job out.
  spawn_job_thread("zinvo-caption", "spawn caption thread",
                   [j = std::move(job)]() mutable { run_caption_job(std::move(j)); });
}

}  // namespace zinvo
