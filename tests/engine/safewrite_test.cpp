// Replacing a file's content: a temporary file renamed over the original,
// which keeps its permissions, owner, extended attributes and links.
#include "engine/safewrite.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "engine/errors.h"
#include "tests/engine/testutil.h"

namespace quillet {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::StatOf;
using test::WriteFile;

// Files in a scratch folder are replaced or created, then judged by content, inode number, mode,
// owner, attributes and the names left in the folder. The inode number tells the two ways of
// replacing apart: a new one means a temporary file was renamed over the original, the same one a
// rewrite in place. Inodes are therefore noted before the call. Limits, environment changes and
// dropped rights belong to a whole process, so tests that need them do the write in a child and
// read its exit code, then look at the files from the parent.
FileIdentity IdentityNow(const std::string& path) {
  struct stat st {};
  // Follows links, so the identity is that of the file the content is in. If it fails, the zeroed
  // struct gives an identity of zeros.
  stat(path.c_str(), &st);
  FileIdentity id;
  id.volume = st.st_dev;
  id.file = st.st_ino;
  id.size = st.st_size;
  // One count of nanoseconds: 2 s and 5 ns give 2000000005. The LL factor keeps the product in 64
  // bits.
  id.written = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  id.changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  return id;
}

// 10,000 bytes as the file's new content under a 4 KB file size limit, which
// makes the medium take fewer bytes, like a full disk. 0 when the write
// failed with StreamWriteError.
int WriteTooMuchInChild(const std::string& file) {
  // The hard limit is lowered too, and a process without privilege can't raise it again, so this
  // must not happen in the test process.
  return test::RunInChild([&] {
    // The signal's default action would kill the child at the limit. Ignored, it lets the write
    // fail with an error that the code under test can report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    try {
      ReplaceFileContents(file, std::string(10000, 'x'));
    } catch (const StreamWriteError&) {
      return 0;
    }
    return 1;
  });
}

// A POSIX access ACL in the kernel's xattr form: owner rw, user nobody r,
// group r, mask r, others nothing.
std::string AclBlob() {
  // One entry is 8 bytes: tag, permission and id. With the 4 byte version in front, five entries
  // make 44 bytes.
  auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    std::string bytes(8, '\0');
    std::memcpy(&bytes[0], &tag, 2);
    std::memcpy(&bytes[2], &perm, 2);
    std::memcpy(&bytes[4], &id, 4);
    return bytes;
  };
  const std::uint32_t version = 2;
  std::string blob(4, '\0');
  std::memcpy(&blob[0], &version, 4);
  // Entries that name no user or group carry this id instead of a real one.
  const std::uint32_t undefined = 0xFFFFFFFFu;
  // The kernel wants the entries in this order, and a mask as soon as a named user is there;
  // otherwise it rejects the whole ACL.
  blob += entry(0x01, 6, undefined);      // owner
  blob += entry(0x02, 4, test::kNobody);  // named user
  blob += entry(0x04, 4, undefined);      // group
  blob += entry(0x10, 4, undefined);      // mask
  blob += entry(0x20, 0, undefined);      // others
  return blob;
}

std::string XattrOf(const std::string& path, const char* name) {
  char value[256];
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(size));
}

TEST(ReplaceFileContents, NewInodeKeepsModeOwnerAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "old content");
  chmod(file.c_str(), 0640);
  const bool root = geteuid() == 0;
  // Only root may give a file away, so the owner is checked just in that case; the rest of the
  // test runs for any user.
  if (root) {
    ASSERT_EQ(chown(file.c_str(), test::kNobody, test::kNobody), 0);
  }
  const ino_t before = StatOf(file).st_ino;

  ReplaceFileContents(file, "new");

  const struct stat st = StatOf(file);
  EXPECT_EQ(ReadFile(file), "new");
  // The temporary file exists beside the original until the rename, so the two can't share an
  // inode number and the comparison is reliable.
  EXPECT_NE(st.st_ino, before) << "expected a rename over the original";
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, test::kNobody);
    EXPECT_EQ(st.st_gid, test::kNobody);
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"page.html"});
}

TEST(ReplaceFileContents, ExtendedAttributesAndAclAreCopied) {
  ScratchDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "old");
  const std::string acl = AclBlob();
  if (setxattr(file.c_str(), "user.origin", "kept", 4, 0) != 0 ||
      setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this filesystem keeps no extended attributes: " << std::strerror(errno);
  }
  // Read back from the file, so the later comparison is with what the filesystem stored and not
  // with the bytes handed to it.
  const std::string aclSet = XattrOf(file, "system.posix_acl_access");

  ReplaceFileContents(file, "new");

  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_EQ(XattrOf(file, "user.origin"), "kept");
  EXPECT_EQ(XattrOf(file, "system.posix_acl_access"), aclSet);
}

TEST(ReplaceFileContents, SymlinkStaysALinkAndItsTargetIsReplaced) {
  ScratchDir dir;
  WriteFile(dir / "target.html", "old");
  // A file made under the common umask 022 would not get this mode, so finding it afterwards means
  // it was taken from the target.
  chmod((dir / "target.html").c_str(), 0604);
  ASSERT_EQ(symlink("target.html", (dir / "link.html").c_str()), 0);

  ReplaceFileContents(dir / "link.html", "new");

  // The link itself has to survive: a rename over the name given, instead of over its target,
  // would turn it into a regular file.
  EXPECT_TRUE(S_ISLNK(StatOf(dir / "link.html").st_mode));
  EXPECT_EQ(ReadFile(dir / "target.html"), "new");
  EXPECT_EQ(StatOf(dir / "target.html").st_mode & 07777, 0604u);
}

TEST(ReplaceFileContents, HardLinkedFileIsRewrittenInPlace) {
  ScratchDir dir;
  // Longer than the new content on purpose. A rewrite in place that did not cut the file would
  // leave "new old old".
  WriteFile(dir / "a", "old old old");
  ASSERT_EQ(link((dir / "a").c_str(), (dir / "b").c_str()), 0);
  const ino_t before = StatOf(dir / "a").st_ino;

  ReplaceFileContents(dir / "a", "new");

  // A rename would give "a" a new inode and leave "b" with the old content, so hard links force
  // the rewrite in place.
  EXPECT_EQ(StatOf(dir / "a").st_ino, before);
  EXPECT_EQ(ReadFile(dir / "b"), "new");
  EXPECT_EQ(StatOf(dir / "a").st_nlink, 2u);
  EXPECT_EQ(dir.Names().size(), 2u);  // the old content's copy is gone
}

TEST(ReplaceFileContents, FailedInPlaceRewriteIsUndoneFromTheKeptCopy) {
  ScratchDir dir;
  const std::string file = dir / "a";
  WriteFile(file, "original");
  // The second name makes the write go in place, so the failure hits the original itself.
  // Restoring it works under the same limit, as "original" is only 8 bytes.
  ASSERT_EQ(link(file.c_str(), (dir / "b").c_str()), 0);
  EXPECT_EQ(WriteTooMuchInChild(file), 0);
  EXPECT_EQ(ReadFile(dir / "b"), "original");
  EXPECT_EQ(dir.Names().size(), 2u);
}

TEST(ReplaceFileContents, FolderThatTakesNoNewFileMeansInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to user nobody";
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0755), 0);  // root's: nobody may not add
  const std::string file = dir / "locked/page.html";
  WriteFile(file, "old old old");
  // Nobody may write the page but not add a file beside it, which leaves the rewrite in place as
  // the only way.
  ASSERT_EQ(chown(file.c_str(), test::kNobody, test::kNobody), 0);
  const ino_t before = StatOf(file).st_ino;

  EXPECT_EQ(test::RunAsNobody([&] {
              ReplaceFileContents(file, "new");
              return 0;
            }),
            0);
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_EQ(StatOf(file).st_ino, before);
}

// Root without the right to pass over permission bits: a folder of another
// user's takes no new file from it, as from anyone.
bool DropPermissionOverride() {
  // Pid 0 means the calling thread. Version 3 of the call uses two data blocks of 32 capabilities
  // each; both bits cleared below lie in the first.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Only the effective set is reduced, which is the one permission checks use. The caller's rights
  // are changed for good unless raised again, so call this in a child.
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return syscall(SYS_capset, &header, data) == 0;
}

// Files made in each watched folder, by watch.
std::map<int, int> Created(int inotify) {
  std::map<int, int> made;
  // Events are read in place through a cast, so the buffer needs the alignment of the event
  // struct.
  alignas(inotify_event) char buffer[4096];
  // Expects a non-blocking descriptor: read then fails once the queue is empty and ends the loop,
  // where a blocking one would wait for ever.
  for (ssize_t got; (got = read(inotify, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_CREATE) != 0) ++made[event->wd];
      // Events differ in length: a 16 byte header plus len bytes of padded name. With a len of 16
      // the next event starts 32 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return made;
}

// The copy of a page rewritten in place goes to root's cache folder only
// when it is reached by the owner rule for links and is root's alone (the
// sudo -E case: another user's settings); else to the temporary folder.
TEST(ReplaceFileContents, CopyElsewhereGoesOnlyToACacheFolderOfOurOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as nobody";
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0755), 0);
  // With its override rights dropped, root falls under the "others" bits of this folder, r-x, and
  // can't put a copy beside the page.
  ASSERT_EQ(chown((dir / "locked").c_str(), test::kNobody, test::kNobody), 0);  // takes no new file from us
  const std::string page = dir / "locked/page.html";
  WriteFile(page, "old old old");
  for (const char* folder : {"tmp", "mine", "root-only", "shared", "open", "linked", "elsewhere"}) {
    ASSERT_EQ(mkdir((dir / folder).c_str(), 0700), 0);
  }
  ASSERT_EQ(symlink((dir / "root-only").c_str(), (dir / "via-link").c_str()), 0);
  // lchown changes the link itself; chown would follow it and give away root-only, and the case
  // would no longer be about who owns the link.
  ASSERT_EQ(lchown((dir / "via-link").c_str(), test::kNobody, test::kNobody), 0);
  ASSERT_EQ(mkdir((dir / "shared/quillet").c_str(), 0700), 0);
  // A separate chmod, since the umask would narrow a mode given to mkdir. This folder is both
  // another user's and open; the one under "open" is root's but writable by others.
  ASSERT_EQ(chmod((dir / "shared/quillet").c_str(), 0777), 0);
  ASSERT_EQ(chown((dir / "shared/quillet").c_str(), test::kNobody, test::kNobody), 0);
  ASSERT_EQ(mkdir((dir / "open/quillet").c_str(), 0700), 0);
  ASSERT_EQ(chmod((dir / "open/quillet").c_str(), 0777), 0);
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "linked/quillet").c_str()), 0);
  struct Case {
    const char* cache;    // XDG_CACHE_HOME
    const char* watched;  // takes no copy
    bool toTemporary;
  };
  const Case cases[] = {
      {"mine", "tmp", false},
      {"via-link", "root-only", true},
      {"shared", "shared/quillet", true},
      {"open", "open/quillet", true},
      {"linked", "elsewhere", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cache);
    // A new instance for each case starts with no events, so nothing from an earlier case is
    // counted.
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    const int temporary = inotify_add_watch(inotify, (dir / "tmp").c_str(), IN_CREATE);
    // In the first case this is the same folder as above, and inotify then returns the same watch
    // number. Both checks below read one counter there, and both expect 0.
    const int watched = inotify_add_watch(inotify, (dir / c.watched).c_str(), IN_CREATE);
    const int code = test::RunInChild([&] {
      setenv("XDG_CACHE_HOME", (dir / c.cache).c_str(), 1);
      setenv("TMPDIR", (dir / "tmp").c_str(), 1);
      if (!DropPermissionOverride()) return 77;
      // The content is the case's own name, so a rewrite that did nothing would leave the previous
      // case's text and be noticed.
      ReplaceFileContents(page, c.cache);
      return 0;
    });
    if (code == 77) GTEST_SKIP() << "cannot drop a capability here";
    ASSERT_EQ(code, 0);
    EXPECT_EQ(ReadFile(page), c.cache);
    // Not const, because indexing a watch without events adds it with a count of 0.
    std::map<int, int> made = Created(inotify);
    close(inotify);
    EXPECT_EQ(made[watched], 0);
    EXPECT_EQ(made[temporary], c.toTemporary ? 1 : 0);
  }
  // The cache folder did not exist under "mine", so it was made on the way, and with access for
  // its owner only.
  EXPECT_EQ(StatOf(dir / "mine/quillet").st_mode & 07777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir / "root-only/quillet"));
}

TEST(ReplaceFileContents, ChangedByAnotherProgramIsLeftAlone) {
  ScratchDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "as read");
  const FileIdentity seen = IdentityNow(file);
  // The size changes from 7 to 14 bytes, so the change is seen even if both writes fall within one
  // tick of the file clock.
  WriteFile(file, "theirs, longer");  // another program writes meanwhile

  ReplaceOptions options;
  options.expected = seen;
  EXPECT_THROW(ReplaceFileContents(file, "ours", options), FileChangedError);
  EXPECT_EQ(ReadFile(file), "theirs, longer");
  EXPECT_EQ(dir.Names().size(), 1u);

  // With the identity as it is now the same call goes through, so the refusal came from the
  // mismatch and not from the option itself.
  options.expected = IdentityNow(file);
  ReplaceFileContents(file, "ours", options);
  EXPECT_EQ(ReadFile(file), "ours");
}

TEST(ReplaceFileContents, FailedWriteKeepsTheOriginalAndDropsTheTemporaryFile) {
  ScratchDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "original");
  // The page has one name here, so the limit hits the temporary file and the original is never
  // opened for writing.
  EXPECT_EQ(WriteTooMuchInChild(file), 0);
  EXPECT_EQ(ReadFile(file), "original");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"page.html"});
}

TEST(ReplaceFileContents, ReadOnlyFileIsRefusedEvenForRoot) {
  ScratchDir dir;
  const std::string file = dir / "ro.html";
  WriteFile(file, "original");
  // The kernel would let root write in spite of this mode, so the refusal has to come from a look
  // at the permission bits.
  chmod(file.c_str(), 0444);
  try {
    ReplaceFileContents(file, "new");
    FAIL() << "written";
  } catch (const FileCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + file + "\". Permission denied");
  }
  EXPECT_EQ(ReadFile(file), "original");
}

// With newMode, a file made anew (where none was, as a system without
// unnamed files makes it, or in place of another user's) is ours, has
// exactly that mode and nothing of its folder's default ACL. Its content
// comes here from another open file, whose holes stay holes.
TEST(ReplaceFileContents, NewModeMakesAFileOfOursWithExactlyThatMode) {
  ScratchDir dir;
  const std::string acl = AclBlob();
  // New files in the folder inherit this as their access ACL, the source and the other user's page
  // included, so each name tested has one to get rid of.
  if (setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this filesystem keeps no ACLs: " << std::strerror(errno);
  }
  constexpr off_t kSize = 4 << 20;
  const std::string source = dir / "source.bin";
  {
    const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Four bytes are written at 1 MiB and the size is then set to 4 MiB, so nearly all of the
    // source is holes.
    ASSERT_EQ(pwrite(fd, "data", 4, kSize / 4), 4);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    close(fd);
  }
  std::vector<const char*> names = {"new.html"};
  if (geteuid() == 0) {
    WriteFile(dir / "theirs.html", "theirs");
    ASSERT_EQ(chown((dir / "theirs.html").c_str(), test::kNobody, test::kNobody), 0);
    // Differs from the 0640 asked for below, so keeping the old file's mode, as a plain
    // replacement does, would fail the check.
    ASSERT_EQ(chmod((dir / "theirs.html").c_str(), 0666), 0);
    names.push_back("theirs.html");
  }
  // Serves only as the starting point for names, which O_PATH is enough for.
  const int folder = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Opened again for each name, so the second copy does not depend on where the first left the
    // file position.
    const os::Handle from(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    ReplaceOptions options;
    options.newMode = 0640;
    ReplaceFileContents(folder, name, name, Content(from, kSize), options);
    const std::string path = dir / name;
    EXPECT_EQ(ReadFile(path), ReadFile(source));
    const struct stat st = StatOf(path);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Blocks are counted in units of 512 bytes. A copy with its holes filled in would have 8192 of
    // them, 4 MiB, and not be less.
    EXPECT_LT(st.st_blocks * 512, kSize);
    EXPECT_EQ(XattrOf(path, "system.posix_acl_access"), "<none>");
  }
  close(folder);
}

TEST(ReplaceFileContents, TemporaryNameIsRecognisableAndFitsLongNames) {
  // A name at the filesystem's limit still gets a temporary file beside it
  // (a new inode), not an in-place rewrite.
  ScratchDir dir;
  // 255 bytes is the usual limit for one name. The marker's 13 characters put after it would be
  // too many, so the temporary name can't simply be the full name with an ending.
  const std::string file = dir / std::string(255, 'n');
  WriteFile(file, "old");
  const ino_t before = StatOf(file).st_ino;
  ReplaceFileContents(file, "new");
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_NE(StatOf(file).st_ino, before);
  // The undo tests search the page folder for this same text, so a new marker must be changed
  // there as well.
  EXPECT_STREQ(kTempMarker, ".quillet-tmp-");
}

// A folder lists its names in no fixed order, so they are sorted before being compared with a
// list.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CreateNewFile, AppearsWholeUnderItsNameAndNeverReplacesAnything) {
  ScratchDir dir;
  const int folder = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // A known umask makes the resulting mode independent of the shell that started the test. 022
  // takes nothing from 0640, and the old mask is restored right after the call.
  const mode_t mask = umask(022);
  const bool created = CreateNewFile(folder, "new.html", "content", 0666 & 0640);
  umask(mask);
  // False can mean a taken name or a filesystem without unnamed files. In an empty folder no name
  // is taken, so it is the latter.
  if (!created && dir.Names().empty()) {
    close(folder);
    GTEST_SKIP() << "this filesystem makes no file without a name";
  }
  EXPECT_TRUE(created);
  EXPECT_EQ(ReadFile(dir / "new.html"), "content");
  EXPECT_EQ(StatOf(dir / "new.html").st_mode & 07777, 0640u);

  // Whatever stands at the name stays as it is, a link's target untouched.
  WriteFile(dir / "page.html", "old");
  // The link's target does not exist. A create that followed the link would make target.html,
  // which the list of names below would show.
  ASSERT_EQ(symlink((dir / "target.html").c_str(), (dir / "link.html").c_str()), 0);
  for (const char* name : {"page.html", "link.html", "new.html"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(CreateNewFile(folder, name, "ours", 0666));
  }
  EXPECT_EQ(ReadFile(dir / "page.html"), "old");
  EXPECT_EQ(ReadFile(dir / "new.html"), "content");
  EXPECT_EQ(Sorted(dir.Names()), (std::vector<std::string>{"link.html", "new.html", "page.html"}));

  // A medium that takes less leaves no file at all, named or not.
  const int code = test::RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    try {
      CreateNewFile(folder, "big.html", std::string(10000, 'x'), 0666);
    } catch (const StreamWriteError&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Sorted(dir.Names()), (std::vector<std::string>{"link.html", "new.html", "page.html"}));
  close(folder);
}

}  // namespace
}  // namespace quillet
