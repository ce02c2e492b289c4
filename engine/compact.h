#pragma once
// The compressor's inner loop. Not part of the public contract.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/progress.h"

namespace quillet::detail {

// Spare bytes the output needs: blocks are copied 64 bytes at a time.
inline constexpr std::size_t kCompactSlack = 256;

struct Compacted {
  std::size_t length = 0;         // the compressed text's length, built or not
  std::int64_t lines = 0;         // the lines read, up to the first NUL
  std::size_t size = 0;           // the bytes before the first NUL
  bool hasNul = false;
  const char* data = nullptr;     // the compressed text, when it was built
  std::unique_ptr<char[]> spill;  // holds data when it outgrew the input
};

// The compressed form of in[0, size), cut at its first NUL: every line loses
// its leading bytes of value 32 or below, the lines left empty are dropped,
// and the rest are joined, each followed by CR LF (LF alone with lfEnds).
//
// It is built over the input itself, from headroom bytes before in onwards
// (the headroom must be writable); if it would overtake the input not yet
// read, the rest is built in a spill buffer. It is built only while it stays
// shorter than limit (longer output is never used; limit 0: count only), so
// data is set exactly when limit > 0 and length < limit.
//
// When progress is given it gets SetPosition for every line, in order, with
// the line's index in the list as it shrinks (the number of lines kept
// before it): the same calls as deleting empty lines one at a time.
//
// With keepPreformatted, a line that begins inside a <pre>, <textarea>,
// <listing> or <xmp> element is kept whole, empty or not. The element runs
// from its start tag (the name, in any case, followed by white space, > or /)
// to its own end tag, or to the end of the text. Start tags inside comments
// (<!-- to -->) and inside <script> or <style> text do not count.
Compacted CompactLines(char* in, std::size_t size, std::size_t headroom, std::size_t limit,
                       ProgressSink* progress, bool keepPreformatted = false, bool lfEnds = false);

// Where the markup scan of keepPreformatted stands between pieces.
struct MarkupState {
  int element = -1;  // the open element that matters, if any
  bool inComment = false;
  unsigned resume = 0;  // where the next block's search starts
};

// What a text worked in pieces carries from one piece to the next.
struct CompactState {
  std::uint64_t keptCarry = 0;  // the piece before ended in a kept byte
  std::uint64_t crCarry = 0;    // ... in a CR
  std::uint64_t lfCarry = 1;    // ... in an LF; the text starts a line
  std::int64_t lineEnds = 0;    // the line ends read so far
  std::int64_t keptLines = 0;   // the lines kept so far (progress positions)
  MarkupState markup;
  std::size_t done = 0;  // the bytes read so far, up to the first NUL
  bool hasNul = false;
  bool ended = false;  // the last piece or a NUL was reached: nothing more is read
};

// A piece that is not the last is a whole number of these blocks, with this
// many readable bytes after it that hold the text that follows (zeros past
// its end): markup is read a little past a block, whole blocks are copied.
inline constexpr std::size_t kPieceAlign = 64;
inline constexpr std::size_t kPieceLookahead = 128;

// CompactLines for the text in pieces, in order: each call builds (or counts)
// the piece's own output, whose bytes, in order, are the whole text's. The
// result's length, size and data are the piece's; lines is the count so
// far, the last line counted once the text ended (last, or a NUL).
Compacted CompactPiece(char* in, std::size_t size, std::size_t headroom, std::size_t limit,
                       ProgressSink* progress, bool keepPreformatted, bool lfEnds, bool last,
                       CompactState& state);

// The instruction sets the loop is built for. CompactLines takes the best
// one the processor runs; the results are the same bytes whichever it is.
enum class CompactPath { Plain, Sse2, Avx512 };

// Whether this build and this processor can run the path.
bool CompactPathAvailable(CompactPath path);

// Makes CompactLines take the path (tests compare them) and returns the one
// taken before; a path that is not available leaves the choice as it is.
CompactPath UseCompactPath(CompactPath path);

}  // namespace quillet::detail
