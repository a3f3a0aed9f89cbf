// Kernel level selection: which build of the heavy loops runs (scalar, AVX2,
// AVX-512), its display name, and whether the decoders spread group
// magnitudes with PDEP. Both choices are process-wide bytes decided on first
// use; ZINVO_SIMD can force a lower level and ZINVO_NO_PDEP turns PDEP off.
#pragma once

#include <cstdint>

namespace zinvo {

enum class SimdLevel : std::uint8_t { Scalar = 1, Avx2 = 2, Avx512 = 3 };

// Probes the processor and ZINVO_SIMD on every call; leaves the cache alone.
SimdLevel simd_level();

// The cached level, deciding it with simd_level() when not yet decided. This
// is what every kernel user reads; later environment changes have no effect.
SimdLevel kernel_level();

// "scalar", "AVX2" or "AVX-512" for the cached level (deciding it first).
const char* simd_level_name();

// The decoders' group-spreading mode: 1 shifts and masks, 2 PDEP. Decided on
// first call from the processor and ZINVO_NO_PDEP, then cached.
std::uint8_t pdep_mode();

namespace cpu {

// What the processor and the operating system report, read with CPUID and
// XGETBV. AVX2, FMA and the AVX-512 flags count only when the OS saves the
// register state they need.
struct Features {
  bool avx2 = false, fma = false, bmi2 = false, lzcnt = false;
  bool avx512f = false, avx512bw = false, avx512vl = false, avx512dq = false;
  bool amd = false;     // vendor identification begins with "Auth"
  unsigned family = 0;  // base family, plus the extended family when it is 15
};
Features features();

// The level a processor with these features and this ZINVO_SIMD value
// (nullptr: absent) runs at.
SimdLevel level_for(const Features& f, const char* zinvo_simd);
// The PDEP mode for these features; `no_pdep` tells whether ZINVO_NO_PDEP is
// present with a valid value.
std::uint8_t pdep_mode_for(const Features& f, bool no_pdep);

}  // namespace cpu
}  // namespace zinvo
