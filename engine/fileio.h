#pragma once
// Low-level file access shared by the line list, the safe write and the
// compressor. Not part of the public contract.
#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>

#include "engine/bytes.h"
#include "engine/safewrite.h"

namespace quillet::detail {

// Reason given for a path that exists but is not a regular file: a folder
// gets the system's text for EISDIR, anything else (FIFO, device, socket)
// gets kNotRegularReason.
extern const char* const kNotRegularReason;
std::string NotRegularReason(mode_t mode);

FileIdentity IdentityOf(const struct stat& st);
bool SameIdentity(const FileIdentity& a, const FileIdentity& b);

enum class ReadStatus {
  Ok,
  Missing,      // no such file or folder on the way
  NotRegular,   // folder, FIFO, device, socket
  OpenFailed,   // no right, too many open files...
  ReadFailed,   // the read itself failed
  NoMemory,     // the buffer could not be had
};

// A block of memory for a whole file; large ones come straight from the
// system, in huge pages where it allows, which makes filling them cheaper.
class Block {
 public:
  Block() = default;
  ~Block();
  Block(Block&& other) noexcept;
  Block& operator=(Block&& other) noexcept;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // An empty block (get() null) when the memory cannot be had.
  static Block Allocate(std::size_t size) noexcept;
  char* get() const { return data_; }
  void Reset() noexcept;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  std::string reason;              // the reason text when status is not Ok
  Block block;                     // owns data
  char* data = nullptr;            // the file's bytes, not NUL-terminated
  std::size_t size = 0;
  std::size_t headroom = 0;        // writable bytes before data
  FileIdentity identity;           // as the open handle reported it
};

// Reads the whole regular file, exactly the size its open handle reports.
// Never opens anything but a regular file and never blocks on one. With
// headroom, spare bytes (an eighth of the size and a page) are put before
// the data, when memory allows, for building a text over it.
ReadResult ReadWholeFile(const Bytes& path, bool headroom = false) noexcept;

// Throws the error LoadFromFile raises for a failed read.
[[noreturn]] void ThrowReadError(const Bytes& path, const ReadResult& result);

// Writes all bytes, looping over short writes and EINTR. Returns false with
// errno set when the medium stops taking them (errno 0 for a zero-byte write).
bool WriteAll(int fd, const char* data, std::size_t size) noexcept;

}  // namespace quillet::detail
