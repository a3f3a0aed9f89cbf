// The silence analysis of Remove Silences: the timeline mixed one second at a
// time, the loudest sample of every 10 ms window compared with the
// threshold, and the runs of quiet windows turned into frame ranges.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "zinvo/app/dialogs.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/engine/audio.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo::dialogs {

namespace {

using Lanes = float __attribute__((vector_size(16)));
using Mask = std::int32_t __attribute__((vector_size(16)));

Lanes magnitude(const float* at) {
  Mask bits;
  std::memcpy(&bits, at, sizeof bits);
  return reinterpret_cast<Lanes>(bits & 0x7fffffff);
}

}  // namespace

float window_peak_plain(std::span<const float> samples) {
  float peak = 0;
  for (float s : samples) {
    const float a = std::fabs(s);
    if (a > peak) peak = a;  // false for not-a-number
  }
  return peak;
}

float window_peak(std::span<const float> samples) {
  // Eight running maxima in two registers; a not-a-number sample fails the
  // comparison and leaves its lane as it was, exactly as in the plain loop.
  Lanes p0 = {}, p1 = {};
  std::size_t i = 0;
  for (; i + 8 <= samples.size(); i += 8) {
    const Lanes a = magnitude(samples.data() + i);
    const Lanes b = magnitude(samples.data() + i + 4);
    p0 = a > p0 ? a : p0;
    p1 = b > p1 ? b : p1;
  }
  p0 = p1 > p0 ? p1 : p0;
  float out = 0;
  for (int k = 0; k < 4; ++k) out = p0[k] > out ? p0[k] : out;
  const float rest = window_peak_plain(samples.subspan(i));
  return rest > out ? rest : out;
}

RangeAudio range_audio(const Project& project, const MediaMap& media, FrameRange range) {
  RangeAudio found = RangeAudio::None;
  for (const Track& track : project.tracks) {
    if (track.kind != TrackKind::Audio || track.mute) continue;
    for (const Clip& clip : track.clips) {
      if (!clip.enabled || clip.gen) continue;
      if (clip.start >= range.second || clip.end() <= range.first) continue;
      const auto m = std::ranges::find(project.media, clip.media, &Media::id);
      if (m == project.media.end() || !m->audio) continue;
      // Offline media and media still importing mix to silence, which
      // would read as one long pause.
      const auto open = media.find(clip.media);
      if (open == media.end() || !open->second || !open->second->meta().audio)
        return RangeAudio::Unreadable;
      found = RangeAudio::Readable;
    }
  }
  return found;
}

std::vector<FrameRange> find_silences(const Project& project, const MediaMap& media,
                                      FrameRange range, const SilenceSettings& settings) {
  if (range.second <= range.first || range_audio(project, media, range) != RangeAudio::Readable)
    return {};
  const std::uint32_t num = project.settings.fps_num;
  const std::uint32_t den = std::max<std::uint32_t>(project.settings.fps_den, 1);
  Settings rate = project.settings;
  rate.fps_den = den;

  // 1, 2. The samples of the range and the threshold amplitude.
  const std::int64_t s0 = frame_to_sample(rate, std::max<std::int64_t>(range.first, 0));
  const std::int64_t s1 = frame_to_sample(rate, std::max<std::int64_t>(range.second, 0));
  const float threshold = std::pow(10.0f, settings.threshold_db / 20.0f);

  // 3. One flag a window, mixed a second at a time into one buffer.
  std::vector<float> buffer(2 * kSilenceChunk);
  std::vector<float> scratch;
  std::vector<bool> silent;
  for (std::int64_t p = s0; p < s1;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(s1 - p, kSilenceChunk));
    const std::span<float> chunk(buffer.data(), 2 * n);
    mix_timeline_audio(project, media, p, chunk, scratch);
    for (std::size_t w = 0; w < chunk.size(); w += kSilenceWindow) {
      const std::size_t len = std::min(kSilenceWindow, chunk.size() - w);
      silent.push_back(threshold > window_peak(chunk.subspan(w, len)));
    }
    p += static_cast<std::int64_t>(n);
  }

  // 4. The shortest run and the padding in frames.
  const double windows = std::round(static_cast<double>(settings.min_silence) *
                                    static_cast<double>(kSilenceWindowsPerSecond));
  const std::uint64_t min_windows = !(windows > 0) ? 0
                                    : windows >= 18446744073709551615.0
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : static_cast<std::uint64_t>(windows);
  const double pad_value = std::round(static_cast<double>(settings.padding) * num / den);
  const std::int64_t pad =
      std::isnan(pad_value)                 ? 0
      : pad_value >= 9223372036854775807.0  ? std::numeric_limits<std::int64_t>::max()
      : pad_value <= -9223372036854775808.0 ? std::numeric_limits<std::int64_t>::min()
                                            : static_cast<std::int64_t>(pad_value);

  // 5. The frame holding the first sample of window i.
  auto frame_of = [&](std::size_t i) {
    return sample_to_frame(rate,
                           static_cast<std::uint64_t>(s0) + 480 * static_cast<std::uint64_t>(i));
  };

  // 6. Runs of silent windows.
  std::vector<FrameRange> cuts;
  for (std::size_t a = 0; a < silent.size();) {
    if (!silent[a]) {
      ++a;
      continue;
    }
    std::size_t b = a;
    while (b < silent.size() && silent[b]) ++b;
    if (b - a >= min_windows) {
      std::int64_t start = frame_of(a) + 1;
      if (a > 0) start += pad;
      std::int64_t end = frame_of(b);
      if (b < silent.size()) end -= pad;
      if (end > start) cuts.emplace_back(std::max(start, range.first), std::min(end, range.second));
    }
    a = b;
  }
  return cuts;
}

double cut_seconds(const Project& project, std::span<const FrameRange> cuts) {
  std::int64_t frames = 0;
  for (const auto& [s, e] : cuts) frames += e - s;
  const double fps = timeline_fps(project.settings);
  return static_cast<double>(frames) / fps;
}

std::string silence_result_text(const Project& project, std::span<const FrameRange> cuts) {
  if (cuts.empty()) return "No silences found with these settings.";
  const std::string count =
      std::to_string(cuts.size()) + (cuts.size() == 1 ? " silent stretch" : " silent stretches");
  return count + " · " + decimal(cut_seconds(project, cuts), 1) + " s will be removed";
}

std::string silence_status_text(const Project& project, std::span<const FrameRange> cuts) {
  const std::string count =
      std::to_string(cuts.size()) + (cuts.size() == 1 ? " silence" : " silences");
  return "Removed " + count + " · " + decimal(cut_seconds(project, cuts), 1) + " s tightened";
}

}  // namespace zinvo::dialogs
