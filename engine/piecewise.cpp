#include "engine/piecewise.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "engine/compact.h"
#include "engine/fileio.h"

namespace quillet::detail {

namespace {

std::atomic<std::size_t>& Piece() {
  // Big enough that a call per piece costs nothing, small enough that a few
  // workers' buffers stay far below any page's size.
  static std::atomic<std::size_t> piece{std::size_t{8} << 20};
  return piece;
}

}  // namespace

std::size_t PieceSize() { return Piece().load(std::memory_order_relaxed); }

std::size_t StreamPieceSize() { return std::min(PieceSize(), kStreamPiece); }

std::size_t UsePieceSize(std::size_t size) {
  size = std::max(kPieceAlign, (size + kPieceAlign - 1) / kPieceAlign * kPieceAlign);
  return Piece().exchange(size, std::memory_order_relaxed);
}

os::Error FileSource::Read(char* into, std::size_t want, std::size_t& got) {
  got = 0;
  const ByteCount left = size_ - done_;
  if (left <= 0) return {};
  want = static_cast<std::size_t>(std::min<ByteCount>(static_cast<ByteCount>(want), left));
  if (const os::Error error = os::ReadAt(file_, into, want, start_ + done_, got)) return error;
  done_ += static_cast<ByteCount>(got);
  if (got < want) size_ = done_;  // it shrank meanwhile: the text ends here
  if (progress_ != nullptr && got > 0) progress_->Read(done_, size_);
  return {};
}

Streamed CompactStream(TextSource& source, TextSink* sink, std::size_t limit, ProgressSink* progress,
                       const CompressOptions& options) {
  const std::size_t piece = StreamPieceSize();
  const std::size_t most = piece + kPieceLookahead;  // a piece read with what follows it
  // The output of a piece is built over it from this much room in front and
  // never overtakes it (see CompressText).
  const std::size_t headroom = (options.keepPreformatted ? most : most / 2) + kCompactSlack;
  Block block = Block::Allocate(headroom + most + kCompactSlack);
  if (block.get() == nullptr) throw std::bad_alloc();
  char* const in = block.get() + headroom;

  Streamed result;
  CompactState state;
  bool building = sink != nullptr && limit > 0;
  std::size_t have = 0;
  bool atEnd = false;
  while (!state.ended) {
    while (!atEnd && have < most) {
      std::size_t got = 0;
      if (const os::Error error = source.Read(in + have, most - have, got)) {
        result.readError = error;
        return result;
      }
      if (got < most - have) atEnd = true;
      have += got;
    }
    const bool last = atEnd;
    const std::size_t size = last ? have : piece;
    const Compacted done =
        CompactPiece(in, size, headroom, building ? headroom + size + 1 : 0, progress,
                     options.keepPreformatted, options.lfEnds, last, state);
    result.lines = done.lines;
    if (building && result.length + done.length >= limit) building = false;
    if (building) {
      if (done.data == nullptr) throw std::bad_alloc();  // no room to build it: never so with this headroom
      if (const os::Error error = sink->Write(done.data, done.length)) {
        result.writeError = error;
        return result;
      }
    }
    result.length += done.length;
    if (last) break;
    // What follows the piece opens the next one.
    std::memmove(in, in + piece, have - piece);
    have -= piece;
  }
  result.size = state.done;
  result.hasNul = state.hasNul;
  result.built = building && sink != nullptr;
  return result;
}

}  // namespace quillet::detail
