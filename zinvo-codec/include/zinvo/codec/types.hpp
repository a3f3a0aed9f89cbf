// The codec's picture vocabulary: chroma subsampling, picture format and the
// quality setting. Shared by the codec, the container and every caller.
#pragma once

#include <cstdint>

namespace zinvo {

// Chroma subsampling of a picture; the stored byte value is the enumerator.
enum class Chroma : std::uint8_t { C420 = 0, C422 = 1, C444 = 2 };

// The picture format handed to the codec. Planes are Y, Cb, Cr.
struct FrameFormat {
  std::uint32_t width = 0;   // luma samples, 1..32768
  std::uint32_t height = 0;  // luma samples, 1..32768
  std::uint8_t depth = 8;    // bits per sample: 8, 9 or 10
  Chroma chroma = Chroma::C420;

  friend bool operator==(const FrameFormat&, const FrameFormat&) = default;
};

// The quality setting: a tag and a float that only Delta uses.
struct Quality {
  enum class Tag : std::uint32_t { Lossless = 0, Max = 1, High = 2, Standard = 3, Proxy = 4, Delta = 5 };
  Tag tag = Tag::High;
  float delta = 0.0f;  // base value of Delta; 0 for the presets

  static constexpr Quality lossless() { return {Tag::Lossless, 0.0f}; }
  static constexpr Quality max() { return {Tag::Max, 0.0f}; }
  static constexpr Quality high() { return {Tag::High, 0.0f}; }
  static constexpr Quality standard() { return {Tag::Standard, 0.0f}; }
  static constexpr Quality proxy() { return {Tag::Proxy, 0.0f}; }
  static constexpr Quality make_delta(float v) { return {Tag::Delta, v}; }

  // Tags compare first; Delta values compare as floats (NaN differs from itself).
  friend bool operator==(const Quality& a, const Quality& b) {
    return a.tag == b.tag && (a.tag != Tag::Delta || a.delta == b.delta);
  }
};

}  // namespace zinvo
