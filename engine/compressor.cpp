#include "engine/compressor.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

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

// One pass over the lines of text (no NUL in it): every line trimmed of its
// leading white space, the empty ones dropped, the rest joined with CR LF.
// The progress position of a line is its index in the list as it shrinks,
// that is the number of lines kept before it. The joined text is copied to
// out only while it stays shorter than limit; the caller gives a buffer of
// limit bytes, so the copy is whole exactly when the returned length is
// below limit. Dropping lines this way costs nothing per dropped line, where
// deleting them from an array one by one would be quadratic.
ByteCount TrimAndJoin(BytesView text, ProgressSink* progress, char* out, ByteCount limit) {
  ByteCount length = 0;
  std::int64_t kept = 0;
  detail::ForEachLine(text, [&](BytesView line) {
    if (progress != nullptr) progress->SetPosition(kept);
    line = detail::TrimLeft(line);
    if (line.empty()) return;
    ++kept;
    const auto next = length + static_cast<ByteCount>(line.size()) + 2;
    if (out != nullptr) {
      if (next < limit) {
        char* at = out + length;
        std::memcpy(at, line.data(), line.size());
        at[line.size()] = '\r';
        at[line.size() + 1] = '\n';
      } else {
        out = nullptr;  // it will not be written: stop copying
      }
    }
    length = next;
  });
  return length;
}

std::string OpenErrorText(const Bytes& path, const std::string& reason) {
  return FileOpenError(path, reason).what();
}

CompressResult Compress(const Bytes& path, ProgressSink& progress, bool dryRun) {
  CompressResult result;
  result.oldSize = MeasureFileSize(path);

  detail::ReadResult file = detail::ReadWholeFile(path);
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

  const BytesView whole(file.data.get(), file.size);
  const BytesView text = detail::CutAtNul(whole);
  // Cut at a NUL, a UTF-16 page or a binary file would be destroyed.
  const bool hasNul = text.size() != whole.size();
  const std::int64_t count = detail::CountLines(text);
  if (count > detail::kMaxLines) {
    result.outcome = Outcome::Unreadable;
    result.detail = OpenErrorText(path, "Too many lines");
    return result;
  }
  if (count == 0) {  // the first byte is a NUL: no lines, progress untouched
    result.outcome = Outcome::HasNul;
    return result;
  }

  progress.SetMax(count);
  const bool mayWrite = !hasNul && result.oldSize > 0 && !dryRun;
  std::unique_ptr<char[]> out;
  if (mayWrite) {
    // Anything written is shorter than the old size, so that bounds the buffer.
    out.reset(new (std::nothrow) char[static_cast<std::size_t>(result.oldSize)]);
    if (!out) {
      result.outcome = Outcome::Unreadable;
      result.detail = OpenErrorText(path, SystemReason(ENOMEM));
      return result;
    }
  }
  result.newSize = TrimAndJoin(text, &progress, out.get(), result.oldSize);

  if (hasNul) {
    result.outcome = Outcome::HasNul;
  } else if (result.oldSize == 0) {
    result.outcome = Outcome::ReadOnly;
  } else if (result.newSize >= result.oldSize) {
    result.outcome = Outcome::AlreadyCompact;
  } else if (dryRun) {
    result.outcome = Outcome::Written;  // would be
  } else {
    // Free the read buffer before the write: the peak stays near twice the size.
    const FileIdentity identity = file.identity;
    file.data.reset();
    ReplaceOptions options;
    options.expected = identity;
    try {
      ReplaceFileContents(path, BytesView(out.get(), static_cast<std::size_t>(result.newSize)),
                          options);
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

CompressResult CompressFile(const Bytes& path, ProgressSink& progress, bool dryRun) noexcept {
  try {
    return Compress(path, progress, dryRun);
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

void CompressAndSave(const Bytes& path, ProgressSink& progress) noexcept {
  CompressFile(path, progress);
}

Bytes CompressText(BytesView text) {
  text = detail::CutAtNul(text);
  const ByteCount length = TrimAndJoin(text, nullptr, nullptr, 0);
  Bytes out(static_cast<std::size_t>(length), '\0');
  if (length > 0) TrimAndJoin(text, nullptr, out.data(), length + 1);
  return out;
}

}  // namespace quillet
