// Fuzzes the parsers of the ffmpeg child's text: the probe description and
// the y4m stream header. Neither may crash, and an accepted header must
// describe a picture within the size limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zinvo/media/ffpipe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = zinvo::ffpipe::lossy_utf8(bytes);
  const auto probe = zinvo::ffpipe::parse_probe_text(text);
  if (probe.ten_bit && !probe.video) std::abort();
  if (auto h = zinvo::ffpipe::parse_y4m_header(text)) {
    if (h->width == 0 || h->height == 0 || h->width > zinvo::ffpipe::kMaxY4mSide ||
        h->height > zinvo::ffpipe::kMaxY4mSide ||
        std::uint64_t{h->width} * h->height > zinvo::ffpipe::kMaxY4mSamples)
      std::abort();
    if (h->depth != 8 && h->depth != 10) std::abort();
  }
  return 0;
}
