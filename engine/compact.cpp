#include "engine/compact.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillet::detail {

namespace {

// The text is worked on 64 bytes at a time as bit masks (bit i = byte i),
// which keeps the cost per line to a few instructions whatever the shape:
// many short lines, many empty ones, or one long line.
struct Masks {
  std::uint64_t cr = 0;
  std::uint64_t lf = 0;
  std::uint64_t low = 0;  // bytes of value 32 or below
  std::uint64_t nul = 0;
};

#if defined(__SSE2__)
inline std::uint64_t Bits(__m128i a, __m128i b, __m128i c, __m128i d) {
  const auto m0 = static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(a)));
  const auto m1 = static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(b)));
  const auto m2 = static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(c)));
  const auto m3 = static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(d)));
  return m0 | (m1 << 16) | (m2 << 32) | (m3 << 48);
}

// Bytes of value 32 or below, as 0xFF bytes.
inline __m128i Low(__m128i v) { return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(32)), v); }
#endif

__attribute__((always_inline)) inline Masks MasksOf(const char* p) {
  Masks m;
#if defined(__SSE2__)
  const auto* q = reinterpret_cast<const __m128i*>(p);
  const __m128i v0 = _mm_loadu_si128(q);
  const __m128i v1 = _mm_loadu_si128(q + 1);
  const __m128i v2 = _mm_loadu_si128(q + 2);
  const __m128i v3 = _mm_loadu_si128(q + 3);
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  m.low = Bits(Low(v0), Low(v1), Low(v2), Low(v3));
  if (m.low != 0) {  // a block of plain text has no break and no NUL
    m.cr = Bits(_mm_cmpeq_epi8(v0, cr), _mm_cmpeq_epi8(v1, cr), _mm_cmpeq_epi8(v2, cr),
                _mm_cmpeq_epi8(v3, cr));
    m.lf = Bits(_mm_cmpeq_epi8(v0, lf), _mm_cmpeq_epi8(v1, lf), _mm_cmpeq_epi8(v2, lf),
                _mm_cmpeq_epi8(v3, lf));
    m.nul = Bits(_mm_cmpeq_epi8(v0, zero), _mm_cmpeq_epi8(v1, zero), _mm_cmpeq_epi8(v2, zero),
                 _mm_cmpeq_epi8(v3, zero));
  }
#else
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == '\r') m.cr |= bit;
    if (c == '\n') m.lf |= bit;
    if (c <= 32) m.low |= bit;
    if (c == 0) m.nul |= bit;
  }
#endif
  return m;
}

inline unsigned BitCount(std::uint64_t x) {
  // Plain x86-64 has no popcount instruction; this is what it would do.
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

// The state lives in locals, not members: the output is written through a
// char pointer, which could alias any member and force a reload every line.
template <bool kBuild, bool kReport>
void Run(char* in, std::size_t size, std::size_t headroom, std::size_t limit,
         ProgressSink* progress, Compacted& result) {
  char* out = in - headroom;
  char* w = out;
  bool inPlace = true;
  std::size_t length = 0;
  std::int64_t lineEndCount = 0;
  std::int64_t keptLines = 0;
  bool building = kBuild;
  std::uint64_t keptCarry = 0;  // the last byte of the block before was kept
  std::uint64_t crCarry = 0;    // the last byte of the block before was a CR
  char last = '\0';             // the last byte read (the input may be overwritten)

  auto endLine = [&]() __attribute__((always_inline)) {
    if constexpr (kBuild) {
      if (building) {
        w[0] = '\r';
        w[1] = '\n';
        w += 2;
      }
    }
    length += 2;
  };

  // The input is read a block of 64 bytes at a time into a copy, so that
  // runs can be copied 64 bytes at a time without reading past the input,
  // and the output can run over the block it was read from.
  alignas(16) char block[128];
  std::memset(block, 0, sizeof block);
  std::size_t at = 0;
  while (at < size) {
    const bool whole = size - at >= 64;
    unsigned n = whole ? 64 : static_cast<unsigned>(size - at);
    if (whole) {
      std::memcpy(block, in + at, 64);
    } else {
      std::memset(block, 0, sizeof block);
      std::memcpy(block, in + at, n);
    }
    const Masks m = MasksOf(block);
    const std::uint64_t nulBits = m.nul & (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1);
    if (nulBits != 0) {
      n = static_cast<unsigned>(__builtin_ctzll(nulBits));  // the text ends here
      result.hasNul = true;
    }
    if (n == 0) break;
    const std::uint64_t valid = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    const std::uint64_t breaks = (m.cr | m.lf) & valid;
    const std::uint64_t inLine = ~breaks;
    // Kept bytes: from a line's first byte above 32 up to its break. Adding
    // the start bits to the in-line mask carries each start up through its
    // line and stops at the break; the xor reads off what the carry touched.
    const std::uint64_t starts = (~m.low & valid) | (keptCarry & inLine & 1);
    const std::uint64_t kept = ((((inLine + starts) ^ inLine) | starts) & inLine) & valid;
    // Line ends: every CR, and every LF that does not follow a CR.
    const std::uint64_t lineEnds = (m.cr | (m.lf & ~((m.cr << 1) | crCarry))) & valid;
    // The line ends of the lines that keep something.
    const std::uint64_t keptEnds = lineEnds & ((kept << 1) | keptCarry);

    if constexpr (kReport) {
      for (std::uint64_t e = lineEnds; e != 0; e &= e - 1) {
        progress->SetPosition(keptLines);
        keptLines += static_cast<std::int64_t>((keptEnds >> __builtin_ctzll(e)) & 1);
      }
    }
    lineEndCount += BitCount(lineEnds);

    if constexpr (kBuild) {
      if (building && length >= limit) building = false;
      // A block writes at most 98 bytes, plus 64 of copying to spare; they
      // must stay clear of the next block, or the rest moves out.
      if (building && inPlace && w + 162 > in + at + 64) {
        result.spill.reset(new char[limit + kCompactSlack]);
        const auto done = static_cast<std::size_t>(w - out);
        std::memcpy(result.spill.get(), out, done);
        out = result.spill.get();
        w = out + done;
        inPlace = false;
      }
    }

    if (keptEnds & 1) endLine();  // a line kept from the block before ends here
    std::uint64_t k = kept;
    while (k != 0) {
      const auto start = static_cast<unsigned>(__builtin_ctzll(k));
      const std::uint64_t rest = ~(k >> start);
      const unsigned run = rest == 0 ? 64 - start : static_cast<unsigned>(__builtin_ctzll(rest));
      if constexpr (kBuild) {
        if (building) {
          std::memcpy(w, block + start, 64);  // whole: there is room to spare
          w += run;
        }
      }
      length += run;
      const unsigned end = start + run;
      if (end >= 64) break;
      if ((breaks >> end) & 1) endLine();
      k &= ~std::uint64_t{0} << end;
    }
    keptCarry = (kept >> (n - 1)) & 1;
    crCarry = (m.cr >> (n - 1)) & 1;
    last = block[n - 1];
    at += n;
    if (result.hasNul) break;
  }
  result.size = at;
  const bool unbroken = at > 0 && last != '\r' && last != '\n';
  if (unbroken) {  // a last line without a break
    if constexpr (kReport) progress->SetPosition(keptLines);
    if (keptCarry != 0) endLine();
  }
  result.lines = lineEndCount + (unbroken ? 1 : 0);
  result.length = length;
  if (kBuild && building && length < limit) result.data = out;
}

}  // namespace

Compacted CompactLines(char* in, std::size_t size, std::size_t headroom, std::size_t limit,
                       ProgressSink* progress) {
  Compacted result;
  if (limit > 0) {
    if (progress != nullptr) {
      Run<true, true>(in, size, headroom, limit, progress, result);
    } else {
      Run<true, false>(in, size, headroom, limit, nullptr, result);
    }
  } else if (progress != nullptr) {
    Run<false, true>(in, size, headroom, 0, progress, result);
  } else {
    Run<false, false>(in, size, headroom, 0, nullptr, result);
  }
  return result;
}

}  // namespace quillet::detail
