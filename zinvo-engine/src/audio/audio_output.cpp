// The output device layer over SDL2's audio: device enumeration, choice by
// name, the device's format, and the stream whose SDL callback runs the
// player's data callback on SDL's audio thread.
#include "audio_output.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <utility>

namespace zinvo {

namespace {

// One reference to SDL's audio subsystem (SDL counts them); the driver is
// chosen at the first reference (SDL_AUDIODRIVER names it).
class SdlAudio {
 public:
  SdlAudio() : ok_(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {}
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;
  ~SdlAudio() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

constexpr const char* kUnnamedDevice = "audio device";

// Format used when the layer cannot say what a device runs at: SDL converts
// from it to whatever the device takes.
constexpr std::uint32_t kFallbackRate = kMixRate;
constexpr std::uint8_t kFallbackChannels = 2;

}  // namespace

std::string_view to_string(SampleEncoding e) {
  static constexpr std::array<std::string_view, 7> kNames = {"U8",  "I16", "I24", "I32",
                                                             "I64", "F32", "F64"};
  return kNames[static_cast<std::size_t>(e)];
}

namespace audio_out {

std::expected<SampleEncoding, std::string> map_device_format(std::uint16_t f) {
  const bool is_float = SDL_AUDIO_ISFLOAT(f);
  switch (SDL_AUDIO_BITSIZE(f)) {
    case 8:
      if (!is_float) return SampleEncoding::U8;
      break;
    case 16:
      if (!is_float) return SampleEncoding::I16;
      break;
    case 32:
      return is_float ? SampleEncoding::F32 : SampleEncoding::I32;
    default:
      break;
  }
  return std::unexpected(
      std::string("Device audio format could not be mapped to a supported format"));
}

std::expected<void, std::string> check_writable(SampleEncoding e) {
  if (e == SampleEncoding::F32 || e == SampleEncoding::I16) return {};
  return std::unexpected("unsupported sample format " + std::string(to_string(e)));
}

}  // namespace audio_out

struct OutputStream::Impl {
  SdlAudio sdl;  // declared first: released after the device is closed
  SDL_AudioDeviceID device = 0;
  SampleEncoding encoding = SampleEncoding::F32;
  std::chrono::nanoseconds buffer_time{0};  // one device buffer at the device rate
  CallbackState state;

  ~Impl() {
    if (device != 0) SDL_CloseAudioDevice(device);  // waits for SDL's audio thread
  }

  // SDL's callback: the buffer being filled is heard after the one playing
  // now, about one buffer from now.
  static void SDLCALL on_audio(void* user, Uint8* bytes, int len) {
    auto* self = static_cast<Impl*>(user);
    const Instant now = self->state.shared->now();
    const OutputInfo info{now, now + self->buffer_time};
    const std::size_t size = len > 0 ? static_cast<std::size_t>(len) : 0;
    if (self->encoding == SampleEncoding::I16) {
      fill_output_i16(self->state, {reinterpret_cast<std::int16_t*>(bytes), size / 2}, info);
    } else {
      fill_output_f32(self->state, {reinterpret_cast<float*>(bytes), size / 4}, info);
    }
  }
};

OutputStream::OutputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputStream::OutputStream(OutputStream&&) noexcept = default;
OutputStream& OutputStream::operator=(OutputStream&&) noexcept = default;
OutputStream::~OutputStream() = default;

std::uint32_t OutputStream::device_id() const { return impl_ ? impl_->device : 0; }

OutputDevices::OutputDevices() : initialised_(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
  if (initialised_) count_ = std::max(SDL_GetNumAudioDevices(0), 0);
}

OutputDevices::~OutputDevices() {
  if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::optional<std::string> OutputDevices::next_name() {
  if (next_ >= count_) return std::nullopt;
  const char* name = SDL_GetAudioDeviceName(next_++, 0);
  return std::string(name ? name : kUnnamedDevice);
}

std::expected<void, std::string> Player::start_output() {
  auto impl = std::make_unique<OutputStream::Impl>();
  if (!impl->sdl.ok()) return std::unexpected(std::string("no output device"));

  // 1. Device: the first whose name equals the preference byte for byte, else
  // the system default.
  std::optional<std::string> open_name;  // none opens SDL's default device
  std::string name;
  SDL_AudioSpec spec{};
  bool have_spec = false;
  if (!preferred_device.empty()) {
    const int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i) {
      const char* dn = SDL_GetAudioDeviceName(i, 0);
      if (dn && preferred_device == dn) {
        open_name = name = dn;
        have_spec = SDL_GetAudioDeviceSpec(i, 0, &spec) == 0;
        break;
      }
    }
  }
  if (!open_name) {
    char* dn = nullptr;
    if (SDL_GetDefaultAudioInfo(&dn, &spec, 0) == 0) {
      have_spec = true;
      name = dn ? dn : kUnnamedDevice;
      SDL_free(dn);
    } else if (SDL_GetNumAudioDevices(0) > 0) {
      have_spec = false;
      name = kUnnamedDevice;
    } else {
      return std::unexpected(std::string("no output device"));
    }
  }

  // 2. Configuration: the device's own rate, channels and encoding; where the
  // layer does not know them, 48 kHz stereo float, which SDL converts.
  std::uint32_t rate = kFallbackRate;
  std::uint8_t channels = kFallbackChannels;
  SampleEncoding encoding = SampleEncoding::F32;
  if (have_spec && spec.freq > 0) rate = static_cast<std::uint32_t>(spec.freq);
  if (have_spec && spec.channels > 0) channels = spec.channels;
  if (have_spec && spec.format != 0) {
    auto mapped = audio_out::map_device_format(spec.format);
    if (!mapped) return std::unexpected(mapped.error());
    encoding = *mapped;
  }

  // 3. What the editor shows, written before the stream is built.
  device_name = name;
  device_rate = rate;

  // 4. The callback's state.
  impl->state.shared = shared;
  impl->state.channels = channels;
  impl->state.rate = rate;
  impl->encoding = encoding;

  // 5. The stream: SDL keeps our sample type and converts nothing else than
  // what the device itself needs; rate, channels and buffer size may change.
  if (auto ok = audio_out::check_writable(encoding); !ok) return std::unexpected(ok.error());
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(rate);
  want.channels = channels;
  want.format = encoding == SampleEncoding::I16 ? AUDIO_S16SYS : AUDIO_F32SYS;
  want.samples = 0;  // SDL's default buffer size
  want.callback = &OutputStream::Impl::on_audio;
  want.userdata = impl.get();
  SDL_AudioSpec got{};
  // Release the old stream before opening: many devices (and SDL's drivers
  // that only know a default device) can be open only once at a time. Both
  // callers release it before starting anyway.
  stream.reset();
  impl->device =
      SDL_OpenAudioDevice(open_name ? open_name->c_str() : nullptr, 0, &want, &got,
                          SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
                              SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (impl->device == 0) return std::unexpected(std::string(SDL_GetError()));
  // The callback does not run until the device is unpaused, so these are
  // settled before it first reads them.
  impl->state.channels = got.channels;
  impl->state.rate = static_cast<std::uint32_t>(got.freq);
  device_rate = impl->state.rate;
  if (got.freq > 0) {
    impl->buffer_time =
        std::chrono::nanoseconds(static_cast<std::int64_t>(got.samples) * 1'000'000'000 / got.freq);
  }

  // 6. Start.
  SDL_PauseAudioDevice(impl->device, 0);

  // 7. Install (the old stream went before the device was opened).
  stream.emplace(std::move(impl));
  return {};
}

}  // namespace zinvo
