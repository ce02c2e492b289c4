#pragma once
// The reading rules of line text files, shared by the line list and the
// compressor so both split a buffer the same way. Not part of the contract.
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillet::detail {

// A line list counts its lines in 32 bits.
inline constexpr std::int64_t kMaxLines = std::numeric_limits<std::int32_t>::max();

// Everything before the first NUL byte.
inline BytesView CutAtNul(BytesView text) {
  if (text.empty()) return text;
  const void* nul = std::memchr(text.data(), 0, text.size());
  if (nul == nullptr) return text;
  return text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
}

// The first CR or LF in [p, end), or end.
inline const char* FindBreak(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n') return p;
  }
  return end;
}

// The number of lines the reading rules make of text (which holds no NUL):
// every CR and every LF ends a line, except an LF right after a CR, and a
// last line without a break counts too.
std::int64_t CountLines(BytesView text);

// Calls f(line) for every line of text (which holds no NUL), in order.
template <class F>
void ForEachLine(BytesView text, F&& f) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* q = FindBreak(p, end);
    f(BytesView(p, static_cast<std::size_t>(q - p)));
    if (q < end && *q == '\r') ++q;
    if (q < end && *q == '\n') ++q;
    p = q;
  }
}

// The line less its leading bytes of value 32 or below.
inline BytesView TrimLeft(BytesView line) {
  std::size_t i = 0;
  while (i < line.size() && static_cast<unsigned char>(line[i]) <= 32) ++i;
  return line.substr(i);
}

}  // namespace quillet::detail
