// The engine's whole work on one page under Win32: what it writes, what it
// refuses, and the bytes that Windows' text modes would have changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "engine/compressor.h"
#include "engine/pagetext.h"
#include "engine/piecewise.h"
#include "engine/runstore.h"
#include "tests/windows/winutil.h"

namespace quillet {
namespace {

using namespace quillet::test;
using namespace std::string_literals;

// Runs the engine on real files under Win32 and compares both the outcome it reports and the bytes
// left on disk. The fixture gives each test an empty folder of its own and a short way to compress
// one page. Later tests go through the same work in small pieces, through a pair of file handles,
// and through a run store whose originals are then put back. The piece size and LOCALAPPDATA
// belong to the whole process, not to the fixture, so a change to them reaches beyond the call
// that follows it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep runs going on at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("quillet-engine-" + std::to_string(GetCurrentProcessId()) + "-" + test->name());
    // A run that was cut short may have left a folder under the same name.
    RemoveTree(Long(dir_));
    fs::create_directories(dir_);
  }
  // What is left can include a read-only page and a path of 300 characters or more, so the removal
  // has to cope with both.
  void TearDown() override { RemoveTree(Long(dir_)); }

  CompressResult Compress(const fs::path& path) {
    NullProgress progress;
    return CompressFile(U8(path), progress);
  }

  fs::path dir_;
};

TEST_F(EngineTest, PagesAreRewrittenByteForByte) {
  struct Case {
    const char* name;
    // Bytes may hold a NUL. The row that has one uses an s literal, since a plain literal would
    // end at it.
    Bytes before;
    Outcome outcome;
    // Equal to the text before wherever the outcome is not Written.
    Bytes after;
  };
  // Leading blanks and empty lines go, and line ends become CR LF, a lone CR counting as a line
  // end. The result is written only if it is shorter: "a\nb\nc\n" has 6 bytes and would grow to 9,
  // so it stays as it is.
  const Case cases[] = {
      {"crlf.html", "  a\r\n\r\n\t b\r\n", Outcome::Written, "a\r\nb\r\n"},
      {"lf.htm", "a\nb\nc\n", Outcome::AlreadyCompact, "a\nb\nc\n"},
      {"ctrlz.php", "  a\x1a\n\n  \xff\x80 b\n    \n", Outcome::Written, "a\x1a\r\n\xff\x80 b\r\n"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.html", "\t\tx\n\n", Outcome::Written, "x\r\n"},
      {"lone-cr.asp", "  a\r  b\r\n\n\n", Outcome::Written, "a\r\nb\r\n"},
      {"compact.html", "a\r\n", Outcome::AlreadyCompact, "a\r\n"},
      {"zero.html", "  a\0b\n\n"s, Outcome::HasNul, "  a\0b\n\n"s},
      {"empty.html", "", Outcome::Empty, ""},
  };
  for (const Case& c : cases) {
    const fs::path page = dir_ / FromU8(c.name);
    Put(page, c.before);
    const CompressResult result = Compress(page);
    EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << result.detail;
    EXPECT_EQ(Get(page), c.after) << c.name;
  }
}

TEST_F(EngineTest, ReadOnlyPagesAndDevicesAreLeftAlone) {
  const fs::path locked = dir_ / "locked.html";
  Put(locked, "  a\n\n");
  // Set after the page is written, since the attribute would keep Put out as well. The text would
  // shrink from 5 bytes to 3, so only the attribute stands in the way.
  ASSERT_TRUE(SetFileAttributesW(Long(locked).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Compress(locked).outcome, Outcome::ReadOnly);
  EXPECT_EQ(Get(locked), "  a\n\n");

  // Names Windows takes for devices are never opened, and nothing is made.
  for (const char* name : {"NUL.html", "con.htm", "COM1.php"}) {
    const CompressResult result = Compress(dir_ / name);
    EXPECT_NE(result.outcome, Outcome::Written) << name;
    EXPECT_EQ(result.oldSize, 0) << name;
  }
  const std::wstring pipeName = L"\\\\.\\pipe\\quillet-engine-test-" + std::to_wstring(GetCurrentProcessId());
  // The pipe has to exist, or the engine could fail merely because the name is not found.
  const HANDLE server = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const CompressResult pipe = Compress(R"(\\.\pipe\quillet-engine-test-)" + std::to_string(GetCurrentProcessId()));
  EXPECT_NE(pipe.outcome, Outcome::Written);
  CloseHandle(server);
  // Only locked.html is left: no file by a device's name and no temporary one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(EngineTest, HardLinksStayOneFileAndLongPathsAreReached) {
  const fs::path page = dir_ / "page.html";
  const fs::path other = dir_ / "other-name.html";
  Put(page, "  <p>\n\n  x\n");
  ASSERT_TRUE(CreateHardLinkW(Long(other).c_str(), Long(page).c_str(), nullptr)) << GetLastError();
  EXPECT_EQ(Compress(page).outcome, Outcome::Written);
  EXPECT_EQ(Get(page), "<p>\r\nx\r\n");
  // The second name shows the new bytes too, so the text went into the same file. A new file
  // renamed over page.html would have left the old text here.
  EXPECT_EQ(Get(other), "<p>\r\nx\r\n");

  // Folders of 40 characters are added until the path passes the classic limit of 260.
  fs::path deep = dir_;
  while (deep.wstring().size() < 300) deep /= std::wstring(40, L'd');
  fs::create_directories(Long(deep));
  const fs::path distant = deep / "far.html";
  Put(distant, "  far\n\n");
  EXPECT_EQ(Compress(distant).outcome, Outcome::Written);
  EXPECT_EQ(Get(distant), "far\r\n");
}

// Pages bigger than a piece (made small here) are worked piece by piece:
// written when shorter, else left as they were, a hard link kept.
TEST_F(EngineTest, BigPagesAreWorkedInPieces) {
  // The call returns the size used until now, which is set again at the end because the setting
  // outlasts the test.
  const std::size_t before = detail::UsePieceSize(4096);
  // Each repeat has 19 bytes and shrinks to 15. 1078 of them make 20482 bytes, just over five
  // pieces, and since 4096 is no multiple of 19, piece borders fall inside lines.
  Bytes big;
  while (big.size() < 5 * 4096) big += "    <td>cell</td>\n\n";
  Bytes compact;
  while (compact.size() < 5 * 4096) compact += "<td>cell</td>\r\n";
  // The NUL comes only after five pieces' worth of good text, and the page must still end up
  // unchanged.
  const Bytes nulLate = big + "x\0y\n"s + big;
  struct Case {
    const char* name;
    // Refers to the texts above, which outlive the table, so that they are not copied.
    const Bytes& content;
    bool linked;
    Outcome outcome;
  };
  const Case cases[] = {
      {"shrinks.html", big, false, Outcome::Written},
      {"linked.html", big, true, Outcome::Written},
      {"compact.html", compact, false, Outcome::AlreadyCompact},
      {"zero-late.html", nulLate, false, Outcome::HasNul},
  };
  for (const Case& c : cases) {
    const fs::path page = dir_ / c.name;
    Put(page, c.content);
    const fs::path other = dir_ / (std::string("other-") + c.name);
    if (c.linked) {
      ASSERT_TRUE(CreateHardLinkW(Long(other).c_str(), Long(page).c_str(), nullptr)) << GetLastError();
    }
    const CompressResult result = Compress(page);
    EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << result.detail;
    // The expected text is made from the whole content at once, so the work in pieces must give
    // the same bytes.
    const Bytes after = c.outcome == Outcome::Written ? CompressText(c.content) : c.content;
    // Compared inside EXPECT_TRUE so that a failure does not print some 20 KB of text.
    EXPECT_TRUE(Get(page) == after) << c.name;
    if (c.linked) {
      EXPECT_TRUE(Get(other) == after) << c.name;
    }
  }
  // Four pages and the one extra hard link.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 5);  // no temporary file
  detail::UsePieceSize(before);
}

// A big file given as standard input goes to standard output in pieces, from
// where its handle stands: compressed, or unchanged when it does not shrink.
TEST_F(EngineTest, ABigFileIsFilteredInPieces) {
  const std::size_t before = detail::UsePieceSize(4096);
  Bytes big;
  while (big.size() < 5 * 4096) big += "    <td>cell</td>\n\n";
  // Here each line has 14 bytes and would become 15 with CR LF, so 20482 bytes would grow to 21945
  // and the text goes out unchanged.
  Bytes grows;
  while (grows.size() < 5 * 4096) grows += "<td>cell</td>\n";
  const Bytes nulLate = big + "x\0y\n"s + big;
  struct Case {
    const char* name;
    const Bytes& content;
    // Where the input handle stands at the start. Offset 100 is five repeats of 19 bytes and 5
    // more, so that text begins inside a tag, at "td>cell".
    LONG from;
    Outcome outcome;
    Bytes out;
  };
  const Case cases[] = {
      {"shrinks", big, 0, Outcome::Written, CompressText(big)},
      {"from where it stands", big, 100, Outcome::Written, CompressText(big.substr(100))},
      {"would grow", grows, 0, Outcome::AlreadyCompact, grows},
      {"a NUL byte far in", nulLate, 0, Outcome::HasNul, nulLate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = dir_ / "in.html", out = dir_ / "out.html";
    Put(in, c.content);
    const HANDLE input = CreateFileW(Long(in).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Emptied for each case, as the cases share one output name.
    const HANDLE output = CreateFileW(Long(out).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(input, INVALID_HANDLE_VALUE);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    ASSERT_NE(SetFilePointer(input, c.from, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    StreamedText result;
    EXPECT_TRUE(CompressFileToStream(input, output, {}, result));
    EXPECT_FALSE(result.readFailed || result.writeFailed) << result.detail;
    EXPECT_EQ(result.outcome, c.outcome);
    // Counts the bytes sent out, also when the text went through unchanged.
    EXPECT_EQ(result.newSize, static_cast<ByteCount>(c.out.size()));
    // The input is left at its end in every case, wherever it started.
    EXPECT_EQ(SetFilePointer(input, 0, nullptr, FILE_CURRENT), static_cast<DWORD>(c.content.size()));
    // The output was opened without sharing, so it must be closed before Get can read it.
    CloseHandle(input);
    CloseHandle(output);
    EXPECT_TRUE(Get(out) == c.out);
  }
  detail::UsePieceSize(before);
}

TEST_F(EngineTest, ARunKeepsItsOriginalsInTheUsersFolderAndUndoPutsThemBack) {
  // The store goes where %LOCALAPPDATA% says, here the test's own folder.
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", Long(dir_ / "local").c_str()));
  fs::create_directories(dir_ / "local");
  const Bytes where = RunStorePath();
  const Bytes end = "\\local\\Quillet\\runs";
  // The min keeps the subtraction from wrapping round when the path is shorter than the expected
  // end; the whole path is then compared.
  EXPECT_EQ(where.substr(where.size() - std::min(where.size(), end.size())), end) << where;
  const fs::path plain = dir_ / "plain.html", linked = dir_ / "linked.html";
  Put(plain, "  a\r\n\r\n\t b\r\n");
  Put(linked, "\t\tx\n\n");
  ASSERT_TRUE(CreateHardLinkW(Long(dir_ / "twin.txt").c_str(), Long(linked).c_str(), nullptr));
  {
    RunStore store;
    NullProgress progress;
    CompressOptions options;
    // The options hold only a pointer, so the store has to outlive the calls that use it.
    options.keep = &store;
    for (const fs::path& page : {plain, linked}) {
      const CompressResult result = CompressFile(U8(page), progress, false, options);
      EXPECT_EQ(result.outcome, Outcome::Written) << result.detail;
    }
    EXPECT_FALSE(store.Finish().empty());
  }
  EXPECT_EQ(Get(plain), "a\r\nb\r\n");
  // The RunStore object is gone by now, so the originals come from what it left on disk.
  const UndoResult undone = UndoRun();
  EXPECT_EQ(UndoReportText(undone), "2 pages put back, 0 left as they are");
  EXPECT_EQ(Get(plain), "  a\r\n\r\n\t b\r\n");
  // Read through the other name, which shows that undo also put the old text into the shared file
  // and kept the link.
  EXPECT_EQ(Get(dir_ / "twin.txt"), "\t\tx\n\n");
  // Undone whole, the run left the store.
  std::string problem;
  EXPECT_TRUE(ListRuns(problem).empty()) << problem;
  // The folder itself stays, but nothing of the run is left in it.
  EXPECT_TRUE(fs::is_empty(dir_ / "local/Quillet/runs"));
}

}  // namespace
}  // namespace quillet
