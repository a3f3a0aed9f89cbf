// The audio player's data callback and playback clock, driven by hand: a
// CallbackState fed device buffers directly, a plugged-in mix function and a
// clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "zinvo/engine/audio.hpp"

namespace zinvo {
namespace {

using namespace std::chrono_literals;

// A monotonic clock that only moves when the test says so.
struct TestClock {
  std::shared_ptr<std::atomic<std::int64_t>> ns =
      std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
  TimeSource source() const {
    return [ns = ns] { return Instant(std::chrono::nanoseconds(ns->load())); };
  }
  Instant now() const { return Instant(std::chrono::nanoseconds(ns->load())); }
  void advance(std::chrono::nanoseconds d) { ns->fetch_add(d.count()); }
};

// Fake mixes. kLevel* give every timeline frame the same value; the ramp gives
// local frame j the value j / 1000 on the left and -j / 1000 on the right.
float g_left = 0.25f;
float g_right = -0.5f;
void constant_mix(const MixState&, std::int64_t, std::span<float> out, std::vector<float>&) {
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    out[i] = g_left;
    out[i + 1] = g_right;
  }
}
void ramp_mix(const MixState&, std::int64_t, std::span<float> out, std::vector<float>&) {
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    out[i] = static_cast<float>(i / 2) / 1000.0f;
    out[i + 1] = -out[i];
  }
}

// A mix that, while the callback is between reading and publishing the
// position, lets the main thread act (as a seek or stop would during a real
// callback).
std::function<void()> g_during_mix;
void interfering_mix(const MixState& s, std::int64_t start, std::span<float> out,
                     std::vector<float>& scratch) {
  constant_mix(s, start, out, scratch);
  if (g_during_mix) g_during_mix();
}

class PlayerCallback : public ::testing::Test {
 protected:
  void make(MixFn mix, std::uint32_t rate = kMixRate, unsigned channels = 2) {
    shared = std::make_shared<PlayerShared>(clock.source(), mix);
    shared->set_mix(Project{}, MediaMap{});
    player = std::make_unique<Player>(shared);
    state.shared = shared;
    state.rate = rate;
    state.channels = channels;
  }
  // One device buffer of `frames` frames at the test clock's instant, heard
  // `latency` later.
  std::vector<float> run(std::size_t frames, std::chrono::nanoseconds latency = 0ns) {
    std::vector<float> out(frames * state.channels, 7.0f);
    fill_output_f32(state, out, {clock.now(), clock.now() + latency});
    return out;
  }

  // Starts playback as with a running device (which these tests stand in
  // for): no wall clock.
  void play(std::uint64_t sample, double speed = 1.0) {
    player->play(sample, speed);
    player->wall_clock.reset();
  }

  void SetUp() override {
    g_left = 0.25f;
    g_right = -0.5f;
    g_during_mix = nullptr;
  }
  void TearDown() override { g_during_mix = nullptr; }

  TestClock clock;
  std::shared_ptr<PlayerShared> shared;
  std::unique_ptr<Player> player;
  CallbackState state;
};

TEST_F(PlayerCallback, StoppedPlaysSilenceAndHoldsThePosition) {
  make(&constant_mix);
  shared->position.store(1234);
  shared->peak_left.store(0.7f);
  const auto out = run(480);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(shared->position.load(), 1234u);
  EXPECT_EQ(shared->peak_left.load(), 0.0f);
  EXPECT_EQ(shared->peak_right.load(), 0.0f);
}

TEST_F(PlayerCallback, DeviceAt44100ConsumesTimelineFramesAt48000) {
  make(&ramp_mix, 44100);
  play(1000);
  const auto out = run(441);
  EXPECT_EQ(shared->position.load(), 1000u + 480u);
  EXPECT_NEAR(state.frac, 0.0, 1e-9);
  // Device frame i sits at timeline frame i * 48000 / 44100 (linear in between).
  for (std::size_t i : {0u, 1u, 100u, 440u}) {
    const double at = static_cast<double>(i) * 48000.0 / 44100.0;
    EXPECT_NEAR(out[2 * i], at / 1000.0, 1e-5) << i;
    EXPECT_NEAR(out[2 * i + 1], -at / 1000.0, 1e-5) << i;
  }
  // Ten more buffers: exactly 480 each, no drift.
  for (int k = 0; k < 10; ++k) run(441);
  EXPECT_EQ(shared->position.load(), 1000u + 11 * 480u);
}

TEST_F(PlayerCallback, SpeedScalesTheAdvanceAndZeroCountsAsOneHundredth) {
  make(&constant_mix);
  play(0, 2.0);
  run(480);
  EXPECT_EQ(shared->position.load(), 960u);

  shared->speed.store(0.0);  // as the editor may leave it
  run(480);
  EXPECT_EQ(shared->position.load(), 960u + 4u);  // 480 * 0.01 = 4.8
  EXPECT_NEAR(state.frac, 0.8, 1e-9);

  // A runaway speed plays at most 100 times as fast, never an endless mix.
  state.frac = 0.0;
  shared->speed.store(INFINITY);
  run(480);
  EXPECT_EQ(shared->position.load(), 964u + 48000u);
}

TEST_F(PlayerCallback, ChannelLayouts) {
  make(&constant_mix, kMixRate, 1);
  play(0);
  auto mono = run(16);
  for (float v : mono) EXPECT_FLOAT_EQ(v, (0.25f - 0.5f) * 0.5f);

  make(&constant_mix, kMixRate, 6);
  play(0);
  auto six = run(16);
  for (std::size_t f = 0; f < 16; ++f) {
    EXPECT_FLOAT_EQ(six[6 * f], 0.25f);
    EXPECT_FLOAT_EQ(six[6 * f + 1], -0.5f);
    for (std::size_t c = 2; c < 6; ++c) EXPECT_EQ(six[6 * f + c], 0.0f);
  }
}

TEST_F(PlayerCallback, SixteenBitSamplesClampThenTruncate) {
  struct Case {
    float in;
    std::int16_t out;
  };
  for (const Case c : {Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{0.5f, 16383}, Case{2.0f, 32767},
                       Case{-3.0f, -32767}, Case{0.0f, 0}, Case{NAN, 0}}) {
    make(&constant_mix);
    g_left = g_right = c.in;
    play(0);
    std::vector<std::int16_t> out(8, 99);
    fill_output_i16(state, out, {clock.now(), clock.now()});
    for (std::int16_t v : out) EXPECT_EQ(v, c.out) << c.in;
  }
}

TEST_F(PlayerCallback, GainScalesOutputAndPeaks) {
  make(&constant_mix);
  play(0);
  shared->gain.store(0.0f);
  for (float v : run(32)) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(shared->peak_left.load(), 0.0f);
  EXPECT_EQ(shared->peak_right.load(), 0.0f);

  shared->gain.store(2.0f);
  auto out = run(32);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], -1.0f);
  EXPECT_FLOAT_EQ(shared->peak_left.load(), 0.5f);
  EXPECT_FLOAT_EQ(shared->peak_right.load(), 1.0f);

  g_right = -0.9f;  // doubled beyond full scale: clamped on output, not in the meter
  out = run(32);
  EXPECT_FLOAT_EQ(out[1], -1.0f);
  EXPECT_FLOAT_EQ(shared->peak_right.load(), 1.8f);
}

TEST_F(PlayerCallback, BusyOrMissingSnapshotPlaysSilenceButAdvances) {
  make(&constant_mix);
  play(0);
  {
    std::lock_guard hold(shared->mix_lock);
    for (float v : run(480)) EXPECT_EQ(v, 0.0f);
  }
  EXPECT_EQ(shared->position.load(), 480u);

  {
    std::lock_guard hold(shared->mix_lock);
    shared->mix.reset();
  }
  for (float v : run(480)) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(shared->position.load(), 960u);
}

TEST_F(PlayerCallback, ScrubBurstSpansFourBuffersWithRamps) {
  g_left = g_right = 1.0f;
  make(&constant_mix);
  shared->position.store(0);
  shared->scrub(48000, 1920);
  const std::uint64_t expect_left[] = {1440, 960, 480, 0};
  for (int b = 0; b < 4; ++b) {
    const auto out = run(480);
    EXPECT_EQ(shared->scrub_frames.load(), expect_left[b]) << b;
    EXPECT_EQ(out[0], 0.0f) << b;  // every buffer rises from silence
    EXPECT_FLOAT_EQ(out[2 * 48], 0.5f) << b;
    EXPECT_FLOAT_EQ(out[2 * 200], 1.0f) << b;
    if (b == 3) {
      EXPECT_FLOAT_EQ(out[2 * 479], 1.0f / 96.0f);  // the burst falls at its end
    }
  }
  EXPECT_EQ(shared->position.load(), 48000u + 1920u);
  for (float v : run(480)) EXPECT_EQ(v, 0.0f);  // burst over: stopped again
  EXPECT_EQ(shared->position.load(), 48000u + 1920u);
}

TEST_F(PlayerCallback, ScrubShorterThanTheBufferEndsInside) {
  g_left = g_right = 1.0f;
  make(&constant_mix);
  shared->scrub(0, 300);
  const auto out = run(480);
  EXPECT_FLOAT_EQ(out[2 * 299], 1.0f / 96.0f);
  for (std::size_t i = 300; i < 480; ++i) EXPECT_EQ(out[2 * i], 0.0f);
  EXPECT_EQ(shared->scrub_frames.load(), 0u);
}

TEST_F(PlayerCallback, ClockFollowsTheBufferBeingHeard) {
  make(&constant_mix);
  play(10000);
  EXPECT_EQ(player->position(), 10000u);
  clock.advance(5ms);
  EXPECT_EQ(player->position(), 10000u);  // nothing mixed past the seek yet

  run(480, 10ms);  // heard 10 ms from now
  EXPECT_EQ(shared->position.load(), 10480u);
  EXPECT_EQ(player->position(), 10000u);  // not heard yet
  clock.advance(10ms);
  EXPECT_EQ(player->position(), 10000u);
  clock.advance(5ms);
  EXPECT_EQ(player->position(), 10000u + 240u);
  clock.advance(1s);
  EXPECT_EQ(player->position(), 10480u);  // never past what was mixed
}

TEST_F(PlayerCallback, PlaybackInstantsNeverGoBack) {
  make(&constant_mix);
  play(0);
  run(480, 20ms);
  EXPECT_DOUBLE_EQ(shared->clock.latency, 0.020);
  run(480, 5ms);  // reported earlier than the last one: the last one holds
  EXPECT_DOUBLE_EQ(shared->clock.latency, 0.020);
  EXPECT_EQ(shared->clock.base, 480u);
}

TEST_F(PlayerCallback, SeekDuringACallbackHolds) {
  make(&interfering_mix);
  play(1000);
  g_during_mix = [&] { player->seek(500000); };
  run(480);
  EXPECT_EQ(shared->position.load(), 500000u);
  EXPECT_EQ(shared->clock.base, 500000u);
  EXPECT_EQ(player->position(), 500000u);

  g_during_mix = nullptr;
  run(480);  // the next callback continues from the seek
  EXPECT_EQ(shared->position.load(), 500480u);
}

TEST_F(PlayerCallback, StopDuringACallbackHolds) {
  make(&interfering_mix);
  play(1000);
  std::uint64_t stopped_at = 0;
  g_during_mix = [&] { stopped_at = player->stop(); };
  run(480);
  EXPECT_EQ(stopped_at, 1000u);
  EXPECT_EQ(shared->position.load(), 1000u);
  EXPECT_FALSE(shared->playing.load());
  EXPECT_EQ(shared->speed.load(), 1.0);
}

TEST_F(PlayerCallback, ScrubDuringACallbackKeepsTheNewBurst) {
  make(&interfering_mix);
  shared->scrub(0, 1920);
  g_during_mix = [&] { shared->scrub(96000, 1920); };
  run(480);
  EXPECT_EQ(shared->position.load(), 96000u);
  EXPECT_EQ(shared->scrub_frames.load(), 1920u);
}

TEST_F(PlayerCallback, WallClockWithoutADevice) {
  make(&constant_mix);
  player->play(1000, 2.0);
  ASSERT_TRUE(player->wall_clock.has_value());
  clock.advance(1s);
  EXPECT_EQ(player->position(), 1000u + 96000u);
  player->seek(5000);
  clock.advance(500ms);
  EXPECT_EQ(player->position(), 5000u + 48000u);
  EXPECT_EQ(player->stop(), 5000u + 48000u);
  EXPECT_FALSE(player->wall_clock.has_value());
  EXPECT_EQ(player->position(), 5000u + 48000u);
  EXPECT_EQ(shared->speed.load(), 1.0);
}

TEST_F(PlayerCallback, SetMixReplacesTheSnapshotWhole) {
  make(&constant_mix);
  Project p;
  p.name = "first";
  shared->set_mix(p, MediaMap{});
  std::shared_ptr<const MixState> held;
  {
    std::lock_guard lock(shared->mix_lock);
    held = shared->mix;
  }
  p.name = "second";
  shared->set_mix(p, MediaMap{});
  EXPECT_EQ(held->project.name, "first");  // a callback still mixing keeps its copy
  std::lock_guard lock(shared->mix_lock);
  EXPECT_EQ(shared->mix->project.name, "second");
}

TEST(AudioErrors, StreamErrorGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  audio_error_callback("device lost");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "audio stream error: device lost\n");
  EXPECT_EQ(no_audio_output_text("no output device"), "no audio output (no output device)");
}

}  // namespace
}  // namespace zinvo
