// libFuzzer target: frame header parsing and whole-frame decoding of
// arbitrary bytes, at every reduction and in 8- and 16-bit sample formats.
// Each input is decoded by every kernel build the processor runs, and all of
// them must give the same result: the same error or the same samples.
#include <tbb/global_control.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "kernels.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/simd.hpp"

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
  const auto top = static_cast<unsigned>(zinvo::cpu::level_for(zinvo::cpu::features(), nullptr));
  std::string first;
  for (unsigned level = 1; level <= top; ++level) {
    zinvo::force_kernel_level(static_cast<zinvo::SimdLevel>(level));
    zinvo::PlanarFrame pf;
    const auto a = pf.decode(bytes, r);
    const auto b = pf.decode(bytes, r);  // reuse of the same picture
    zinvo::PlanarFrame16 p16;
    const auto c = p16.decode(bytes, 0, size % 2 ? zinvo::kSamples16Native : zinvo::kSamples16Msb);
    std::string result;
    for (const auto* e : {&a, &b, &c}) result += *e ? "ok;" : e->error().message() + ";";
    for (const auto& p : pf.planes) result.append(p.begin(), p.end());
    for (const auto& p : p16.planes)
      result.append(reinterpret_cast<const char*>(p.data()), 2 * p.size());
    if (level == 1)
      first = std::move(result);
    else if (result != first)
      __builtin_trap();  // a build disagrees with the scalar one
  }
  return 0;
}
