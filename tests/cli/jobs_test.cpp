// -j: the same trees worked by one worker and by eight give the same files,
// the same lines in the same order, the same report and the same status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/clirun.h"

namespace quillet {
namespace {

using namespace quillet::test;

// Every file and link below root: its mode and bytes, or where it leads.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    struct stat st {};
    EXPECT_EQ(lstat(entry.path().c_str(), &st), 0);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " ";
    if (entry.is_symlink()) {
      what += "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      what += ReadAll(entry.path());
    }
    files[name] = what;
  }
  return files;
}

void Put(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

// Enough pages that workers overlap, with every kind of page among them:
// compact, growing, empty, with a NUL byte, read-only, hard links within
// the walk and to a named page, links that the walk does not take.
void MakeSite(const fs::path& dir) {
  const fs::path site = dir / "site";
  for (int k = 0; k < 60; ++k) {
    const std::string folder = k % 3 == 0 ? "" : k % 3 == 1 ? "a/" : "a/b/";
    Put(site / (folder + "p" + std::to_string(k) + ".html"),
        std::string(static_cast<std::size_t>(k % 7), ' ') + "<p>" + std::to_string(k) + "</p>\n\n  x\n");
  }
  Put(site / "compact.html", "a\r\nb\r\n");
  Put(site / "grows.html", "a\nb\n");
  Put(site / "empty.html", "");
  Put(site / "nul.html", std::string("  a\n\0b\n", 7));
  Put(site / "a/readonly.html", "   ro\n\n", 0444);
  fs::create_hard_link(site / "p3.html", site / "a/b/z-link.html");
  fs::create_hard_link(site / "a/p4.html", site / "a/a-link.html");
  fs::create_hard_link(site / "a/b/p5.html", dir / "outside.html");
  fs::create_symlink("p6.html", site / "sym.html");
  Put(dir / "named.html", "   named\n\n\n");
  fs::create_symlink("named.html", dir / "to-named.html");
  Put(dir / "list", "named.html\n./named.html\nmissing.html\n\nsite/a/p7.html\nto-named.html\noutside.html\n");
}

TEST_F(CliTest, OneWorkerAndEightGiveTheSameFilesLinesReportAndStatus) {
  const std::vector<std::string> entries = {"-r", "site", "-l", "list", "site/p9.html", "site"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"in place", {"-v"}},
      {"in place, quiet", {}},
      {"dry run", {"-n", "-v"}},
      {"check", {"--check"}},
      {"json", {"--report=json"}},
      {"keep pre", {"-p", "-v"}},
      {"output tree", {"-v", "-o", "out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> trees[2];
    RunResult results[2];
    for (int k = 0; k < 2; ++k) {
      // The same path both times: messages give full paths.
      const fs::path dir = dir_ / "run";
      fs::remove_all(dir);
      fs::create_directories(dir);
      MakeSite(dir);
      std::vector<std::string> args = {"-j", k == 0 ? "1" : "8"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::vector<std::string> named = entries;
      // -o takes each name once: the tree is the walk and the other files.
      if (!c.args.empty() && c.args.back() == "out") named = {"-r", "site", "named.html", "outside.html"};
      args.insert(args.end(), named.begin(), named.end());
      results[k] = RunCli(dir, args);
      trees[k] = Tree(dir);
    }
    EXPECT_EQ(results[0].status, results[1].status);
    EXPECT_EQ(results[0].out, results[1].out);
    EXPECT_EQ(results[0].err, results[1].err);
    EXPECT_EQ(trees[0], trees[1]);
    // The run did work: some page was compressed or said so.
    EXPECT_NE(results[0].out.find("Total old size") == std::string::npos &&
                  results[0].out.find("\"files\"") == std::string::npos,
              true);
  }
}

TEST_F(CliTest, JobsMustBeACountFromOneUp) {
  Write("p.html", "  x\n");
  for (const char* bad : {"0", "-1", "x", "", "65", "99999999999"}) {
    SCOPED_TRACE(bad);
    const RunResult result = Run({"-j", bad, "p.html"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("option '-j' needs a number of jobs"), std::string::npos) << result.err;
    EXPECT_EQ(Read("p.html"), "  x\n");
  }
  EXPECT_EQ(Run({"--jobs=64", "p.html"}).status, 0);
  EXPECT_EQ(Read("p.html"), "x\r\n");
}

}  // namespace
}  // namespace quillet
