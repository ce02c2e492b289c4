#pragma once
// Small helpers for the engine tests: a scratch folder, whole-file read and
// write, a progress recorder and a way to run code as an ordinary user.
#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/bytes.h"
#include "engine/compressor.h"

namespace quillet::test {

inline constexpr uid_t kNobody = 65534;

class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/quillet-engine-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    path_ = buffer.data();
    chmod(path_.c_str(), 0777);  // an ordinary user works here too
  }
  ~ScratchDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Folders a test made unreadable or unwritable are opened up first;
    // leftovers in /tmp are no failure of the test.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Names in the folder, "." and ".." left out.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    return names;
  }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline struct stat StatOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Records every call a progress bar would get.
class ProgressRecorder final : public ProgressSink {
 public:
  void SetMax(std::int64_t max) override {
    maxima.push_back(max);
    Stage('m');
  }
  void SetPosition(std::int64_t position) override {
    positions.push_back(position);
    Stage('p');
  }
  void Read(std::int64_t done, std::int64_t total) override {
    read.emplace_back(done, total);
    Stage('r');
  }
  void Written(std::int64_t done, std::int64_t total) override {
    written.emplace_back(done, total);
    Stage('w');
  }
  std::vector<std::int64_t> maxima;
  std::vector<std::int64_t> positions;
  std::vector<std::pair<std::int64_t, std::int64_t>> read, written;  // done, total
  std::string stages;  // one letter per run of calls: r(ead) m(ax) p(osition) w(ritten)

 private:
  void Stage(char letter) {
    if (stages.empty() || stages.back() != letter) stages += letter;
  }
};

// Runs fn in a child process (for limits or users that must not touch the
// test process) and returns its result, or -1 when it died.
inline int RunInChild(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 98;
    try {
      code = fn();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same as user nobody (we run as root in CI); -1 also when the child
// could not become nobody.
inline int RunAsNobody(const std::function<int()>& fn) {
  const int code = RunInChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 99;
    return fn();
  });
  return code == 99 ? -1 : code;
}

// Makes a hang (a FIFO opened for reading, say) fail the test within
// seconds instead of waiting for the test runner's timeout.
class HangGuard {
 public:
  explicit HangGuard(unsigned seconds) { alarm(seconds); }
  ~HangGuard() { alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

}  // namespace quillet::test
