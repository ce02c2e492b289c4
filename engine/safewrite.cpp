#include "engine/safewrite.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/fileio.h"

namespace quillet {

const char* const kTempMarker = ".quillet-tmp-";

namespace {

using detail::IdentityOf;
using detail::SameIdentity;
using detail::WriteAll;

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

// Extended attributes (ACLs among them) of the original onto the temporary
// file, and none that the original lacks (a folder's default ACL, say).
// Best effort: a filesystem or a user that cannot keep them is no failure.
void CopyXattrs(const char* original, int tempFd) {
  const std::vector<std::string> names = XattrNames(-1, original);
  for (const std::string& name : names) {
    const ssize_t size = getxattr(original, name.c_str(), nullptr, 0);
    if (size < 0) continue;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = getxattr(original, name.c_str(), value.data(), value.size());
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
  Bytes name;
  int fd = -1;
};

// Creates "<name>.quillet-tmp-XXXXXX" beside target. Returns fd -1 with errno
// set when the folder takes no new file.
TempFile CreateTemp(const Bytes& target, mode_t mode) {
  const std::size_t slash = target.rfind('/');
  const Bytes dir = slash == Bytes::npos ? Bytes() : target.substr(0, slash + 1);
  Bytes base = slash == Bytes::npos ? target : target.substr(slash + 1);
  // Keep the whole name within the filesystem's limit.
  const std::size_t room = NAME_MAX - std::char_traits<char>::length(kTempMarker) - 6;
  if (base.size() > room) base.resize(room);
  TempFile temp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp.name = dir + base + kTempMarker + RandomSuffix();
    temp.fd = open(temp.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (temp.fd >= 0 || errno != EEXIST) return temp;
  }
  return temp;
}

// The old way: overwrite the file where it is. Used where no temporary file
// can stand in for it (several hard links, a folder that takes no new file).
// Writing over the old bytes before cutting the length keeps more of the file
// than emptying it first if the write fails.
void RewriteInPlace(const Bytes& path, const Bytes& target, BytesView data, bool mustExist,
                    const ReplaceOptions& options) {
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (mustExist ? 0 : O_CREAT);
  const int fd = open(target.c_str(), flags, 0666);
  if (fd < 0) throw FileCreateError(path, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    throw FileCreateError(path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    throw FileCreateError(path, detail::NotRegularReason(st.st_mode));
  }
  if (options.expected && !SameIdentity(IdentityOf(st), *options.expected)) {
    close(fd);
    ThrowChanged(path);
  }
  const bool written = WriteAll(fd, data.data(), data.size()) &&
                       ftruncate(fd, static_cast<off_t>(data.size())) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed) throw StreamWriteError();
}

// Copies the whole content of the file at from into fd (in the kernel where
// it can). False when any of it could not be copied.
bool CopyContent(const Bytes& from, int fd) {
  const int in = open(from.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  bool ok = true;
  for (;;) {
    const ssize_t moved = copy_file_range(in, nullptr, fd, nullptr, std::size_t{1} << 30, 0);
    if (moved == 0) break;
    if (moved > 0) continue;
    if (errno == EINTR) continue;
    // Not supported between these two: a plain loop.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      ok = false;
      break;
    }
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = read(in, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (!WriteAll(fd, buffer, static_cast<std::size_t>(got))) {
        ok = false;
        break;
      }
    }
    break;
  }
  close(in);
  return ok;
}

// An in-place rewrite cannot be made atomic, so the old content first goes to
// a temporary file beside it, which is removed once the rewrite is done. A
// kill in between leaves that copy (named like every temporary file of ours),
// so no byte is lost; a failed rewrite is undone from it.
void RewriteInPlaceWithBackup(const Bytes& path, const Bytes& target, BytesView data,
                              const ReplaceOptions& options) {
  TempFile backup = CreateTemp(target, 0600);
  if (backup.fd < 0) {
    RewriteInPlace(path, target, data, true, options);
    return;
  }
  const bool saved = CopyContent(target, backup.fd);
  const bool closed = close(backup.fd) == 0;
  if (!saved || !closed) {
    unlink(backup.name.c_str());
    throw FileCreateError(path, saved ? errno : EIO);
  }
  try {
    RewriteInPlace(path, target, data, true, options);
  } catch (const StreamWriteError&) {
    // Put the old content back; if even that fails, the copy stays.
    try {
      Bytes old;
      const int in = open(backup.name.c_str(), O_RDONLY | O_CLOEXEC);
      if (in >= 0) {
        char buffer[1 << 16];
        ssize_t got = 0;
        while ((got = read(in, buffer, sizeof buffer)) > 0) old.append(buffer, static_cast<std::size_t>(got));
        const bool complete = got == 0;
        close(in);
        if (complete) {
          RewriteInPlace(path, target, old, true, {});
          unlink(backup.name.c_str());
        }
      }
    } catch (const QuilletError&) {
    }
    throw;
  } catch (...) {
    unlink(backup.name.c_str());  // nothing was written
    throw;
  }
  unlink(backup.name.c_str());
}

}  // namespace

void ReplaceFileContents(const Bytes& path, BytesView data, const ReplaceOptions& options) {
  // A symbolic link stays a link: its target gets the new content.
  Bytes target = path;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) throw FileCreateError(path, errno);
    target = real;
    std::free(real);
  }

  bool exists = stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw FileCreateError(path, errno);
  if (exists) {
    // Never put a regular file in place of a folder, FIFO or device.
    if (!S_ISREG(st.st_mode)) throw FileCreateError(path, detail::NotRegularReason(st.st_mode));
    // Read-only for everyone, root included, though the rename would work.
    if ((st.st_mode & 0222) == 0) throw FileCreateError(path, EACCES);
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      throw FileCreateError(path, errno);
    }
    if (options.expected && !SameIdentity(IdentityOf(st), *options.expected)) ThrowChanged(path);
  } else if (options.expected) {
    ThrowChanged(path);  // it was there when it was read
  }

  if (exists && st.st_nlink > 1) {
    // A rename would split the links apart; keep them one file.
    RewriteInPlaceWithBackup(path, target, data, options);
    return;
  }

  // A new file gets the usual 0666 less umask (and the folder's default ACL);
  // a replacement stays private until it has the original's permissions.
  TempFile temp = CreateTemp(target, exists ? 0600 : 0666);
  if (temp.fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EEXIST || err == EINVAL || err == EOPNOTSUPP ||
        err == ENAMETOOLONG) {
      RewriteInPlace(path, target, data, exists, options);
      return;
    }
    throw FileCreateError(path, err);
  }

  auto drop = [&temp]() {
    if (temp.fd >= 0) close(temp.fd);
    temp.fd = -1;
    unlink(temp.name.c_str());
  };

  if (!WriteAll(temp.fd, data.data(), data.size())) {
    drop();
    throw StreamWriteError();
  }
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
    CopyXattrs(target.c_str(), temp.fd);
    // Without the original's permissions the copy must not take its place.
    if (fchmod(temp.fd, st.st_mode & 07777) != 0) {
      const int err = errno;
      drop();
      throw FileCreateError(path, err);
    }
  }
  const int fd = temp.fd;
  temp.fd = -1;
  if (close(fd) != 0) {
    drop();
    throw StreamWriteError();
  }

  // Last look before the rename: leave another program's content alone.
  struct stat now {};
  const bool stillThere = stat(target.c_str(), &now) == 0;
  if (stillThere && !S_ISREG(now.st_mode)) {
    drop();
    throw FileCreateError(path, detail::NotRegularReason(now.st_mode));
  }
  if (options.expected && (!stillThere || !SameIdentity(IdentityOf(now), *options.expected))) {
    drop();
    ThrowChanged(path);
  }
  if (rename(temp.name.c_str(), target.c_str()) != 0) {
    const int err = errno;
    drop();
    throw FileCreateError(path, err);
  }
}

}  // namespace quillet
