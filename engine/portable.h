#pragma once
// What differs between compilers, in one place, so the engine builds with
// GCC, Clang and MSVC alike.

// SSE2 on x86-64, where every processor has it (MSVC says so by the
// target alone); 32-bit builds take the plain loops.
#if (defined(__SSE2__) && defined(__x86_64__)) || defined(_M_X64) || defined(_M_AMD64)
#define QUILLET_SSE2 1
#include <emmintrin.h>
#endif

// AVX-512 with byte compression (VBMI2) where GCC or Clang (not clang-cl)
// can build it beside the SSE2 code: only the functions marked
// QUILLET_TARGET_AVX512 use it, and only once QUILLET_CPU_HAS_AVX512() said
// yes. It is the loop that packs each block's kept bytes with one
// instruction instead of copying its runs one by one.
#if defined(QUILLET_SSE2) && defined(__GNUC__)
#define QUILLET_AVX512 1
#include <immintrin.h>
#define QUILLET_TARGET_AVX512 \
  __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vbmi,avx512vbmi2")))
// Everything the function calls is inlined into it, so that helpers built
// for AVX-512 are not left as calls.
#define QUILLET_FLATTEN __attribute__((flatten))
#define QUILLET_CPU_HAS_AVX512()                                                              \
  (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&   \
                             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") && \
                             __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && \
                             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2"))
#endif

// For the few hot helpers the compiler must not leave as calls.
#if defined(_MSC_VER) && !defined(__clang__)
#define QUILLET_ALWAYS_INLINE __forceinline
#elif defined(__GNUC__) || defined(__clang__)
#define QUILLET_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define QUILLET_ALWAYS_INLINE inline
#endif

#include <bit>
#include <cstdint>

namespace quillet {

// std::popcount, except that GCC turns it into a library call where the
// processor has no popcount instruction (plain x86-64): there the same sum
// is done inline, which the hot loops need.
QUILLET_ALWAYS_INLINE unsigned PopCount(std::uint64_t x) {
#if defined(__GNUC__) && !defined(__clang__) && !defined(__POPCNT__)
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
#else
  return static_cast<unsigned>(std::popcount(x));
#endif
}

}  // namespace quillet
