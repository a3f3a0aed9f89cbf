// The audio player: the shared state with its mix snapshot and clock, the
// data callback that turns the timeline mix into device samples, and the
// playback clock the editor reads.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "zinvo/engine/audio.hpp"

namespace zinvo {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Frames over which each scrub callback rises and a scrub burst falls.
constexpr float kScrubRamp = 96.0f;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kU64Max : r;
}

// Truncates toward zero; negative and NaN give 0, values beyond the range the
// maximum.
std::uint64_t u64_from_double(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return kU64Max;  // 2^64
  return static_cast<std::uint64_t>(v);
}

// Nanoseconds of an instant on the monotonic base, saturating; 0 before it.
std::uint64_t instant_ns(Instant t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  return ns.count() > 0 ? static_cast<std::uint64_t>(ns.count()) : 0;
}

// Seconds from `from` to `to`, 0 when `to` is earlier.
double seconds_since(Instant from, Instant to) {
  const double s = std::chrono::duration<double>(to - from).count();
  return s > 0.0 ? s : 0.0;
}

// Playback speed with its floor of 0.01 (a NaN also reads as 0.01), and at
// most 100 (the fastest clip speed), so that one buffer's mix length stays
// finite and allocatable.
constexpr double kMaxSpeed = 100.0;
double speed_floor(double v) { return v > 0.01 ? std::min(v, kMaxSpeed) : 0.01; }

// clamp(x, -1, 1); a NaN sample (garbage audio in a container) plays as 0.
float clamp_unit(float x) {
  if (std::isnan(x)) return 0.0f;
  return std::clamp(x, -1.0f, 1.0f);
}

struct WriteF32 {
  float operator()(float x) const { return clamp_unit(x); }
};

struct WriteI16 {
  std::int16_t operator()(float x) const {
    const float v = std::clamp(clamp_unit(x) * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(v);  // truncates toward zero
  }
};

// The data callback for one sample type; `write` turns a mixed value into a
// device sample.
template <class T, class Write>
void fill_output(CallbackState& st, std::span<T> out, const OutputInfo& info, Write write) {
  PlayerShared& sh = *st.shared;
  const std::size_t channels = std::max(st.channels, 1u);
  const std::size_t frames = out.size() / channels;

  // 1. Timing: playback instants never go back; latency is how far ahead of
  // the callback the buffer will be heard.
  std::uint64_t playback = std::max(instant_ns(info.playback), st.last_playback);
  st.last_playback = playback;
  const std::uint64_t invoked = instant_ns(info.callback);
  const double latency = playback > invoked ? static_cast<double>(playback - invoked) * 1e-9 : 0.0;

  // 2. Read the play state once, with the count of main-thread position writes
  // it belongs to.
  const bool playing = sh.playing.load();
  std::uint64_t s, p, writes;
  {
    std::lock_guard lock(sh.clock_lock);
    s = sh.scrub_frames.load();
    p = sh.position.load();
    writes = sh.position_writes;
  }

  // 3. Stopped: silence; position and clock stay.
  if (!playing && s == 0) {
    std::fill(out.begin(), out.end(), T{});
    sh.peak_left.store(0.0f);
    sh.peak_right.store(0.0f);
    return;
  }

  // 4. Timeline frames per device frame, and the frames this buffer needs.
  const double v = playing ? speed_floor(sh.speed.load()) : 1.0;
  const double step = static_cast<double>(kMixRate) / std::max(st.rate, 1u) * v;
  const std::size_t need = static_cast<std::size_t>(
      u64_from_double(std::ceil(st.frac + static_cast<double>(frames) * step)));
  st.mix_buf.resize(2 * need + 4);

  // 5. Mix from the published snapshot; never wait for its lock.
  std::shared_ptr<const MixState> snap;
  {
    std::unique_lock lock(sh.mix_lock, std::try_to_lock);
    if (lock.owns_lock()) snap = sh.mix;
  }
  if (snap && sh.mix_fn) {
    const std::int64_t start = static_cast<std::int64_t>(
        std::min<std::uint64_t>(p, std::numeric_limits<std::int64_t>::max()));
    sh.mix_fn(*snap, start, st.mix_buf, st.scratch);
  } else {
    std::fill(st.mix_buf.begin(), st.mix_buf.end(), 0.0f);
  }

  // 6. Re-sample to the device rate and speed (linear), scrub envelope, gain,
  // channel layout, peaks.
  const float gain = sh.gain.load();
  const float* m = st.mix_buf.data();
  float peak_l = 0.0f, peak_r = 0.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    const double pos = static_cast<double>(i) * step + st.frac;
    const std::size_t k = static_cast<std::size_t>(pos);
    const float t = static_cast<float>(pos - static_cast<double>(k));
    float left = m[2 * k] + (m[2 * k + 2] - m[2 * k]) * t;
    float right = m[2 * k + 1] + (m[2 * k + 3] - m[2 * k + 1]) * t;
    if (!playing) {
      if (i >= s) {
        left = right = 0.0f;
      } else {
        const float fi = static_cast<float>(i);
        const float rest = static_cast<float>(s - i);
        const float env =
            std::min(std::min(fi / kScrubRamp, 1.0f), std::min(rest / kScrubRamp, 1.0f));
        left *= env;
        right *= env;
      }
    }
    left *= gain;
    right *= gain;
    T* frame = out.data() + i * channels;
    if (channels == 1) {
      frame[0] = write((left + right) * 0.5f);
    } else {
      frame[0] = write(left);
      frame[1] = write(right);
      for (std::size_t c = 2; c < channels; ++c) frame[c] = T{};
    }
    // std::max ignores a NaN in its second argument.
    peak_l = std::max(peak_l, std::fabs(left));
    peak_r = std::max(peak_r, std::fabs(right));
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames * channels), out.end(), T{});

  // 7. Advance by the timeline frames consumed.
  const double n = st.frac + static_cast<double>(frames) * step;
  const double adv = std::floor(n);
  st.frac = n - adv;

  // 8. Publish the advance and re-anchor the clock, unless the main thread
  // moved the position (seek, scrub, stop) while this buffer was mixed.
  const Instant now = sh.now();
  {
    std::lock_guard lock(sh.clock_lock);
    if (sh.position_writes == writes) {
      sh.position.store(add_sat(p, u64_from_double(adv)));
      if (playing) {
        sh.clock.anchor = now;
        sh.clock.base = p;
        sh.clock.latency = latency;
      } else {
        sh.scrub_frames.store(s > frames ? s - frames : 0);
      }
    }
  }

  // 9. Meters.
  sh.peak_left.store(peak_l);
  sh.peak_right.store(peak_r);
}

}  // namespace

PlayerShared::PlayerShared(TimeSource now, MixFn mix) : mix_fn(mix), now_(std::move(now)) {
  clock.anchor = this->now();
}

void PlayerShared::set_mix(const Project& project, const MediaMap& media) {
  auto next = std::make_shared<const MixState>(MixState{clone_project(project), media});
  std::shared_ptr<const MixState> old;
  {
    std::lock_guard lock(mix_lock);
    old = std::exchange(mix, std::move(next));
  }
  // `old` is released here, outside the lock.
}

void PlayerShared::scrub(std::uint64_t sample, std::uint64_t frames) {
  std::lock_guard lock(clock_lock);
  position.store(sample);
  scrub_frames.store(frames);
  ++position_writes;
}

void fill_output_f32(CallbackState& state, std::span<float> out, const OutputInfo& info) {
  fill_output(state, out, info, WriteF32{});
}

void fill_output_i16(CallbackState& state, std::span<std::int16_t> out, const OutputInfo& info) {
  fill_output(state, out, info, WriteI16{});
}

void audio_error_callback(std::string_view error) {
  std::fprintf(stderr, "audio stream error: %.*s\n", static_cast<int>(error.size()), error.data());
}

std::string no_audio_output_text(std::string_view error) {
  return "no audio output (" + std::string(error) + ")";
}

Player::Player(std::shared_ptr<PlayerShared> shared_state) : shared(std::move(shared_state)) {}

Player::~Player() {
  stream.reset();  // ends the device thread before our handle goes
}

std::uint64_t Player::position() const {
  PlayerShared& sh = *shared;
  const Instant now = sh.now();
  if (wall_clock) {
    const double elapsed = seconds_since(wall_clock->start, now);
    const double moved = speed_floor(sh.speed.load()) * elapsed * kMixRate;
    return add_sat(wall_clock->base, u64_from_double(moved));
  }
  if (!sh.playing.load()) return sh.position.load();
  ClockAnchor c;
  {
    std::lock_guard lock(sh.clock_lock);
    c = sh.clock;
  }
  const std::uint64_t p = sh.position.load();
  // Between callbacks the clock runs on from the last anchor, but never
  // before the buffer being heard and never past what has been mixed.
  const double base = static_cast<double>(c.base);
  const double e = std::max((seconds_since(c.anchor, now) - c.latency) * kMixRate + base, base);
  return std::min(p, u64_from_double(e));
}

void Player::seek(std::uint64_t sample) {
  PlayerShared& sh = *shared;
  const Instant now = sh.now();
  {
    std::lock_guard lock(sh.clock_lock);
    sh.position.store(sample);
    sh.clock.base = sample;
    sh.clock.anchor = now;
    sh.clock.latency = 0.0;
    ++sh.position_writes;
  }
  if (wall_clock) wall_clock = WallClock{now, sample};
}

void Player::play(std::uint64_t sample, double speed) {
  shared->speed.store(speed_floor(speed));
  seek(sample);
  shared->playing.store(true);
  if (!stream) wall_clock = WallClock{shared->now(), sample};
}

std::uint64_t Player::stop() {
  PlayerShared& sh = *shared;
  const std::uint64_t p = position();
  sh.playing.store(false);
  {
    std::lock_guard lock(sh.clock_lock);
    sh.position.store(p);
    ++sh.position_writes;
  }
  sh.speed.store(1.0);
  wall_clock.reset();
  return p;
}

}  // namespace zinvo
