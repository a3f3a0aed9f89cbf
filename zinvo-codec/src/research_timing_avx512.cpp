// The AVX-512 build of the lifting-step timing: the shared body compiled for
// that instruction set after every header, so no inline helper of a header
// is built with it. Reached only when the kernel level is AVX-512.

#include "research_timing.hpp"

#if defined(__clang__)
#pragma clang attribute push(                                                        \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx2,bmi,bmi2,lzcnt,popcnt"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx2,bmi,bmi2,lzcnt,popcnt")
#endif

#define ZINVO_TIMING_NS avx512
#include "research_timing_body.inl"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
