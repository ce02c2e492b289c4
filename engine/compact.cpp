#include "engine/compact.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/portable.h"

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

// The instruction sets, as tags that pick the helpers below: every loop is
// built once per set from the same source.
struct Plain {};
struct Sse2 {};
struct Avx512 {};

// Kept bytes: from each start up to the break that ends its line. Adding
// the start bits to the in-line mask carries each start up through its line
// and stops at the break; the xor reads off what the carry touched.
constexpr std::uint64_t KeptRuns(std::uint64_t inLine, std::uint64_t starts) {
  return (((inLine + starts) ^ inLine) | starts) & inLine;
}

QUILLET_ALWAYS_INLINE Masks MasksOf(Plain, const char* p) {
  Masks m;
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == '\r') m.cr |= bit;
    if (c == '\n') m.lf |= bit;
    if (c <= 32) m.low |= bit;
    if (c == 0) m.nul |= bit;
  }
  return m;
}

// The bytes of a 64-byte block equal to c.
inline std::uint64_t BytesEqual(Plain, const char* p, char c) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    if (p[i] == c) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

template <class Isa>
QUILLET_ALWAYS_INLINE void Copy64(Isa, char* to, const char* from) {
  std::memcpy(to, from, 64);
}

template <class Isa>
QUILLET_ALWAYS_INLINE unsigned Ones(Isa, std::uint64_t x) {
  return PopCount(x);
}

#if defined(QUILLET_SSE2)
inline std::uint64_t Bits(__m128i a, __m128i b, __m128i c, __m128i d) {
  const auto m0 = static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(a)));
  const auto m1 = static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(b)));
  const auto m2 = static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(c)));
  const auto m3 = static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(d)));
  return m0 | (m1 << 16) | (m2 << 32) | (m3 << 48);
}

// Bytes of value 32 or below, as 0xFF bytes.
inline __m128i Low(__m128i v) { return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(32)), v); }

QUILLET_ALWAYS_INLINE Masks MasksOf(Sse2, const char* p) {
  Masks m;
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
    m.lf = Bits(_mm_cmpeq_epi8(v0, lf), _mm_cmpeq_epi8(v1, lf), _mm_cmpeq_epi8(v2, lf),
                _mm_cmpeq_epi8(v3, lf));
    // CR and NUL are rare (no CR at all with LF breaks): one test each
    // for the whole block before their masks.
    const __m128i c0 = _mm_cmpeq_epi8(v0, cr);
    const __m128i c1 = _mm_cmpeq_epi8(v1, cr);
    const __m128i c2 = _mm_cmpeq_epi8(v2, cr);
    const __m128i c3 = _mm_cmpeq_epi8(v3, cr);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3))) != 0) {
      m.cr = Bits(c0, c1, c2, c3);
    }
    const __m128i least = _mm_min_epu8(_mm_min_epu8(v0, v1), _mm_min_epu8(v2, v3));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0) {
      m.nul = Bits(_mm_cmpeq_epi8(v0, zero), _mm_cmpeq_epi8(v1, zero), _mm_cmpeq_epi8(v2, zero),
                   _mm_cmpeq_epi8(v3, zero));
    }
  }
  return m;
}

inline std::uint64_t BytesEqual(Sse2, const char* p, char c) {
  const auto* q = reinterpret_cast<const __m128i*>(p);
  const __m128i v = _mm_set1_epi8(c);
  return Bits(_mm_cmpeq_epi8(_mm_loadu_si128(q), v), _mm_cmpeq_epi8(_mm_loadu_si128(q + 1), v),
              _mm_cmpeq_epi8(_mm_loadu_si128(q + 2), v), _mm_cmpeq_epi8(_mm_loadu_si128(q + 3), v));
}
#endif

#if defined(QUILLET_AVX512)
QUILLET_TARGET_AVX512 inline Masks MasksOf(Avx512, __m512i v) {
  Masks m;
  m.low = _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(32));
  m.lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
  m.cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
  m.nul = _mm512_testn_epi8_mask(v, v);
  return m;
}

QUILLET_TARGET_AVX512 inline Masks MasksOf(Avx512, const char* p) {
  return MasksOf(Avx512{}, _mm512_loadu_si512(p));
}

QUILLET_TARGET_AVX512 inline std::uint64_t BytesEqual(Avx512, const char* p, char c) {
  return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8(c));
}

QUILLET_TARGET_AVX512 inline void Copy64(Avx512, char* to, const char* from) {
  _mm512_storeu_si512(to, _mm512_loadu_si512(from));
}

QUILLET_TARGET_AVX512 inline unsigned Ones(Avx512, std::uint64_t x) {
  return static_cast<unsigned>(__builtin_popcountll(x));
}

// The block's output in one go: the kept bytes, and CR LF in place of each
// break in ends. Every byte is paired with a CR in front of it (128 bytes in
// two halves); the CR is taken only where a line ends, the byte wherever it
// is kept, the break then read as LF. Writes up to 128 bytes at to and
// returns how many of them count.
template <bool kLfOnly = false>
QUILLET_TARGET_AVX512 inline unsigned PackBlock(Avx512, char* to, __m512i bytes, std::uint64_t kept,
                                                std::uint64_t ends) {
  alignas(64) static constexpr unsigned char kTwice[128] = {
      0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
      11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21,
      22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 28, 28, 29, 29, 30, 30, 31, 31, 32, 32,
      33, 33, 34, 34, 35, 35, 36, 36, 37, 37, 38, 38, 39, 39, 40, 40, 41, 41, 42, 42, 43, 43,
      44, 44, 45, 45, 46, 46, 47, 47, 48, 48, 49, 49, 50, 50, 51, 51, 52, 52, 53, 53, 54, 54,
      55, 55, 56, 56, 57, 57, 58, 58, 59, 59, 60, 60, 61, 61, 62, 62, 63, 63};
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  constexpr std::uint64_t kOdd = ~kEven;
  const __m512i cr = _mm512_set1_epi8('\r');
  // Breaks are read as LF; text that breaks with LF alone has them already.
  const __m512i v = kLfOnly ? bytes : _mm512_mask_mov_epi8(bytes, ends, _mm512_set1_epi8('\n'));
  const __m512i low = _mm512_mask_permutexvar_epi8(cr, kOdd, _mm512_load_si512(kTwice), v);
  const __m512i high = _mm512_mask_permutexvar_epi8(cr, kOdd, _mm512_load_si512(kTwice + 64), v);
  const std::uint64_t take = kept | ends;
  const std::uint64_t takeLow = _pdep_u64(ends, kEven) | _pdep_u64(take, kOdd);
  const std::uint64_t takeHigh = _pdep_u64(ends >> 32, kEven) | _pdep_u64(take >> 32, kOdd);
  _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(takeLow, low));
  const auto first = static_cast<unsigned>(__builtin_popcountll(takeLow));
  _mm512_storeu_si512(to + first, _mm512_maskz_compress_epi8(takeHigh, high));
  return first + static_cast<unsigned>(__builtin_popcountll(takeHigh));
}

QUILLET_TARGET_AVX512 inline unsigned PackBlock(Avx512, char* to, const char* block, std::uint64_t kept,
                                                std::uint64_t ends) {
  return PackBlock(Avx512{}, to, _mm512_loadu_si512(block), kept, ends);
}

#endif

// Four bytes as one number, the first in the low byte.
constexpr std::uint32_t Key(const char* p) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

inline std::uint32_t Load4(const char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

struct Element {
  char name[9];  // lower case
  unsigned length;
  bool keepsSpace;  // else its text is script or style: no tag inside counts
  std::uint32_t endKey;  // "/" and the name's first three letters
};

// In one table: a text worked in pieces keeps the open one by its index.
constexpr Element kElements[] = {
    {"pre", 3, true, Key("/pre")},      {"textarea", 8, true, Key("/tex")},
    {"listing", 7, true, Key("/lis")},  {"xmp", 3, true, Key("/xmp")},
    {"script", 6, false, Key("/scr")},  {"style", 5, false, Key("/sty")},
};
constexpr const Element& kPre = kElements[0];
constexpr const Element& kTextarea = kElements[1];
constexpr const Element& kListing = kElements[2];
constexpr const Element& kXmp = kElements[3];
constexpr const Element& kScript = kElements[4];
constexpr const Element& kStyle = kElements[5];

// The tag's name at p, in any case, and then what ends a name in a tag.
inline bool NameAt(const char* p, const Element& e) {
  for (unsigned i = 0; i < e.length; ++i) {
    if ((p[i] | 0x20) != e.name[i]) return false;  // | 0x20 folds letters only
  }
  const char end = p[e.length];
  return end == ' ' || end == '>' || end == '/' || end == '\n' || end == '\t' || end == '\r' ||
         end == '\f';
}

// Whether the three bytes after a '<', letters folded, can begin a tag that
// matters: a cheap test that most tags fail, before the exact one. The seven
// beginnings hash to seven different slots of a table of eight.
inline bool MayMatter(std::uint32_t folded) {
  constexpr std::uint32_t kMultiplier = 0xE4B06CE7u;
  constexpr std::uint32_t kSlots[8] = {
      0xFFFFFFFFu,           Key("sty") & 0xFFFFFF, Key("tex") & 0xFFFFFF,
      Key("scr") & 0xFFFFFF, Key("pre") & 0xFFFFFF, Key("!--") & 0xFFFFFF,
      Key("lis") & 0xFFFFFF, Key("xmp") & 0xFFFFFF};
  const std::uint32_t three = folded & 0xFFFFFF;
  return kSlots[(three * kMultiplier) >> 29] == three;
}

// The element whose start tag follows a '<' at p, if one that matters.
inline const Element* StartTagAt(const char* p) {
  switch (p[0] | 0x20) {
    case 'p': return NameAt(p, kPre) ? &kPre : nullptr;
    case 't': return NameAt(p, kTextarea) ? &kTextarea : nullptr;
    case 'l': return NameAt(p, kListing) ? &kListing : nullptr;
    case 'x': return NameAt(p, kXmp) ? &kXmp : nullptr;
    case 's': return NameAt(p, kScript) ? &kScript : NameAt(p, kStyle) ? &kStyle : nullptr;
    default: return nullptr;
  }
}

// Follows the markup through the text, block by block, as far as it decides
// where white space shows: comments, script and style text, and the elements
// that keep their white space. A tag is taken in the block where its '<' is,
// reading up to 11 bytes past the block; its effect starts right after the
// '<', where no line can begin.
template <class Isa>
class PreformattedScan {
 public:
  explicit PreformattedScan(const MarkupState& state)
      : element_(state.element < 0 ? nullptr : &kElements[state.element]),
        inComment_(state.inComment),
        resume_(state.resume) {}
  MarkupState State() const {
    MarkupState state;
    state.element = element_ == nullptr ? -1 : static_cast<int>(element_ - kElements);
    state.inComment = inComment_;
    state.resume = resume_;
    return state;
  }

  // The positions of block[0, n) inside an element that keeps its white
  // space (bit i: before byte i). block holds 16 bytes past n: the text that
  // follows, or zeros where it ends.
  QUILLET_ALWAYS_INLINE std::uint64_t Inside(const char* block, unsigned n, std::uint64_t valid) {
    std::uint64_t inside = element_ != nullptr && element_->keepsSpace ? ~std::uint64_t{0} : 0;
    const unsigned from = resume_;
    resume_ = 0;
    if (from >= n) {
      resume_ = from - n;
      return inside & valid;
    }
    std::uint64_t ahead = valid & (~std::uint64_t{0} << from);
    const std::uint64_t opens = BytesEqual(Isa{}, block, '<') & valid;
    while (ahead != 0) {
      if (inComment_) {
        const unsigned end = CommentEnd(block, ahead);
        if (end == 0) break;
        inComment_ = false;
        if (end >= n) {
          resume_ = end - n;
          break;
        }
        ahead = valid & (~std::uint64_t{0} << end);
        continue;
      }
      // Most tags fail a cheap test on their first bytes; only those that
      // pass are read in full.
      std::uint64_t hits = 0;
      if (element_ == nullptr) {
        for (std::uint64_t c = opens & ahead; c != 0; c &= c - 1) {
          const auto p = static_cast<unsigned>(std::countr_zero(c));
          hits |= static_cast<std::uint64_t>(MayMatter(Load4(block + p + 1) | 0x20202020)) << p;
        }
      } else {
        const std::uint32_t endKey = element_->endKey;
        for (std::uint64_t c = opens & ahead; c != 0; c &= c - 1) {
          const auto p = static_cast<unsigned>(std::countr_zero(c));
          hits |= static_cast<std::uint64_t>((Load4(block + p + 1) | 0x20202000) == endKey) << p;
        }
      }
      unsigned next = 64;  // where the search goes on after a change, if any
      for (; hits != 0; hits &= hits - 1) {
        const auto p = static_cast<unsigned>(std::countr_zero(hits));
        const char* tag = block + p + 1;
        const std::uint64_t after = p + 1 < 64 ? ~std::uint64_t{0} << (p + 1) : 0;
        if (element_ != nullptr) {
          if (!NameAt(tag + 1, *element_)) continue;
          if (element_->keepsSpace) inside &= ~after;
          element_ = nullptr;
          next = p + 1;
          break;
        }
        if (tag[0] == '!') {
          if (tag[1] != '-' || tag[2] != '-') continue;
          inComment_ = true;
          next = p + 2;  // "<!-->" is a whole comment
          break;
        }
        element_ = StartTagAt(tag);
        if (element_ == nullptr) continue;
        if (element_->keepsSpace) inside |= after;
        next = p + 1;
        break;
      }
      if (next >= n) {
        if (next < 64) break;
        resume_ = next == 64 ? 0 : next - n;
        break;
      }
      ahead = valid & (~std::uint64_t{0} << next);
    }
    return inside & valid;
  }

 private:
  // Past the first "-->" that starts at a dash in ahead, or 0 when none does.
  static unsigned CommentEnd(const char* block, std::uint64_t ahead) {
    for (std::uint64_t c = BytesEqual(Isa{}, block, '-') & ahead; c != 0; c &= c - 1) {
      const auto p = static_cast<unsigned>(std::countr_zero(c));
      if (block[p + 1] == '-' && block[p + 2] == '>') return p + 3;
    }
    return 0;
  }

  const Element* element_;  // the open element, if any
  bool inComment_;
  unsigned resume_;  // where the next block's search starts
};

// The bits below n, the bytes of a block that count.
constexpr std::uint64_t LowBits(unsigned n) {
  return n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// One block as the loop reads it: bit masks over its n bytes.
struct Block {
  const char* bytes;
  unsigned n;
  std::uint64_t valid;      // the n bytes
  std::uint64_t cr, lf;     // over all 64 bytes, for the next block's carries
  std::uint64_t breaks;     // CR and LF bytes
  std::uint64_t kept;       // the bytes kept
  std::uint64_t lineEnds;   // every CR, and every LF that does not follow one
  std::uint64_t keptEnds;   // the line ends of the lines that keep something
  std::uint64_t emptyEnds;  // the breaks of empty lines that are kept
};

// The loop over a text's blocks, built once per instruction set and mode.
// The object lives in the function that runs it and every step is inlined
// there: the output is written through a char pointer, which could alias
// the state of an object seen from elsewhere and force a reload every line.
template <class Isa, bool kBuild, bool kReport, bool kKeep, bool kLf>
class Compactor {
 public:
  QUILLET_ALWAYS_INLINE Compactor(char* in, std::size_t size, std::size_t headroom, std::size_t limit,
                                  ProgressSink* progress, const CompactState& state)
      : in_(in), size_(size), limit_(limit), progress_(progress), out_(in - headroom), w_(out_),
        lineEnds_(state.lineEnds), keptLines_(state.keptLines), keptCarry_(state.keptCarry),
        crCarry_(state.crCarry), lfCarry_(state.lfCarry), scan_(state.markup) {}

  // The input is read 64 bytes at a time, runs copied 64 bytes at a time,
  // and tags read up to 16 bytes past the block. Near the end of the input,
  // or where the output comes close behind, the block is read from a copy:
  // copying then never reads past the input, and the output can run over
  // the block it was read from (never as far as the tags after it).
  QUILLET_ALWAYS_INLINE void Blocks(bool last, Compacted& result) {
    alignas(16) char copy[128];
    std::memset(copy, 0, sizeof copy);
#if defined(QUILLET_AVX512)
    if constexpr (kPacks && !kReport) WholeBlocks();
#endif
    while (at_ < size_) {
      Block b;
      if (!Read(BlockAt(last, copy), b)) break;
      if constexpr (kReport) Report(b);
      lineEnds_ += Ones(Isa{}, b.lineEnds);
      if constexpr (kBuild) MakeRoom(b, copy, result);
      Emit(b);
      keptCarry_ = (b.kept >> (b.n - 1)) & 1;
      crCarry_ = (b.cr >> (b.n - 1)) & 1;
      lfCarry_ = (b.lf >> (b.n - 1)) & 1;
      at_ += b.n;
      if (hasNul_) break;
    }
  }

  QUILLET_ALWAYS_INLINE void Finish(bool last, CompactState& state, Compacted& result) {
    result.size = at_;
    result.hasNul = hasNul_;
    state.done += at_;
    const bool unbroken = (last || hasNul_) && state.done > 0 && crCarry_ == 0 && lfCarry_ == 0;
    if (unbroken) {  // a last line without a break
      if constexpr (kReport) progress_->SetPosition(keptLines_);
      if (keptCarry_ != 0) EndLine();
    }
    result.lines = lineEnds_ + (unbroken ? 1 : 0);
    result.length = length_;
    if (kBuild && building_ && length_ < limit_) result.data = out_;
    state.keptCarry = keptCarry_;
    state.crCarry = crCarry_;
    state.lfCarry = lfCarry_;
    state.lineEnds = lineEnds_;
    state.keptLines = keptLines_;
    state.markup = scan_.State();
    state.hasNul = hasNul_;
    state.ended = last || hasNul_;
  }

 private:
  // Each block's output in one go: no line end to add by hand.
  static constexpr bool kPacks = std::is_same_v<Isa, Avx512> && !kKeep && !kLf;
  static constexpr unsigned kEnd = kLf ? 1 : 2;  // the line end's length

  QUILLET_ALWAYS_INLINE void EndLine() {
    if constexpr (kBuild) {
      if (building_) {
        if constexpr (kLf) {
          w_[0] = '\n';
        } else {
          w_[0] = '\r';
          w_[1] = '\n';
        }
        w_ += kEnd;
      }
    }
    length_ += kEnd;
  }

  // The block at the read position, or its copy where reading in place could
  // pass the input's end. A piece that is not the last has the text that
  // follows it after it.
  QUILLET_ALWAYS_INLINE const char* BlockAt(bool last, char* copy) const {
    const std::size_t left = size_ - at_;
    if (!last || left >= 128) return in_ + at_;
    if (left >= 64 && (!kKeep || left >= 80)) {
      std::memcpy(copy, in_ + at_, kKeep ? 80 : 64);
    } else if (left >= 64) {
      std::memset(copy + 64, 0, 16);
      std::memcpy(copy, in_ + at_, left);
    } else {
      std::memset(copy, 0, 128);
      std::memcpy(copy, in_ + at_, left);
    }
    return copy;
  }

  // The block's masks, cut at a NUL; false when the text ended before it.
  QUILLET_ALWAYS_INLINE bool Read(const char* bytes, Block& b) {
    b.bytes = bytes;
    b.n = size_ - at_ >= 64 ? 64 : static_cast<unsigned>(size_ - at_);
    const Masks m = MasksOf(Isa{}, bytes);
    const std::uint64_t nulBits = m.nul & LowBits(b.n);
    if (nulBits != 0) {
      b.n = static_cast<unsigned>(std::countr_zero(nulBits));  // the text ends here
      hasNul_ = true;
    }
    if (b.n == 0) return false;
    b.valid = LowBits(b.n);
    b.cr = m.cr;
    b.lf = m.lf;
    b.breaks = (m.cr | m.lf) & b.valid;
    const std::uint64_t inLine = ~b.breaks;
    // A line keeps its bytes from its first one above 32 on.
    const std::uint64_t starts = (~m.low & b.valid) | (keptCarry_ & inLine & 1);
    b.kept = KeptRuns(inLine, starts) & b.valid;
    b.lineEnds = (m.cr | (m.lf & ~((m.cr << 1) | crCarry_))) & b.valid;
    b.keptEnds = b.lineEnds & ((b.kept << 1) | keptCarry_);
    b.emptyEnds = 0;
    if constexpr (kKeep) KeepPreformatted(b, starts);
    return true;
  }

  // A line that begins inside a preformatted element is kept whole: its
  // first byte starts a kept run, or its break is kept when it is empty.
  QUILLET_ALWAYS_INLINE void KeepPreformatted(Block& b, std::uint64_t starts) {
    const std::uint64_t inLine = ~b.breaks;
    const std::uint64_t begins = ((b.lf << 1) | lfCarry_ | (((b.cr << 1) | crCarry_) & ~b.lf)) & b.valid;
    const std::uint64_t keptBegins = begins & scan_.Inside(b.bytes, b.n, b.valid);
    if (keptBegins == 0) return;
    b.kept = KeptRuns(inLine, starts | (keptBegins & inLine)) & b.valid;
    b.keptEnds = b.lineEnds & ((b.kept << 1) | keptCarry_);
    b.emptyEnds = keptBegins & b.breaks;
  }

  // Each line's position as the list shrinks: the lines kept before it.
  QUILLET_ALWAYS_INLINE void Report(const Block& b) {
    for (std::uint64_t e = b.lineEnds; e != 0; e &= e - 1) {
      progress_->SetPosition(keptLines_);
      keptLines_ += static_cast<std::int64_t>(((b.keptEnds | b.emptyEnds) >> std::countr_zero(e)) & 1);
    }
  }

  // Stops building past the limit. A block writes at most 98 bytes (128
  // when empty lines are kept), plus 64 of copying to spare; they must stay
  // clear of the next block, or the rest moves out. Where they could reach
  // this block's bytes, the block is read from its copy.
  QUILLET_ALWAYS_INLINE void MakeRoom(Block& b, char* copy, Compacted& result) {
    if (building_ && length_ >= limit_) building_ = false;
    if (building_ && inPlace_ && w_ + (kKeep ? 192 : 162) > in_ + at_ + 64) {
      result.spill.reset(new char[limit_ + kCompactSlack]);
      const auto done = static_cast<std::size_t>(w_ - out_);
      std::memcpy(result.spill.get(), out_, done);
      out_ = result.spill.get();
      w_ = out_ + done;
      inPlace_ = false;
    }
    if (building_ && inPlace_ && b.bytes != copy && w_ + 256 > in_ + at_) {
      std::memcpy(copy, in_ + at_, kKeep ? 80 : 64);
      b.bytes = copy;
    }
  }

  QUILLET_ALWAYS_INLINE void Emit(const Block& b) {
#if defined(QUILLET_AVX512)
    if constexpr (kPacks) {
      if constexpr (kBuild) {
        if (building_) w_ += PackBlock(Isa{}, w_, b.bytes, b.kept, b.keptEnds);
      }
      length_ += Ones(Isa{}, b.kept) + 2 * Ones(Isa{}, b.keptEnds);
      return;
    }
#endif
    if (b.keptEnds & 1) EndLine();  // a line kept from the block before ends here
    if constexpr (kKeep) {
      EmitKeeping(b);
    } else {
      EmitRuns(b);
    }
  }

  // Each run of kept bytes ends at a break, which ends its line, or at the
  // end of the block or of the text. Adding a run's lowest bit clears it
  // and leaves a carry at its end.
  QUILLET_ALWAYS_INLINE void EmitRuns(const Block& b) {
    for (std::uint64_t k = b.kept; k != 0;) {
      const std::uint64_t past = k + (k & (~k + 1));
      const auto start = static_cast<unsigned>(std::countr_zero(k));
      const auto end = static_cast<unsigned>(std::countr_zero(past));  // 64: the run goes on
      const unsigned run = end - start;
      const unsigned broken = end < b.n ? kEnd : 0;
      k &= past;
      if constexpr (kBuild) {
        if (building_) {
          Copy64(Isa{}, w_, b.bytes + start);  // whole: there is room to spare
          if constexpr (kLf) {
            w_[run] = '\n';
          } else {
            w_[run] = '\r';
            w_[run + 1] = '\n';
          }
          w_ += run + broken;
        }
      }
      length_ += run + broken;
    }
  }

  // The same where a kept empty line's break is a line of its own.
  QUILLET_ALWAYS_INLINE void EmitKeeping(const Block& b) {
    std::uint64_t k = b.kept | b.emptyEnds;
    while (k != 0) {
      const auto start = static_cast<unsigned>(std::countr_zero(k));
      if ((b.emptyEnds >> start) & 1) {
        EndLine();
        k &= k - 1;
        continue;
      }
      const std::uint64_t rest = ~(b.kept >> start);
      const unsigned run = rest == 0 ? 64 - start : static_cast<unsigned>(std::countr_zero(rest));
      if constexpr (kBuild) {
        if (building_) {
          Copy64(Isa{}, w_, b.bytes + start);  // whole: there is room to spare
          w_ += run;
        }
      }
      length_ += run;
      const unsigned end = start + run;
      if (end >= 64) break;
      if ((b.breaks >> end) & 1) EndLine();
      k &= ~std::uint64_t{0} << end;
    }
  }

#if defined(QUILLET_AVX512)
  // The blocks well inside the input, without a NUL, whose output stays
  // clear of the next block: nothing to cut at the end, no copy, the masks
  // built once. Stops where the general loop must take over, the state left
  // as it would have left it.
  QUILLET_TARGET_AVX512 void WholeBlocks() {
    if constexpr (kBuild) WholeLfBlocks();
    while (size_ - at_ >= 128) {
      const __m512i v = _mm512_loadu_si512(in_ + at_);
      const Masks m = MasksOf(Avx512{}, v);
      if (m.nul != 0) return;
      if constexpr (kBuild) {
        if (building_ && length_ >= limit_) building_ = false;
        if (building_ && inPlace_ && w_ + 162 > in_ + at_ + 64) return;
      }
      const std::uint64_t inLine = ~(m.cr | m.lf);
      const std::uint64_t starts = ~m.low | (keptCarry_ & inLine & 1);
      const std::uint64_t kept = KeptRuns(inLine, starts);
      const std::uint64_t lineEnds = m.cr | (m.lf & ~((m.cr << 1) | crCarry_));
      const std::uint64_t keptEnds = lineEnds & ((kept << 1) | keptCarry_);
      lineEnds_ += __builtin_popcountll(lineEnds);
      if constexpr (kBuild) {
        if (building_) w_ += PackBlock(Avx512{}, w_, v, kept, keptEnds);
      }
      length_ += static_cast<std::size_t>(__builtin_popcountll(kept) + 2 * __builtin_popcountll(keptEnds));
      keptCarry_ = kept >> 63;
      crCarry_ = m.cr >> 63;
      lfCarry_ = m.lf >> 63;
      at_ += 64;
    }
  }

  // Text that breaks with LF alone, as most does: no CR to pair and no NUL
  // to stop at, found by one test; the output's length is where it stands,
  // not a count kept every block.
  QUILLET_TARGET_AVX512 void WholeLfBlocks() {
    if (!building_ || crCarry_ != 0 || length_ >= limit_) return;
    char* const w0 = w_;
    const std::size_t room = limit_ - length_;
    while (size_ - at_ >= 128 && static_cast<std::size_t>(w_ - w0) < room &&
           !(inPlace_ && w_ + 162 > in_ + at_ + 64)) {
      const __m512i v = _mm512_loadu_si512(in_ + at_);
      const __mmask64 cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
      if (!_kortestz_mask64_u8(cr, _mm512_testn_epi8_mask(v, v))) break;  // a CR or a NUL
      const std::uint64_t lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
      const std::uint64_t low = _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(32));
      const std::uint64_t inLine = ~lf;
      const std::uint64_t starts = ~low | (keptCarry_ & inLine & 1);
      const std::uint64_t kept = KeptRuns(inLine, starts);
      const std::uint64_t keptEnds = lf & ((kept << 1) | keptCarry_);
      lineEnds_ += __builtin_popcountll(lf);
      w_ += PackBlock<true>(Avx512{}, w_, v, kept, keptEnds);
      keptCarry_ = kept >> 63;
      lfCarry_ = lf >> 63;
      at_ += 64;
    }
    length_ += static_cast<std::size_t>(w_ - w0);
  }
#endif

  char* const in_;
  const std::size_t size_;
  const std::size_t limit_;
  ProgressSink* const progress_;
  char* out_;             // where the output starts: before the input, or spilled
  char* w_;               // where it goes on
  bool inPlace_ = true;   // out_ is before the input
  bool building_ = kBuild;
  std::size_t length_ = 0;  // the output's length, built or not
  std::size_t at_ = 0;      // the input read
  std::int64_t lineEnds_;
  std::int64_t keptLines_;
  std::uint64_t keptCarry_;  // the last byte of the block before was kept
  std::uint64_t crCarry_;    // ... was a CR
  std::uint64_t lfCarry_;    // ... was an LF
  PreformattedScan<Isa> scan_;
  bool hasNul_ = false;
};

template <class Isa, bool kBuild, bool kReport, bool kKeep, bool kLf>
void Run(char* in, std::size_t size, std::size_t headroom, std::size_t limit,
         ProgressSink* progress, bool last, CompactState& state, Compacted& result) {
  Compactor<Isa, kBuild, kReport, kKeep, kLf> compactor(in, size, headroom, limit, progress, state);
  compactor.Blocks(last, result);
  compactor.Finish(last, state, result);
}

}  // namespace

namespace {

template <class Isa, bool kKeep, bool kLf>
void RunFor(char* in, std::size_t size, std::size_t headroom, std::size_t limit,
            ProgressSink* progress, bool last, CompactState& state, Compacted& result) {
  if (limit > 0) {
    if (progress != nullptr) {
      Run<Isa, true, true, kKeep, kLf>(in, size, headroom, limit, progress, last, state, result);
    } else {
      Run<Isa, true, false, kKeep, kLf>(in, size, headroom, limit, nullptr, last, state, result);
    }
  } else if (progress != nullptr) {
    Run<Isa, false, true, kKeep, kLf>(in, size, headroom, 0, progress, last, state, result);
  } else {
    Run<Isa, false, false, kKeep, kLf>(in, size, headroom, 0, nullptr, last, state, result);
  }
}

template <class Isa>
void RunWith(char* in, std::size_t size, std::size_t headroom, std::size_t limit,
             ProgressSink* progress, bool keepPreformatted, bool lfEnds, bool last, CompactState& state,
             Compacted& result) {
  if (keepPreformatted) {
    (lfEnds ? RunFor<Isa, true, true> : RunFor<Isa, true, false>)(in, size, headroom, limit, progress, last,
                                                                    state, result);
  } else {
    (lfEnds ? RunFor<Isa, false, true> : RunFor<Isa, false, false>)(in, size, headroom, limit, progress, last,
                                                                      state, result);
  }
}

#if defined(QUILLET_AVX512)
template <bool kKeep, bool kLf>
QUILLET_TARGET_AVX512 QUILLET_FLATTEN void RunAvx512(char* in, std::size_t size,
                                                     std::size_t headroom, std::size_t limit,
                                                     ProgressSink* progress, bool last,
                                                     CompactState& state, Compacted& result) {
  RunFor<Avx512, kKeep, kLf>(in, size, headroom, limit, progress, last, state, result);
}
#endif

CompactPath BestPath() {
#if defined(QUILLET_AVX512)
  if (QUILLET_CPU_HAS_AVX512()) return CompactPath::Avx512;
#endif
#if defined(QUILLET_SSE2)
  return CompactPath::Sse2;
#else
  return CompactPath::Plain;
#endif
}

std::atomic<CompactPath>& Chosen() {
  static std::atomic<CompactPath> chosen{BestPath()};
  return chosen;
}

}  // namespace

bool CompactPathAvailable(CompactPath path) {
  switch (path) {
    case CompactPath::Plain: return true;
#if defined(QUILLET_SSE2)
    case CompactPath::Sse2: return true;
#endif
#if defined(QUILLET_AVX512)
    case CompactPath::Avx512: return BestPath() == CompactPath::Avx512;
#endif
    default: return false;
  }
}

CompactPath UseCompactPath(CompactPath path) {
  if (!CompactPathAvailable(path)) return Chosen().load(std::memory_order_relaxed);
  return Chosen().exchange(path, std::memory_order_relaxed);
}

Compacted CompactPiece(char* in, std::size_t size, std::size_t headroom, std::size_t limit,
                       ProgressSink* progress, bool keepPreformatted, bool lfEnds, bool last,
                       CompactState& state) {
  Compacted result;
  if (state.ended) return result;
  switch (Chosen().load(std::memory_order_relaxed)) {
#if defined(QUILLET_AVX512)
    case CompactPath::Avx512:
      (keepPreformatted ? (lfEnds ? RunAvx512<true, true> : RunAvx512<true, false>)
                        : (lfEnds ? RunAvx512<false, true> : RunAvx512<false, false>))(
          in, size, headroom, limit, progress, last, state, result);
      break;
#endif
#if defined(QUILLET_SSE2)
    case CompactPath::Sse2:
      RunWith<Sse2>(in, size, headroom, limit, progress, keepPreformatted, lfEnds, last, state, result);
      break;
#endif
    default:
      RunWith<Plain>(in, size, headroom, limit, progress, keepPreformatted, lfEnds, last, state, result);
      break;
  }
  return result;
}

Compacted CompactLines(char* in, std::size_t size, std::size_t headroom, std::size_t limit,
                       ProgressSink* progress, bool keepPreformatted, bool lfEnds) {
  CompactState state;
  return CompactPiece(in, size, headroom, limit, progress, keepPreformatted, lfEnds, /*last=*/true, state);
}

}  // namespace quillet::detail
