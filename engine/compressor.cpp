#include "engine/compressor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "engine/compact.h"
#include "engine/errors.h"
#include "engine/fileio.h"
#include "engine/linelist.h"
#include "engine/lines.h"
#include "engine/os.h"
#include "engine/piecewise.h"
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
    case Outcome::SymbolicLink: return "is a symbolic link";
    case Outcome::OwnerDiffers: return "symbolic link not followed: owner differs";
    case Outcome::InUse: return "in use by another program";
    case Outcome::TooLarge: return "file too large";
    case Outcome::ListedTwice: return "listed twice";
    case Outcome::NotKept: return "original not kept for undo";
  }
  return "unknown";
}

namespace {

std::string OpenErrorText(const Bytes& path, const std::string& reason) {
  return FileOpenError(path, reason).what();
}

}  // namespace

Outcome detail::Refused(const Result& failed, const Bytes& shown, std::string& detail) {
  switch (failed.status) {
    case Status::SymbolicLink: return Outcome::SymbolicLink;
    case Status::OwnerDiffers: return Outcome::OwnerDiffers;
    default: break;
  }
  detail = OpenErrorText(shown, failed.Reason());
  switch (failed.status) {
    case Status::Missing: return Outcome::Missing;
    case Status::InUse: return Outcome::InUse;
    case Status::NotRegular: return Outcome::NotRegular;
    default: return Outcome::Unreadable;
  }
}

struct Page::State {
  detail::OpenedFile file;
  Bytes shown;
  int writable = -1;  // 0 when we may write it, else the errno
  os::NewFileFacts* newFiles = nullptr;
  ByteCount size = 0;
  bool written = false;
  ByteCount newSize = 0;
  FileIdentity writtenAs;  // the file that holds the new content

  void Measure() {
    if (file.status != detail::Status::Ok) return;
    // A file without any write bit is read-only even for root, who ignores
    // permission bits.
    if (file.info.kind != os::Kind::Regular || file.info.readOnly) return;
    writable = os::MayWrite(file.folder.get(), file.name).code;
    if (writable == 0) size = file.info.size;
  }
};

Page::Page(const Bytes& path) noexcept {
  try {
    state_ = std::make_unique<State>();
    state_->file = detail::OpenPath(path);
    state_->shown = path;
    state_->Measure();
  } catch (...) {
    state_.reset();
  }
}

Page::Page(os::NativeHandle folder, const Bytes& name, const Bytes& shown, os::NewFileFacts* newFiles) noexcept {
  try {
    state_ = std::make_unique<State>();
    state_->newFiles = newFiles;
    state_->file = detail::OpenIn(os::HandleView(folder), name);
    state_->shown = shown;
    state_->Measure();
  } catch (...) {
    state_.reset();
  }
}

Page::~Page() = default;

ByteCount Page::Size() const noexcept { return state_ ? state_->size : 0; }

ByteCount Page::SizeAfter() const noexcept {
  if (!state_ || state_->size == 0) return 0;
  if (state_->written) return state_->newSize;
  // Left alone: what the handle says now, by the same rules. A handle given
  // up for a replacement that then failed: the page is as it was read.
  if (!state_->file.fd.valid()) return state_->size;
  os::Info info;
  if (os::GetInfo(state_->file.fd, info) || info.kind != os::Kind::Regular || info.readOnly) return 0;
  return info.size;
}

bool Page::Identity(std::uint64_t& dev, std::uint64_t& ino) const noexcept {
  if (state_ && state_->written) {
    dev = state_->writtenAs.volume;
    ino = state_->writtenAs.file;
    return true;
  }
  if (!state_ || state_->file.status != detail::Status::Ok) return false;
  dev = state_->file.info.volume;
  ino = state_->file.info.file;
  return true;
}

namespace {

std::string WriteErrorText(const StreamWriteError& e) {
  std::string text = e.what();
  if (e.errnum() != 0) text += ": " + SystemReason(e.errnum());
  return text;
}

// The outcome of a page read and compressed (written or only counted) when
// it is not to be written: a NUL, no text, too many lines, read-only
// (measured 0), not shorter, a dry run, in that order. False: to be written.
bool SettleCompressed(bool hasNul, std::size_t size, std::int64_t lines, const Bytes& path, bool dryRun,
                      CompressResult& result) {
  if (hasNul) {
    result.outcome = Outcome::HasNul;
  } else if (size == 0) {
    result.outcome = Outcome::Empty;
  } else if (lines > detail::kMaxLines) {
    result.outcome = Outcome::Unreadable;
    result.detail = OpenErrorText(path, "Too many lines");
  } else if (result.oldSize == 0) {
    result.outcome = Outcome::ReadOnly;
  } else if (result.newSize >= result.oldSize) {
    result.outcome = Outcome::AlreadyCompact;
  } else if (dryRun) {
    result.outcome = Outcome::Written;  // would be
  } else {
    return false;
  }
  return true;
}

// What a page worked in pieces came to, when nothing was written: the same
// outcomes, in the same order, as for a page read whole.
bool Settle(const detail::Streamed& text, const Bytes& path, bool dryRun, CompressResult& result) {
  result.newSize = static_cast<ByteCount>(text.length);
  if (text.readError) {
    result.outcome = Outcome::Unreadable;
    result.detail = OpenErrorText(path, SystemReason(text.readError.code));
    return true;
  }
  return SettleCompressed(text.hasNul, text.size, text.lines, path, dryRun, result);
}

// A file written piece by piece that tells a bar how far it got.
class ToldSink final : public detail::TextSink {
 public:
  ToldSink(os::HandleView file, ProgressSink* progress, ByteCount total)
      : file_(file), progress_(progress), total_(total) {}
  os::Error Write(const char* data, std::size_t size) override {
    if (const os::Error error = os::WriteAll(file_, data, size)) return error;
    done_ += static_cast<ByteCount>(size);
    if (progress_ != nullptr) progress_->Written(std::min(done_, total_), total_);
    return {};
  }

 private:
  os::HandleView file_;
  ProgressSink* progress_;
  ByteCount total_;
  ByteCount done_ = 0;
};

// Writes a page's compressed form as it is made, piece by piece; declines
// it when the page holds a NUL, does not shrink or could not be read. A bar,
// when given, is told the bytes written of the length counted before.
class PageMaker final : public ContentMaker {
 public:
  PageMaker(os::HandleView page, ByteCount size, std::size_t limit, ProgressSink* progress,
            ByteCount counted, const CompressOptions& mode, const Bytes& path, CompressResult& result)
      : page_(page), size_(size), limit_(limit), progress_(progress), counted_(counted), mode_(mode),
        path_(path), result_(result) {}

  os::Error Make(os::HandleView file, bool& declined) override {
    detail::FileSource source(page_, size_);
    ToldSink sink(file, progress_, counted_);
    const detail::Streamed text = detail::CompactStream(source, &sink, limit_, nullptr, mode_);
    if (text.writeError) return text.writeError;
    if (!Settle(text, path_, false, result_)) {
      if (text.built) return {};
      result_.outcome = Outcome::WriteFailed;
      result_.detail = "The compressed text was not built";
    }
    declined = true;
    return {};
  }

 private:
  os::HandleView page_;
  ByteCount size_;
  std::size_t limit_;
  ProgressSink* progress_;
  ByteCount counted_;
  const CompressOptions& mode_;
  const Bytes& path_;
  CompressResult& result_;
};

// The new content in the page's place, by the safe replacement; result
// tells how it went (a maker that declines its content has told already).
void Replace(Page::State& page, const Content& content, const CompressOptions& mode, ReplaceOptions options,
             CompressResult& result) {
  options.newFiles = page.newFiles;
  options.keepWritten = mode.keepWritten;
  options.keep = mode.keep;
  FileIdentity writtenAs;
  options.written = &writtenAs;
  try {
    // A maker that declines its content has told the outcome.
    if (!detail::ReplaceOpened(page.file, page.shown, content, options, page.writable)) return;
    result.outcome = Outcome::Written;
    page.written = true;
    page.newSize = result.newSize;
    page.writtenAs = writtenAs;
  } catch (const FileChangedError& e) {
    result.outcome = Outcome::Changed;
    result.detail = e.what();
  } catch (const NotKeptError& e) {
    result.outcome = Outcome::NotKept;
    result.detail = e.what();
  } catch (const FileInUseError& e) {
    result.outcome = Outcome::InUse;
    result.detail = e.what();
  } catch (const StreamWriteError& e) {
    result.outcome = os::CauseOf(os::Error{e.errnum()}) == os::Cause::TooLarge ? Outcome::TooLarge
                                                                                : Outcome::WriteFailed;
    result.detail = WriteErrorText(e);
  } catch (const std::exception& e) {
    result.outcome = Outcome::WriteFailed;
    result.detail = e.what();
  }
}

// A page bigger than a piece: read, compressed and written piece by piece,
// never held whole.
CompressResult CompressInPieces(Page::State& page, ProgressSink* listener, bool dryRun,
                                const CompressOptions& mode, CompressResult result) {
  const Bytes& path = page.shown;
  const os::Info& info = page.file.info;
  const std::size_t limit = dryRun || result.oldSize <= 0 ? 0 : static_cast<std::size_t>(result.oldSize);
  ByteCount counted = 0;
  if (listener != nullptr) {
    // A bar's three parts, each a reading of its own: the bytes read (the
    // line count comes of it), the lines, the bytes written.
    detail::FileSource source(page.file.fd, info.size, listener);
    const detail::Streamed first = detail::CompactStream(source, nullptr, 0, nullptr, mode);
    // A NUL ends the work at once, as for any big file: no lines told.
    if (first.readError || first.hasNul || first.size == 0 || first.lines > detail::kMaxLines) {
      Settle(first, path, dryRun, result);
      result.newSize = 0;
      return result;
    }
    listener->SetMax(first.lines);
    detail::FileSource again(page.file.fd, info.size);
    const detail::Streamed lines = detail::CompactStream(again, nullptr, 0, listener, mode);
    if (Settle(lines, path, dryRun, result) || limit == 0) return result;
    counted = static_cast<ByteCount>(lines.length);
  } else if (limit == 0) {
    detail::FileSource source(page.file.fd, info.size);
    Settle(detail::CompactStream(source, nullptr, 0, nullptr, mode), path, dryRun, result);
    return result;
  }
  PageMaker maker(page.file.fd, info.size, limit, listener, counted, mode, path, result);
  ReplaceOptions options;
  options.expected = detail::IdentityOf(info);
  Replace(page, Content(maker), mode, options, result);
  return result;
}

CompressResult Compress(Page::State& page, ProgressSink& progress, bool dryRun,
                        const CompressOptions& mode) {
  const Bytes& path = page.shown;
  CompressResult result;
  result.oldSize = page.size;

  if (page.file.status != detail::Status::Ok) {
    result.outcome = detail::Refused(page.file, path, result.detail);
    return result;
  }
  // Nobody listens to a NullProgress: spare it the calls, and the count
  // that its maximum would need before them.
  ProgressSink* const listener = dynamic_cast<NullProgress*>(&progress) ? nullptr : &progress;
  if (page.file.info.kind == os::Kind::Regular &&
      static_cast<std::uint64_t>(page.file.info.size) > detail::PieceSize()) {
    return CompressInPieces(page, listener, dryRun, mode, result);
  }
  // Room before the data lets the compressed text be built over it.
  detail::ReadResult file = detail::ReadOpened(page.file.fd, page.file.info, /*headroom=*/true,
                                               /*stopAtNul=*/true, /*roomBeside=*/false, listener);
  if (file.status != detail::Status::Ok) {
    result.outcome = detail::Refused(file, path, result.detail);
    return result;
  }
  if (file.hasNul) {
    result.outcome = Outcome::HasNul;
    return result;
  }
  if (file.size == 0) {
    result.outcome = Outcome::Empty;
    return result;
  }

  // Anything written is shorter than the old size; nothing else is built.
  const std::size_t limit = dryRun || result.oldSize <= 0 ? 0 : static_cast<std::size_t>(result.oldSize);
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
                                     mode.keepPreformatted, mode.lfEnds);
  } catch (const std::bad_alloc&) {
    result.outcome = Outcome::Unreadable;
    result.detail = OpenErrorText(path, SystemReason(os::ErrorOf(os::Cause::NoMemory).code));
    return result;
  }
  result.newSize = static_cast<ByteCount>(compacted.length);
  // Counted before the NUL: a page read whole tells too many lines first.
  if (compacted.lines > detail::kMaxLines) {
    result.outcome = Outcome::Unreadable;
    result.detail = OpenErrorText(path, "Too many lines");
    return result;
  }
  // Cut at a NUL, a UTF-16 page or a binary file would be destroyed.
  if (SettleCompressed(compacted.hasNul, compacted.size, compacted.lines, path, dryRun, result)) return result;
  ReplaceOptions options;
  options.expected = file.identity;
  options.progress = listener;
  if (compacted.data == nullptr) {
    result.outcome = Outcome::WriteFailed;
    result.detail = "The compressed text was not built";
  } else {
    Replace(page, BytesView(compacted.data, compacted.length), mode, options, result);
  }
  return result;
}

}  // namespace

CompressResult Page::Compress(ProgressSink& progress, bool dryRun,
                              const CompressOptions& options) noexcept {
  CompressResult failed;
  failed.outcome = Outcome::Unreadable;
  try {
    if (state_) return quillet::Compress(*state_, progress, dryRun, options);
    failed.detail = std::bad_alloc().what();
  } catch (const std::exception& e) {
    failed.detail = e.what();
  } catch (...) {
  }
  return failed;
}

ByteCount MeasureFileSize(const Bytes& path) noexcept { return Page(path).Size(); }

CompressResult CompressFile(const Bytes& path, ProgressSink& progress, bool dryRun,
                            const CompressOptions& options) noexcept {
  Page page(path);
  return page.Compress(progress, dryRun, options);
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
                           options.keepPreformatted, options.lfEnds);
  if (compacted.data != buffer.data()) return Bytes(compacted.data, compacted.length);
  buffer.resize(compacted.length);
  return buffer;
}

}  // namespace quillet
