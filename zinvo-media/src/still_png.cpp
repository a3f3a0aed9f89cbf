// PNG encoding of RGBA8 pictures (screenshots and rendered frames).
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>

#include "zinvo/media/still.hpp"

namespace zinvo {

std::expected<std::string, std::string> encode_png(std::span<const std::uint8_t> rgba,
                                                   std::uint32_t width, std::uint32_t height) {
  std::vector<unsigned char> bytes;
  OIIO::Filesystem::IOVecOutput proxy(bytes);
  auto out = OIIO::ImageOutput::create("png");
  if (!out) return std::unexpected(OIIO::geterror());
  if (!out->set_ioproxy(&proxy))
    return std::unexpected(std::string("PNG writer without memory output"));
  OIIO::ImageSpec spec(static_cast<int>(width), static_cast<int>(height), 4, OIIO::TypeDesc::UINT8);
  if (!out->open("frame.png", spec)) return std::unexpected(out->geterror());
  if (!out->write_image(OIIO::TypeDesc::UINT8, rgba.data())) {
    const std::string err = out->geterror();
    out->close();
    return std::unexpected(err);
  }
  if (!out->close()) return std::unexpected(out->geterror());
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
