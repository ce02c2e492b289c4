#pragma once
// Low-level file access shared by the line list, the safe write and the
// compressor. Not part of the public contract.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/bytes.h"
#include "engine/os.h"
#include "engine/safewrite.h"

namespace quillet::detail {

// Reason given for a path that exists but is not a regular file: a folder
// gets the system's text for "is a folder", anything else (FIFO, device,
// socket) gets kNotRegularReason.
extern const char* const kNotRegularReason;
std::string NotRegularReason(os::Kind kind);

FileIdentity IdentityOf(const os::Info& info);
bool SameIdentity(const FileIdentity& a, const FileIdentity& b);

// The folder a name is opened in: the working folder, one that someone
// else keeps open, or one of our own, closed with it.
class Folder {
 public:
  Folder() : view_(os::WorkingFolder()) {}
  explicit Folder(os::HandleView borrowed) : view_(borrowed) {}
  explicit Folder(os::Handle owned) : owned_(std::move(owned)), view_(owned_) {}
  // A folder moved from names nothing: its view would name a handle that
  // its new owner may close, and the number may then be another file's.
  Folder(Folder&& other) noexcept
      : owned_(std::move(other.owned_)), view_(std::exchange(other.view_, os::HandleView())) {}
  Folder& operator=(Folder&& other) noexcept {
    owned_ = std::move(other.owned_);
    view_ = std::exchange(other.view_, os::HandleView());
    return *this;
  }
  os::HandleView get() const { return view_; }

 private:
  os::Handle owned_;  // none when borrowed
  os::HandleView view_;
};

// Why a file could not be opened or read.
enum class Status {
  Ok,
  Missing,        // no such file or folder on the way
  SymbolicLink,   // a link where none is followed
  OwnerDiffers,   // a link whose owner is neither us, root nor its target's owner
  InUse,          // another program holds it: a lease, a sharing rule
  NotRegular,     // read: a folder, FIFO, device, socket
  Failed,         // no right, not a folder on the way, too many open files, no memory, a failed read...
};

// How opening or reading a file went, with the system's code behind it.
struct Result {
  Status status = Status::Failed;
  os::Error error;  // none for a link its owner keeps us from, nor for a NotRegular that is no folder
  // The reason shown for a status that is not Ok.
  std::string Reason() const;
};

// A file opened read-only through a handle on its folder; every later step
// works on these handles, never on the path again.
struct OpenedFile : Result {
  Folder folder;             // where name is opened
  bool folderFound = false;  // folder holds (or would hold) name
  Bytes name;                // the name in folder (valid from Missing on too)
  os::Handle fd;             // read-only, non-blocking: nothing acts on opening
  bool readable = false;     // fd is open for reading (not a bare handle)
  os::Info info;             // from fd
};

// Opens path, following a symbolic link (on the way or at the end) only when
// it belongs to us or root, or to the owner of what it leads to.
// With handleOnly the file is opened only to be asked about and reopened.
OpenedFile OpenPath(const Bytes& path, bool handleOnly = false) noexcept;
// Opens name in folder (borrowed), following no link; handleOnly as above.
OpenedFile OpenIn(os::HandleView folder, const Bytes& name, bool handleOnly = false) noexcept;
// The nearest folder of path that is there, opened as OpenPath opens it
// (handle only), with the names below it that are missing, in order.
// Nothing is made; a link that leads nowhere counts as missing, a link
// refused by the owner rule stops the look (OwnerDiffers).
OpenedFile OpenNearestFolder(const Bytes& path, std::vector<Bytes>& missing) noexcept;
// Makes names one inside another in folder (mode less the creation mask)
// and opens each, following no link: one in the way fails with Cause::Link.
// made tells whether the last was made here. "." and ".." are only opened.
OpenedFile MakeFolders(OpenedFile folder, const std::vector<Bytes>& names, std::uint32_t mode,
                       bool& made) noexcept;
// A block of memory for a whole file, straight from the system, in huge
// pages where it allows, which makes filling it cheaper. The last small one
// freed is kept for the next file.
class Block {
 public:
  Block() = default;
  ~Block();
  Block(Block&& other) noexcept;
  Block& operator=(Block&& other) noexcept;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // An empty block (get() null) when the memory cannot be had.
  static Block Allocate(std::size_t size) noexcept;
  char* get() const { return data_; }
  void Reset() noexcept;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

struct ReadResult : Result {
  Block block;                     // owns data
  char* data = nullptr;            // the file's bytes, not NUL-terminated
  std::size_t size = 0;
  std::size_t headroom = 0;        // writable bytes before data
  FileIdentity identity;           // as the open handle reported it
  bool hasNul = false;             // reading stopped at a NUL byte
};

// Reads the whole regular file, exactly the size its open handle reports.
// Never opens anything but a regular file and never blocks on one. With
// headroom, spare bytes (an eighth of the size and a page) are put before
// the data, when memory allows, for building a text over it.
ReadResult ReadWholeFile(const Bytes& path, bool headroom = false) noexcept;
// The same through an opened regular file (info from it). With stopAtNul
// the reading ends at the piece holding the first NUL byte (hasNul set): a
// sparse or binary giant is never held whole. With roomBeside as well, a
// file below 8 MB gets at least its own size in headroom (and 256 bytes), so
// that a shorter text built there leaves the data intact. progress, when
// given, is told the bytes read (see ProgressSink::Read).
ReadResult ReadOpened(os::HandleView file, const os::Info& info, bool headroom, bool stopAtNul,
                      bool roomBeside = false, ProgressSink* progress = nullptr) noexcept;

// Throws the error LoadFromFile raises for a failed read.
[[noreturn]] void ThrowReadError(const Bytes& path, const ReadResult& result);

// ReplaceFileContents for a file already opened (file.fd, or a missing one
// whose folder was found); shown names it in messages. writable is 0 when
// the right to write was checked already, else unknown. False when content's
// maker declined it.
bool ReplaceOpened(OpenedFile& file, const Bytes& shown, const Content& content,
                   const ReplaceOptions& options, int writable = -1);

}  // namespace quillet::detail
