#pragma once
// The reading rules of line text files, shared by the line list and the
// compressor so both split a buffer the same way. Not part of the contract.
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/bytes.h"
#include "engine/portable.h"

namespace quillet::detail {

// A line list counts its lines in 32 bits.
inline constexpr std::int64_t kMaxLines = std::numeric_limits<std::int32_t>::max();

// The first CR or LF in [p, end), or end.
inline const char* FindBreak(const char* p, const char* end) {
#if defined(QUILLET_SSE2)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n') return p;
  }
  return end;
}

// One pass over a whole buffer: where it is cut (its first NUL) and how many
// lines the part before the cut makes.
struct TextScan {
  std::size_t size = 0;     // bytes before the first NUL, or all of them
  bool hasNul = false;
  std::int64_t lines = 0;
};
TextScan ScanText(BytesView buffer);


// Past the break that ends a line at q: one CR if there is one, then one LF
// if there is one.
inline const char* AfterBreak(const char* q, const char* end) {
  if (q < end && *q == '\r') ++q;
  if (q < end && *q == '\n') ++q;
  return q;
}

// Calls f(line) for every line of text (which holds no NUL), in order.
template <class F>
void ForEachLine(BytesView text, F&& f) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* q = FindBreak(p, end);
    f(BytesView(p, static_cast<std::size_t>(q - p)));
    p = AfterBreak(q, end);
  }
}

}  // namespace quillet::detail
