#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "engine/compressor.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;  // exit status, or -1 when killed
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs quillet-cli in dir with stdin from /dev/null; kills it after a while so
// that a hang fails the test instead of stalling it.
RunResult RunCli(const fs::path& dir, const std::vector<std::string>& args) {
  const fs::path outPath = dir / ".out", errPath = dir / ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QUILLET_CLI_PATH));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(QUILLET_CLI_PATH, argv.data());
    _exit(127);
  }
  RunResult result;
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "quillet-cli did not finish";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.out = ReadAll(outPath);
  result.err = ReadAll(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return result;
}

std::string Report(long long oldTotal, long long newTotal, int percentage) {
  return "Total old size: " + std::to_string(oldTotal) + " bytes\nTotal new size: " +
         std::to_string(newTotal) + " bytes\nCompression percentage: " +
         std::to_string(percentage) + "%\n";
}

// The verbose lines' last fields: the paths worked, in order.
std::vector<std::string> VerbosePaths(const std::string& err) {
  std::vector<std::string> paths;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.rfind('\t');
    if (tab != std::string::npos) paths.push_back(line.substr(tab + 1));
  }
  return paths;
}

// Standard error's lines less any " (detail)" that follows the reason.
std::vector<std::string> SkipLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    const auto paren = line.find(" (");
    lines.push_back(paren == std::string::npos ? line : line.substr(0, paren));
  }
  return lines;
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
  RunResult Run(const std::vector<std::string>& args) { return RunCli(dir_, args); }

  fs::path dir_;
};

constexpr const char* kLoose = "    p1\r\n\r\n\tp2\r\n";  // 15 bytes, 8 compressed
constexpr const char* kCompact = "a\r\nb\r\n";           // 6 bytes, stays

TEST_F(CliTest, CompressesAndReportsOnStandardOutput) {
  Write("loose.html", kLoose);
  Write("compact.htm", kCompact);
  Write("empty.php", "");
  Write("\xff odd name.html", "  x\n");  // 4 bytes -> 3, path bytes kept

  const RunResult r = Run({"loose.html", "compact.htm", "empty.php", "\xff odd name.html"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Report(25, 17, 32));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("loose.html"), "p1\r\np2\r\n");
  EXPECT_EQ(Read("compact.htm"), kCompact);
  EXPECT_EQ(Read("\xff odd name.html"), "x\r\n");

  const RunResult again = Run({"-v", "loose.html", "\xff odd name.html"});
  EXPECT_EQ(again.out, Report(11, 11, 0));
  EXPECT_EQ(again.err, std::string("8\t8\t") + OutcomeText(Outcome::AlreadyCompact) +
                           "\tloose.html\n3\t3\t" + OutcomeText(Outcome::AlreadyCompact) +
                           "\t\xff odd name.html\n");
}

TEST_F(CliTest, DryRunWritesNothingAndReportsWhatTheRunWould) {
  Write("loose.html", kLoose);
  Write("sub/page.php", "\t\t<p>\n\n\n  </p>\n");
  Write("compact.htm", kCompact);
  const auto stamp = fs::last_write_time(dir_ / "loose.html");

  const RunResult dry = Run({"--dry-run", "-v", "-r", "."});
  EXPECT_EQ(Read("loose.html"), kLoose);
  EXPECT_EQ(Read("sub/page.php"), "\t\t<p>\n\n\n  </p>\n");
  EXPECT_EQ(fs::last_write_time(dir_ / "loose.html"), stamp);
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".quillet-tmp"), std::string::npos)
        << entry.path();
  }

  const RunResult real = Run({"-r", "."});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(dry.out, real.out);
  EXPECT_EQ(real.out, Report(15 + 15 + 6, 8 + 11 + 6, 30));
  EXPECT_NE(dry.err.find(OutcomeText(Outcome::Written)), std::string::npos) << dry.err;
}

TEST_F(CliTest, RecursivePicksPagesByTheFilterInByteOrder) {
  for (const char* name :
       {"p.html", "p-x.HTM", "p/q.html", "p/deeper/r.php3", "e.asp", "f.aspx", "g.cfm", "h.CFM",
        "x.htm.bak", "B.Shtml", "i.cfml", "j.txt", "htm", "readme.md", "p/notes.txt",
        "p/left.html.quillet-tmp-AbC123"}) {
    Write(std::string("root/") + name, kCompact);
  }
  // A temporary file left by a killed run is not a page to compress.
  // Links are neither walked into nor taken; only regular files count.
  Write("elsewhere/outside.html", kCompact);
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "root/site-link");
  fs::create_symlink(dir_ / "elsewhere/outside.html", dir_ / "root/link.html");
  ASSERT_EQ(mkfifo((dir_ / "root/pipe.html").c_str(), 0600), 0);
  fs::create_directories(dir_ / "root/folder.html");

  const RunResult r = Run({"-v", "-r", "root/"});

  EXPECT_EQ(r.status, 0) << r.err;
  // '-' (45) < '.' (46) < '/' (47): the order of whole paths, not of a walk.
  EXPECT_EQ(VerbosePaths(r.err),
            (std::vector<std::string>{"root/B.Shtml", "root/e.asp", "root/f.aspx", "root/g.cfm",
                                      "root/h.CFM", "root/p-x.HTM", "root/p.html",
                                      "root/p/deeper/r.php3", "root/p/q.html",
                                      "root/x.htm.bak"}));
  EXPECT_EQ(r.out, Report(60, 60, 0));
}

TEST_F(CliTest, FolderWithoutRecursiveIsAnEntryThatCannotBeCompressed) {
  Write("site/a.html", kLoose);
  const RunResult r = Run({"site"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Report(0, 0, 0));
  EXPECT_EQ(SkipLines(r.err), (std::vector<std::string>{std::string("quillet-cli: site: ") +
                                                         OutcomeText(Outcome::NotRegular)}));
  EXPECT_EQ(Read("site/a.html"), kLoose);
}

TEST_F(CliTest, ExitStatuses) {
  Write("loose.html", kLoose);
  Write("readonly.html", kLoose);
  fs::permissions(dir_ / "readonly.html", fs::perms::owner_read);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* errHas;  // expected in standard error
  };
  const std::vector<Case> cases = {
      {{}, 2, "Usage: quillet-cli"},
      {{"-x", "loose.html"}, 2, "unknown option '-x'"},
      {{"--frobnicate", "loose.html"}, 2, "unknown option '--frobnicate'"},
      {{"--dry-run=yes", "loose.html"}, 2, "Usage: quillet-cli"},
      {{"-n", "--list"}, 2, "Usage: quillet-cli"},
      {{"-n", "missing.html"}, 1, "quillet-cli: missing.html: "},
      {{"-n", "readonly.html"}, 1, "quillet-cli: readonly.html: "},
      {{"-nv", "--", "loose.html"}, 0, "loose.html"},
  };
  for (const auto& c : cases) {
    const RunResult r = Run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(Read("loose.html"), kLoose);  // usage errors and dry runs write nothing

  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: quillet-cli", 0), 0u);
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quillet-cli ", 0), 0u);
}

TEST_F(CliTest, FifoAndNulFileAreSkippedAndTheRunGoesOn) {
  ASSERT_EQ(mkfifo((dir_ / "pipe.html").c_str(), 0600), 0);
  const std::string withNul("  a\r\n\0  b\r\n", 11);
  Write("nul.html", withNul);
  Write("loose.html", kLoose);

  const RunResult r = Run({"pipe.html", "nul.html", "loose.html"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(SkipLines(r.err),
            (std::vector<std::string>{
                std::string("quillet-cli: pipe.html: ") + OutcomeText(Outcome::NotRegular),
                std::string("quillet-cli: nul.html: ") + OutcomeText(Outcome::HasNul)}));
  EXPECT_EQ(Read("nul.html"), withNul);
  EXPECT_EQ(Read("loose.html"), "p1\r\np2\r\n");
  EXPECT_EQ(r.out, Report(11 + 15, 11 + 8, 26));
}

TEST_F(CliTest, ListFilesGiveEntriesInCommandLineOrder) {
  Write("a.html", kCompact);
  Write("b.html", kCompact);
  Write("c.html", kCompact);
  Write("d.html", kLoose);
  Write("files.list", "b.html\r\nc.html\r\n");
  Write("placeholder.list", "No files added\r\nd.html\r\n");
  Write("empty.list", "");

  const RunResult r = Run({"-v", "a.html", "--list", "files.list", "-lplaceholder.list",
                           "--list=empty.list", "-l", "files.list", "d.html"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(VerbosePaths(r.err), (std::vector<std::string>{"a.html", "b.html", "c.html",
                                                           "b.html", "c.html", "d.html"}));

  // Lists that hold no entries give the all-zero report.
  const RunResult none = Run({"-l", "empty.list", "-l", "placeholder.list"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, Report(0, 0, 0));

  // A list that cannot be read stops everything before a file is touched.
  Write("e.html", kLoose);
  const RunResult missing = Run({"e.html", "-l", "nowhere.list"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("Cannot open file \""), std::string::npos) << missing.err;
  EXPECT_EQ(Read("e.html"), kLoose);
}

TEST_F(CliTest, KeepPreLeavesPreformattedLinesAsTheyAre) {
  const std::string page = "  <p>\n  <pre>\n    a\n\n  b</pre>\n    <p>\n";  // 39 bytes
  const std::string kept = "<p>\r\n<pre>\r\n    a\r\n\r\n  b</pre>\r\n<p>\r\n";  // 37
  Write("long.html", page);
  Write("short.html", page);
  Write("cluster.html", page);

  const RunResult r = Run({"--keep-pre", "long.html"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Report(39, 37, 5));
  EXPECT_EQ(Read("long.html"), kept);
  EXPECT_EQ(Run({"-np", "-v", "cluster.html"}).err,
            std::string("39\t37\t") + OutcomeText(Outcome::Written) + " (dry run)\tcluster.html\n");
  EXPECT_EQ(Run({"-p", "-p", "cluster.html"}).status, 0);
  EXPECT_EQ(Read("cluster.html"), kept);

  EXPECT_EQ(Run({"short.html"}).out, Report(39, 29, 25));
  EXPECT_EQ(Read("short.html"), "<p>\r\n<pre>\r\na\r\nb</pre>\r\n<p>\r\n");
  EXPECT_EQ(Run({"--keep-pre=yes", "short.html"}).status, 2);
}

TEST(PageFilter, MatchesTheDesktopFileFilter) {
  struct Case {
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"index.html", true},   {"INDEX.HTM", true},   {"a.shtml", true},  {"a.xhtml", true},
      {"page.htm.bak", true}, {"a.b.html", true},    {"x.asp", true},    {"x.aspx", true},
      {"x.php", true},        {"x.PHP5", true},      {"x.cfm", true},    {"X.CfM", true},
      {".htaccess", false},   {"x.cfml", false},     {"html", false},    {"htm.txt", false},
      {"x.txt", false},       {"photo.jpg", false},  {"cfm", false},     {".php", true},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::MatchesPageFilter(c.name), c.matches) << c.name;
}

}  // namespace
}  // namespace quillet
