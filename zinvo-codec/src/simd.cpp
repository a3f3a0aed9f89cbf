// Processor feature probe (CPUID, XGETBV) and the process-wide kernel level
// and PDEP mode. Both bytes are std::atomic: two threads deciding at once
// store the same value, so no lock is needed.
#include "zinvo/codec/simd.hpp"

#include <atomic>
#include <cpuid.h>
#include <cstdlib>
#include <cstring>

#include "kernels.hpp"
#include "text_util.hpp"

namespace zinvo {
namespace {

// Zero means undecided. kernel_level probes again for a stored value outside 1 to 3, pdep_mode for
// zero.
std::atomic<std::uint8_t> g_level{0};
std::atomic<std::uint8_t> g_pdep{0};

// XGETBV faults unless the system has enabled it, so the caller must test the OSXSAVE bit first.
std::uint64_t read_xcr0() {
  std::uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (std::uint64_t{hi} << 32) | lo;
}

// A value that is not valid UTF-8 counts as unset.
const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && valid_utf8(v) ? v : nullptr;
}

}  // namespace

namespace cpu {

Features features() {
  Features f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return f;
  const unsigned max_leaf = a;
  char vendor[13] = {};
  // CPUID returns the vendor text in the order EBX, EDX, ECX, hence the swapped copies.
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  f.amd = std::memcmp(vendor, "Auth", 4) == 0;

  __cpuid(1, a, b, c, d);
  const unsigned base_family = (a >> 8) & 0xF;
  // The extended family counts only when the base field is 15: base 15 plus extended 10 gives 25.
  f.family = base_family == 15 ? base_family + ((a >> 20) & 0xFF) : base_family;
  const bool fma_bit = (c >> 12) & 1;
  const bool osxsave = (c >> 27) & 1;
  // A CPU bit alone is not enough for vector code: the system must also save the wider registers,
  // which XCR0 tells.
  const std::uint64_t xcr0 = osxsave ? read_xcr0() : 0;
  const bool ymm_state = (xcr0 & 0x6) == 0x6;          // SSE and AVX state
  const bool zmm_state = ymm_state && (xcr0 & 0xE0) == 0xE0;  // opmask, ZMM_Hi256, Hi16_ZMM
  f.fma = fma_bit && ymm_state;

  if (max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = ((b >> 5) & 1) && ymm_state;
    f.bmi2 = (b >> 8) & 1;
    f.avx512f = ((b >> 16) & 1) && zmm_state;
    f.avx512dq = ((b >> 17) & 1) && zmm_state;
    f.avx512bw = ((b >> 30) & 1) && zmm_state;
    f.avx512vl = ((b >> 31) & 1) && zmm_state;
  }
  // Extended leaves have their own maximum, separate from max_leaf, so it is queried before
  // 0x80000001 is read.
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) != 0 && a >= 0x80000001u) {
    __cpuid(0x80000001u, a, b, c, d);
    f.lzcnt = (c >> 5) & 1;
  }
  return f;
}

// The text can lower the detected level but not raise it: "avx2" on a scalar machine changes
// nothing, and unknown words are ignored.
SimdLevel level_for(const Features& f, const char* zinvo_simd) {
  SimdLevel level = SimdLevel::Scalar;
  if (f.avx2 && f.bmi2 && f.lzcnt && f.fma) {
    level = SimdLevel::Avx2;
    if (f.avx512f && f.avx512bw && f.avx512vl && f.avx512dq) level = SimdLevel::Avx512;
  }
  if (zinvo_simd != nullptr) {
    if (std::strcmp(zinvo_simd, "scalar") == 0) level = SimdLevel::Scalar;
    else if (std::strcmp(zinvo_simd, "avx2") == 0 && level == SimdLevel::Avx512) level = SimdLevel::Avx2;
  }
  return level;
}

// Returns 2 to use PDEP and 1 to avoid it, leaving 0 free as the undecided mark in g_pdep.
std::uint8_t pdep_mode_for(const Features& f, bool no_pdep) {
  if (!f.bmi2) return 1;
  // Before Zen 3 (family 25) PDEP is microcoded and slower than shifts.
  if (f.amd && f.family < 25) return 1;
  if (no_pdep) return 1;
  return 2;
}

}  // namespace cpu

// Probes the processor and environment on every call; kernel_level is the cached form.
SimdLevel simd_level() { return cpu::level_for(cpu::features(), env_text("ZINVO_SIMD")); }

SimdLevel kernel_level() {
  std::uint8_t v = g_level.load(std::memory_order_relaxed);
  if (v < 1 || v > 3) {
    v = static_cast<std::uint8_t>(simd_level());
    g_level.store(v, std::memory_order_relaxed);
  }
  return static_cast<SimdLevel>(v);
}

// Replaces the cached level without checking that the processor supports it.
void force_kernel_level(SimdLevel level) { g_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed); }

const char* simd_level_name() {
  switch (kernel_level()) {
    case SimdLevel::Scalar: return "scalar";
    case SimdLevel::Avx2: return "AVX2";
    case SimdLevel::Avx512: return "AVX-512";
  }
  return "scalar";
}

std::uint8_t pdep_mode() {
  std::uint8_t v = g_pdep.load(std::memory_order_relaxed);
  if (v == 0) {
    // Presence alone disables PDEP, so setting the variable to "0" does so as well.
    v = cpu::pdep_mode_for(cpu::features(), env_text("ZINVO_NO_PDEP") != nullptr);
    g_pdep.store(v, std::memory_order_relaxed);
  }
  return v;
}

}  // namespace zinvo
