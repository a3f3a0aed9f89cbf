// libFuzzer target: arbitrary bytes decoded as a farbfeld and as a PNG file,
// then converted to the cache's Y'CbCr planes when small.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "zinvo/media/still.hpp"
#include "zinvo/testing/fuzz_scratch.hpp"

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
  static const zinvo::testing::FuzzScratch scratch("zinvo-fuzz-still");
  decode_as(scratch.dir() / "input.ff", data, size);
  decode_as(scratch.dir() / "input.png", data, size);
  return 0;
}
