// Audio conversion for the cache: any channel count folded to stereo, any
// sample rate converted to 48000 Hz with a 32-tap polyphase windowed-sinc
// filter (513 fractional phases, linearly interpolated).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zinvo {

inline constexpr std::uint32_t kMixRate = 48000;  // the editor's mixing rate, Hz

struct Resampler {
  static constexpr std::size_t kTaps = 32;     // input frames at offsets -15..+16
  static constexpr std::size_t kPhases = 512;  // rows of the bank, plus one more
  static constexpr std::size_t kContext = 32;  // zero frames of lead-in, and of flush

  std::vector<float> history;  // interleaved stereo input frames not yet consumed
  std::vector<float> table;    // (kPhases + 1) rows of kTaps taps; row p is phase p/512
  unsigned channels = 1;       // channel count of the source audio (at least 1)
  double step = 1.0;           // source rate / 48000: input frames per output frame
  double pos = 32.0;           // read position in `history`, in frames
  bool passthrough = false;    // source rate is exactly 48000: no filtering at all

  // Builds the filter bank (also for passthrough) and the 32 zero frames of history.
  static Resampler make(std::uint32_t source_rate, unsigned channels);
};

// Appends one stereo frame per complete group of `channels` samples of
// `samples` to `out`; an incomplete trailing group is ignored.
void downmix_to_stereo(std::span<const float> samples, unsigned channels, std::vector<float>& out);

// Produces every output frame whose filter window lies inside the history,
// appends them to `out` as interleaved stereo and drops consumed history.
void resample_audio(Resampler& r, std::vector<float>& out);

// End of stream: appends 32 zero frames to the history and resamples once
// more, so the filter's decaying tail reaches `out`. Not for passthrough.
void flush_resampler(Resampler& r, std::vector<float>& out);

}  // namespace zinvo
