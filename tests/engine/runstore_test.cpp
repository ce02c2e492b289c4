// Undo of a run: every page the run rewrote comes back byte for byte from
// the store, and only while it is still exactly what the run wrote.
#include "engine/runstore.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/compressor.h"
#include "engine/piecewise.h"
#include "tests/engine/testutil.h"

namespace quillet::test {
namespace {

// Pages are written to a scratch folder, compressed with a RunStore that keeps their old content,
// and put back by UndoRun; the tests then compare bytes, counts, reasons and the list of runs.
// CompressKeeping ties a page to a store, and Finish closes the run and returns its name, which a
// later undo can ask for. CheckPageKinds takes one table of page kinds through that whole path,
// with the store on a different mount in each test that calls it. The order matters: compress,
// finish, change the page if the case wants it, then undo.
const Bytes kIndented = "<html>\n    <body>\n\n        <p>one</p>\n    </body>\n</html>\n";
// What a run makes of kIndented: indents and the blank line go, and each LF becomes CR LF, so 58
// bytes turn into 46.
const Bytes kCompact = "<html>\r\n<body>\r\n<p>one</p>\r\n</body>\r\n</html>\r\n";
constexpr std::size_t kTestPiece = 4096;

// A tmpfs of size bytes at path, gone with the object; mounted() false
// where this process may not mount.
class Tmpfs {
 public:
  // The result of mkdir is not looked at, because a folder that could not be made lets the mount
  // fail too, and mounted_ then stays false.
  Tmpfs(const std::string& path, const std::string& size) : path_(path) {
    mkdir(path.c_str(), 0700);
    mounted_ = mount("quillet-test", path.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) == 0;
  }
  ~Tmpfs() {
    // A lazy unmount succeeds even while something still has a file open there. A mount that never
    // happened must not be undone, hence the check.
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The store is only pointed to, so it has to outlive the call. Pages compressed with the same
// store before its Finish belong to one run and are undone together.
CompressResult CompressKeeping(RunStore& store, const std::string& path) {
  NullProgress progress;
  CompressOptions options;
  options.keep = &store;
  return CompressFile(path, progress, false, options);
}

// The iterator leaves out only "." and "..", so hidden temporary files show up too. The order is
// whatever the folder gives, so callers count or search the names.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// A page whose outcome is not Written never enters the run, so its leftBecause stays nullptr
// although nothing is put back. CheckPageKinds tells the two apart by the outcome.
struct PageCase {
  const char* name;
  Bytes content;
  std::function<void(const std::string& page)> before;  // before the run
  Outcome outcome;                                      // of the run
  std::function<void(const std::string& page)> after;   // between the run and undo
  const char* leftBecause;                              // nullptr: put back
};

// Adds 17 bytes at the end, so the page differs from what the run wrote in size as well as in
// time.
void Append(const std::string& page) {
  std::ofstream(page, std::ios::app | std::ios::binary) << "<!-- edited -->\r\n";
}

// CheckPageKinds relies on the order and the make-up of this table: it takes index 1 as the
// hard-linked page and index 4 as the changed one, and expects 3 pages put back and 3 left. A new
// row means checking those numbers.
const PageCase kPages[] = {
    {"plain", kIndented, nullptr, Outcome::Written, nullptr, nullptr},
    {"hard-linked", kIndented,
     [](const std::string& page) { ASSERT_EQ(link(page.c_str(), (page + ".twin").c_str()), 0); },
     Outcome::Written, nullptr, nullptr},
    {"read-only", kIndented, [](const std::string& page) { chmod(page.c_str(), 0444); }, Outcome::ReadOnly,
     nullptr, nullptr},
    {"holds a NUL", Bytes("<p>\n    a\0b</p>\n", 16), nullptr, Outcome::HasNul, nullptr, nullptr},
    {"changed after the run", kIndented, nullptr, Outcome::Written, Append, "changed since the run"},
    {"deleted after the run", kIndented, nullptr, Outcome::Written,
     [](const std::string& page) { unlink(page.c_str()); }, "deleted since the run"},
    {"replaced by a link after the run", kIndented, nullptr, Outcome::Written,
     [](const std::string& page) {
       // The name must be free first, as symlink fails on one that exists. The link leads to a
       // file that is there and readable, so an undo that wrote through it would show up as
       // changed content.
       unlink(page.c_str());
       ASSERT_EQ(symlink("/etc/passwd", page.c_str()), 0);
     },
     "changed since the run"},
    // Read, compressed and written piece by piece (pieces are small here).
    {"bigger than a piece", [] {
       // Whole copies of 58 bytes are added until 20480 is reached: 354 of them, 20532 bytes,
       // which is five full pieces and a short last one.
       Bytes big;
       while (big.size() < 5 * kTestPiece) big += kIndented;
       return big;
     }(),
     nullptr, Outcome::Written, nullptr, nullptr},
};

// What each kind of page is after the run and the undo, with the store at
// storePath.
void CheckPageKinds(const std::string& storePath) {
  // The piece size is a setting of the whole process. The destructor puts the earlier one back
  // even when an ASSERT leaves the function early, so later tests are not run with small pieces.
  struct PieceSize {
    std::size_t before = detail::UsePieceSize(kTestPiece);
    ~PieceSize() { detail::UsePieceSize(before); }
  } pieces;
  ScratchDir site;
  RunStore store(storePath);
  std::vector<std::string> pages;
  for (const PageCase& c : kPages) {
    const std::string page = site / (std::string(c.name) + ".html");
    WriteFile(page, c.content);
    if (c.before) c.before(page);
    pages.push_back(page);
  }
  // All pages go through one store and so into a single run. The read-only page and the one with a
  // NUL are refused here and must be missing from the undo's list later.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(CompressKeeping(store, pages[i]).outcome, kPages[i].outcome) << kPages[i].name;
  }
  const Bytes run = store.Finish();
  ASSERT_FALSE(run.empty());
  std::vector<Bytes> expected;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (kPages[i].after) kPages[i].after(pages[i]);
    // Taken after the case's own change, so it holds what undo must leave alone. A deleted page
    // gives empty bytes, and for a link access and ReadFile follow it to the target's content.
    expected.push_back(access(pages[i].c_str(), F_OK) == 0 ? ReadFile(pages[i]) : Bytes());
  }

  // An empty name asks for the newest run in the store, which the next checks confirm by comparing
  // names.
  const UndoResult undone = UndoRun({}, storePath);
  ASSERT_EQ(undone.problem, "");
  EXPECT_EQ(undone.run, run);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PageCase& c = kPages[i];
    SCOPED_TRACE(c.name);
    const bool wasWritten = c.outcome == Outcome::Written;
    // Two ways to stay untouched: the run never wrote the page, or undo found it different from
    // what the run wrote.
    if (!wasWritten || c.leftBecause != nullptr) {
      // Left as it is: whatever it held after the run, or still missing.
      if (expected[i].empty() && c.after) {
        struct stat st;
        // Empty expected content after a change means nothing readable was at the name, so undo
        // must not have created a regular file there.
        EXPECT_TRUE(lstat(pages[i].c_str(), &st) != 0 || S_ISLNK(st.st_mode));
      } else {
        EXPECT_EQ(ReadFile(pages[i]), expected[i]);
      }
    } else {
      EXPECT_EQ(ReadFile(pages[i]), c.content);
    }
    const auto entry = std::find_if(undone.pages.begin(), undone.pages.end(),
                                    [&](const UndoneEntry& e) { return e.path == pages[i]; });
    // Undo lists the pages the run wrote, put back or not, and none that the run refused.
    EXPECT_EQ(entry != undone.pages.end(), wasWritten);
    if (entry != undone.pages.end()) {
      EXPECT_EQ(entry->putBack, c.leftBecause == nullptr);
      if (c.leftBecause != nullptr) {
        // Position 0 means the reason begins with these words; more detail may follow them.
        EXPECT_EQ(entry->reason.find(c.leftBecause), 0u) << entry->reason;
      }
    }
  }
  // Undo has to restore the shared inode. A new file renamed over the first name would leave the
  // twin with the compressed content.
  EXPECT_EQ(ReadFile(pages[1] + ".twin"), kIndented) << "both names of the hard-linked page";
  // Six of the eight rows are written. Plain, hard-linked and bigger than a piece come back;
  // changed, deleted and replaced by a link do not.
  EXPECT_EQ(undone.putBack, 3);
  EXPECT_EQ(undone.left, 3);
  const std::string report = UndoReportText(undone);
  EXPECT_EQ(report.substr(0, report.find('\n')), "3 pages put back, 3 left as they are");
  EXPECT_NE(report.find(pages[4] + ": changed since the run"), std::string::npos) << report;
  // Nothing of ours is left beside the pages.
  for (const std::string& name : Names(site.path())) EXPECT_EQ(name.find(".quillet-tmp-"), std::string::npos);
}

TEST(UndoRun, EachKindOfPageWithTheStoreOnThePagesFilesystem) {
  ScratchDir state;
  CheckPageKinds(state / "runs");
}

TEST(UndoRun, EachKindOfPageWithTheStoreOnAnotherFilesystem) {
  ScratchDir state;
  // Declared after state, so it is destroyed first and the mount is gone before the folder that
  // holds it goes.
  const Tmpfs tmpfs(state / "mnt", "4m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  CheckPageKinds(state / "mnt/runs");
}

TEST(UndoRun, EachKindOfPageWithTheStoreBehindABindMountOfThePagesFilesystem) {
  // Same device number, yet no second name across the mounts: copied.
  ScratchDir state;
  ScratchDir elsewhere;
  mkdir((state / "mnt").c_str(), 0700);
  if (mount(elsewhere.path().c_str(), (state / "mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here (needs root)";
  }
  // A failed ASSERT inside returns only from CheckPageKinds, so the unmount below is still
  // reached.
  CheckPageKinds(state / "mnt/runs");
  umount2((state / "mnt").c_str(), MNT_DETACH);
}

TEST(UndoRun, AFullStoreLeavesThePageAsItWasAndSaysWhy) {
  ScratchDir state;
  ScratchDir site;
  const Tmpfs tmpfs(state / "mnt", "8k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  // Room for the manifest, not for the page's old content.
  Bytes big;
  // 22 bytes a line make 44000 bytes, far more than the 8192 the tmpfs can take.
  for (int i = 0; i < 2000; ++i) big += "        <td>cell</td>\n";
  const std::string page = site / "big.html";
  WriteFile(page, big);
  RunStore store(state / "mnt/runs");
  const CompressResult result = CompressKeeping(store, page);
  // Keeping the old content comes before rewriting: if it can't be kept, the page is not touched,
  // since a rewrite could not be undone.
  EXPECT_EQ(result.outcome, Outcome::NotKept);
  EXPECT_NE(result.detail.find("for undo"), std::string::npos) << result.detail;
  EXPECT_EQ(ReadFile(page), big);
  EXPECT_EQ(Names(site.path()).size(), 1u) << "no temporary file left";
}

TEST(UndoRun, PutsBackModeAndExtendedAttributesAsTheyWere) {
  ScratchDir state;
  ScratchDir site;
  const std::string page = site / "page.html";
  WriteFile(page, kIndented);
  chmod(page.c_str(), 0640);
  ASSERT_EQ(chown(page.c_str(), kNobody, kNobody), 0);
  // Not every filesystem takes user attributes, so this part is checked only where setting one
  // worked.
  const bool xattrs = setxattr(page.c_str(), "user.note", "kept", 4, 0) == 0;
  RunStore store(state / "runs");
  ASSERT_EQ(CompressKeeping(store, page).outcome, Outcome::Written);
  store.Finish();
  const UndoResult undone = UndoRun({}, state / "runs");
  ASSERT_EQ(undone.putBack, 1) << UndoReportText(undone);
  EXPECT_EQ(ReadFile(page), kIndented);
  const struct stat st = StatOf(page);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, kNobody);
  if (xattrs) {
    // The value is stored as 4 bytes without a terminator; the zeroed buffer supplies it for the
    // string made below.
    char value[8] = {};
    EXPECT_EQ(getxattr(page.c_str(), "user.note", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), "kept");
  }
}

TEST(UndoRun, APagePutBackCanBeCompressedAndUndoneAgain) {
  ScratchDir state;
  ScratchDir site;
  const std::string page = site / "page.html";
  WriteFile(page, kIndented);
  // The second round shows that a page written by undo is an ordinary page to the next run, with
  // nothing left over from the first round in its way.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RunStore store(state / "runs");
    ASSERT_EQ(CompressKeeping(store, page).outcome, Outcome::Written);
    store.Finish();
    EXPECT_EQ(ReadFile(page), kCompact);
    EXPECT_EQ(UndoRun({}, state / "runs").putBack, 1);
    EXPECT_EQ(ReadFile(page), kIndented);
  }
  // Every run was undone whole and went from the store.
  std::string problem;
  EXPECT_TRUE(ListRuns(problem, state / "runs").empty());
  EXPECT_EQ(UndoRun({}, state / "runs").problem, "No run left to undo");
}

TEST(UndoRun, UndoTwiceReachesTheRunBeforeAndANamedRunOnlyOnce) {
  ScratchDir state;
  ScratchDir site;
  const std::string first = site / "first.html", second = site / "second.html";
  WriteFile(first, kIndented);
  // Different content from the first page, so a mix-up of the two runs' kept copies would be seen.
  WriteFile(second, kIndented + "<!-- b -->\n");
  RunStore one(state / "runs");
  CompressKeeping(one, first);
  const Bytes firstRun = one.Finish();
  RunStore two(state / "runs");
  CompressKeeping(two, second);
  const Bytes secondRun = two.Finish();
  ASSERT_NE(firstRun, secondRun);

  // Without a name the newest run goes first. Once undone it is out of the store, so asking for it
  // by name fails and the next unnamed undo reaches the older run.
  EXPECT_EQ(UndoRun({}, state / "runs").run, secondRun);
  EXPECT_EQ(ReadFile(second), kIndented + "<!-- b -->\n");
  EXPECT_EQ(ReadFile(first), kCompact);
  EXPECT_EQ(UndoRun(secondRun, state / "runs").problem, "No run \"" + secondRun + "\" in the store");
  EXPECT_EQ(UndoRun({}, state / "runs").run, firstRun);
  EXPECT_EQ(ReadFile(first), kIndented);
}

// Stopped between pages: the pages done are back, the rest stay as the run
// wrote them and are named, and the next undo takes that same run's rest.
TEST(UndoRun, AStoppedUndoLeavesTheRestToTheNextOne) {
  struct StopAt final : UndoProgress {
    std::int64_t at = 0;
    std::vector<std::int64_t> seen;
    bool Next(std::int64_t done, std::int64_t total) override {
      // Packs both numbers into one: 13 is one page done of three. This stays readable only while
      // total is below 10.
      seen.push_back(done * 10 + total);
      return done == at;
    }
  };
  ScratchDir state;
  ScratchDir site;
  const std::vector<std::string> pages = {site / "a.html", site / "b.html", site / "c.html"};
  RunStore store(state / "runs");
  for (const std::string& page : pages) {
    WriteFile(page, kIndented);
    ASSERT_EQ(CompressKeeping(store, page).outcome, Outcome::Written);
  }
  const Bytes run = store.Finish();

  StopAt stop;
  // Next is asked before each page, so it returns false at 0 of 3 and true at 1 of 3: one page is
  // put back and two are not reached.
  stop.at = 1;
  const UndoResult first = UndoRun({}, state / "runs", &stop);
  EXPECT_EQ(stop.seen, (std::vector<std::int64_t>{3, 13}));
  EXPECT_TRUE(first.stopped);
  EXPECT_EQ(first.putBack, 1);
  EXPECT_EQ(first.left, 2);
  ASSERT_EQ(first.pages.size(), 3u);
  EXPECT_EQ(first.pages[1].reason, "not reached: the undo was stopped");
  EXPECT_EQ(ReadFile(pages[0]), kIndented);
  EXPECT_EQ(ReadFile(pages[1]), kCompact);
  EXPECT_EQ(ReadFile(pages[2]), kCompact);

  StopAt never;
  // The count of pages done is never negative, so this one does not stop. The total is now 2,
  // because the page already put back is no longer part of the run.
  never.at = -1;
  const UndoResult rest = UndoRun({}, state / "runs", &never);
  EXPECT_EQ(rest.run, run);
  EXPECT_FALSE(rest.stopped);
  EXPECT_EQ(rest.putBack, 2);
  EXPECT_EQ(rest.left, 0);
  EXPECT_EQ(never.seen, (std::vector<std::int64_t>{2, 12}));
  for (const std::string& page : pages) EXPECT_EQ(ReadFile(page), kIndented) << page;
}

TEST(UndoRun, ARunCutByAKillIsListedAsPartialAndItsPagesStillComeBack) {
  ScratchDir state;
  ScratchDir site;
  const std::string page = site / "page.html";
  WriteFile(page, kIndented);
  {
    RunStore store(state / "runs");
    ASSERT_EQ(CompressKeeping(store, page).outcome, Outcome::Written);
  }
  // What a kill leaves: no end line, and half a record.
  std::string problem;
  std::vector<RunSummary> runs = ListRuns(problem, state / "runs");
  ASSERT_EQ(runs.size(), 1u);
  const std::string manifest = state / ("runs/" + runs[0].name + "/manifest");
  Bytes text = ReadFile(manifest);
  // Cuts at the last end line if there is one; without it rfind gives npos and the whole text
  // stays. The record added has no line break, as if the write had been cut off.
  text = text.substr(0, text.rfind("end\n")) + "page 9 1 2 3";
  WriteFile(manifest, text);
  runs = ListRuns(problem, state / "runs");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].whole);
  // The half record is not counted, while the complete one before it still serves the undo.
  EXPECT_EQ(runs[0].pages, 1);
  EXPECT_EQ(UndoRun({}, state / "runs").putBack, 1);
  EXPECT_EQ(ReadFile(page), kIndented);
}

TEST(UndoRun, OnlyTheLastRunsWithinTheLimitsAreKept) {
  struct Case {
    const char* name;
    KeepLimits limits;
    std::size_t kept;
  };
  // Each run keeps 58 bytes. The size limit of 174 therefore holds exactly three runs, the limit
  // itself included, and a limit of 1 byte still leaves the newest.
  const Case cases[] = {
      {"by count", {2, ByteCount{1} << 30}, 2},
      {"by size", {10, static_cast<ByteCount>(kIndented.size()) * 3}, 3},
      {"the newest whatever its size", {10, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir state;
    ScratchDir site;
    std::vector<Bytes> names;
    for (int i = 0; i < 5; ++i) {
      const std::string page = site / ("p" + std::to_string(i) + ".html");
      WriteFile(page, kIndented);
      RunStore store(state / "runs");
      ASSERT_EQ(CompressKeeping(store, page).outcome, Outcome::Written);
      // The limits are applied at each Finish, so older runs go while the loop is still adding new
      // ones.
      names.push_back(store.Finish(c.limits));
    }
    std::string problem;
    const std::vector<RunSummary> runs = ListRuns(problem, state / "runs");
    ASSERT_EQ(runs.size(), c.kept);
    // ListRuns gives the oldest first. With 2 of 5 kept, the entries 0 and 1 are names 3 and 4.
    for (std::size_t i = 0; i < c.kept; ++i) EXPECT_EQ(runs[i].name, names[names.size() - c.kept + i]);
  }
}

TEST(UndoRun, AStoreThatIsALinkOrSomeoneElsesIsRefusedAndNothingIsRewritten) {
  struct Case {
    const char* name;
    std::function<void(const std::string& store)> make;
  };
  const Case cases[] = {
      {"a link", [](const std::string& store) {
         mkdir((store + ".real").c_str(), 0700);
         ASSERT_EQ(symlink((store + ".real").c_str(), store.c_str()), 0);
       }},
      {"someone else's", [](const std::string& store) {
         mkdir(store.c_str(), 0700);
         ASSERT_EQ(chown(store.c_str(), kNobody, kNobody), 0);
       }},
      {"writable by others", [](const std::string& store) {
         mkdir(store.c_str(), 0700);
         // Set with chmod because the umask would take bits away from a mode given to mkdir.
         chmod(store.c_str(), 0777);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir state;
    ScratchDir site;
    c.make(state / "runs");
    const std::string page = site / "page.html";
    WriteFile(page, kIndented);
    RunStore store(state / "runs");
    // The constructor does not throw for a refused folder; the problem is kept and turns up as
    // NotKept for the page.
    EXPECT_NE(store.Problem(), "");
    EXPECT_EQ(CompressKeeping(store, page).outcome, Outcome::NotKept);
    EXPECT_EQ(ReadFile(page), kIndented);
  }
}

TEST(UndoRun, TheStoreFollowsXdgStateHome) {
  ScratchDir state;
  const char* before = std::getenv("XDG_STATE_HOME");
  // Copied before setenv, which may make the text behind the pointer invalid. After that the
  // pointer only tells whether the variable was set at all.
  const std::string saved = before != nullptr ? before : "";
  setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  EXPECT_EQ(RunStorePath(), state.path() + "/quillet/runs");
  ScratchDir site;
  const std::string page = site / "page.html";
  WriteFile(page, kIndented);
  RunStore store;
  ASSERT_EQ(CompressKeeping(store, page).outcome, Outcome::Written);
  store.Finish();
  // Neither folder below the state folder existed, so the store made them, and the runs folder
  // must be open to its owner alone.
  EXPECT_EQ(StatOf(state / "quillet/runs").st_mode & 0777, 0700u);
  EXPECT_EQ(UndoRun().putBack, 1);
  if (before != nullptr) {
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
}  // namespace quillet::test
