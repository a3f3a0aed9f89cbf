// Export job rules that need no GPU: the per-frame audio sample counts, the
// refusal of settings the outputs cannot take (before any GPU object or file is
// made) and when the project frame is scaled to cover the export frame.
#include <gtest/gtest.h>

#include <numeric>

#include "zinvo/engine/audio.hpp"
#include "zinvo/engine/export_job.hpp"

namespace zinvo {
namespace {

// Checks the arithmetic and validation around an export without a GPU. The sample tests compare
// export_frame_samples with fixed counts and with frame_to_sample, using rate() to build settings
// that differ in frame rate. The settings tests start from good(), change one thing and expect an
// exact refusal text, first from check_export_settings and then as the message of a whole job. The
// last test probes the aspect threshold of export_needs_cover.
Settings rate(std::uint32_t num, std::uint32_t den) { return Settings{1920, 1080, num, den}; }

TEST(ExportFrameSamples, CeilingRuleAtCommonRates) {
  EXPECT_EQ(export_frame_samples(rate(30000, 1001), 0), 1602u);
  EXPECT_EQ(export_frame_samples(rate(30000, 1001), 1), 1602u);
  EXPECT_EQ(export_frame_samples(rate(30000, 1001), 2), 1601u);
  EXPECT_EQ(export_frame_samples(rate(30000, 1001), 3), 1602u);
  EXPECT_EQ(export_frame_samples(rate(30000, 1001), 4), 1601u);
  struct Case {
    std::uint32_t num, den;
    std::uint64_t lo, hi;
  };
  // The bounds follow from 48000 samples a second: 25 fps divides evenly into 1920, while
  // 60000/1001 gives 800.8 per frame, so counts mix 801 with an occasional 800. Over 3000 frames
  // no count may leave its range.
  for (const Case& c : {Case{30, 1, 1600, 1600}, Case{25, 1, 1920, 1920}, Case{24000, 1001, 2002, 2002},
                        Case{60000, 1001, 800, 801}, Case{30000, 1001, 1601, 1602}}) {
    for (std::int64_t f = 0; f < 3000; ++f) {
      const auto n = export_frame_samples(rate(c.num, c.den), f);
      ASSERT_GE(n, c.lo) << c.num << "/" << c.den << " frame " << f;
      ASSERT_LE(n, c.hi) << c.num << "/" << c.den << " frame " << f;
    }
  }
}

TEST(ExportFrameSamples, CountsAddUpWithoutDriftFromAnyStart) {
  // Adds an uneven rate, 7/3, and a zero numerator to the usual ones, so both functions must agree
  // there too.
  for (const Settings& s : {rate(30000, 1001), rate(60000, 1001), rate(7, 3), rate(0, 1)}) {
    // A negative start and a very large one check that rounding holds on either side of zero and
    // that error doesn't grow with position.
    for (std::int64_t start : {std::int64_t{0}, std::int64_t{17}, std::int64_t{-5}, std::int64_t{1'000'000'000}}) {
      std::uint64_t sum = 0;
      for (std::int64_t f = start; f < start + 1000; ++f) sum += export_frame_samples(s, f);
      // Per-frame counts are differences of neighbouring frame starts, so a sum over 1000 frames
      // must collapse to the distance between the first and last start. One sample gained or lost
      // anywhere breaks the equality.
      EXPECT_EQ(static_cast<std::int64_t>(sum), frame_to_sample(s, start + 1000) - frame_to_sample(s, start))
          << s.fps_num << "/" << s.fps_den << " from " << start;
    }
  }
}

// An accepted baseline, so a refusal in a test comes from the field that test changed. Codec and
// ten_bit keep their defaults.
ExportJobSettings good() {
  ExportJobSettings s;
  s.width = 1920;
  s.height = 1080;
  s.fps_num = 30;
  s.fps_den = 1;
  s.bitrate = 8'000'000;
  s.audio_bitrate = 192000;
  return s;
}

TEST(ExportSettingsCheck, RefusesWhatTheOutputsCannotTake) {
  EXPECT_EQ(check_export_settings(good()), std::nullopt);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(ExportJobSettings&);
    std::string text;
  };
  const Case cases[] = {
      {"odd height", [](ExportJobSettings& s) { s.height = 1081; }, "export size must be even"},
      {"odd width", [](ExportJobSettings& s) { s.width = 1; }, "export size must be even"},
      {"zero width", [](ExportJobSettings& s) { s.width = 0; }, "export size must not be zero"},
      {"zero rate", [](ExportJobSettings& s) { s.fps_num = 0; }, "unsupported: frame rate"},
      {"zero den", [](ExportJobSettings& s) { s.fps_den = 0; }, "unsupported: frame rate"},
      {"frame of 1e6 s", [](ExportJobSettings& s) { s.fps_num = 1, s.fps_den = 1000000; },
       "unsupported: frame rate"},
      {"frame of 10.1 s", [](ExportJobSettings& s) { s.fps_num = 10, s.fps_den = 101; },
       "unsupported: frame rate"},
      {"ten bit", [](ExportJobSettings& s) { s.ten_bit = true; },
       "unsupported: 10-bit export (frames are 8-bit NV12)"},
      {"codec", [](ExportJobSettings& s) { s.codec = 4; }, "unknown export codec 4"},
  };
  for (const Case& c : cases) {
    // Starts from a fresh baseline so that changes don't pile up from case to case.
    ExportJobSettings s = good();
    c.change(s);
    // A check that wrongly accepts returns nullopt, which doesn't equal any text, so it fails here
    // too.
    EXPECT_EQ(check_export_settings(s), c.text) << c.what;
  }
  // One frame per ten seconds is still accepted while 10/101, a frame of 10.1 seconds, is refused
  // above, which pins the limit from both sides.
  ExportJobSettings ten_seconds = good();
  ten_seconds.fps_num = 1, ten_seconds.fps_den = 10;
  EXPECT_EQ(check_export_settings(ten_seconds), std::nullopt);
  // Codec 3 passes where 4 is refused, and a zero audio bitrate is valid because it means no
  // audio.
  ExportJobSettings lossless = good();
  lossless.codec = 3;
  lossless.audio_bitrate = 0;
  EXPECT_EQ(check_export_settings(lossless), std::nullopt);
}

// The job refuses bad settings first: with no device at all, no output
// factory call and the refusal as the one terminal message.
TEST(ExportSettingsCheck, JobRefusesBeforeAnyGpuObjectOrFile) {
  auto [tx, rx] = job_channel();
  int opened = 0;
  ExportJob job;
  job.tx = tx;
  job.project = Project::new_project("t", Settings{1920, 1080, 30, 1});
  job.output_path = "/nonexistent/never-written.mp4";
  job.end = 10;
  job.settings = good();
  job.settings.width = 1920;
  // The odd height is the one bad value. The job's device and queue stay unset, so the refusal has
  // to come before either is needed.
  job.settings.height = 1081;
  job.open_output = [&](const std::filesystem::path&, const ExportJobSettings&)
      -> std::expected<std::unique_ptr<ExportOutput>, std::string> {
    ++opened;
    return std::unexpected(std::string("unexpected"));
  };
  run_export_job(std::move(job));
  // Drops the test's own sender after the job has ended, so rx holds just what the job sent.
  tx = JobSender{};
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  ASSERT_NE(first->get<JobEvent::ExportFailed>(), nullptr);
  EXPECT_EQ(first->get<JobEvent::ExportFailed>()->error, "export size must be even");
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(opened, 0);
}

TEST(ExportCover, OnlyWhenAspectsDifferByMoreThanOnePercent) {
  EXPECT_TRUE(export_needs_cover(Settings{1440, 1080, 30, 1}, 1920, 1080));   // 4:3 into 16:9
  EXPECT_FALSE(export_needs_cover(Settings{1920, 1080, 30, 1}, 1280, 720));   // same aspect
  // 1930 / 1080 is about 1.787 against 1.778, a difference of 0.5%, while a width of 1960 in the
  // next check differs by about 2.1%.
  EXPECT_FALSE(export_needs_cover(Settings{1920, 1080, 30, 1}, 1930, 1080));  // within 1%
  EXPECT_TRUE(export_needs_cover(Settings{1920, 1080, 30, 1}, 1960, 1080));   // past 1%
  EXPECT_FALSE(export_needs_cover(Settings{64, 0, 30, 1}, 64, 0));            // heights 0 count as 1
}

}  // namespace
}  // namespace zinvo
