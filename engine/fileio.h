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

struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  std::string reason;              // the reason text when status is not Ok
  std::unique_ptr<char[]> data;    // the file's bytes, not NUL-terminated
  std::size_t size = 0;
  FileIdentity identity;           // as the open handle reported it
};

// Reads the whole regular file, exactly the size its open handle reports.
// Never opens anything but a regular file and never blocks on one.
ReadResult ReadWholeFile(const Bytes& path) noexcept;

// Throws the error LoadFromFile raises for a failed read.
[[noreturn]] void ThrowReadError(const Bytes& path, const ReadResult& result);

// Writes all bytes, looping over short writes and EINTR. Returns false with
// errno set when the medium stops taking them (errno 0 for a zero-byte write).
bool WriteAll(int fd, const char* data, std::size_t size) noexcept;

}  // namespace quillet::detail
