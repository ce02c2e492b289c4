#pragma once
// Errors carry the exact text the user is shown.
#include <stdexcept>
#include <string>

#include "engine/bytes.h"

namespace quillet {

class QuilletError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Cannot open file "<full path>". <reason>"
class FileOpenError : public QuilletError {
 public:
  FileOpenError(const Bytes& path, int errnum);
  FileOpenError(const Bytes& path, const std::string& reason);
};

// "Cannot open folder "<full path>". <reason>": a folder on the way to a
// file, named for what failed.
class FolderOpenError : public QuilletError {
 public:
  FolderOpenError(const Bytes& path, int errnum);
};

// "Cannot create file "<full path>". <reason>"
class FileCreateError : public QuilletError {
 public:
  FileCreateError(const Bytes& path, int errnum);
  FileCreateError(const Bytes& path, const std::string& reason);
};

// "Stream write error": the medium took fewer bytes than asked. errnum
// tells why (ENOSPC, EDQUOT, EFBIG...), 0 when the system said nothing.
// Error numbers here are the system's codes: errno, GetLastError on Windows.
class StreamWriteError : public QuilletError {
 public:
  explicit StreamWriteError(int errnum = 0);
  int errnum() const { return errnum_; }

 private:
  int errnum_;
};

// The system's text for errnum, less trailing blanks, control characters and periods.
std::string SystemReason(int errnum);

// The path made absolute against the working folder, bytes kept, nothing resolved.
Bytes FullPath(const Bytes& path);

}  // namespace quillet
