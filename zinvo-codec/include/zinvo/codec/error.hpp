// CodecError: the one error value of the codec and the container. Each
// Unsupported or Corrupt error carries a fixed word naming what was found.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

namespace zinvo {

struct CodecError {
  enum class Kind : std::uint8_t { Truncated, BadMagic, Unsupported, Corrupt, Io };

  Kind kind = Kind::Truncated;
  std::string_view word;  // static text for Unsupported and Corrupt, else empty
  std::error_code io;     // the operating system's error for Io

  static CodecError truncated() { return {Kind::Truncated, {}, {}}; }
  static CodecError bad_magic() { return {Kind::BadMagic, {}, {}}; }
  static CodecError unsupported(std::string_view w) { return {Kind::Unsupported, w, {}}; }
  static CodecError corrupt(std::string_view w) { return {Kind::Corrupt, w, {}}; }
  static CodecError io_error(std::error_code ec) { return {Kind::Io, {}, ec}; }
  static CodecError from_errno(int err) { return io_error({err, std::generic_category()}); }

  // "data truncated", "not a ZNV1 stream", "unsupported: {}",
  // "corrupt stream: {}" or "io: {}" with the system's message.
  std::string message() const;

  friend bool operator==(const CodecError& a, const CodecError& b) {
    return a.kind == b.kind && a.word == b.word && a.io == b.io;
  }
  friend std::ostream& operator<<(std::ostream& os, const CodecError& e) {
    return os << e.message();
  }
};

}  // namespace zinvo
