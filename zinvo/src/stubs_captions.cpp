// Stand-ins for operations that other parts of the editor provide.
#include <algorithm>

#include "zinvo/app/app.hpp"

namespace zinvo::browser {

TitleTileImage render_text_tile(const Title&, std::uint32_t width, std::uint32_t height,
                                Rgb background) {
  TitleTileImage out{width, height, {}};
  out.pixels.resize(std::size_t{width} * height * 4, 255);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      out.pixels[i + c] = static_cast<std::uint8_t>(std::clamp(background[c], 0.0f, 1.0f) * 255);
    }
  }
  return out;
}

}  // namespace zinvo::browser
