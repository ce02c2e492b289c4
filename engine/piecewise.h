#pragma once
// A text compressed piece by piece as it is read: the memory taken stays
// the same whatever the text's size. Not part of the public contract.
#include <cstddef>
#include <cstdint>

#include "engine/compressoptions.h"
#include "engine/os.h"
#include "engine/progress.h"

namespace quillet::detail {

// Files up to this size are read whole; bigger ones are read in pieces of
// at most this size.
std::size_t PieceSize();
// The bytes a big page is read, compressed and written in at a time: a
// piece, the room its output is built in and the system's copies of it stay
// in the processor's cache from the read to the write. A piece of several
// MB would not fit: the read, the compressor and the write would each
// fetch it from memory.
inline constexpr std::size_t kStreamPiece = std::size_t{1} << 20;
std::size_t StreamPieceSize();  // kStreamPiece, or PieceSize() when smaller
// Sets the piece size (rounded up to whole blocks; tests make it small) and
// returns the one before.
std::size_t UsePieceSize(std::size_t size);

class TextSource {
 public:
  virtual ~TextSource() = default;
  // The next bytes, up to want; fewer only at the text's end.
  virtual os::Error Read(char* into, std::size_t want, std::size_t& got) = 0;
};

class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual os::Error Write(const char* data, std::size_t size) = 0;
};

struct Streamed {
  std::size_t length = 0;  // the compressed text's length, written or not
  std::int64_t lines = 0;  // as CompactLines counts them
  std::size_t size = 0;    // the bytes before the first NUL
  bool hasNul = false;
  bool built = false;      // the whole compressed text went to the sink
  os::Error readError;
  os::Error writeError;
};

// Reads source to its end (or its first NUL) and hands the compressed text
// to sink in order, as long as it stays shorter than limit (0: counted
// only). Once it reaches limit nothing more is written, the rest counted.
// progress, when given, gets SetPosition as CompactLines gives it.
Streamed CompactStream(TextSource& source, TextSink* sink, std::size_t limit, ProgressSink* progress,
                       const CompressOptions& options);

// A regular file read through a handle (borrowed) from offset start on,
// never past the size bytes it had when it was opened.
class FileSource final : public TextSource {
 public:
  FileSource(os::HandleView file, ByteCount size, ProgressSink* progress = nullptr, ByteCount start = 0)
      : file_(file), size_(size), start_(start), progress_(progress) {}
  os::Error Read(char* into, std::size_t want, std::size_t& got) override;

 private:
  os::HandleView file_;
  ByteCount size_;
  ByteCount start_;
  ByteCount done_ = 0;
  ProgressSink* progress_;  // told the bytes read (ProgressSink::Read)
};

class FileSink final : public TextSink {
 public:
  explicit FileSink(os::HandleView file) : file_(file) {}
  os::Error Write(const char* data, std::size_t size) override { return os::WriteAll(file_, data, size); }

 private:
  os::HandleView file_;
};

}  // namespace quillet::detail
