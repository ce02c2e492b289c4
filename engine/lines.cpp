#include "engine/lines.h"

namespace quillet::detail {

namespace {

struct Counter {
  std::int64_t breaks = 0;
  bool previousWasCr = false;  // the byte before the next one looked at

  void Byte(char c) {
    if (c == '\r') {
      ++breaks;
      previousWasCr = true;
    } else {
      if (c == '\n' && !previousWasCr) ++breaks;
      previousWasCr = false;
    }
  }
};

std::int64_t LinesFrom(const Counter& counter, BytesView text) {
  if (text.empty()) return 0;
  const char last = text.back();
  return counter.breaks + ((last == '\r' || last == '\n') ? 0 : 1);
}

#if defined(QUILLET_SSE2)
// Breaks in 16 bytes as 0xFF bytes: every CR, and every LF not right after
// a CR (prevCr is the previous 16 bytes' CR mask).
inline __m128i Breaks16(__m128i chunk, __m128i& prevCr) {
  const __m128i cr = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r'));
  const __m128i lf = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'));
  const __m128i crBefore = _mm_or_si128(_mm_slli_si128(cr, 1), _mm_srli_si128(prevCr, 15));
  prevCr = cr;
  return _mm_or_si128(cr, _mm_andnot_si128(crBefore, lf));
}

inline std::int64_t SumBytes(__m128i counts) {
  const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  return _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
}
#endif

}  // namespace

TextScan ScanText(BytesView buffer) {
  TextScan scan;
  Counter counter;
  const char* const begin = buffer.data();
  const char* p = begin;
  const char* const end = p + buffer.size();
#if defined(QUILLET_SSE2)
  // 64 bytes a step; each byte lane counts up to 4 breaks a step, so the
  // lanes are summed before 64 steps could overflow them.
  const __m128i zero = _mm_setzero_si128();
  __m128i prevCr = zero;
  __m128i counts = zero;
  int steps = 0;
  while (end - p >= 64) {
    const auto* v = reinterpret_cast<const __m128i*>(p);
    const __m128i c0 = _mm_loadu_si128(v);
    const __m128i c1 = _mm_loadu_si128(v + 1);
    const __m128i c2 = _mm_loadu_si128(v + 2);
    const __m128i c3 = _mm_loadu_si128(v + 3);
    const __m128i nul = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c0, zero), _mm_cmpeq_epi8(c1, zero)),
                                     _mm_or_si128(_mm_cmpeq_epi8(c2, zero), _mm_cmpeq_epi8(c3, zero)));
    if (_mm_movemask_epi8(nul) != 0) break;  // the byte loop below stops at it
    // A break mask is 0xFF (-1) per break: subtracting it counts one.
    counts = _mm_sub_epi8(counts, Breaks16(c0, prevCr));
    counts = _mm_sub_epi8(counts, Breaks16(c1, prevCr));
    counts = _mm_sub_epi8(counts, Breaks16(c2, prevCr));
    counts = _mm_sub_epi8(counts, Breaks16(c3, prevCr));
    p += 64;
    if (++steps == 63) {
      counter.breaks += SumBytes(counts);
      counts = zero;
      steps = 0;
    }
  }
  counter.breaks += SumBytes(counts);
  counter.previousWasCr = (_mm_movemask_epi8(prevCr) & 0x8000) != 0;
#endif
  for (; p < end; ++p) {
    if (*p == '\0') {
      scan.hasNul = true;
      break;
    }
    counter.Byte(*p);
  }
  scan.size = static_cast<std::size_t>(p - begin);
  scan.lines = LinesFrom(counter, BytesView(begin, scan.size));
  return scan;
}


}  // namespace quillet::detail
