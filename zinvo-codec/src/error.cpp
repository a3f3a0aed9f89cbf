// Text form of CodecError.
#include "zinvo/codec/error.hpp"

namespace zinvo {

// Picks a fixed text by kind and appends the stored word or system message where one belongs; an
// unlisted kind reaches the final return.
std::string CodecError::message() const {
  switch (kind) {
    case Kind::Truncated: return "data truncated";
    case Kind::BadMagic: return "not a ZNV1 stream";
    case Kind::Unsupported: return "unsupported: " + std::string(word);
    case Kind::Corrupt: return "corrupt stream: " + std::string(word);
    case Kind::Io: return "io: " + io.message();
  }
  return "unknown codec error";
}

}  // namespace zinvo
