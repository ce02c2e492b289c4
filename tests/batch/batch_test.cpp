/*
 * Drives RunBatch with scripted hosts and checks the totals it returns, the order of its calls and
 * the report it shows; ReportText is tested apart from the loop. FakeHost keeps its "files" as
 * sizes in maps and writes the loop's calls into one shared log, so a test can compare order as
 * well as results. Its FakeEntry measures a file when opened, shrinks it on Compress and measures
 * it again on SizeAfter. The onProcessMessages hook lets a test change the list, or start a second
 * run, in the middle of a pass. A last batch test uses real files and the engine's own per-entry
 * work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/batch.h"

namespace quillet {
namespace {

// A list of entries and made-up files: sizes before and after compression.
// Every call is logged; reading past the end of the list fails the test.
class FakeHost : public BatchHost {
 public:
  // Hooks may grow, shrink or replace this list while a run is under way, so EntryCount works out
  // its answer afresh at each call.
  std::vector<Bytes> entries;
  std::map<Bytes, ByteCount> sizes;         // current size of each "file"
  // A path that is not listed here keeps its size when compressed.
  std::map<Bytes, ByteCount> compressedTo;  // size after Compress
  // One list for the different kinds of call, which is what makes their relative order testable.
  // EntryCount, Progress and RunEnded add no line.
  std::vector<std::string> log;
  std::vector<std::string> reports;
  // Called with the number of the pass in hand, counted from 1, after that pass has set its status
  // and before it compresses.
  std::function<void(int pass)> onProcessMessages;
  // Counts ProcessMessages calls over the life of the host, not per run: a nested run goes on from
  // the outer run's number.
  int passes = 0;
  // A negative value turns stopping off; 0 answers true to the first question asked.
  int stopAfter = -1;  // StopRequested answers true once this many passes ran
  NullProgress progress;

  std::int64_t EntryCount() override { return static_cast<std::int64_t>(entries.size()); }
  const Bytes& EntryText(std::int64_t index) override {
    // Static because the method returns a reference, which must still be valid after the call. A
    // bad index is recorded as a failure, and the run then goes on with this text.
    static const Bytes kNone;
    if (index < 0 || index >= EntryCount()) {
      ADD_FAILURE() << "entry " << index << " read from a list of " << entries.size();
      return kNone;
    }
    log.push_back("text " + entries[static_cast<std::size_t>(index)]);
    return entries[static_cast<std::size_t>(index)];
  }
  void MakeCurrent(std::int64_t index) override { log.push_back("current " + std::to_string(index)); }
  void SetStatus(const std::string& caption) override { log.push_back("status " + caption); }
  void ProcessMessages() override {
    log.push_back("process");
    ++passes;
    // The counter has already been raised, so the first call passes 1. An unset hook is skipped,
    // since calling an empty std::function throws.
    if (onProcessMessages) onProcessMessages(passes);
  }
  ProgressSink& Progress() override { return progress; }
  void ResetProgress() override { log.push_back("reset"); }
  void ShowReport(const std::string& text) override {
    log.push_back("report");
    reports.push_back(text);
  }
  bool StopRequested() override {
    log.push_back("stop?");
    return stopAfter >= 0 && passes >= stopAfter;
  }
  void RunEnded(const BatchTotals& totals) override {
    // Notes the log's length instead of adding a line, so a test can tell where the end was
    // announced while the expected logs hold only the other calls.
    endedAfter = log.size();
    ended = totals;
  }
  std::size_t endedAfter = 0;  // log lines before the end was told
  BatchTotals ended;

  // A pass measures and compresses by the text it is given each time.
  class FakeEntry final : public BatchEntry {
   public:
    // The first measurement is taken here, not in SizeBefore, so it is fixed before messages are
    // processed and a later change of the entry cannot alter it.
    FakeEntry(FakeHost& host, const Bytes& text) : host_(host), before_(host.Measure(text)) {}
    ByteCount SizeBefore() override { return before_; }
    void Compress(const Bytes& text) override {
      host_.log.push_back("compress " + text);
      auto it = host_.compressedTo.find(text);
      // The size changes only when both maps know the file, so compressing an unknown path does
      // not create one.
      if (it != host_.compressedTo.end() && host_.sizes.count(text)) host_.sizes[text] = it->second;
    }
    ByteCount SizeAfter(const Bytes& text) override { return host_.Measure(text); }

   private:
    FakeHost& host_;
    ByteCount before_;
  };
  std::unique_ptr<BatchEntry> Open(std::int64_t, const Bytes& text) override {
    // The entry keeps a reference to this host and must not outlive it. The text is used only for
    // the first measurement; later calls bring their own.
    return std::make_unique<FakeEntry>(*this, text);
  }
  ByteCount Measure(const Bytes& path) {
    log.push_back("measure " + path);
    auto it = sizes.find(path);
    // An unknown path measures as 0 and is no test failure; this is how the tests play a file that
    // cannot be measured.
    return it == sizes.end() ? 0 : it->second;
  }
};

// Picks the log lines of one kind, in their order, so a test can check that kind without spelling
// out the whole log.
std::vector<std::string> Only(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : log) {
    // Searching backwards from position 0 can match only at the start of the line, so a prefix
    // found further along does not count.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

TEST(RunBatch, EachPassMeasuresShowsProcessesCompressesMeasuresInOrder) {
  FakeHost host;
  host.entries = {"a.html", "b.php"};
  host.sizes = {{"a.html", 900}, {"b.php", 100}};
  host.compressedTo = {{"a.html", 600}};

  const BatchTotals totals = RunBatch(host);

  // The text is read three times a pass: to open the entry, to compress it and to measure it
  // again. "stop?" stands only between the two passes, because after the last one there is nothing
  // left to stop. Positions count from 0 in "current" and from 1 in "status".
  const std::vector<std::string> expected = {
      "text a.html", "measure a.html", "current 0", "status 1/2", "process",
      "text a.html", "compress a.html", "text a.html", "measure a.html", "stop?",
      "text b.php", "measure b.php", "current 1", "status 2/2", "process",
      "text b.php", "compress b.php", "text b.php", "measure b.php",
      "status Ready", "reset", "report"};
  EXPECT_EQ(host.log, expected);
  EXPECT_EQ(totals.oldTotal, 1000);
  // 600 for a.html plus 100 for b.php, which has no compressed size and so stays as it was.
  EXPECT_EQ(totals.newTotal, 700);
  // The end is told once, with the totals, before "Ready".
  EXPECT_EQ(host.endedAfter, expected.size() - 3);
  EXPECT_EQ(host.ended.oldTotal, 1000);
  EXPECT_EQ(host.ended.newTotal, 700);
  EXPECT_EQ(host.ended.passes, 2);
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0],
            "Total old size: 1000 bytes\rTotal new size: 700 bytes\rCompression percentage: 30%");
}

TEST(RunBatch, StopEndsTheRunAfterTheFileInHandWithTheReportOfTheFilesDone) {
  FakeHost host;
  host.entries = {"a.html", "b.php", "c.htm"};
  host.sizes = {{"a.html", 900}, {"b.php", 100}, {"c.htm", 50}};
  host.compressedTo = {{"a.html", 600}, {"b.php", 50}};
  // After pass 1 the answer is false (1 >= 2 fails) and after pass 2 it is true, so c.htm is not
  // opened.
  host.stopAfter = 2;

  const BatchTotals totals = RunBatch(host);

  EXPECT_EQ(Only(host.log, "compress"),
            (std::vector<std::string>{"compress a.html", "compress b.php"}));
  EXPECT_TRUE(totals.stopped);
  EXPECT_EQ(totals.passes, 2);
  EXPECT_EQ(totals.oldTotal, 1000);
  // 600 + 50. The 50 bytes of c.htm are in neither total, since that file was not reached.
  EXPECT_EQ(totals.newTotal, 650);
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.log.back(), "report");

  // Asked on the last pass too late to matter: the run is whole, not stopped.
  FakeHost whole;
  whole.entries = {"a.html"};
  // This would answer true at once, but a list of one entry ends before the question is put.
  whole.stopAfter = 0;
  const BatchTotals all = RunBatch(whole);
  EXPECT_FALSE(all.stopped);
  EXPECT_EQ(all.passes, 1);
}

TEST(RunBatch, UnmeasurableFilesGiveTheFixedAllZeroReport) {
  FakeHost host;
  // Neither name has a size, so both measure as 0 before and after. An old total of 0 cannot be
  // divided by, hence the fixed text.
  host.entries = {"missing.html", "readonly.html"};
  RunBatch(host);
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0],
            "Total old size: 0 bytes\rTotal new size: 0 bytes\rCompression percentage: 0%");
}

TEST(RunBatch, EntryAppendedDuringARunIsCompressedAndCounted) {
  FakeHost host;
  host.entries = {"a.html"};
  host.sizes = {{"a.html", 10}, {"late.html", 90}};
  host.compressedTo = {{"late.html", 45}};
  host.onProcessMessages = [&](int pass) {
    // The list grows after pass 1 has set "1/1", so the loop must look at the count again before
    // it decides that it is done.
    if (pass == 1) host.entries.push_back("late.html");
  };

  const BatchTotals totals = RunBatch(host);

  EXPECT_EQ(Only(host.log, "status"),
            (std::vector<std::string>{"status 1/1", "status 2/2", "status Ready"}));
  EXPECT_EQ(Only(host.log, "compress"),
            (std::vector<std::string>{"compress a.html", "compress late.html"}));
  EXPECT_EQ(totals.oldTotal, 100);
  // a.html stays at 10 and late.html goes from 90 to 45.
  EXPECT_EQ(totals.newTotal, 55);
}

TEST(RunBatch, StatusCountIsReadWhenTheStatusIsSet) {
  // An entry added by the message processing of pass 1 is not yet in pass 1's
  // status, but one added before the status of pass 2 is.
  FakeHost host;
  host.entries = {"a", "b"};
  host.onProcessMessages = [&](int pass) {
    if (pass == 1) host.entries.push_back("c");
  };
  RunBatch(host);
  EXPECT_EQ(Only(host.log, "status"),
            (std::vector<std::string>{"status 1/2", "status 2/3", "status 3/3", "status Ready"}));
}

TEST(RunBatch, EntryTextIsReadAgainForCompressionAndSecondMeasure) {
  // The entry is replaced while messages are processed: the compressor and the
  // second measurement see the new text, the first measurement saw the old one.
  FakeHost host;
  host.entries = {"old.html"};
  host.sizes = {{"old.html", 50}, {"new.html", 70}};
  host.onProcessMessages = [&](int) { host.entries[0] = "new.html"; };

  const BatchTotals totals = RunBatch(host);

  EXPECT_EQ(Only(host.log, "measure"),
            (std::vector<std::string>{"measure old.html", "measure new.html"}));
  EXPECT_EQ(Only(host.log, "compress"), (std::vector<std::string>{"compress new.html"}));
  EXPECT_EQ(totals.oldTotal, 50);
  // The totals mix two files here: 50 is the size of old.html, and 70 that of new.html, which has
  // no compressed size and so does not shrink.
  EXPECT_EQ(totals.newTotal, 70);
}

TEST(RunBatch, EntriesDeletedDuringARunAreNeverReadPastTheEnd) {
  struct Case {
    const char* name;
    // Passes count from 1 and entries from 0: pass 2 works entry 1, so keeping one entry removes
    // the very one in hand.
    int atPass;
    std::size_t keep;  // entries left after the deletion
    std::vector<std::string> compressed;
  };
  const std::vector<Case> cases = {
      // The current entry and all after it vanish: the pass neither compresses
      // nor measures again, and the run ends.
      {"all deleted in pass 1", 1, 0, {}},
      {"current entry deleted in pass 2", 2, 1, {"compress a"}},
      // Entries behind the pass index vanish: the run goes on by position.
      {"tail deleted in pass 1", 1, 2, {"compress a", "compress b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.entries = {"a", "b", "c", "d"};
    host.sizes = {{"a", 1}, {"b", 2}, {"c", 4}, {"d", 8}};
    host.onProcessMessages = [&](int pass) {
      // Runs between the first measurement and the compression, the point at which the loop's
      // index may have gone stale. A read past the shortened list fails inside EntryText, so no
      // separate check for it is needed below.
      if (pass == c.atPass) host.entries.resize(c.keep);
    };
    RunBatch(host);
    EXPECT_EQ(Only(host.log, "compress"), c.compressed);
    EXPECT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.log.back(), "report");
  }
}

TEST(RunBatch, EmptyListEndsWithTheReportWithoutReadingAnEntry) {
  FakeHost host;
  RunBatch(host);
  // No "stop?" appears either, as there is no pass after which to ask.
  EXPECT_EQ(host.log, (std::vector<std::string>{"status Ready", "reset", "report"}));
}

TEST(RunBatch, RunStartedDuringAnotherRunEndsWithItsOwnReportFirst) {
  FakeHost host;
  host.entries = {"a", "b"};
  host.sizes = {{"a", 100}, {"b", 300}};
  host.compressedTo = {{"a", 50}, {"b", 200}};
  BatchTotals inner;
  host.onProcessMessages = [&](int pass) {
    // The pass counter is shared, so the inner run's passes are numbers 2 and 3 and the outer
    // run's second is 4. The test for 1 therefore starts exactly one inner run and does not
    // recurse.
    if (pass == 1) inner = RunBatch(host);  // a second click on "Compress All"
  };

  const BatchTotals outer = RunBatch(host);

  // The inner run compresses both files first; the outer run then measures a
  // file that the inner one already shrank, and b, compact by now.
  EXPECT_EQ(inner.oldTotal, 400);
  EXPECT_EQ(inner.newTotal, 250);
  // The outer run had measured a at 100 before the hook ran, but it opens b only after the inner
  // run has taken it from 300 to 200.
  EXPECT_EQ(outer.oldTotal, 100 + 200);
  EXPECT_EQ(outer.newTotal, 50 + 200);
  ASSERT_EQ(host.reports.size(), 2u);
  // The inner run returns inside the outer run's first pass, so its report comes first. 150 * 100
  // / 400 is 37.5, cut to 37; the outer run's 50 * 100 / 300 is 16.67, cut to 16.
  EXPECT_EQ(host.reports[0],
            "Total old size: 400 bytes\rTotal new size: 250 bytes\rCompression percentage: 37%");
  EXPECT_EQ(host.reports[1],
            "Total old size: 300 bytes\rTotal new size: 250 bytes\rCompression percentage: 16%");
}

TEST(ReportText, PercentageIsTruncatedTowardZero) {
  constexpr ByteCount kMax = std::numeric_limits<ByteCount>::max();
  struct Case {
    ByteCount oldTotal, newTotal;
    const char* percentage;
  };
  // Negative results tell truncation from rounding down: for 3 and 4, -100 / 3 is -33.3, which
  // gives -33 and not -34. In the last row the percentage itself has 21 digits and fits no 64-bit
  // integer, so the text cannot be made by printing one.
  const Case cases[] = {
      {900, 600, "33"},
      {3, 2, "33"},
      {999, 995, "0"},
      {100, 0, "100"},
      {200, 300, "-50"},
      {3, 4, "-33"},
      {1000, 1000, "0"},
      // Totals whose 100-fold difference would not fit 64 bits.
      {kMax, 0, "100"},
      {kMax, kMax / 3, "66"},
      {kMax, kMax - 1, "0"},
      {9'000'000'000'000'000'000, 9'100'000'000'000'000'000, "-1"},
      {1, kMax, "-922337203685477580600"},
  };
  for (const auto& c : cases) {
    const std::string expected = "Total old size: " + std::to_string(c.oldTotal) +
                                 " bytes\rTotal new size: " + std::to_string(c.newTotal) +
                                 " bytes\rCompression percentage: " + c.percentage + "%";
    EXPECT_EQ(ReportText(c.oldTotal, c.newTotal), expected) << c.oldTotal << " " << c.newTotal;
  }
}

#if defined(__SIZEOF_INT128__)
// The percentage worked in 128 bits, where 100 * (old - new) cannot overflow.
std::string WidePercentage(ByteCount oldTotal, ByteCount newTotal) {
  // The __extension__ mark keeps pedantic builds from warning about __int128, which is not a
  // standard type.
  __extension__ typedef __int128 Wide;
  // The cast comes before the subtraction, so the difference is wide too. oldTotal must not be 0;
  // the caller skips that value.
  Wide value = (static_cast<Wide>(oldTotal) - newTotal) * 100 / oldTotal;
  const bool negative = value < 0;
  std::string digits;
  // The body runs at least once, so a value of 0 gives "0" and not an empty string.
  do {
    const auto digit = static_cast<int>(value % 10);
    // The remainder takes the sign of the value, so each digit of a negative number is negated by
    // itself: -33 gives -3 and then -3, stored as "33". The value as a whole is not negated.
    digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -digit : digit)));
    value /= 10;
  } while (value != 0);
  return negative ? "-" + digits : digits;
}

TEST(ReportText, PercentageMatchesThe128BitQuotientForAnyTotals) {
  constexpr ByteCount kMin = std::numeric_limits<ByteCount>::min();
  constexpr ByteCount kMax = std::numeric_limits<ByteCount>::max();
  // The fixed seed gives the same pairs on every run, so a failure can be repeated.
  std::mt19937_64 random(20261215);
  // Edges, small numbers (a remainder near the divisor), and any 64 bits.
  const ByteCount edges[] = {kMin, kMin + 1, -101, -100, -99, -7, -1, 1, 2, 3, 7,
                             99, 100, 101, kMax / 100, kMax / 3, kMax - 1, kMax};
  auto pick = [&]() -> ByteCount {
    switch (random() % 4) {
      case 0: return edges[random() % std::size(edges)];
      case 1: return static_cast<ByteCount>(random() % 2000) - 1000;
      // The random shift spreads the numbers over all bit lengths; unshifted values, as in the
      // default case, are nearly all huge.
      case 2: return static_cast<ByteCount>(random() >> (random() % 64));
      default: return static_cast<ByteCount>(random());
    }
  };
  for (int round = 0; round < 200000; ++round) {
    const ByteCount oldTotal = pick();
    const ByteCount newTotal = pick();
    // Zero can come from the small numbers or from a long shift. It has a fixed text instead of a
    // quotient, and WidePercentage would divide by it.
    if (oldTotal == 0) continue;
    const std::string text = ReportText(oldTotal, newTotal);
    // The percentage follows the last ": " of the text; adding 2 steps over the colon and the
    // space.
    const std::string percentage = text.substr(text.rfind(": ") + 2);
    // An assertion, so the loop ends at the first mismatch instead of reporting thousands.
    ASSERT_EQ(percentage, WidePercentage(oldTotal, newTotal) + "%") << oldTotal << " " << newTotal;
  }
}
#endif

TEST(ReportText, ZeroOldTotalGivesTheFixedText) {
  // With 5 the text still gives a new size of 0: an old total of 0 fixes the whole text, whatever
  // the new total is.
  for (ByteCount newTotal : {ByteCount{0}, ByteCount{5}}) {
    EXPECT_EQ(ReportText(0, newTotal),
              "Total old size: 0 bytes\rTotal new size: 0 bytes\rCompression percentage: 0%");
  }
}

TEST(ReportText, MessageTextsBreakLinesWithOneCarriageReturn) {
  const std::string confirm = kConfirmText;
  EXPECT_EQ(confirm.find('\n'), std::string::npos);
  // The two halves below are cut at this character, so the test must not go on without it: find
  // would return npos, and npos + 1 wraps round to 0.
  ASSERT_EQ(std::count(confirm.begin(), confirm.end(), '\r'), 1);
  EXPECT_EQ(confirm.substr(0, confirm.find('\r')),
            "Please click \"Yes\", if you are sure all files you want to compress are HTML "
            "based files (HTML, ASP, PHP, etc.).");
  EXPECT_EQ(confirm.substr(confirm.find('\r') + 1),
            "A non-HTML file (Image Files, Word Documents, etc.) will be damaged.");
  EXPECT_STREQ(kConfirmCaption, "Confirmation");
  EXPECT_STREQ(kReportCaption, "Compression Report");
}

#ifndef _WIN32  // the engine's file access is POSIX-only so far
// The default per-entry work is the engine's: real files in a temporary folder.
class RealFilesHost : public BatchHost {
 public:
  std::vector<Bytes> entries;
  std::vector<std::string> statuses;
  std::string report;
  NullProgress progress;
  std::int64_t EntryCount() override { return static_cast<std::int64_t>(entries.size()); }
  // at() throws on a bad index, which fails the test instead of reading past the list.
  const Bytes& EntryText(std::int64_t index) override { return entries.at(static_cast<std::size_t>(index)); }
  void MakeCurrent(std::int64_t) override {}
  void SetStatus(const std::string& caption) override { statuses.push_back(caption); }
  void ProcessMessages() override {}
  ProgressSink& Progress() override { return progress; }
  void ResetProgress() override {}
  void ShowReport(const std::string& text) override { report = text; }
};

TEST(RunBatch, CompressesRealFilesWithTheEngine) {
  namespace fs = std::filesystem;
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/quillet-batch-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  auto write = [&](const char* name, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the path is handed back. Binary mode keeps the line ends exact.
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  auto read = [&](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  const std::string loose = write("loose.html", "    p1\r\n\r\n\tp2\r\n");  // 15 -> 8
  const std::string compact = write("compact.html", "a\r\nb\r\n");        // 6 stays
  const std::string readOnly = write("ro.html", "   x\r\n");
  // The mode is changed only after the content is written, as the file could not be opened for
  // writing afterwards.
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);

  RealFilesHost host;
  host.entries = {loose, compact, (dir / "missing.html").string(), readOnly};
  const BatchTotals totals = RunBatch(host);

  // 15 + 6: the missing file and the read-only one add nothing to either total, although the
  // latter holds 6 bytes. The new total is 8 + 6, and 7 * 100 / 21 gives 33.
  EXPECT_EQ(totals.oldTotal, 21);
  EXPECT_EQ(totals.newTotal, 14);
  EXPECT_EQ(host.report,
            "Total old size: 21 bytes\rTotal new size: 14 bytes\rCompression percentage: 33%");
  EXPECT_EQ(read(loose), "p1\r\np2\r\n");
  EXPECT_EQ(read(compact), "a\r\nb\r\n");
  // Its leading spaces would have gone had it been compressed, so equal text shows that it was
  // left alone.
  EXPECT_EQ(read(readOnly), "   x\r\n");
  // Entries that cannot be compressed still take a pass and a status of their own.
  EXPECT_EQ(host.statuses, (std::vector<std::string>{"1/4", "2/4", "3/4", "4/4", "Ready"}));
  fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace quillet
