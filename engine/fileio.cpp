#include "engine/fileio.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "engine/errors.h"
#include "engine/progress.h"

namespace quillet::detail {

const char* const kNotRegularReason = "Not a regular file";

std::string NotRegularReason(os::Kind kind) {
  if (kind == os::Kind::Folder) return SystemReason(os::ErrorOf(os::Cause::IsFolder).code);
  return kNotRegularReason;
}

FileIdentity IdentityOf(const os::Info& info) {
  FileIdentity id;
  id.volume = info.volume;
  id.file = info.file;
  id.size = info.size;
  id.written = info.written;
  id.changed = info.changed;
  return id;
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.file == b.file && a.size == b.size && a.written == b.written &&
         a.changed == b.changed;
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows

using os::Cause;

Status StatusOf(os::Error err) {
  const Cause cause = os::CauseOf(err);
  if (cause == Cause::Busy) return Status::InUse;
  return cause == Cause::Missing || cause == Cause::NotFolder ? Status::Missing : Status::Failed;
}

OpenedFile Failed(OpenedFile file, os::Error err) {
  file.fd = os::Handle();
  file.status = StatusOf(err);
  file.error = err;
  return file;
}

// The owner rule for a link: ours, root's, or its target's owner's.
bool MayFollow(std::uint64_t linkOwner, std::uint64_t targetOwner) {
  return os::OwnerTrusted(linkOwner) || linkOwner == targetOwner;
}

OpenedFile ResolveFolder(Folder start, const Bytes& path, int& links);

// Opens name in folder without following it; a link found there is
// followed by the owner rule, checked against what was actually opened.
OpenedFile OpenFollowing(Folder folder, Bytes name, os::Access access, int& links) {
  OpenedFile file;
  file.folder = std::move(folder);
  file.folderFound = true;
  file.name = std::move(name);
  os::Handle opened;
  const os::Error error = os::Open(file.folder.get(), file.name, access, opened, file.info);
  if (opened.valid()) {
    file.fd = std::move(opened);
    if (error) return Failed(std::move(file), error);
    // A bare handle opens the link itself.
    if (file.info.kind != os::Kind::Link) {
      file.status = Status::Ok;
      file.readable = access == os::Access::Read || access == os::Access::ReadFollowing;
      return file;
    }
  }
  const os::Error err = file.fd.valid() ? os::ErrorOf(Cause::Link) : error;
  if (os::CauseOf(err) != Cause::Link && os::CauseOf(err) != Cause::NotFolder) {
    return Failed(std::move(file), err);
  }
  os::Handle link;
  os::Info linkInfo;
  if (file.fd.valid()) {
    link = std::move(file.fd);
    linkInfo = file.info;
  } else if (os::Open(file.folder.get(), file.name, os::Access::Handle, link, linkInfo)) {
    return Failed(std::move(file), err);
  }
  if (linkInfo.kind != os::Kind::Link) return Failed(std::move(file), err);
  if (++links > kMaxLinks) return Failed(std::move(file), os::ErrorOf(Cause::Link));
  Bytes target;
  if (const os::Error failed = os::ReadLink(link, target)) return Failed(std::move(file), failed);
  // Relative targets start at the link's own folder, which stays open.
  OpenedFile where = ResolveFolder(std::move(file.folder), target, links);
  if (where.status != Status::Ok) return where;
  // What the link leads to is only looked at until the rule allows it:
  // opening a FIFO or a device for reading would act on it already.
  const os::Access look = access == os::Access::Read ? os::Access::Handle : access;
  OpenedFile reached = OpenFollowing(std::move(where.folder), std::move(where.name), look, links);
  if (reached.status == Status::Ok && !MayFollow(linkInfo.owner, reached.info.owner)) {
    reached.fd = os::Handle();
    reached.status = Status::OwnerDiffers;
  }
  // Only a page is read: anything else is refused by its kind, unopened.
  const bool page = reached.status == Status::Ok && reached.info.kind == os::Kind::Regular;
  if (page && access == os::Access::Read) {
    os::Handle readable;
    if (const os::Error failed = os::ReopenRead(reached.fd, readable, reached.info)) {
      reached = Failed(std::move(reached), failed);
    } else {
      reached.fd = std::move(readable);
      reached.readable = true;
    }
  }
  // Nothing is ever created where a link points.
  if (reached.status != Status::Ok) reached.folderFound = false;
  return reached;
}

// Opens every folder of path but the last name, each step by OpenFollowing.
// Ok means folder and name are set; fd is not.
OpenedFile ResolveFolder(Folder start, const Bytes& path, int& links) {
  OpenedFile file;
  if (path.empty()) return Failed(std::move(file), os::ErrorOf(Cause::Missing));
  std::vector<Bytes> names;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == Bytes::npos) end = path.size();
    if (end > begin && !(end - begin == 1 && path[begin] == '.')) names.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  // "page.html/" names a folder: the last step opens "." in it.
  const Bytes lastRaw = path.substr(path.rfind('/') + 1);
  if (names.empty() || lastRaw.empty() || lastRaw == ".") names.push_back(".");
  Folder folder = std::move(start);
  if (path.front() == '/') {
    os::Handle root;
    if (const os::Error error = os::OpenFolder("/", root)) return Failed(std::move(file), error);
    folder = Folder(std::move(root));
  }
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    OpenedFile step = OpenFollowing(std::move(folder), names[i], os::Access::Folder, links);
    if (step.status != Status::Ok) {
      step.folder = Folder();
      step.folderFound = false;
      if (step.status == Status::Missing) step.error = os::ErrorOf(Cause::Missing);
      return step;
    }
    folder = Folder(std::move(step.fd));
  }
  file.status = Status::Ok;
  file.folder = std::move(folder);
  file.name = names.back();
  return file;
}

}  // namespace

OpenedFile OpenPath(const Bytes& path, bool handleOnly) noexcept {
  const os::Access access = handleOnly ? os::Access::Handle : os::Access::Read;
  try {
    int links = 0;
    const std::size_t slash = path.rfind('/');
    if (path.empty()) return Failed(OpenedFile(), os::ErrorOf(Cause::Missing));
    // As the system takes a path: no longer than its limit.
    if (path.size() >= os::kMaxPath) return Failed(OpenedFile(), os::ErrorOf(Cause::NameTooLong));
#ifdef _WIN32
    // "site/" and "site\\" name the folder, as on POSIX; Win32 takes no "."
    // inside a folder, so the path is opened without its separators.
    if (path.back() == '/' || path.back() == '\\') {
      std::size_t end = path.size();
      while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
      // "/" and "C:/": a root, whole.
      if (end == 0 || path[end - 1] == ':') return OpenFollowing(Folder(), path, access, links);
      OpenedFile file = OpenPath(path.substr(0, end), handleOnly);
      const os::Kind kind = file.info.kind;
      if ((file.status == Status::Ok || kind == os::Kind::Regular) && kind != os::Kind::Folder) {
        return Failed(std::move(file), os::ErrorOf(Cause::NotFolder));
      }
      return file;
    }
#endif
    if (slash == Bytes::npos) return OpenFollowing(Folder(), path, access, links);
    const Bytes last = path.substr(slash + 1);
    if (!last.empty() && last != "." && last != "..") {
      // The folder in one call when no link is on the way.
      os::Handle folder;
      if (!os::OpenFolderNoLinks(slash == 0 ? Bytes("/") : path.substr(0, slash), folder)) {
        return OpenFollowing(Folder(std::move(folder)), last, access, links);
      }
    }
    OpenedFile where = ResolveFolder(Folder(), path, links);
    if (where.status != Status::Ok) return where;
    return OpenFollowing(std::move(where.folder), std::move(where.name), access, links);
  } catch (...) {
    return Failed(OpenedFile(), os::ErrorOf(Cause::NoMemory));
  }
}

OpenedFile OpenIn(os::HandleView folder, const Bytes& name, bool handleOnly) noexcept {
  try {
    OpenedFile file;
    file.folder = Folder(folder);
    file.folderFound = true;
    file.name = name;
    os::Handle opened;
    const os::Error error = os::Open(file.folder.get(), name, handleOnly ? os::Access::Handle : os::Access::Read,
                                     opened, file.info);
    if (!opened.valid()) {
      if (os::CauseOf(error) != Cause::Link) return Failed(std::move(file), error);
      file.status = Status::SymbolicLink;
      file.error = error;
      return file;
    }
    file.fd = std::move(opened);
    if (error) return Failed(std::move(file), error);
    // A bare handle opens the link itself.
    if (file.info.kind == os::Kind::Link) {
      file.fd = os::Handle();
      file.status = Status::SymbolicLink;
      file.error = os::ErrorOf(Cause::Link);
      return file;
    }
    file.status = Status::Ok;
    file.readable = !handleOnly;
    return file;
  } catch (...) {
    return Failed(OpenedFile(), os::ErrorOf(Cause::NoMemory));
  }
}

namespace {

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

}  // namespace

OpenedFile OpenNearestFolder(const Bytes& path, std::vector<Bytes>& missing) noexcept {
  try {
    missing.clear();
    std::size_t end = path.size();
    for (;;) {
      // The path up to end, less its trailing separators ("/" stays).
      while (end > 1 && IsSeparator(path[end - 1])) --end;
      Bytes prefix = end == 0 ? Bytes(".") : path.substr(0, end);
#ifdef _WIN32
      if (prefix.size() == 2 && prefix[1] == ':') prefix += '/';  // the drive's root, not its working folder
#endif
      OpenedFile found = OpenPath(prefix, /*handleOnly=*/true);
      if (found.status == Status::Ok && found.info.kind != os::Kind::Folder) {
        return Failed(std::move(found), os::ErrorOf(Cause::NotFolder));
      }
      if (found.status != Status::Missing || end == 0 || (end == 1 && IsSeparator(path[0]))) return found;
      std::size_t start = end;
      while (start > 0 && !IsSeparator(path[start - 1])) --start;
      missing.insert(missing.begin(), path.substr(start, end - start));
      end = start;
    }
  } catch (...) {
    return Failed(OpenedFile(), os::ErrorOf(Cause::NoMemory));
  }
}

OpenedFile MakeFolders(OpenedFile folder, const std::vector<Bytes>& names, std::uint32_t mode,
                       bool& made) noexcept {
  made = false;
  try {
    for (const Bytes& name : names) {
      made = false;
      if (name != "." && name != "..") {
        const os::Error error = os::MakeFolderIn(folder.fd, name, mode);
        if (error && os::CauseOf(error) != Cause::Exists) return Failed(std::move(folder), error);
        made = !error;
      }
      os::Handle next;
      os::Info info;
      const os::Error error = os::Open(folder.fd, name, os::Access::Folder, next, info);
      if (error) return Failed(std::move(folder), error);
      if (info.kind != os::Kind::Folder) return Failed(std::move(folder), os::ErrorOf(Cause::NotFolder));
      folder.fd = std::move(next);
      folder.info = info;
    }
    folder.status = Status::Ok;
    return folder;
  } catch (...) {
    return Failed(OpenedFile(), os::ErrorOf(Cause::NoMemory));
  }
}

const char* const kSymbolicLinkReason = "is a symbolic link";
const char* const kOwnerDiffersReason = "symbolic link not followed: owner differs";

std::string Result::Reason() const {
  switch (status) {
    case Status::SymbolicLink: return kSymbolicLinkReason;
    case Status::OwnerDiffers: return kOwnerDiffersReason;
    case Status::NotRegular: return error ? SystemReason(error.code) : kNotRegularReason;
    default: return SystemReason(error.code);
  }
}

Block::~Block() { Reset(); }

Block::Block(Block&& other) noexcept
    : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

Block& Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

namespace {

// Blocks below this size are kept for the next file (see gSpare).
constexpr std::size_t kLargeBlock = std::size_t{8} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The largest small block freed so far, kept for the next file: a run over
// many files takes its page faults once, not for every file again.
struct SpareBlock {
  char* data = nullptr;
  std::size_t size = 0;
  ~SpareBlock() {
    if (data != nullptr) os::Free(data, size);
  }
};
thread_local SpareBlock gSpare;

// MinGW-w64 frees a thread's thread_local storage before that storage's
// destructors run at the thread's end: the spare's destructor would then
// free whatever the freed storage held, a heap's own memory among others.
// There no thread keeps a spare.
#ifdef _WIN32
constexpr bool kKeepSpare = false;
#else
constexpr bool kKeepSpare = true;
#endif

}  // namespace

void Block::Reset() noexcept {
  if (data_ == nullptr) return;
  if (kKeepSpare && size_ <= kLargeBlock && size_ > gSpare.size) {
    std::swap(data_, gSpare.data);
    std::swap(size_, gSpare.size);
  }
  if (data_ != nullptr) os::Free(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

Block Block::Allocate(std::size_t size) noexcept {
  Block block;
  if (kKeepSpare && size < kLargeBlock && gSpare.size >= size && gSpare.data != nullptr) {
    std::swap(block.data_, gSpare.data);
    std::swap(block.size_, gSpare.size);
    return block;
  }
  // Every small block as large as a small block may be, as it will be kept
  // for reuse: memory is taken only where it is touched, so a run whose pages
  // grow takes each huge page once instead of a new, larger block (every
  // huge page of it cleared again) at each step. The system's own memory, on
  // huge page boundaries where it has them.
  const std::size_t wanted = size < kLargeBlock ? kLargeBlock : size;
  const std::size_t bytes = wanted == 0 ? kHugePage : wanted;
  block.data_ = static_cast<char*>(os::Allocate(bytes));
  if (block.data_ != nullptr) block.size_ = bytes;
  return block;
}

namespace {

ReadResult Failure(Status status, os::Error error) {
  ReadResult result;
  result.status = status;
  result.error = error;
  return result;
}

}  // namespace

ReadResult ReadWholeFile(const Bytes& path, bool headroom) noexcept {
  // Read-only and non-blocking: a FIFO or device swapped in is never used
  // as a page, as the handle's own info tells before any read.
  os::Handle file;
  os::Info info;
  const os::Error error = os::Open(os::WorkingFolder(), path, os::Access::ReadFollowing, file, info);
  if (!file.valid()) return Failure(StatusOf(error) == Status::Missing ? Status::Missing : Status::Failed, error);
  if (error) return Failure(Status::Failed, error);
  return ReadOpened(file, info, headroom, false);
}

ReadResult ReadOpened(os::HandleView file, const os::Info& info, bool headroom, bool stopAtNul,
                      bool roomBeside, ProgressSink* progress) noexcept {
  try {
    if (info.kind != os::Kind::Regular) {
      return Failure(Status::NotRegular, info.kind == os::Kind::Folder ? os::ErrorOf(Cause::IsFolder) : os::Error());
    }

    const auto reported = static_cast<std::uint64_t>(info.size);
    if (reported > std::numeric_limits<std::size_t>::max() / 2) {
      return Failure(Status::Failed, os::ErrorOf(Cause::NoMemory));
    }
    ReadResult result;
    result.status = Status::Ok;
    result.identity = IdentityOf(info);
    const auto size = static_cast<std::size_t>(reported);
    // Half a page off: output a whole number of pages behind its input would
    // make the processor take every store for a clash with the next load.
    result.headroom = headroom ? (64 << 10) + 2048 : 0;
    if (headroom && roomBeside && size < kLargeBlock) {
      const std::size_t pages = (size + 256 + 4095) & ~std::size_t{4095};
      result.headroom = std::max(result.headroom, pages + 2048);
    }
    result.block = Block::Allocate(result.headroom + size);
    if (result.block.get() == nullptr && result.headroom > 0) {
      result.headroom = 0;
      result.block = Block::Allocate(size);
    }
    if (result.block.get() == nullptr) {
      return Failure(Status::Failed, os::ErrorOf(Cause::NoMemory));
    }
    result.data = result.block.get() + result.headroom;

    // Big files come in pieces, each looked at for a NUL before the next is
    // read; a small one is read at once and its NUL found by the compressor.
    constexpr std::size_t kPiece = std::size_t{16} << 20;
    // A small file is read at once and tells nobody.
    if (size <= ProgressSink::kProgressBytes) progress = nullptr;
    const std::size_t step = progress != nullptr ? ProgressSink::kProgressBytes : stopAtNul ? kPiece : size;
    std::size_t done = 0;
    while (done < size) {
      const std::size_t want = std::min(step, size - done);
      std::size_t got = 0;
      if (const os::Error error = os::Read(file, result.data + done, want, got)) {
        return Failure(Status::Failed, error);
      }
      if (got == 0) break;  // it shrank meanwhile: keep what there was
      const std::size_t from = done;
      done += got;
      if (stopAtNul && size > kPiece && std::memchr(result.data + from, '\0', got) != nullptr) {
        result.hasNul = true;
        break;
      }
      if (progress != nullptr) progress->Read(static_cast<std::int64_t>(done), static_cast<std::int64_t>(size));
    }
    result.size = done;
    return result;
  } catch (...) {
    return Failure(Status::Failed, os::ErrorOf(Cause::NoMemory));
  }
}

void ThrowReadError(const Bytes& path, const ReadResult& result) {
  throw FileOpenError(path, result.Reason());
}

}  // namespace quillet::detail
