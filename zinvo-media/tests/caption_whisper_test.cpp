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

#include "zinvo/media/caption.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

// Dimensions of the test model. The vocabulary size is that of the English
// models (the special token ids depend on it); everything else is tiny.
struct TinyDims {
  std::int32_t n_vocab = 51864, n_audio_ctx = 1500, n_audio_state = 16, n_audio_head = 2,
               n_audio_layer = 1;
  std::int32_t n_text_ctx = 16, n_text_state = 16, n_text_head = 2, n_text_layer = 1, n_mels = 80;
};

class ModelWriter {
 public:
  explicit ModelWriter(const fs::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}

  void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void text(const std::string& s) {
    i32(static_cast<std::int32_t>(s.size()));
    out_.write(s.data(), static_cast<std::streamsize>(s.size()));
  }
  template <class T = float>
  void floats(std::size_t n, float lo, float hi) {
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<T> v(n);
    for (T& x : v) x = static_cast<T>(d(rng_));
    out_.write(reinterpret_cast<const char*>(v.data()),
               static_cast<std::streamsize>(n * sizeof(T)));
  }
  // One tensor: dimension count, name length, type (0 32-bit float, 1
  // 16-bit float), the dimensions (innermost first), the name, the data.
  // With the model's weight type 1 the matrices and convolution kernels
  // are 16-bit; vectors, biases and positional embeddings stay 32-bit.
  // `value` (index -> value) replaces the random data where given.
  void tensor(const std::string& name, std::vector<std::int32_t> ne,
              const std::function<float(std::size_t)>& value = {}) {
    const bool half = name.ends_with(".weight") && ne.size() >= 2;
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(half ? 1 : 0);
    std::size_t n = 1;
    for (std::int32_t d : ne) {
      i32(d);
      n *= static_cast<std::size_t>(d);
    }
    out_.write(name.data(), static_cast<std::streamsize>(name.size()));
    const bool norm_weight = name.ends_with("ln.weight") || name.ends_with("ln_post.weight");
    if (value) {
      for (std::size_t i = 0; i < n; ++i) {
        if (half) {
          const _Float16 h = static_cast<_Float16>(value(i));
          out_.write(reinterpret_cast<const char*>(&h), 2);
        } else {
          const float f = value(i);
          out_.write(reinterpret_cast<const char*>(&f), 4);
        }
      }
    } else if (half)
      floats<_Float16>(n, -0.05f, 0.05f);
    else if (norm_weight)
      floats(n, 1.0f, 1.0f);
    else
      floats(n, -0.05f, 0.05f);
  }

 private:
  std::ofstream out_;
  std::mt19937 rng_{1234};
};

void write_tiny_model(const fs::path& path, const TinyDims& d = {}) {
  ModelWriter w(path);
  w.i32(0x67676d6c);  // "ggml"
  for (std::int32_t v :
       {d.n_vocab, d.n_audio_ctx, d.n_audio_state, d.n_audio_head, d.n_audio_layer, d.n_text_ctx,
        d.n_text_state, d.n_text_head, d.n_text_layer, d.n_mels, 1 /* 16-bit weights */})
    w.i32(v);
  w.i32(d.n_mels);  // mel filter bank: bands x (1 + 400 / 2) FFT bins
  w.i32(201);
  w.floats(static_cast<std::size_t>(d.n_mels) * 201, 0.0f, 0.02f);
  // A short vocabulary: the blank " " (looked up by the decoder) and words
  // with a leading space; the loader names the remaining ids itself.
  w.i32(256);
  for (int i = 0; i < 256; ++i) w.text(i == 0 ? std::string(" ") : " w" + std::to_string(i));

  const std::int32_t a = d.n_audio_state, t = d.n_text_state;
  w.tensor("encoder.positional_embedding", {a, d.n_audio_ctx});
  w.tensor("encoder.conv1.weight", {3, d.n_mels, a});
  w.tensor("encoder.conv1.bias", {1, a});
  w.tensor("encoder.conv2.weight", {3, a, a});
  w.tensor("encoder.conv2.bias", {1, a});
  w.tensor("encoder.ln_post.weight", {a});
  w.tensor("encoder.ln_post.bias", {a});
  const auto block = [&](const std::string& p, std::int32_t n, bool cross) {
    w.tensor(p + "mlp_ln.weight", {n});
    w.tensor(p + "mlp_ln.bias", {n});
    w.tensor(p + "mlp.0.weight", {n, 4 * n});
    w.tensor(p + "mlp.0.bias", {4 * n});
    w.tensor(p + "mlp.2.weight", {4 * n, n});
    w.tensor(p + "mlp.2.bias", {n});
    for (const std::string& att : cross ? std::vector<std::string>{"attn", "cross_attn"}
                                        : std::vector<std::string>{"attn"}) {
      w.tensor(p + att + "_ln.weight", {n});
      w.tensor(p + att + "_ln.bias", {n});
      w.tensor(p + att + ".query.weight", {n, n});
      w.tensor(p + att + ".query.bias", {n});
      w.tensor(p + att + ".key.weight", {n, n});
      w.tensor(p + att + ".value.weight", {n, n});
      w.tensor(p + att + ".value.bias", {n});
      w.tensor(p + att + ".out.weight", {n, n});
      w.tensor(p + att + ".out.bias", {n});
    }
  };
  for (int i = 0; i < d.n_audio_layer; ++i)
    block("encoder.blocks." + std::to_string(i) + ".", a, false);
  w.tensor("decoder.positional_embedding", {t, d.n_text_ctx});
  // The decoder's last norm ignores its input (weight 0, bias 1), so every
  // step ranks tokens by the sum of their embedding row: the first
  // timestamp, then end-of-text, win by far. Each window then decodes in
  // two steps with a sure result, which keeps the test quick.
  constexpr std::size_t kEot = 50256, kFirstTimestamp = 50363;
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> small(-0.05f, 0.05f);
  w.tensor("decoder.token_embedding.weight", {t, d.n_vocab}, [&](std::size_t i) {
    const std::size_t token = i / static_cast<std::size_t>(t);
    return token == kEot ? 1.0f : token == kFirstTimestamp ? 0.5f : small(rng);
  });
  for (int i = 0; i < d.n_text_layer; ++i)
    block("decoder.blocks." + std::to_string(i) + ".", t, true);
  w.tensor("decoder.ln.weight", {t}, [](std::size_t) { return 0.0f; });
  w.tensor("decoder.ln.bias", {t}, [](std::size_t) { return 1.0f; });
}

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
