// Private to the audio module: the timeline mixer written once over any media
// lookup, so that the production MediaMap of container readers and the tests'
// in-memory sample buffers run the same code.
//
// A Lookup provides
//   bool empty() const;
//   const R* find(std::uint32_t media_id) const;   // null when absent
// where R provides
//   void read_audio(std::uint64_t first, std::span<float> out) const;
// which sets `out` to zero and copies the interleaved stereo samples of
// sample frames [first, first + out.size() / 2) that the media holds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "project/project_arith.hpp"
#include "zinvo/engine/audio.hpp"

namespace zinvo::mixer {

// Pan law constants in single precision: pi/4 and sqrt(2).
inline constexpr float kQuarterPi = 0.7853982f;
inline constexpr float kSqrt2 = 1.4142135f;

// Most source frames a re-timed clip reads into the scratch at once (16 MiB of
// stereo floats): a speed of 100 over a callback window, or of 40 over a
// one-second window, stays below it.
inline constexpr std::int64_t kMaxSpanFrames = std::int64_t{1} << 21;

// Animated volume and pan are evaluated every this many sample frames.
inline constexpr std::size_t kParamStride = 64;

struct Gains {
  float left;
  float right;
};

// Equal-power pan with unity gain in the centre: pan -1 gives sqrt(2) * volume
// on the left and nothing on the right.
inline Gains pan_gains(float volume, float pan) {
  const float theta = (std::clamp(pan, -1.0f, 1.0f) + 1.0f) * kQuarterPi;
  return {std::cos(theta) * volume * kSqrt2, std::sin(theta) * volume * kSqrt2};
}

inline bool has_volume_or_pan_keys(const Clip& clip) {
  return std::any_of(clip.anims.begin(), clip.anims.end(), [](const Anim& a) {
    return (a.p == Param::volume() || a.p == Param::pan()) && !a.keys.empty();
  });
}

template <class Lookup>
void mix(const Project& project, const Lookup& media, std::int64_t start, std::span<float> out,
         std::vector<float>& scratch) {
  std::fill(out.begin(), out.end(), 0.0f);
  if (media.empty()) return;

  const Settings& st = project.settings;
  const std::int64_t end = sat::add(start, static_cast<std::int64_t>(out.size() / 2));
  // Source sample frames per project frame (for the in-point), and the frame
  // rate that turns a sample position back into a frame for keyframes.
  const double spf = static_cast<double>(st.fps_den) * kMixRate / std::max(st.fps_num, 1u);
  const double fps = static_cast<double>(st.fps_num) / std::max(st.fps_den, 1u);
  auto smp = [&](std::int64_t f) { return frame_to_sample(st, f); };

  for (const Track& track : project.tracks) {
    if (track.kind != TrackKind::Audio || track.mute) continue;
    const ClipList& clips = track.clips;
    for (std::size_t ci = 0; ci < clips.size(); ++ci) {
      const Clip& clip = clips[ci];
      if (!clip.enabled || !(clip.speed > 0.0)) continue;

      // Extent: the clip starts sounding the smaller half of its own dissolve
      // early, and plays on for the larger half of the next clip's dissolve
      // when that clip follows it directly.
      const std::int64_t d = clip.dissolve;
      const std::int64_t lead_in = std::max<std::int64_t>(d, 0) / 2;
      const std::int64_t clip_end = sat::add(clip.start, clip.len);
      std::int64_t tail = 0;
      std::int64_t fade_next = 0;  // D_next, sample frames
      if (ci + 1 < clips.size()) {
        const Clip& next = clips[ci + 1];
        if (next.start == clip_end && next.dissolve > 0 && next.enabled) {
          tail = next.dissolve - next.dissolve / 2;
          fade_next = smp(next.dissolve);
        }
      }
      const std::int64_t s_start = smp(clip.start);
      const std::int64_t s_end = smp(clip_end);
      const std::int64_t s_from = smp(sat::sub(clip.start, lead_in));
      const std::int64_t s_to = smp(sat::add(clip_end, tail));
      const std::int64_t from = std::max(start, s_from);
      const std::int64_t to = std::min(end, s_to);
      if (to <= from) continue;
      const auto* reader = media.find(clip.media);
      if (reader == nullptr) continue;
      const std::size_t count = static_cast<std::size_t>(to - from);

      // Source position (in source sample frames) of timeline sample a.
      const double speed = clip.speed;
      const double src_origin = clip.src_in * spf;
      auto src_pos = [&](std::int64_t a) {
        return static_cast<double>(sat::sub(a, s_start)) * speed + src_origin;
      };

      // The clip's samples for [from, to), stereo, at the front of the scratch.
      float* src;
      if (std::fabs(speed - 1.0) < 1e-9) {
        scratch.resize(2 * count);
        src = scratch.data();
        const std::int64_t first = sat::round_from_double(src_pos(from));
        if (first >= 0) {
          reader->read_audio(static_cast<std::uint64_t>(first), {src, 2 * count});
        } else {
          // Source positions before the source's first frame are silent.
          std::fill(src, src + 2 * count, 0.0f);
          const std::size_t silent =
              first <= -static_cast<std::int64_t>(count) ? count : static_cast<std::size_t>(-first);
          if (silent < count) reader->read_audio(0, {src + 2 * silent, 2 * (count - silent)});
        }
      } else {
        // Linear interpolation over the source frames [lo, lo + k) the window
        // touches, read once into the scratch behind the output part.
        const std::int64_t lo =
            std::max<std::int64_t>(sat::from_double(std::floor(src_pos(from))), 0);
        const std::int64_t hi = sat::from_double(std::ceil(src_pos(to)));
        const std::int64_t k = sat::add(std::max<std::int64_t>(sat::sub(hi, lo), 0), 2);
        // A window that spans more source than kMaxSpanFrames (only absurd
        // speeds from a project file do) reads the two frames each sample
        // needs instead: the same result without an unbounded buffer.
        const bool whole_span = k <= kMaxSpanFrames;
        scratch.resize(2 * count + 2 * static_cast<std::size_t>(whole_span ? k : 2));
        src = scratch.data();
        float* b = src + 2 * count;
        if (whole_span) {
          reader->read_audio(static_cast<std::uint64_t>(lo), {b, 2 * static_cast<std::size_t>(k)});
        }
        // src_pos(from + l) - lo; every term is an exact integer in double.
        const double from_offset = static_cast<double>(sat::sub(from, s_start));
        for (std::size_t l = 0; l < count; ++l) {
          const double q =
              (from_offset + static_cast<double>(l)) * speed + src_origin - static_cast<double>(lo);
          const std::int64_t idx =
              std::min(std::max<std::int64_t>(sat::from_double(std::floor(q)), 0), k - 2);
          const float t = std::clamp(static_cast<float>(q - static_cast<double>(idx)), 0.0f, 1.0f);
          const float* f0 = b + 2 * idx;
          if (!whole_span) {
            reader->read_audio(static_cast<std::uint64_t>(lo + idx), {b, 4});
            f0 = b;
          }
          src[2 * l] = f0[0] + (f0[2] - f0[0]) * t;
          src[2 * l + 1] = f0[1] + (f0[3] - f0[1]) * t;
        }
      }

      // Volume and pan: static, or evaluated every 64 samples when keyed.
      const bool keyed = has_volume_or_pan_keys(clip);
      Gains g = pan_gains(clip.props.volume, clip.props.pan);

      // Envelope lengths in sample frames.
      const std::int64_t f_in = smp(clip.props.fade_in);
      const std::int64_t f_out = smp(clip.props.fade_out);
      const std::int64_t d_own = d > 0 ? smp(d) : 0;

      // The weight of sample a, all in single precision: fade-in from the
      // clip's own start, fade-out to its end, and the incoming and outgoing
      // dissolve ramps.
      auto weight = [&](std::int64_t a) {
        float w = 1.0f;
        if (f_in > 0 && a >= s_start && a - s_start < f_in) {
          w = static_cast<float>(a - s_start) / static_cast<float>(f_in);
        }
        if (f_out > 0 && a < s_end && s_end - a <= f_out) {
          w *= static_cast<float>(s_end - a) / static_cast<float>(f_out);
        }
        if (d_own > 0 && a - s_from < d_own) {
          w *= std::clamp(static_cast<float>(a - s_from) / static_cast<float>(d_own), 0.0f, 1.0f);
        }
        if (fade_next > 0 && s_to - a <= fade_next) {
          w *= std::clamp(static_cast<float>(s_to - a) / static_cast<float>(fade_next), 0.0f, 1.0f);
        }
        return w;
      };
      // Where those ramps lie, [lo, hi); outside all of them the weight is 1.
      struct Ramp {
        std::int64_t lo, hi;
      };
      const Ramp ramps[] = {
          {s_start, f_in > 0 ? sat::add(s_start, f_in) : s_start},
          {f_out > 0 ? sat::sub(s_end, f_out) : s_end, s_end},
          {s_from, d_own > 0 ? sat::add(s_from, d_own) : s_from},
          {fade_next > 0 ? sat::sub(s_to, fade_next) : s_to, s_to},
      };

      // In runs of 64 samples: the gains of keyed clips change only at the
      // start of a run, and runs outside every ramp skip the weight.
      float* dst = out.data() + 2 * static_cast<std::size_t>(from - start);
      for (std::size_t m0 = 0; m0 < count; m0 += kParamStride) {
        const std::size_t m1 = std::min(count, m0 + kParamStride);
        const std::int64_t a0 = from + static_cast<std::int64_t>(m0);
        const std::int64_t a1 = from + static_cast<std::int64_t>(m1);
        if (keyed) {
          const double frame = static_cast<double>(a0) * fps / kMixRate;
          g = pan_gains(clip.param_value(Param::volume(), frame),
                        clip.param_value(Param::pan(), frame));
        }
        const bool plain = std::none_of(std::begin(ramps), std::end(ramps), [&](const Ramp& r) {
          return r.lo < r.hi && a0 < r.hi && a1 > r.lo;
        });
        if (plain) {
          for (std::size_t m = m0; m < m1; ++m) {
            dst[2 * m] += src[2 * m] * g.left;
            dst[2 * m + 1] += src[2 * m + 1] * g.right;
          }
        } else {
          for (std::size_t m = m0; m < m1; ++m) {
            const float w = weight(from + static_cast<std::int64_t>(m));
            dst[2 * m] += src[2 * m] * w * g.left;
            dst[2 * m + 1] += src[2 * m + 1] * w * g.right;
          }
        }
      }
    }
  }
}

}  // namespace zinvo::mixer
