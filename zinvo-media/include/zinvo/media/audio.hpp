// Audio conversion for the cache: blocks placed at their own times, any
// channel layout folded to stereo with weights that never pass full scale,
// any sample rate converted to 48000 Hz with a 32-tap polyphase
// windowed-sinc filter (513 fractional phases, linearly interpolated).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zinvo/media/channels.hpp"

namespace zinvo {

inline constexpr std::uint32_t kMixRate = 48000;  // the editor's mixing rate, Hz

// How far, in seconds, a block of audio may lie off the end of the audio
// before it until it is moved to its own time: a larger gap is filled with
// silence and a larger overlap is dropped, so sound keeps in step with the
// pictures after a gap in the time stamps. Below it (time stamps rounded by
// the container) blocks follow on unchanged. Both sources and the ingest
// use it.
inline constexpr double kAudioSyncTolerance = 0.01;

// What to do with a block that starts at frame `at` when the audio so far
// ends at frame `expected` (both at the same rate, from the same origin):
// write `silence` frames before it, or leave out its first `drop` frames.
// Nothing changes within `tolerance` frames either way.
struct BlockPlacement {
  std::uint64_t silence = 0;
  std::uint64_t drop = 0;
  friend bool operator==(const BlockPlacement&, const BlockPlacement&) = default;
};
BlockPlacement place_audio_block(std::int64_t expected, std::int64_t at, std::int64_t tolerance);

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
// `samples` to `out`, by the channel count alone (for a count with no
// default layout, and for stereo, 5.1 and 7.1 in their standard orders); an
// incomplete trailing group is ignored. Each output is a weighted sum whose
// weights add up to at most 1, so full-scale input never folds to more than
// full scale.
void downmix_to_stereo(std::span<const float> samples, unsigned channels, std::vector<float>& out);

// How a layout folds to stereo, by the channels' named positions: centre
// channels go to both sides at 0.7071 (the back and top centres at 0.5), the
// front channels of a side at 1 and its surround channels (side, back,
// surround direct) at 0.7071 shared among them, its height channels (top,
// bottom) likewise; the low-frequency channels are left out, as in ffmpeg's
// fold-down. Of an ambisonic sound field the W component goes to both sides
// at 1 and the directional components are left out. The weights are then
// scaled so that those of the larger side add up to 1. An empty or
// mismatched position list (channels whose count has no default layout),
// up to two channels, and 5.1 and 7.1 in their standard orders fold by the
// channel count, as `downmix_to_stereo` above.
struct StereoFold {
  unsigned channels = 1;
  std::vector<float> weights;  // left and right weight of each channel; empty: by the count

  static StereoFold make(unsigned channels, std::span<const ChannelPosition> positions);

  // How a block in the layout `own` folds by its own layout once a
  // converter has mapped it into the stream's layout `delivered` (each of
  // its channels to the delivered channel of the same position, the others
  // silent, as libswresample maps a layout into one that holds all its
  // positions): its own fold's weights on the channels of its positions.
  // Its own fold is the one above; one channel (mono, front centre) goes to
  // both sides at 0.7071 and two (front left and right) each to its side at
  // 1, as a stereo delivery of them does. None when a position of `own` is
  // not among `delivered` or comes twice (the converter mixes it into
  // others), or either list is empty.
  static std::optional<StereoFold> make_mapped(std::span<const ChannelPosition> delivered,
                                               std::span<const ChannelPosition> own);
};

// `downmix_to_stereo` by a fold's weights (or by its channel count).
void downmix_to_stereo(std::span<const float> samples, const StereoFold& fold,
                       std::vector<float>& out);

// Produces every output frame whose filter window lies inside the history,
// appends them to `out` as interleaved stereo and drops consumed history.
void resample_audio(Resampler& r, std::vector<float>& out);

// End of stream: appends 32 zero frames to the history and resamples once
// more, so the filter's decaying tail reaches `out`. Not for passthrough.
void flush_resampler(Resampler& r, std::vector<float>& out);

}  // namespace zinvo
