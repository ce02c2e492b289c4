#pragma once
// What differs between compilers, in one place, so the engine builds with
// GCC, Clang and MSVC alike.

// SSE2 on x86-64, where every processor has it (MSVC says so by the
// target alone); 32-bit builds take the plain loops.
#if (defined(__SSE2__) && defined(__x86_64__)) || defined(_M_X64) || defined(_M_AMD64)
#define QUILLET_SSE2 1
#include <emmintrin.h>
#endif

// For the few hot helpers the compiler must not leave as calls.
#if defined(_MSC_VER) && !defined(__clang__)
#define QUILLET_ALWAYS_INLINE __forceinline
#elif defined(__GNUC__) || defined(__clang__)
#define QUILLET_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define QUILLET_ALWAYS_INLINE inline
#endif
