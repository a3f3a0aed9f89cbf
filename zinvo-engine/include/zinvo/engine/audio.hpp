// Timeline audio: the mixer that renders the sound of the timeline, the audio
// player with the playback clock, and the output device over SDL2's audio.
//
// Units: timeline audio positions are sample frames at 48 kHz (kMixRate),
// sample frame 0 at timeline frame 0; one sample frame holds a left and a
// right value. Device positions count device frames at the device's own rate.
//
// Threads: the mixer is a plain function, run at the same time on the audio
// callback thread, the export and caption threads and the main thread. The
// Player lives on the main thread; the output device's callback runs on SDL's
// audio thread and reaches the player only through its own handle to
// PlayerShared.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

// Sample rate of every timeline audio position and of the media cache's audio.
inline constexpr std::uint32_t kMixRate = 48000;

// ---------------------------------------------------------------------------
// Frame and sample conversions
// ---------------------------------------------------------------------------

// Sample frame of timeline frame `frame`: ceil(frame * 48000 * fps_den /
// max(fps_num, 1)), exact (128-bit intermediates), rounding towards positive
// infinity for negative frames too; saturated to the 64-bit range.
std::int64_t frame_to_sample(const Settings& settings, std::int64_t frame);

// Timeline frame holding sample frame `sample`: floor(sample * fps_num /
// (48000 * max(fps_den, 1))).
std::int64_t sample_to_frame(const Settings& settings, std::uint64_t sample);

// ---------------------------------------------------------------------------
// Mixer
// ---------------------------------------------------------------------------

// Mixes the audible clips of every unmuted audio track of `project` into
// `out`, interleaved left/right, covering sample frames [start, start +
// out.size() / 2). `out` is zeroed first; clip sums are not clamped. `scratch`
// is the caller's working list: resized and overwritten, meaningless between
// calls, so a caller that keeps one allocates only when it must grow. A clip
// whose media is not in `media`, or whose container has no audio, adds
// nothing. Takes no lock and does no file I/O (containers are mapped).
void mix_timeline_audio(const Project& project, const MediaMap& media, std::int64_t start,
                        std::span<float> out, std::vector<float>& scratch);

// ---------------------------------------------------------------------------
// Playback clock and shared state
// ---------------------------------------------------------------------------

// Instants on the monotonic time base shared by the player and its stream.
using Instant = std::chrono::steady_clock::time_point;

// Where the player and its stream read the current instant. Defaults to
// std::chrono::steady_clock; tests pass a clock they move by hand. Must be
// callable from the main thread and the audio thread at once.
using TimeSource = std::function<Instant()>;

// The callback's snapshot of the timeline: a deep copy of the project and a
// copy of the media map (the readers in it are shared). Immutable once
// published; replaced whole.
struct MixState {
  Project project;
  MediaMap media;
};

// Renders the snapshot's timeline audio from sample frame `start` into `out`
// (stereo, interleaved). The player's production mixer is mix_snapshot; tests
// may plug in their own.
using MixFn = void (*)(const MixState& state, std::int64_t start, std::span<float> out,
                       std::vector<float>& scratch);

// mix_timeline_audio over the snapshot's project and media map.
void mix_snapshot(const MixState& state, std::int64_t start, std::span<float> out,
                  std::vector<float>& scratch);

// The last point at which the playback position was known in wall time.
struct ClockAnchor {
  Instant anchor;          // when `base` was (or will be) heard
  std::uint64_t base = 0;  // sample frame
  double latency = 0.0;    // seconds from the anchor to the moment base is heard
};

// State shared by reference counting between the Player (main thread) and the
// output stream's callback (audio thread).
//
// Two locks: `mix_lock` over the published snapshot (the callback only tries
// it) and `clock_lock` over the clock anchor and the position-write counter;
// no code holds both. Everything else is a single atomic value.
//
// The main thread changes the position only through Player::seek,
// Player::stop and PlayerShared::scrub. Each of them bumps `position_writes`
// under the clock lock; the callback stores its own advance only when the
// counter still holds the value it read with the position, so a seek, scrub
// or stop made while a callback runs is never overwritten by it.
struct PlayerShared {
  // `now` is the time source (steady_clock when empty); `mix` renders the
  // snapshot (mix_snapshot unless a test plugs in its own).
  explicit PlayerShared(TimeSource now = {}, MixFn mix = &mix_snapshot);

  // Builds a MixState from a deep copy of `project` and a copy of `media`
  // outside any lock, then swaps it in under `mix_lock`. The previous snapshot
  // is freed when its last user (possibly a running callback) lets go.
  void set_mix(const Project& project, const MediaMap& media);

  // Starts a scrub burst while stopped: position = `sample`, scrub_frames =
  // `frames` (device frames of sound still to play; the editor uses 1920).
  void scrub(std::uint64_t sample, std::uint64_t frames);

  // The current instant from the time source.
  Instant now() const { return now_ ? now_() : std::chrono::steady_clock::now(); }

  std::mutex mix_lock;
  std::shared_ptr<const MixState> mix;  // under mix_lock; none at first

  std::atomic<float> peak_left{0.0f};          // largest |left| of the last callback, after gain
  std::atomic<float> peak_right{0.0f};         // largest |right| of the last callback, after gain
  std::atomic<std::uint64_t> position{0};      // sample frame where the next callback starts
  std::atomic<std::uint64_t> scrub_frames{0};  // device frames of scrub sound left
  std::atomic<float> gain{1.0f};               // monitor gain on everything the device plays
  std::atomic<double> speed{1.0};              // playback speed; played as 0.01 to 100
  std::atomic<bool> playing{false};

  std::mutex clock_lock;
  ClockAnchor clock;                  // under clock_lock; anchored at creation, base 0
  std::uint64_t position_writes = 0;  // under clock_lock; bumped by main-thread writes

  const MixFn mix_fn;  // fixed at construction

 private:
  TimeSource now_;
};

// ---------------------------------------------------------------------------
// Output stream callback
// ---------------------------------------------------------------------------

// The two instants the output layer hands to the data callback.
struct OutputInfo {
  Instant callback;  // when the callback was invoked
  Instant playback;  // when the buffer's first frame will be heard
};

// Per-stream state of the data callback, owned by the stream.
struct CallbackState {
  std::vector<float> mix_buf;  // timeline audio of one callback, stereo at 48 kHz
  std::vector<float> scratch;  // the mixer's scratch list
  std::shared_ptr<PlayerShared> shared;
  unsigned channels = 2;            // device channels
  double frac = 0.0;                // part of a timeline frame already consumed, [0, 1)
  std::uint32_t rate = kMixRate;    // device sample rate, Hz
  std::uint64_t last_playback = 0;  // latest playback instant seen, ns
};

// Data callbacks for devices with 32-bit float and signed 16-bit samples: fill
// the interleaved device buffer `out` (`channels` values per frame), measure
// the peaks and advance the position. They allocate only when mix_buf or
// scratch must grow, and never wait for the snapshot lock (a busy lock plays
// one buffer of silence).
void fill_output_f32(CallbackState& state, std::span<float> out, const OutputInfo& info);
void fill_output_i16(CallbackState& state, std::span<std::int16_t> out, const OutputInfo& info);

// The stream's error handler: writes "audio stream error: {}" and a line break
// to standard error; nothing else.
void audio_error_callback(std::string_view error);

// ---------------------------------------------------------------------------
// Output devices (SDL2 audio)
// ---------------------------------------------------------------------------

// Sample encodings a device format can map to; the player writes F32 and I16.
enum class SampleEncoding : std::uint8_t { U8, I16, I24, I32, I64, F32, F64 };

// "U8", "I16", "I24", "I32", "I64", "F32", "F64".
std::string_view to_string(SampleEncoding e);

// A running output stream: an opened SDL audio device whose thread runs the
// data callback for the stream's whole life, also while playback is stopped.
// Destroying it stops the device and ends its thread.
//
// SDL reports the one stream error it knows, a device that went away, as an
// SDL_AUDIODEVICEREMOVED event to the window's event loop (SDL keeps calling
// the data callback at the device's pace, so the clock keeps running): the
// loop passes an event whose `which` equals device_id() to
// audio_error_callback.
class OutputStream {
 public:
  struct Impl;
  explicit OutputStream(std::unique_ptr<Impl> impl);
  OutputStream(OutputStream&&) noexcept;
  OutputStream& operator=(OutputStream&&) noexcept;
  ~OutputStream();

  // SDL's id of the opened output device.
  std::uint32_t device_id() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// The names of the output devices, one at a time. A failure to enumerate gives
// an empty sequence.
class OutputDevices {
 public:
  OutputDevices();
  OutputDevices(const OutputDevices&) = delete;
  OutputDevices& operator=(const OutputDevices&) = delete;
  ~OutputDevices();

  // The next device's name, or nothing at the end.
  std::optional<std::string> next_name();

 private:
  bool initialised_ = false;
  int count_ = 0;
  int next_ = 0;
};

// The device_name text the editor shows when a start fails:
// "no audio output ({})" with the error text.
std::string no_audio_output_text(std::string_view error);

// ---------------------------------------------------------------------------
// Player
// ---------------------------------------------------------------------------

// The audio output and the playback clock, owned by the editor (main thread).
struct Player {
  // A clock that runs while playing without a device.
  struct WallClock {
    Instant start;
    std::uint64_t base = 0;  // sample frame at `start`
  };

  // A player without a stream, on the shared state the caller created.
  explicit Player(std::shared_ptr<PlayerShared> shared);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player();  // stops and releases the stream, then drops the shared handle

  // Opens the output: the first device named exactly `preferred_device`
  // (byte for byte), else the system default; reads its format, builds the
  // stream with a new CallbackState and starts it. An earlier stream is
  // released just before the device is opened (a device may be open only
  // once). Writes device_name and device_rate once the configuration is read,
  // even when a later step fails. Errors: "no output device", "Device audio
  // format could not be mapped to a supported format", "unsupported sample
  // format {}", or SDL's own text when the device cannot be opened.
  std::expected<void, std::string> start_output();

  // The playback clock: the sample frame being heard now.
  std::uint64_t position() const;

  // Moves the position to `sample` and re-anchors the clock (and the wall
  // clock, when it runs). Changes neither `playing` nor `scrub_frames`.
  void seek(std::uint64_t sample);

  // Starts playback at `sample` with `speed` (0.01 to 100): seeks, sets
  // playing, and starts the wall clock when there is no stream.
  void play(std::uint64_t sample, double speed = 1.0);

  // Stops playback: returns the position heard, keeps it as the position,
  // resets the speed to 1 and clears the wall clock.
  std::uint64_t stop();

  std::optional<OutputStream> stream;  // absent while no device runs
  std::string device_name = "none";    // "none", the device's name, or the failure text
  std::string preferred_device;        // device to open; empty for the system default
  std::optional<WallClock> wall_clock;
  std::shared_ptr<PlayerShared> shared;
  std::uint32_t device_rate = kMixRate;  // rate of the running device, Hz
};

}  // namespace zinvo
