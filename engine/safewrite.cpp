#include "engine/safewrite.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/compressor.h"
#include "engine/fileio.h"

namespace quillet {

const char* const kTempMarker = ".quillet-tmp-";

namespace {

using detail::IdentityOf;
using detail::SameIdentity;
using detail::WriteAll;

using detail::Fd;
using detail::OpenedFile;

[[noreturn]] void ThrowChanged(const Bytes& path) {
  throw FileChangedError("File \"" + FullPath(path) + "\" was changed by another program");
}

// The names of the extended attributes of a file ("" list when it has none
// or the filesystem keeps none).
std::vector<std::string> XattrNames(int fd, const char* path) {
  std::vector<std::string> names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = fd >= 0 ? flistxattr(fd, nullptr, 0) : listxattr(path, nullptr, 0);
    if (size <= 0) return names;
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = fd >= 0 ? flistxattr(fd, list.data(), list.size())
                                : listxattr(path, list.data(), list.size());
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

// The open file itself, named through /proc: an O_PATH handle takes no
// xattr call of its own, and the page's name is never looked up again.
std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Extended attributes (ACLs among them) of the original onto the temporary
// file, and none that the original lacks (a folder's default ACL, say).
// A handle open for reading is asked directly, which spares the lookup
// through /proc. Best effort: a filesystem or a user that cannot keep them
// is no failure.
void CopyXattrs(int originalFd, bool readable, int tempFd) {
  const std::string original = readable ? std::string() : ProcName(originalFd);
  const std::vector<std::string> names =
      readable ? XattrNames(originalFd, nullptr) : XattrNames(-1, original.c_str());
  for (const std::string& name : names) {
    auto get = [&](void* value, std::size_t size) {
      return readable ? fgetxattr(originalFd, name.c_str(), value, size)
                      : getxattr(original.c_str(), name.c_str(), value, size);
    };
    const ssize_t size = get(nullptr, 0);
    if (size < 0) continue;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = get(value.data(), value.size());
    if (got < 0) continue;
    fsetxattr(tempFd, name.c_str(), value.data(), static_cast<std::size_t>(got), 0);
  }
  for (const std::string& name : XattrNames(tempFd, nullptr)) {
    bool kept = false;
    for (const std::string& wanted : names) kept = kept || wanted == name;
    if (!kept) fremovexattr(tempFd, name.c_str());
  }
}

std::string RandomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string suffix(6, 'X');
  for (char& c : suffix) c = kChars[pick(engine)];
  return suffix;
}

struct TempFile {
  int folder = AT_FDCWD;
  Bytes name;
  int fd = -1;
};

// Creates "<base>.quillet-tmp-XXXXXX" in folder, base cut to keep the name
// within the filesystem's limit (its end kept when keepEnd). Returns fd -1
// with errno set when the folder takes no new file.
TempFile CreateTemp(int folder, Bytes base, mode_t mode, bool keepEnd = false) {
  const std::size_t room = NAME_MAX - std::char_traits<char>::length(kTempMarker) - 6;
  if (base.size() > room) base = keepEnd ? base.substr(base.size() - room) : base.substr(0, room);
  TempFile temp;
  temp.folder = folder;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp.name = base + kTempMarker + RandomSuffix();
    temp.fd = openat(folder, temp.name.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (temp.fd >= 0 || errno != EEXIST) return temp;
  }
  return temp;
}

void Drop(TempFile& temp) {
  if (temp.fd >= 0) close(temp.fd);
  temp.fd = -1;
  unlinkat(temp.folder, temp.name.c_str(), 0);
}

// A folder of our own for the copy of a page rewritten in place whose own
// folder takes no new file: the user's cache, else the temporary folder.
Fd OpenFolder(const Bytes& path, bool create) {
  if (path.empty() || path.front() != '/') return Fd();
  if (create) mkdir(path.c_str(), 0700);
  return Fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// "/srv/a%b/page.html" becomes "%2Fsrv%2Fa%25b%2Fpage.html": the page's
// whole path, readable, in one name.
Bytes EncodedPath(const Bytes& path) {
  Bytes name;
  for (const char c : FullPath(path)) {
    if (c == '/') {
      name += "%2F";
    } else if (c == '%') {
      name += "%25";
    } else {
      name += c;
    }
  }
  return name;
}

TempFile CreateCopyElsewhere(const Bytes& shown) {
  std::vector<Fd> folders;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache != nullptr && *cache == '/') {
    folders.push_back(OpenFolder(Bytes(cache) + "/quillet", true));
  } else if (home != nullptr && *home == '/') {
    OpenFolder(Bytes(home) + "/.cache", true);
    folders.push_back(OpenFolder(Bytes(home) + "/.cache/quillet", true));
  }
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp == '/') folders.push_back(OpenFolder(tmp, false));
  folders.push_back(OpenFolder("/tmp", false));
  TempFile copy;
  for (Fd& folder : folders) {
    if (folder.get() < 0) continue;
    copy = CreateTemp(folder.get(), EncodedPath(shown), 0600, /*keepEnd=*/true);
    if (copy.fd >= 0) {
      // The folder handle closes here: keep a path-free way to it.
      const int kept = dup(folder.get());
      if (kept < 0) {
        Drop(copy);
        continue;
      }
      copy.folder = kept;
      return copy;
    }
  }
  copy.fd = -1;
  copy.folder = -1;
  return copy;
}

// Copies size bytes from offset 0 of in to offset 0 of out (in the kernel
// where it can). False when any of it could not be copied.
bool CopyContent(int in, int out, off_t size) {
  off_t from = 0, to = 0;
  while (from < size) {
    const ssize_t moved = copy_file_range(in, &from, out, &to, static_cast<std::size_t>(size - from), 0);
    if (moved > 0) continue;
    if (moved == 0) return false;  // it shrank under us
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // Not supported between these two: a plain loop.
    char buffer[1 << 16];
    while (from < size) {
      const ssize_t got = pread(in, buffer, static_cast<std::size_t>(std::min<off_t>(sizeof buffer, size - from)), from);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      for (ssize_t put = 0; put < got;) {
        const ssize_t n = pwrite(out, buffer + put, static_cast<std::size_t>(got - put), to);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += n;
        to += n;
      }
      from += got;
    }
  }
  return true;
}

// WriteAll, telling progress (when given) how far it got: a big file in
// steps, a small one at once and untold.
bool WriteTold(int fd, BytesView data, ProgressSink* progress) {
  if (progress == nullptr || data.size() <= ProgressSink::kProgressBytes) {
    return WriteAll(fd, data.data(), data.size());
  }
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t step = std::min(ProgressSink::kProgressBytes, data.size() - done);
    if (!WriteAll(fd, data.data() + done, step)) return false;
    done += step;
    progress->Written(static_cast<std::int64_t>(done), static_cast<std::int64_t>(data.size()));
  }
  return true;
}

// Overwrites the file through rw from offset 0 and cuts it to data's length.
// Writing over the old bytes before cutting keeps more of the file than
// emptying it first if the write fails. Returns 0 or the errno of the failure.
int Overwrite(int rw, BytesView data, ProgressSink* progress) {
  if (lseek(rw, 0, SEEK_SET) != 0) return errno;
  if (!WriteTold(rw, data, progress)) return errno;
  if (ftruncate(rw, static_cast<off_t>(data.size())) != 0) return errno;
  return 0;
}

// An in-place rewrite cannot be made atomic, so the old content first goes
// to a copy: beside the page (named like every temporary file of ours), or
// where its folder takes no new file, in the user's cache or temporary
// folder under the page's encoded path. The copy is removed once the rewrite
// is done; a kill in between leaves it, so no byte is lost; a failed rewrite
// is undone from it. Without any copy the page is not touched.
// While a temporary file exists or a page is half rewritten, the signals
// that ask a program to stop wait: a handler that ends the program at once
// then never leaves either behind.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
    active_ = pthread_sigmask(SIG_BLOCK, &held, &before_) == 0;
  }
  ~StopSignalsHeld() {
    if (active_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t before_{};
  bool active_ = false;
};

void RewriteInPlace(const OpenedFile& file, const Bytes& shown, BytesView data,
                    const ReplaceOptions& options) {
  // The same inode as was read, opened for writing only now that it is known
  // to be a regular file.
  const StopSignalsHeld held;
  const Fd rw(detail::Reopen(file.fd.get(), O_RDWR));
  if (rw.get() < 0) throw FileCreateError(shown, errno);
  struct stat st {};
  if (fstat(rw.get(), &st) != 0) throw FileCreateError(shown, errno);
  if (!S_ISREG(st.st_mode)) throw FileCreateError(shown, detail::NotRegularReason(st.st_mode));
  if (options.expected && !SameIdentity(IdentityOf(st), *options.expected)) ThrowChanged(shown);

  TempFile copy = CreateTemp(file.folder, file.name, 0600);
  Fd elsewhere;
  if (copy.fd < 0) {
    copy = CreateCopyElsewhere(shown);
    elsewhere = Fd(copy.folder);
    if (copy.fd < 0) throw FileCreateError(shown, "No place for a copy of the old content");
  }
  const bool saved = CopyContent(rw.get(), copy.fd, st.st_size) && fsync(copy.fd) == 0;
  if (!saved) {
    const int err = errno;
    Drop(copy);
    throw FileCreateError(shown, err != 0 ? err : EIO);
  }
  const int err = Overwrite(rw.get(), data, options.progress);
  if (err != 0) {
    // Put the old content back; if even that fails, the copy stays.
    if (CopyContent(copy.fd, rw.get(), st.st_size) && ftruncate(rw.get(), st.st_size) == 0) Drop(copy);
    throw StreamWriteError(err);
  }
  Drop(copy);
}

// Two signals would end the program in the middle of a write: SIGXFSZ past
// a file size limit (the write then fails with EFBIG and the page is left
// whole) and SIGIO, by which the kernel tells a lease holder of a breaking
// open (the lease's state is asked for instead). Ignored unless the program
// has its own use for them.
void IgnoreWriteSignals() {
  static const bool done = [] {
    for (const int signal : {SIGXFSZ, SIGIO}) {
      struct sigaction now {};
      if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) std::signal(signal, SIG_IGN);
    }
    return true;
  }();
  (void)done;
}

// A write lease on the page for the moment of its replacement. Where leases
// are not to be had (neither owner nor CAP_LEASE, a filesystem without
// them), the replacement goes on without one.
class Lease {
 public:
  explicit Lease(int fd) : fd_(fd) {
    if (fd_ < 0) return;
    if (fcntl(fd_, F_SETLEASE, F_WRLCK) == 0) {
      held_ = true;
    } else {
      busy_ = errno == EAGAIN;
      fd_ = -1;
    }
  }
  ~Lease() {
    if (held_) fcntl(fd_, F_SETLEASE, F_UNLCK);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  bool held() const { return held_; }
  bool busy() const { return busy_; }
  // True once another open of the file waits for the lease.
  bool breaking() const { return held_ && fcntl(fd_, F_GETLEASE) != F_WRLCK; }

 private:
  int fd_;
  bool held_ = false;
  bool busy_ = false;
};

[[noreturn]] void ThrowWriteFailed(TempFile& temp) {
  const int err = errno;
  Drop(temp);
  throw StreamWriteError(err);
}

}  // namespace

namespace detail {

void ReplaceOpened(const OpenedFile& file, const Bytes& shown, BytesView data,
                   const ReplaceOptions& options, int writable) {
  IgnoreWriteSignals();
  const bool exists = file.status == detail::OpenStatus::Ok;
  const struct stat& st = file.st;
  if (exists) {
    // Never put a regular file in place of a folder, FIFO or device.
    if (!S_ISREG(st.st_mode)) throw FileCreateError(shown, detail::NotRegularReason(st.st_mode));
    // Read-only for everyone, root included, though the rename would work.
    if ((st.st_mode & 0222) == 0) throw FileCreateError(shown, EACCES);
    if (writable != 0 &&
        faccessat(file.folder, file.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      throw FileCreateError(shown, errno);
    }
    if (options.expected && !SameIdentity(IdentityOf(st), *options.expected)) ThrowChanged(shown);
  } else if (options.expected) {
    ThrowChanged(shown);  // it was there when it was read
  }

  if (exists && st.st_nlink > 1) {
    // A rename would split the links apart; keep them one file.
    RewriteInPlace(file, shown, data, options);
    return;
  }

  // A new file gets the usual 0666 less umask (and the folder's default ACL);
  // a replacement stays private until it has the original's permissions.
  const StopSignalsHeld held;
  TempFile temp = CreateTemp(file.folder, file.name, exists ? 0600 : 0666);
  if (temp.fd < 0) {
    const int err = errno;
    if (exists && (err == EACCES || err == EPERM || err == EEXIST || err == EINVAL ||
                   err == EOPNOTSUPP || err == EROFS)) {
      RewriteInPlace(file, shown, data, options);
      return;
    }
    throw FileCreateError(shown, err);
  }

  if (!WriteTold(temp.fd, data, options.progress)) ThrowWriteFailed(temp);
  if (exists) {
    struct stat mine {};
    if (fstat(temp.fd, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid)) {
      if (fchown(temp.fd, st.st_uid, st.st_gid) != 0) {
        // Not allowed to give it away: keep at least the group if we may.
        if (fchown(temp.fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
          // Best effort: the file is then ours, as any new file would be.
        }
      }
    }
    CopyXattrs(file.fd.get(), file.readable, temp.fd);
    // Without the original's permissions the copy must not take its place.
    if (fchmod(temp.fd, st.st_mode & 07777) != 0) {
      const int err = errno;
      Drop(temp);
      throw FileCreateError(shown, err);
    }
  }
  // A program that holds the page open (an appender, a shell's exec 7>>)
  // would write on into the old file after the rename: with the lease
  // nobody else has it open, and whoever opens it now waits for us.
  Lease lease(exists && file.readable ? file.fd.get() : -1);
  if (lease.busy()) {
    Drop(temp);
    throw FileInUseError("File \"" + FullPath(shown) + "\" is in use by another program");
  }
  // The exchange below is no rename over the old file, which some
  // filesystems flush first: start the writeback ourselves.
  if (lease.held()) sync_file_range(temp.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  const int fd = temp.fd;
  temp.fd = -1;
  if (close(fd) != 0) ThrowWriteFailed(temp);

  // Last look before the rename: leave another program's content alone.
  struct stat now {};
  const bool stillThere = fstatat(file.folder, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (options.expected && (!stillThere || !SameIdentity(IdentityOf(now), *options.expected))) {
    Drop(temp);
    ThrowChanged(shown);
  }
  if (stillThere && !S_ISREG(now.st_mode)) {
    Drop(temp);
    throw FileCreateError(shown, detail::NotRegularReason(now.st_mode));
  }
  if (lease.held() &&
      renameat2(file.folder, temp.name.c_str(), file.folder, file.name.c_str(), RENAME_EXCHANGE) == 0) {
    // Someone who opened the page before the switch waits for the lease
    // and would then write into the old file: switch back and leave it.
    if (lease.breaking()) {
      if (renameat2(file.folder, temp.name.c_str(), file.folder, file.name.c_str(), RENAME_EXCHANGE) == 0) {
        Drop(temp);
      }  // else the old file stays under the temporary name, whole
      throw FileInUseError("File \"" + FullPath(shown) + "\" is in use by another program");
    }
    unlinkat(file.folder, temp.name.c_str(), 0);  // the old file, now unused
    return;
  }
  if (renameat(file.folder, temp.name.c_str(), file.folder, file.name.c_str()) != 0) {
    const int err = errno;
    Drop(temp);
    throw FileCreateError(shown, err);
  }
}

}  // namespace detail

bool CreateNewFile(int folder, const Bytes& name, BytesView data, mode_t mode) {
  IgnoreWriteSignals();
  // A file without a name until it is whole: nothing to clean up after a
  // kill, so no signals need to wait, and no look before (the link fails
  // on an existing name).
  const detail::Fd fd(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (fd.get() < 0) return false;
  if (!WriteAll(fd.get(), data.data(), data.size())) throw StreamWriteError(errno);
  return linkat(AT_FDCWD, ProcName(fd.get()).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void ReplaceFileContents(const Bytes& path, BytesView data, const ReplaceOptions& options) {
  // A symbolic link stays a link: its target gets the new content, when the
  // link may be followed at all.
  const OpenedFile file = detail::OpenPath(path, /*handleOnly=*/true);
  if (file.status != detail::OpenStatus::Ok) {
    if (file.status == detail::OpenStatus::Missing && file.folderFound) {
      detail::ReplaceOpened(file, path, data, options);
      return;
    }
    throw FileCreateError(path, detail::OpenReason(file));
  }
  detail::ReplaceOpened(file, path, data, options);
}

}  // namespace quillet
