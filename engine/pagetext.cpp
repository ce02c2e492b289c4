#include "engine/pagetext.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include "engine/compact.h"
#include "engine/errors.h"
#include "engine/fileio.h"
#include "engine/lines.h"
#include "engine/os.h"
#include "engine/piecewise.h"

namespace quillet {

namespace {

// malloc'd, so that growing a large buffer moves pages instead of copying them.
struct MallocBuffer {
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  ~MallocBuffer() { std::free(data); }
  bool Reserve(std::size_t wanted, bool huge = false) noexcept {
    if (wanted <= capacity) return true;
    void* grown = std::realloc(data, wanted);
    if (grown == nullptr) return false;
    data = static_cast<char*>(grown);
    capacity = wanted;
    // Huge pages where the system allows: fewer page faults and TLB misses.
    // Only for a buffer that will not grow: a growing one would be backed
    // beyond what it holds.
    if (huge && capacity >= (std::size_t{2} << 20)) os::PreferHugePages(data, capacity);
    return true;
  }
};

}  // namespace

namespace {

// What a page worked in pieces came to.
struct Settled {
  bool done = false;
  Outcome outcome = Outcome::Written;
  ByteCount length = 0;
  std::string detail;
};

// The outcome of a page read in pieces whose compressed form is not used,
// or Written when it is.
Outcome OutcomeOf(const detail::Streamed& text, ByteCount size, std::string& detail) {
  if (text.hasNul) return Outcome::HasNul;
  if (text.size == 0) return Outcome::Empty;
  if (text.lines > detail::kMaxLines) {
    detail = "Too many lines";
    return Outcome::Unreadable;
  }
  if (static_cast<ByteCount>(text.length) >= size) return Outcome::AlreadyCompact;
  return Outcome::Written;
}

// Writes the compressed form as it comes; when it turns out not to be
// shorter, the page as it is in its place.
class TreeMaker final : public ContentMaker {
 public:
  TreeMaker(os::HandleView source, ByteCount size, const CompressOptions& options, Settled& settled)
      : source_(source), size_(size), options_(options), settled_(settled) {}

  os::Error Make(os::HandleView file, bool&) override {
    detail::FileSource source(source_, size_);
    detail::FileSink sink(file);
    const detail::Streamed text =
        detail::CompactStream(source, &sink, static_cast<std::size_t>(size_), nullptr, options_);
    if (text.readError) return text.readError;
    if (text.writeError) return text.writeError;
    std::string detail;
    const Outcome outcome = OutcomeOf(text, size_, detail);
    if (outcome != Outcome::Written || !text.built) {
      if (const os::Error error = os::Truncate(file, 0)) return error;
      if (const os::Error error = os::CopyIntoEmpty(source_, file, size_)) return error;
    }
    settled_.done = true;
    settled_.outcome = outcome == Outcome::Written && !text.built ? Outcome::AlreadyCompact : outcome;
    settled_.length = settled_.outcome == Outcome::Written ? static_cast<ByteCount>(text.length) : size_;
    settled_.detail = detail;
    return {};
  }

 private:
  os::HandleView source_;
  ByteCount size_;
  const CompressOptions& options_;
  Settled& settled_;
};

}  // namespace

struct PageText::Buffers {
  detail::ReadResult file;
  MallocBuffer stream;
  detail::Compacted compacted;
  os::Handle source;  // a page not held whole, to copy from
  bool inPieces = false;  // ... nor read yet: compressed while written
  CompressOptions options;
  Settled settled;
  std::unique_ptr<TreeMaker> maker;
};

PageText::PageText() = default;

Content PageText::content() const {
  if (buffers_ != nullptr && buffers_->inPieces) return Content(*buffers_->maker);
  if (buffers_ != nullptr && buffers_->source.valid()) return Content(buffers_->source, oldSize);
  return text();
}

ByteCount PageText::length() const {
  if (buffers_ != nullptr && buffers_->inPieces) return buffers_->settled.length;
  return content().size();
}

bool PageText::inPieces() const { return buffers_ != nullptr && buffers_->inPieces; }

void PageText::Settle() noexcept {
  if (!inPieces()) return;
  Settled& settled = buffers_->settled;
  if (!settled.done) {
    try {
      detail::FileSource source(buffers_->source, oldSize);
      const detail::Streamed text = detail::CompactStream(source, nullptr, 0, nullptr, buffers_->options);
      if (text.readError) {
        Unread(SystemReason(text.readError.code));
        return;
      }
      settled.outcome = OutcomeOf(text, oldSize, settled.detail);
      settled.length = settled.outcome == Outcome::Written ? static_cast<ByteCount>(text.length) : oldSize;
      settled.done = true;
    } catch (const std::exception& e) {
      Unread(e.what());
      return;
    }
  }
  outcome = settled.outcome;
  if (!settled.detail.empty()) detail = settled.detail;
}

void PageText::Unread(std::string reason) noexcept {
  outcome = Outcome::Unreadable;
  detail = std::move(reason);
  read = false;
  data_ = nullptr;
  size_ = 0;
}
PageText::~PageText() = default;
PageText::PageText(PageText&&) noexcept = default;
PageText& PageText::operator=(PageText&&) noexcept = default;

namespace {

// Spare bytes before a stream's input, as a file read leaves them: half a
// page off, so that output a whole number of pages behind its input does not
// make the processor take every store for a clash with the next load.
constexpr std::size_t kStreamHeadroom = (64 << 10) + 2048;

// The compressed form is built over the input, from the room before it on.
// It must leave the input intact when it does not come out shorter, to be
// written unchanged: a page that fits in that room (most do) cannot be
// reached by it; a larger one is measured first and built only when shorter.
void Compress(PageText& page, char* input, std::size_t size, std::size_t headroom,
              const CompressOptions& options, detail::Compacted& compacted, const char*& data,
              std::size_t& length) {
  page.oldSize = static_cast<ByteCount>(size);
  page.read = true;
  data = input;
  length = size;
  if (size == 0) {
    page.outcome = Outcome::Empty;
    return;
  }
  // Building stops once it reaches the input's size, at most this far on.
  const bool roomEnough = size <= headroom && headroom - size >= detail::kCompactSlack;
  compacted = detail::CompactLines(input, size, headroom, roomEnough ? size : 0, nullptr,
                                   options.keepPreformatted, options.lfEnds);
  if (compacted.hasNul) {
    page.outcome = Outcome::HasNul;
  } else if (compacted.lines > detail::kMaxLines) {
    page.outcome = Outcome::Unreadable;
    page.detail = "Too many lines";
  } else if (compacted.length >= size) {
    page.outcome = Outcome::AlreadyCompact;
  } else {
    if (!roomEnough) {
      compacted = detail::CompactLines(input, size, headroom, size, nullptr, options.keepPreformatted,
                                       options.lfEnds);
    }
    page.outcome = Outcome::Written;
    data = compacted.data;
    length = compacted.length;
  }
}

}  // namespace

PageText PageText::FromOpened(detail::OpenedFile&& opened, const Bytes& shown,
                              const CompressOptions& options) noexcept {
  PageText page;
  try {
    if (opened.status != detail::Status::Ok) {
      page.outcome = detail::Refused(opened, shown, page.detail);
      return page;
    }
    page.buffers_ = std::make_unique<PageText::Buffers>();
    if (opened.info.kind == os::Kind::Regular &&
        static_cast<std::uint64_t>(opened.info.size) > detail::PieceSize()) {
      PageText::Buffers& buffers = *page.buffers_;
      page.identity = detail::IdentityOf(opened.info);
      page.mode = opened.info.mode & 07777;
      page.oldSize = opened.info.size;
      page.read = true;
      buffers.inPieces = true;
      buffers.options = options;
      buffers.source = std::move(opened.fd);
      buffers.maker = std::make_unique<TreeMaker>(buffers.source, page.oldSize, buffers.options, buffers.settled);
      return page;
    }
    detail::ReadResult& file = page.buffers_->file;
    // With room for the whole text before the page, it is built in one
    // pass and the page stays as read for when it does not come out shorter.
    // A large page stops at the piece with its first NUL byte.
    file = detail::ReadOpened(opened.fd, opened.info, /*headroom=*/true, /*stopAtNul=*/true,
                              /*roomBeside=*/true);
    if (file.status != detail::Status::Ok) {
      page.outcome = detail::Refused(file, shown, page.detail);
      return page;
    }
    page.identity = file.identity;
    // The mode, for an output that must be no more open than its source:
    // from the handle that was read.
    page.mode = opened.info.mode & 07777;
    if (file.hasNul) {
      // It goes into an output tree as it is: copied from this handle, the
      // one its identity and mode come from, by the system.
      page.outcome = Outcome::HasNul;
      page.oldSize = opened.info.size;
      page.read = true;
      page.buffers_->source = std::move(opened.fd);
      file = detail::ReadResult();
      return page;
    }
    Compress(page, file.data, file.size, file.headroom, options, page.buffers_->compacted,
             page.data_, page.size_);
    if (page.outcome == Outcome::Unreadable) page.detail = FileOpenError(shown, page.detail).what();
  } catch (const std::exception& e) {
    page.Unread(e.what());
  }
  return page;
}

PageText CompressPage(const Bytes& path, const CompressOptions& options) noexcept {
  return PageText::FromOpened(detail::OpenPath(path), path, options);
}

PageText CompressPage(os::NativeHandle folder, const Bytes& name, const Bytes& shown,
                      const CompressOptions& options) noexcept {
  return PageText::FromOpened(detail::OpenIn(os::HandleView(folder), name), shown, options);
}

PageText CompressStream(os::NativeHandle input, const CompressOptions& options) noexcept {
  PageText page;
  const auto noMemory = [&page] {
    page.Unread(SystemReason(os::ErrorOf(os::Cause::NoMemory).code));
    return std::move(page);
  };
  try {
    page.buffers_ = std::make_unique<PageText::Buffers>();
    MallocBuffer& in = page.buffers_->stream;
    const os::HandleView file(input);
    os::Info info;
    // A file's size is known: one buffer of that size, read in one go.
    std::size_t next = kStreamHeadroom + (1 << 16);
    const bool sized = !os::GetInfo(file, info) && info.kind == os::Kind::Regular && info.size > 0;
    if (sized) next = kStreamHeadroom + static_cast<std::size_t>(info.size) + 1;
    if (!in.Reserve(next, sized)) return noMemory();
    in.size = kStreamHeadroom;
    for (;;) {
      if (in.size == in.capacity && !in.Reserve(in.capacity * 2)) return noMemory();
      std::size_t got = 0;
      if (const os::Error error = os::Read(file, in.data + in.size, in.capacity - in.size, got)) {
        page.outcome = Outcome::Unreadable;
        page.detail = SystemReason(error.code);
        return page;
      }
      if (got == 0) break;
      in.size += got;
    }
    Compress(page, in.data + kStreamHeadroom, in.size - kStreamHeadroom, kStreamHeadroom, options,
             page.buffers_->compacted, page.data_, page.size_);
  } catch (const std::bad_alloc&) {
    return noMemory();
  } catch (const std::exception& e) {
    page.Unread(e.what());
  }
  return page;
}

bool CompressFileToStream(os::NativeHandle input, os::NativeHandle output, const CompressOptions& options,
                          StreamedText& result) noexcept {
  result = StreamedText();
  try {
    const os::HandleView in(input), out(output);
    os::Info info, outInfo;
    ByteCount start = 0;
    if (os::GetInfo(in, info) || info.kind != os::Kind::Regular || os::Position(in, start)) {
      return false;
    }
    if (info.size - start <= static_cast<ByteCount>(detail::PieceSize())) return false;
    // Written over while it is read: the page held whole is safe there.
    if (!os::GetInfo(out, outInfo) && outInfo.kind == os::Kind::Regular &&
        outInfo.volume == info.volume && outInfo.file == info.file) {
      return false;
    }
    const auto readFailed = [&](std::string why) {
      result.readFailed = true;
      result.detail = std::move(why);
      return true;
    };
    const auto writeFailed = [&](os::Error error) {
      result.writeFailed = true;
      result.detail = SystemReason(error.code);
      return true;
    };
    const std::string changed = "It changed while it was read";
    ByteCount size = info.size - start;
    // Copies the input as it is to where the output stands; true when that failed.
    const auto copy = [&]() -> bool {
      const std::size_t piece = detail::StreamPieceSize();
      detail::Block block = detail::Block::Allocate(piece);
      if (block.get() == nullptr) return readFailed(SystemReason(os::ErrorOf(os::Cause::NoMemory).code));
      for (ByteCount done = 0; done < size;) {
        const auto want = static_cast<std::size_t>(std::min<ByteCount>(size - done, static_cast<ByteCount>(piece)));
        std::size_t got = 0;
        if (const os::Error error = os::ReadAt(in, block.get(), want, start + done, got)) {
          return readFailed(SystemReason(error.code));
        }
        if (got < want) return readFailed(changed);
        if (const os::Error error = os::WriteAll(out, block.get(), got)) return writeFailed(error);
        done += static_cast<ByteCount>(got);
      }
      result.newSize = size;
      return false;
    };
    // Into a file whose writes can be taken back, the compressed form goes
    // out as it is made, the input read once: when it turns out not to be
    // shorter, the input is written over it, covering all of it.
    ByteCount outStart = 0;
    bool appends = true;
    if (outInfo.kind == os::Kind::Regular && !os::Position(out, outStart) &&
        !os::WritesAtEnd(out, appends) && !appends) {
      detail::FileSource source(in, size, nullptr, start);
      detail::FileSink sink(out);
      const detail::Streamed text =
          detail::CompactStream(source, &sink, static_cast<std::size_t>(size), nullptr, options);
      if (text.readError) return readFailed(SystemReason(text.readError.code));
      if (text.writeError) return writeFailed(text.writeError);
      if (!text.hasNul && static_cast<ByteCount>(text.size) != size) return readFailed(changed);
      result.oldSize = size;
      result.outcome = OutcomeOf(text, size, result.detail);
      if (result.outcome == Outcome::Written && text.built) {
        result.newSize = static_cast<ByteCount>(text.length);
      } else {
        if (result.outcome == Outcome::Written) result.outcome = Outcome::AlreadyCompact;
        if (const os::Error error = os::MoveTo(out, outStart)) return writeFailed(error);
        if (copy()) return true;
      }
      os::MoveTo(in, start + size);  // only for whoever reads on: the work is done
      return true;
    }
    // Into a pipe: read once to learn whether it shrinks, and again for
    // what goes out.
    detail::FileSource counting(in, size, nullptr, start);
    const detail::Streamed counted = detail::CompactStream(counting, nullptr, 0, nullptr, options);
    if (counted.readError) return readFailed(SystemReason(counted.readError.code));
    // Shorter than it was when opened: what was there is the page.
    if (!counted.hasNul) size = static_cast<ByteCount>(counted.size);
    result.oldSize = size;
    result.outcome = OutcomeOf(counted, size, result.detail);
    if (result.outcome == Outcome::Written) {
      detail::FileSource again(in, size, nullptr, start);
      detail::FileSink sink(out);
      const detail::Streamed text = detail::CompactStream(again, &sink, counted.length + 1, nullptr, options);
      if (text.readError) return readFailed(SystemReason(text.readError.code));
      if (text.writeError) return writeFailed(text.writeError);
      if (!text.built || text.hasNul || text.length != counted.length || text.size != counted.size) {
        return readFailed(changed);
      }
      result.newSize = static_cast<ByteCount>(text.length);
    } else if (copy()) {
      return true;
    }
    os::MoveTo(in, start + size);  // only for whoever reads on: the work is done
  } catch (const std::bad_alloc&) {
    result.readFailed = true;
    result.detail = SystemReason(os::ErrorOf(os::Cause::NoMemory).code);
  } catch (const std::exception& e) {
    result.readFailed = true;
    result.detail = e.what();
  }
  return true;
}

}  // namespace quillet
