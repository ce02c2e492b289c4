#include "engine/lines.h"

namespace quillet::detail {

std::int64_t CountLines(BytesView text) {
  if (text.empty()) return 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  std::int64_t breaks = 0;
  bool previousWasCr = false;  // the byte before p
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto crMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, cr)));
    const auto lfMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf)));
    if ((crMask | lfMask) != 0) {
      // An LF whose previous byte is a CR belongs to that CR's break.
      const unsigned crBefore = (crMask << 1) | (previousWasCr ? 1u : 0u);
      breaks += __builtin_popcount(crMask) + __builtin_popcount(lfMask & ~crBefore);
    }
    previousWasCr = (crMask & 0x8000u) != 0;
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\r') {
      ++breaks;
      previousWasCr = true;
    } else {
      if (*p == '\n' && !previousWasCr) ++breaks;
      previousWasCr = false;
    }
  }
  const char last = text.back();
  return breaks + ((last == '\r' || last == '\n') ? 0 : 1);
}

}  // namespace quillet::detail
