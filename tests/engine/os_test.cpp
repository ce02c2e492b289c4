// What the engine relies on from the OS layer, whichever system is behind it.
#include "engine/os.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/testutil.h"

namespace quillet {
namespace {

using os::Access;
using os::Cause;
using os::Kind;
using test::ScratchDir;
using test::WriteFile;

// The engine makes its own failures with ErrorOf and decides by CauseOf:
// each cause must survive the round trip, with a text for the messages.
TEST(OsLayer, EachCauseComesBackFromItsError) {
  for (const Cause cause : {Cause::Missing, Cause::NotFolder, Cause::Link, Cause::Exists, Cause::Denied,
                            Cause::Unsupported, Cause::IsFolder, Cause::NameTooLong, Cause::NoMemory,
                            Cause::InOut, Cause::TooLarge, Cause::Busy}) {
    const os::Error error = os::ErrorOf(cause);
    EXPECT_TRUE(error) << static_cast<int>(cause);
    EXPECT_EQ(os::CauseOf(error), cause) << static_cast<int>(cause);
    const std::string reason = os::Reason(error);
    ASSERT_FALSE(reason.empty()) << static_cast<int>(cause);
    EXPECT_NE(reason.back(), '.') << reason;
  }
}

// Every way of opening a name, against each kind of thing that can be in
// its place: the link rule and the refusal of devices build on these.
TEST(OsLayer, EachAccessTakesALinkAFolderAndAFifoAsTheEngineExpects) {
  const ScratchDir dir;
  WriteFile(dir / "page", "text");
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("page", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("folder", (dir / "folderlink").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  os::Handle folder;
  ASSERT_FALSE(os::OpenFolder(dir.path(), folder));

  struct Case {
    const char* name;
    Access access;
    std::set<Cause> failure;  // empty: opened, with this kind
    Kind kind;
  };
  const Case cases[] = {
      {"page", Access::Read, {}, Kind::Regular},
      {"folder", Access::Read, {}, Kind::Folder},
      {"fifo", Access::Read, {}, Kind::Pipe},  // opened without blocking, never read
      {"link", Access::Read, {Cause::Link}, Kind::Missing},
      {"missing", Access::Read, {Cause::Missing}, Kind::Missing},
      {"link", Access::Handle, {}, Kind::Link},
      {"folderlink", Access::Handle, {}, Kind::Link},
      {"page", Access::Handle, {}, Kind::Regular},
      {"folder", Access::Folder, {}, Kind::Folder},
      {"page", Access::Folder, {Cause::NotFolder}, Kind::Missing},
      {"folderlink", Access::Folder, {Cause::Link, Cause::NotFolder}, Kind::Missing},
      {"link", Access::ReadFollowing, {}, Kind::Regular},
      {"folderlink", Access::ReadFollowing, {}, Kind::Folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " access " + std::to_string(static_cast<int>(c.access)));
    os::Handle file;
    os::Info info;
    const os::Error error = os::Open(folder, c.name, c.access, file, info);
    if (c.failure.empty()) {
      ASSERT_FALSE(error) << os::Reason(error);
      EXPECT_TRUE(file.valid());
      EXPECT_EQ(info.kind, c.kind);
    } else {
      ASSERT_TRUE(error);
      EXPECT_FALSE(file.valid());
      EXPECT_EQ(c.failure.count(os::CauseOf(error)), 1u) << os::Reason(error);
    }
  }

  std::vector<os::FolderEntry> entries;
  ASSERT_FALSE(os::ReadFolder(folder, entries));
  std::sort(entries.begin(), entries.end(),
            [](const os::FolderEntry& a, const os::FolderEntry& b) { return a.name < b.name; });
  std::vector<std::pair<Bytes, Kind>> seen;
  for (const os::FolderEntry& entry : entries) seen.emplace_back(entry.name, entry.kind);
  const std::vector<std::pair<Bytes, Kind>> expected = {{"fifo", Kind::Pipe},   {"folder", Kind::Folder},
                                                         {"folderlink", Kind::Link}, {"link", Kind::Link},
                                                         {"page", Kind::Regular}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace quillet
