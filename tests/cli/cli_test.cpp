#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "engine/compressor.h"
#include "tests/cli/clirun.h"

namespace quillet {
namespace {

using namespace quillet::test;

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
      {{"--report=xml", "loose.html"}, 2, "unknown report format 'xml'"},
      {{"--report"}, 2, "option '--report' needs a FORMAT"},
      {{"-", "loose.html"}, 2, "stands alone"},
      {{"-l", "files.list", "-"}, 2, "stands alone"},
      {{"-n", "-"}, 2, "'-' (standard input to standard output) takes none of"},
      {{"--check", "-o", "out", "loose.html"}, 2, "no -o with it"},
      {{"--include", "*.htm", "loose.html"}, 2, "they need -r"},
      {{"-o", "out", "-o", "again", "loose.html"}, 2, "option '-o' given twice"},
      {{"--output"}, 2, "option '--output' needs a DIR"},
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
