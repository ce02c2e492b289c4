// Compressing one file: the result, when it is written, the progress calls,
// and the files that are never rewritten.
#include "engine/compressor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/compact.h"
#include "engine/fileio.h"
#include "engine/linelist.h"
#include "engine/pagetext.h"
#include "engine/lines.h"
#include "engine/piecewise.h"
#include "fuzz/model.h"
#include "tests/engine/testutil.h"

namespace quillet {
namespace {

using test::ProgressRecorder;
using test::ReadFile;
using test::ScratchDir;
using test::StatOf;
using test::WriteFile;

// Each row is run twice, once per line ending, so it needs two flags. The file counts as written
// when the result is strictly shorter than content, and dropping the CRs can tip that:
// "a\r\nb\r\n" is 6 bytes and stays 6 with CR LF, but comes to 4 with LF alone.
struct CompressCase {
  const char* name;
  Bytes content;
  Bytes compressed;  // with CR LF; with LF alone it is the same less every CR
  bool written;
  bool writtenLf;  // with --eol=lf
};

// The flags follow from the byte counts. "a\nb\n" has 4 bytes and gives 6 with CR LF or 4 with LF,
// so neither form is written. "a\r\n b" has 5 and gives 6 or 4, as the missing last break is
// added, so the LF form alone is written. The names become parts of test names and may hold
// letters, digits and underscores, with no two alike.
const CompressCase kCases[] = {
    {"IndentAndEmptyLines", "    p1\r\n\r\n\tp2\r\n", "p1\r\np2\r\n", true, true},
    {"EqualLength", "a\r\nb\r\n", "a\r\nb\r\n", false, true},
    {"LfGetsLonger", "a\nb\n", "a\r\nb\r\n", false, false},
    {"LfShorterWithIndent", "  a\n  b\n", "a\r\nb\r\n", true, true},
    {"MissingFinalBreakGetsLonger", "a\r\n b", "a\r\nb\r\n", false, true},
    {"LfMissingFinalBreakGetsLonger", "a\nb", "a\r\nb\r\n", false, false},
    {"OnlyWhiteSpaceBecomesEmpty", "  \r\n\t\r\n", "", true, true},
    {"TrailingBlanksRemain", "a  \r\n", "a  \r\n", false, true},
    {"Empty", "", "", false, false},
    {"NbspKeptFormFeedTrimmed", "\xA0x\r\n\x0C\x0B\x01y\r\n", "\xA0x\r\ny\r\n", true, true},
    {"LoneCr", "  a\r  b\r", "a\r\nb\r\n", true, true},
    {"LfCrMakesAnEmptyLine", " a\n\r b\n", "a\r\nb\r\n", true, true},
};

// The compressed text with LF alone: the compressor writes no CR but in CR LF.
Bytes WithLf(const Bytes& crlf) {
  // Dropping each CR is enough because a CR in the input ends a line and so cannot be part of a
  // line's text. Whatever CR stands in the compressed form belongs to a CR LF that was put there.
  Bytes out;
  for (const char c : crlf) {
    if (c != '\r') out += c;
  }
  return out;
}

const CompressOptions kLf{.lfEnds = true};

// GoogleTest finds PrintTo through the argument's namespace, so it has to stay beside the type. It
// makes a failing parameter show up as its row name.
void PrintTo(const CompressCase& c, std::ostream* os) { *os << c.name; }

// The compressor loops: every test that takes one runs on each, and they
// must all give the same results.
struct Loop {
  detail::CompactPath path;
  const char* name;
};
const Loop kLoops[] = {{detail::CompactPath::Plain, "Plain"},
                       {detail::CompactPath::Sse2, "Sse2"},
                       {detail::CompactPath::Avx512, "Avx512"}};

void PrintTo(const Loop& l, std::ostream* os) { *os << l.name; }

// The two overloads let OnLoop serve both kinds of parameter: a bare Loop, as the random tests
// take, and a tuple of table row and Loop. Both return a reference into the parameter, which
// outlives the test body.
const Loop& LoopOf(const Loop& loop) { return loop; }
template <class Case>
const Loop& LoopOf(const std::tuple<Case, Loop>& param) {
  return std::get<1>(param);
}

// Puts the compressor on the parameter's loop for the test; a loop this
// build or processor lacks is reported as skipped, by its name.
template <class Param>
class OnLoop : public ::testing::TestWithParam<Param> {
 protected:
  // GTEST_SKIP returns from SetUp at once and the test body is not run, but TearDown still is.
  // That is why the chosen loop is recorded in chosen_ and not taken for granted.
  void SetUp() override {
    const Loop& loop = LoopOf(this->GetParam());
    if (!detail::CompactPathAvailable(loop.path)) {
      GTEST_SKIP() << "the " << loop.name << " loop is not in this build or not on this processor";
    }
    // UseCompactPath hands back the path in use until now. The choice is shared by the whole
    // process, so it has to be put back or the tests that run later would be left on this loop.
    before_ = detail::UseCompactPath(loop.path);
    chosen_ = true;
  }
  void TearDown() override {
    if (chosen_) detail::UseCompactPath(before_);
  }

 private:
  detail::CompactPath before_{};
  // True once SetUp has really switched the loop. After a skip before_ still holds its zero value,
  // and TearDown must not put that in force.
  bool chosen_ = false;
};

// The suffix becomes part of the test's name, which is why the loop names are plain words without
// spaces.
std::string LoopName(const ::testing::TestParamInfo<Loop>& info) { return info.param.name; }

// Table rows times loops: "Row_Loop".
template <class Case>
std::string RowAndLoopName(const ::testing::TestParamInfo<std::tuple<Case, Loop>>& info) {
  // The row name comes first, so a filter such as *LoneCr* picks one row on all loops and *_Sse2
  // picks one loop on all rows.
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// The row's text again and again, over blocks enough that every loop's
// whole-block path works on it (the widest needs 128 bytes ahead) before
// the end is reached.
Bytes Repeated(const Bytes& row) {
  Bytes text;
  // An empty row would never bring the text to 600 bytes, and the loop below would not end.
  if (row.empty()) return text;
  while (text.size() < 600) text += row;
  return text;
}

class CompressTable : public OnLoop<std::tuple<CompressCase, Loop>> {};

TEST_P(CompressTable, FileIsWrittenOnlyWhenStrictlyShorter) {
  // The steps are the same for both line endings: write the content afresh, compress the file,
  // then compare the bytes on disk, the outcome, both sizes and the in-memory CompressText against
  // the row.
  const CompressCase& c = std::get<0>(GetParam());
  ScratchDir dir;
  const std::string file = dir / "page.html";
  for (const bool lf : {false, true}) {
    SCOPED_TRACE(lf ? "LF" : "CR LF");
    const CompressOptions options = lf ? kLf : CompressOptions{};
    const Bytes compressed = lf ? WithLf(c.compressed) : c.compressed;
    const bool written = lf ? c.writtenLf : c.written;
    // Written again in each round, because the CR LF round may have replaced the content with its
    // compressed form.
    WriteFile(file, c.content);
    ProgressRecorder progress;

    const CompressResult result = CompressFile(file, progress, false, options);

    EXPECT_EQ(ReadFile(file), written ? compressed : c.content);
    // An empty file has an outcome of its own, so a result that is not written is AlreadyCompact
    // just when there was something to read.
    EXPECT_EQ(result.outcome, written ? Outcome::Written
                              : c.content.empty() ? Outcome::Empty
                                                  : Outcome::AlreadyCompact);
    EXPECT_EQ(result.oldSize, static_cast<ByteCount>(c.content.size()));
    // newSize is the size the compressed form has, even when the file is left as it was.
    // LfGetsLonger keeps its 4 bytes on disk and still reports 6.
    EXPECT_EQ(result.newSize, static_cast<ByteCount>(compressed.size()));
    EXPECT_EQ(CompressText(c.content, options), compressed);
    // With nothing to read there are no lines, so not even a maximum is reported.
    if (c.content.empty()) {
      EXPECT_TRUE(progress.maxima.empty());
      EXPECT_TRUE(progress.positions.empty());
    }
  }
}

// The row repeated past the short tail that every loop leaves to its
// general code, with and without a bar (a bar takes another loop).
TEST_P(CompressTable, RepeatedRowReachesTheWholeBlockLoops) {
  const CompressCase& c = std::get<0>(GetParam());
  // Repeating a row can join its ends: "a\r\n b" twice is "a\r\n ba\r\n b", whose second line is
  // "ba". The row's own compressed text and flags therefore no longer apply, and the expected text
  // comes from the plain model instead.
  const Bytes content = Repeated(c.content);
  ScratchDir dir;
  const std::string file = dir / "page.html";
  for (const bool lf : {false, true}) {
    SCOPED_TRACE(lf ? "LF" : "CR LF");
    const CompressOptions options = lf ? kLf : CompressOptions{};
    const Bytes model = fuzzmodel::Compressed(content);
    const Bytes compressed = lf ? WithLf(model) : model;
    // Worked out from the sizes by the same strict rule as in the table, since the row's flags
    // hold for a single copy only.
    const bool written = compressed.size() < content.size();
    EXPECT_EQ(CompressText(content, options), compressed);
    for (const bool bar : {false, true}) {
      SCOPED_TRACE(bar ? "with a bar" : "without a bar");
      WriteFile(file, content);
      ProgressRecorder recorder;
      NullProgress none;
      // The cast gives both arms of the conditional the common type ProgressSink&. NullProgress
      // stands for a run without a bar, ProgressRecorder for one with it.
      const CompressResult result =
          CompressFile(file, bar ? static_cast<ProgressSink&>(recorder) : none, false, options);
      EXPECT_EQ(ReadFile(file), written ? compressed : content);
      EXPECT_EQ(result.outcome, written ? Outcome::Written
                                : content.empty() ? Outcome::Empty
                                                  : Outcome::AlreadyCompact);
      EXPECT_EQ(result.newSize, static_cast<ByteCount>(compressed.size()));
    }
  }
}

// Combine pairs each row with each loop, so a new row or a new loop is covered without any other
// change.
INSTANTIATE_TEST_SUITE_P(Table, CompressTable,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kLoops)),
                         RowAndLoopName<CompressCase>);

// The progress calls must be those of deleting empty lines one at a time:
// the maximum once, then each line's index in the shrinking list.
TEST(CompressProgress, PositionsFollowTheShrinkingList) {
  // The text has six lines: "a", "", " ", "b", "" and "c". Line "a" is at 0; the two blank ones
  // are both met at 1 and dropped, so "b" is at 1 too; the next blank is met at 2 and dropped,
  // which leaves "c" at 2.
  ScratchDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "a\r\n\r\n \r\nb\r\n\r\nc\r\n");
  ProgressRecorder progress;
  CompressFile(file, progress);
  EXPECT_EQ(progress.maxima, std::vector<std::int64_t>{6});
  EXPECT_EQ(progress.positions, (std::vector<std::int64_t>{0, 1, 1, 1, 2, 2}));

  // The same positions from the literal delete-one-by-one loop over a list.
  LineList list;
  list.LoadFromFile(dir / "page.html");  // now compressed: a b c
  // The file on disk is already compressed by now, so the uncompressed text is set from memory to
  // give the literal loop the same six lines to work on.
  list.SetBuffer("a\r\n\r\n \r\nb\r\n\r\nc\r\n");
  std::vector<std::int64_t> literal;
  for (std::int64_t i = 0; i < list.Count(); ++i) {
    literal.push_back(i);
    const auto index = static_cast<std::int32_t>(i);
    std::string line(list.Strings(index));
    // On a line of white space alone find_first_not_of gives npos, and erase then clears the whole
    // line. That is how a blank line turns into an empty one and is deleted below.
    line.erase(0, line.find_first_not_of(" \t\r\n\v\f"));
    list.Put(index, line);
    if (line.empty()) {
      list.Delete(index);
      // After a deletion the next line has moved into this index. Stepping back cancels the loop's
      // ++i, so that line is visited at the same position and none is passed over.
      --i;
    }
  }
  EXPECT_EQ(progress.positions, literal);
}

TEST(CompressProgress, TenLinesLastThreeEmpty) {
  ScratchDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n\r\n\r\n\r\n");
  ProgressRecorder progress;
  CompressFile(file, progress);
  EXPECT_EQ(progress.maxima, std::vector<std::int64_t>{10});
  ASSERT_FALSE(progress.positions.empty());
  EXPECT_EQ(progress.positions.back(), 7);
  EXPECT_EQ(progress.positions.size(), 10u);
}

// A big file tells its bytes read before its lines and its bytes written
// after them, in steps, so that a bar moves through the whole file; a small
// one only its lines. A page with a second hard link is rewritten in place.
TEST(CompressProgress, BigFilesTellTheirReadingAndWritingInSteps) {
  const std::size_t step = ProgressSink::kProgressBytes;
  // Each unit of 19 bytes compresses to 15, so two and a half steps of input give nearly two steps
  // of output. Both the reading and the writing are then longer than one step, and both are told.
  Bytes big;
  while (big.size() < 2 * step + step / 2) big += "    <td>cell</td>\n\n";
  // The stages give the order of the kinds of call, a kind repeated in a row showing once: r for
  // bytes read, m for the maximum, p for positions, w for bytes written. The already compact page
  // is made of two compressed copies to keep it above one step, and it lacks the w as nothing is
  // written.
  const struct {
    const char* name;
    Bytes content;
    bool linked;
    const char* stages;
  } cases[] = {
      {"big", big, false, "rmpw"},
      {"big, linked", big, true, "rmpw"},
      {"small", "  a\n", false, "mp"},
      {"big, already compact", CompressText(big) + CompressText(big), false, "rmp"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string file = dir / "page.html";
    WriteFile(file, c.content);
    if (c.linked) {
      // An ASSERT and not an EXPECT, since without the second name this case would merely repeat
      // the one before it.
      ASSERT_EQ(link(file.c_str(), (dir / "other.html").c_str()), 0);
    }
    ProgressRecorder progress;
    const CompressResult result = CompressFile(file, progress);
    EXPECT_EQ(progress.stages, c.stages) << c.name;
    const auto size = static_cast<std::int64_t>(c.content.size());
    // Works out the calls a given total should produce and compares them with those recorded. For
    // two and a half steps that is one step, two steps, then the total itself. A total of one step
    // or less expects no call at all.
    auto steps = [](const std::vector<std::pair<std::int64_t, std::int64_t>>& told, std::int64_t total) {
      std::vector<std::int64_t> expected;  // none for a small file
      for (std::int64_t done = 0; total > static_cast<std::int64_t>(ProgressSink::kProgressBytes) && done < total;) {
        done = std::min(done + static_cast<std::int64_t>(ProgressSink::kProgressBytes), total);
        expected.push_back(done);
      }
      std::vector<std::int64_t> got;
      for (const auto& [done, of] : told) {
        // Each call has to name the same total, or a bar drawn from it would jump.
        EXPECT_EQ(of, total);
        got.push_back(done);
      }
      return got == expected;
    };
    EXPECT_TRUE(steps(progress.read, size)) << c.name;
    // newSize is the length written only if the page was rewritten. For the compact page the
    // missing w in its stages already shows that no writing was told.
    if (result.outcome == Outcome::Written) {
      EXPECT_TRUE(steps(progress.written, result.newSize)) << c.name;
      EXPECT_EQ(ReadFile(file), CompressText(c.content)) << c.name;
    }
  }
}

TEST(CompressFile, ReadOnlyFileIsTrimmedButNeverWritten) {
  ScratchDir dir;
  const std::string file = dir / "ro.html";
  WriteFile(file, "    a\r\n\r\n    b\r\n");
  // Root can open the file for writing in spite of mode 0444. When the tests run as root, the
  // ReadOnly outcome therefore has to come from the mode and not from a failed open.
  chmod(file.c_str(), 0444);  // root too
  ProgressRecorder progress;
  const CompressResult result = CompressFile(file, progress);
  EXPECT_EQ(result.outcome, Outcome::ReadOnly);
  // A read-only page reports 0 as its old size although its content was read: the three lines are
  // still counted and stepped through, as the progress calls below show.
  EXPECT_EQ(result.oldSize, 0);
  EXPECT_EQ(ReadFile(file), "    a\r\n\r\n    b\r\n");
  EXPECT_EQ(progress.maxima, std::vector<std::int64_t>{3});
  EXPECT_EQ(progress.positions.size(), 3u);
}

TEST(CompressFile, FilesThatCannotBeReadAreLeftAloneAtOnce) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  // Opening a FIFO for reading can block until a writer comes, and /dev/zero never ends. The guard
  // turns such a hang into a failure, so that the test run does not stand still.
  test::HangGuard guard(10);
  const struct {
    std::string path;
    Outcome outcome;
  } cases[] = {
      {dir / "missing.html", Outcome::Missing},
      {dir / "fifo", Outcome::NotRegular},
      {"/dev/zero", Outcome::NotRegular},
      {dir.path(), Outcome::NotRegular},
  };
  for (const auto& c : cases) {
    ProgressRecorder progress;
    const CompressResult result = CompressFile(c.path, progress);
    EXPECT_EQ(result.outcome, c.outcome) << c.path;
    EXPECT_TRUE(progress.maxima.empty()) << c.path;
    // The same paths go through CompressAndSave, where an exception that got out would fail the
    // test.
    CompressAndSave(c.path, progress);  // and never throws
  }
  // The FIFO must still be a FIFO. A rewrite that put a new file under the name would have turned
  // it into a regular one.
  EXPECT_TRUE(S_ISFIFO(StatOf(dir / "fifo").st_mode));
}

TEST(CompressFile, FileWithNulIsNeverRewritten) {
  ScratchDir dir;
  // The length has to be given, since a constructor taking just the pointer would stop at the
  // first NUL. The 22 bytes are 14 of text, three NULs and the 5 bytes " bina".
  const Bytes withNul("    a\r\n    b\r\n\0\0\0 binary", 22);
  const Bytes nulFirst("\0    a\r\n", 8);
  WriteFile(dir / "utf16.html", withNul);
  WriteFile(dir / "nulfirst.html", nulFirst);

  ProgressRecorder progress;
  const CompressResult result = CompressFile(dir / "utf16.html", progress);
  EXPECT_EQ(result.outcome, Outcome::HasNul);
  EXPECT_EQ(ReadFile(dir / "utf16.html"), withNul);
  EXPECT_EQ(progress.maxima, std::vector<std::int64_t>{2});  // the lines before the NUL

  ProgressRecorder none;
  EXPECT_EQ(CompressFile(dir / "nulfirst.html", none).outcome, Outcome::HasNul);
  EXPECT_EQ(ReadFile(dir / "nulfirst.html"), nulFirst);
  // No line comes before the NUL here, so no maximum is told, while the other file reports its two
  // lines.
  EXPECT_TRUE(none.maxima.empty());
  // In memory the text simply ends at the NUL and the rest is dropped. Writing that result back
  // would lose the bytes after it, which is the reason such files are refused.
  EXPECT_EQ(CompressText(withNul), "a\r\nb\r\n");
}

TEST(CompressFile, ModeSymlinkAndHardLinksSurviveARewrite) {
  ScratchDir dir;
  WriteFile(dir / "target.html", "   a\r\n");
  // A mode that a newly created file would not get by itself, so finding it again after the
  // rewrite shows that it was carried over.
  chmod((dir / "target.html").c_str(), 0751);
  // The link's target is relative and is resolved from the directory of the link, whatever the
  // working directory is.
  ASSERT_EQ(symlink("target.html", (dir / "link.html").c_str()), 0);
  WriteFile(dir / "linked.html", "   b\r\n");
  ASSERT_EQ(link((dir / "linked.html").c_str(), (dir / "other.html").c_str()), 0);

  NullProgress none;
  EXPECT_EQ(CompressFile(dir / "link.html", none).outcome, Outcome::Written);
  EXPECT_EQ(CompressFile(dir / "linked.html", none).outcome, Outcome::Written);

  // The compressed text has to go to the target with the link left in place. Putting a new file
  // under the name link.html would cut it off from target.html and leave that one uncompressed.
  EXPECT_TRUE(S_ISLNK(StatOf(dir / "link.html").st_mode));
  EXPECT_EQ(ReadFile(dir / "target.html"), "a\r\n");
  EXPECT_EQ(StatOf(dir / "target.html").st_mode & 07777, 0751u);
  // Read through the other name: the new text shows there only if the shared inode itself was
  // written. A new file moved over linked.html would leave other.html with the old text.
  EXPECT_EQ(ReadFile(dir / "other.html"), "b\r\n");
  // The four names made above and no more, so no temporary file is left behind.
  EXPECT_EQ(dir.Names().size(), 4u);
}

// Writes to the file the moment the compressor reports its maximum, as an
// editor saving the page while it is being compressed would.
class EditorMeanwhile final : public ProgressSink {
 public:
  explicit EditorMeanwhile(std::string path) : path_(std::move(path)) {}
  // The maximum is reported after the page has been read and before anything is written. An edit
  // made here thus falls into the gap in which the compressor holds outdated content.
  void SetMax(std::int64_t) override { WriteFile(path_, "   edited meanwhile\r\n"); }
  void SetPosition(std::int64_t) override {}

 private:
  std::string path_;
};

TEST(CompressFile, FileChangedWhileCompressingKeepsTheOtherProgramsContent) {
  ScratchDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "      original\r\n");
  EditorMeanwhile editor(file);
  const CompressResult result = CompressFile(file, editor);
  EXPECT_EQ(result.outcome, Outcome::Changed);
  // The compressed form of the old text must be given up. Had it been written, the file would hold
  // "original" and the edit would be lost.
  EXPECT_EQ(ReadFile(file), "   edited meanwhile\r\n");
  EXPECT_EQ(dir.Names().size(), 1u);
}

// Another program's chmod, chown or new hard link while the page is worked
// changes no byte, yet must win as an edit does: the page is left alone.
class MetadataMeanwhile final : public ProgressSink {
 public:
  explicit MetadataMeanwhile(std::function<void()> change) : change_(std::move(change)) {}
  // The change is made at the same moment as in EditorMeanwhile, between reading and writing, but
  // it is handed in by the test so that one class serves all three cases.
  void SetMax(std::int64_t) override { change_(); }
  void SetPosition(std::int64_t) override {}

 private:
  std::function<void()> change_;
};

TEST(CompressFile, MetadataChangedWhileCompressingIsKept) {
  ScratchDir dir;
  const std::string file = dir / "page.html";
  // Each case pairs a change with a check that it is still there afterwards. For the hard link the
  // check compares inode numbers: a new file moved over the page would have another inode, and the
  // two names would no longer be one file.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<bool()> kept;
  };
  const Case cases[] = {
      {"chmod", [&] { chmod(file.c_str(), 0640); }, [&] { return (StatOf(file).st_mode & 07777) == 0640; }},
      {"chown", [&] { EXPECT_EQ(chown(file.c_str(), 1234, 1234), 0); },
       [&] { return StatOf(file).st_uid == 1234; }},
      {"link", [&] { EXPECT_EQ(link(file.c_str(), (dir / "second").c_str()), 0); },
       [&] { return StatOf(file).st_ino == StatOf(dir / "second").st_ino; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (geteuid() != 0 && std::string(c.name) == "chown") continue;  // only root gives files away
    // A name left from an earlier case would make link fail with EEXIST. When there is none,
    // unlink fails and its result is ignored.
    unlink((dir / "second").c_str());
    WriteFile(file, "      original\r\n");
    // Each case starts from 0644, which differs from the 0640 that the chmod case sets, so that
    // this change is a real one.
    chmod(file.c_str(), 0644);
    MetadataMeanwhile other(c.change);
    EXPECT_EQ(CompressFile(file, other).outcome, Outcome::Changed);
    EXPECT_TRUE(c.kept());
    EXPECT_EQ(ReadFile(file), "      original\r\n");
  }
}

TEST(CompressFile, DryRunReportsButWritesNothing) {
  ScratchDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "    a\r\n\r\n");
  NullProgress none;
  const CompressResult result = CompressFile(file, none, true);
  // Written here means that the file would be written. The sizes are the real ones: 9 bytes with
  // the indent and the empty line, 3 for "a\r\n".
  EXPECT_EQ(result.outcome, Outcome::Written);
  EXPECT_EQ(result.oldSize, 9);
  EXPECT_EQ(result.newSize, 3);
  EXPECT_EQ(ReadFile(file), "    a\r\n\r\n");
}

TEST(CompressFile, LongLinesAndManyLinesMatchTheInMemoryForm) {
  // Lines around the scanner's 16-byte steps, breaks on every boundary.
  Bytes content;
  // The three remainders run out of step with each other, so indents of 0 to 6, texts of 0 to 36
  // and the three kinds of break meet in many combinations. When i % 37 is 0 the line has no text
  // and has to be dropped.
  for (int i = 0; i < 200; ++i) {
    content.append(static_cast<std::size_t>(i % 7), ' ');
    content.append(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26));
    content += (i % 3 == 0) ? "\r\n" : (i % 3 == 1) ? "\n" : "\r";
    // After a CR LF or a LF this adds two empty lines. After a lone CR, as at i = 11, its LF
    // completes a CR LF and just the CR after it makes an empty line.
    if (i % 11 == 0) content += "\n\r";
  }
  // One long line without a final break, so the test also covers the break that has to be added at
  // the end of the text.
  content.append(5000, 'z');
  Bytes expected;
  LineList list;
  list.SetBuffer(content);
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    std::string line(list.Strings(i));
    // The set is given with its length of 7 because it begins with a NUL, which would otherwise
    // end the literal and leave the set empty.
    const std::size_t start = line.find_first_not_of(std::string("\0 \t\r\n\v\f", 7));
    if (start == std::string::npos) continue;
    expected += line.substr(start) + "\r\n";
  }
  EXPECT_EQ(CompressText(content), expected);

  ScratchDir dir;
  WriteFile(dir / "big.html", content);
  ProgressRecorder progress;
  EXPECT_EQ(CompressFile(dir / "big.html", progress).outcome, Outcome::Written);
  EXPECT_EQ(ReadFile(dir / "big.html"), expected);
  // The maximum counts the lines as read, blank ones included, although those are dropped later.
  EXPECT_EQ(progress.maxima, std::vector<std::int64_t>{list.Count()});
}

// A page's text for somewhere else than the page, pages read one after the
// other as a run reads them (each into the memory the one before left): the
// compressed form when shorter, else the page as read, byte for byte, below
// 8 MB (built in one pass in front of the page) and above (two passes).
// What a page's text puts into another file, its outcome settled after.
Bytes WrittenBy(PageText& page, const std::string& file) {
  // Makes sure that the file exists and is empty before it is opened, so nothing of the page
  // written before it can be left over.
  ReplaceFileContents(file, BytesView());
  detail::OpenedFile out = detail::OpenPath(file, true);
  detail::ReplaceOpened(out, file, page.content(), {});
  // Outcome and length() are to be read after this. Callers therefore have to run WrittenBy before
  // they look at either.
  page.Settle();
  return ReadFile(file);
}

TEST(CompressPage, TextIsTheShorterFormOrThePageAsRead) {
  const auto repeated = [](const char* line, std::size_t times) {
    const Bytes one(line);
    Bytes text;
    text.reserve(one.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += one;
    return text;
  };
  ScratchDir dir;
  // The sizes lie on both sides of 8 MB, with a page that shrinks and one that grows on each:
  // 30000 times "  b\n" is 120000 bytes and becomes 90000, while 60000 times "b\n" is 120000 and
  // would become 180000. The 200-byte page comes after far bigger ones, so bytes left in reused
  // memory would show up in its text.
  for (const Bytes& content : {repeated("  b\n", 30000), repeated("b\n", 60000), repeated("c\n", 100),
                               repeated("  b\n", 2200000), repeated("b\n", 4500000)}) {
    WriteFile(dir / "page.html", content);
    PageText page = CompressPage(dir / "page.html");
    const Bytes compressed = CompressText(content);
    const bool shorter = compressed.size() < content.size();
    // Compared with == inside EXPECT_TRUE, so that a failure prints the size and not megabytes of
    // text.
    EXPECT_TRUE(WrittenBy(page, dir / "out.html") == (shorter ? compressed : content)) << content.size();
    EXPECT_EQ(page.outcome, shorter ? Outcome::Written : Outcome::AlreadyCompact) << content.size();
    EXPECT_EQ(page.oldSize, static_cast<ByteCount>(content.size()));
    EXPECT_EQ(page.length(), static_cast<ByteCount>(shorter ? compressed.size() : content.size()));
  }
}

// The reading rules and the delete-one-at-a-time loop, written out plainly.
struct Reference {
  std::vector<Bytes> lines;
  Bytes compressed;
  std::vector<std::int64_t> positions;
};

Reference Naive(const Bytes& content) {
  Reference ref;
  // The text ends at the first NUL. Without one, find gives npos and substr takes it all.
  const Bytes text = content.substr(0, content.find('\0'));
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
    ref.lines.push_back(text.substr(i, j - i));
    // The two tests in this order take CR LF as one break, and a lone CR or LF as one too. In
    // "a\n\rb" the LF ends "a", and the CR then begins the next round and ends an empty line. A
    // break at the very end starts no further line, as the outer loop stops there.
    if (j < text.size() && text[j] == '\r') ++j;
    if (j < text.size() && text[j] == '\n') ++j;
    i = j;
  }
  std::vector<Bytes> list = ref.lines;
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(list.size()); ++k) {
    ref.positions.push_back(k);
    Bytes& line = list[static_cast<std::size_t>(k)];
    // The cast matters: with a signed char the byte 0xA0 would be negative, so below 32, and would
    // be trimmed as white space. Only the bytes 0 to 32 count as white space here.
    std::size_t start = 0;
    while (start < line.size() && static_cast<unsigned char>(line[start]) <= 32) ++start;
    line.erase(0, start);
    if (line.empty()) {
      list.erase(list.begin() + k);
      // The next line now sits at index k, so k steps back to meet the loop's ++k. This repeats
      // the position after each dropped line, as the real progress calls must.
      --k;
    }
  }
  for (const Bytes& line : list) ref.compressed += line + "\r\n";
  return ref;
}

// Random texts against the plain version: every length around the 16-,
// 32- and 64-byte steps, breaks of every kind, white space and high bytes,
// on each compressor loop.
class CompressRandom : public OnLoop<Loop> {};

TEST_P(CompressRandom, MatchesTheLiteralAlgorithm) {
  // A fixed seed gives the same texts on each run and on each loop, so a failure can be
  // reproduced.
  std::mt19937 random(12345);
  const char alphabet[] = {'a', 'b', ' ', ' ', '\t', '\r', '\n', '\r', '\n', '\x0C', '\xA0', '\xFF'};
  // Every third text breaks with LF alone, as most pages do, until a CR may
  // come near its end.
  const char lfAlphabet[] = {'a', 'b', ' ', ' ', '\t', '\n', 'a', '\n', '\x0C', '\xA0', '\xFF'};
  for (int round = 0; round < 3000; ++round) {
    // Two thousand short texts of up to 199 bytes cover the many ways a text can end near a
    // block's edge, and a thousand of up to 1999 keep the loops on whole blocks for longer.
    const std::size_t size = round < 2000 ? random() % 200 : random() % 2000;
    Bytes content;
    for (std::size_t i = 0; i < size; ++i) {
      content += round % 3 == 0 ? lfAlphabet[random() % sizeof lfAlphabet] : alphabet[random() % sizeof alphabet];
    }
    // Every sixth text gets a CR within its last 100 bytes. Taking the minimum with size keeps the
    // index from running below zero for shorter texts.
    if (round % 3 == 0 && round % 2 == 0 && size > 0) content[size - 1 - random() % std::min<std::size_t>(size, 100)] = '\r';
    if (round % 10 == 0 && size > 0) content[random() % size] = '\0';
    if (round % 7 == 0) {
      // Short LF lines grow by a byte each: the output overtakes the input.
      Bytes growing;
      // "a\n" is 2 bytes and becomes 3, so up to 199 such lines put the output as much as 199
      // bytes ahead of the input. That is more than the 170 bytes of room tried below, so this
      // room may run out partway.
      for (std::size_t i = random() % 200; i > 0; --i) growing += "a\n";
      content = growing + content;
    }
    const Reference ref = Naive(content);
    SCOPED_TRACE(::testing::PrintToString(content));

    const detail::TextScan scan = detail::ScanText(content);
    EXPECT_EQ(scan.lines, static_cast<std::int64_t>(ref.lines.size()));
    EXPECT_EQ(scan.hasNul, content.find('\0') != Bytes::npos);
    LineList list;
    list.SetBuffer(content);
    ASSERT_EQ(list.Count(), static_cast<std::int32_t>(ref.lines.size()));
    for (std::int32_t i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list.Strings(i), ref.lines[static_cast<std::size_t>(i)]);
    }

    EXPECT_EQ(CompressText(content), ref.compressed);
    // Built over the input with room in front, with none (it moves out at
    // once), and with one byte too few allowed (counted, never built).
    for (const std::size_t headroom : {std::size_t{4096}, std::size_t{0}, std::size_t{170}}) {
      // The X bytes are the room in front of the text, and the text itself starts at headroom. A
      // new buffer is needed for each call because CompactLines builds its result over the input.
      Bytes buffer(headroom, 'X');
      buffer += content;
      ProgressRecorder progress;
      // The result is built only while it is shorter than the limit, so its own length plus one is
      // the smallest limit that still lets it be built. CompressFile's strictly-shorter rule has
      // the same shape.
      const std::size_t limit = ref.compressed.size() + 1;
      const detail::Compacted built = detail::CompactLines(
          buffer.data() + headroom, content.size(), headroom, limit, &progress);
      EXPECT_EQ(built.length, ref.compressed.size());
      EXPECT_EQ(built.lines, static_cast<std::int64_t>(ref.lines.size()));
      EXPECT_EQ(built.size, scan.size);
      EXPECT_EQ(built.hasNul, scan.hasNul);
      ASSERT_NE(built.data, nullptr);
      // Read through built.data and not from the buffer, because the result may begin in the room
      // in front or have moved out altogether.
      EXPECT_EQ(Bytes(built.data, built.length), ref.compressed);
      EXPECT_EQ(progress.positions, ref.positions);
      // Without progress, which takes the quickest loop; the limit just
      // reached: counted, never built.
      for (const std::size_t cap : {limit, limit - 1}) {
        Bytes quick(headroom, 'X');
        quick += content;
        const detail::Compacted fast =
            detail::CompactLines(quick.data() + headroom, content.size(), headroom, cap, nullptr);
        EXPECT_EQ(fast.length, ref.compressed.size());
        EXPECT_EQ(fast.lines, static_cast<std::int64_t>(ref.lines.size()));
        EXPECT_EQ(fast.hasNul, scan.hasNul);
        if (cap == limit) {
          ASSERT_NE(fast.data, nullptr);
          EXPECT_EQ(Bytes(fast.data, fast.length), ref.compressed);
        } else {
          // With the limit equal to the length no text comes back, yet the length, the line count
          // and the NUL found above must still be right.
          EXPECT_EQ(fast.data, nullptr);
        }
      }
    }
    // A copy, as CompactLines takes memory that it may write to and content is still needed for
    // the checks below.
    Bytes again = content;
    const detail::Compacted counted = detail::CompactLines(again.data(), again.size(), 0,
                                                           ref.compressed.size(), nullptr);
    EXPECT_EQ(counted.length, ref.compressed.size());
    EXPECT_EQ(counted.data, nullptr);
    // With LF alone, built over the input, with progress and without.
    const Bytes lf = WithLf(ref.compressed);
    EXPECT_EQ(CompressText(content, kLf), lf);
    // With LF alone a line cannot grow, except the last one by a byte when it has no break. The
    // output thus hardly ever catches up with the input, unlike with CR LF.
    for (const bool report : {false, true}) {
      Bytes buffer(170, 'X');
      buffer += content;
      ProgressRecorder progress;
      const detail::Compacted built = detail::CompactLines(
          buffer.data() + 170, content.size(), 170, lf.size() + 1, report ? &progress : nullptr, false, true);
      EXPECT_EQ(built.length, lf.size());
      EXPECT_EQ(built.lines, static_cast<std::int64_t>(ref.lines.size()));
      ASSERT_NE(built.data, nullptr);
      EXPECT_EQ(Bytes(built.data, built.length), lf);
      if (report) {
        EXPECT_EQ(progress.positions, ref.positions);
      }
    }
    // Stops after the first text that fails. The trace already prints that text, and the remaining
    // rounds would bury it.
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, CompressRandom, ::testing::ValuesIn(kLoops), LoopName);

// Keeping the white space of preformatted elements: each case also holds
// the plain model to the expected text, so a fault in either shows.
struct KeepCase {
  const char* name;
  Bytes content;
  Bytes compressed;
};

// What counts is where a line begins. The line with the start tag begins outside and is trimmed;
// lines that begin inside keep their indent and stay even when empty. A start tag holds from its
// name on, so "     class=x>" on the line after "<pre" is kept whole. The end tag closes at its
// name too, so the "  >" after "</pre" is trimmed. Tags inside comments, scripts and styles have
// no effect, and a longer name such as <prefix> or <pre-x> is not a match.
const KeepCase kKeepCases[] = {
    {"LowerCase", "  <pre>\n    a\n\n \t\n  b\n</pre>\n  c\n\n",
     "<pre>\r\n    a\r\n\r\n \t\r\n  b\r\n</pre>\r\nc\r\n"},
    {"UpperAndMixedCase", "<PRE>\n  a\n</Pre>\n  b\n<pRe>\n  c\n</PRE >\n  d\n",
     "<PRE>\r\n  a\r\n</Pre>\r\nb\r\n<pRe>\r\n  c\r\n</PRE >\r\nd\r\n"},
    {"Attributes", "<pre class=\"code\" id=p1>\n  a\n</pre>\n  b\n",
     "<pre class=\"code\" id=p1>\r\n  a\r\n</pre>\r\nb\r\n"},
    {"TextareaListingXmp",
     "<textarea name=t>\n  a\n</textarea>\n  <listing>\n\n</listing>\n<xmp>\n  <b>\n</xmp>\n  c\n",
     "<textarea name=t>\r\n  a\r\n</textarea>\r\n<listing>\r\n\r\n</listing>\r\n<xmp>\r\n  <b>\r\n"
     "</xmp>\r\nc\r\n"},
    {"StartTagSplitOverTwoLines", "  <pre\n     class=x>\n  a\n</pre>\n  b\n",
     "<pre\r\n     class=x>\r\n  a\r\n</pre>\r\nb\r\n"},
    {"EndTagSplitOverTwoLines", "<pre>\n  a\n</pre\n  >\n  b\n", "<pre>\r\n  a\r\n</pre\r\n>\r\nb\r\n"},
    {"SlashAfterTheName", "<pre/>\n  a\n</pre/>\n  b\n", "<pre/>\r\n  a\r\n</pre/>\r\nb\r\n"},
    {"InAComment", "<!-- <pre>\n  a\n-->\n  b\n<!--\n<pre>\n -->  c\n  d\n",
     "<!-- <pre>\r\na\r\n-->\r\nb\r\n<!--\r\n<pre>\r\n-->  c\r\nd\r\n"},
    {"AfterAComment", "<!-- x --><pre>\n  a\n", "<!-- x --><pre>\r\n  a\r\n"},
    {"EmptyCommentsEndAtOnce", "<!--><pre>\n  a\n</pre><!---><pre>\n  b\n",
     "<!--><pre>\r\n  a\r\n</pre><!---><pre>\r\n  b\r\n"},
    {"InScriptAndStyle",
     "<script>\n  s = '<pre>';\n</script>\n  a\n<STYLE>\n  /* <pre> */\n</style>\n  b\n",
     "<script>\r\ns = '<pre>';\r\n</script>\r\na\r\n<STYLE>\r\n/* <pre> */\r\n</style>\r\nb\r\n"},
    {"ScriptInsideIsText", "<pre>\n<script>\n</pre>\n  a\n", "<pre>\r\n<script>\r\n</pre>\r\na\r\n"},
    {"OnlyItsOwnEndTagCloses", "<pre>\n</xmp></textarea>\n  a\n",
     "<pre>\r\n</xmp></textarea>\r\n  a\r\n"},
    {"TwoBlocksOnOneLine", "<pre>a</pre> <pre>b\n  c\n</pre>\n  d\n",
     "<pre>a</pre> <pre>b\r\n  c\r\n</pre>\r\nd\r\n"},
    {"ClosedOnItsOwnLine", "<pre>a</pre>\n  b\n", "<pre>a</pre>\r\nb\r\n"},
    {"NeverClosed", "<pre>\n  a\n\n  ", "<pre>\r\n  a\r\n\r\n  \r\n"},
    {"EndTagAfterContentWithLeadingBlanks", "<pre>\n    x = 1</pre>\n    y\n",
     "<pre>\r\n    x = 1</pre>\r\ny\r\n"},
    {"PrefixIsNotPre", "<prefix>\n  a\n<pre-x>\n  b\n<xmpl>\n  c\n",
     "<prefix>\r\na\r\n<pre-x>\r\nb\r\n<xmpl>\r\nc\r\n"},
    {"EveryBreakBecomesCrLf", "<pre>\r  a\n\r  b\r\n</pre>", "<pre>\r\n  a\r\n\r\n  b\r\n</pre>\r\n"},
    {"CutAtNul", Bytes("<pre>\n  a\n\0\n  b\n", 14), "<pre>\r\n  a\r\n"},
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class KeepPreformattedTable : public OnLoop<std::tuple<KeepCase, Loop>> {};

TEST_P(KeepPreformattedTable, LinesBeginningInsideAreKeptWhole) {
  const KeepCase& c = std::get<0>(GetParam());
  // The model is held to the hand-written text first, since the random tests and the repeated rows
  // rely on it alone.
  EXPECT_EQ(fuzzmodel::CompressedKeepingPreformatted(c.content), c.compressed);
  // The positional true sets keepPreformatted, the first member of CompressOptions. A member put
  // in front of it would silently change what this and the other positional uses turn on.
  EXPECT_EQ(CompressText(c.content, CompressOptions{true}), c.compressed);
  EXPECT_EQ(CompressText(c.content, CompressOptions{.keepPreformatted = true, .lfEnds = true}), WithLf(c.compressed));
  // Without the option every line is trimmed.
  EXPECT_EQ(CompressText(c.content), fuzzmodel::Compressed(c.content));
}

// The row repeated past the tail that the loops leave to their general code.
TEST_P(KeepPreformattedTable, RepeatedRowMatchesTheModel) {
  // In a row that leaves its element open, such as NeverClosed, the later copies lie inside it and
  // are kept whole. The expected text therefore has to come from the model for the whole repeated
  // text.
  const Bytes content = Repeated(std::get<0>(GetParam()).content);
  const Bytes expected = fuzzmodel::CompressedKeepingPreformatted(content);
  EXPECT_EQ(CompressText(content, CompressOptions{true}), expected);
  EXPECT_EQ(CompressText(content, CompressOptions{.keepPreformatted = true, .lfEnds = true}), WithLf(expected));
  EXPECT_EQ(CompressText(content), fuzzmodel::Compressed(content));
}

INSTANTIATE_TEST_SUITE_P(Table, KeepPreformattedTable,
                         ::testing::Combine(::testing::ValuesIn(kKeepCases), ::testing::ValuesIn(kLoops)),
                         RowAndLoopName<KeepCase>);

TEST(KeepPreformatted, FileIsStillWrittenOnlyWhenStrictlyShorter) {
  ScratchDir dir;
  const CompressOptions keep{true};
  // Trimmed it would shrink; kept, its LF ends grow into CR LF.
  const Bytes longer = "<pre>\n    a\n</pre>\n";
  WriteFile(dir / "longer.html", longer);
  // The same recorder serves both files, so its lists add up: the first file gives the maximum 3
  // and the positions 0, 1, 2, and those of the second follow.
  ProgressRecorder progress;
  const CompressResult kept = CompressFile(dir / "longer.html", progress, false, keep);
  EXPECT_EQ(kept.outcome, Outcome::AlreadyCompact);
  EXPECT_EQ(kept.newSize, 22);
  EXPECT_EQ(ReadFile(dir / "longer.html"), longer);
  // Positions as the list shrinks: the empty line inside is not dropped.
  WriteFile(dir / "page.html", "      <p>\n\n<pre>\n\n  a\n</pre>\n\n      b");
  const CompressResult written = CompressFile(dir / "page.html", progress, false, keep);
  EXPECT_EQ(written.outcome, Outcome::Written);
  EXPECT_EQ(ReadFile(dir / "page.html"), "<p>\r\n<pre>\r\n\r\n  a\r\n</pre>\r\nb\r\n");
  EXPECT_EQ(progress.maxima, (std::vector<std::int64_t>{3, 8}));
  // In the second file the empty line after "<p>" is dropped, so "<pre>" is at 1 again. The empty
  // line inside is kept at 2 and moves "  a" on to 3. The one after "</pre>" is met at 5 and
  // dropped, which leaves "b" at 5.
  EXPECT_EQ(progress.positions,
            (std::vector<std::int64_t>{0, 1, 2, 0, 1, 1, 2, 3, 4, 5, 5}));

  NullProgress none;
  EXPECT_EQ(CompressFile(dir / "longer.html", none).outcome, Outcome::Written);
  EXPECT_EQ(ReadFile(dir / "longer.html"), "<pre>\r\na\r\n</pre>\r\n");  // 18 of 19 bytes
}

// Random markup against the plain model: tags of every kind, cut and whole,
// in any case, around the 64-byte steps and tags straddling them, on each
// compressor loop.
class KeepPreformattedRandom : public OnLoop<Loop> {};

TEST_P(KeepPreformattedRandom, MatchesThePlainModel) {
  std::mt19937 random(2024);
  // Besides whole tags the pieces hold single characters and parts of tags, so that joining them
  // also makes tags cut short, run together or broken by a line end.
  const char* const pieces[] = {
      "<pre>", "<PRE ", "<pre\n", "</pre>", "</Pre\n", "<textarea>", "</textarea ", "<xmp/",
      "</xmp>", "<listing>", "</LISTING>", "<script>", "</script>", "<style>", "</style>",
      "<!--", "-->", "<!-->", "-", "<", ">", "/", "<prefix>", "pre", " ", "  ", "\t", "\x0C",
      "\n", "\r", "\r\n", "\n\r", "a", "bc", "\xA0", "\xFF"};
  const CompressOptions keep{true};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t count = round < 2000 ? random() % 60 : random() % 600;
    Bytes content;
    for (std::size_t i = 0; i < count; ++i) content += pieces[random() % std::size(pieces)];
    if (round % 10 == 0 && !content.empty()) content[random() % content.size()] = '\0';
    // Kept empty LF lines double: the output overtakes the input.
    if (round % 5 == 0) content = "<pre>" + Bytes(random() % 300, '\n') + content;
    SCOPED_TRACE(::testing::PrintToString(content));

    const Bytes expected = fuzzmodel::CompressedKeepingPreformatted(content);
    // The list as it shrinks: a line's position is the count kept before it.
    std::vector<std::int64_t> positions;
    std::int64_t keptBefore = 0;
    const std::vector<Bytes> lines = fuzzmodel::Lines(content);
    const std::vector<bool> whole = fuzzmodel::BeginsPreformatted(content);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      positions.push_back(keptBefore);
      // A line stays in the list if it began inside a preformatted element or has any byte that is
      // not white space. The set needs no CR or LF, since the lines come without their breaks, and
      // its length is given because of the leading NUL.
      if (whole[i] || lines[i].find_first_not_of(std::string("\0 \t\v\f", 5)) != Bytes::npos) {
        ++keptBefore;
      }
    }

    // Drawn once per round, so that besides plenty of room and none at all there is a room of 0 to
    // 399 bytes that may run out anywhere in the text.
    const std::size_t roomAtRandom = random() % 400;
    EXPECT_EQ(CompressText(content, keep), expected);
    EXPECT_EQ(CompressText(content, CompressOptions{.keepPreformatted = true, .lfEnds = true}), WithLf(expected));
    for (const std::size_t headroom : {std::size_t{4096}, std::size_t{0}, roomAtRandom}) {
      Bytes buffer(headroom, 'X');
      buffer += content;
      ProgressRecorder progress;
      const detail::Compacted built = detail::CompactLines(
          buffer.data() + headroom, content.size(), headroom, expected.size() + 1, &progress, true);
      EXPECT_EQ(built.length, expected.size());
      EXPECT_EQ(built.lines, static_cast<std::int64_t>(lines.size()));
      ASSERT_NE(built.data, nullptr);
      EXPECT_EQ(Bytes(built.data, built.length), expected);
      EXPECT_EQ(progress.positions, positions);
    }
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, KeepPreformattedRandom, ::testing::ValuesIn(kLoops), LoopName);

// A text handed out as a file would be, and the compressed text kept.
class MemorySource final : public detail::TextSource {
 public:
  // Keeps a view and no copy, so the text has to outlive the source.
  explicit MemorySource(BytesView text) : text_(text) {}
  os::Error Read(char* into, std::size_t want, std::size_t& got) override {
    // Hands out what is left when that is less than was asked for. At the end got is 0 without an
    // error, and this is how the reader learns that the text is over.
    got = std::min(want, text_.size() - done_);
    std::memcpy(into, text_.data() + done_, got);
    done_ += got;
    return {};
  }

 private:
  BytesView text_;
  std::size_t done_ = 0;
};

class MemorySink final : public detail::TextSink {
 public:
  os::Error Write(const char* data, std::size_t size) override {
    text.append(data, size);
    return {};
  }
  Bytes text;
};

// Sets the piece size for a scope.
class PieceSizeFor {
 public:
  // UsePieceSize returns the size in force before, which the destructor puts back. It does so too
  // when a test returns early, so a small piece size cannot leak into the tests that follow.
  explicit PieceSizeFor(std::size_t size) : before_(detail::UsePieceSize(size)) {}
  ~PieceSizeFor() { detail::UsePieceSize(before_); }
  // A copy would restore the old size a second time, possibly after another scope has set its own.
  PieceSizeFor(const PieceSizeFor&) = delete;
  PieceSizeFor& operator=(const PieceSizeFor&) = delete;

 private:
  std::size_t before_;
};

// Lines of filler, shrinking ones, n bytes in all, the last a break.
Bytes Filler(std::size_t n) {
  // The remainder comes first as x bytes and the rest is made of 5-byte lines, so the length is
  // exactly n: for 62 it is "xx" and twelve lines. Below 5 there are just the x bytes and no
  // break. Each full line shrinks from 5 bytes to 4 with CR LF.
  Bytes text(n % 5, 'x');
  while (text.size() < n) text += "  ab\n";
  return text;
}

// Cases that put what the loop carries from one block to the next right
// at a piece's end: before ends there, after follows.
struct BoundaryCase {
  const char* name;
  Bytes before;
  Bytes after;
};

// The rows split what a loop has to remember between pieces: a CR whose LF may follow, white space
// with no text seen yet, an unfinished line, a NUL, and a tag or comment mark read halfway. These
// names appear in traces and not in test names, so they may hold spaces.
const BoundaryCase kBoundaryCases[] = {
    {"CR LF split", "a\r", "\nb\n"},
    {"CR, then CR LF", "a\r", "\r\nb\n"},
    {"white space across", "a\n   ", "   b\n"},
    {"empty lines across", "a\n\n\n", "\n\n  b\n"},
    {"no break at the end, across", "  abc", "def"},
    {"ends at the piece", "a\n", ""},
    {"NUL opens the next piece", "a\n", Bytes("\0  b\n", 5)},
    {"NUL later on", "  a\n", Filler(300) + Bytes("  c\0\n", 5) + Filler(40)},
    {"start tag across", "<pr", "e>\n  x\n\n\n</pre>\n  y\n"},
    {"tag opens at the piece's last byte", "\n<", "pre>\n  x\n\n</pre>\n  y\n"},
    {"end tag across", "<pre>\n  x\n</p", "re>\n  y\n\n"},
    {"comment opens across", "<!-", "- <pre> -->\n  z\n\n"},
    {"comment ends across", "<!-- <pre> --", ">\n  z\n\n"},
    {"script across", "<scr", "ipt> <pre> </script>\n  w\n\n"},
    {"inside pre across", "<pre>\n  x\n  ", "\n\n  y</pre>\n  z\n"},
};

class CompressInPiecesOnEachLoop : public OnLoop<Loop> {};

TEST_P(CompressInPiecesOnEachLoop, GivesTheWholeTextsBytesWhereverThePiecesEnd) {
  // The four combinations of both options, as each has to carry its state across a piece's end.
  const CompressOptions modes[] = {{}, {.keepPreformatted = true}, kLf, {.keepPreformatted = true, .lfEnds = true}};
  for (const std::size_t piece : {std::size_t{64}, std::size_t{128}, std::size_t{4096}}) {
    const PieceSizeFor sized(piece);
    for (const BoundaryCase& c : kBoundaryCases) {
      // At the first piece's end and the second's, and with the text after
      // it ending within the bytes read ahead or well past them.
      for (const std::size_t at : {piece, 2 * piece}) {
        for (const std::size_t more : {std::size_t{0}, std::size_t{1}, std::size_t{300}}) {
          // The filler is shortened by the length of before, so that before ends exactly at the
          // boundary. For a piece of 64 and "a\r" it is 62 bytes: the CR is the last byte of the
          // first piece, and the LF opens the second.
          const Bytes content = Filler(at - c.before.size()) + c.before + c.after + Filler(more);
          SCOPED_TRACE(::testing::Message() << c.name << ", piece " << piece << ", at " << at << ", then " << more);
          for (const CompressOptions& mode : modes) {
            SCOPED_TRACE(::testing::Message() << "keep " << mode.keepPreformatted << ", LF " << mode.lfEnds);
            const Bytes whole = CompressText(content, mode);
            Bytes buffer = content;
            ProgressRecorder wholeProgress;
            // A limit of 0 makes this pass count without building anything, but it still reports
            // the lines, the size, the NUL and the positions that the streamed run has to match.
            const detail::Compacted reference = detail::CompactLines(
                buffer.data(), buffer.size(), 0, 0, &wholeProgress, mode.keepPreformatted, mode.lfEnds);
            MemorySource source(content);
            MemorySink sink;
            ProgressRecorder progress;
            const detail::Streamed streamed =
                detail::CompactStream(source, &sink, whole.size() + 1, &progress, mode);
            EXPECT_TRUE(streamed.built);
            EXPECT_EQ(sink.text, whole);
            EXPECT_EQ(streamed.length, whole.size());
            EXPECT_EQ(streamed.lines, reference.lines);
            EXPECT_EQ(streamed.size, reference.size);
            EXPECT_EQ(streamed.hasNul, reference.hasNul);
            EXPECT_EQ(progress.positions, wholeProgress.positions);
          }
          if (HasFailure()) return;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, CompressInPiecesOnEachLoop, ::testing::ValuesIn(kLoops), LoopName);

// The sink gets the text only while it stays shorter than the limit; past
// it the rest is counted to the end, a NUL in it found.
TEST(CompressInPieces, StopsWritingAtTheLimitAndCountsOn) {
  const PieceSizeFor sized(64);
  // Two hundred lines of 5 bytes, which compress to 800 in all. That is many pieces of 64 bytes,
  // so a limit of 10 is passed right at the start with most of the text still to be counted.
  const Bytes content = Filler(1000);
  const Bytes whole = CompressText(content);
  // The text ends at the NUL, so the bytes added here change neither the compressed text nor its
  // length. Only hasNul differs from the plain content.
  const Bytes nulLate = content + Bytes("\0 x\n", 4);
  const struct {
    const char* name;
    const Bytes& content;
    std::size_t limit;
    bool built;
    bool hasNul;
  } cases[] = {
      {"one byte to spare", content, whole.size() + 1, true, false},
      {"limit just reached", content, whole.size(), false, false},
      {"limit reached in the first piece", content, 10, false, false},
      {"counted only", content, 0, false, false},
      {"NUL past the limit", nulLate, 10, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.content);
    MemorySink sink;
    const detail::Streamed streamed = detail::CompactStream(source, &sink, c.limit, nullptr, {});
    EXPECT_EQ(streamed.built, c.built);
    EXPECT_EQ(streamed.length, whole.size());
    EXPECT_EQ(streamed.hasNul, c.hasNul);
    // What went out has to stay below the limit even when the text is then given up. For the limit
    // 0 the maximum with 1 turns this into a size of 0, so nothing may have been written.
    EXPECT_LT(sink.text.size(), std::max<std::size_t>(c.limit, 1));
    EXPECT_EQ(sink.text, whole.substr(0, sink.text.size()));  // what went out is the text's beginning
  }
}

TEST(CompressInPieces, RandomTextsMatchTheWholeText) {
  std::mt19937 random(20261215);
  // The characters of the pre tag and of comment marks, so that random text makes many near misses
  // of tags, while whole tags are put in about once in fifty draws.
  const char kBytes[] = {' ', ' ', '\t', '\r', '\n', '\n', 'a', 'b', '<', '>', '/', '!', '-', 'p', 'r', 'e'};
  for (int round = 0; round < 300; ++round) {
    Bytes content;
    for (std::size_t n = random() % 3000; n > 0; --n) {
      if (random() % 50 == 0) {
        content += random() % 2 ? "<pre>" : "</pre>";
      } else {
        content += kBytes[random() % sizeof kBytes];
      }
    }
    // Piece sizes from 64 to 512 bytes, in multiples of 64.
    const PieceSizeFor sized(64 * (1 + random() % 8));
    const CompressOptions mode{.keepPreformatted = random() % 2 == 0, .lfEnds = random() % 2 == 0};
    MemorySource source(content);
    MemorySink sink;
    // The limit allows for growth, as a break of one byte can become two, and so it does not
    // depend on a first run to learn the length.
    const detail::Streamed streamed = detail::CompactStream(source, &sink, content.size() * 2 + 1, nullptr, mode);
    ASSERT_EQ(sink.text, CompressText(content, mode)) << ::testing::PrintToString(content);
    EXPECT_TRUE(streamed.built);
  }
}

// A write that fails or throws ends the text's writing there: nothing is
// written after it, and the failure comes back.
TEST(CompressInPieces, AFailedWriteIsTheLastAndIsReported) {
  class FailingSink final : public detail::TextSink {
   public:
    FailingSink(int failAt, bool throws) : failAt_(failAt), throws_(throws) {}
    os::Error Write(const char* data, std::size_t size) override {
      // Counted before the failure, so calls includes the failing write. The text of that write is
      // not appended, which leaves text as what was written successfully.
      const int call = ++calls;
      if (call < failAt_) text.append(data, size);
      if (call == failAt_ && throws_) throw std::runtime_error("the sink's own failure");
      return call == failAt_ ? os::ErrorOf(os::Cause::InOut) : os::Error();
    }
    Bytes text;
    int calls = 0;

   private:
    const int failAt_;
    const bool throws_;
  };
  const PieceSizeFor sized(64);
  const Bytes content = Filler(2000);
  const Bytes whole = CompressText(content);
  for (const bool throws : {false, true}) {
    for (const int failAt : {1, 2, 5, 1000}) {
      SCOPED_TRACE(::testing::Message() << "throws " << throws << ", failing write " << failAt);
      MemorySource source(content);
      FailingSink sink(failAt, throws);
      // Stays as constructed when CompactStream throws, with neither built nor writeError set. The
      // checks below rely on that for the throwing cases.
      detail::Streamed streamed;
      bool thrown = false;
      try {
        streamed = detail::CompactStream(source, &sink, whole.size() + 1, nullptr, {});
      } catch (const std::runtime_error&) {
        thrown = true;
      }
      // A failAt beyond the number of writes made means that no failure took place, and then the
      // run has to deliver the whole text.
      const bool fails = failAt <= sink.calls;
      EXPECT_EQ(thrown, fails && throws);
      EXPECT_EQ(static_cast<bool>(streamed.writeError), fails && !throws);
      EXPECT_EQ(streamed.built, !fails);
      EXPECT_EQ(sink.calls, fails ? failAt : sink.calls);  // nothing written after the failure
      EXPECT_EQ(sink.text, fails ? whole.substr(0, sink.text.size()) : whole);
    }
  }
}

// Progress that an editor's save interrupts, as EditorMeanwhile, at the
// first position of the lines.
class EditorAtFirstLine final : public ProgressSink {
 public:
  explicit EditorAtFirstLine(std::string path) : path_(std::move(path)) {}
  void SetMax(std::int64_t) override {}
  void SetPosition(std::int64_t) override {
    // done_ lets just the first position write. Writing again at each line would go on changing
    // the file through the whole run.
    if (!done_) WriteFile(path_, "   edited meanwhile\r\n");
    done_ = true;
  }

 private:
  std::string path_;
  bool done_ = false;
};

// A page bigger than a piece is worked piece by piece, with every outcome
// of a page read whole: its temporary file gone whenever it is not used.
TEST(CompressInPieces, BigPagesKeepEveryOutcome) {
  const PieceSizeFor sized(4096);
  // With 20557 bytes the page reaches into a sixth piece of 4096, with 77 bytes in it, so both
  // full pieces and a short last one are worked.
  const Bytes big = Filler(5 * 4096 + 77);
  const Bytes compact = CompressText(big) + CompressText(big) + CompressText(big);
  // Each 2-byte line becomes 3 bytes, so the output is longer than the page and the limit is
  // passed while pieces are still to come.
  Bytes growing;
  while (growing.size() < 3 * 4096) growing += "a\n";
  // The NUL lies past 20557 bytes, in the sixth piece, so it is found only after several pieces
  // have been worked. What was built by then has to be thrown away.
  const Bytes nulLate = big + Bytes("x\0y\n", 4) + big;
  const Bytes preformatted = "<pre>\n  a\n\n</pre>\n" + big + big;
  const struct {
    const char* name;
    Bytes content;
    CompressOptions mode;
    bool linked, readOnly, dryRun;
    Outcome outcome;
  } cases[] = {
      {"shrinks", big, {}, false, false, false, Outcome::Written},
      {"shrinks, LF alone", big, kLf, false, false, false, Outcome::Written},
      {"keeps preformatted text", preformatted, {.keepPreformatted = true}, false, false, false, Outcome::Written},
      {"hard-linked", big, {}, true, false, false, Outcome::Written},
      {"already compact", compact, {}, false, false, false, Outcome::AlreadyCompact},
      {"grows", growing, {}, false, false, false, Outcome::AlreadyCompact},
      {"hard-linked, grows", growing, {}, true, false, false, Outcome::AlreadyCompact},
      {"NUL in a late piece", nulLate, {}, false, false, false, Outcome::HasNul},
      {"hard-linked, NUL in a late piece", nulLate, {}, true, false, false, Outcome::HasNul},
      {"read-only", big, {}, false, true, false, Outcome::ReadOnly},
      {"dry run", big, {}, false, false, true, Outcome::Written},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool told : {false, true}) {
      SCOPED_TRACE(told ? "with a bar" : "without a bar");
      ScratchDir dir;
      const std::string file = dir / "page.html";
      WriteFile(file, c.content);
      if (c.linked) {
        ASSERT_EQ(link(file.c_str(), (dir / "other.html").c_str()), 0);
      }
      if (c.readOnly) chmod(file.c_str(), 0444);
      // Taken before the run, so that a page left alone can be shown to have the same inode and
      // modification time, and not merely the same bytes.
      const struct stat before = StatOf(file);
      ProgressRecorder recorder;
      NullProgress none;
      ProgressSink& progress = told ? static_cast<ProgressSink&>(recorder) : none;
      const CompressResult result = CompressFile(file, progress, c.dryRun, c.mode);
      EXPECT_EQ(result.outcome, c.outcome);
      const bool written = c.outcome == Outcome::Written && !c.dryRun;
      EXPECT_EQ(ReadFile(file), written ? CompressText(c.content, c.mode) : c.content);
      if (c.outcome != Outcome::HasNul) {
        EXPECT_EQ(result.newSize, CompressText(c.content, c.mode).size());
      }
      if (!written) {
        EXPECT_EQ(StatOf(file).st_ino, before.st_ino);
        EXPECT_EQ(StatOf(file).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      }
      if (c.linked) {
        // Both names must still lead to one inode, whether the linked page was rewritten or left
        // alone.
        EXPECT_EQ(StatOf(dir / "other.html").st_ino, StatOf(file).st_ino);
      }
      EXPECT_EQ(dir.Names().size(), c.linked ? 2u : 1u);  // no temporary file left
      if (told && c.outcome != Outcome::HasNul) {
        Bytes buffer = c.content;
        ProgressRecorder whole;
        // The same page in one counting pass over memory gives the line count and the positions to
        // compare with, so working in pieces must not be visible in the progress calls.
        const detail::Compacted reference = detail::CompactLines(buffer.data(), buffer.size(), 0, 0, &whole,
                                                                 c.mode.keepPreformatted, c.mode.lfEnds);
        EXPECT_EQ(recorder.maxima, std::vector<std::int64_t>{reference.lines});
        EXPECT_EQ(recorder.positions, whole.positions);
        EXPECT_EQ(recorder.stages, written ? "rmpw" : "rmp");
      }
      if (told && c.outcome == Outcome::HasNul) {
        // No maximum is told for a page in pieces that has a NUL, unlike for the small file in
        // FileWithNulIsNeverRewritten, which reports the lines before it.
        EXPECT_TRUE(recorder.maxima.empty());
      }
    }
  }
}

// For an output tree: the compressed form when shorter, else the page as
// it is, known once written; a dry run counts it instead.
TEST(CompressInPieces, BigPagesForAnotherPlaceAreTheShorterFormOrThePage) {
  const PieceSizeFor sized(4096);
  const Bytes big = Filler(5 * 4096 + 77);
  const struct {
    const char* name;
    Bytes content;
    CompressOptions mode;
    Outcome outcome;
  } cases[] = {
      {"shrinks", big, {}, Outcome::Written},
      {"shrinks, preformatted kept", "<pre>\n  a\n</pre>\n" + big, {.keepPreformatted = true}, Outcome::Written},
      {"already compact", CompressText(big) + CompressText(big), {}, Outcome::AlreadyCompact},
      {"NUL in a late piece", big + Bytes("\0", 1) + big, {}, Outcome::HasNul},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir / "page.html", c.content);
    // The page's own bytes are expected whenever the compressed form is not used, and so too for
    // the page with a NUL, which is passed on whole with what follows the NUL.
    const Bytes expected = c.outcome == Outcome::Written ? CompressText(c.content, c.mode) : c.content;
    PageText written = CompressPage(dir / "page.html", c.mode);
    EXPECT_TRUE(written.inPieces());
    EXPECT_TRUE(WrittenBy(written, dir / "out.html") == expected);
    // Checked after WrittenBy, as for a page in pieces the outcome is settled after its text has
    // been written.
    EXPECT_EQ(written.outcome, c.outcome);
    EXPECT_EQ(written.length(), static_cast<ByteCount>(expected.size()));
    PageText counted = CompressPage(dir / "page.html", c.mode);
    // Here the text is asked for nowhere, and Settle alone has to arrive at the same outcome and
    // length as the run that wrote it.
    counted.Settle();
    EXPECT_EQ(counted.outcome, c.outcome);
    EXPECT_EQ(counted.length(), static_cast<ByteCount>(expected.size()));
    EXPECT_EQ(ReadFile(dir / "page.html"), c.content);
    EXPECT_EQ(dir.Names().size(), 2u);  // no temporary file left
  }
}

TEST(CompressInPieces, BigPageChangedWhileWorkedKeepsTheOtherProgramsContent) {
  const PieceSizeFor sized(4096);
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "hard-linked" : "alone");
    ScratchDir dir;
    const std::string file = dir / "page.html";
    WriteFile(file, Filler(3 * 4096));
    if (linked) {
      ASSERT_EQ(link(file.c_str(), (dir / "other.html").c_str()), 0);
    }
    // The edit comes at the first line's position, with the pieces being worked. The compressor
    // has to notice it before the result takes the page's place, both when the page is alone and
    // when it has a second name.
    EditorAtFirstLine editor(file);
    const CompressResult result = CompressFile(file, editor);
    EXPECT_EQ(result.outcome, Outcome::Changed);
    EXPECT_EQ(ReadFile(file), "   edited meanwhile\r\n");
    // Just the page and, if linked, its other name: the temporary file has to go when the result
    // is given up as well.
    EXPECT_EQ(dir.Names().size(), linked ? 2u : 1u);
  }
}

}  // namespace
}  // namespace quillet
