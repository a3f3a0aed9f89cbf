// Text forms of the media code's error value; the rule for media inputs.
#include "zinvo/media/source.hpp"

#include "zinvo/codec/file_io.hpp"

namespace zinvo {

std::string MediaError::message() const {
  // The cases follow the order of the payload's alternatives, so reordering those would pair texts
  // with the wrong kind.
  switch (payload_.index()) {
    case 0: return std::get<0>(payload_).message();
    case 1: return std::get<1>(payload_).message();
    case 2: return std::get<2>(payload_);
    default: return "unsupported: " + std::get<3>(payload_);
  }
}

std::error_code MediaError::io_code() const {
  // Any other kind gives a zero code, which tests false like success although this is still an
  // error.
  if (const auto* ec = std::get_if<0>(&payload_)) return *ec;
  return {};
}

MediaResult<void> check_media_input(const std::filesystem::path& path) {
  const auto opened = open_for_reading(path);
  // Other open failures, such as a missing file, pass as success here, so success does not mean
  // the path can be opened.
  if (!opened && opened.error().kind == CodecError::Kind::Unsupported)
    return std::unexpected(MediaError::unsupported(file_error_text(opened.error())));
  return {};
}

}  // namespace zinvo
