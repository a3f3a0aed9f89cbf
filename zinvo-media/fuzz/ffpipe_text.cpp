// Fuzzes the parsers of the ffmpeg child's text: the probe description, the
// y4m stream header and the audio child's block lines. None may crash, an
// accepted header must describe a picture within the size limits, and an
// accepted block line has a rate.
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
  for (std::string_view rest = text; !rest.empty();) {
    const auto nl = rest.find('\n');
    if (auto b = zinvo::ffpipe::ashowinfo_block(rest.substr(0, nl), "t1"); b && b->rate == 0) std::abort();
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  return 0;
}
