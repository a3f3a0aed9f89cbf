// Private to the audio module: how an SDL device format maps to a sample
// encoding, and which encodings the player can write.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "zinvo/engine/audio.hpp"

namespace zinvo::audio_out {

// The encoding of an SDL_AudioFormat value: 16-bit integers give I16, 32-bit
// floats F32, 8-bit integers U8, 32-bit integers I32. Anything else fails with
// "Device audio format could not be mapped to a supported format".
std::expected<SampleEncoding, std::string> map_device_format(std::uint16_t sdl_format);

// Success for F32 and I16; otherwise "unsupported sample format {}" with the
// encoding's name.
std::expected<void, std::string> check_writable(SampleEncoding encoding);

}  // namespace zinvo::audio_out
