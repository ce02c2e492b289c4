// quillet-cli at the edges of what the system gives: few descriptors for a
// deep tree, and pages that another program holds under a lease.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/compressor.h"
#include "tests/cli/clirun.h"

namespace quillet {
namespace {

using namespace quillet::test;

constexpr const char* kLoose = "    p1\r\n\r\n\tp2\r\n";  // 15 bytes
constexpr const char* kCompressed = "p1\r\np2\r\n";       // 8 bytes

// The run gets 32 descriptors and none of the test's.
bool FewDescriptors() {
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  const rlimit limit{32, 32};
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

struct DeepCase {
  const char* name;
  int depth;
  std::vector<std::string> options;  // before the folder
};

class DeepTree : public CliTest, public ::testing::WithParamInterface<DeepCase> {};

// site/p.html, site/d/p.html, site/d/d/p.html... with a side folder s/ every
// fifth level, which the walk reaches only after the whole chain below. The
// pages are written deepest first, and worked in the order of their file
// numbers: the run climbs the chain page by page, past the handles it keeps.
TEST_P(DeepTree, EveryPageIsWorkedUnderFewDescriptors) {
  const DeepCase& c = GetParam();
  std::vector<std::string> pages;
  std::string folder = "site";
  for (int level = 0; level < c.depth; ++level) {
    fs::create_directories(dir_ / folder);
    pages.push_back(folder + "/p.html");
    if (level % 5 == 0) {
      fs::create_directory(dir_ / folder / "s");
      pages.push_back(folder + "/s/q.html");
    }
    folder += "/d";
  }
  for (auto page = pages.rbegin(); page != pages.rend(); ++page) Write(*page, kLoose);
  std::vector<std::string> args = c.options;
  args.push_back("site");

  const RunResult r = Run(args, FewDescriptors);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::size_t n = pages.size();
  const std::string totals = "Total old size: " + std::to_string(15 * n) + " bytes\nTotal new size: " +
                             std::to_string(8 * n) + " bytes\n";
  EXPECT_EQ(r.out.substr(0, totals.size()), totals);
  const bool inPlace = c.options == std::vector<std::string>{"-r"};
  const bool tree = c.options.size() > 1 && c.options[1] == "-o";
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    EXPECT_EQ(Read(page), inPlace ? kCompressed : kLoose);
    if (tree) {
      EXPECT_EQ(Read("out" + page.substr(4)), kCompressed);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, DeepTree,
    ::testing::Values(DeepCase{"InPlace100", 100, {"-r"}}, DeepCase{"IntoATree100", 100, {"-r", "-o", "out"}},
                      DeepCase{"DryRun100", 100, {"-r", "-n"}}, DeepCase{"InPlace300", 300, {"-r"}},
                      DeepCase{"IntoATree300", 300, {"-r", "-o", "out"}}, DeepCase{"DryRun300", 300, {"-r", "-n"}}),
    [](const ::testing::TestParamInfo<DeepCase>& test) { return std::string(test.param.name); });

// Another program holds a lease on the page for as long as the object lives.
class LeaseHolder {
 public:
  LeaseHolder(const fs::path& page, int type) {
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      // A lease that is asked back is kept until the break time runs out.
      signal(SIGIO, SIG_IGN);
      const int fd = open(page.c_str(), O_RDONLY);
      const char held = fd >= 0 && fcntl(fd, F_SETLEASE, type) == 0 ? 1 : 0;
      if (write(ready[1], &held, 1) != 1) _exit(1);
      char byte;
      while (read(hold[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    char held = 0;
    held_ = read(ready[0], &held, 1) == 1 && held == 1;
    close(ready[0]);
  }
  ~LeaseHolder() {
    if (hold_ >= 0) close(hold_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool held_ = false;
};

struct LeaseCase {
  const char* name;
  int type;                        // F_WRLCK: nobody may even read; F_RDLCK: nobody may write
  std::vector<std::string> args;
  bool inUse;                      // else the page is worked as any other
};

class LeasedPage : public CliTest, public ::testing::WithParamInterface<LeaseCase> {};

TEST_P(LeasedPage, IsInUseByAnotherProgram) {
  const LeaseCase& c = GetParam();
  Write("site/held.html", kLoose);
  Write("site/free.html", kLoose);
  std::optional<LeaseHolder> holder(std::in_place, dir_ / "site/held.html", c.type);
  if (!holder->held()) GTEST_SKIP() << "no lease to be had here";

  const RunResult r = Run(c.args);
  holder.reset();  // our own reads below would wait for it

  const bool tree = c.args[0] == "-o";
  const bool dryRun = c.args[0] == "-n";
  if (c.inUse) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(SkipLines(r.err),
              std::vector<std::string>{"quillet-cli: site/held.html: " + std::string(OutcomeText(Outcome::InUse))});
    EXPECT_FALSE(fs::exists(dir_ / "out/held.html"));
  } else {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (tree) {
      EXPECT_EQ(Read("out/held.html"), kCompressed);
    }
  }
  EXPECT_EQ(Read("site/held.html"), kLoose);
  EXPECT_EQ(Read("site/free.html"), tree || dryRun ? kLoose : kCompressed);
  if (tree) {
    EXPECT_EQ(Read("out/free.html"), kCompressed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Leases, LeasedPage,
    ::testing::Values(LeaseCase{"WriteLeaseInPlace", F_WRLCK, {"-r", "site"}, true},
                      LeaseCase{"WriteLeaseIntoATree", F_WRLCK, {"-o", "out", "-r", "site"}, true},
                      LeaseCase{"WriteLeaseDryRun", F_WRLCK, {"-n", "-r", "site"}, true},
                      LeaseCase{"WriteLeaseNamed", F_WRLCK, {"site/held.html", "site/free.html"}, true},
                      LeaseCase{"ReadLeaseInPlace", F_RDLCK, {"-r", "site"}, true},
                      LeaseCase{"ReadLeaseIntoATree", F_RDLCK, {"-o", "out", "-r", "site"}, false}),
    [](const ::testing::TestParamInfo<LeaseCase>& test) { return std::string(test.param.name); });

// Pages far bigger than the memory the run may take: each is worked in
// pieces, in place, into a tree and in a dry run. Held whole, the first page
// alone would not fit. One worker: each one's stack counts as data too.
TEST_F(CliTest, BigPagesAreWorkedInBoundedMemory) {
  constexpr std::size_t kLimit = std::size_t{48} << 20;
  const std::string line = "    <td class=\"cell\">text</td>\n\n";
  std::string big;
  big.reserve(kLimit * 5 / 3 + line.size());
  while (big.size() < kLimit * 5 / 3) big += line;
  const std::string nulLate = big.substr(0, kLimit * 7 / 6) + std::string("\0", 1) + "  tail\n";
  const std::string compressed = CompressText(big);
  const auto bounded = [] {
    const rlimit limit{kLimit, kLimit};
    return setrlimit(RLIMIT_DATA, &limit) == 0;
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool inPlace, tree;
  } cases[] = {
      {"in place", {"-j", "1", "-r", "site"}, true, false},
      {"into a tree", {"-j", "1", "-o", "out", "-r", "site"}, false, true},
      {"dry run", {"-j", "1", "-n", "-r", "site"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "site");
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "site");
    Write("site/a.html", big);
    Write("site/nul.html", nulLate);
    const RunResult r = Run(c.args, bounded);
    EXPECT_EQ(r.status, 1);  // the page with a NUL is skipped
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
    const std::string totals = "Total old size: " + std::to_string(big.size() + nulLate.size()) +
                               " bytes\nTotal new size: " + std::to_string(compressed.size() + nulLate.size()) +
                               " bytes\n";
    EXPECT_EQ(r.out.substr(0, totals.size()), totals);
    EXPECT_TRUE(Read("site/a.html") == (c.inPlace ? compressed : big));
    EXPECT_TRUE(Read("site/nul.html") == nulLate);
    if (c.tree) {
      EXPECT_TRUE(Read("out/a.html") == compressed);
      EXPECT_TRUE(Read("out/nul.html") == nulLate);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "site"), fs::directory_iterator()), 2);
  }
}

// Standard output through a pipe: the program runs in a child whose output
// this process copies to its own, and ends with the program's status.
bool OutputThroughPipe() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t program = fork();
  if (program < 0) return false;
  if (program == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    return true;
  }
  close(fds[1]);
  static char buffer[1 << 16];
  ssize_t got = 0;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
    if (write(1, buffer, static_cast<std::size_t>(got)) != got) _exit(125);
  }
  int status = 0;
  waitpid(program, &status, 0);
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

// A big file behind the redirection is worked in pieces: it never has to
// fit in memory, and what does not shrink comes out byte for byte, into a
// file (written as it comes, then over) or a pipe (counted first).
TEST_F(CliTest, FilterWorksABigFileInBoundedMemory) {
  constexpr std::size_t kLimit = std::size_t{48} << 20;
  const std::string line = "    <td class=\"cell\">text</td>\n\n";
  std::string big;
  big.reserve(kLimit * 5 / 3 + line.size());
  while (big.size() < kLimit * 5 / 3) big += line;
  const std::string nulLate = big.substr(0, kLimit * 7 / 6) + std::string("\0", 1) + "  tail\n";
  std::string grows;  // LF alone, each line longer with CR LF
  while (grows.size() < kLimit / 4) grows += "<p>x</p>\n";
  constexpr off_t kSkipped = 1000;  // read by whoever had the input before
  const struct {
    const char* name;
    const std::string& in;
    off_t from;
    bool pipeOut;
    std::string out;
    int status;
    std::string err;
  } cases[] = {
      {"shrinks", big, 0, false, CompressText(big), 0, ""},
      {"shrinks, into a pipe, from where the input stands", big, kSkipped, true, CompressText(big.substr(kSkipped)),
       0, ""},
      {"a NUL byte far in", nulLate, 0, false, nulLate, 1, "quillet-cli: -: holds a NUL byte\n"},
      {"would grow", grows, 0, false, grows, 0, ""},
      {"would grow, into a pipe", grows, 0, true, grows, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const off_t from = c.from;
    const bool pipeOut = c.pipeOut;
    const RunResult r = Run({"-"}, Input{c.in, false}, [from, pipeOut] {
      const rlimit limit{kLimit, kLimit};
      return lseek(0, from, SEEK_SET) == from && setrlimit(RLIMIT_DATA, &limit) == 0 &&
             (!pipeOut || OutputThroughPipe());
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.size(), c.out.size());
    EXPECT_TRUE(r.out == c.out);
  }
}

// A big input that ends sooner than its size said (a read cut short by
// strace) is never taken for the page: the run fails and says so.
TEST_F(CliTest, FilterTellsABigInputThatChangedWhileRead) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
  std::string big;
  while (big.size() < (std::size_t{10} << 20)) big += "    <td class=\"cell\">text</td>\n\n";
  const RunResult r = Run({"-"}, Input{big, false}, [] {
    execlp("strace", "strace", "-o", "/dev/null", "-e", "trace=pread64", "-e", "inject=pread64:retval=0:when=4",
           QUILLET_CLI_PATH, "-", static_cast<char*>(nullptr));
    return false;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quillet-cli: cannot read standard input (It changed while it was read)\n");
}

}  // namespace
}  // namespace quillet
