// The three instruction-set builds of the lifting-step timing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels.hpp"
#include "zinvo/codec/research.hpp"

namespace zinvo::research {

// Monotonic clock in nanoseconds, shared by the builds (baseline code).
std::int64_t now_ns();

#define ZINVO_TIMING_BUILD_DECLARATION                                                  \
  LiftingTimes time_lifting_build(                                                      \
      const UnitKernels& k, Buffer16 s, Buffer16 d, Buffer16 l, Buffer16 h, Buffer16 e, \
      Buffer16 o, std::size_t w, std::size_t rows, std::size_t stride, std::uint32_t repetitions);
namespace baseline {
ZINVO_TIMING_BUILD_DECLARATION
}
namespace avx2 {
ZINVO_TIMING_BUILD_DECLARATION
}
namespace avx512 {
ZINVO_TIMING_BUILD_DECLARATION
}
#undef ZINVO_TIMING_BUILD_DECLARATION

}  // namespace zinvo::research
