// libFuzzer target: arbitrary bytes decoded as a farbfeld and as a PNG file,
// then converted to the cache's Y'CbCr planes when small.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "zinvo/media/still.hpp"

namespace {

void decode_as(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return;
  }
  auto image = zinvo::decode_still(path);
  if (!image) return;
  if (std::uint64_t{image->width} * image->height <= (1u << 16))
    (void)zinvo::still_to_ycbcr(*image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = std::filesystem::temp_directory_path();
  static const std::string tag = std::to_string(getpid());
  decode_as(dir / ("zinvo-fuzz-still-" + tag + ".ff"), data, size);
  decode_as(dir / ("zinvo-fuzz-still-" + tag + ".png"), data, size);
  return 0;
}
