// A tiny speech model file in the ggml whisper format (random weights,
// minimal dimensions) that tests write themselves. Its decoder ends every
// window at once, so a job over it recognises no words, quickly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zinvo::test {

// Dimensions of the test model. The vocabulary size is that of the English
// models (the special token ids depend on it); everything else is tiny.
struct TinyDims {
  std::int32_t n_vocab = 51864, n_audio_ctx = 1500, n_audio_state = 16, n_audio_head = 2,
               n_audio_layer = 1;
  std::int32_t n_text_ctx = 16, n_text_state = 16, n_text_head = 2, n_text_layer = 1, n_mels = 80;
};

class ModelWriter {
 public:
  explicit ModelWriter(const std::filesystem::path& path)
      : out_(path, std::ios::binary | std::ios::trunc) {}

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

inline void write_tiny_model(const std::filesystem::path& path, const TinyDims& d = {}) {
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

}  // namespace zinvo::test
