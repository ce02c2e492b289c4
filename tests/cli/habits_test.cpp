// What users of other command-line tools expect of quillet-cli.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/clirun.h"

namespace quillet {
namespace {

using namespace quillet::test;

// Four spaces, the empty line and the tab go, 4 + 2 + 1 bytes, which takes the 15 down to the 8 of
// kDone. Being shorter, the result does get written over the page.
constexpr const char* kLoose = "    p1\r\n\r\n\tp2\r\n";  // 15 bytes, 8 compressed
constexpr const char* kDone = "p1\r\np2\r\n";

TEST_F(CliTest, WalkLeavesOutHiddenNamesUnlessAskedFor) {
  for (const char* page : {"site/a.html", "site/.h.html", "site/.git/x.html", "site/b/.cache/y.html", "site/b/c.html"}) {
    Write(page, kLoose);
  }
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> paths;
  };
  // A dot hides a name only when the walk comes upon it: site/.git is left out below site, yet
  // walked when it is an argument itself. The paths are compared in order, not as a set.
  const std::vector<Case> cases = {
      {{"-r", "site"}, {"site/a.html", "site/b/c.html"}},
      {{"-r", "--hidden", "site"},
       {"site/.git/x.html", "site/.h.html", "site/a.html", "site/b/.cache/y.html", "site/b/c.html"}},
      // The named folder and named files count whatever their names.
      {{"-r", "."}, {"./site/a.html", "./site/b/c.html"}},
      {{"-r", "site/.git", "site/.h.html"}, {"site/.git/x.html", "site/.h.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A dry run leaves the pages loose, so one set of files serves every case, and -v names the
    // pages worked.
    std::vector<std::string> args = {"-n", "-v"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(VerbosePaths(r.err), c.paths);
  }
  // Without -r there is no walk for --hidden to widen, and the run ends as a usage error with
  // status 2.
  const RunResult usage = Run({"--hidden", "site/a.html"});
  EXPECT_EQ(usage.status, 2);
}

TEST_F(CliTest, OutputNamesAFileForOnePageAndAFolderOtherwise) {
  Write("page.html", kLoose);
  Write("other.html", kLoose);
  Write("site/p.html", kLoose);
  // The folder exists before the run, which is what makes "dist" a folder below, although it has
  // no slash at its end.
  fs::create_directories(dir_ / "dist");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> written;  // files the run makes
  };
  // The output is a file only for a single page without -r. A slash at the end, a folder already
  // there, a second page or -r each make it a folder. Missing parents are created, and a walked
  // page keeps its path below the named folder: site/p.html becomes walked/p.html, not
  // walked/site/p.html.
  const std::vector<Case> cases = {
      {{"-o", "out.html", "page.html"}, {"out.html"}},
      {{"-o", "new/deeper/out.html", "page.html"}, {"new/deeper/out.html"}},
      {{"-o", "dir/", "page.html"}, {"dir/page.html"}},
      {{"-o", "dist", "page.html"}, {"dist/page.html"}},
      {{"-o", "two", "page.html", "other.html"}, {"two/page.html", "two/other.html"}},
      {{"-r", "-o", "tree", "site/p.html"}, {"tree/p.html"}},
      {{"-r", "-o", "walked", "site"}, {"walked/p.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Sizes grow with the number of pages but the 46 does not: 7 bytes saved of 15 and 14 of 30
    // are both 46.67 percent, cut to a whole number.
    EXPECT_EQ(r.out, Report(15LL * static_cast<long long>(c.written.size()), 8LL * static_cast<long long>(c.written.size()), 46));
    for (const std::string& file : c.written) EXPECT_EQ(Read(file), kDone) << file;
  }
  // Every run above read this page or its neighbours and wrote elsewhere, so the source must still
  // be loose.
  EXPECT_EQ(Read("page.html"), kLoose);

  // A file already there is replaced; the source itself never is.
  Write("out.html", "old");
  EXPECT_EQ(Run({"-o", "out.html", "page.html"}).status, 0);
  EXPECT_EQ(Read("out.html"), kDone);
  // Naming the source as its own output fails with status 1 and leaves its bytes as they were.
  const RunResult same = Run({"-o", "page.html", "page.html"});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(SkipLines(same.err), (std::vector<std::string>{"quillet-cli: page.html: write failed"}));
  EXPECT_EQ(Read("page.html"), kLoose);
}

TEST_F(CliTest, HelpQuietAndTheirShortForms) {
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(Run({"-h"}).out, help.out);
  for (const char* option : {"--hidden", "--quiet", "--keep-date", "--eol=crlf|lf", "exit 0 when all are compact"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // A terminal of 80 columns shows every line whole.
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

  Write("a.html", kLoose);
  Write("b.html", kLoose);
  // Each spelling gets a page of its own, since the first run already rewrites a.html. Quiet
  // silences the report, JSON included, but not the error line or the status, and the missing page
  // does not keep the other from being rewritten.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "a.html", "missing.html"}, {"--quiet", "--report=json", "b.html", "missing.html"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillet-cli: missing.html: missing (No such file or directory)\n");
  }
  EXPECT_EQ(Read("a.html"), kDone);
  EXPECT_EQ(Read("b.html"), kDone);
}

TEST_F(CliTest, KeepDateKeepsTheModificationTimeOfRewrittenPages) {
  constexpr time_t kThen = 1000000000;  // 2001
  const auto setOld = [&](const std::string& name) {
    // The first entry is the access time, the second the modification time. Its nanoseconds are
    // not zero, so a date kept only to the second would fail the test.
    const timespec times[2] = {{kThen, 0}, {kThen, 123456789}};
    // A failed ASSERT returns from this lambda only, and the test goes on.
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0), 0);
  };
  // This one returns a value, which ASSERT does not allow, hence EXPECT. If stat fails the zeroed
  // time is returned, and the checks on it fail as well.
  const auto mtime = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat((dir_ / name).c_str(), &st), 0);
    return st.st_mtim;
  };
  // The second page has another link: it is rewritten in place.
  struct Case {
    std::vector<std::string> options;
    bool kept;
  };
  for (const Case& c : {Case{{"-k"}, true}, Case{{"--keep-date"}, true}, Case{{}, false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    Write("renamed.html", kLoose);
    Write("linked.html", kLoose);
    // link() refuses a name that exists, and the case before left one behind. In the first round
    // there is nothing to remove, which is no error.
    fs::remove(dir_ / "link.html");
    ASSERT_EQ(link((dir_ / "linked.html").c_str(), (dir_ / "link.html").c_str()), 0);
    // Dates are set last, because writing the pages gives them the current time.
    setOld("renamed.html");
    setOld("linked.html");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"renamed.html", "linked.html"});
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* page : {"renamed.html", "linked.html"}) {
      SCOPED_TRACE(page);
      EXPECT_EQ(Read(page), kDone);
      const timespec now = mtime(page);
      if (c.kept) {
        EXPECT_EQ(now.tv_sec, kThen);
        EXPECT_EQ(now.tv_nsec, 123456789);
      } else {
        // A rewrite without the option stamps the page with the time of the run, which is long
        // after kThen.
        EXPECT_GT(now.tv_sec, kThen);
      }
    }
  }
}

TEST_F(CliTest, LineEndsAreCrLfOrLfAndAPageIsStillRewrittenOnlyWhenShorter) {
  struct Case {
    std::vector<std::string> options;
    std::string content, after;
  };
  // In the second row CR LF would turn 4 bytes into 6, so the page stays as it is, while the first
  // shrinks from 8 to 6 despite its longer line ends. With -p the indent and the empty line inside
  // pre stay and only their line ends change.
  const std::vector<Case> cases = {
      {{}, "  a\n  b\n", "a\r\nb\r\n"},
      {{"--eol=crlf"}, "a\nb\n", "a\nb\n"},
      {{"--eol=lf"}, "  a\r\n\r\n  b\r\n", "a\nb\n"},
      {{"--eol", "lf"}, "a\r\nb\r\n", "a\nb\n"},
      {{"--eol=lf"}, "a\nb\n", "a\nb\n"},  // the same length: left alone
      {{"--eol=lf", "-p"}, "<pre>\r\n  a\r\n\r\n</pre>\r\n  b\r\n", "<pre>\n  a\n\n</pre>\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options) + " " + ::testing::PrintToString(c.content));
    Write("page.html", c.content);
    std::vector<std::string> args = c.options;
    args.push_back("page.html");
    EXPECT_EQ(Run(args).status, 0);
    EXPECT_EQ(Read("page.html"), c.after);
    // The filter and the output tree write the same bytes.
    args.back() = "-";
    EXPECT_EQ(Run(args, Input{c.content}).out, c.after);
    // The run in place may have shortened the page, so the loose content is put back before the
    // output tree is tried.
    Write("page.html", c.content);
    args.back() = "page.html";
    // Options go in front, so the page stays the last argument. The slash makes out a folder, and
    // a page that does not shrink is still copied there unchanged.
    args.insert(args.begin(), {"-o", "out/"});
    EXPECT_EQ(Run(args).status, 0);
    EXPECT_EQ(Read("out/page.html"), c.after);
  }
  const RunResult usage = Run({"--eol=cr", "page.html"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("unknown line end 'cr' (crlf or lf)"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace quillet
