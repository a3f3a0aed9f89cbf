// libFuzzer target: opening a container file of arbitrary bytes and reading
// its metadata, frames, peaks and audio; frames are decoded when small.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <tbb/global_control.h>

#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/testing/fuzz_scratch.hpp"

// Writes each input to one scratch file, overwritten every time, because the reader opens a path
// and not a buffer. The statics live across calls, and TBB is held to one thread. Input that does
// not open as a container ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto one_thread =
      std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
  static const zinvo::testing::FuzzScratch scratch("zinvo-fuzz-container");
  static const std::filesystem::path path = scratch.dir() / "input.znv";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  const auto reader = zinvo::ContainerReader::open(path);
  if (!reader) return 0;
  const zinvo::ContainerReader& c = **reader;
  volatile std::uint32_t sink = 0;
  // The volatile sink keeps the compiler from dropping these reads of the peak bytes.
  for (std::uint8_t b : c.peaks()) sink = sink + b;
  float audio[64];
  c.read_audio(0, audio);
  c.read_audio(size, audio);
  zinvo::PlanarFrame pf;
  for (std::uint64_t i = 0; i < 4; ++i) {
    const auto f = c.frame(i);
    if (!f) break;
    const auto h = zinvo::FrameHeader::parse(*f);
    // Widening before the multiply keeps 65536 x 65536 from wrapping to 0 in 32 bits. A 1024 x
    // 1024 picture just passes the limit. The frame number doubles as the reduction, so frames 0
    // to 3 decode at reductions 0 to 3.
    if (h && std::size_t{h->format.width} * h->format.height <= (1u << 20) && h->tile_w <= 1024 && h->tile_h <= 1024)
      (void)pf.decode(*f, i);
  }
  return 0;
}
