#pragma once
// Low-level file access shared by the line list, the safe write and the
// compressor. Not part of the public contract.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>

#include "engine/bytes.h"
#include "engine/safewrite.h"

namespace quillet::detail {

// Reason given for a path that exists but is not a regular file: a folder
// gets the system's text for EISDIR, anything else (FIFO, device, socket)
// gets kNotRegularReason.
extern const char* const kNotRegularReason;
std::string NotRegularReason(mode_t mode);

FileIdentity IdentityOf(const struct stat& st);
bool SameIdentity(const FileIdentity& a, const FileIdentity& b);

// An owned descriptor; a negative one (AT_FDCWD among them) is never closed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset() noexcept;

 private:
  int fd_ = -1;
};

// Why a file could not be opened.
enum class OpenStatus {
  Ok,
  Missing,        // no such file or folder on the way
  SymbolicLink,   // a link where none is followed
  OwnerDiffers,   // a link whose owner is neither us, root nor its target's owner
  Failed,         // no right, not a folder on the way, too many open files...
};

// A file opened read-only through a handle on its folder; every later step
// works on these handles, never on the path again.
struct OpenedFile {
  OpenStatus status = OpenStatus::Failed;
  int err = 0;               // errno when Missing or Failed
  Fd ownFolder;              // the folder when we opened it
  int folder = AT_FDCWD;     // ownFolder or a borrowed handle
  bool folderFound = false;  // folder holds (or would hold) name
  Bytes name;                // the name in folder (valid from Missing on too)
  Fd fd;                     // read-only, O_NONBLOCK: nothing acts on opening
  bool readable = false;     // fd is open for reading (not a bare O_PATH handle)
  struct stat st {};         // fstat of fd
};

// Opens path, following a symbolic link (on the way or at the end) only when
// it belongs to us or root, or to the owner of what it leads to.
// With handleOnly the file is opened O_PATH (for its stat and a Reopen).
OpenedFile OpenPath(const Bytes& path, bool handleOnly = false) noexcept;
// Opens name in folder (borrowed), following no link.
OpenedFile OpenIn(int folder, const Bytes& name) noexcept;
// The reason shown for a status that is not Ok.
std::string OpenReason(const OpenedFile& file);

// Another descriptor on the same file with the access asked (O_RDWR, O_WRONLY),
// through /proc/self/fd: the name is not looked up again. -1 with errno set.
int Reopen(int fd, int flags) noexcept;

enum class ReadStatus {
  Ok,
  Missing,      // no such file or folder on the way
  NotRegular,   // folder, FIFO, device, socket
  OpenFailed,   // no right, too many open files...
  ReadFailed,   // the read itself failed
  NoMemory,     // the buffer could not be had
};

// A block of memory for a whole file; large ones come straight from the
// system, in huge pages where it allows, which makes filling them cheaper.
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
  bool mapped_ = false;
};

struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  std::string reason;              // the reason text when status is not Ok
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
// The same through an opened regular file (st its fstat). With stopAtNul
// the reading ends at the piece holding the first NUL byte (hasNul set): a
// sparse or binary giant is never held whole. progress, when given, is told
// the bytes read (see ProgressSink::Read).
ReadResult ReadOpened(int fd, const struct stat& st, bool headroom, bool stopAtNul,
                      ProgressSink* progress = nullptr) noexcept;

// Throws the error LoadFromFile raises for a failed read.
[[noreturn]] void ThrowReadError(const Bytes& path, const ReadResult& result);

// ReplaceFileContents for a file already opened (file.fd, or a missing one
// whose folder was found); shown names it in messages. writable is 0 when
// the right to write was checked already, else unknown.
void ReplaceOpened(const OpenedFile& file, const Bytes& shown, BytesView data,
                   const ReplaceOptions& options, int writable = -1);

// Writes all bytes, looping over short writes and EINTR. Returns false with
// errno set when the medium stops taking them (errno 0 for a zero-byte write).
bool WriteAll(int fd, const char* data, std::size_t size) noexcept;

}  // namespace quillet::detail
