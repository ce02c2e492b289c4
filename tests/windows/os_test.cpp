// The Win32 half of the OS layer, checked against the system's own calls.
// Run under Wine in CI; what Wine does not do as Windows does (read-only
// files replaced, long paths taken without \\?\, no POSIX rename) is kept out
// of the assertions, and the layer's own checks are what is tested there.
#include "tests/windows/winutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/os.h"

#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

namespace quillet::os {
namespace {

namespace fs = std::filesystem;
using namespace quillet::test;

// Opens path for access with every sharing, as another program might.
Handle OpenByOthers(const fs::path& path, DWORD access) {
  return Handle(CreateFileW(Long(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
}

::testing::AssertionResult Ok(Error error) {
  if (!error) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "error " << error.code << ": " << Reason(error);
}

// The engine's replacement, with no handle of ours held on the page.
Error ReplaceUnheld(const Handle& folder, const Bytes& from, const Bytes& to) {
  Handle page, guard;
  return ReplaceHeld(folder, from, to, page, guard);
}

class OsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("quillet-os-" + std::to_string(GetCurrentProcessId()) + "-" + test->name());
    RemoveTree(Long(dir_));
    fs::create_directories(dir_);
    ASSERT_TRUE(Ok(OpenFolder(U8(dir_), folder_)));
  }

  void TearDown() override {
    folder_ = Handle();
    RemoveTree(Long(dir_));
  }

  // Writes content into a new temporary file named temp and puts it in the
  // place of name, the way the engine replaces a page.
  Error Swap(const Bytes& temp, const Bytes& name, const Bytes& content) {
    Handle file;
    if (Error error = CreateTemp(folder_, temp, file)) return error;
    if (Error error = WriteAll(file, content.data(), content.size())) return error;
    file = Handle();
    return ReplaceUnheld(folder_, temp, name);
  }

  fs::path dir_;
  Handle folder_;
};

TEST_F(OsTest, ReplacePutsTheCopyInThePlaceOfThePageItsBytesExactly) {
  Put(dir_ / "page.html", "old text\r\n");
  ASSERT_TRUE(SetFileAttributesW(Long(dir_ / "page.html").c_str(), FILE_ATTRIBUTE_HIDDEN));
  Handle page;
  Info before;
  ASSERT_TRUE(Ok(Open(folder_, "page.html", Access::Read, page, before)));
  EXPECT_EQ(before.kind, Kind::Regular);
  EXPECT_EQ(before.size, 10);

  // No text mode: CR LF stays single, Ctrl-Z ends nothing, NUL and high bytes pass.
  const Bytes content("<p>\r\n\x1a tail\0\xff\xfe\r\r\n\n", 18);
  Handle temp;
  ASSERT_TRUE(Ok(CreateTemp(folder_, "page.html.new", temp)));
  ASSERT_TRUE(Ok(WriteAll(temp, content.data(), content.size())));
  ASSERT_TRUE(Ok(CopyMetadata(page, before, temp)));
  Info tempInfo;
  ASSERT_TRUE(Ok(GetInfo(temp, tempInfo)));
  EXPECT_EQ(tempInfo.size, static_cast<ByteCount>(content.size()));
  Handle again;
  EXPECT_EQ(CreateTemp(folder_, "page.html.new", again).code, ERROR_FILE_EXISTS);

  // The copy stays open across the switch, as the engine may keep it. The
  // page is closed: replacing an open page takes the POSIX rename of
  // Windows 10 1809 and later; Wine, like older Windows, refuses it.
  page = Handle();
  ASSERT_TRUE(Ok(ReplaceUnheld(folder_, "page.html.new", "page.html")));
  EXPECT_EQ(Get(dir_ / "page.html"), content);
  EXPECT_NE(GetFileAttributesW(Long(dir_ / "page.html").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  Info now;
  EXPECT_EQ(Look(folder_, "page.html.new", now).code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(now.kind, Kind::Missing);
  ASSERT_TRUE(Ok(Look(folder_, "page.html", now)));
  EXPECT_EQ(now.file, tempInfo.file);
  EXPECT_EQ(now.volume, tempInfo.volume);

  // Read back through the layer in small and large pieces.
  Handle reread;
  Info info;
  ASSERT_TRUE(Ok(Open(folder_, "page.html", Access::Read, reread, info)));
  Bytes buffer(64, '\0');
  std::size_t got = 0;
  ASSERT_TRUE(Ok(Read(reread, buffer.data(), 5, got)));
  EXPECT_EQ(got, 5u);
  std::size_t rest = 0;
  ASSERT_TRUE(Ok(Read(reread, buffer.data() + got, buffer.size() - got, rest)));
  EXPECT_EQ(buffer.substr(0, got + rest), content);

  // Cut short, and removed.
  Handle writable;
  ASSERT_TRUE(Ok(CreateTemp(folder_, "cut", writable)));
  ASSERT_TRUE(Ok(WriteAll(writable, content.data(), content.size())));
  ASSERT_TRUE(Ok(Truncate(writable, 3)));
  writable = Handle();
  EXPECT_EQ(Get(dir_ / "cut"), "<p>");
  ASSERT_TRUE(Ok(Remove(folder_, "cut")));
  EXPECT_FALSE(fs::exists(dir_ / "cut"));
}

// Wine has no rename with POSIX semantics; this one waits for a run on Windows.
TEST_F(OsTest, ReplaceWhileThePageIsOpenAndHeldLeavesReadersTheOldFile) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine cannot rename over an open file";
  }
  Put(dir_ / "page.html", "old");
  Handle page;
  Info info;
  ASSERT_TRUE(Ok(Open(folder_, "page.html", Access::Read, page, info)));
  Handle guard;
  ASSERT_TRUE(Ok(HoldOff(folder_, "page.html", page, guard)));
  ASSERT_TRUE(Ok(Swap("page.html.new", "page.html", "new")));
  guard = Handle();
  EXPECT_EQ(Get(dir_ / "page.html"), "new");
  char old[8];
  std::size_t got = 0;
  ASSERT_TRUE(Ok(Read(page, old, sizeof old, got)));
  EXPECT_EQ(Bytes(old, got), "old");
}

TEST_F(OsTest, CopyContentCopiesTheWholeFileAndLeavesTheHandlesWhereTheyStood) {
  Bytes big(3u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  Put(dir_ / "big.html", big);
  Handle from;
  Info info;
  ASSERT_TRUE(Ok(Open(folder_, "big.html", Access::Read, from, info)));
  char head[100];
  std::size_t got = 0;
  ASSERT_TRUE(Ok(Read(from, head, sizeof head, got)));
  Handle to;
  ASSERT_TRUE(Ok(CreateTemp(folder_, "big.copy", to)));
  ASSERT_TRUE(Ok(WriteAll(to, "stale", 5)));
  ASSERT_TRUE(Ok(CopyContent(from, to, info.size)));
  // Both handles go on where they stood: the in-place rewrite writes next.
  ASSERT_TRUE(Ok(Read(from, head, sizeof head, got)));
  EXPECT_TRUE(Bytes(head, got) == big.substr(sizeof head, sizeof head));
  ASSERT_TRUE(Ok(WriteAll(to, "+", 1)));
  to = Handle();
  EXPECT_TRUE(Get(dir_ / "big.copy") == big.substr(0, 5) + "+" + big.substr(6));
}

TEST_F(OsTest, ReadOnlyAttributeIsReportedAndHonoured) {
  Put(dir_ / "page.html", "kept");
  ASSERT_TRUE(SetFileAttributesW(Long(dir_ / "page.html").c_str(), FILE_ATTRIBUTE_READONLY));
  Info info;
  ASSERT_TRUE(Ok(Look(folder_, "page.html", info)));
  EXPECT_TRUE(info.readOnly);
  Handle page;
  ASSERT_TRUE(Ok(Open(folder_, "page.html", Access::Read, page, info)));
  EXPECT_TRUE(info.readOnly);
  EXPECT_EQ(MayWrite(folder_, "page.html").code, ERROR_ACCESS_DENIED);
  // Wine would replace it; Windows and the layer do not.
  EXPECT_EQ(Swap("page.html.new", "page.html", "lost").code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Get(dir_ / "page.html"), "kept");
  EXPECT_TRUE(fs::exists(dir_ / "page.html.new"));

  page = Handle();
  // On a folder the attribute means nothing for writing into it.
  fs::create_directory(dir_ / "sub");
  ASSERT_TRUE(SetFileAttributesW(Long(dir_ / "sub").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(Ok(Look(folder_, "sub", info)));
  EXPECT_EQ(info.kind, Kind::Folder);
  EXPECT_FALSE(info.readOnly);

  ASSERT_TRUE(SetFileAttributesW(Long(dir_ / "page.html").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(Ok(MayWrite(folder_, "page.html")));
  EXPECT_TRUE(Ok(ReplaceUnheld(folder_, "page.html.new", "page.html")));
  EXPECT_EQ(Get(dir_ / "page.html"), "lost");
}

TEST_F(OsTest, HardLinksAreCountedAndShareOneIdentity) {
  Put(dir_ / "a.html", "same");
  Put(dir_ / "c.html", "same");
  Info single;
  ASSERT_TRUE(Ok(Look(folder_, "a.html", single)));
  EXPECT_EQ(single.links, 1u);
  Sleep(20);  // past the file system's clock step
  ASSERT_TRUE(CreateHardLinkW(Long(dir_ / "b.html").c_str(), Long(dir_ / "a.html").c_str(), nullptr));
  Info a, b, c;
  ASSERT_TRUE(Ok(Look(folder_, "a.html", a)));
  ASSERT_TRUE(Ok(Look(folder_, "b.html", b)));
  ASSERT_TRUE(Ok(Look(folder_, "c.html", c)));
  EXPECT_EQ(a.links, 2u);
  EXPECT_EQ(b.links, 2u);
  EXPECT_EQ(c.links, 1u);
  EXPECT_EQ(a.volume, b.volume);
  EXPECT_EQ(a.file, b.file);
  EXPECT_EQ(a.volume, c.volume);
  EXPECT_NE(a.file, c.file);
  // A new name is a change of the file, its content untouched.
  EXPECT_GT(a.changed, single.changed);
  EXPECT_EQ(a.written, single.written);

  // The handle tells the same as the name, times included.
  Handle file;
  Info opened;
  ASSERT_TRUE(Ok(Open(folder_, "b.html", Access::Read, file, opened)));
  EXPECT_EQ(opened.file, a.file);
  EXPECT_EQ(opened.links, 2u);
  EXPECT_EQ(opened.written, a.written);
  EXPECT_EQ(opened.changed, a.changed);
  const auto now = static_cast<std::int64_t>(std::time(nullptr)) * 1000000000;
  EXPECT_LT(std::abs(opened.written - now), std::int64_t{3600} * 1000000000);
}

TEST_F(OsTest, NamesAreUtf8AndPathsMayBeLongerThan260) {
  const Bytes name = "p\xC3\xA1gina \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.html";  // página ü 日本 😀
  ASSERT_TRUE(Ok(Swap("new", name, "text")));
  EXPECT_EQ(Get(dir_ / FromU8(name)), "text");
  fs::create_directory(dir_ / "sub");
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(Ok(ReadFolder(folder_, entries)));
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, name);
  EXPECT_EQ(entries[0].kind, Kind::Regular);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_EQ(entries[1].kind, Kind::Folder);

  fs::path deep = dir_;
  for (int i = 0; i < 3; ++i) {
    deep /= std::string(100, static_cast<char>('a' + i));
    ASSERT_TRUE(CreateDirectoryW(Long(deep).c_str(), nullptr)) << GetLastError();
  }
  ASSERT_GT(deep.wstring().size(), 300u);
  Put(deep / "page.html", "old");
  Handle folder;
  // Spelled with slashes and a detour, as a user may type it.
  Bytes typed = U8(deep / ".." / deep.filename());
  std::replace(typed.begin(), typed.end(), '\\', '/');
  ASSERT_TRUE(Ok(OpenFolder(typed, folder)));
  EXPECT_EQ(FullPath(typed), U8(fs::absolute(deep)));
  Handle temp;
  ASSERT_TRUE(Ok(CreateTemp(folder, "page.html.new", temp)));
  ASSERT_TRUE(Ok(WriteAll(temp, "new", 3)));
  temp = Handle();
  ASSERT_TRUE(Ok(ReplaceUnheld(folder, "page.html.new", "page.html")));
  EXPECT_EQ(Get(deep / "page.html"), "new");
}

TEST_F(OsTest, ReadFolderListsEveryNameOfAFolderLargerThanOneBatchOnce) {
  std::vector<Bytes> names;
  // Names near the longest allowed, some 150 KB in all: more than one batch of the listing.
  for (int i = 0; i < 250; ++i) {
    names.push_back("page-" + std::to_string(i) + "-" + std::string(230, 'x') + ".html");
    Put(dir_ / names.back(), "");
  }
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(Ok(ReadFolder(folder_, entries)));
  std::vector<Bytes> listed;
  for (const auto& entry : entries) listed.push_back(entry.name);
  std::sort(names.begin(), names.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_TRUE(listed == names) << listed.size() << " listed";
  // A second listing through the same handle starts over.
  ASSERT_TRUE(Ok(ReadFolder(folder_, entries)));
  EXPECT_EQ(entries.size(), names.size());
}

TEST_F(OsTest, DeviceNamesAreRefusedWithoutOpening) {
  const char* const devices[] = {"NUL.html", "nul", "CON.txt", "com1.html", "LPT9.htm", "aux .html",
                                 "PRN.",     "Con.tar.gz", "conout$", "COM\xC2\xB9.html"};
  Handle temp;
  ASSERT_TRUE(Ok(CreateTemp(folder_, "new", temp)));
  for (const char* name : devices) {
    SCOPED_TRACE(name);
    Info info;
    EXPECT_TRUE(Ok(Look(folder_, name, info)));
    EXPECT_EQ(info.kind, Kind::Other);
    Handle file;
    EXPECT_EQ(Open(folder_, name, Access::Read, file, info).code, ERROR_BAD_FILE_TYPE);
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(MayWrite(folder_, name).code, ERROR_BAD_FILE_TYPE);
    EXPECT_EQ(CreateTemp(folder_, name, file).code, ERROR_BAD_FILE_TYPE);
    EXPECT_EQ(Remove(folder_, name).code, ERROR_BAD_FILE_TYPE);
    EXPECT_EQ(ReplaceUnheld(folder_, "new", name).code, ERROR_BAD_FILE_TYPE);
  }
  for (const char* name : {"NULL.html", "COM10.html", "nul_x.html", "CONSOLE.html", "LPT.html", "a.nul"}) {
    SCOPED_TRACE(name);
    Info info;
    EXPECT_EQ(Look(folder_, name, info).code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(info.kind, Kind::Missing);
  }
  // A real file by such a name (made through \\?\) is listed as no page.
  Put(dir_ / "NUL.html", "x");
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(Ok(ReadFolder(folder_, entries)));
  EXPECT_EQ(entries.size(), 2u);  // with "new"
  for (const auto& entry : entries) EXPECT_EQ(entry.kind, entry.name == "NUL.html" ? Kind::Other : Kind::Regular);
}

TEST_F(OsTest, NamesThatLeaveTheFolderNameAStreamOrAreNoUtf8AreRefused) {
  fs::create_directory(dir_ / "sub");
  Put(dir_ / "sub" / "page.html", "x");
  Put(dir_ / "page.html", "x");
  const std::pair<Bytes, long> names[] = {
      {"sub\\page.html", ERROR_INVALID_NAME},
      {"sub/page.html", ERROR_INVALID_NAME},
      {"..", ERROR_INVALID_NAME},
      {".", ERROR_INVALID_NAME},
      {"", ERROR_INVALID_NAME},
      {"page.html:stream", ERROR_INVALID_NAME},
      {"page.html::$DATA", ERROR_INVALID_NAME},
      {Bytes("page.html\0x", 11), ERROR_INVALID_NAME},
      // Never a look-alike: no byte turns into another name.
      {"sub\xC0\xAFpage.html", ERROR_NO_UNICODE_TRANSLATION},  // an overlong "/"
      {"page\xFF.html", ERROR_NO_UNICODE_TRANSLATION},
      {"page.htm\xC3", ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const auto& [name, code] : names) {
    SCOPED_TRACE(name);
    Info info;
    Handle file;
    EXPECT_EQ(Open(folder_, name, Access::Read, file, info).code, code);
    EXPECT_EQ(CreateTemp(folder_, name, file).code, code);
  }
}

TEST_F(OsTest, PipesDevicesAndFilesOffDiskAreNoPages) {
  const std::wstring pipeName = L"\\\\.\\pipe\\quillet-os-test-" + std::to_wstring(GetCurrentProcessId());
  const Handle server(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
  ASSERT_TRUE(server.valid()) << GetLastError();
  const Handle client(CreateFileW(pipeName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(client.valid()) << GetLastError();
  const Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(nul.valid()) << GetLastError();
  for (const Handle* handle : {&client, &nul}) {
    Info info;
    EXPECT_TRUE(Ok(GetInfo(*handle, info)));
    EXPECT_EQ(info.kind, handle == &client ? Kind::Pipe : Kind::Other);
  }
  // Nor is a folder read as one.
  fs::create_directory(dir_ / "sub");
  Info info;
  Handle file;
  // Opened or not, it says it is a folder: what the engine refuses it by.
  Open(folder_, "sub", Access::Read, file, info);
  EXPECT_EQ(info.kind, Kind::Folder);
  // Neither the pipes' namespace nor a device is a folder to work in.
  for (const char* path : {"\\\\.\\pipe\\", "NUL", "page.html\\..\\NUL"}) {
    SCOPED_TRACE(path);
    Handle folder;
    EXPECT_TRUE(OpenFolder(path, folder));
    EXPECT_FALSE(folder.valid());
  }
  // Nor is a pipe or a device named by a path to be read (a list) opened.
  const HandleView working = WorkingFolder();
  for (const Bytes& path : {"\\\\.\\pipe\\quillet-os-test-" + std::to_string(GetCurrentProcessId()), Bytes("\\\\.\\NUL")}) {
    SCOPED_TRACE(path);
    Handle opened;
    Info about;
    EXPECT_EQ(Open(working, path, Access::ReadFollowing, opened, about).code, ERROR_BAD_FILE_TYPE);
    EXPECT_FALSE(opened.valid());
  }
}

TEST_F(OsTest, ReparsePointsAreLinksAndNeverFollowed) {
  Put(dir_ / "page.html", "target");
  fs::create_directory(dir_ / "sub");
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!CreateSymbolicLinkW(Long(dir_ / "link.html").c_str(), L"page.html", kUnprivileged) ||
      !CreateSymbolicLinkW(Long(dir_ / "linked").c_str(), L"sub", SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged)) {
    GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
  }
  // Wine's CreateSymbolicLinkW reports success and makes nothing.
  if (GetFileAttributesW(Long(dir_ / "link.html").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "symbolic links are not made here (Wine)";
  }
  Info info;
  ASSERT_TRUE(Ok(Look(folder_, "link.html", info)));
  EXPECT_EQ(info.kind, Kind::Link);
  Handle file;
  EXPECT_EQ(Open(folder_, "link.html", Access::Read, file, info).code, ERROR_STOPPED_ON_SYMLINK);
  EXPECT_EQ(info.kind, Kind::Link);
  EXPECT_FALSE(file.valid());
  EXPECT_EQ(MayWrite(folder_, "link.html").code, ERROR_STOPPED_ON_SYMLINK);
  Handle folder;
  EXPECT_EQ(OpenFolder(U8(dir_ / "linked"), folder).code, ERROR_STOPPED_ON_SYMLINK);

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(Ok(ReadFolder(folder_, entries)));
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    const bool link = entry.name == "link.html" || entry.name == "linked";
    EXPECT_EQ(entry.kind, link ? Kind::Link : entry.name == "sub" ? Kind::Folder : Kind::Regular);
  }
  EXPECT_EQ(entries.size(), 4u);

  // Removing the link leaves its target.
  ASSERT_TRUE(Ok(Remove(folder_, "link.html")));
  EXPECT_EQ(Get(dir_ / "page.html"), "target");
}

TEST_F(OsTest, PageHeldWithoutSharingIsInUseNotMissing) {
  Put(dir_ / "page.html", "theirs");
  const Handle theirs(CreateFileW(Long(dir_ / "page.html").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(theirs.valid());
  Handle page;
  Info info;
  EXPECT_EQ(Open(folder_, "page.html", Access::Read, page, info).code, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(info.kind, Kind::Regular);
  EXPECT_EQ(info.size, 6);
  EXPECT_FALSE(page.valid());
  EXPECT_EQ(MayWrite(folder_, "page.html").code, ERROR_SHARING_VIOLATION);
}

TEST_F(OsTest, HoldOffKeepsWritersOutUntilTheGuardCloses) {
  Put(dir_ / "page.html", "old");
  Handle page;
  Info info;
  ASSERT_TRUE(Ok(Open(folder_, "page.html", Access::Read, page, info)));
  Handle guard;
  {
    const Handle writer = OpenByOthers(dir_ / "page.html", FILE_APPEND_DATA);
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(HoldOff(folder_, "page.html", page, guard).code, ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(guard.valid());
  }
  ASSERT_TRUE(Ok(HoldOff(folder_, "page.html", page, guard)));
  EXPECT_FALSE(OpenByOthers(dir_ / "page.html", FILE_APPEND_DATA).valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(OpenByOthers(dir_ / "page.html", GENERIC_READ).valid());
  guard = Handle();
  EXPECT_TRUE(OpenByOthers(dir_ / "page.html", FILE_APPEND_DATA).valid());
}

TEST_F(OsTest, ReasonIsTheSystemsTextInOneEnglishLine) {
  for (const long code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_SHARING_VIOLATION}) {
    const std::string reason = Reason(Error{static_cast<int>(code)});
    SCOPED_TRACE(reason);
    ASSERT_FALSE(reason.empty());
    EXPECT_TRUE(std::all_of(reason.begin(), reason.end(), [](char c) { return c >= ' ' && c < 127; }));
    EXPECT_NE(reason.back(), '.');
    EXPECT_NE(reason.back(), ' ');
  }
  // Windows says "The system cannot find the file specified"; Wine has its own words.
  const std::string missing = Reason(Error{ERROR_FILE_NOT_FOUND});
  EXPECT_TRUE(missing == "The system cannot find the file specified" || missing == "File not found") << missing;
  EXPECT_EQ(Reason(Error{0x2345678}), "Error 36984440");
}

}  // namespace
}  // namespace quillet::os
