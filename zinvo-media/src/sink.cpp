// Codec names of the export options.
#include "zinvo/media/sink.hpp"

#include <array>

namespace zinvo {

std::string_view export_codec_name(std::uint8_t codec) {
  static constexpr std::array<std::string_view, 4> kNames{"H.264", "HEVC", "AV1", "Zinvo Lossless (ZNV1)"};
  return codec < kNames.size() ? kNames[codec] : std::string_view("unknown");
}

}  // namespace zinvo
