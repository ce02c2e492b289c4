#pragma once
// Replacing a file's content so that a kill or a full disk never leaves it
// empty or cut: a temporary file beside it, then a rename over it.
#include <cstdint>
#include <optional>
#include <type_traits>

#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/os.h"

namespace quillet {

class ProgressSink;

// Who the file was when it was read; a rename happens only if it still is.
// What each system offers: the volume and the 64-bit file number, the size,
// the last write and the last change, in nanoseconds since 1970.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  ByteCount size = 0;
  std::int64_t written = 0;
  std::int64_t changed = 0;  // a chmod, chown or new link changes it
};

// Content made while it is written, in pieces, whose worth is known only
// at its end (a page that turns out not to shrink).
class ContentMaker {
 public:
  virtual ~ContentMaker() = default;
  // Writes the content through file, new and empty. Sets declined when it
  // is not wanted after all: what was written is then dropped unused, and
  // nothing is replaced.
  virtual os::Error Make(os::HandleView file, bool& declined) = 0;
};

// What a file is written with: bytes at hand, the first size bytes of an
// open file (borrowed), which the system copies without our memory, or
// what a maker (borrowed) makes.
struct Content {
  template <typename T>
    requires std::is_convertible_v<const T&, BytesView>
  Content(const T& bytes) : data(bytes) {}
  Content(os::HandleView file, ByteCount bytes) : from(file), fromSize(bytes) {}
  explicit Content(ContentMaker& made) : maker(&made) {}

  // Unknown (0) for a maker's until it is made.
  ByteCount size() const { return from.valid() ? fromSize : static_cast<ByteCount>(data.size()); }

  BytesView data;
  os::HandleView from;
  ByteCount fromSize = 0;
  ContentMaker* maker = nullptr;
};

// Keeps the old content of each page a run replaces, so that the run can be
// undone (engine/runstore.h has the store of runs).
class OriginalKeeper {
 public:
  virtual ~OriginalKeeper() = default;
  // True when old content on this volume can be kept as the old file
  // itself, by a new name for it (no copy); false when it is copied.
  virtual bool KeepsByName(std::uint64_t volume) = 0;
  // Keeps old, a handle on the old content (readable, or a bare handle when
  // kept by name), of the page shown, whose new content is the file written
  // (its volume, file number and size). Returns what Forget takes. Throws
  // NotKeptError when it cannot: the page must then stay as it is.
  virtual std::uint64_t Keep(os::HandleView old, bool readable, const Bytes& shown, ByteCount oldSize,
                             const FileIdentity& written) = 0;
  // The page kept its old content after all.
  virtual void Forget(std::uint64_t kept) noexcept = 0;
};

// Thrown when a page's old content cannot be kept for undo.
class NotKeptError : public QuilletError {
 public:
  using QuilletError::QuilletError;
};

struct ReplaceOptions {
  // When set, the file must still match it just before the rename; otherwise
  // the temporary file is dropped and FileChangedError is thrown.
  std::optional<FileIdentity> expected;
  // Told the bytes written as they go (see ProgressSink::Written).
  ProgressSink* progress = nullptr;
  // What new files in the page's folder are given (see os::NewFileFacts).
  os::NewFileFacts* newFiles = nullptr;
  // When set, a file made where none was, or in place of another user's,
  // has exactly these permission bits and no ACL from its folder, and
  // nothing of the file it replaces is kept; a file of our own keeps its
  // metadata as always.
  std::optional<std::uint32_t> newMode;
  // The file keeps its last-write time, as a copy kept for its date would.
  bool keepWritten = false;
  // When set, takes the volume and file number of the file that holds the
  // new content (the replacement, or the file itself when rewritten in place).
  FileIdentity* written = nullptr;
  // When set, an existing page is replaced only once its old content is
  // kept here; NotKeptError otherwise, the page untouched.
  OriginalKeeper* keep = nullptr;
};

// Thrown when another program changed the file since it was read.
class FileChangedError : public QuilletError {
 public:
  using QuilletError::QuilletError;
};

// Thrown when another program holds the file open while we would replace it.
class FileInUseError : public QuilletError {
 public:
  using QuilletError::QuilletError;
};

// Writes data as the file's new content. Throws FileCreateError when the file
// cannot be written (read-only, not a regular file, folder missing, no right)
// and StreamWriteError when the medium took less. On failure the file is as it
// was, except for the in-place fallback (several hard links, no temporary
// file possible), where it holds what was written.
void ReplaceFileContents(const Bytes& path, BytesView data, const ReplaceOptions& options = {});
// The same for name in folder (a handle, borrowed), never following a link
// there; shown names the file in messages. False when content's maker
// declined it: the file is as it was.
bool ReplaceFileContents(os::NativeHandle folder, const Bytes& name, const Bytes& shown, const Content& content,
                         const ReplaceOptions& options = {});

// Writes content as a new file name in folder (a handle, borrowed), created
// with mode less the umask, or, where the folder has a default ACL, with
// exactly mode and no ACL (facts as in os::SetNewFileMode). The file
// appears whole under its name or not at all, and an existing name is never
// replaced. Returns false, with nothing written, when name exists or the
// system cannot create or set up a file this way; the caller then takes
// ReplaceFileContents. Throws StreamWriteError when the medium took less.
// A maker that declines its content leaves no file, and true.
bool CreateNewFile(os::NativeHandle folder, const Bytes& name, const Content& content, std::uint32_t mode,
                   os::NewFileFacts* facts = nullptr);

// Temporary files are named "<name>.quillet-tmp-XXXXXX" beside the file.
extern const char* const kTempMarker;

}  // namespace quillet
