#include "engine/errors.h"

#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

namespace quillet {

namespace {

std::string Quoted(const char* what, const Bytes& path, const std::string& reason) {
  std::string message = what;
  message += " \"";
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

FileCreateError::FileCreateError(const Bytes& path, int errnum)
    : FileCreateError(path, SystemReason(errnum)) {}

FileCreateError::FileCreateError(const Bytes& path, const std::string& reason)
    : QuilletError(Quoted("Cannot create file", path, reason)) {}

StreamWriteError::StreamWriteError(int errnum) : QuilletError("Stream write error"), errnum_(errnum) {}

std::string SystemReason(int errnum) {
  char buffer[256];
#ifdef _WIN32
  // The C runtime's text for errno values (Win32 error codes need FormatMessageW).
  if (strerror_s(buffer, sizeof buffer, errnum) != 0) buffer[0] = '\0';
  std::string reason = buffer;
#else
  // The GNU strerror_r returns its text, which may or may not be in buffer.
  std::string reason = strerror_r(errnum, buffer, sizeof buffer);
#endif
  while (!reason.empty()) {
    const auto last = static_cast<unsigned char>(reason.back());
    if (last <= ' ' || last == '.' || last == 127) {
      reason.pop_back();
    } else {
      break;
    }
  }
  return reason;
}

Bytes FullPath(const Bytes& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::vector<char> buffer(4096);
  for (;;) {
#ifdef _WIN32
    // The C runtime counts in int.
    if (_getcwd(buffer.data(), static_cast<int>(buffer.size())) != nullptr) break;
#else
    if (getcwd(buffer.data(), buffer.size()) != nullptr) break;
#endif
    if (errno != ERANGE) return path;  // the working folder is gone
    buffer.resize(buffer.size() * 2);
  }
  Bytes full = buffer.data();
  if (path.empty()) return full;
  if (full.empty() || full.back() != '/') full += '/';
  full += path;
  return full;
}

}  // namespace quillet
