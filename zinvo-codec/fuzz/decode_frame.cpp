// libFuzzer target: frame header parsing and whole-frame decoding of
// arbitrary bytes, at every reduction and in 8- and 16-bit sample formats.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <tbb/global_control.h>

#include "zinvo/codec/frame.hpp"

namespace {

// Frames whose picture is large only slow the fuzzer down; their limits are
// covered by the unit tests.
bool small_enough(const zinvo::FrameHeader& h) {
  const std::size_t samples = std::size_t{h.format.width} * h.format.height;
  const std::size_t unit = std::size_t{std::min<std::uint32_t>(h.tile_w, h.format.width)} *
                           std::min<std::uint32_t>(h.tile_h, h.format.height);
  return samples <= (1u << 22) && unit <= (1u << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto one_thread =
      std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
  const std::span<const std::uint8_t> bytes(data, size);
  const auto h = zinvo::FrameHeader::parse(bytes);
  if (!h || !small_enough(*h)) return 0;
  const unsigned r = size % 6;
  zinvo::PlanarFrame pf;
  (void)pf.decode(bytes, r);
  (void)pf.decode(bytes, r);  // reuse of the same picture
  zinvo::PlanarFrame16 p16;
  (void)p16.decode(bytes, 0, size % 2 ? zinvo::kSamples16Native : zinvo::kSamples16Msb);
  return 0;
}
