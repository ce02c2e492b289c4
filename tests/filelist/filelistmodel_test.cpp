/*
 * Checks the list model by itself, without commands or dialogs: when it counts as a placeholder
 * list, how entries are added up to a capacity and deleted, and how selection and current item
 * behave as two separate things. Several tests connect to the model's signals and count them,
 * since views depend on how often and in what order these arrive. The rest covers raw bytes
 * against displayed text, the button flags and the search for a typed beginning.
 */
#include "filelist/filelistmodel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/errors.h"

namespace quillet {
namespace {

QList<QByteArray> L(std::initializer_list<const char*> items) {
  QList<QByteArray> list;
  for (const char* item : items) list.append(QByteArray(item));
  return list;
}

struct StateCase {
  const char* name;
  QList<QByteArray> entries;
  bool placeholder;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class PlaceholderState : public ::testing::TestWithParam<StateCase> {};

// Only entry 0 decides, and it must match exactly; what follows it plays no part.
TEST_P(PlaceholderState, DecidedByEntryZeroByteForByte) {
  FileListModel model;
  model.SetEntries(GetParam().entries);
  EXPECT_EQ(model.IsPlaceholderState(), GetParam().placeholder);
}

// TrailingNul is the 14 characters of the text plus one NUL, 15 bytes, and must not match, so a
// comparison as C strings would be wrong. An empty list is not a placeholder list either.
INSTANTIATE_TEST_SUITE_P(
    Entries, PlaceholderState,
    ::testing::Values(StateCase{"Alone", L({"No files added"}), true},
                      StateCase{"FollowedByPaths", L({"No files added", "/a", "/b"}), true},
                      StateCase{"Empty", {}, false},
                      StateCase{"OtherCase", L({"no files added"}), false},
                      StateCase{"TrailingBlank", L({"No files added "}), false},
                      StateCase{"LeadingBlank", L({" No files added"}), false},
                      StateCase{"TrailingNul", {QByteArray("No files added\0", 15)}, false},
                      StateCase{"OnlyAtIndexOne", L({"/a", "No files added"}), false},
                      StateCase{"EmptyEntryFirst", L({"", "No files added"}), false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(FileListModel, AddAppendsUnselectedAndKeepsOtherSelections) {
  FileListModel model;
  model.AddStrings(L({"/a", "/b"}));
  // Row 1 is selected before the adds. The new /b has the same text but must not become selected.
  model.SetSelected(1, true);
  model.Add("/a");  // duplicates are kept
  model.Add("/b");
  EXPECT_EQ(model.Entries(), L({"/a", "/b", "/a", "/b"}));
  EXPECT_EQ(model.SelectedRows(), QList<int>({1}));
}

TEST(FileListModel, AddStringsInsertsOnceInOrder) {
  FileListModel model;
  model.Add("/x");
  int inserted = 0;
  // Connected after the first Add, so only the batch is counted. One insertion for three entries
  // means that a view updates once.
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  model.AddStrings(L({"/c", "/a", "/b"}));
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(model.Entries(), L({"/x", "/c", "/a", "/b"}));
}

TEST(FileListModel, FullListKeepsWhatFittedAndThrowsTheInsertError) {
  // Room for three entries: /x takes one, /a and /b fit, and /c raises the error without undoing
  // the other two.
  FileListModel model(nullptr, 3);
  model.Add("/x");
  try {
    model.AddStrings(L({"/a", "/b", "/c"}));
    FAIL() << "no error";
  } catch (const QuilletError& e) {
    EXPECT_STREQ(e.what(), "Unable to insert a line");
  }
  EXPECT_EQ(model.Entries(), L({"/x", "/a", "/b"}));
  EXPECT_THROW(model.Add("/d"), QuilletError);
  EXPECT_EQ(model.Count(), 3);
}

TEST(FileListModel, ItemIndexMovesTheFocusMarkOnly) {
  FileListModel model;
  // An empty list has no current item; the first entries added make row 0 current.
  EXPECT_EQ(model.ItemIndex(), -1);
  model.AddStrings(L({"/a", "/b", "/c", "/d"}));
  EXPECT_EQ(model.ItemIndex(), 0);
  model.SetSelected(0, true);
  model.SetSelected(3, true);

  int moved = 0;
  int selection = 0;
  // Two counters, because moving the current item must not touch the selection and a plain
  // comparison of rows would miss a brief change.
  QObject::connect(model.SelectionModel(), &QItemSelectionModel::currentChanged, [&] { ++moved; });
  QObject::connect(model.SelectionModel(), &QItemSelectionModel::selectionChanged, [&] { ++selection; });
  model.SetItemIndex(2);
  EXPECT_EQ(model.ItemIndex(), 2);
  model.SetItemIndex(2);   // the present value: nothing happens
  model.SetItemIndex(9);   // out of range: ignored
  model.SetItemIndex(-1);
  // Of the four calls only the first moves the current item, from 0 to 2.
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(selection, 0);
  EXPECT_EQ(model.ItemIndex(), 2);
  EXPECT_EQ(model.SelectedRows(), QList<int>({0, 3}));
  EXPECT_FALSE(model.IsSelected(2));
}

TEST(FileListModel, DeleteSelectedRemovesEveryRunFromTheLast) {
  FileListModel model;
  model.AddStrings(L({"/0", "/1", "/2", "/3", "/4", "/5", "/6"}));
  // Three runs: row 0, rows 2 to 3, and row 6.
  for (int row : {0, 2, 3, 6}) model.SetSelected(row, true);
  QList<int> removedFirstRows;
  QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved,
                   [&](const QModelIndex&, int first, int) { removedFirstRows.append(first); });
  model.DeleteSelected();
  EXPECT_EQ(model.Entries(), L({"/1", "/4", "/5"}));
  // Runs go from the end, so the row numbers of those still to be removed stay valid. Removing row
  // 0 first would turn row 2 into row 1.
  EXPECT_EQ(removedFirstRows, QList<int>({6, 2, 0}));
  EXPECT_TRUE(model.SelectedRows().isEmpty());
  // Only that some row is current is checked, not which one.
  EXPECT_NE(model.ItemIndex(), -1);
}

TEST(FileListModel, ClearAndSetEntriesLeaveNothingSelected) {
  FileListModel model;
  model.AddStrings(L({"/a", "/b"}));
  model.SetSelected(1, true);
  model.SetItemIndex(1);
  model.SetEntries(L({"/c", "/d", "/e"}));
  EXPECT_TRUE(model.SelectedRows().isEmpty());
  // New entries bring the current item back to row 0 although row 1 was current before.
  EXPECT_EQ(model.ItemIndex(), 0);
  model.SetSelected(2, true);
  model.Clear();
  EXPECT_EQ(model.Count(), 0);
  EXPECT_EQ(model.ItemIndex(), -1);
  EXPECT_TRUE(model.SelectedRows().isEmpty());
}

TEST(FileListModel, ShowsDecodedTextButKeepsTheBytes) {
  FileListModel model;
  // Holds bytes that are not valid UTF-8 as well as trailing blanks, so decoding or trimming the
  // stored entry would show.
  const QByteArray raw("/tmp/caf\xe9\xff \t", 13);
  model.Add(raw);
  model.Add("/tmp/ok");
  EXPECT_EQ(model.data(model.index(0), FileListModel::BytesRole).toByteArray(), raw);
  EXPECT_EQ(model.At(0), raw);
  EXPECT_EQ(model.data(model.index(1)).toString(), QStringLiteral("/tmp/ok"));
  // Only the readable beginning is compared; what is displayed for the invalid bytes is left open.
  EXPECT_TRUE(model.data(model.index(0)).toString().startsWith(QStringLiteral("/tmp/caf")));
  EXPECT_EQ(model.rowCount(), 2);
  // The list is flat, so an entry has no rows of its own.
  EXPECT_EQ(model.rowCount(model.index(0)), 0);
}

TEST(FileListModel, ButtonSignalsOnlyOnChange) {
  FileListModel model;
  EXPECT_TRUE(model.SpeedButton2Enabled());
  EXPECT_TRUE(model.SpeedButton3Enabled());
  QList<bool> b2;
  QList<bool> b3;
  QObject::connect(&model, &FileListModel::SpeedButton2EnabledChanged, [&](bool on) { b2.append(on); });
  QObject::connect(&model, &FileListModel::SpeedButton3EnabledChanged, [&](bool on) { b3.append(on); });
  // Both flags start as true, so this call changes nothing and must send no signal. Of the three
  // calls for SpeedButton3 the middle one repeats a value, which leaves false and true.
  model.SetSpeedButton2Enabled(true);
  model.SetSpeedButton3Enabled(false);
  model.SetSpeedButton3Enabled(false);
  model.SetSpeedButton3Enabled(true);
  EXPECT_TRUE(b2.isEmpty());
  EXPECT_EQ(b3, QList<bool>({false, true}));
}

TEST(FileListModel, TypingFindsTheFirstEntryIgnoringCase) {
  FileListModel model;
  model.AddStrings(L({"/srv/Index.html", "/home/a.php", "/HOME/b.asp"}));
  // Rows 1 and 2 both match without regard to case, and the lower one wins. The longer text below
  // fits row 2 alone.
  EXPECT_EQ(model.FirstStartingWith(QStringLiteral("/h")), 1);
  EXPECT_EQ(model.FirstStartingWith(QStringLiteral("/home/B")), 2);
  // Index.html contains an x, but only the beginning of an entry counts.
  EXPECT_EQ(model.FirstStartingWith(QStringLiteral("x")), -1);
  model.SetSelected(0, true);
  // Drops the selection of row 0 and makes row 2 both selected and current.
  model.SelectOnly(2);
  EXPECT_EQ(model.SelectedRows(), QList<int>({2}));
  EXPECT_EQ(model.ItemIndex(), 2);
}

}  // namespace
}  // namespace quillet
