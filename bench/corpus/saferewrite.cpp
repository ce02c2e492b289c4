// The least a safe rewrite of a tree of pages needs, as the yardstick for
// quillet-cli -r: every regular file below the folders is read whole,
// compressed, and when that is shorter written to a temporary file beside
// it that gets the page's mode and is renamed over it. No fsync, no check
// that the page is still the one read, no owner, extended attributes or
// links: what is left is the floor of a rewrite that survives a kill.
//   quillet-bench-saferewrite FOLDER...
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

bool WriteWhole(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = write(fd, data.data() + done, data.size() - done);
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

int Rewrite(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st {};
  std::string text;
  const bool read = fstat(fd, &st) == 0 && ReadWhole(fd, static_cast<std::size_t>(st.st_size), text);
  close(fd);
  if (!read) return 1;
  if (text.find('\0') != std::string::npos) return 0;
  const std::string packed = quillet::CompressText(text);
  if (packed.size() >= text.size()) return 0;
  const std::string temp = path + ".tmp-yardstick";
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return 1;
  const bool written = WriteWhole(out, packed) && fchmod(out, st.st_mode & 07777) == 0;
  if (close(out) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return 1;
  }
  return 0;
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
