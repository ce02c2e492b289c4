// quillet-cli's modes for build pipelines: --check, the "-" filter, -o output
// trees, --include/--exclude and the JSON report.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/compressor.h"
#include "tests/cli/clirun.h"

namespace quillet {
namespace {

using namespace quillet::test;

constexpr const char* kLoose = "    p1\r\n\r\n\tp2\r\n";  // 15 bytes, 8 compressed
constexpr const char* kCompact = "a\r\nb\r\n";           // 6 bytes, stays
constexpr const char* kGrows = "a\nb\n";                 // 4 bytes, 6 compressed: stays

// Every file below root with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadAll(entry.path());
  }
  return files;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

TEST_F(CliTest, CheckNamesWhatARunWouldRewriteAndTellsByItsExitStatus) {
  Write("compact.html", kCompact);
  Write("empty.html", "");
  Write("loose.html", kLoose);
  Write("readonly.html", kCompact);
  fs::permissions(dir_ / "readonly.html", fs::perms::owner_read);
  struct Case {
    std::vector<std::string> paths;
    int status;
    std::vector<std::string> named;  // standard error, details cut off
  };
  const std::vector<Case> cases = {
      {{"compact.html", "empty.html"}, 0, {}},
      {{"compact.html", "loose.html"}, 1, {"quillet-cli: loose.html: would be compressed"}},
      // What could not be checked outweighs what would be rewritten.
      {{"readonly.html", "compact.html"}, 3, {"quillet-cli: readonly.html: read-only"}},
      {{"missing.html"}, 3, {"quillet-cli: missing.html: missing"}},
      {{"loose.html", "missing.html"}, 3,
       {"quillet-cli: loose.html: would be compressed", "quillet-cli: missing.html: missing"}},
      {{"."}, 3, {"quillet-cli: .: is a folder: use -r to work the pages below it"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.paths));
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const RunResult check = Run(args);
    args[0] = "--dry-run";
    const RunResult dry = Run(args);
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(SkipLines(check.err), c.named);
    EXPECT_EQ(check.out, dry.out);
  }
  EXPECT_EQ(Read("loose.html"), kLoose);

  // A folder under -r: the same, page by page.
  const RunResult tree = Run({"--check", "-r", "."});
  EXPECT_EQ(tree.status, 3);
  EXPECT_EQ(SkipLines(tree.err), (std::vector<std::string>{"quillet-cli: ./loose.html: would be compressed",
                                                           "quillet-cli: ./readonly.html: read-only"}));
  EXPECT_EQ(Read("loose.html"), kLoose);
}

TEST_F(CliTest, FilterWritesTheCompressedFormOnlyWhenShorter) {
  struct Case {
    std::string in;
    std::string out;
    int status;
  };
  const std::vector<Case> cases = {
      {"", "", 0},
      {"\r\n", "", 0},
      {"\n\n", "", 0},
      {"a\r\nb", "a\r\nb", 0},     // 6 bytes compressed: longer
      {"a\r\n", "a\r\n", 0},       // equal
      {"a\n\n", "a\n\n", 0},       // equal length, other bytes: as it came
      {"a\nb\n", "a\nb\n", 0},
      {"a\rb", "a\rb", 0},
      {"a\n\rb", "a\n\rb", 0},
      {"a\r\r\nb", "a\r\r\nb", 0},
      {kLoose, "p1\r\np2\r\n", 0},
      {"  a\n  b\n", "a\r\nb\r\n", 0},
      {"  \r\n\t\r\n", "", 0},
      {"a  \r\n", "a  \r\n", 0},
      {"\xa0 a\r\n\f b\r\n\r\n", "\xa0 a\r\nb\r\n", 0},
      {std::string("  ab\0cd\r\ne", 11), std::string("  ab\0cd\r\ne", 11), 1},  // NUL: as it came
      {std::string("\0  ab", 5), std::string("\0  ab", 5), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    const RunResult r = Run({"-"}, {c.in, false});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(SkipLines(r.err), (std::vector<std::string>{"quillet-cli: -: holds a NUL byte"}));
    }
  }

  const RunResult verbose = Run({"-v", "-"}, {kLoose, false});
  EXPECT_EQ(verbose.out, "p1\r\np2\r\n");
  EXPECT_EQ(verbose.err, "15\t8\twritten\t-\n");

  // Through a pipe, in many reads, the same as the in-memory compressor.
  std::string big;
  for (int i = 0; i < 40000; ++i) big += std::string(static_cast<std::size_t>(i % 7), ' ') + "<p>" + std::to_string(i) + "\n\n";
  const RunResult piped = Run({"-"}, {big, true});
  EXPECT_EQ(piped.status, 0);
  ASSERT_LT(CompressText(big).size(), big.size());
  EXPECT_EQ(piped.out, CompressText(big));
  // Larger than the room before it, a text that would grow goes out intact.
  std::string grows;
  for (int i = 0; i < 60000; ++i) grows += "a\n";
  const RunResult intact = Run({"-"}, {grows, true});
  EXPECT_EQ(intact.status, 0);
  EXPECT_TRUE(intact.out == grows);
}

// An output page gets the compressed form only when it is strictly
// shorter: one as long, whatever its bytes, is the source's copy.
TEST_F(CliTest, OutputTreeTakesTheCompressedFormOnlyWhenShorter) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"equal-other-bytes.html", "a\n\n", "a\n\n"},  // "a\r\n" compressed
      {"equal-same-bytes.html", "a\r\n", "a\r\n"},
      {"shorter-by-one.html", " a\r\n", "a\r\n"},
      {"longer.html", "a\nb", "a\nb"},
  };
  for (const auto& c : cases) Write(std::string("site/") + c.name, c.in);

  const RunResult r = Run({"-r", "-o", "dist", "site"});

  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& c : cases) EXPECT_EQ(Read(std::string("dist/") + c.name), c.out) << c.name;
}

TEST_F(CliTest, OutputTreeGetsEveryPageAndTheSourcesStayAsTheyWere) {
  Write("site/index.html", kLoose);
  Write("site/blog/2024/post.php", "\t\t<p>\n\n\n  </p>\n");
  Write("site/compact.htm", kCompact);
  Write("site/grows.html", kGrows);
  std::string bigGrows;  // larger than the room the compressed form is built in
  for (int i = 0; i < 60000; ++i) bigGrows += "b\n";
  Write("site/big-grows.html", bigGrows);
  Write("site/notes.txt", kLoose);
  Write("site/private.html", kLoose);
  Write("site/locked.html", kLoose);
  fs::permissions(dir_ / "site/private.html", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir_ / "site/locked.html", fs::perms::owner_read | fs::perms::group_read);
  // What is there already: a stale page, a hard link and a symbolic link to
  // sources, as a copy by links would leave them.
  Write("dist/index.html", "stale");
  fs::create_directories(dir_ / "dist/blog/2024");
  fs::create_hard_link(dir_ / "site/compact.htm", dir_ / "dist/compact.htm");
  fs::create_symlink(dir_ / "site/blog/2024/post.php", dir_ / "dist/blog/2024/post.php");
  const auto sources = Snapshot(dir_ / "site");

  const RunResult r = Run({"-v", "-r", "-o", "dist", "site"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Snapshot(dir_ / "site"), sources);
  EXPECT_EQ(Snapshot(dir_ / "dist"), (std::map<std::string, std::string>{
                                         {"index.html", "p1\r\np2\r\n"},
                                         {"blog/2024/post.php", "<p>\r\n</p>\r\n"},
                                         {"compact.htm", kCompact},
                                         {"grows.html", kGrows},
                                         {"big-grows.html", bigGrows},
                                         {"private.html", "p1\r\np2\r\n"},
                                         {"locked.html", "p1\r\np2\r\n"},
                                     }));
  EXPECT_FALSE(fs::is_symlink(dir_ / "dist/blog/2024/post.php"));
  EXPECT_EQ(fs::hard_link_count(dir_ / "site/compact.htm"), 1u);
  // New files and folders as a copy would make them: no more open than the source.
  const mode_t mask = CurrentUmask();
  EXPECT_EQ(ModeOf(dir_ / "dist/blog"), 0777 & ~mask);
  EXPECT_EQ(ModeOf(dir_ / "dist/private.html"), 0600 & ~mask);
  EXPECT_EQ(ModeOf(dir_ / "dist/locked.html"), 0440 & ~mask);
  EXPECT_EQ(ModeOf(dir_ / "dist/grows.html"), 0644 & ~mask & 0666);
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "dist")) {
    EXPECT_EQ(entry.path().filename().string().find(".quillet-tmp"), std::string::npos) << entry.path();
  }

  // The totals are those of an in-place run over the same pages (the
  // read-only one aside, which in place is measured as 0 and left alone).
  fs::permissions(dir_ / "site/locked.html", fs::perms::owner_read | fs::perms::owner_write);
  fs::copy(dir_ / "site", dir_ / "copy", fs::copy_options::recursive);
  const RunResult fresh = Run({"-r", "-o", "fresh", "site"});
  const RunResult inPlace = Run({"-r", "copy"});
  EXPECT_EQ(fresh.out, inPlace.out);
  EXPECT_EQ(r.out, inPlace.out);
  fs::remove(dir_ / "copy/notes.txt");
  EXPECT_EQ(Snapshot(dir_ / "copy"), Snapshot(dir_ / "fresh"));
  // A tree made from nothing: the same modes, and no temporary file behind.
  EXPECT_EQ(ModeOf(dir_ / "fresh"), 0777 & ~mask);
  EXPECT_EQ(ModeOf(dir_ / "fresh/blog/2024"), 0777 & ~mask);
  EXPECT_EQ(ModeOf(dir_ / "fresh/private.html"), 0600 & ~mask);
  EXPECT_EQ(ModeOf(dir_ / "fresh/locked.html"), 0600 & ~mask);
  EXPECT_EQ(ModeOf(dir_ / "fresh/blog/2024/post.php"), 0666 & ~mask);
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "fresh")) {
    EXPECT_EQ(entry.path().filename().string().find(".quillet-tmp"), std::string::npos) << entry.path();
  }

  // An output that may not be written is named; the others are still replaced.
  Write("site/index.html", "  changed\n");
  const RunResult blocked = Run({"-r", "-o", "dist", "site"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(SkipLines(blocked.err), (std::vector<std::string>{"quillet-cli: site/locked.html: write failed"}));
  EXPECT_EQ(Read("dist/index.html"), "changed\r\n");
}

// An output is never more open than its source, whatever its folder gives
// new files: a new one has its source's mode less the umask and execute
// bits, and nothing of the folder's default ACL; another user's output is
// replaced by a new one of ours. An output of our own keeps its mode and
// attributes.
TEST_F(CliTest, OutputsAreNoMoreOpenThanTheirSources) {
  // Owner rw, user nobody rw, group r, mask rw, others r: a new file here
  // would be open to nobody, and readable by all.
  if (const std::string why = MakeFolderWithDefaultAcl(dir_ / "dist", 4); !why.empty()) {
    GTEST_SKIP() << "this filesystem keeps no ACLs: " << why;
  }
  const bool root = geteuid() == 0;
  const mode_t mask = CurrentUmask();
  struct Case {
    const char* page;
    mode_t source;
    enum { None, Ours, Nobodys } existing;
    mode_t want;
    const char* xattr;  // the output's one extended attribute, or null for none
  };
  std::vector<Case> cases = {
      {"private.html", 0600, Case::None, 0600 & ~mask, nullptr},
      {"group.html", 0640, Case::None, 0640 & ~mask, nullptr},
      {"open.html", 0755, Case::None, 0644 & ~mask, nullptr},
      {"made/below.html", 0600, Case::None, 0600 & ~mask, nullptr},  // in a folder the run makes
      {"mine.html", 0600, Case::Ours, 0604, "user.origin"},
  };
  if (root) cases.push_back({"theirs.html", 0600, Case::Nobodys, 0600 & ~mask, nullptr});
  for (const Case& c : cases) {
    Write(std::string("site/") + c.page, kLoose);
    ASSERT_EQ(chmod((dir_ / "site" / c.page).c_str(), c.source), 0);
    if (c.existing == Case::None) continue;
    const std::string out = (dir_ / "dist" / c.page).string();
    Write(std::string("dist/") + c.page, "old");
    ASSERT_EQ(setxattr(out.c_str(), "user.origin", "kept", 4, 0), 0);
    if (c.existing == Case::Ours) {
      // Its ACL from the folder off: the file is as its owner made it.
      removexattr(out.c_str(), "system.posix_acl_access");
      ASSERT_EQ(chmod(out.c_str(), 0604), 0);
    } else {
      ASSERT_EQ(chown(out.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    }
  }

  const RunResult r = Run({"-r", "-o", "dist", "site"});

  EXPECT_EQ(r.status, 0) << r.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const fs::path out = dir_ / "dist" / c.page;
    EXPECT_EQ(ReadAll(out), "p1\r\np2\r\n");
    struct stat st {};
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, c.want);
    char names[256] = {};
    const ssize_t size = listxattr(out.c_str(), names, sizeof names);
    ASSERT_GE(size, 0);
    EXPECT_EQ(std::string(names, static_cast<std::size_t>(size)),
              c.xattr != nullptr ? std::string(c.xattr) + '\0' : std::string());
  }
}

TEST_F(CliTest, OutputTreeOfManyFoldersFitsInFewDescriptors) {
  // More folders than descriptors: the run must not hold one per folder.
  std::map<std::string, std::string> want;
  for (int i = 0; i < 150; ++i) {
    const std::string page = "d" + std::to_string(i) + "/sub/p.html";
    Write("site/" + page, kLoose);
    want[page] = "p1\r\np2\r\n";
  }
  const RunResult r = Run({"-r", "-o", "dist", "site"}, [] {
    const rlimit limit{100, 100};
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Snapshot(dir_ / "dist"), want);
}

TEST_F(CliTest, OutputTreeRefusesWhatCouldOverwriteASource) {
  Write("site/a.html", kLoose);
  Write("site/sub/b.html", kLoose);
  Write("other/a.html", kLoose);
  Write("dist/c.html", kLoose);
  struct Case {
    std::vector<std::string> args;
    const char* errHas;
  };
  const std::vector<Case> cases = {
      {{"-r", "-o", "site/out", "site"}, "lies inside 'site'"},
      {{"-r", "-o", "site", "site/sub"}, "lies inside the output folder"},
      {{"-r", "-o", "./site/../site/sub/new", "site"}, "lies inside 'site'"},
      {{"-o", "dist", "dist/c.html"}, "lies inside the output folder"},
      {{"-o", "new", "site/a.html", "other/a.html"}, "would both be written to 'new/a.html'"},
      {{"-o", "new", "site/a.html", "site/a.html"}, "would both be written"},
      {{"-r", "-o", "new", "site", "other/a.html"}, "would both be written"},
      {{"-r", "-o", "new", "site", "./site"}, "would both be written"},
  };
  const auto before = Snapshot(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Snapshot(dir_), before);
    EXPECT_FALSE(fs::exists(dir_ / "new"));
    EXPECT_FALSE(fs::exists(dir_ / "site/out"));
  }

  // A page that cannot go into the tree is named and the run goes on.
  Write("nul.html", std::string("  a\0b\n", 6));
  fs::create_directories(dir_ / "blocked/a.html");
  const RunResult r = Run({"-o", "blocked", "nul.html", "site/a.html", "missing.html"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(SkipLines(r.err), (std::vector<std::string>{"quillet-cli: nul.html: holds a NUL byte",
                                                        "quillet-cli: site/a.html: write failed",
                                                        "quillet-cli: missing.html: missing"}));
  EXPECT_EQ(Read("blocked/nul.html"), std::string("  a\0b\n", 6));  // copied as it is
  EXPECT_EQ(Read("site/a.html"), kLoose);
}

// A bind mount gives a source folder another path, not another identity:
// the output tree is checked by identity too, before anything is written.
TEST_F(CliTest, OutputTreeKnowsASourceFolderUnderAnotherPath) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  // In a mount namespace of the run's own, so nothing outlives it.
  const auto bind = [](const fs::path& from, const fs::path& to) {
    return [from, to] {
      return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
  };
  Write("site/a.html", kLoose);
  Write("site/sub/a.html", "  sub\n");
  fs::create_directories(dir_ / "bound");
  fs::create_directories(dir_ / "dist/sub");
  if (Run({"--version"}, bind(dir_ / "site", dir_ / "bound")).status != 0) {
    GTEST_SKIP() << "bind mounts are refused here";
  }
  struct Case {
    const char* from;  // bound at mount
    const char* mount;
    std::vector<std::string> args;
    int status;
    const char* errHas;
  };
  const std::vector<Case> cases = {
      {"site/sub", "bound", {"-r", "-o", "bound", "site"}, 2, "the output folder 'bound' lies inside 'site'"},
      {"site", "bound", {"-r", "-o", "bound/new/deeper", "site"}, 2, "lies inside 'site'"},
      {"", "bound", {"-r", "-o", "bound", "site"}, 2, "'site' lies inside the output folder 'bound'"},
      // Below DIR, a folder that turns out to be a source takes no page.
      {"site", "dist/sub", {"-r", "-o", "dist", "site"}, 1, "sub/a.html: write failed (cannot create file dist/sub: It is a folder that is read)"},
  };
  const auto before = Snapshot(dir_ / "site");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = Run(c.args, bind(dir_ / c.from, dir_ / c.mount));
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(dir_ / "site"), before);
    EXPECT_TRUE(fs::is_empty(dir_ / "bound"));
  }
  EXPECT_EQ(Read("dist/a.html"), "p1\r\np2\r\n");  // the rest of the tree is written
}

TEST_F(CliTest, IncludeAndExcludePatternsChooseTheFilesUnderAFolder) {
  for (const char* name : {"a.html", "b.txt", "vendor/c.html", "vendor/d.TPL", "e.HTML", "deep/x/vendor/f.htm"}) {
    Write(std::string("root/") + name, kCompact);
  }
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {{}, {"root/a.html", "root/deep/x/vendor/f.htm", "root/e.HTML", "root/vendor/c.html"}},
      {{"--include", "*.tpl"}, {"root/vendor/d.TPL"}},
      {{"--include=*.txt", "--include", "*.TPL"}, {"root/b.txt", "root/vendor/d.TPL"}},
      {{"--exclude", "vendor/*"}, {"root/a.html", "root/deep/x/vendor/f.htm", "root/e.HTML"}},
      {{"--exclude", "*/vendor/*", "--exclude", "vendor/*"}, {"root/a.html", "root/e.HTML"}},
      {{"--include", "*", "--exclude", "*.html"}, {"root/b.txt", "root/deep/x/vendor/f.htm", "root/vendor/d.TPL"}},
      {{"--exclude", "c.html"}, {"root/a.html", "root/deep/x/vendor/f.htm", "root/e.HTML"}},
      {{"--include", "vendor/*.h?ml"}, {"root/vendor/c.html"}},
      {{"--include", "[ab].*"}, {"root/a.html", "root/b.txt"}},
      // A pattern without '/' that names a folder leaves it out at any depth.
      {{"--exclude", "vendor"}, {"root/a.html", "root/e.HTML"}},
      {{"--exclude", "VENDOR", "--include", "*"}, {"root/a.html", "root/b.txt", "root/e.HTML"}},
      {{"--exclude", "x"}, {"root/a.html", "root/e.HTML", "root/vendor/c.html"}},
      {{"--exclude", "deep/x"}, {"root/a.html", "root/deep/x/vendor/f.htm", "root/e.HTML", "root/vendor/c.html"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.patterns));
    std::vector<std::string> args = {"-v", "-r"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    args.push_back("root");
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(VerbosePaths(r.err), c.paths);
  }

  // A pattern that took or left out nothing is named, whichever it is; the
  // run goes on as it would.
  const RunResult r = Run({"-r", "--include", "*.php", "--include", "*.html", "--exclude", "vendor",
                           "--exclude", "nothing", "--exclude", "*.HTML", "root"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "quillet-cli: --include '*.php' matched no page\n"
            "quillet-cli: --exclude 'nothing' matched no page\n");
}

TEST_F(CliTest, JsonReportHoldsTheTextReportAndEveryFile) {
  using Json = nlohmann::json;
  Write("site/loose.html", kLoose);
  Write("site/compact.htm", kCompact);
  Write("site/empty.php", "");
  Write("site/\xff\xfe odd.html", "  x\n");
  Write("site/caf\xc3\xa9 \"q\"\n.html", "  y\n");
  Write("site/locked.html", kLoose);
  fs::permissions(dir_ / "site/locked.html", fs::perms::owner_read);

  const RunResult text = Run({"-n", "-v", "-r", "site"});
  const RunResult json = Run({"-n", "--report=json", "-r", "site"});

  EXPECT_EQ(json.status, text.status);
  EXPECT_EQ(json.status, 1);
  const Json report = Json::parse(json.out);  // throws on anything but one JSON object
  EXPECT_EQ(Report(report["old"].get<long long>(), report["new"].get<long long>(),
                   report["percentage"].get<int>()),
            text.out);
  // The files as the verbose lines give them: old, new, what, path.
  std::vector<std::string> lines;
  std::istringstream in(text.err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One line a file: the terminal gets the line break in a name escaped,
  // the JSON report the name's own bytes.
  ASSERT_EQ(report["files"].size(), 6u);
  ASSERT_EQ(lines.size(), 6u) << text.err;
  std::size_t line = 0;
  for (const Json& file : report["files"]) {
    std::string path = file["path"].get<std::string>();
    if (file.contains("path_bytes_hex")) {
      const std::string hex = file["path_bytes_hex"].get<std::string>();
      path.clear();
      for (std::size_t i = 0; i < hex.size(); i += 2) path += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      // The name itself: each byte as the character of its number.
      std::string latin1;
      for (const char byte : path) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x80) {
          latin1 += static_cast<char>(c);
        } else {
          latin1 += static_cast<char>(0xC0 | (c >> 6));
          latin1 += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      EXPECT_EQ(file["path"].get<std::string>(), latin1);
    }
    const std::string& verbose = lines.at(line++);
    std::string shown;
    for (const char c : path) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    const std::string status = file["status"].get<std::string>();
    std::string what = status == "compressed" ? "written (dry run)"
                       : status == "compact"  ? "already compact"
                       : status == "empty"    ? "empty"
                                              : "skipped: " + file["reason"].get<std::string>();
    EXPECT_EQ(verbose, std::to_string(file["old"].get<long long>()) + "\t" +
                           std::to_string(file["new"].get<long long>()) + "\t" + what + "\t" + shown);
    EXPECT_EQ(file.contains("reason"), status == "skipped") << path;
  }
  EXPECT_EQ(report["files"][0]["path"], "site/caf\xc3\xa9 \"q\"\n.html");
  EXPECT_FALSE(report["files"][0].contains("path_bytes_hex"));
  EXPECT_EQ(report["files"][5]["path_bytes_hex"], "736974652f" "fffe" "206f64642e68746d6c");
  // Nothing but ASCII on the wire: names that are not UTF-8 come as \u00XX.
  for (const char c : json.out) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_NE(json.out.find("\\u00ff\\u00fe odd.html"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace quillet
