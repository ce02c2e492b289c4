// Line text files: the reading and writing rules, the list operations, the
// size measurement and the error messages.
#include "engine/linelist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/compressor.h"
#include "engine/errors.h"
#include "tests/engine/testutil.h"

namespace quillet {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Copies the lines out through Count and Strings, so tests see what a caller of the list sees. An
// empty list gives an empty vector, which differs from a list holding one empty line.
std::vector<Bytes> LinesOf(const LineList& list) {
  std::vector<Bytes> lines;
  for (std::int32_t i = 0; i < list.Count(); ++i) lines.emplace_back(list.Strings(i));
  return lines;
}

// One row of the reading table. The name doubles as the test's name suffix, so it must be unique
// and free of blanks and punctuation.
struct ReadCase {
  const char* name;
  Bytes content;
  std::vector<Bytes> lines;
  // Differs from content wherever a break was a lone CR or LF, the last line had no break, or a
  // NUL cut the text, because saving ends each line with CR LF.
  Bytes savedBack;
};

// Only CR directly followed by LF counts as one break. So "a\n\rb" reads as a, an empty line and
// b, and in "a\r\r\nb" the first CR ends a while the CR LF pair ends an empty line. A final break
// starts no further line. Contents holding a NUL pass their length, since a plain literal would
// stop at the NUL.
const ReadCase kReadCases[] = {
    {"Empty", "", {}, ""},
    {"CrLfOnly", "\r\n", {""}, "\r\n"},
    {"CrLfNoFinalBreak", "a\r\nb", {"a", "b"}, "a\r\nb\r\n"},
    {"CrLfFinalBreak", "a\r\n", {"a"}, "a\r\n"},
    {"LoneLf", "a\nb\n", {"a", "b"}, "a\r\nb\r\n"},
    {"LoneCr", "a\rb", {"a", "b"}, "a\r\nb\r\n"},
    {"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
    {"CrCrLf", "a\r\r\nb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
    {"TwoLf", "\n\n", {"", ""}, "\r\n\r\n"},
    {"NulCutsTheBuffer", Bytes("ab\0cd\r\ne", 8), {"ab"}, "ab\r\n"},
    {"NulFirst", Bytes("\0ab", 3), {}, ""},
    {"BlanksKept", " \ta \t\r\n\t", {" \ta \t", "\t"}, " \ta \t\r\n\t\r\n"},
    {"HighBytesKept", "\xEF\xBB\xBF\xA0x\xFF\n\x80", {"\xEF\xBB\xBF\xA0x\xFF", "\x80"},
     "\xEF\xBB\xBF\xA0x\xFF\r\n\x80\r\n"},
    {"OtherControlsKept", "\x0B\x0C\x01\r\n", {"\x0B\x0C\x01"}, "\x0B\x0C\x01\r\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase. Failures then show the case name instead of a dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadingRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadingRules, LoadSplitsAndSaveJoinsWithCrLf) {
  const ReadCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir / "in", c.content);

  LineList list;
  // Loading must replace this line, not append to it; the Empty case expects no lines at all
  // afterwards.
  list.Add("old");
  list.LoadFromFile(dir / "in");
  EXPECT_EQ(LinesOf(list), c.lines);
  EXPECT_EQ(list.Text(), c.savedBack);
  // The length counts the two bytes of each break, so a and b measure 6.
  EXPECT_EQ(list.TextLength(), static_cast<ByteCount>(c.savedBack.size()));

  list.SaveToFile(dir / "out");
  EXPECT_EQ(ReadFile(dir / "out"), c.savedBack);

  // The same bytes taken from memory must split exactly as they did from the file.
  LineList fromBuffer;
  fromBuffer.SetBuffer(c.content);
  EXPECT_EQ(LinesOf(fromBuffer), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadingRules, ::testing::ValuesIn(kReadCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(LineList, OperationsKeepOrderAndIndexes) {
  LineList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");
  list.Add("a");
  list.Add("");
  list.Add("c");
  list.Add("a");  // duplicates stay
  list.Put(1, "b");
  EXPECT_EQ(LinesOf(list), (std::vector<Bytes>{"a", "b", "c", "a"}));
  list.Delete(0);
  EXPECT_EQ(LinesOf(list), (std::vector<Bytes>{"b", "c", "a"}));
  EXPECT_EQ(list.Text(), "b\r\nc\r\na\r\n");
  // Three lines of one byte, each with a two-byte break: 3 * (1 + 2) = 9.
  EXPECT_EQ(list.TextLength(), 9);
  // With three lines left the valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_THROW(list.Strings(3), QuilletError);
  EXPECT_THROW(list.Delete(-1), QuilletError);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.TextLength(), 0);
}

TEST(LineList, LinesWithNulOrBreaksAreWrittenAsGiven) {
  // What is put into a list is written back byte for byte.
  ScratchDir dir;
  LineList list;
  // A NUL cuts text only on reading. Added directly, it stays in the line and reaches the file,
  // although loading that file again would give just "a".
  list.Add(Bytes("a\0b", 3));
  list.SaveToFile(dir / "out");
  EXPECT_EQ(ReadFile(dir / "out"), Bytes("a\0b\r\n", 5));
}

TEST(LineListErrors, MissingFileRaisesTheOpenErrorWithTheFullPathAndKeepsTheList) {
  ScratchDir dir;
  LineList list;
  list.Add("kept");
  try {
    list.LoadFromFile(dir / "missing.list");
    FAIL() << "no error";
  } catch (const FileOpenError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + (dir / "missing.list") + "\". No such file or directory");
  }
  // A failed load must leave the earlier lines in place.
  EXPECT_EQ(LinesOf(list), std::vector<Bytes>{"kept"});
}

TEST(LineListErrors, RelativePathIsShownAgainstTheWorkingFolder) {
  ScratchDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The working folder belongs to the whole process, so the message is only stored inside the try
  // block and compared after the old folder is restored.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string message;
  try {
    // The byte E9 is not valid UTF-8 here and must appear in the message unchanged.
    LineList().LoadFromFile("sub/x\xE9.list");
  } catch (const FileOpenError& e) {
    message = e.what();
  }
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(message, "Cannot open file \"" + dir.path() + "/sub/x\xE9.list\". No such file or directory");
}

TEST(LineListErrors, FolderFifoAndDeviceAreRefusedAtOnce) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  // A plain blocking open of a FIFO for reading waits for a writer, and none exists here;
  // /dev/zero never reaches an end.
  test::HangGuard guard(10);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir.path(), "Is a directory"},
      {dir / "fifo", "Not a regular file"},
      {"/dev/zero", "Not a regular file"},
  };
  for (const auto& c : cases) {
    LineList list;
    list.Add("kept");
    try {
      list.LoadFromFile(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const FileOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + c.path + "\". " + c.reason);
    }
    EXPECT_EQ(list.Count(), 1);
  }
}

TEST(LineListErrors, UnreadableFileRaisesPermissionDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to user nobody";
  ScratchDir dir;
  WriteFile(dir / "secret", "x\r\n");
  chmod((dir / "secret").c_str(), 0600);
  const std::string expected =
      "Cannot open file \"" + (dir / "secret") + "\". Permission denied";
  // The callback returns 0 for the exact message, 1 for a different one and 2 if the load
  // succeeded, so a failure tells which happened.
  EXPECT_EQ(test::RunAsNobody([&] {
              try {
                LineList().LoadFromFile(dir / "secret");
              } catch (const FileOpenError& e) {
                return e.what() == expected ? 0 : 1;
              }
              return 2;
            }),
            0);
}

TEST(LineListErrors, SaveRefusesReadOnlyFilesFoldersAndFifosAndLeavesThemAlone) {
  ScratchDir dir;
  WriteFile(dir / "ro", "old");
  chmod((dir / "ro").c_str(), 0444);  // read-only even for root
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  test::HangGuard guard(10);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir / "ro", "Permission denied"},
      {dir.path(), "Is a directory"},
      {dir / "fifo", "Not a regular file"},
      {dir / "no/such/folder.list", "No such file or directory"},
  };
  LineList list;
  list.Add("new");
  for (const auto& c : cases) {
    try {
      list.SaveToFile(c.path);
      ADD_FAILURE() << c.path << " was written";
    } catch (const FileCreateError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + c.path + "\". " + c.reason);
    }
  }
  EXPECT_EQ(ReadFile(dir / "ro"), "old");
  // Writing a new file and renaming it over this name would have turned the FIFO into a regular
  // file.
  EXPECT_TRUE(S_ISFIFO(test::StatOf(dir / "fifo").st_mode));
  // The two names are ro and fifo; the failed save below "no/such" must not create folders either.
  EXPECT_EQ(dir.Names().size(), 2u) << "a temporary file was left behind";
}

TEST(LineListSave, NewFileGetsTheUsualModeLessUmask) {
  ScratchDir dir;
  // 0666 less 027 leaves 0640. The mask is process-wide, so it is put back before the checks.
  const mode_t old = umask(027);
  LineList list;
  list.Add("a");
  list.SaveToFile(dir / "new.list");
  umask(old);
  EXPECT_EQ(test::StatOf(dir / "new.list").st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(dir / "new.list"), "a\r\n");
}

TEST(LineListSave, EmptyListLeavesAnEmptyFile) {
  ScratchDir dir;
  // The old content proves that saving no lines empties the file, without even a lone break.
  WriteFile(dir / "f", "something");
  LineList().SaveToFile(dir / "f");
  EXPECT_EQ(ReadFile(dir / "f"), "");
}

TEST(Errors, SystemReasonHasNoTrailingPeriodOrBlank) {
  EXPECT_EQ(SystemReason(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemReason(EACCES), "Permission denied");
  EXPECT_EQ(std::string(StreamWriteError().what()), "Stream write error");
  // An absolute path comes back as given, with ".." left unresolved.
  EXPECT_EQ(FullPath("/a/../b"), "/a/../b");
}

// MeasureFileSize: 0 for everything that cannot be opened for reading and
// writing; never blocks, never opens a device.
TEST(MeasureFileSize, Cases) {
  ScratchDir dir;
  WriteFile(dir / "five", "12345");
  WriteFile(dir / "empty", "");
  WriteFile(dir / "ro", "12345");
  chmod((dir / "ro").c_str(), 0444);
  ASSERT_EQ(symlink((dir / "five").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  test::HangGuard guard(10);
  // Zero is ambiguous: an empty file and a missing one give the same result. The link is followed
  // to its five bytes, while ro gives 0 despite holding five.
  const struct {
    std::string path;
    ByteCount size;
  } cases[] = {
      {dir / "five", 5},  {dir / "link", 5},  {dir / "empty", 0},   {dir / "missing", 0},
      {dir / "ro", 0},    {dir.path(), 0},    {dir / "fifo", 0},    {"/dev/zero", 0},
      {"/dev/null", 0},   {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MeasureFileSize(c.path), c.size) << c.path;
}

TEST(MeasureFileSize, FileTheUserMayNotWriteIsZero) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to user nobody";
  ScratchDir dir;
  WriteFile(dir / "theirs", "12345");
  chmod((dir / "theirs").c_str(), 0644);  // owned by root, readable by all
  // A result of 5 would mean that read access alone was enough.
  EXPECT_EQ(test::RunAsNobody([&] { return static_cast<int>(MeasureFileSize(dir / "theirs")); }), 0);
}

}  // namespace
}  // namespace quillet
