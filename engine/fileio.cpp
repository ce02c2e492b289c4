#include "engine/fileio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>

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
  return id;
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
         a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

ReadResult Failure(ReadStatus status, std::string reason) {
  ReadResult result;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

ReadResult ReadWholeFile(const Bytes& path, bool headroom) noexcept {
  try {
    // Look before opening: opening a FIFO or a device could block or act.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      const int err = errno;
      return Failure(err == ENOENT || err == ENOTDIR ? ReadStatus::Missing : ReadStatus::OpenFailed,
                     SystemReason(err));
    }
    if (!S_ISREG(st.st_mode)) return Failure(ReadStatus::NotRegular, NotRegularReason(st.st_mode));

    Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
      const int err = errno;
      return Failure(err == ENOENT || err == ENOTDIR ? ReadStatus::Missing : ReadStatus::OpenFailed,
                     SystemReason(err));
    }
    // The path may have been swapped for something else in between.
    if (fstat(fd.get(), &st) != 0) return Failure(ReadStatus::OpenFailed, SystemReason(errno));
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

    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = read(fd.get(), result.data + done, size - done);
      if (got < 0) {
        if (errno == EINTR) continue;
        return Failure(ReadStatus::ReadFailed, SystemReason(errno));
      }
      if (got == 0) break;  // it shrank meanwhile: keep what there was
      done += static_cast<std::size_t>(got);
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
