#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "engine/glob.h"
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

TEST_F(CliTest, RewrittenPagesKeepTheirExtendedAttributes) {
  Write("site/a.html", kLoose);
  Write("site/sub/b.html", kLoose);
  for (const char* page : {"site/a.html", "site/sub/b.html"}) {
    if (setxattr((dir_ / page).c_str(), "user.origin", page, std::strlen(page), 0) != 0) {
      GTEST_SKIP() << "this filesystem keeps no extended attributes";
    }
  }
  const RunResult r = Run({"-r", "site"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* page : {"site/a.html", "site/sub/b.html"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(Read(page), "p1\r\np2\r\n");
    char value[64] = {};
    const ssize_t size = getxattr((dir_ / page).c_str(), "user.origin", value, sizeof value);
    EXPECT_EQ(std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0), page);
  }
}

// Every page written in a folder keeps its own owner, group and extended
// attributes, whatever the folder gives new files (a default ACL, a
// set-group-ID bit) and whichever page was written there first.
TEST_F(CliTest, RewrittenPagesTakeNothingFromTheirFolder) {
  // A default ACL: owner rw, user nobody rw, group r, mask rw, others nothing.
  if (const std::string why = MakeFolderWithDefaultAcl(dir_ / "site/acl", 0); !why.empty()) {
    GTEST_SKIP() << "this filesystem keeps no ACLs: " << why;
  }
  struct Page {
    const char* path;
    uid_t owner;
    gid_t group;
    const char* xattr;  // a user attribute of its own, or null
  };
  const bool root = geteuid() == 0;
  const uid_t me = geteuid();
  const gid_t myGroup = getegid();
  std::vector<Page> pages = {{"site/acl/a.html", me, myGroup, nullptr},
                             {"site/acl/b.html", me, myGroup, "user.origin"},
                             {"site/acl/c.html", me, myGroup, nullptr}};
  if (root) {
    // New files here get group nobody; the first page written is root's.
    fs::create_directories(dir_ / "site/sgid");
    ASSERT_EQ(chown((dir_ / "site/sgid").c_str(), 0, kNobody), 0);
    ASSERT_EQ(chmod((dir_ / "site/sgid").c_str(), 02755), 0);
    pages.push_back({"site/sgid/a.html", 0, 0, nullptr});
    pages.push_back({"site/sgid/b.html", kNobody, kNobody, nullptr});
    pages.push_back({"site/sgid/c.html", 0, 0, nullptr});
  }
  for (const Page& page : pages) {
    Write(page.path, kLoose);
    const std::string path = (dir_ / page.path).string();
    // Written by us, a page has no ACL of its own; the folder's default one
    // went onto it at its making, and is taken off to start from nothing.
    removexattr(path.c_str(), "system.posix_acl_access");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    if (root) {
      ASSERT_EQ(chown(path.c_str(), page.owner, page.group), 0);
    }
    if (page.xattr != nullptr) {
      ASSERT_EQ(setxattr(path.c_str(), page.xattr, "kept", 4, 0), 0);
    }
  }

  const RunResult r = Run({"-r", "site"});

  EXPECT_EQ(r.status, 0) << r.err;
  for (const Page& page : pages) {
    SCOPED_TRACE(page.path);
    const std::string path = (dir_ / page.path).string();
    EXPECT_EQ(Read(page.path), "p1\r\np2\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, page.owner);
    EXPECT_EQ(st.st_gid, page.group);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    char names[256] = {};
    const ssize_t size = listxattr(path.c_str(), names, sizeof names);
    ASSERT_GE(size, 0);
    EXPECT_EQ(std::string(names, static_cast<std::size_t>(size)),
              page.xattr != nullptr ? std::string(page.xattr) + '\0' : std::string());
  }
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
  EXPECT_EQ(r.err, "quillet-cli: site: is a folder: use -r to work the pages below it\n");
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
      {{""}, 2, "empty file name"},  // not the working folder
      {{"-r", "loose.html", ""}, 2, "empty file name"},
      {{"--report=xml", "loose.html"}, 2, "unknown report format 'xml'"},
      {{"--report"}, 2, "option '--report' needs a FORMAT"},
      {{"-", "loose.html"}, 2, "stands alone"},
      {{"-l", "files.list", "-"}, 2, "stands alone"},
      {{"-n", "-"}, 2, "'-' (standard input to standard output) takes none of"},
      {{"--check", "-o", "out", "loose.html"}, 2, "no -o with it"},
      {{"--include", "*.htm", "loose.html"}, 2, "they need -r"},
      {{"-o", "out", "-o", "again", "loose.html"}, 2, "option '-o' given twice"},
      {{"--output"}, 2, "option '--output' needs a DIR"},
      {{"-0", "loose.html"}, 2, "-0 tells how lists are read: it needs -l"},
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

  // Lists that hold no entries give the all-zero report, and say so.
  const RunResult none = Run({"-l", "empty.list", "-l", "placeholder.list"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, Report(0, 0, 0));
  EXPECT_EQ(none.err, "quillet-cli: empty.list: the list is empty\nquillet-cli: placeholder.list: the list is empty\n");

  // A list that cannot be read stops everything before a file is touched.
  Write("e.html", kLoose);
  const RunResult missing = Run({"e.html", "-l", "nowhere.list"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.substr(0, missing.err.find('\n')),
            "quillet-cli: nowhere.list: cannot read the list (No such file or directory)");
  EXPECT_EQ(Read("e.html"), kLoose);
}

// Who may lay a link that a run follows: its owner must be us, root, or the
// owner of what it leads to. Runs as root over links laid by nobody.
TEST_F(CliTest, NamedLinksAreFollowedOnlyByTheOwnerRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as nobody";
  Write("root-only/secret.html", kLoose);
  Write("theirs/page.html", kLoose);
  Write("mine.html", kLoose);
  chmod((dir_ / "root-only").c_str(), 0700);
  ASSERT_EQ(chown((dir_ / "theirs").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown((dir_ / "theirs/page.html").c_str(), kNobody, kNobody), 0);
  struct Case {
    const char* link;
    const char* target;
    uid_t owner;
    const char* entry;   // what the run is given
    const char* reads;   // the file the link leads to
    bool followed;
  };
  const Case cases[] = {
      {"to-secret.html", "root-only/secret.html", kNobody, "to-secret.html", "root-only/secret.html", false},
      {"to-theirs.html", "theirs/page.html", kNobody, "to-theirs.html", "theirs/page.html", true},
      {"by-root.html", "mine.html", 0, "by-root.html", "mine.html", true},
      {"folder", "root-only", kNobody, "folder/secret.html", "root-only/secret.html", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    fs::create_symlink(c.target, dir_ / c.link);
    ASSERT_EQ(lchown((dir_ / c.link).c_str(), c.owner, c.owner), 0);
    const RunResult r = Run({c.entry});
    EXPECT_EQ(Read(c.reads), c.followed ? "p1\r\np2\r\n" : kLoose);
    EXPECT_EQ(r.status, c.followed ? 0 : 1);
    if (!c.followed) {
      EXPECT_EQ(SkipLines(r.err), (std::vector<std::string>{std::string("quillet-cli: ") + c.entry + ": " +
                                                             OutcomeText(Outcome::OwnerDiffers)}));
    }
  }
}

// The output tree and the check open a named link by the same rule: a
// root-only page behind another user's link is neither copied out nor told.
TEST_F(CliTest, OutputTreeAndCheckFollowNamedLinksOnlyByTheOwnerRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as nobody";
  Write("root-only/secret.html", kLoose);
  Write("theirs/page.html", kLoose);
  chmod((dir_ / "root-only").c_str(), 0700);
  chmod((dir_ / "root-only/secret.html").c_str(), 0600);
  ASSERT_EQ(chown((dir_ / "theirs").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown((dir_ / "theirs/page.html").c_str(), kNobody, kNobody), 0);
  for (const auto& [link, target] : {std::pair{"to-secret.html", "root-only/secret.html"},
                                     std::pair{"to-theirs.html", "theirs/page.html"}}) {
    fs::create_symlink(target, dir_ / link);
    ASSERT_EQ(lchown((dir_ / link).c_str(), kNobody, kNobody), 0);
  }
  const std::string ownerDiffers =
      std::string("quillet-cli: to-secret.html: ") + OutcomeText(Outcome::OwnerDiffers);

  const RunResult tree = Run({"-o", "out", "to-secret.html", "to-theirs.html"});
  EXPECT_EQ(tree.status, 1);
  EXPECT_EQ(SkipLines(tree.err), (std::vector<std::string>{ownerDiffers}));
  EXPECT_FALSE(fs::exists(dir_ / "out/to-secret.html"));
  EXPECT_EQ(Read("out/to-theirs.html"), "p1\r\np2\r\n");

  const RunResult check = Run({"--check", "to-secret.html", "to-theirs.html"});
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(SkipLines(check.err),
            (std::vector<std::string>{ownerDiffers, "quillet-cli: to-theirs.html: would be compressed"}));
  EXPECT_EQ(check.out, Report(15, 8, 46));  // the secret's size is not told either
  EXPECT_EQ(Read("root-only/secret.html"), kLoose);
  EXPECT_EQ(Read("theirs/page.html"), kLoose);
}

// What the kernel says a process waits in ("wait_for_partner": a FIFO's
// open waiting for the other end); empty when it cannot be read.
std::string WaitChannel(pid_t pid) { return ReadAll("/proc/" + std::to_string(pid) + "/wchan"); }

// A link refused by the owner rule opens nothing behind it: a writer blocked
// on root's FIFO behind another user's link is not woken, however the link
// is named.
TEST_F(CliTest, RefusedLinkOpensNothingBehindIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as nobody";
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "fifo", dir_ / "root-link");
  for (const char* link : {"to-fifo.html", "to-root-link.html"}) {
    fs::create_symlink(dir_ / (link == std::string("to-fifo.html") ? "fifo" : "root-link"), dir_ / link);
    ASSERT_EQ(lchown((dir_ / link).c_str(), kNobody, kNobody), 0);
  }
  Write("fifo.list", "to-fifo.html\nto-root-link.html\n");
  const pid_t writer = fork();
  if (writer == 0) {
    open((dir_ / "fifo").c_str(), O_WRONLY);  // returns only once a reader opens
    _exit(0);
  }
  ASSERT_GT(writer, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (WaitChannel(writer) != "wait_for_partner" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  if (WaitChannel(writer) != "wait_for_partner") {
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    GTEST_SKIP() << "the kernel does not tell where a process waits";
  }
  const std::vector<std::vector<std::string>> runs = {
      {"to-fifo.html", "to-root-link.html"},
      {"-l", "fifo.list"},
      {"-o", "out", "to-fifo.html", "to-root-link.html"},
      {"--check", "to-fifo.html"},
      {"-r", "to-fifo.html"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, args[0] == "--check" ? 3 : 1);  // --check: an entry it could not check
    EXPECT_NE(r.err.find(OutcomeText(Outcome::OwnerDiffers)), std::string::npos) << r.err;
    // A reader's open would have made the writer runnable at once.
    EXPECT_EQ(WaitChannel(writer), "wait_for_partner");
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
}

// -o DIR is looked up by the rule for named links before any folder is
// made: nothing is made behind another user's link to a folder of root's.
TEST_F(CliTest, OutputFolderIsMadeOnlyPastLinksTheOwnerRuleAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as nobody";
  Write("page.html", kLoose);
  fs::create_directories(dir_ / "root-only");
  fs::create_directories(dir_ / "theirs");
  chmod((dir_ / "root-only").c_str(), 0700);
  ASSERT_EQ(chown((dir_ / "theirs").c_str(), kNobody, kNobody), 0);
  struct Case {
    const char* link;
    const char* target;  // below dir_; "" leads nowhere
    const char* dir;     // -o
    const char* made;    // where the page lands, or where nothing may appear
    bool followed;
  };
  const Case cases[] = {
      {"to-root", "root-only", "to-root/made/deeper/", "root-only/made", false},
      {"to-root-page", "root-only", "to-root-page/", "root-only/page.html", false},
      {"to-theirs", "theirs", "to-theirs/made/deeper/", "theirs/made/deeper/page.html", true},
      {"nowhere", "root-only/none", "nowhere/made/", "root-only/none", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    fs::create_symlink(dir_ / c.target, dir_ / c.link);
    ASSERT_EQ(lchown((dir_ / c.link).c_str(), kNobody, kNobody), 0);
    const RunResult r = Run({"-o", c.dir, "page.html"});
    EXPECT_EQ(r.status, c.followed ? 0 : 2) << r.err;
    EXPECT_EQ(fs::exists(dir_ / c.made), c.followed);
    if (c.followed) {
      EXPECT_EQ(Read(c.made), "p1\r\np2\r\n");
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "root-only"));
}

// A name can hold any byte but '/' and NUL: none reaches the terminal raw.
TEST_F(CliTest, ControlBytesInNamesAreEscapedOnEveryLine) {
  const std::string forged = "a\nquillet-cli: \x1b]0;owned\x07\r\x7f\xc3\xa9.html";
  const std::string shown = "a\\nquillet-cli: \\x1b]0;owned\\x07\\r\\x7f\xc3\xa9.html";
  Write(forged, kLoose);
  const RunResult verbose = Run({"-v", forged, "missing\x1b[2J.html"});
  EXPECT_EQ(verbose.err, "15\t8\t" + std::string(OutcomeText(Outcome::Written)) + "\t" + shown + "\n0\t0\tskipped: " +
                             OutcomeText(Outcome::Missing) +
                             " (No such file or directory)\tmissing\\x1b[2J.html\n");
  const RunResult quiet = Run({"missing\n.html"});
  EXPECT_EQ(quiet.err.find('\n'), quiet.err.size() - 1) << quiet.err;
  EXPECT_EQ(quiet.err.rfind("quillet-cli: missing\\n.html: ", 0), 0u) << quiet.err;
  // The check, the output tree and usage errors show names the same way.
  Write(forged, kLoose);
  const RunResult check = Run({"--check", forged});
  EXPECT_EQ(check.err, "quillet-cli: " + shown + ": would be compressed\n");
  const RunResult tree = Run({"-o", "out", "missing\x1b[2J.html"});
  EXPECT_EQ(SkipLines(tree.err), (std::vector<std::string>{"quillet-cli: missing\\x1b[2J.html: " +
                                                            std::string(OutcomeText(Outcome::Missing))}));
  // C1 controls, in UTF-8 or as bytes of their own, are escaped too; other
  // characters and bytes from 128 up are not.
  const RunResult c1 = Run({"a\xc2\x9b[2J\x9b\xc2\x80\xc3\x9b\xc2\xa0\xe9.html"});
  EXPECT_EQ(c1.err.rfind("quillet-cli: a\\xc2\\x9b[2J\\x9b\\xc2\\x80\xc3\x9b\xc2\xa0\xe9.html: ", 0), 0u) << c1.err;
  const RunResult usage = Run({"--report=\x1b[2J", forged});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("unknown report format '\\x1b[2J'"), std::string::npos) << usage.err;
}

// The progress line, drawn on a terminal once a run takes a while (here the
// page's open is held back by strace), shows a name as every other line does.
TEST_F(CliTest, ProgressLineEscapesNamesLikeEveryOtherLine) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
  const std::string name = "p\xc2\x9b[2J\x1b]0;x\x07q.html";
  // A terminal that says it is dumb gets no escape codes, so no line.
  for (const char* term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    Write(name, kLoose);
    int terminal = -1, side = -1;
    ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    const pid_t child = fork();
    if (child == 0) {
      const int none = open("/dev/null", O_WRONLY);
      if (chdir(dir_.c_str()) != 0 || none < 0 || dup2(none, 1) != 1 || dup2(side, 2) != 2) _exit(127);
      close(terminal);
      setenv("TERM", term, 1);
      execlp("strace", "strace", "-o", "/dev/null", "-P", name.c_str(), "-e", "trace=openat", "-e",
             "inject=openat:delay_enter=700000", QUILLET_CLI_PATH, name.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(side);
    std::string seen;
    char buffer[4096];
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(got));
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    if (std::string(term) == "dumb") {
      EXPECT_EQ(seen.find('\033'), std::string::npos) << seen;
    } else {
      EXPECT_NE(seen.find("\r\033[K1/1  15 bytes  p\\xc2\\x9b[2J\\x1b]0;x\\x07q.html"), std::string::npos) << seen;
    }
    EXPECT_EQ(Read(name), "p1\r\np2\r\n");
  }
}

// A file met again under the same or another name (a spelling, a hard
// link, a symbolic link followed) is worked and counted once, whatever the
// mode and the number of workers; each later name says which came first.
TEST_F(CliTest, AFileNamedTwiceIsWorkedAndCountedOnce) {
  const std::string written = OutcomeText(Outcome::Written);
  const std::vector<std::string> all = {"page.html", "./page.html", "hard.html", "other.html", "soft.html",
                                        "page.html"};
  // -o takes each output name once.
  const std::vector<std::string> distinct = {"page.html", "hard.html", "other.html", "soft.html"};
  const auto lines = [](const std::vector<std::string>& entries, const std::string& what) {
    std::string text;
    for (const std::string& entry : entries) {
      const bool first = entry == "page.html" && text.empty();
      const bool other = entry == "other.html";
      text += first || other ? "15\t8\t" + what + "\t" + entry + "\n"
                             : "0\t0\tsame file as page.html\t" + entry + "\n";
    }
    return text;
  };
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> entries;
    std::string err;
    int status;
    bool changes;  // the pages are rewritten
  };
  const std::vector<Case> cases = {
      {"in place", {"-v"}, all, lines(all, written), 0, true},
      {"dry run", {"-n", "-v"}, all, lines(all, written + " (dry run)"), 0, false},
      {"check", {"--check"}, all,
       "quillet-cli: page.html: would be compressed\nquillet-cli: other.html: would be compressed\n", 1, false},
      {"output tree", {"-v", "-o", "out"}, distinct, lines(distinct, written), 0, false},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string(c.what) + ", -j " + jobs);
      fs::remove_all(dir_ / "out");
      for (const char* name : {"page.html", "hard.html", "soft.html", "other.html"}) fs::remove(dir_ / name);
      Write("page.html", kLoose);
      Write("other.html", kLoose);
      ASSERT_EQ(link((dir_ / "page.html").c_str(), (dir_ / "hard.html").c_str()), 0);
      fs::create_symlink("page.html", dir_ / "soft.html");
      // JSON: the later names as duplicates of the first, counted for nothing.
      if (&c == &cases.front()) {
          const RunResult json = Run({"-n", "-j", jobs, "--report=json", "page.html", "./page.html", "soft.html"});
        EXPECT_EQ(json.out, "{\"old\":15,\"new\":8,\"percentage\":46,\"files\":["
                            "{\"path\":\"page.html\",\"old\":15,\"new\":8,\"status\":\"compressed\"},"
                            "{\"path\":\"./page.html\",\"old\":0,\"new\":0,\"status\":\"duplicate\","
                            "\"same_as\":\"page.html\"},"
                            "{\"path\":\"soft.html\",\"old\":0,\"new\":0,\"status\":\"duplicate\","
                            "\"same_as\":\"page.html\"}]}\n");
      }
      std::vector<std::string> args = {"-j", jobs};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), c.entries.begin(), c.entries.end());
      const RunResult r = Run(args);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, Report(15 + 15, 8 + 8, 46));
      EXPECT_EQ(Read("page.html"), c.changes ? "p1\r\np2\r\n" : kLoose);
      EXPECT_EQ(Read("other.html"), c.changes ? "p1\r\np2\r\n" : kLoose);
      // The tree still holds the page under every name given.
      if (c.what == std::string("output tree")) {
        for (const char* name : {"page.html", "hard.html", "other.html", "soft.html"}) {
          EXPECT_EQ(ReadAll(dir_ / "out" / name), "p1\r\np2\r\n") << name;
        }
      }
    }
  }
}

// The walk works pages in the order of their numbers on the volume, yet
// every line comes in path order, and of two links to one file the first
// path is the one compressed, the second a name of it counted once.
TEST_F(CliTest, WalkedPagesAreReportedInPathOrderWhateverOrderTheyAreWorkedIn) {
  Write("site/b.html", kLoose);
  ASSERT_EQ(link((dir_ / "site/b.html").c_str(), (dir_ / "site/a.html").c_str()), 0);
  Write("site/0.html", kLoose);
  const RunResult r = Run({"-v", "-r", "site"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string written = OutcomeText(Outcome::Written);
  EXPECT_EQ(r.err, "15\t8\t" + written + "\tsite/0.html\n15\t8\t" + written +
                       "\tsite/a.html\n0\t0\tsame file as site/a.html\tsite/b.html\n");
  EXPECT_EQ(r.out, Report(15 + 15, 8 + 8, 46));
}

// Past a file size limit the page is left whole and the run goes on.
TEST_F(CliTest, FileSizeLimitSkipsThePageAndTheRunGoesOn) {
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "        <td>cell</td>\n\n";  // 46,000 bytes, 28,000 compressed
  Write("big.html", big);
  Write("small.html", kLoose);
  const RunResult r = Run({"big.html", "small.html"}, [] {
    const rlimit limit{16384, 16384};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(SkipLines(r.err), (std::vector<std::string>{std::string("quillet-cli: big.html: ") +
                                                         OutcomeText(Outcome::TooLarge)}));
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(Read("big.html"), big);
  EXPECT_EQ(Read("small.html"), "p1\r\np2\r\n");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".quillet-tmp"), std::string::npos) << entry.path();
  }
}

// A page of a gigabyte, mostly NUL bytes (a sparse file), is never
// compressed, so it is never held whole either: reading stops at the first
// NUL. Into an output tree it is copied exactly, from the handle it was read
// through, by the system.
TEST_F(CliTest, HugeSparsePageIsNotReadWhole) {
  constexpr off_t kSize = off_t{1} << 30;
  const std::vector<std::pair<off_t, std::string>> pieces = {
      {0, "  a\n"}, {kSize / 2 + 5, "middle"}, {kSize - 3, "end"}};
  const int fd = open((dir_ / "sparse.html").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (const auto& [at, bytes] : pieces) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  }
  close(fd);
  const std::string skipped = "1073741824\t1073741824\tskipped: " + std::string(OutcomeText(Outcome::HasNul));
  for (const bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "-o" : "in place");
    const RunResult r = Run(tree ? std::vector<std::string>{"-v", "-o", "dist/", "sparse.html"}
                                 : std::vector<std::string>{"-v", "sparse.html"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, skipped + (tree ? " (copied unchanged)" : "") + "\tsparse.html\n");
    EXPECT_LT(r.maxRssKb, 128 * 1024);
  }
  const int copy = open((dir_ / "dist/sparse.html").c_str(), O_RDONLY);
  ASSERT_GE(copy, 0);
  struct stat st {};
  ASSERT_EQ(fstat(copy, &st), 0);
  EXPECT_EQ(st.st_size, kSize);
  // Each piece with a byte of the hole either side, where there is one.
  for (const auto& [at, bytes] : pieces) {
    const off_t from = std::max<off_t>(at - 1, 0);
    const off_t to = std::min<off_t>(at + static_cast<off_t>(bytes.size()) + 1, kSize);
    std::string want(static_cast<std::size_t>(to - from), '\0');
    want.replace(static_cast<std::size_t>(at - from), bytes.size(), bytes);
    std::string got(want.size(), 'x');
    EXPECT_EQ(pread(copy, got.data(), got.size(), from), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, want) << at;
  }
  close(copy);
}

// A folder the user may not read is named and makes the exit status 1;
// the pages that could be found are still worked.
TEST_F(CliTest, FolderThatCannotBeReadMakesTheRunFail) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to user nobody";
  if (!NobodyCanRunTheCli()) GTEST_SKIP() << "user nobody cannot reach " << QUILLET_CLI_PATH;
  Write("site/open/a.html", kLoose);
  Write("site/closed/b.html", kLoose);
  for (const char* folder : {"site", "site/open"}) chmod((dir_ / folder).c_str(), 0777);
  chmod((dir_ / "site/open/a.html").c_str(), 0666);
  chmod((dir_ / "site/closed").c_str(), 0700);
  const RunResult r = RunAsNobody({"-r", "site"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(SkipLines(r.err), (std::vector<std::string>{"quillet-cli: site/closed: cannot read folder"}));
  EXPECT_EQ(Read("site/open/a.html"), "p1\r\np2\r\n");
  EXPECT_EQ(r.out, Report(15, 8, 46));
}

// Lists from standard input and from pipes; a placeholder list is not read
// past its first line; a NUL byte that ends a list is told.
TEST_F(CliTest, ListsFromPipesPlaceholdersAndNulBytes) {
  Write("a.html", kCompact);
  Write("b.html", kCompact);
  Write("files.list", "a.html\r\nb.html\r\n");
  auto onDescriptor = [this](int target, std::string content) {
    return [target, content] {
      int ends[2];
      if (pipe(ends) != 0 || write(ends[1], content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        return false;
      }
      close(ends[1]);
      return dup2(ends[0], target) == target;
    };
  };
  const RunResult fromStdin = Run({"-v", "--list", "-"}, onDescriptor(0, "b.html\na.html\n"));
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(VerbosePaths(fromStdin.err), (std::vector<std::string>{"b.html", "a.html"}));
  const RunResult fromPipe = Run({"-v", "-l", "/dev/fd/7"}, onDescriptor(7, "a.html\r\n"));
  EXPECT_EQ(fromPipe.status, 0) << fromPipe.err;
  EXPECT_EQ(VerbosePaths(fromPipe.err), (std::vector<std::string>{"a.html"}));

  const RunResult cut = Run({"-v", "-l", "cut.list"}, [] {
    std::ofstream("cut.list", std::ios::binary) << std::string("a.html\r\n\0b.html\r\n", 17);
    return true;
  });
  EXPECT_EQ(VerbosePaths(cut.err), (std::vector<std::string>{"a.html"}));
  EXPECT_NE(cut.err.find("quillet-cli: cut.list: warning: a NUL byte ends the list"), std::string::npos) << cut.err;

  {
    std::ofstream big(dir_ / "placeholder.list", std::ios::binary);
    big << "No files added\r\n";
    const std::string lines(1 << 20, 'x');
    for (int i = 0; i < 96; ++i) big << lines << "\r\n";
  }
  const RunResult placeholder = Run({"-l", "placeholder.list"});
  EXPECT_EQ(placeholder.status, 0);
  EXPECT_EQ(placeholder.out, Report(0, 0, 0));
  EXPECT_LT(placeholder.maxRssKb, 48 * 1024);
}

// A list that someone else's names go into: with -0 a name holding a line
// break stays one entry, where the line rules would make it two and the
// second any path its maker chose.
TEST_F(CliTest, NulSeparatedListsKeepEveryNameWhole) {
  Write("victim/page.html", kLoose);
  const std::string victim = (dir_ / "victim/page.html").string();
  const std::string planted = "site/x\n" + victim;
  Write(planted, kLoose);
  ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && find site -name '*.html' -print0 > nul.list && " +
                         "find site -name '*.html' > lines.list").c_str()),
            0);
  const RunResult byLines = Run({"-n", "-v", "-l", "lines.list"});
  EXPECT_EQ(VerbosePaths(byLines.err), (std::vector<std::string>{"site/x", victim})) << byLines.err;

  const std::string shown = "site/x\\n" + victim;
  const RunResult byNul = Run({"-v", "-0", "-l", "nul.list"});
  EXPECT_EQ(byNul.status, 0) << byNul.err;
  EXPECT_EQ(VerbosePaths(byNul.err), (std::vector<std::string>{shown}));
  EXPECT_EQ(Read(planted), "p1\r\np2\r\n");
  EXPECT_EQ(Read("victim/page.html"), kLoose);

  // Standard input too; a NUL does not end the list, and a first entry
  // "No files added" is a name like any other.
  Write("No files added", kLoose);
  Write("a\rb.html", kLoose);
  const std::string list("No files added\0a\rb.html", 24);
  const RunResult fromStdin = Run({"--null", "-v", "--list", "-"}, Input{list, true});
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(VerbosePaths(fromStdin.err), (std::vector<std::string>{"No files added", "a\\rb.html"}));
  EXPECT_EQ(Read("a\rb.html"), "p1\r\np2\r\n");
}

// An empty entry names nothing: it is not the working folder.
TEST_F(CliTest, EmptyListEntryIsReportedAsAnEmptyName) {
  Write("a.html", kCompact);
  Write("lines.list", "a.html\n\na.html\n");
  Write("nul.list", std::string("a.html\0\0a.html\0", 15));
  const std::string compact = std::string("6\t6\t") + OutcomeText(Outcome::AlreadyCompact) + "\ta.html\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-v", "-l", "lines.list"}, {"-v", "-0", "-l", "nul.list"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, compact + "0\t0\tskipped: " + OutcomeText(Outcome::Missing) +
                         " (empty file name)\t\n0\t0\tsame file as a.html\ta.html\n");
  }
  const RunResult quiet = Run({"-l", "lines.list"});
  EXPECT_EQ(quiet.err, std::string("quillet-cli: : ") + OutcomeText(Outcome::Missing) + " (empty file name)\n");
}

// Standard input fed for ever with block, by a writer of its own that ends
// when the program does.
std::function<bool()> EndlessInput(const std::string& block) {
  return [block] {
    int ends[2];
    if (pipe(ends) != 0) return false;
    const pid_t writer = fork();
    if (writer == 0) {
      close(ends[0]);
      for (;;) {
        if (write(ends[1], block.data(), block.size()) < 0) _exit(0);
      }
    }
    close(ends[1]);
    return writer > 0 && dup2(ends[0], 0) == 0;
  };
}

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST_F(CliTest, EndlessListsStopBeforeAnyFileIsChanged) {
  Write("a.html", kLoose);
  struct Case {
    std::vector<std::string> args;
    std::string block;
    const char* says;
  };
  const Case cases[] = {
      {{"a.html", "-l", "-"}, Repeated("a.html\n", 4096), "quillet-cli: -: the lists hold more than 1048576 entries"},
      {{"a.html", "-0", "-l", "-"}, Repeated(std::string(4000, 'y') + '\0', 16),
       "quillet-cli: -: the names in the lists take more than 134217728 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const RunResult r = Run(c.args, EndlessInput(c.block));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(c.says) + "; nothing was compressed\n");
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.maxRssKb, 400 * 1024);
    EXPECT_EQ(Read("a.html"), kLoose);
  }
}

// A FIFO named as the list is read as `cat` reads it: its writer may come
// late. The writer here opens it only once the program waits on it with the
// FIFO open (asleep, as /proc tells), and a stop request may end the wait.
TEST_F(CliTest, ListFifoIsWaitedForItsWriter) {
  Write("a.html", kLoose);
  ASSERT_EQ(mkfifo((dir_ / "list.fifo").c_str(), 0600), 0);
  struct stat fifo {};
  ASSERT_EQ(stat((dir_ / "list.fifo").c_str(), &fifo), 0);
  // In the program's process before it starts: a helper that acts once the
  // program sleeps holding the FIFO, and ends when the program has.
  auto lateWriter = [ino = fifo.st_ino](bool interrupt) {
    return [ino, interrupt] {
      const pid_t program = getpid();
      if (fork() != 0) return true;
      const std::string proc = "/proc/" + std::to_string(program);
      for (;;) {
        const std::string stat = ReadAll(proc + "/stat");
        const std::size_t paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') _exit(1);
        bool holds = false;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
          struct stat st {};
          if (::stat(fd.path().c_str(), &st) == 0 && st.st_ino == ino) holds = true;
        }
        if (holds && stat[paren + 2] == 'S') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling /proc, no race held
      }
      if (interrupt) _exit(kill(program, SIGINT) == 0 ? 0 : 1);
      const int fd = open("list.fifo", O_WRONLY | O_NONBLOCK);
      _exit(fd >= 0 && write(fd, "a.html\n", 7) == 7 && close(fd) == 0 ? 0 : 1);
    };
  };
  const RunResult stopped = Run({"-v", "-l", "list.fifo"}, lateWriter(true));
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_EQ(stopped.out, Report(0, 0, 0));
  EXPECT_EQ(Read("a.html"), kLoose);

  const RunResult r = Run({"-v", "-l", "list.fifo"}, lateWriter(false));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(VerbosePaths(r.err), (std::vector<std::string>{"a.html"}));
  EXPECT_EQ(Read("a.html"), "p1\r\np2\r\n");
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

  // The filter and the output tree keep the blocks too.
  EXPECT_EQ(RunCli(dir_, {"-p", "-"}, Input{page, false}).out, kept);
  Write("tree/in.html", page);
  EXPECT_EQ(Run({"-p", "-r", "-o", "out", "tree"}).status, 0);
  EXPECT_EQ(Read("out/in.html"), kept);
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
      {"caf\xC9.HTML", true}, {"[a]*?.php", true},   {"\\x.cfm", true},  {"\xC9.CFM\xC9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::MatchesPageFilter(c.name), c.matches) << c.name;

  // Every name of up to five of these letters, against the patterns as globs.
  const std::string letters = ".hTmAsPcFx";
  std::vector<std::string> names{""};
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (names[at].size() == 5) continue;
    for (const char c : letters) names.push_back(names[at] + c);
  }
  for (const std::string& name : names) {
    bool globbed = false;
    for (const char* pattern : {"*.*htm*", "*.*asp*", "*.*php*", "*.cfm"}) {
      globbed = globbed || walk::PortableGlobMatches(pattern, name);
    }
    ASSERT_EQ(cli::MatchesPageFilter(name), globbed) << name;
  }
}

}  // namespace
}  // namespace quillet
