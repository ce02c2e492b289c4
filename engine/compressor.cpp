#include "engine/compressor.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "engine/compact.h"
#include "engine/errors.h"
#include "engine/fileio.h"
#include "engine/linelist.h"
#include "engine/lines.h"
#include "engine/safewrite.h"

namespace quillet {

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::Written: return "written";
    case Outcome::AlreadyCompact: return "already compact";
    case Outcome::Empty: return "empty";
    case Outcome::Missing: return "missing";
    case Outcome::NotRegular: return "not a regular file";
    case Outcome::ReadOnly: return "read-only";
    case Outcome::Unreadable: return "unreadable";
    case Outcome::HasNul: return "holds a NUL byte";
    case Outcome::Changed: return "changed by another program";
    case Outcome::WriteFailed: return "write failed";
  }
  return "unknown";
}

namespace {

std::string OpenErrorText(const Bytes& path, const std::string& reason) {
  return FileOpenError(path, reason).what();
}

CompressResult Compress(const Bytes& path, ProgressSink& progress, bool dryRun,
                        const CompressOptions& mode) {
  CompressResult result;
  result.oldSize = MeasureFileSize(path);

  // Room before the data lets the compressed text be built over it.
  detail::ReadResult file = detail::ReadWholeFile(path, /*headroom=*/true);
  switch (file.status) {
    case detail::ReadStatus::Ok:
      break;
    case detail::ReadStatus::Missing:
      result.outcome = Outcome::Missing;
      result.detail = OpenErrorText(path, file.reason);
      return result;
    case detail::ReadStatus::NotRegular:
      result.outcome = Outcome::NotRegular;
      result.detail = OpenErrorText(path, file.reason);
      return result;
    case detail::ReadStatus::OpenFailed:
    case detail::ReadStatus::ReadFailed:
    case detail::ReadStatus::NoMemory:
      result.outcome = Outcome::Unreadable;
      result.detail = OpenErrorText(path, file.reason);
      return result;
  }
  if (file.size == 0) {
    result.outcome = Outcome::Empty;
    return result;
  }

  // Anything written is shorter than the old size; nothing else is built.
  const std::size_t limit = dryRun || result.oldSize <= 0 ? 0 : static_cast<std::size_t>(result.oldSize);
  // Nobody listens to a NullProgress: spare it the calls, and the count
  // that its maximum would need before them.
  ProgressSink* const listener = dynamic_cast<NullProgress*>(&progress) ? nullptr : &progress;
  if (listener != nullptr) {
    const detail::TextScan scan = detail::ScanText(BytesView(file.data, file.size));
    if (scan.lines > detail::kMaxLines) {
      result.outcome = Outcome::Unreadable;
      result.detail = OpenErrorText(path, "Too many lines");
      return result;
    }
    if (scan.lines == 0) {  // the first byte is a NUL: no lines, progress untouched
      result.outcome = Outcome::HasNul;
      return result;
    }
    listener->SetMax(scan.lines);
  }
  detail::Compacted compacted;
  try {
    compacted = detail::CompactLines(file.data, file.size, file.headroom, limit, listener,
                                     mode.keepPreformatted);
  } catch (const std::bad_alloc&) {
    result.outcome = Outcome::Unreadable;
    result.detail = OpenErrorText(path, SystemReason(ENOMEM));
    return result;
  }
  result.newSize = static_cast<ByteCount>(compacted.length);
  // Cut at a NUL, a UTF-16 page or a binary file would be destroyed.
  const bool hasNul = compacted.hasNul;
  if (compacted.lines > detail::kMaxLines) {
    result.outcome = Outcome::Unreadable;
    result.detail = OpenErrorText(path, "Too many lines");
    return result;
  }

  if (hasNul) {
    result.outcome = Outcome::HasNul;
  } else if (result.oldSize == 0) {
    result.outcome = Outcome::ReadOnly;
  } else if (result.newSize >= result.oldSize) {
    result.outcome = Outcome::AlreadyCompact;
  } else if (dryRun) {
    result.outcome = Outcome::Written;  // would be
  } else {
    ReplaceOptions options;
    options.expected = file.identity;
    try {
      if (compacted.data == nullptr) throw QuilletError("The compressed text was not built");
      ReplaceFileContents(path, BytesView(compacted.data, compacted.length), options);
      result.outcome = Outcome::Written;
    } catch (const FileChangedError& e) {
      result.outcome = Outcome::Changed;
      result.detail = e.what();
    } catch (const std::exception& e) {
      result.outcome = Outcome::WriteFailed;
      result.detail = e.what();
    }
  }
  return result;
}

}  // namespace

CompressResult CompressFile(const Bytes& path, ProgressSink& progress, bool dryRun,
                            const CompressOptions& options) noexcept {
  try {
    return Compress(path, progress, dryRun, options);
  } catch (const std::exception& e) {
    CompressResult result;
    result.outcome = Outcome::Unreadable;
    result.detail = e.what();
    return result;
  } catch (...) {
    CompressResult result;
    result.outcome = Outcome::Unreadable;
    return result;
  }
}

void CompressAndSave(const Bytes& path, ProgressSink& progress,
                     const CompressOptions& options) noexcept {
  CompressFile(path, progress, false, options);
}

Bytes CompressText(BytesView text, const CompressOptions& options) {
  // A one-byte line and its LF become three bytes: with half the size again
  // in front, the text never outgrows its buffer. Kept empty lines double
  // (LF to CR LF), so they need the whole size again.
  const std::size_t headroom =
      (options.keepPreformatted ? text.size() : text.size() / 2) + detail::kCompactSlack;
  Bytes buffer(headroom + text.size(), '\0');
  std::memcpy(buffer.data() + headroom, text.data(), text.size());
  const std::size_t limit = buffer.size() + 1;
  const detail::Compacted compacted =
      detail::CompactLines(buffer.data() + headroom, text.size(), headroom, limit, nullptr,
                           options.keepPreformatted);
  if (compacted.data != buffer.data()) return Bytes(compacted.data, compacted.length);
  buffer.resize(compacted.length);
  return buffer;
}

}  // namespace quillet
