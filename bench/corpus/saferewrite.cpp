// The least a safe rewrite of a tree of pages needs, as the yardstick for
// quillet-cli -r: every regular file below the folders is read whole,
// compressed, and when that is shorter written to a temporary file beside
// it that gets the page's mode and is renamed over it. No fsync, no check
// that the page is still the one read, no owner, extended attributes or
// links: what is left is the floor of a rewrite that survives a kill.
// A big page is mapped, not read: the compressed text is built from the
// mapping into memory of its own, and the page is never copied.
//   quillet-bench-saferewrite FOLDER...
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/compact.h"
#include "engine/compressor.h"

namespace {

bool ReadWhole(int fd, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd, out.data() + done, size - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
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

constexpr std::size_t kMapped = std::size_t{16} << 20;

// Writes data to a temporary file with the page's mode and renames it over.
int Replace(const std::string& path, const char* data, std::size_t size, mode_t mode) {
  const std::string temp = path + ".tmp-yardstick";
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return 1;
  const bool written = WriteWhole(out, data, size) && fchmod(out, mode & 07777) == 0;
  if (close(out) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return 1;
  }
  return 0;
}

int Rewrite(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size >= kMapped) {
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return 1;
    // No room before the page: the text is built in a buffer of its own at
    // once, the mapping only read.
    const quillet::detail::Compacted done =
        quillet::detail::CompactLines(static_cast<char*>(map), size, 0, size, nullptr);
    int failed = 0;
    if (!done.hasNul && done.data != nullptr && done.length < size) {
      failed = Replace(path, done.data, done.length, st.st_mode);
    }
    munmap(map, size);
    return failed;
  }
  std::string text;
  const bool read = ReadWhole(fd, size, text);
  close(fd);
  if (!read) return 1;
  if (text.find('\0') != std::string::npos) return 0;
  const std::string packed = quillet::CompressText(text);
  if (packed.size() >= text.size()) return 0;
  return Replace(path, packed.data(), packed.size(), st.st_mode);
}

int Walk(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 1;
  std::vector<std::string> files, folders;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR) folders.push_back(folder + "/" + name);
    if (entry->d_type == DT_REG) files.push_back(folder + "/" + name);
  }
  closedir(dir);
  int failures = 0;
  for (const std::string& file : files) failures += Rewrite(file);
  for (const std::string& sub : folders) failures += Walk(sub);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) failures += Walk(argv[i]);
  if (failures > 0) std::fprintf(stderr, "saferewrite: %d files failed\n", failures);
  return failures > 0 ? 1 : 0;
}
