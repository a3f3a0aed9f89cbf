// Caption job: sample positions of a range, downmix and 16 kHz resampling,
// window counts, the segment-to-message rule, whisper error texts, and the
// job's message order, windows, stop and failures over a scripted recogniser.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "zinvo/media/caption.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using caption::SampleRange;

// Both ends of the range are rounded up to a sample first, and the count is their difference, not
// a rounded length. At 30000/1001, frames 1 to 2 give 1602 and 3204, so 1602 samples, and the
// range after it starts at 3204 with no gap or overlap.
TEST(CaptionSamples, RangeBecomesSampleFramesRoundedUp) {
  struct Case {
    std::uint32_t num, den;
    std::int64_t start, end;
    SampleRange want;
  };
  const Case cases[] = {
      {30, 1, 30, 60, {48000, 48000}},
      {30000, 1001, 1, 2, {1602, 1602}},  // ceil(1601.6) = 1602, ceil(3203.2) = 3204
      {30, 1, 60, 30, {96000, 0}},        // reversed range: no samples
      {0, 1, 1, 2, {48000, 48000}},       // a zero rate counts as 1
      {25, 1, -1, 0, {-1920, 1920}},
      {30000, 1001, -1, 0, {-1601, 1601}},  // ceil(-1601.6) = -1601
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den) + " " +
                 std::to_string(c.start));
    Settings s;
    s.fps_num = c.num;
    s.fps_den = c.den;
    const SampleRange r = caption::sample_range(s, c.start, c.end);
    EXPECT_EQ(r.first, c.want.first);
    EXPECT_EQ(r.count, c.want.count);
  }
  // frame x 48000 x 1001 passes 2^63 here: 128-bit intermediates.
  Settings s;
  s.fps_num = 30000;
  s.fps_den = 1001;
  // 2^40 frames x 1601.6 samples is 1760977823046041.6, which rounds up to the figure below.
  // Thirty frames more add exactly 48048 samples, so both ends have the same fraction and the
  // count is exact.
  const std::int64_t far = std::int64_t{1} << 40;
  const SampleRange r = caption::sample_range(s, far, far + 30);
  EXPECT_EQ(r.first, 1760977823046042);
  EXPECT_EQ(r.count, 48048);
}

// Downmix takes interleaved stereo and gives the mean of each pair: (-1.0 + -0.5) / 2 = -0.75.
// Resampling keeps samples 0, 3, 6 and so on, and its length is n / 3 rounded to nearest: 5
// samples give 2, taken from 0 and 3, while a single sample gives none.
TEST(CaptionSamples, DownmixAndResampleKeepEveryThirdSample) {
  EXPECT_EQ(caption::downmix(std::vector<float>{1.0f, 0.0f, -1.0f, -0.5f}),
            (std::vector<float>{0.5f, -0.75f}));
  for (auto [n, m] : {std::pair{0, 0}, {1, 0}, {2, 1}, {3, 1}, {5, 2}, {6, 2}, {384003, 128001}}) {
    std::vector<float> mono(static_cast<std::size_t>(n));
    // A ramp shows which input sample each output came from. It falls from 999 to 0, so a filter
    // that averaged neighbours would differ at sample 999, even though it would match on the
    // straight part of the ramp.
    for (int i = 0; i < n; ++i) mono[static_cast<std::size_t>(i)] = static_cast<float>(i % 1000);
    const std::vector<float> out = caption::resample_16k(mono);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(m)) << "n = " << n;
    for (std::size_t j = 0; j < out.size(); ++j)
      ASSERT_FLOAT_EQ(out[j], static_cast<float>((3 * j) % 1000)) << j;
  }
}

// A window is 128000 samples, 8 s at 16 kHz, and a partly filled last one counts. An empty signal
// still counts as one window here, though the job gives the engine nothing to transcribe for it.
TEST(CaptionSamples, WindowCount) {
  EXPECT_EQ(caption::window_count(0), 1u);
  EXPECT_EQ(caption::window_count(1), 1u);
  EXPECT_EQ(caption::window_count(128000), 1u);
  EXPECT_EQ(caption::window_count(128001), 2u);
  EXPECT_EQ(caption::window_count(384000), 3u);
}

TEST(CaptionSegments, TextIsTrimmedAndTimedFromTheWindowOffset) {
  // Segment times are in 10 ms units from the window's start, which is the fourth argument: 16.0 +
  // 150 / 100 = 17.5 s. The window's end comes next, and the last argument goes through unchanged
  // as range_start.
  const auto s = caption::segment_message(" hello", 150, 190, 16.0, 24.0, 42);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "hello");
  EXPECT_DOUBLE_EQ(s->start, 17.5);
  EXPECT_DOUBLE_EQ(s->end, 17.9);
  EXPECT_EQ(s->range_start, 42);

  const auto u = caption::segment_message("\tcaf\xc3\xa9 \n", 0, 5, 0.0, 8.0, 0);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->text, "caf\xc3\xa9");
  EXPECT_DOUBLE_EQ(u->end, 0.05);

  // Text that is blank after trimming, or that is not valid UTF-8, drops the whole segment; bad
  // bytes are not replaced or cut out.
  for (std::string_view skipped :
       {std::string_view(""), std::string_view("   "), std::string_view(" \t\n"),
        std::string_view("ab\xff"), std::string_view("\xc3"),  // cut sequence
        std::string_view("\xc0\xaf"),                          // overlong
        std::string_view("\xed\xa0\x80")})                     // surrogate
    EXPECT_FALSE(caption::segment_message(skipped, 0, 1, 0.0, 8.0, 0)) << skipped;
}

// Times are clipped to the window; a segment with nothing inside it is
// dropped (t in 10 ms units from the window's start at 8 s; it ends at 10 s).
TEST(CaptionSegments, TimesAreClippedToTheWindow) {
  struct Case {
    std::int64_t t0, t1;
    std::optional<std::pair<double, double>> want;
  };
  const Case cases[] = {
      {50, 150, std::pair{8.5, 9.5}},    // inside
      {150, 3000, std::pair{9.5, 10.0}},  // into the recogniser's 30 s padding
      {-100, 50, std::pair{8.0, 8.5}},   // from before the window
      {-100, 3000, std::pair{8.0, 10.0}},
      {100, 100, std::pair{9.0, 9.0}},   // zero length inside stays
      {0, 0, std::pair{8.0, 8.0}},
      {200, 250, std::nullopt},          // starts at the window's end
      {250, 3000, std::nullopt},         // wholly in the padding
      {-100, -50, std::nullopt},         // wholly before
      {-100, 0, std::nullopt},           // ends where the window starts
  };
  // The two edges differ for touching segments. {0, 0} begins inside the window and stays at 8.0,
  // while {-100, 0} only reaches the start and is dropped. {200, 250} begins at 8 + 2.00 = 10.0,
  // which is the end and already outside.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.t0) + ".." + std::to_string(c.t1));
    const auto s = caption::segment_message("word", c.t0, c.t1, 8.0, 10.0, 3);
    ASSERT_EQ(s.has_value(), c.want.has_value());
    if (!s) continue;
    EXPECT_DOUBLE_EQ(s->start, c.want->first);
    EXPECT_DOUBLE_EQ(s->end, c.want->second);
  }
}

// A known code gives its own sentence; others, such as -6 here, fall back to the generic text with
// the number added.
TEST(CaptionSegments, WhisperErrorTexts) {
  EXPECT_EQ(caption::whisper_error_text(-1),
            "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(caption::whisper_error_text(7), "Failed to run the encoder.");
  EXPECT_EQ(caption::whisper_error_text(8), "Failed to run the decoder.");
  EXPECT_EQ(caption::whisper_error_text(-6),
            "Generic whisper error. Varies depending on the function. Error code: -6");
}

// ---------------------------------------------------------------- the job over a scripted
// recogniser

struct Seg {
  std::string text;
  // In 10 ms units from the start of the window that yields the segment, not from the start of the
  // range.
  std::int64_t t0, t1;
};

// Plays the recogniser from a script and records what the job hands it. The number of transcribe
// calls so far serves as the window number, so a second run on the same object would carry on
// counting; tests that run again assign a fresh engine first.
class ScriptedEngine : public caption::SpeechEngine {
 public:
  std::map<std::size_t, std::vector<Seg>> segments;  // by window
  std::optional<std::string> load_error;
  std::optional<std::pair<std::size_t, std::string>> fail_at;  // window, text
  std::optional<std::size_t> stop_after;                       // sets `cancel` after this window
  // The job's own flag, shared in SetUp. A default-made engine has none, so it must be set before
  // stop_after is used.
  CancelFlag cancel;

  std::optional<fs::path> loaded;
  std::vector<std::size_t> lengths;
  // Also true when no samples were given at all, so it means something only if lengths is not
  // empty.
  bool all_silent = true;

  std::expected<void, std::string> load(const fs::path& model) override {
    // Recorded before the scripted error, so `loaded` tells that load was called, not that it
    // succeeded.
    loaded = model;
    if (load_error) return std::unexpected(*load_error);
    return {};
  }
  std::expected<void, std::string> transcribe(std::span<const float> samples,
                                              const caption::SegmentFn& segment) override {
    // Read before the push below, so the first call is window 0.
    const std::size_t k = lengths.size();
    lengths.push_back(samples.size());
    for (float v : samples) all_silent = all_silent && v == 0.0f;
    // A window without a script gets an empty list here. The segments go out before the stop or
    // the failure below, so a window's words reach the job even when the window then ends it.
    for (const Seg& s : segments[k]) segment(s.text, s.t0, s.t1);
    if (stop_after && *stop_after == k) cancel->store(true);
    if (fail_at && fail_at->first == k) return std::unexpected(fail_at->second);
    return {};
  }
};

// A readable description of every message, for whole-sequence checks.
std::string describe(const JobEvent& e) {
  // std::to_string writes six decimals, which is why the expected texts read "0.410000". Message
  // kinds not handled here become "other", so a stray one breaks a whole-sequence comparison.
  if (const auto* p = e.get<JobEvent::CaptionProgress>())
    return "progress " + std::to_string(p->stage) + " " + std::to_string(p->fraction);
  if (const auto* s = e.get<JobEvent::CaptionSegment>())
    return "segment " + s->text + " " + std::to_string(s->start) + " " + std::to_string(s->end) +
           " @" + std::to_string(s->range_start);
  if (const auto* d = e.get<JobEvent::CaptionDone>())
    return "done @" + std::to_string(d->range_start);
  if (const auto* f = e.get<JobEvent::CaptionFailed>()) return "failed " + f->error;
  return "other";
}

class CaptionJobRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A model file in place, so no download happens.
    zinvo::testing::write_file(model_path(SpeechModel::TinyEn), "model");
    engine.cancel = cancel;
  }

  // Runs the job over `frames` timeline frames at one frame per sample
  // (48000/1 fps), so the 16 kHz signal has round(frames / 3) samples.
  std::vector<std::string> run(std::int64_t start, std::int64_t frames, std::uint8_t model = 0) {
    Settings s;
    s.fps_num = 48000;
    s.fps_den = 1;
    auto [tx, rx] = job_channel();
    // The job has ended when this call returns, so the loop below can stop at the first empty read
    // and still have all its messages.
    caption::run_caption_job_with(
        CaptionJob{tx, Project::new_project("p", s), {}, cancel, start, start + frames, model},
        engine);
    std::vector<std::string> out;
    while (auto e = rx.try_recv()) out.push_back(describe(*e));
    return out;
  }

  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  ScriptedEngine engine;
};

// Segment times count from the start of the range, not of the timeline: the range starts at frame
// 7, yet "Hello" is at 0 s and only @7 carries the start. Each window sends its segments, then the
// fraction of windows done. The second window holds one sample, and its zero-length word lands at
// 8 s.
TEST_F(CaptionJobRun, OneFullWindowThenOneSampleMore) {
  engine.segments[0] = {{" Hello", 0, 40}, {"   ", 40, 41}, {" world", 41, 90}};
  engine.segments[1] = {{" again", 0, 0}};
  const auto events = run(7, 384003);  // m = 128001
  EXPECT_EQ(engine.lengths, (std::vector<std::size_t>{128000, 1}));
  EXPECT_TRUE(engine.all_silent);  // an empty timeline mixes to silence
  ASSERT_TRUE(engine.loaded);
  EXPECT_EQ(*engine.loaded, model_path(SpeechModel::TinyEn));
  const std::vector<std::string> want = {
      "progress 0 0.000000",
      "progress 2 0.000000",
      "segment Hello 0.000000 0.400000 @7",
      "segment world 0.410000 0.900000 @7",
      "progress 2 0.500000",
      "segment again 8.000000 8.000000 @7",
      "progress 2 1.000000",
      "done @7",
  };
  EXPECT_EQ(events, want);
}

// A two-second range: words the recogniser times into its padding end
// with the range, and those after it are dropped.
TEST_F(CaptionJobRun, WordsEndWithTheRange) {
  // The window ends with the 2 s of sound, not at its full 8 s: "late" runs from 1.5 s and is cut
  // from 30 s to 2 s, and "gone" would start at 2.5 s.
  engine.segments[0] = {{" late", 150, 3000}, {" gone", 250, 3000}};
  const auto events = run(5, 96000);  // m = 32000: 2 s
  const std::vector<std::string> want = {"progress 0 0.000000", "progress 2 0.000000",
                                         "segment late 1.500000 2.000000 @5", "progress 2 1.000000",
                                         "done @5"};
  EXPECT_EQ(events, want);
}

// A signal that fills the window exactly must not be followed by an empty second one.
TEST_F(CaptionJobRun, ExactlyOneWindow) {
  const auto events = run(0, 384000);  // m = 128000
  EXPECT_EQ(engine.lengths, (std::vector<std::size_t>{128000}));
  EXPECT_EQ(events, (std::vector<std::string>{"progress 0 0.000000", "progress 2 0.000000",
                                              "progress 2 1.000000", "done @0"}));
}

TEST_F(CaptionJobRun, WordInTheThirdWindowIsTimedFromSixteenSeconds) {
  engine.segments[2] = {{" third", 150, 170}};
  const auto events = run(0, 3 * 384000);
  ASSERT_EQ(engine.lengths.size(), 3u);
  // Two full windows of 8 s come before this one, so the word starts at 16 + 1.5 = 17.5 s.
  EXPECT_NE(std::find(events.begin(), events.end(), "segment third 17.500000 17.700000 @0"),
            events.end());
  EXPECT_EQ(events[events.size() - 2], "progress 2 1.000000");
}

// The window in which the stop arrives still counts: its segment and its progress of 1 / 3 are
// sent, and the job then ends with done, not with a failure.
TEST_F(CaptionJobRun, StopIsSeenBeforeTheNextWindowAndEndsDone) {
  engine.segments[0] = {{"kept", 0, 10}};
  engine.stop_after = 0;
  const auto events = run(3, 3 * 384000);
  EXPECT_EQ(engine.lengths.size(), 1u);
  EXPECT_EQ(events, (std::vector<std::string>{"progress 0 0.000000", "progress 2 0.000000",
                                              "segment kept 0.000000 0.100000 @3",
                                              "progress 2 0.333333", "done @3"}));
}

// The flag does not prevent the load; it is heeded ahead of the first window, so nothing is
// transcribed.
TEST_F(CaptionJobRun, StopBeforeTheFirstWindowStillLoadsAndEndsDone) {
  cancel->store(true);
  const auto events = run(0, 384000);
  EXPECT_TRUE(engine.loaded);
  EXPECT_TRUE(engine.lengths.empty());
  EXPECT_EQ(events.back(), "done @0");
}

TEST_F(CaptionJobRun, EmptyRangeLoadsTheModelAndEndsWithoutSegments) {
  for (std::int64_t frames : {0, -5, 1}) {  // n = 1 gives m = 0
    SCOPED_TRACE(frames);
    // Without a fresh engine, `loaded` from the previous length would satisfy the check below.
    engine = ScriptedEngine{};
    const auto events = run(10, frames);
    EXPECT_TRUE(engine.loaded);
    EXPECT_TRUE(engine.lengths.empty());
    EXPECT_EQ(events,
              (std::vector<std::string>{"progress 0 0.000000", "progress 2 0.000000", "done @10"}));
  }
}

TEST_F(CaptionJobRun, FailuresEndTheJobWithoutDone) {
  engine.segments[0] = {{"first", 0, 10}};
  engine.fail_at =
      std::pair<std::size_t, std::string>{1, "transcription failed: Failed to run the encoder."};
  auto events = run(0, 3 * 384000);
  EXPECT_EQ(engine.lengths.size(), 2u);
  ASSERT_GE(events.size(), 2u);
  // The failed window reports no progress of its own, so the last fraction is the 1 / 3 from
  // window 0.
  EXPECT_EQ(events[events.size() - 2], "progress 2 0.333333");
  EXPECT_EQ(events.back(), "failed transcription failed: Failed to run the encoder.");
  EXPECT_NE(std::find(events.begin(), events.end(), "segment first 0.000000 0.100000 @0"),
            events.end());

  engine = ScriptedEngine{};
  engine.load_error = "Failed to create a new whisper context.";
  events = run(0, 384000);
  EXPECT_TRUE(engine.lengths.empty());
  // Stage 2 is announced before the load result is known, so its progress message comes even when
  // loading fails. The load error gets a prefix, whereas the transcription error above is passed
  // on as it is.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "progress 0 0.000000", "progress 2 0.000000",
                        "failed couldn't load caption model: Failed to create a new whisper "
                        "context."}));

  engine = ScriptedEngine{};
  // An unknown model number is refused before the engine is asked to load anything.
  events = run(0, 384000, 3);
  EXPECT_EQ(events.back(), "failed unknown speech model 3");
  EXPECT_FALSE(engine.loaded);
}

TEST_F(CaptionJobRun, SendsNothingToAMissingReceiverAndStillEnds) {
  Settings s;
  auto [tx, rx] = job_channel();
  { JobReceiver gone = std::move(rx); }
  caption::run_caption_job_with(CaptionJob{tx, Project::new_project("p", s), {}, cancel, 0, 300, 0},
                                engine);
  // With the receiver destroyed before the job starts, both windows are still transcribed: 10 s is
  // 160000 samples at 16 kHz, one full window and 32000 more.
  EXPECT_EQ(engine.lengths, (std::vector<std::size_t>{128000, 32000}));  // 10 s at 30 fps
}

}  // namespace
}  // namespace zinvo
