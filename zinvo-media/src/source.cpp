// Text forms of the media code's error value.
#include "zinvo/media/source.hpp"

namespace zinvo {

std::string MediaError::message() const {
  switch (payload_.index()) {
    case 0: return std::get<0>(payload_).message();
    case 1: return std::get<1>(payload_).message();
    case 2: return std::get<2>(payload_);
    default: return "unsupported: " + std::get<3>(payload_);
  }
}

std::error_code MediaError::io_code() const {
  if (const auto* ec = std::get_if<0>(&payload_)) return *ec;
  return {};
}

}  // namespace zinvo
