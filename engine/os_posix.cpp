// The engine's door to POSIX systems (Linux first; other systems take the
// plain forms where Linux has its own calls).
#include "engine/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quillet::os {

static_assert(kMaxPath == PATH_MAX && kMaxName == NAME_MAX);

namespace {

#ifdef O_PATH
constexpr int kPathOnly = O_PATH;
#else
constexpr int kPathOnly = O_RDONLY;
#endif
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kFolderFlags = kPathOnly | O_DIRECTORY | O_CLOEXEC;

Error Failed() { return Error{errno != 0 ? errno : EIO}; }

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Info InfoOf(const struct stat& st) {
  Info info;
  if (S_ISREG(st.st_mode)) {
    info.kind = Kind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = Kind::Folder;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = Kind::Link;
  } else if (S_ISFIFO(st.st_mode)) {
    info.kind = Kind::Pipe;
  } else {
    info.kind = Kind::Other;
  }
  info.size = static_cast<ByteCount>(st.st_size);
  info.links = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(st.st_nlink, std::numeric_limits<std::uint32_t>::max()));
  info.readOnly = (st.st_mode & 0222) == 0;
  info.volume = static_cast<std::uint64_t>(st.st_dev);
  info.file = static_cast<std::uint64_t>(st.st_ino);
#ifdef __APPLE__
  info.written = Nanoseconds(st.st_mtimespec);
  info.changed = Nanoseconds(st.st_ctimespec);
#else
  info.written = Nanoseconds(st.st_mtim);
  info.changed = Nanoseconds(st.st_ctim);
#endif
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.owner = st.st_uid;
  info.group = st.st_gid;
  return info;
}

Error Stat(int fd, Info& info) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Failed();
  info = InfoOf(st);
  return {};
}

// The open file itself, named through /proc: the page's name is never
// looked up again.
std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

Handle::~Handle() {
  if (native_ >= 0) close(native_);
}

Handle::Handle(Handle&& other) noexcept : native_(other.native_) { other.native_ = -1; }

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) close(native_);
    native_ = other.native_;
    other.native_ = -1;
  }
  return *this;
}

bool HandleView::valid() const { return native_ >= 0; }

std::string Reason(Error error) {
  char buffer[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // The GNU strerror_r returns its text, which may or may not be in buffer.
  std::string reason = strerror_r(error.code, buffer, sizeof buffer);
#else
  std::string reason = strerror_r(error.code, buffer, sizeof buffer) == 0
                           ? std::string(buffer)
                           : "Unknown error " + std::to_string(error.code);
#endif
  while (!reason.empty()) {
    const auto last = static_cast<unsigned char>(reason.back());
    if (last <= ' ' || last == '.' || last == 127) {
      reason.pop_back();
    } else {
      break;
    }
  }
  return reason;
}

Bytes FullPath(const Bytes& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return path;  // the working folder is gone
    buffer.resize(buffer.size() * 2);
  }
  Bytes full = buffer.data();
  if (path.empty()) return full;
  if (full.empty() || full.back() != '/') full += '/';
  full += path;
  return full;
}

Cause CauseOf(Error error) {
  switch (error.code) {
    case ENOENT: return Cause::Missing;
    case ENOTDIR: return Cause::NotFolder;
    case ELOOP: return Cause::Link;
    case EEXIST: return Cause::Exists;
    case EACCES:
    case EPERM:
    case EROFS: return Cause::Denied;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP: return Cause::Unsupported;
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP: return Cause::Unsupported;
#endif
    case EISDIR: return Cause::IsFolder;
    case ENAMETOOLONG: return Cause::NameTooLong;
    case ENOMEM: return Cause::NoMemory;
    case EIO: return Cause::InOut;
    case EFBIG: return Cause::TooLarge;
    case EAGAIN: return Cause::Busy;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return Cause::Busy;
#endif
    default: return Cause::Other;
  }
}

Error ErrorOf(Cause cause) {
  switch (cause) {
    case Cause::Missing: return Error{ENOENT};
    case Cause::NotFolder: return Error{ENOTDIR};
    case Cause::Link: return Error{ELOOP};
    case Cause::Exists: return Error{EEXIST};
    case Cause::Denied: return Error{EACCES};
    case Cause::Unsupported: return Error{EOPNOTSUPP};
    case Cause::IsFolder: return Error{EISDIR};
    case Cause::NameTooLong: return Error{ENAMETOOLONG};
    case Cause::NoMemory: return Error{ENOMEM};
    case Cause::InOut: return Error{EIO};
    case Cause::TooLarge: return Error{EFBIG};
    case Cause::Busy: return Error{EAGAIN};
    case Cause::Other: break;
  }
  return Error{EIO};
}

HandleView WorkingFolder() { return HandleView(AT_FDCWD); }

Error OpenFolder(const Bytes& path, Handle& folder) {
  const int fd = open(path.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd < 0) return Failed();
  folder = Handle(fd);
  return {};
}

Error OpenFolderNoLinks(const Bytes& path, Handle& folder) {
#if defined(__linux__) && defined(SYS_openat2)
  open_how how{};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0) return Failed();
  folder = Handle(static_cast<int>(fd));
  return {};
#else
  (void)path;
  (void)folder;
  return Error{ENOSYS};
#endif
}

Error Look(HandleView folder, const Bytes& name, Info& info) {
  struct stat st {};
  if (fstatat(folder.native(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const Error error = Failed();
    info = Info();
    return error;
  }
  info = InfoOf(st);
  return {};
}

Error Open(HandleView folder, const Bytes& name, Access access, Handle& file, Info& info) {
  int flags = kReadFlags;
  switch (access) {
    case Access::Read: flags = kReadFlags | O_NOFOLLOW; break;
    case Access::Handle: flags = kPathOnly | O_CLOEXEC | O_NOFOLLOW; break;
    case Access::Folder: flags = kFolderFlags | O_NOFOLLOW; break;
    case Access::ReadFollowing: flags = kReadFlags; break;
  }
  const int fd = openat(folder.native(), name.c_str(), flags);
  if (fd < 0) return Failed();
  file = Handle(fd);
  return Stat(fd, info);
}

Error ReadLink(HandleView link, Bytes& target) {
  char buffer[PATH_MAX + 1];
  const ssize_t length = readlinkat(link.native(), "", buffer, sizeof buffer);
  if (length < 0) return Failed();
  if (static_cast<std::size_t>(length) >= sizeof buffer) return Error{ENAMETOOLONG};
  target.assign(buffer, static_cast<std::size_t>(length));
  return {};
}

bool OwnerTrusted(std::uint64_t owner) { return owner == 0 || owner == geteuid(); }

Error GetInfo(HandleView file, Info& info) { return Stat(file.native(), info); }

Error Read(HandleView file, char* data, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t n = read(file.native(), data, size);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno != EINTR) return Failed();
  }
}

Error ReadAt(HandleView file, char* data, std::size_t size, ByteCount at, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = pread(file.native(), data + got, size - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

Error Position(HandleView file, ByteCount& at) {
  const off_t now = lseek(file.native(), 0, SEEK_CUR);
  if (now < 0) return Failed();
  at = static_cast<ByteCount>(now);
  return {};
}

Error MoveTo(HandleView file, ByteCount at) {
  if (lseek(file.native(), static_cast<off_t>(at), SEEK_SET) < 0) return Failed();
  return {};
}

Error WritesAtEnd(HandleView file, bool& atEnd) {
  const int flags = fcntl(file.native(), F_GETFL);
  if (flags < 0) return Failed();
  atEnd = (flags & O_APPEND) != 0;
  return {};
}

Error WriteAll(HandleView file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(file.native(), data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return Failed();
    }
    if (put == 0) return Error{EIO};  // the medium took nothing and said nothing
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

Error Truncate(HandleView file, ByteCount size) {
  if (ftruncate(file.native(), static_cast<off_t>(size)) != 0) return Failed();
  return {};
}

Error MayWrite(HandleView folder, const Bytes& name) {
  if (faccessat(folder.native(), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return Failed();
  }
  return {};
}

namespace {

Error Create(HandleView folder, const Bytes& name, mode_t mode, Handle& file) {
  const int fd = openat(folder.native(), name.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return Failed();
  file = Handle(fd);
  return {};
}

// The names of the extended attributes of a file (none when it has none or
// the filesystem keeps none). A handle that cannot be asked itself (O_PATH)
// is asked by its /proc name.
std::vector<std::string> XattrNames(int fd, const std::string& byName) {
  std::vector<std::string> names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = byName.empty() ? flistxattr(fd, nullptr, 0) : listxattr(byName.c_str(), nullptr, 0);
    if (size <= 0) return names;
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = byName.empty() ? flistxattr(fd, list.data(), list.size())
                                       : listxattr(byName.c_str(), list.data(), list.size());
    if (got < 0) {
      if (errno == ERANGE) continue;  // it grew in between
      return names;
    }
    std::size_t start = 0;
    const auto end = static_cast<std::size_t>(got);
    while (start < end) {
      const std::size_t stop = list.find('\0', start);
      const std::size_t last = stop == std::string::npos ? end : stop;
      if (last > start) names.push_back(list.substr(start, last - start));
      start = last + 1;
    }
    return names;
  }
  return names;
}

// Extended attributes (ACLs among them) of the original onto the copy, and
// none that the original lacks (a folder's default ACL, say). Best effort:
// a filesystem or a user that cannot keep them is no failure.
void CopyXattrs(int originalFd, int copyFd, NewFileFacts* facts) {
  std::string byName;
  std::vector<std::string> names = XattrNames(originalFd, byName);
  if (names.empty() && errno == EBADF) {  // an O_PATH handle
    byName = ProcName(originalFd);
    names = XattrNames(-1, byName);
  }
  for (const std::string& name : names) {
    auto get = [&](void* value, std::size_t size) {
      return byName.empty() ? fgetxattr(originalFd, name.c_str(), value, size)
                            : getxattr(byName.c_str(), name.c_str(), value, size);
    };
    const ssize_t size = get(nullptr, 0);
    if (size < 0) continue;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = get(value.data(), value.size());
    if (got < 0) continue;
    fsetxattr(copyFd, name.c_str(), value.data(), static_cast<std::size_t>(got), 0);
  }
  // Where new files are known to come bare, the copy holds what was set.
  if (facts != nullptr && facts->bare) return;
  const std::vector<std::string> own = XattrNames(copyFd, std::string());
  if (facts != nullptr && names.empty() && own.empty()) facts->bare = true;
  for (const std::string& name : own) {
    bool kept = false;
    for (const std::string& wanted : names) kept = kept || wanted == name;
    if (!kept) fremovexattr(copyFd, name.c_str());
  }
}

}  // namespace

Error CreateTemp(HandleView folder, const Bytes& name, Handle& file) {
  return Create(folder, name, 0600, file);
}

Error CreateNew(HandleView folder, const Bytes& name, Handle& file) {
  // The usual 0666 less umask, and the folder's default ACL.
  return Create(folder, name, 0666, file);
}

Error CopyMetadata(HandleView original, const Info& known, HandleView copy, NewFileFacts* facts) {
  const int fd = copy.native();
  struct stat mine {};
  bool seen = false;
  if (facts != nullptr && facts->ownerKnown) {
    mine.st_uid = static_cast<uid_t>(facts->owner);
    mine.st_gid = static_cast<gid_t>(facts->group);
    seen = true;
  } else if (fstat(fd, &mine) == 0) {
    seen = true;
    if (facts != nullptr) {
      facts->ownerKnown = true;
      facts->owner = mine.st_uid;
      facts->group = mine.st_gid;
    }
  }
  if (seen && (mine.st_uid != known.owner || mine.st_gid != known.group)) {
    const auto uid = static_cast<uid_t>(known.owner);
    const auto gid = static_cast<gid_t>(known.group);
    if (fchown(fd, uid, gid) != 0) {
      // Not allowed to give it away: keep at least the group if we may.
      if (fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
        // Best effort: the file is then ours, as any new file would be.
      }
    }
  }
  errno = 0;
  CopyXattrs(original.native(), fd, facts);
  // Without the original's permissions the copy must not take its place.
  if (fchmod(fd, static_cast<mode_t>(known.mode & 07777)) != 0) return Failed();
  return {};
}

Error CopyContent(HandleView from, HandleView to, ByteCount size) {
  const int in = from.native();
  const int out = to.native();
  const auto total = static_cast<off_t>(size);
  off_t done = 0, put = 0;
#ifdef __linux__
  while (done < total) {
    // In the kernel where it can.
    const ssize_t moved = copy_file_range(in, &done, out, &put, static_cast<std::size_t>(total - done), 0);
    if (moved > 0) continue;
    if (moved == 0) return Error{EIO};  // it shrank under us
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Failed();
    break;  // not between these two: a plain loop
  }
#endif
  char buffer[1 << 16];
  while (done < total) {
    const ssize_t got =
        pread(in, buffer, static_cast<std::size_t>(std::min<off_t>(sizeof buffer, total - done)), done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failed();
    if (got == 0) return Error{EIO};
    for (ssize_t written = 0; written < got;) {
      const ssize_t n = pwrite(out, buffer + written, static_cast<std::size_t>(got - written), put);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failed();
      if (n == 0) return Error{EIO};
      written += n;
      put += n;
    }
    done += got;
  }
  return {};
}

Error ReplaceHeld(HandleView folder, const Bytes& from, const Bytes& to, Handle&, Handle&) {
  if (renameat(folder.native(), from.c_str(), folder.native(), to.c_str()) != 0) return Failed();
  return {};
}

Error Remove(HandleView folder, const Bytes& name) {
  if (unlinkat(folder.native(), name.c_str(), 0) != 0) return Failed();
  return {};
}

Error HoldOff(HandleView, const Bytes&, HandleView, Handle&) {
  // Here the lease (TakeLease) does this, on the page's own handle.
  return Error{EOPNOTSUPP};
}

namespace {

Kind KindOfEntry(HandleView folder, const Bytes& name, unsigned char type) {
  switch (type) {
    case DT_REG: return Kind::Regular;
    case DT_DIR: return Kind::Folder;
    case DT_LNK: return Kind::Link;
    case DT_FIFO: return Kind::Pipe;
    case DT_UNKNOWN: {
      Info info;
      return Look(folder, name, info) ? Kind::Missing : info.kind;
    }
    default: return Kind::Other;
  }
}

// Every entry of the folder open for reading as fd, from its start.
Error ListOpen(int fd, HandleView folder, std::vector<FolderEntry>& entries) {
  entries.clear();
#ifdef __linux__
  // Straight from the system: a directory stream would ask about the
  // handle three more times.
  alignas(8) char buffer[32768];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failed();
    if (got == 0) return {};
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      Bytes name = entry->d_name;
      if (name == "." || name == "..") continue;
      const Kind kind = KindOfEntry(folder, name, entry->d_type);
      entries.push_back(FolderEntry{std::move(name), kind, entry->d_ino});
    }
  }
#else
  const int own = dup(fd);
  if (own < 0) return Failed();
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    const Error error = Failed();
    close(own);
    return error;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const Bytes name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(FolderEntry{name, KindOfEntry(folder, name, entry->d_type), entry->d_ino});
  }
  const Error error{errno};
  closedir(dir);
  return error;
#endif
}

}  // namespace

Error ReadFolder(HandleView folder, std::vector<FolderEntry>& entries) {
  // A handle of its own: the caller's may be one that cannot be read, and
  // its position is the caller's.
  const Handle listing(openat(folder.native(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return Failed();
  return ListOpen(listing.native(), folder, entries);
}

Error ListFolder(HandleView parent, const Bytes& name, Handle& folder, std::vector<FolderEntry>& entries) {
  const int fd = openat(parent.native(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Failed();
  folder = Handle(fd);
  return ListOpen(folder.native(), folder, entries);
}

// On a huge page boundary, where the system can back the block with huge
// pages: one page fault per 2 MB instead of one per 4 KB.
void* Allocate(std::size_t size) noexcept {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  void* p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > base) munmap(p, aligned - base);
  if (base + kHugePage > aligned) munmap(reinterpret_cast<void*>(aligned + size), base + kHugePage - aligned);
  PreferHugePages(reinterpret_cast<void*>(aligned), size);
  return reinterpret_cast<void*>(aligned);
}

void Free(void* block, std::size_t size) noexcept {
  if (block != nullptr) munmap(block, size);
}

int TerminalColumns() {
  if (isatty(STDERR_FILENO) == 0) return 0;
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

Error Reopen(HandleView file, Handle& writable) {
  const int fd = open(ProcName(file.native()).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed();
  writable = Handle(fd);
  return {};
}

Error ReopenRead(HandleView file, Handle& readable, Info& info) {
  const int fd = open(ProcName(file.native()).c_str(), kReadFlags);
  if (fd < 0) return Failed();
  readable = Handle(fd);
  return Stat(fd, info);
}

Error Close(Handle& file) {
  const int fd = file.release();
  if (fd >= 0 && close(fd) != 0) return Failed();
  return {};
}

Error Flush(HandleView file) {
  if (fsync(file.native()) != 0) return Failed();
  return {};
}

Error SetWritten(HandleView file, std::int64_t written) {
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  // Floor division: a time before 1970 keeps its nanoseconds positive.
  std::int64_t seconds = written / 1000000000;
  std::int64_t nanoseconds = written % 1000000000;
  if (nanoseconds < 0) {
    --seconds;
    nanoseconds += 1000000000;
  }
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  if (futimens(file.native(), times) != 0) return Failed();
  return {};
}

Error CreateUnnamed(HandleView folder, std::uint32_t mode, Handle& file) {
#ifdef O_TMPFILE
  const int fd = openat(folder.native(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Failed();
  file = Handle(fd);
  return {};
#else
  (void)folder;
  (void)mode;
  (void)file;
  return Error{EOPNOTSUPP};
#endif
}

Error LinkUnnamed(HandleView file, HandleView folder, const Bytes& name) {
  // By its handle where the kernel lets anyone do so (since 6.10), which
  // spares the lookup through /proc; older ones answer ENOENT.
  if (linkat(file.native(), "", folder.native(), name.c_str(), AT_EMPTY_PATH) == 0) return {};
  if (errno != ENOENT) return Failed();
  if (linkat(AT_FDCWD, ProcName(file.native()).c_str(), folder.native(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return Failed();
  }
  return {};
}

Error SetNewFileMode(HandleView file, std::uint32_t mode, bool madeWithMode, NewFileFacts* facts) {
  const int fd = file.native();
  static const char* const kAccessAcl = "system.posix_acl_access";
  const auto none = [](int code) { return code == ENODATA || code == EOPNOTSUPP || code == ENOTSUP; };
  bool acl = true;
  if (facts != nullptr && facts->aclKnown) {
    acl = facts->acl;
  } else {
    acl = !(fgetxattr(fd, kAccessAcl, nullptr, 0) < 0 && none(errno));
    if (facts != nullptr) {
      facts->aclKnown = true;
      facts->acl = acl;
    }
  }
  if (acl && fremovexattr(fd, kAccessAcl) != 0 && !none(errno)) return Failed();
  // Without an ACL the mode given at creation held, less the umask; with
  // one, the ACL's entries took the umask's place.
  if ((acl || !madeWithMode) && fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return Failed();
  return {};
}

bool OwnedByUs(std::uint64_t owner) { return owner == geteuid(); }

Error CopyIntoEmpty(HandleView from, HandleView to, ByteCount size) {
#if defined(__linux__) && defined(SEEK_DATA)
  const int in = from.native();
  const int out = to.native();
  const auto total = static_cast<off_t>(size);
  bool plain = false;  // holes not to be had here: all of it as data
  for (off_t at = 0; at < total && !plain;) {
    const off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    const off_t hole = data < 0 ? -1 : lseek(in, data, SEEK_HOLE);
    if (hole < 0) {
      plain = true;
      break;
    }
    if (data >= total) break;
    const off_t end = std::min(hole, total);
    for (off_t done = data, put = data; done < end;) {
      const ssize_t moved = copy_file_range(in, &done, out, &put, static_cast<std::size_t>(end - done), 0);
      if (moved > 0) continue;
      if (moved == 0) return Error{EIO};  // it shrank under us
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Failed();
      plain = true;
      break;
    }
    at = end;
  }
  if (!plain) {
    // A hole at the end is no sign of the file's size: ask, as CopyContent
    // fails on a file that holds fewer bytes.
    struct stat st {};
    if (fstat(in, &st) != 0) return Failed();
    if (st.st_size < total) return Error{EIO};
    if (ftruncate(out, total) != 0) return Failed();
    return {};
  }
#endif
  return CopyContent(from, to, size);
}

Error Exchange(HandleView folder, const Bytes& a, const Bytes& b) {
#ifdef RENAME_EXCHANGE
  if (renameat2(folder.native(), a.c_str(), folder.native(), b.c_str(), RENAME_EXCHANGE) != 0) return Failed();
  return {};
#else
  (void)folder;
  (void)a;
  (void)b;
  return Error{EOPNOTSUPP};
#endif
}

void StartWriteback(HandleView file) {
#ifdef SYNC_FILE_RANGE_WRITE
  sync_file_range(file.native(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
#endif
}

Error TakeLease(HandleView page) {
#ifdef F_SETLEASE
  if (fcntl(page.native(), F_SETLEASE, F_WRLCK) != 0) return Failed();
  return {};
#else
  (void)page;
  return Error{EOPNOTSUPP};
#endif
}

bool LeaseBreaking(HandleView page) {
#ifdef F_GETLEASE
  return fcntl(page.native(), F_GETLEASE) != F_WRLCK;
#else
  (void)page;
  return false;
#endif
}

void DropLease(HandleView page) {
#ifdef F_SETLEASE
  fcntl(page.native(), F_SETLEASE, F_UNLCK);
#else
  (void)page;
#endif
}

Bytes UserCacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && *cache == '/') return cache;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return {};
  return Bytes(home) + "/.cache";
}

Bytes UserStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return state;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return {};
  return Bytes(home) + "/.local/state";
}

Error RemoveFolder(HandleView folder, const Bytes& name) {
  if (unlinkat(folder.native(), name.c_str(), AT_REMOVEDIR) != 0) return Failed();
  return {};
}

bool OursAlone(const Info& info) { return info.owner == geteuid() && (info.mode & 022) == 0; }

std::vector<Bytes> TemporaryFolders() {
  std::vector<Bytes> folders;
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp == '/') folders.emplace_back(tmp);
  folders.emplace_back("/tmp");
  return folders;
}

static_assert(sizeof(sigset_t) <= sizeof(HeldSignals::before));

namespace {

// Where the program handles the stop signals itself (OnStopRequest), holding
// them needs no system call: the handler is called through Relay, which
// keeps a signal that comes during a hold for its end, as the kernel keeps
// a blocked one pending (each kind once, the lowest number first), so a
// page written pays no system call for its hold. The count of holds is the
// process's: any thread may be in one, and the signal may come on any
// thread, so the handler runs only once no thread holds.
constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM};
void (*gStopHandler)(int) = nullptr;
std::atomic<int> gHolding{0};
std::atomic<int> gWaiting[3] = {0, 0, 0};
// Set by ExitNow: no new hold starts, so that the holds open drain and the
// program ends between them.
std::atomic<bool> gEnding{false};
constexpr int kClosed = -(1 << 30);  // gHolding once the program ends
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Calls the handler for each kept signal that no other thread took first.
void RelayWaiting() {
  for (int i = 0; i < 3; ++i) {
    if (gWaiting[i].exchange(0) != 0) gStopHandler(kStopSignals[i]);
  }
}

extern "C" void Relay(int signal) {
  for (int i = 0; i < 3; ++i) {
    if (kStopSignals[i] != signal) continue;
    if (gHolding.load() != 0) {
      gWaiting[i].store(1);
      // The last hold may have ended between the look and the store.
      if (gHolding.load() == 0) RelayWaiting();
      return;
    }
  }
  gStopHandler(signal);
}

}  // namespace

void HoldStopSignals(HeldSignals& held) noexcept {
  if (gStopHandler != nullptr) {
    int count = gHolding.load();
    for (;;) {
      // The program is ending on another thread: wait for the end there
      // rather than start what the end would cut.
      if (count < 0 || gEnding.load()) {
        for (;;) pause();
      }
      if (gHolding.compare_exchange_weak(count, count + 1)) break;
    }
    held.relayed = true;
    held.active = true;
    return;
  }
  sigset_t stop;
  sigemptyset(&stop);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, signal);
  sigset_t before;
  sigemptyset(&before);
  held.active = pthread_sigmask(SIG_BLOCK, &stop, &before) == 0;
  std::memcpy(held.before, &before, sizeof before);
}

void ReleaseStopSignals(HeldSignals& held) noexcept {
  if (!held.active) return;
  if (held.relayed) {
    held.active = false;
    held.relayed = false;
    if (gHolding.fetch_sub(1) != 1) return;
    RelayWaiting();
    return;
  }
  sigset_t before;
  std::memcpy(&before, held.before, sizeof before);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  held.active = false;
}

void IgnoreWriteSignals() noexcept {
  // Past a file size limit the write then fails with EFBIG and the page is
  // left whole; a lease holder asks for the lease's state instead of SIGIO.
  static const bool done = [] {
    for (const int signal : {SIGXFSZ, SIGIO}) {
      struct sigaction now {};
      if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) std::signal(signal, SIG_IGN);
    }
    return true;
  }();
  (void)done;
}

void PreferHugePages(void* block, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  // Only the whole pages inside the block; a hint, so failure is no matter.
  const std::uintptr_t page = 1 << 12;
  const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

NativeHandle StandardInput() { return STDIN_FILENO; }
NativeHandle StandardOutput() { return STDOUT_FILENO; }
NativeHandle StandardError() { return STDERR_FILENO; }
bool IsTerminal(NativeHandle handle) { return isatty(handle) == 1; }

bool TakesEscapeCodes(NativeHandle handle) {
  if (!IsTerminal(handle)) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

bool WriteToConsole(NativeHandle, BytesView) { return false; }

bool WaitForData(HandleView file) {
#ifdef __linux__
  // Opened without waiting, a FIFO reads as ended until its first writer
  // comes; Linux's poll waits for that writer's data or its close. A pipe
  // made by pipe() (as "<(...)" names) has had its writer: it is read as is.
  struct statfs where {};
  if (fstatfs(file.native(), &where) == 0 && where.f_type != PIPEFS_MAGIC) {
    pollfd wait{file.native(), POLLIN, 0};
    if (poll(&wait, 1, -1) < 0 && errno == EINTR) return false;
  }
#endif
  const int flags = fcntl(file.native(), F_GETFL);
  if (flags >= 0) fcntl(file.native(), F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

void OnStopRequest(void (*handler)(int signal)) noexcept {
  gStopHandler = handler;
  struct sigaction action {};
  action.sa_handler = Relay;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void KeepStopSignalsAway() noexcept {
  sigset_t stop;
  sigemptyset(&stop);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, signal);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

std::size_t DescriptorLimit() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

void ExitNow(int status) noexcept {
  // Never while a thread holds: new holds wait, the open ones end.
  gEnding.store(true);
  for (;;) {
    int none = 0;
    if (gHolding.compare_exchange_strong(none, kClosed) || gStopHandler == nullptr) _exit(status);
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

std::uint32_t SetCreationMask(std::uint32_t mask) noexcept {
  return static_cast<std::uint32_t>(umask(static_cast<mode_t>(mask & 0777)));
}


Error MakeFolderIn(HandleView folder, const Bytes& name, std::uint32_t mode) {
  if (mkdirat(folder.native(), name.c_str(), static_cast<mode_t>(mode)) != 0) return Failed();
  return {};
}

}  // namespace quillet::os
