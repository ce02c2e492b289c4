/*
 * Open and create errors get their whole message while being constructed, from the path and a
 * system code or ready reason, so a catcher can show what() as it stands.
 */
#include "engine/errors.h"

#include "engine/os.h"

namespace quillet {

namespace {

std::string Quoted(const char* what, const Bytes& path, const std::string& reason) {
  std::string message = what;
  message += " \"";
  // Made absolute when the error is built, so a later change of working folder cannot alter the
  // message.
  message += FullPath(path);
  message += "\". ";
  message += reason;
  return message;
}

}  // namespace

FileOpenError::FileOpenError(const Bytes& path, int errnum)
    : FileOpenError(path, SystemReason(errnum)) {}

FileOpenError::FileOpenError(const Bytes& path, const std::string& reason)
    : QuilletError(Quoted("Cannot open file", path, reason)) {}

FolderOpenError::FolderOpenError(const Bytes& path, int errnum)
    : QuilletError(Quoted("Cannot open folder", path, SystemReason(errnum))) {}

FileCreateError::FileCreateError(const Bytes& path, int errnum)
    : FileCreateError(path, SystemReason(errnum)) {}

FileCreateError::FileCreateError(const Bytes& path, const std::string& reason)
    : QuilletError(Quoted("Cannot create file", path, reason)) {}

// The message leaves the code out: the compressor's WriteErrorText appends its reason when errnum
// is not 0.
StreamWriteError::StreamWriteError(int errnum) : QuilletError("Stream write error"), errnum_(errnum) {}

std::string SystemReason(int errnum) { return os::Reason(os::Error{errnum}); }

Bytes FullPath(const Bytes& path) { return os::FullPath(path); }

}  // namespace quillet
