// The codec's picture vocabulary: chroma subsampling, picture format and the
// quality setting. Shared by the codec, the container and every caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zinvo {

// Chroma subsampling of a picture; the stored byte value is the enumerator.
// Values above 2 are invalid wherever they are read from a file.
enum class Chroma : std::uint8_t { C420 = 0, C422 = 1, C444 = 2 };

// Horizontal and vertical chroma shifts (sx, sy): (1, 1), (1, 0), (0, 0).
constexpr unsigned chroma_shift_x(Chroma c) { return c == Chroma::C444 ? 0u : 1u; }
constexpr unsigned chroma_shift_y(Chroma c) { return c == Chroma::C420 ? 1u : 0u; }

// The picture format handed to the codec. Planes are Y, Cb, Cr.
struct FrameFormat {
  std::uint32_t width = 0;   // luma samples, 1..32768
  std::uint32_t height = 0;  // luma samples, 1..32768
  std::uint8_t depth = 8;    // bits per sample: 8, 9 or 10
  Chroma chroma = Chroma::C420;

  // Chroma plane size: ceil(width / 2^sx) x ceil(height / 2^sy).
  constexpr std::uint32_t chroma_width() const {
    const unsigned s = chroma_shift_x(chroma);
    return static_cast<std::uint32_t>((std::uint64_t{width} + (1u << s) - 1) >> s);
  }
  constexpr std::uint32_t chroma_height() const {
    const unsigned s = chroma_shift_y(chroma);
    return static_cast<std::uint32_t>((std::uint64_t{height} + (1u << s) - 1) >> s);
  }

  // Bytes of one uncompressed planar picture: (W x H + 2 x cw x ch) samples,
  // two bytes per sample above 8 bits.
  constexpr std::size_t raw_size() const {
    const std::size_t samples = std::size_t{width} * height +
                                2 * std::size_t{chroma_width()} * chroma_height();
    return samples * (depth > 8 ? 2 : 1);
  }

  friend bool operator==(const FrameFormat&, const FrameFormat&) = default;
};

// The quality setting: a 32-bit tag and a float that only Delta uses.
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

  // The base step value b of the quality: 0 for Lossless, 1.6, 3.2, 6 and 16
  // for the presets (as 32-bit floats), the variant's own value for Delta. It
  // is also the quality number a container stores. An unknown tag gives 0.
  constexpr float base() const {
    switch (tag) {
      case Tag::Lossless: return 0.0f;
      case Tag::Max: return 1.6f;
      case Tag::High: return 3.2f;
      case Tag::Standard: return 6.0f;
      case Tag::Proxy: return 16.0f;
      case Tag::Delta: return delta;
    }
    return 0.0f;
  }

  // Tags compare first; Delta values compare as floats (NaN differs from itself).
  friend bool operator==(const Quality& a, const Quality& b) {
    return a.tag == b.tag && (a.tag != Tag::Delta || a.delta == b.delta);
  }
};

}  // namespace zinvo
