// The avx2 build of the unit kernels: the shared vector body compiled for
// AVX2 with BMI1, BMI2, LZCNT and POPCNT, with 16 16-bit lanes per register.
// Reached only through the kernel table, once the level probe has found the
// processor and the operating system able to run it.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "kernels.hpp"
#include "zinvo/codec/bits.hpp"
#include "zinvo/codec/entropy.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/codec/scratch.hpp"
#include "zinvo/codec/simd.hpp"

// Everything above is compiled for the baseline instruction set; only the
// functions of the body below get the vector target.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,lzcnt,popcnt")
#endif

#define ZINVO_KERNEL_NS avx2
#define ZINVO_LANES 16
#include "kernels_body.inl"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
