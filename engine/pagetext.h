#pragma once
// A page's compressed form for writing somewhere else than over the page:
// an output tree, or standard output. The page itself is only read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/bytes.h"
#include "engine/compressor.h"
#include "engine/os.h"
#include "engine/safewrite.h"

namespace quillet {

namespace detail {
struct OpenedFile;
}

struct PageText {
  // Written: text is the compressed form, strictly shorter than the page.
  // AlreadyCompact, Empty, HasNul: text is the page, byte for byte.
  // Missing, NotRegular, Unreadable, InUse: detail says why; text() is the page
  // when it was read (too many lines), else empty.
  // content() is text(), but for a large file holding a NUL byte, which is
  // not held whole: content() then copies it from the handle it was read
  // through, and text() is empty.
  Outcome outcome = Outcome::Empty;
  ByteCount oldSize = 0;  // the bytes read, or the size of a page not held whole
  bool read = false;      // the page was read: content() is usable
  std::string detail;
  FileIdentity identity;  // of the file read (files only)
  std::uint32_t mode = 0600;  // its permission bits, when it was still there to ask

  BytesView text() const { return {data_, size_}; }
  Content content() const;
  // The length of what content() writes.
  ByteCount length() const;

  // A page bigger than a piece is not read here: its content() compresses
  // it while it is written, and only then are its outcome and length
  // known, the tree given the page as it is when it does not shrink.
  // Settle takes them from that writing, or, when nothing was written (a
  // dry run, a failed write), from a reading that counts them.
  bool inPieces() const;
  void Settle() noexcept;

  PageText();
  ~PageText();
  PageText(PageText&&) noexcept;
  PageText& operator=(PageText&&) noexcept;
  PageText(const PageText&) = delete;
  PageText& operator=(const PageText&) = delete;

  struct Buffers;

 private:
  friend PageText CompressPage(const Bytes& path, const CompressOptions& options) noexcept;
  friend PageText CompressPage(os::NativeHandle folder, const Bytes& name, const Bytes& shown,
                               const CompressOptions& options) noexcept;
  friend PageText CompressStream(os::NativeHandle input, const CompressOptions& options) noexcept;
  static PageText FromOpened(detail::OpenedFile&& file, const Bytes& shown,
                             const CompressOptions& options) noexcept;
  // Nothing was read after all: the page stays unread, with the reason.
  void Unread(std::string reason) noexcept;

  std::unique_ptr<Buffers> buffers_;  // owns what text() shows
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Reads the regular file at path whole (never blocking on a FIFO or a
// device), up to a NUL byte in a large one, and compresses it. A symbolic link, on the way or at the end, is
// followed only as Page follows one. Never throws.
PageText CompressPage(const Bytes& path, const CompressOptions& options = {}) noexcept;
// The same for name in an open folder (borrowed), no link followed; shown
// is the path that messages give.
PageText CompressPage(os::NativeHandle folder, const Bytes& name, const Bytes& shown,
                      const CompressOptions& options = {}) noexcept;

// Reads input (borrowed) to its end and compresses what came, over the
// input itself: the memory taken stays close to the input's size. Never throws.
PageText CompressStream(os::NativeHandle input, const CompressOptions& options = {}) noexcept;

// What CompressFileToStream did.
struct StreamedText {
  // Written: the compressed form went out. AlreadyCompact, Empty, HasNul,
  // Unreadable (too many lines): the input went out as it is.
  Outcome outcome = Outcome::Empty;
  ByteCount oldSize = 0;      // the bytes read
  ByteCount newSize = 0;      // the bytes written
  bool readFailed = false;    // input could not be read, or changed while it was
  bool writeFailed = false;
  std::string detail;         // why it failed, or the outcome's detail
};

// When input (borrowed) is a regular file holding more than a piece from
// its position on, and not the file behind output: compresses it to output
// (borrowed) piece by piece, in constant memory; what goes out is the
// compressed form, or the input unchanged. Into a regular file that does
// not append, the input is read once and the compressed form written as it
// comes (the input then written over it when it does not shrink); into
// anything else it is read once to learn whether it shrinks, and again for
// what goes out. Its position is left at its end. False, with nothing read
// or written, when it is not such a file. Never throws.
bool CompressFileToStream(os::NativeHandle input, os::NativeHandle output, const CompressOptions& options,
                          StreamedText& result) noexcept;

}  // namespace quillet
