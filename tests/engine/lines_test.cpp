// The reading rules' fast paths on their own, away from any file: every
// offset within and across the 16- and 64-byte steps, and texts long enough
// that per-lane break counts would overflow unless summed in time.
#include "engine/lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/compact.h"

namespace quillet {
namespace {

// The reading rules byte by byte: lines up to the first NUL, and the
// compressed form of them.
struct Plain {
  std::size_t size = 0;
  bool hasNul = false;
  std::int64_t lines = 0;
  Bytes compressed;
};

Plain PlainRead(const Bytes& buffer) {
  Plain plain;
  plain.size = buffer.find('\0');
  plain.hasNul = plain.size != Bytes::npos;
  if (!plain.hasNul) plain.size = buffer.size();
  const Bytes text = buffer.substr(0, plain.size);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
    std::size_t start = i;
    while (start < j && static_cast<unsigned char>(text[start]) <= 32) ++start;
    if (start < j) plain.compressed += text.substr(start, j - start) + "\r\n";
    ++plain.lines;
    if (j < text.size() && text[j] == '\r') ++j;
    if (j < text.size() && text[j] == '\n') ++j;
    i = j;
  }
  return plain;
}

void ExpectReadAsPlain(const Bytes& buffer) {
  const Plain plain = PlainRead(buffer);
  const detail::TextScan scan = detail::ScanText(buffer);
  EXPECT_EQ(scan.size, plain.size);
  EXPECT_EQ(scan.hasNul, plain.hasNul);
  EXPECT_EQ(scan.lines, plain.lines);

  Bytes work = buffer;
  const detail::Compacted built = detail::CompactLines(work.data(), work.size(), 0,
                                                       plain.compressed.size() + 1, nullptr);
  EXPECT_EQ(built.lines, plain.lines);
  EXPECT_EQ(built.size, plain.size);
  EXPECT_EQ(built.hasNul, plain.hasNul);
  ASSERT_EQ(built.length, plain.compressed.size());
  ASSERT_NE(built.data, nullptr);
  EXPECT_TRUE(Bytes(built.data, built.length) == plain.compressed);
}

TEST(LineScan, FindBreakStopsAtEveryOffset) {
  struct Case {
    const char* what;
    char filler;
    char stop;
  };
  const Case cases[] = {
      {"CR after text", 'a', '\r'},      {"LF after text", 'a', '\n'},
      {"LF after high bytes", '\xFF', '\n'}, {"CR after blanks", ' ', '\r'},
  };
  for (const Case& c : cases) {
    for (std::size_t size = 0; size <= 70; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {  // at == size: not there
        Bytes text(size, c.filler);
        if (at < size) text[at] = c.stop;
        const char* const begin = text.data();
        const char* const end = begin + text.size();
        const char* found = detail::FindBreak(begin, end);
        ASSERT_EQ(found - begin, static_cast<std::ptrdiff_t>(at)) << c.what << ", size " << size;
      }
    }
  }
}

TEST(LineScan, LongRunsOfBreaksAreCountedPastEveryLaneLimit) {
  // Thousands of breaks in a row put up to four in one byte lane per step.
  const char* const units[] = {"\r", "\n", "\r\n", "\n\r", " \r", "\t\n", "a\r\n\n"};
  for (const char* unit : units) {
    for (const std::size_t repeats : {std::size_t{4031}, std::size_t{4097}, std::size_t{17000}}) {
      Bytes text;
      for (std::size_t i = 0; i < repeats; ++i) text += unit;
      SCOPED_TRACE(::testing::PrintToString(Bytes(unit)) + " x " + std::to_string(repeats));
      ExpectReadAsPlain(text);
      ExpectReadAsPlain("x" + text + "y");
    }
  }
}

TEST(LineScan, CrLfAndNulAreSeenAtEveryOffsetAcrossSteps) {
  for (std::size_t at = 0; at < 200; ++at) {
    SCOPED_TRACE("offset " + std::to_string(at));
    const Bytes before(at, 'a');
    ExpectReadAsPlain(before + "\r\n  b\r\n");          // CR LF split by a step
    ExpectReadAsPlain(before + "\r\r\n\n" + Bytes(70, ' ') + "c");
    ExpectReadAsPlain(before + Bytes(1, '\0') + "\r\n  d\r\n");  // cut at the NUL
    ExpectReadAsPlain(" \n" + before + "\r" + Bytes(1, '\0'));
  }
}

}  // namespace
}  // namespace quillet
