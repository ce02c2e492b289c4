#include "engine/fileio.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "engine/compressor.h"
#include "engine/errors.h"

namespace quillet::detail {

const char* const kNotRegularReason = "Not a regular file";

std::string NotRegularReason(mode_t mode) {
  if (S_ISDIR(mode)) return SystemReason(EISDIR);
  return kNotRegularReason;
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  return id;
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
         a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec &&
         a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Fd::Reset() noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

OpenStatus StatusOf(int err) {
  return err == ENOENT || err == ENOTDIR ? OpenStatus::Missing : OpenStatus::Failed;
}

OpenedFile Failed(OpenedFile file, int err) {
  file.fd.Reset();
  file.status = StatusOf(err);
  file.err = err;
  return file;
}

// The owner rule for a link: ours, root's, or its target's owner's.
bool MayFollow(uid_t linkOwner, uid_t targetOwner) {
  return linkOwner == 0 || linkOwner == geteuid() || linkOwner == targetOwner;
}

OpenedFile ResolveFolder(int start, Fd ownStart, const Bytes& path, int& links);

// Opens name in folder (owned by ownFolder when we opened it) without
// following it; a link found there is followed by the owner rule, checked
// against what was actually opened.
OpenedFile OpenFollowing(int folder, Fd ownFolder, Bytes name, int flags, int& links) {
  OpenedFile file;
  file.folder = folder;
  file.folderFound = true;
  file.ownFolder = std::move(ownFolder);
  file.name = std::move(name);
  const int fd = openat(folder, file.name.c_str(), flags | O_NOFOLLOW);
  if (fd >= 0) {
    file.fd = Fd(fd);
    if (fstat(fd, &file.st) != 0) return Failed(std::move(file), errno);
    // O_PATH opens the link itself.
    if (!S_ISLNK(file.st.st_mode)) {
      file.status = OpenStatus::Ok;
      file.readable = (flags & O_PATH) == 0;
      return file;
    }
  }
  const int err = fd >= 0 ? ELOOP : errno;
  if (err != ELOOP && err != ENOTDIR) return Failed(std::move(file), err);
  const Fd link(fd >= 0 ? std::move(file.fd)
                        : Fd(openat(folder, file.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)));
  struct stat linkSt {};
  if (link.get() < 0 || fstat(link.get(), &linkSt) != 0 || !S_ISLNK(linkSt.st_mode)) {
    return Failed(std::move(file), err);
  }
  if (++links > kMaxLinks) return Failed(std::move(file), ELOOP);
  char buffer[PATH_MAX + 1];
  const ssize_t length = readlinkat(link.get(), "", buffer, sizeof buffer);
  if (length < 0) return Failed(std::move(file), errno);
  if (static_cast<std::size_t>(length) >= sizeof buffer) return Failed(std::move(file), ENAMETOOLONG);
  // Relative targets start at the link's own folder, which stays open.
  OpenedFile where = ResolveFolder(folder, std::move(file.ownFolder), Bytes(buffer, static_cast<std::size_t>(length)), links);
  if (where.status != OpenStatus::Ok) return where;
  OpenedFile target = OpenFollowing(where.folder, std::move(where.ownFolder), std::move(where.name), flags, links);
  if (target.status == OpenStatus::Ok && !MayFollow(linkSt.st_uid, target.st.st_uid)) {
    target.fd.Reset();
    target.status = OpenStatus::OwnerDiffers;
  }
  // Nothing is ever created where a link points.
  if (target.status != OpenStatus::Ok) target.folderFound = false;
  return target;
}

// Opens every folder of path but the last name, each step by OpenFollowing.
// Ok means folder and name are set; fd is not.
OpenedFile ResolveFolder(int start, Fd ownStart, const Bytes& path, int& links) {
  OpenedFile file;
  if (path.empty()) return Failed(std::move(file), ENOENT);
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
  int folder = start;
  Fd own = std::move(ownStart);
  if (path.front() == '/') {
    own = Fd(open("/", kFolderFlags));
    if (own.get() < 0) return Failed(std::move(file), errno);
    folder = own.get();
  }
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    OpenedFile step = OpenFollowing(folder, std::move(own), names[i], kFolderFlags, links);
    if (step.status != OpenStatus::Ok) {
      step.folder = AT_FDCWD;
      step.folderFound = false;
      step.ownFolder.Reset();
      if (step.status == OpenStatus::Missing) step.err = ENOENT;
      return step;
    }
    own = std::move(step.fd);
    folder = own.get();
  }
  file.status = OpenStatus::Ok;
  file.folder = folder;
  file.ownFolder = std::move(own);
  file.name = names.back();
  return file;
}

// The folder of path in one call when no link is on the way.
bool OpenFolderFast(const Bytes& folder, Fd& out) {
  open_how how{};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
  if (fd < 0) return false;
  out = Fd(static_cast<int>(fd));
  return true;
}

}  // namespace

OpenedFile OpenPath(const Bytes& path, bool handleOnly) noexcept {
  const int kReadFlags = handleOnly ? O_PATH | O_CLOEXEC : detail::kReadFlags;
  try {
    int links = 0;
    const std::size_t slash = path.rfind('/');
    if (path.empty()) return Failed(OpenedFile(), ENOENT);
    // As the system takes a path: no longer than PATH_MAX.
    if (path.size() >= PATH_MAX) return Failed(OpenedFile(), ENAMETOOLONG);
    if (slash == Bytes::npos) return OpenFollowing(AT_FDCWD, Fd(), path, kReadFlags, links);
    const Bytes last = path.substr(slash + 1);
    if (!last.empty() && last != "." && last != "..") {
      Fd folder;
      if (OpenFolderFast(slash == 0 ? Bytes("/") : path.substr(0, slash), folder)) {
        const int handle = folder.get();
        return OpenFollowing(handle, std::move(folder), last, kReadFlags, links);
      }
    }
    OpenedFile where = ResolveFolder(AT_FDCWD, Fd(), path, links);
    if (where.status != OpenStatus::Ok) return where;
    return OpenFollowing(where.folder, std::move(where.ownFolder), std::move(where.name), kReadFlags, links);
  } catch (...) {
    return Failed(OpenedFile(), ENOMEM);
  }
}

OpenedFile OpenIn(int folder, const Bytes& name) noexcept {
  try {
    OpenedFile file;
    file.folder = folder;
    file.name = name;
    const int fd = openat(folder, name.c_str(), kReadFlags | O_NOFOLLOW);
    if (fd < 0) {
      const int err = errno;
      if (err != ELOOP) return Failed(std::move(file), err);
      file.status = OpenStatus::SymbolicLink;
      file.err = err;
      return file;
    }
    file.fd = Fd(fd);
    if (fstat(fd, &file.st) != 0) return Failed(std::move(file), errno);
    file.status = OpenStatus::Ok;
    file.readable = true;
    return file;
  } catch (...) {
    return Failed(OpenedFile(), ENOMEM);
  }
}

const char* const kSymbolicLinkReason = "is a symbolic link";
const char* const kOwnerDiffersReason = "symbolic link not followed: owner differs";

std::string OpenReason(const OpenedFile& file) {
  switch (file.status) {
    case OpenStatus::SymbolicLink: return kSymbolicLinkReason;
    case OpenStatus::OwnerDiffers: return kOwnerDiffersReason;
    default: return SystemReason(file.err);
  }
}

int Reopen(int fd, int flags) noexcept {
  char name[40];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return open(name, flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

Block::~Block() { Reset(); }

Block::Block(Block&& other) noexcept
    : data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

Block& Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void Block::Reset() noexcept {
  if (data_ == nullptr) return;
  if (mapped_) {
    munmap(data_, size_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

Block Block::Allocate(std::size_t size) noexcept {
  Block block;
  constexpr std::size_t kLarge = std::size_t{8} << 20;
  if (size >= kLarge) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
      madvise(p, size, MADV_HUGEPAGE);  // fewer page faults; a hint only
#endif
      block.data_ = static_cast<char*>(p);
      block.size_ = size;
      block.mapped_ = true;
      return block;
    }
  }
  block.data_ = new (std::nothrow) char[size == 0 ? 1 : size];
  block.size_ = size;
  return block;
}

namespace {

ReadResult Failure(ReadStatus status, std::string reason) {
  ReadResult result;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

ReadResult ReadWholeFile(const Bytes& path, bool headroom) noexcept {
  // Read-only and non-blocking: a FIFO or device swapped in is never used
  // as a page, as the fstat on the handle tells before any read.
  const Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    return Failure(StatusOf(err) == OpenStatus::Missing ? ReadStatus::Missing : ReadStatus::OpenFailed,
                   SystemReason(err));
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Failure(ReadStatus::OpenFailed, SystemReason(errno));
  return ReadOpened(fd.get(), st, headroom, false);
}

ReadResult ReadOpened(int fd, const struct stat& st, bool headroom, bool stopAtNul,
                      ProgressSink* progress) noexcept {
  try {
    if (!S_ISREG(st.st_mode)) return Failure(ReadStatus::NotRegular, NotRegularReason(st.st_mode));

    const auto reported = static_cast<std::uint64_t>(st.st_size);
    if (reported > std::numeric_limits<std::size_t>::max() / 2) {
      return Failure(ReadStatus::NoMemory, SystemReason(ENOMEM));
    }
    ReadResult result;
    result.identity = IdentityOf(st);
    const auto size = static_cast<std::size_t>(reported);
    // Half a page off: output a whole number of pages behind its input would
    // make the processor take every store for a clash with the next load.
    result.headroom = headroom ? (64 << 10) + 2048 : 0;
    result.block = Block::Allocate(result.headroom + size);
    if (result.block.get() == nullptr && result.headroom > 0) {
      result.headroom = 0;
      result.block = Block::Allocate(size);
    }
    if (result.block.get() == nullptr) return Failure(ReadStatus::NoMemory, SystemReason(ENOMEM));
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
      const ssize_t got = read(fd, result.data + done, want);
      if (got < 0) {
        if (errno == EINTR) continue;
        return Failure(ReadStatus::ReadFailed, SystemReason(errno));
      }
      if (got == 0) break;  // it shrank meanwhile: keep what there was
      const std::size_t from = done;
      done += static_cast<std::size_t>(got);
      if (stopAtNul && size > kPiece &&
          std::memchr(result.data + from, '\0', static_cast<std::size_t>(got)) != nullptr) {
        result.hasNul = true;
        break;
      }
      if (progress != nullptr) progress->Read(static_cast<std::int64_t>(done), static_cast<std::int64_t>(size));
    }
    result.size = done;
    return result;
  } catch (...) {
    return Failure(ReadStatus::NoMemory, SystemReason(ENOMEM));
  }
}

void ThrowReadError(const Bytes& path, const ReadResult& result) {
  throw FileOpenError(path, result.reason);
}

bool WriteAll(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = 0;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace quillet::detail
