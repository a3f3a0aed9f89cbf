// PNG encoding of RGBA8 pictures (screenshots and rendered frames) with the
// still-image module's PNG writer.
#include <algorithm>

#include "still_module.hpp"
#include "zinvo/media/still.hpp"

namespace zinvo {

std::expected<std::string, std::string> encode_png(std::span<const std::uint8_t> rgba,
                                                   std::uint32_t width, std::uint32_t height) {
  auto module = still_module::load();
  if (!module) return std::unexpected(module.error());
  still_module::Call call;
  call.status = (*module)->encode_png(rgba.data(), width, height, still_module::call_bytes,
                                      still_module::call_error, &call);
  still_module::rethrow(call);
  if (call.status != ZINVO_STILL_OK) return std::unexpected(std::move(call.error));
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(call.bytes.data()), call.bytes.size());
  // Keep only the header, image data and end chunks (the writer adds an
  // offset chunk of its own); each chunk carries its own checksum.
  std::string png(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min<std::size_t>(8, bytes.size())));
  std::size_t i = 8;
  while (i + 12 <= bytes.size()) {
    const std::size_t len = (std::size_t{bytes[i]} << 24) | (std::size_t{bytes[i + 1]} << 16) |
                            (std::size_t{bytes[i + 2]} << 8) | bytes[i + 3];
    if (len > bytes.size() - i - 12)
      return std::unexpected(std::string("PNG writer gave a cut chunk"));
    const std::string_view type(reinterpret_cast<const char*>(&bytes[i + 4]), 4);
    if (type == "IHDR" || type == "IDAT" || type == "IEND") {
      png.append(reinterpret_cast<const char*>(&bytes[i]), len + 12);
    }
    i += len + 12;
  }
  return png;
}

}  // namespace zinvo
