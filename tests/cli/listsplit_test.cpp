// Lists taken as their bytes come, held against the line list that reads a
// whole buffer, and cut into reads of every size.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cli/listsplit.h"
#include "engine/linelist.h"

namespace quillet::cli {
namespace {

// What one pass over a list gave: the entries in order, copied out of the splitter's views, and
// whether the splitter reported the list as cut, which without NUL separators means that it held a
// NUL byte.
struct Split {
  std::vector<Bytes> entries;
  bool cut = false;
};

// The list fed in pieces of at most piece bytes.
Split SplitInPieces(BytesView list, bool nulSeparated, std::size_t piece) {
  Split out;
  ListSplitter splitter(nulSeparated);
  const ListSplitter::Sink take = [&out](BytesView entry) {
    out.entries.emplace_back(entry);
    return true;
  };
  bool more = true;
  // substr shortens the last piece to what is left. An empty list is never fed and goes straight
  // to Finish, which also hands over a last name that has no separator after it.
  for (std::size_t at = 0; more && at < list.size(); at += piece) more = splitter.Feed(list.substr(at, piece), take);
  if (more) splitter.Finish(take);
  out.cut = splitter.cut();
  return out;
}

// The expected entries, from the reader that has the whole buffer at once and so knows no read
// boundaries.
std::vector<Bytes> ByLineRules(const Bytes& list) {
  LineList lines;
  lines.SetBuffer(list);
  std::vector<Bytes> out;
  for (std::int32_t i = 0; i < lines.Count(); ++i) out.emplace_back(lines.Strings(i));
  return out;
}

TEST(ListSplitter, KeepsTheLineRulesWhereverTheReadsEnd) {
  std::mt19937 random(22);
  // So few characters make CR LF pairs and empty lines common. Pieces of one byte then part every
  // pair.
  const char alphabet[] = {'a', 'b', '\r', '\n', ' '};
  for (int round = 0; round < 3000; ++round) {
    Bytes list;
    const std::size_t length = random() % 24;
    for (std::size_t i = 0; i < length; ++i) list += alphabet[random() % sizeof alphabet];
    // About one list in four gets a NUL, anywhere from before the first byte to after the last.
    if (random() % 4 == 0) list.insert(random() % (list.size() + 1), 1, '\0');
    const std::vector<Bytes> expected = ByLineRules(list);
    // The sizes run one past the length, so that the whole list also comes in a single read and an
    // empty list is still tried once.
    for (std::size_t piece = 1; piece <= list.size() + 1; ++piece) {
      const Split split = SplitInPieces(list, false, piece);
      SCOPED_TRACE(::testing::PrintToString(list) + " in pieces of " + std::to_string(piece));
      ASSERT_EQ(split.entries, expected);
      EXPECT_EQ(split.cut, list.find('\0') != Bytes::npos);
    }
  }
}

TEST(ListSplitter, NulSeparatedTakesEveryOtherByteIntoTheName) {
  struct Case {
    Bytes list;
    std::vector<Bytes> entries;
  };
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside the literals; a plain char pointer would end at the first.
  const Case cases[] = {
      {""s, {}},
      {"a\0"s, {"a"}},
      {"a"s, {"a"}},  // the last name needs no NUL after it
      {"a\r\nb\0c\rd\0"s, {"a\r\nb", "c\rd"}},
      {"a\0\0b\0"s, {"a", "", "b"}},  // an empty entry is kept, to be reported
      {"\0"s, {""}},
      {"No files added\0a\0"s, {"No files added", "a"}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece = 1; piece <= c.list.size() + 1; ++piece) {
      SCOPED_TRACE(::testing::PrintToString(c.list) + " in pieces of " + std::to_string(piece));
      const Split split = SplitInPieces(c.list, true, piece);
      EXPECT_EQ(split.entries, c.entries);
      EXPECT_FALSE(split.cut);
    }
  }
}

TEST(ListSplitter, StopsWhenTheSinkSaysSo) {
  ListSplitter splitter(false);
  std::vector<Bytes> taken;
  const ListSplitter::Sink firstOnly = [&taken](BytesView entry) {
    taken.emplace_back(entry);
    return false;
  };
  // Once the sink has refused, the refusal holds: b is not handed over, and neither the next Feed
  // nor Finish calls the sink again.
  EXPECT_FALSE(splitter.Feed("a\nb\nc", firstOnly));
  EXPECT_FALSE(splitter.Feed("d\n", firstOnly));
  EXPECT_FALSE(splitter.Finish(firstOnly));
  EXPECT_EQ(taken, std::vector<Bytes>{"a"});
}

}  // namespace
}  // namespace quillet::cli
