#pragma once
// Running the built quillet-cli in a scratch folder, for the end-to-end tests.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace quillet::test {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct RunResult {
  int status = -1;  // exit status, or -1 when killed
  std::string out;
  std::string err;
  long maxRssKb = 0;  // the run's peak resident memory
};

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What standard input gets: nothing (/dev/null), a file's content, or the
// same bytes through a pipe.
struct Input {
  std::optional<std::string> bytes;
  bool pipe = false;
};

// Runs quillet-cli in dir; kills it after a while so that a hang fails the
// test instead of stalling it. setup runs in the child just before the
// program (a limit, another user).
inline RunResult RunCli(const fs::path& dir, const std::vector<std::string>& args,
                        const Input& input = {}, const std::function<bool()>& setup = {}) {
  const fs::path outPath = dir / ".out", errPath = dir / ".err", inPath = dir / ".in";
  if (input.bytes && !input.pipe) std::ofstream(inPath, std::ios::binary) << *input.bytes;
  int fds[2] = {-1, -1};
  if (input.pipe && pipe(fds) != 0) ADD_FAILURE() << "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = input.pipe ? fds[0] : open(input.bytes ? inPath.c_str() : "/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (input.pipe) close(fds[1]);
    if (setup && !setup()) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QUILLET_CLI_PATH));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(QUILLET_CLI_PATH, argv.data());
    _exit(127);
  }
  std::thread feeder;
  if (input.pipe) {
    close(fds[0]);
    feeder = std::thread([fd = fds[1], &bytes = *input.bytes]() {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      close(fd);
    });
  }
  RunResult result;
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  rusage usage{};
  while (wait4(pid, &wstatus, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "quillet-cli did not finish";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (feeder.joinable()) feeder.join();
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.maxRssKb = usage.ru_maxrss;
  result.out = ReadAll(outPath);
  result.err = ReadAll(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  fs::remove(inPath);
  return result;
}

// A POSIX ACL in the kernel's extended attribute form (for
// system.posix_acl_default): {tag, permissions, id} per entry.
inline std::string AclXattr(const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>& entries) {
  std::string acl(4, '\0');
  acl[0] = 2;  // the format's version
  for (const auto& [tag, perm, id] : entries) {
    char entry[8];
    std::memcpy(entry, &tag, 2);
    std::memcpy(entry + 2, &perm, 2);
    std::memcpy(entry + 4, &id, 4);
    acl.append(entry, sizeof entry);
  }
  return acl;
}
constexpr std::uint16_t kAclOwner = 0x01, kAclUser = 0x02, kAclGroupOwner = 0x04, kAclMask = 0x10,
                        kAclOther = 0x20;
constexpr std::uint32_t kAclNoId = 0xFFFFFFFFu;

// Makes folder (and those above it) with a default ACL: owner rw, user
// nobody rw, group r, mask rw, others as given. An empty text when it is
// set, else why not (a filesystem without ACLs).
inline std::string MakeFolderWithDefaultAcl(const fs::path& folder, std::uint16_t others) {
  const std::string acl = AclXattr({{kAclOwner, 6, kAclNoId},
                                    {kAclUser, 6, kNobody},
                                    {kAclGroupOwner, 4, kAclNoId},
                                    {kAclMask, 6, kAclNoId},
                                    {kAclOther, others, kAclNoId}});
  fs::create_directories(folder);
  if (setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    return std::strerror(errno);
  }
  return {};
}

inline std::string Report(long long oldTotal, long long newTotal, int percentage) {
  return "Total old size: " + std::to_string(oldTotal) + " bytes\nTotal new size: " +
         std::to_string(newTotal) + " bytes\nCompression percentage: " +
         std::to_string(percentage) + "%\n";
}

// Each line of text, cut by f; lines for which f gives nothing are left out.
template <typename F>
std::vector<std::string> EachLine(const std::string& text, F f) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (std::optional<std::string> kept = f(line)) out.push_back(std::move(*kept));
  }
  return out;
}

// The verbose lines' last fields: the paths worked, in order.
inline std::vector<std::string> VerbosePaths(const std::string& err) {
  return EachLine(err, [](const std::string& line) -> std::optional<std::string> {
    const auto tab = line.rfind('\t');
    if (tab == std::string::npos) return std::nullopt;
    return line.substr(tab + 1);
  });
}

// Standard error's lines less any " (detail)" that follows the reason.
inline std::vector<std::string> SkipLines(const std::string& err) {
  return EachLine(err, [](const std::string& line) -> std::optional<std::string> {
    return line.substr(0, line.find(" ("));
  });
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillet-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Write(const std::string& name, const std::string& content) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) { return ReadAll(dir_ / name); }
  RunResult Run(const std::vector<std::string>& args, const Input& input = {},
                const std::function<bool()>& setup = {}) {
    return RunCli(dir_, args, input, setup);
  }
  RunResult Run(const std::vector<std::string>& args, const std::function<bool()>& setup) {
    return RunCli(dir_, args, {}, setup);
  }
  RunResult RunAsNobody(const std::vector<std::string>& args) {
    chmod(dir_.c_str(), 0777);
    return RunCli(dir_, args, {}, BecomeNobody);
  }

  // A build tree inside a private folder (mktemp -d makes them 0700) keeps
  // nobody from the program itself; such a test can only be skipped.
  static bool NobodyCanRunTheCli() {
    const pid_t child = fork();
    if (child == 0) _exit(BecomeNobody() && access(QUILLET_CLI_PATH, X_OK) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

  static bool BecomeNobody() {
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
  }

  fs::path dir_;
};

}  // namespace quillet::test
