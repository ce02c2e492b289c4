#include "engine/piecewise.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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

namespace {

// Writes one piece at a time, in order, on a thread of its own, while the
// next piece is read and compressed: the write into the system's cache
// costs about as much as the read and the compressor together.
class PieceWriter {
 public:
  explicit PieceWriter(TextSink& sink) : sink_(sink), thread_([this] { Run(); }) {}
  ~PieceWriter() {
    {
      const std::lock_guard<std::mutex> lock(lock_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // Waits for the piece being written; the first error of any write, or
  // what it threw, thrown here.
  os::Error Wait() {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return data_ == nullptr; });
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    return error_;
  }
  // After Wait: data stays as it is until the next Wait returns.
  void Start(const char* data, std::size_t size) {
    {
      const std::lock_guard<std::mutex> lock(lock_);
      data_ = data;
      size_ = size;
    }
    changed_.notify_all();
  }

 private:
  void Run() {
    os::KeepStopSignalsAway();
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      changed_.wait(lock, [&] { return data_ != nullptr || quit_; });
      if (data_ == nullptr) return;
      const char* const data = data_;
      const std::size_t size = size_;
      const bool failed = error_ || thrown_ || threw_;
      lock.unlock();
      // After a failed write nothing more goes to the sink.
      os::Error error;
      std::exception_ptr thrown;
      try {
        if (!failed) error = sink_.Write(data, size);
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      if (!failed) {
        error_ = error;
        thrown_ = thrown;
        threw_ = thrown != nullptr;
      }
      data_ = nullptr;
      changed_.notify_all();
    }
  }

  TextSink& sink_;
  std::mutex lock_;
  std::condition_variable changed_;
  const char* data_ = nullptr;  // the piece to write, until written
  std::size_t size_ = 0;
  os::Error error_;
  std::exception_ptr thrown_;  // until the caller has it
  bool threw_ = false;
  bool quit_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

Streamed CompactStream(TextSource& source, TextSink* sink, std::size_t limit, ProgressSink* progress,
                       const CompressOptions& options) {
  const std::size_t piece = StreamPieceSize();
  const std::size_t most = piece + kPieceLookahead;  // a piece read with what follows it
  // The output of a piece is built over it from this much room in front and
  // never overtakes it (see CompressText).
  const std::size_t headroom = (options.keepPreformatted ? most : most / 2) + kCompactSlack;
  const std::size_t half = headroom + most + kCompactSlack;
  bool building = sink != nullptr && limit > 0;
  Block block;
  Compacted written[2];  // what each half's write reads, until it is written
  // With a thread to write on, a piece is worked in one half of the block
  // while the piece before it, in the other half, is written. Made after
  // what it reads, it ends (its write with it) before any of that.
  std::optional<PieceWriter> writer;
  if (building && options.writeBehind) {
    try {
      writer.emplace(*sink);
    } catch (const std::system_error&) {
      // No thread to be had: each piece is written in its turn.
    }
  }
  block = Block::Allocate(writer ? 2 * half : half);
  if (block.get() == nullptr) throw std::bad_alloc();
  char* in = block.get() + headroom;
  std::size_t side = 0;
  bool writing = false;  // a piece was started and not yet waited for

  Streamed result;
  CompactState state;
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
    Compacted done = CompactPiece(in, size, headroom, building ? headroom + size + 1 : 0, progress,
                                  options.keepPreformatted, options.lfEnds, last, state);
    result.lines = done.lines;
    const std::size_t length = done.length;
    if (building && result.length + length >= limit) building = false;
    // The other half's piece is written before this one's starts, and
    // before the other half takes the next piece.
    if (writer) {
      if (const os::Error error = writer->Wait()) {
        result.writeError = error;
        return result;
      }
      if (writing) sink->Wrote();
      writing = false;
    }
    if (building) {
      if (done.data == nullptr) throw std::bad_alloc();  // no room to build it: never so with this headroom
      if (writer) {
        writer->Start(done.data, length);
        written[side] = std::move(done);
        writing = true;
      } else if (const os::Error error = sink->Write(done.data, length)) {
        result.writeError = error;
        return result;
      } else {
        sink->Wrote();
      }
    }
    result.length += length;
    if (last) break;
    // What follows the piece opens the next one, in the other half while
    // this one is written.
    char* const next = writer ? block.get() + (side ^ 1U) * half + headroom : in;
    std::memmove(next, in + piece, have - piece);
    if (writer) side ^= 1U;
    in = next;
    have -= piece;
  }
  if (writer) {
    if (const os::Error error = writer->Wait()) {
      result.writeError = error;
      return result;
    }
    if (writing) sink->Wrote();
  }
  result.size = state.done;
  result.hasNul = state.hasNul;
  result.built = building && sink != nullptr;
  return result;
}

}  // namespace quillet::detail
