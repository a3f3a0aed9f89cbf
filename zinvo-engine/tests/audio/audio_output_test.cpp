// The output device over SDL2's audio, headless: SDL's "dummy" driver stands
// in for a sound card (it runs the callback on its own thread in real time and
// discards the samples), and an unknown driver name stands for a machine
// without any output device.
#include "audio/audio_output.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "zinvo/engine/audio.hpp"

namespace zinvo {
namespace {

using namespace std::chrono_literals;

void constant_mix(const MixState&, std::int64_t, std::span<float> out, std::vector<float>&) {
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    out[i] = 0.25f;
    out[i + 1] = -0.5f;
  }
}

// The name SDL gives the single device of its dummy driver.
constexpr const char* kSdlDeviceName = "System audio output device";

class AudioOutput : public ::testing::Test {
 protected:
  void use_driver(const char* driver) { setenv("SDL_AUDIODRIVER", driver, 1); }
  void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }
  std::shared_ptr<PlayerShared> shared =
      std::make_shared<PlayerShared>(TimeSource{}, &constant_mix);
};

TEST_F(AudioOutput, DefaultDeviceRunsTheCallbackAndAdvancesTheClock) {
  use_driver("dummy");
  Player player(shared);
  ASSERT_TRUE(player.start_output().has_value());
  ASSERT_TRUE(player.stream.has_value());
  EXPECT_NE(player.stream->device_id(), 0u);
  EXPECT_EQ(player.device_name, "audio device");  // the driver names no default device
  EXPECT_EQ(player.device_rate, 48000u);

  shared->set_mix(Project{}, MediaMap{});
  player.play(1000);
  EXPECT_FALSE(player.wall_clock.has_value());  // the device is the clock
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (shared->position.load() < 1000 + 4800 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(shared->position.load(), 1000u + 4800u);
  EXPECT_GE(player.position(), 1000u);
  EXPECT_LE(player.position(), shared->position.load());
  EXPECT_FLOAT_EQ(shared->peak_left.load(), 0.25f);
  EXPECT_FLOAT_EQ(shared->peak_right.load(), 0.5f);

  const std::uint64_t at = player.stop();
  std::this_thread::sleep_for(100ms);  // several more (silent) callbacks
  EXPECT_EQ(shared->position.load(), at);
  EXPECT_EQ(shared->peak_left.load(), 0.0f);
}

TEST_F(AudioOutput, DeviceChoiceByExactName) {
  use_driver("dummy");
  {
    OutputDevices devices;
    EXPECT_EQ(devices.next_name(), std::optional<std::string>(kSdlDeviceName));
    EXPECT_EQ(devices.next_name(), std::nullopt);
  }
  Player player(shared);
  player.preferred_device = kSdlDeviceName;
  ASSERT_TRUE(player.start_output().has_value());
  EXPECT_EQ(player.device_name, kSdlDeviceName);

  // A name in other letter case, or one of no device, falls back to the
  // default without an error; the old stream is replaced.
  for (const char* name : {"system audio output device", "USB Headset"}) {
    player.preferred_device = name;
    auto r = player.start_output();
    ASSERT_TRUE(r.has_value()) << name << ": " << r.error();
    EXPECT_TRUE(player.stream.has_value());
    EXPECT_EQ(player.device_name, "audio device") << name;
  }
}

TEST_F(AudioOutput, NoDeviceFallsBackToTheWallClock) {
  use_driver("no-such-driver");
  {
    OutputDevices devices;
    EXPECT_EQ(devices.next_name(), std::nullopt);
  }
  std::atomic<std::int64_t> ns{0};
  auto clocked = std::make_shared<PlayerShared>(
      [&ns] { return Instant(std::chrono::nanoseconds(ns.load())); }, &constant_mix);
  Player player(clocked);
  auto started = player.start_output();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "no output device");
  EXPECT_EQ(no_audio_output_text(started.error()), "no audio output (no output device)");
  EXPECT_FALSE(player.stream.has_value());
  EXPECT_EQ(player.device_name, "none");
  EXPECT_EQ(player.device_rate, 48000u);

  player.play(2000, 2.0);
  ASSERT_TRUE(player.wall_clock.has_value());
  ns += 1'000'000'000;
  EXPECT_EQ(player.position(), 2000u + 96000u);
}

TEST(AudioDeviceFormat, EncodingsAndRefusals) {
  // SDL_AudioFormat values: bit size in the low byte, 0x100 float, 0x1000
  // big-endian, 0x8000 signed.
  struct Case {
    std::uint16_t sdl;
    std::optional<SampleEncoding> enc;
  };
  for (const Case c : {Case{0x8120, SampleEncoding::F32}, Case{0x9120, SampleEncoding::F32},
                       Case{0x8010, SampleEncoding::I16}, Case{0x0010, SampleEncoding::I16},
                       Case{0x0008, SampleEncoding::U8}, Case{0x8008, SampleEncoding::U8},
                       Case{0x8020, SampleEncoding::I32}, Case{0x0000, std::nullopt},
                       Case{0x8018, std::nullopt}}) {
    auto got = audio_out::map_device_format(c.sdl);
    if (c.enc) {
      EXPECT_EQ(got, *c.enc) << std::hex << c.sdl;
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "Device audio format could not be mapped to a supported format");
    }
  }
  EXPECT_TRUE(audio_out::check_writable(SampleEncoding::F32).has_value());
  EXPECT_TRUE(audio_out::check_writable(SampleEncoding::I16).has_value());
  for (auto [enc, text] : {std::pair{SampleEncoding::I24, "unsupported sample format I24"},
                           std::pair{SampleEncoding::F64, "unsupported sample format F64"},
                           std::pair{SampleEncoding::U8, "unsupported sample format U8"},
                           std::pair{SampleEncoding::I32, "unsupported sample format I32"}}) {
    auto r = audio_out::check_writable(enc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), text);
  }
}

}  // namespace
}  // namespace zinvo
