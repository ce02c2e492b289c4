// The floor under quillet-cli -r -o: a tree of pages copied into a fresh
// folder through user space, as any program that changes the bytes must.
// Every regular file below FROM is read whole (one buffer, reused) and
// written to the same place below TO, created new; folders are made as
// needed. No temporary name, no identity or link checks, no report.
//   quillet-bench-copytree copy FROM TO      the bytes unchanged
//   quillet-bench-copytree compress FROM TO  compressed when shorter
// The -whole modes (copy-whole, compress-whole) write each file without a
// name and link it in once whole, so that a kill never leaves half a file.
// copy-pieces copies each file through a 1 MB buffer, a piece at a time, as
// a big page is worked.
// Set beside cp -r (which copies inside the kernel, never bringing the bytes
// up) it shows what reading and writing cost by themselves, and what the
// compressor adds on top.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/compact.h"

namespace {

bool gCompress = false;
bool gWhole = false;  // never a half-written file under the name
bool gPieces = false;  // read and written a piece at a time
constexpr std::size_t kPiece = std::size_t{1} << 20;

// One buffer for every file, grown in huge pages where the system allows:
// its page faults are paid once, as quillet-cli pays them.
char* gBuffer = nullptr;
std::size_t gCapacity = 0;

bool Reserve(std::size_t size) {
  if (size <= gCapacity) return true;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t capacity = (size + kHuge - 1) & ~(kHuge - 1);
  void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  madvise(p, capacity, MADV_HUGEPAGE);
  if (gBuffer != nullptr) munmap(gBuffer, gCapacity);
  gBuffer = static_cast<char*>(p);
  gCapacity = capacity;
  return true;
}

bool WriteWhole(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

int CopyFile(int fromFolder, int toFolder, const char* name) {
  const int in = openat(fromFolder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return 1;
  struct stat st {};
  if (fstat(in, &st) != 0) {
    close(in);
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (gPieces) {
    const int out = openat(toFolder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    bool written = out >= 0 && Reserve(kPiece);
    for (ssize_t got = 1; written && got > 0;) {
      got = read(in, gBuffer, kPiece);
      written = got >= 0 && WriteWhole(out, gBuffer, static_cast<std::size_t>(got));
    }
    close(in);
    return out >= 0 && close(out) == 0 && written ? 0 : 1;
  }
  // The compressed text is built in front of the page, never over it.
  const std::size_t room = gCompress ? size + quillet::detail::kCompactSlack : 0;
  if (!Reserve(room + size)) {
    close(in);
    return 1;
  }
  char* const page = gBuffer + room;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(in, page + done, size - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  close(in);
  const char* data = page;
  std::size_t length = done;
  if (gCompress) {
    const quillet::detail::Compacted packed =
        quillet::detail::CompactLines(page, done, room, done, nullptr);
    if (!packed.hasNul && packed.data != nullptr) {
      data = packed.data;
      length = packed.length;
    }
  }
  if (gWhole) {
    // Written without a name and linked in once whole, as quillet-cli does.
    const int out = openat(toFolder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) return 1;
    const bool written = WriteWhole(out, data, length) && linkat(out, "", toFolder, name, AT_EMPTY_PATH) == 0;
    return close(out) == 0 && written ? 0 : 1;
  }
  const int out = openat(toFolder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) return 1;
  const bool written = WriteWhole(out, data, length);
  return close(out) == 0 && written ? 0 : 1;
}

int CopyTree(int from, int to) {
  DIR* dir = fdopendir(from);
  if (dir == nullptr) {
    close(from);
    close(to);
    return 1;
  }
  int failures = 0;
  std::vector<std::string> folders;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (entry->d_type == DT_DIR) folders.emplace_back(entry->d_name);
    if (entry->d_type == DT_REG) failures += CopyFile(from, to, entry->d_name);
  }
  for (const std::string& name : folders) {
    const int sub = openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (sub < 0 || mkdirat(to, name.c_str(), 0777) != 0) {
      ++failures;
      if (sub >= 0) close(sub);
      continue;
    }
    const int subOut = openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (subOut < 0) {
      ++failures;
      close(sub);
      continue;
    }
    failures += CopyTree(sub, subOut);
  }
  closedir(dir);
  close(to);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 4 ? argv[1] : "";
  gCompress = mode == "compress" || mode == "compress-whole";
  gWhole = mode == "copy-whole" || mode == "compress-whole";
  gPieces = mode == "copy-pieces";
  if (!gCompress && !gWhole && !gPieces && mode != "copy") {
    std::fprintf(stderr,
                 "usage: quillet-bench-copytree copy|compress|copy-whole|compress-whole|copy-pieces FROM TO\n");
    return 2;
  }
  const int from = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (from < 0 || mkdir(argv[3], 0777) != 0) {
    std::fprintf(stderr, "copytree: cannot open %s or make %s\n", argv[2], argv[3]);
    return 1;
  }
  const int to = open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int failures = to < 0 ? 1 : CopyTree(from, to);
  if (failures > 0) std::fprintf(stderr, "copytree: %d files failed\n", failures);
  return failures > 0 ? 1 : 0;
}
