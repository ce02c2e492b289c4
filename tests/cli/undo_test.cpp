// quillet-cli --keep-originals, --undo and --runs end to end, with the store
// of runs in a scratch state folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cli/clirun.h"

namespace quillet::test {
namespace {

// Runs the command-line tool against pages in a scratch folder and checks that originals kept by
// one run can be put back by a later one. The runs of a test share one store below that folder, so
// state passes from a --keep-originals call to the --undo or --runs call after it. Tests write
// pages, run, sometimes disturb pages or store, then compare exit status, printed text and page
// bytes. A page has to shrink to be rewritten and kept, as this 46-byte text does to 41 bytes.
const std::string kIndented = "<ul>\n    <li>one</li>\n\n    <li>two</li>\n</ul>\n";
const std::string kCompact = "<ul>\r\n<li>one</li>\r\n<li>two</li>\r\n</ul>\r\n";

class UndoTest : public CliTest {
 protected:
  // The variable is set in the hook given to Run, overriding any inherited value, so the user's
  // own store is not used.
  RunResult Cli(const std::vector<std::string>& args) {
    const std::string state = (dir_ / ".state").string();
    return Run(args, [state] { return setenv("XDG_STATE_HOME", state.c_str(), 1) == 0; });
  }
  fs::path Store() const { return dir_ / ".state/quillet/runs"; }
  std::vector<std::string> RunNames() {
    std::vector<std::string> names;
    const RunResult runs = Cli({"--runs"});
    EXPECT_EQ(runs.status, 0) << runs.err;
    std::istringstream in(runs.out);
    // A run's name is the text before the first space of its line; a line without a space would be
    // taken whole.
    for (std::string line; std::getline(in, line);) names.push_back(line.substr(0, line.find(' ')));
    return names;
  }
};

TEST_F(UndoTest, EveryPageARunRewroteComesBackWithOneWorkerOrMany) {
  // The store outlives the first pass, so in the second a bare --undo has to pick the newer run,
  // not the one already undone.
  for (const std::string jobs : {"1", "8"}) {
    SCOPED_TRACE("-j " + jobs);
    std::vector<std::string> pages;
    for (int i = 0; i < 40; ++i) {
      pages.push_back("site/d" + std::to_string(i % 4) + "/p" + std::to_string(i) + ".html");
      Write(pages.back(), kIndented + "<!-- " + std::to_string(i) + " -->\n");
    }
    // A second hard link to page 0, with a suffix the folder walk does not pick up. It shows the
    // new bytes later only if the page was rewritten in place; a replaced file would leave it with
    // the old ones.
    ASSERT_EQ(link((dir_ / pages[0]).c_str(), (dir_ / "site/twin.txt").c_str()), 0);
    const RunResult run = Cli({"--keep-originals", "-j", jobs, "-r", "site"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("originals kept as run"), std::string::npos) << run.err;
    EXPECT_EQ(Read(pages[7]), kCompact + "<!-- 7 -->\r\n");
    EXPECT_EQ(Read("site/twin.txt"), Read(pages[0]));
    fs::remove(dir_ / "site/twin.txt");

    const RunResult undo = Cli({"--undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out, "40 pages put back, 0 left as they are\n");
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(Read(pages[i]), kIndented + "<!-- " + std::to_string(i) + " -->\n");
    }
    fs::remove_all(dir_ / "site");
  }
}

TEST_F(UndoTest, PagesChangedOrDeletedSinceTheRunAreLeftAndNamed) {
  Write("a.html", kIndented);
  Write("b.html", kIndented);
  Write("c.html", kIndented);
  ASSERT_EQ(Cli({"--keep-originals", "a.html", "b.html", "c.html"}).status, 0);
  // One page changed and one deleted, so only a.html still holds what the run wrote. Undo must not
  // overwrite the user's later text or bring back a removed page.
  Write("b.html", "mine now\n");
  fs::remove(dir_ / "c.html");
  const RunResult undo = Cli({"--undo"});
  EXPECT_EQ(undo.status, 1);
  EXPECT_EQ(undo.out, "1 page put back, 2 left as they are\n" + (dir_ / "b.html").string() +
                          ": changed since the run\n" + (dir_ / "c.html").string() + ": deleted since the run\n");
  EXPECT_EQ(Read("a.html"), kIndented);
  EXPECT_EQ(Read("b.html"), "mine now\n");
  EXPECT_FALSE(fs::exists(dir_ / "c.html"));
  // The run stays listed, undone, for the pages it could not put back.
  const RunResult runs = Cli({"--runs"});
  // Three pages were kept; the one put back leaves the record, which leaves two.
  EXPECT_NE(runs.out.find("2 pages, "), std::string::npos) << runs.out;
  EXPECT_NE(runs.out.find(", undone"), std::string::npos) << runs.out;
  EXPECT_EQ(Cli({"--undo"}).status, 2) << "nothing left to undo";
}

TEST_F(UndoTest, AnOlderRunIsUndoneByItsName) {
  Write("a.html", kIndented);
  ASSERT_EQ(Cli({"--keep-originals", "a.html"}).status, 0);
  Write("b.html", kIndented);
  ASSERT_EQ(Cli({"--keep-originals", "b.html"}).status, 0);
  const std::vector<std::string> names = RunNames();
  ASSERT_EQ(names.size(), 2u);

  // Each run holds one page, so the expected text is the same in whatever order --runs lists them.
  // Both spellings of the option are covered.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--undo", names[0]}, std::vector<std::string>{"--undo=" + names[1]}}) {
    const RunResult undo = Cli(args);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out, "1 page put back, 0 left as they are\n");
  }
  EXPECT_EQ(Read("a.html"), kIndented);
  EXPECT_EQ(Read("b.html"), kIndented);
  const RunResult unknown = Cli({"--undo", "19990101-000000-000000000"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("No run \"19990101-000000-000000000\""), std::string::npos) << unknown.err;
}

TEST_F(UndoTest, KeepRunsAndKeepSizeDropTheOldestRuns) {
  struct Case {
    std::vector<std::string> limits;
    std::size_t kept;
  };
  const Case cases[] = {
      {{"--keep-runs", "2"}, 2},
      {{"--keep-size", "100"}, 2},  // each run keeps one page of 46 bytes
      {{"--keep-size", "1K"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits[0] + " " + c.limits[1]);
    // A fresh store for each case, or runs left by the previous limits would be counted too.
    fs::remove_all(dir_ / ".state");
    for (int i = 0; i < 4; ++i) {
      // The previous run left the page compact, so it is indented again to give this run something
      // to keep. With a limit of 100 bytes, two runs take 92 and fit, while three would take 138;
      // 1K has room for all four at 184.
      Write("p.html", kIndented);
      std::vector<std::string> args = {"--keep-originals", "p.html"};
      args.insert(args.end(), c.limits.begin(), c.limits.end());
      ASSERT_EQ(Cli(args).status, 0);
    }
    EXPECT_EQ(RunNames().size(), c.kept);
  }
}

TEST_F(UndoTest, AStoreNotOursAloneStopsTheRunBeforeAnyPageChanges) {
  Write("a.html", kIndented);
  fs::create_directories(Store());
  // The store exists under another owner before the run starts, so the refusal has to come from
  // its check of the folder.
  ASSERT_EQ(chown(Store().c_str(), kNobody, kNobody), 0);
  const RunResult run = Cli({"--keep-originals", "a.html"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("is refused: it is not ours alone; nothing was compressed"), std::string::npos) << run.err;
  EXPECT_EQ(Read("a.html"), kIndented);
  // Without the promise the same run goes on.
  EXPECT_EQ(Cli({"a.html"}).status, 0);
}

TEST_F(UndoTest, OptionsThatDoNotGoWithTheStoreAreRefused) {
  Write("a.html", kIndented);
  const std::vector<std::vector<std::string>> refused = {
      {"--undo", "-n"},
      {"--undo", "run", "a.html"},
      {"--runs", "a.html"},
      {"--undo", "--runs"},
      {"--keep-originals", "-o", "out", "a.html"},
      {"--keep-originals", "-"},
      {"--keep-runs", "3", "a.html"},
      {"--keep-originals", "--keep-runs", "0", "a.html"},
      {"--keep-originals", "--keep-size", "12X", "a.html"},
      {"--keep-originals", "--keep-size", "99999999999T", "a.html"},
      {"--undo="},
  };
  for (const std::vector<std::string>& args : refused) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const RunResult run = Cli(args);
    EXPECT_EQ(run.status, 2) << run.err;
    // Status 2 also stands for an unknown run or a refused store; the usage text shows that the
    // arguments themselves were rejected.
    EXPECT_NE(run.err.find("Usage:"), std::string::npos) << run.err;
  }
  EXPECT_EQ(Read("a.html"), kIndented);
  EXPECT_FALSE(fs::exists(dir_ / ".state/quillet")) << "nothing refused touched the store";
}

TEST_F(UndoTest, ADryRunKeepsNothing) {
  Write("a.html", kIndented);
  const RunResult run = Cli({"--keep-originals", "-n", "a.html"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Looked at before --runs is called, so that command cannot be what made the folder.
  EXPECT_FALSE(fs::exists(Store()));
  EXPECT_EQ(Cli({"--runs"}).out, "");
}

}  // namespace
}  // namespace quillet::test
