// Timing of the 5/3 lifting routines on synthetic planes: the four passes
// of the codec, four single lifting steps and two ways of storing a rebuilt
// odd row. Each block repeats its work back to back and reports the mean
// nanoseconds per sample. This file holds the baseline build (128-bit
// vectors at most) and picks the build of the codec's kernel level.
#include "research_timing.hpp"

#include <time.h>

#include <vector>

#include "zinvo/codec/simd.hpp"

namespace zinvo::research {

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

LiftingTimes time_lifting_steps(Buffer16 s, Buffer16 d, Buffer16 l, Buffer16 h, Buffer16 e,
                                Buffer16 o, std::size_t w, std::size_t rows, std::size_t stride,
                                std::uint32_t repetitions) {
  const SimdLevel level = kernel_level();
  const UnitKernels& k = unit_kernels(level);
  switch (level) {
    case SimdLevel::Avx512:
      return avx512::time_lifting_build(k, s, d, l, h, e, o, w, rows, stride, repetitions);
    case SimdLevel::Avx2:
      return avx2::time_lifting_build(k, s, d, l, h, e, o, w, rows, stride, repetitions);
    case SimdLevel::Scalar:
      break;
  }
  return baseline::time_lifting_build(k, s, d, l, h, e, o, w, rows, stride, repetitions);
}

LiftingTimes bench_wavelet_plane(std::size_t w, std::size_t h) {
  const std::size_t stride = wbench_stride(w), len = (h + 1) * stride;
  std::vector<std::int16_t> S(len), D(len), L(len), H(len), E(stride), O(stride);
  for (std::size_t i = 0; i < len; ++i) S[i] = wbench_fill(i);
  return time_lifting_steps({S.data(), len}, {D.data(), len}, {L.data(), len}, {H.data(), len},
                            {E.data(), stride}, {O.data(), stride}, w, h, stride,
                            wbench_repetitions(w, h));
}

}  // namespace zinvo::research

#define ZINVO_TIMING_NS baseline
#include "research_timing_body.inl"
