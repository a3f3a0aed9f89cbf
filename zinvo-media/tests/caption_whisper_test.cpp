// The caption job end to end with whisper.cpp over a tiny model file that
// the test writes itself in the ggml whisper format (random weights, minimal
// dimensions): loading, the window count, progress fractions, stop between
// windows, and clean failures for files that are not models.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "tiny_whisper_model.hpp"
#include "zinvo/media/caption.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using test::write_tiny_model;

class CaptionWhisper : public ::testing::Test {
 protected:
  void SetUp() override {
#if !ZINVO_TEST_HAVE_WHISPER
    GTEST_SKIP() << "built without whisper.cpp";
#endif
    write_tiny_model(model_path(SpeechModel::TinyEn));
    ASSERT_TRUE(check_model_file(model_path(SpeechModel::TinyEn)));
  }

  struct Result {
    std::vector<float> progress;  // stage 2 fractions
    std::size_t segments = 0;
    std::string last;  // "done" or the failure text
  };
  // One job over `frames` frames at 48000/1 fps (one sample frame each).
  Result run(std::int64_t frames, CancelFlag cancel = std::make_shared<std::atomic<bool>>(false),
             std::function<void(const JobEvent&)> watch = {}) {
    Settings s;
    s.fps_num = 48000;
    auto [tx, rx] = job_channel();
    std::thread job([&, tx = tx]() mutable {
      run_caption_job(
          CaptionJob{std::move(tx), Project::new_project("p", s), {}, cancel, 0, frames, 0});
    });
    tx = JobSender();
    Result r;
    while (auto e = rx.recv_for(std::chrono::seconds(120))) {
      if (watch) watch(*e);
      if (const auto* p = e->get<JobEvent::CaptionProgress>(); p && p->stage == 2)
        r.progress.push_back(p->fraction);
      if (const auto* seg = e->get<JobEvent::CaptionSegment>()) {
        ++r.segments;
        EXPECT_FALSE(seg->text.empty());
        EXPECT_LE(seg->start, seg->end);
      }
      if (e->get<JobEvent::CaptionDone>()) r.last = "done";
      if (const auto* f = e->get<JobEvent::CaptionFailed>()) r.last = f->error;
      if (e->is_terminal()) break;
    }
    job.join();
    return r;
  }
};

TEST_F(CaptionWhisper, TwoWindowsEndToEnd) {
  const Result r = run(384003);  // 128001 samples at 16 kHz: 128000 and 1
  EXPECT_EQ(r.last, "done");
  EXPECT_EQ(r.progress, (std::vector<float>{0.0f, 0.5f, 1.0f}));
}

TEST_F(CaptionWhisper, StopBetweenWindows) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Stop as soon as the first window reports: the second is never started.
  const Result r = run(3 * 384000, cancel, [&](const JobEvent& e) {
    if (const auto* p = e.get<JobEvent::CaptionProgress>(); p && p->stage == 2 && p->fraction > 0)
      cancel->store(true);
  });
  EXPECT_EQ(r.last, "done");
  ASSERT_GE(r.progress.size(), 2u);
  // The stop may land while window 2 runs; window 3 never starts.
  EXPECT_LT(r.progress.size(), 4u);
  EXPECT_LT(r.progress.back(), 1.0f);
}

TEST_F(CaptionWhisper, FilesThatAreNotModelsFailCleanly) {
  const fs::path path = model_path(SpeechModel::TinyEn);
  std::string head(48, '\0');
  std::memcpy(head.data(), "lmgg", 4);  // the magic and nothing sensible after it
  for (const std::string& bytes : {std::string("not a model at all"), head}) {
    zinvo::testing::write_file(path, bytes);
    const Result r = run(48000);
    EXPECT_EQ(r.last, "couldn't load caption model: Failed to create a new whisper context.");
    EXPECT_TRUE(r.progress == std::vector<float>{0.0f});
  }
  // A truncated model (tensor data cut short).
  write_tiny_model(path);
  fs::resize_file(path, fs::file_size(path) / 2);
  EXPECT_EQ(run(48000).last,
            "couldn't load caption model: Failed to create a new whisper context.");
}

TEST_F(CaptionWhisper, ModelPathThatIsNotUtf8FailsBeforeLoading) {
  const std::string saved = std::getenv("XDG_DATA_HOME");
  const fs::path odd = zinvo::testing::make_temp_dir("utf8") / "data-\xff";
  ::setenv("XDG_DATA_HOME", odd.c_str(), 1);
  write_tiny_model(model_path(SpeechModel::TinyEn));
  const Result r = run(48000);
  ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  EXPECT_EQ(
      r.last,
      "couldn't load caption model: Invalid UTF-8 detected in a string from Whisper. Index: 0.");
}

}  // namespace
}  // namespace zinvo
