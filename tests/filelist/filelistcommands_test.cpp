/*
 * Runs the file list commands against a real list model, with scripted answers in place of message
 * boxes and dialogs, and checks the entries, selection, current item, buttons and boxes that
 * result. A table holds the bulk of the behaviour: a row gives a state, one command, the scripted
 * replies and the state afterwards, and one parameterised body plays it. The single tests after it
 * cover what a row has no place for, such as exact texts, small capacities, thrown errors and what
 * a dialog remembers between calls. The last part checks the dialogs' settings, the default
 * extension and RunDialog itself. Replies have to be queued before the command runs, because the
 * fake takes them during the call.
 */
#include "filelist/filelistcommands.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "engine/errors.h"
#include "tests/filelist/fakeprompts.h"

namespace quillet {
namespace {

using testing::DialogReply;
using testing::FakePrompts;

// Each item ends at its first NUL, because QByteArray is built from a plain C string here. Entries
// with a NUL inside need the constructor that takes a length.
QList<QByteArray> L(std::initializer_list<const char*> items) {
  QList<QByteArray> list;
  for (const char* item : items) list.append(QByteArray(item));
  return list;
}

const QList<QByteArray> kPlaceholderOnly = L({"No files added"});
// The placeholder text at index 0 with real paths behind it, as loading a list file can leave it.
// It still counts as the placeholder state, so the buttons are off and the next add drops all
// three entries.
const QList<QByteArray> kLoadedPlaceholder = L({"No files added", "/p1", "/p2"});

// A list as the commands leave it: entries, buttons by the rule, the given
// selection and current item.
void Prepare(FileListModel& model, const QList<QByteArray>& entries, const QList<int>& selected,
             int itemIndex) {
  // SetEntries comes first because it clears the selection and moves the current item; a selection
  // made earlier would be lost. The buttons are then worked out from the new entries.
  model.SetEntries(entries);
  model.SetSpeedButton2Enabled(!model.IsPlaceholderState());
  model.SetSpeedButton3Enabled(!model.IsPlaceholderState());
  for (int row : selected) model.SetSelected(row, true);
  model.SetItemIndex(itemIndex);
}

// One row of the table: the list before, one command with its scripted replies, and the list
// after. The rows fill it by position, so a new field in the middle shifts all the values behind
// it.
struct Transition {
  const char* name;
  QList<QByteArray> before;
  QList<int> selectedBefore;
  int itemIndexBefore;
  std::function<void(FileListCommands&)> command;
  // Handed to the message boxes in order. A row may queue an answer that must stay unused, to show
  // that no question was asked.
  QList<MessageAnswer> answers;
  QList<std::optional<DialogReply>> replies;
  QList<QByteArray> after;
  QList<int> selectedAfter;
  int itemIndexAfter;
  bool buttonsAfter;  // SpeedButton2 and SpeedButton3 alike
  // The exact number of message boxes, so a question too many fails the row just as a missing one
  // does.
  int boxes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Transition. Failure messages then show the row's name instead of a dump of the struct.
void PrintTo(const Transition& c, std::ostream* os) { *os << c.name; }

void AddFiles(FileListCommands& c) { c.Files1Click(); }
void DeleteSelected(FileListCommands& c) { c.Deleteselected1Click(); }
void DeleteAll(FileListCommands& c) { c.Deleteall1Click(); }
// The key wrappers drop the returned flag; KeyDownTellsWhetherItTookTheKey checks it separately.
void DeleteKey(FileListCommands& c) { c.ListBox1KeyDown(Qt::Key_Delete, Qt::NoModifier); }
void ShiftDelete(FileListCommands& c) { c.ListBox1KeyDown(Qt::Key_Delete, Qt::ShiftModifier); }
void CtrlDelete(FileListCommands& c) { c.ListBox1KeyDown(Qt::Key_Delete, Qt::ControlModifier); }
void Backspace(FileListCommands& c) { c.ListBox1KeyDown(Qt::Key_Backspace, Qt::NoModifier); }
void Show(FileListCommands& c) { c.FormShow(); }
// Builds the command for a drop of the given names. The closure keeps its own copy of the list,
// since it runs long after the argument is gone. Names that cannot be added are left to the
// separate drop tests.
std::function<void(FileListCommands&)> Drop(QList<QByteArray> names) {
  return [names](FileListCommands& c) {
    QList<DroppedName> dropped;
    for (const QByteArray& n : names) dropped.append(n);
    c.WMDropFiles(dropped);
  };
}

// One answer is enough, as no row expects more than one box.
const auto kYes = QList<MessageAnswer>{MessageAnswer::Yes};
const auto kNo = QList<MessageAnswer>{MessageAnswer::No};
// The box was closed without choosing a button; the rows expect this to leave the list alone, just
// like No.
const auto kClosed = QList<MessageAnswer>{MessageAnswer::Closed};
// One confirmed dialog with the first filter in use.
QList<std::optional<DialogReply>> Chosen(QList<QByteArray> files) {
  return {DialogReply{std::move(files), 1}};
}
// Says the cancel outright. An empty list of replies would cancel as well, but would not show that
// the row means it.
const QList<std::optional<DialogReply>> kCancelled = {std::nullopt};

class Transitions : public ::testing::TestWithParam<Transition> {};

// Plays one row. Selection and current item are compared separately because a command may keep the
// one and reset the other.
TEST_P(Transitions, EndInTheExpectedState) {
  const Transition& t = GetParam();
  FileListModel model;
  FakePrompts prompts;
  FileListCommands commands(model, prompts);
  // The state is written straight into the model without FormShow, so the row's command is the
  // only one that runs. For ShowAgainChangesNothing this means that FormShow meets a list that
  // already has entries.
  Prepare(model, t.before, t.selectedBefore, t.itemIndexBefore);
  prompts.answers = t.answers;
  prompts.replies = t.replies;

  t.command(commands);

  EXPECT_EQ(model.Entries(), t.after);
  EXPECT_EQ(model.SelectedRows(), t.selectedAfter);
  EXPECT_EQ(model.ItemIndex(), t.itemIndexAfter);
  EXPECT_EQ(model.SpeedButton2Enabled(), t.buttonsAfter);
  EXPECT_EQ(model.SpeedButton3Enabled(), t.buttonsAfter);
  // Ties the expected buttons to the entries: a row that expects them off must also end with the
  // placeholder text at index 0.
  EXPECT_EQ(model.IsPlaceholderState(), !t.buttonsAfter);  // the button rule
  EXPECT_EQ(prompts.boxes.size(), t.boxes);
}

// Three real paths, so both buttons start enabled in the rows that use it.
const QList<QByteArray> kABC = L({"/a", "/b", "/c"});

// AddKeepsSelectionAndDuplicates starts with /a, /b, /c, row 1 selected and current item 2; the
// dialog gives /b, so four entries result, row 1 stays selected and the current item becomes 0.
// DeleteSelectedApart takes rows 0, 2 and 4 out of five and leaves /1 and /3. A confirmed delete
// with nothing selected keeps the entries but still moves the current item to 0, whereas No,
// closing or cancelling leaves it at 2. DeleteKeyInPlaceholder has a Yes waiting yet expects no
// box, so the key must be turned down before the question.
INSTANTIATE_TEST_SUITE_P(
    FileList, Transitions,
    ::testing::Values(
        Transition{"ShowAgainChangesNothing", kABC, {1}, 2, Show, {}, {}, kABC, {1}, 2, true, 0},
        Transition{"AddOntoPlaceholder", kPlaceholderOnly, {}, 0, AddFiles, {}, Chosen(L({"/z", "/x", "/y"})),
                   L({"/z", "/x", "/y"}), {}, 0, true, 0},
        Transition{"AddKeepsSelectionAndDuplicates", kABC, {1}, 2, AddFiles, {}, Chosen(L({"/b"})),
                   L({"/a", "/b", "/c", "/b"}), {1}, 0, true, 0},
        Transition{"AddCancelled", kABC, {1}, 2, AddFiles, {}, kCancelled, kABC, {1}, 2, true, 0},
        Transition{"AddOntoLoadedPlaceholderDropsEverything", kLoadedPlaceholder, {2}, 1, AddFiles, {},
                   Chosen(L({"/n"})), L({"/n"}), {}, 0, true, 0},
        Transition{"DropOntoPlaceholder", kPlaceholderOnly, {}, 0, Drop(L({"/d1", "/d2"})), {}, {},
                   L({"/d1", "/d2"}), {}, 0, true, 0},
        Transition{"DropOntoFiles", kABC, {0}, 2, Drop(L({"/a", "/folder"})), {}, {},
                   L({"/a", "/b", "/c", "/a", "/folder"}), {0}, 0, true, 0},
        Transition{"DropOntoLoadedPlaceholderDropsEverything", kLoadedPlaceholder, {}, 0, Drop(L({"/n"})), {},
                   {}, L({"/n"}), {}, 0, true, 0},
        Transition{"DropNothing", kPlaceholderOnly, {}, 0, Drop({}), {}, {}, kPlaceholderOnly, {}, 0, false, 0},
        Transition{"DeleteSelectedSomeLeft", kABC, {1}, 2, DeleteSelected, kYes, {}, L({"/a", "/c"}), {}, 0,
                   true, 1},
        Transition{"DeleteSelectedApart", L({"/0", "/1", "/2", "/3", "/4"}), {0, 2, 4}, 3, DeleteSelected, kYes,
                   {}, L({"/1", "/3"}), {}, 0, true, 1},
        Transition{"DeleteSelectedAll", kABC, {0, 1, 2}, 1, DeleteSelected, kYes, {}, kPlaceholderOnly, {}, 0,
                   false, 1},
        Transition{"DeleteSelectedNothingSelectedStillAsks", kABC, {}, 2, DeleteSelected, kYes, {}, kABC, {}, 0,
                   true, 1},
        Transition{"DeleteSelectedNo", kABC, {1}, 2, DeleteSelected, kNo, {}, kABC, {1}, 2, true, 1},
        Transition{"DeleteSelectedClosed", kABC, {1}, 2, DeleteSelected, kClosed, {}, kABC, {1}, 2, true, 1},
        Transition{"DeleteAllYes", kABC, {1}, 2, DeleteAll, kYes, {}, kPlaceholderOnly, {}, 0, false, 1},
        Transition{"DeleteAllOnLoadedPlaceholder", kLoadedPlaceholder, {1}, 2, DeleteAll, kYes, {},
                   kPlaceholderOnly, {}, 0, false, 1},
        Transition{"DeleteAllNo", kABC, {1}, 2, DeleteAll, kNo, {}, kABC, {1}, 2, true, 1},
        Transition{"DeleteKey", kABC, {0}, 2, DeleteKey, kYes, {}, L({"/b", "/c"}), {}, 0, true, 1},
        Transition{"ShiftDelete", kABC, {0}, 2, ShiftDelete, kYes, {}, L({"/b", "/c"}), {}, 0, true, 1},
        Transition{"CtrlDeleteAnsweredNo", kABC, {0}, 2, CtrlDelete, kNo, {}, kABC, {0}, 2, true, 1},
        Transition{"DeleteKeyInPlaceholder", kPlaceholderOnly, {0}, 0, DeleteKey, kYes, {}, kPlaceholderOnly,
                   {0}, 0, false, 0},
        Transition{"DeleteKeyInLoadedPlaceholder", kLoadedPlaceholder, {1}, 2, DeleteKey, kYes, {},
                   kLoadedPlaceholder, {1}, 2, false, 0},
        Transition{"OtherKey", kABC, {0}, 2, Backspace, kYes, {}, kABC, {0}, 2, true, 0},
        Transition{"CaseVariantIsAFile", L({"no files added"}), {0}, 0, DeleteKey, kYes, {}, kPlaceholderOnly,
                   {}, 0, false, 1}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A new model is empty with both buttons on. The first FormShow adds the placeholder and turns
// them off; the second must find it there and not add another.
TEST(FileListCommands, FirstShowPutsThePlaceholderOnce) {
  FileListModel model;
  FakePrompts prompts;
  FileListCommands commands(model, prompts);
  EXPECT_TRUE(model.SpeedButton2Enabled());
  EXPECT_TRUE(model.SpeedButton3Enabled());
  commands.FormShow();
  commands.FormShow();
  EXPECT_EQ(model.Entries(), kPlaceholderOnly);
  EXPECT_EQ(model.ItemIndex(), 0);
  EXPECT_FALSE(model.SpeedButton2Enabled());
  EXPECT_FALSE(model.SpeedButton3Enabled());
}

TEST(FileListCommands, KeyDownTellsWhetherItTookTheKey) {
  FileListModel model;
  FakePrompts prompts;
  FileListCommands commands(model, prompts);
  commands.FormShow();
  // In the placeholder state Delete is not taken, so the caller learns that the key was not
  // handled.
  EXPECT_FALSE(commands.ListBox1KeyDown(Qt::Key_Delete, Qt::NoModifier));
  model.SetEntries(kABC);
  EXPECT_FALSE(commands.ListBox1KeyDown(Qt::Key_A, Qt::NoModifier));
  // No answer is queued, so the fake says No and nothing is deleted. The key still counts as
  // taken: the result tells that the command ran, not that entries went away.
  EXPECT_TRUE(commands.ListBox1KeyDown(Qt::Key_Delete, Qt::AltModifier));
}

TEST(FileListCommands, QuestionsAndTheDropErrorAreExact) {
  FileListModel model;
  FakePrompts prompts;
  FileListCommands commands(model, prompts);
  Prepare(model, kABC, {0}, 0);
  // Neither question has a queued answer, so both get No and the list is still full for the next
  // step.
  commands.Deleteselected1Click();
  commands.Deleteall1Click();
  // A single failed name gets a sentence of its own; the counted heading with one line per item
  // appears from two failures on.
  commands.WMDropFiles({std::nullopt});
  // A fatal check, because the lines below index into the boxes and would run past the end if one
  // were missing.
  ASSERT_EQ(prompts.boxes.size(), 3);
  EXPECT_EQ(prompts.boxes[0].text, QStringLiteral("Do you want to delete the selected item(s) from the file list?"));
  EXPECT_EQ(prompts.boxes[1].text, QStringLiteral("Do you want to delete all item(s) from the file list?"));
  for (int i : {0, 1}) {
    EXPECT_EQ(prompts.boxes[i].caption, QStringLiteral("Confirmation"));
    EXPECT_EQ(prompts.boxes[i].buttons, MessageButtons::YesNo);
    EXPECT_EQ(prompts.boxes[i].icon, MessageIcon::Question);
  }
  EXPECT_EQ(prompts.boxes[2].text, QStringLiteral("Cannot add an item without a name."));
  EXPECT_EQ(prompts.boxes[2].caption, QStringLiteral("Error"));
  EXPECT_EQ(prompts.boxes[2].buttons, MessageButtons::Ok);
  EXPECT_EQ(prompts.boxes[2].icon, MessageIcon::None);
}

TEST(FileListCommands, DropGoesOnPastNamesThatCannotBeAdded) {
  // The second argument is the capacity, here three entries.
  FileListModel model(nullptr, 3);
  FakePrompts prompts;
  FileListCommands commands(model, prompts);
  commands.FormShow();
  const QByteArray longName = "/" + QByteArray(300, 'n');  // longer than 255: taken whole
  // /a replaces the placeholder, then the long name and /b fill the three places, so /c is the one
  // real path that fails. The nameless items in between must not stop the rest.
  commands.WMDropFiles({std::nullopt, QByteArray("/a"), std::nullopt, longName, QByteArray("/b"),
                        QByteArray("/c")});
  // Two items are not local files; /c finds the list full: one box for all three.
  ASSERT_EQ(prompts.boxes.size(), 1);
  // The failures stand in the order of the drop, each on a line of its own after a carriage
  // return.
  EXPECT_EQ(prompts.boxes[0].text, "Cannot add 3 items:\ran item without a name\ran item without a name\r"
                                   "\"/c\": Unable to insert a line");
  EXPECT_EQ(model.Entries(), QList<QByteArray>({"/a", longName, "/b"}));
  EXPECT_TRUE(model.SpeedButton2Enabled());
  EXPECT_TRUE(model.SpeedButton3Enabled());
  EXPECT_EQ(model.ItemIndex(), 0);
}

TEST(FileListCommands, DropErrorNamesTheItemAndTheReason) {
  FileListModel model(nullptr, 2);
  FakePrompts prompts;
  FileListCommands commands(model, prompts);
  commands.FormShow();
  // Refused carries a name to show and a reason, so its line gives both instead of the wording for
  // a nameless item. With a capacity of two, /a and /b fit and the last name does not.
  commands.WMDropFiles({DroppedName::Refused("ftp://host/a.html", "not a local file"), QByteArray("/a"),
                        QByteArray("/b"), QByteArray("/caf\xC3\xA9.html")});
  ASSERT_EQ(prompts.boxes.size(), 1);
  // The bytes C3 A9 of the dropped name are UTF-8 and must appear as one accented letter in the
  // message.
  EXPECT_EQ(prompts.boxes[0].text, "Cannot add 2 items:\r\"ftp://host/a.html\": not a local file\r"
                                   "\"/caf\u00e9.html\": Unable to insert a line");
  EXPECT_EQ(prompts.boxes[0].caption, "Error");
  EXPECT_EQ(model.Entries(), QList<QByteArray>({"/a", "/b"}));
}

TEST(FileListCommands, DropOfOnlyFailuresLeavesThePlaceholder) {
  FileListModel model;
  FakePrompts prompts;
  FileListCommands commands(model, prompts);
  commands.FormShow();
  // Nothing gets in, so the placeholder must not be removed and the buttons stay off.
  commands.WMDropFiles({std::nullopt, std::nullopt});
  EXPECT_EQ(prompts.boxes.size(), 1);
  EXPECT_EQ(model.Entries(), kPlaceholderOnly);
  EXPECT_FALSE(model.SpeedButton2Enabled());
  EXPECT_FALSE(model.SpeedButton3Enabled());
}

// Adding through the dialog reports a full list by throwing, unlike a drop, which collects its
// failures in a box. Entries added before the error stay.
TEST(FileListCommands, AddFilesIntoAFullListKeepsWhatFitted) {
  FileListModel model(nullptr, 2);
  FakePrompts prompts;
  FileListCommands commands(model, prompts);
  commands.FormShow();
  prompts.replies = Chosen(L({"/a", "/b", "/c"}));
  try {
    commands.Files1Click();
    FAIL() << "no error";
  } catch (const QuilletError& e) {
    EXPECT_STREQ(e.what(), "Unable to insert a line");
  }
  EXPECT_EQ(model.Entries(), L({"/a", "/b"}));
  EXPECT_TRUE(model.SpeedButton2Enabled());
  // After the error the two buttons differ: SpeedButton2 is on, while SpeedButton3 still has the
  // value that FormShow gave it.
  EXPECT_FALSE(model.SpeedButton3Enabled());
}

TEST(FileListCommands, DialogsRememberNameAndFilterOnlyWhenConfirmed) {
  FileListModel model;
  FakePrompts prompts;
  FileListCommands commands(model, prompts);
  commands.FormShow();
  // Confirm, cancel, confirm. The fake overwrites the name and filter index on each call, so an
  // unchanged name after the cancel proves that it was put back.
  prompts.replies = {DialogReply{L({"/w/one.htm", "/w/two.php"}), 1}, std::nullopt,
                     DialogReply{L({"/w/three.asp"}), 1}};
  commands.Files1Click();
  commands.Files1Click();
  commands.Files1Click();
  ASSERT_EQ(prompts.dialogs.size(), 3);
  EXPECT_EQ(prompts.dialogs[0].name, QStringLiteral("OpenDialog1"));
  EXPECT_EQ(prompts.dialogs[0].fileName, QByteArray());
  // Of several chosen files the first one is remembered.
  EXPECT_EQ(prompts.dialogs[1].fileName, QByteArray("/w/one.htm"));
  EXPECT_EQ(prompts.dialogs[2].fileName, QByteArray("/w/one.htm"));  // the cancel kept it
  EXPECT_EQ(commands.OpenDialog1().fileName, QByteArray("/w/three.asp"));
  EXPECT_EQ(model.Entries(), L({"/w/one.htm", "/w/two.php", "/w/three.asp"}));

  // A confirmation that names nothing adds nothing.
  prompts.replies = {DialogReply{{}, 1}};
  // The fake has scribbled on the name here too, and with no chosen file to take its place the
  // earlier name must return.
  commands.Files1Click();
  EXPECT_EQ(model.Count(), 3);
  EXPECT_EQ(commands.OpenDialog1().fileName, QByteArray("/w/three.asp"));
}

TEST(FileDialogs, SettingsOfTheThreeDialogs) {
  const FileDialog open1 = MakeOpenDialog1();
  const FileDialog open2 = MakeOpenDialog2();
  const FileDialog save1 = MakeSaveDialog1();
  // A filter is a description and its patterns with a bar between them, and semicolons between the
  // patterns. Two filters, as in the next check, make four parts.
  EXPECT_EQ(open1.filter, QStringLiteral("HTML Files (*.*htm*;*.*asp*;*.*php*;*.cfm)|*.*htm*;*.*asp*;*.*php*;*.cfm"));
  EXPECT_EQ(open2.filter, QStringLiteral("Filename Lists (*.list)|*.list|All Files (*.*)|*.*"));
  EXPECT_EQ(save1.filter, open2.filter);
  EXPECT_EQ(open1.kind, FileDialogKind::Open);
  EXPECT_EQ(open2.kind, FileDialogKind::Open);
  EXPECT_EQ(save1.kind, FileDialogKind::Save);
  EXPECT_TRUE(open1.options.allowMultiSelect);
  EXPECT_FALSE(open2.options.allowMultiSelect);
  EXPECT_FALSE(save1.options.allowMultiSelect);
  // What the three dialogs share. The filter index counts from 1, so 1 is the first filter.
  for (const FileDialog* d : {&open1, &open2, &save1}) {
    EXPECT_TRUE(d->options.hideReadOnly);
    EXPECT_TRUE(d->options.enableSizing);
    EXPECT_FALSE(d->options.overwritePrompt);
    EXPECT_FALSE(d->options.fileMustExist);
    EXPECT_EQ(d->filterIndex, 1);
    EXPECT_TRUE(d->fileName.isEmpty());
  }
  EXPECT_TRUE(open1.defaultExt.isEmpty());
  EXPECT_TRUE(open2.defaultExt.isEmpty());
  EXPECT_EQ(save1.defaultExt, QByteArray("list"));

  const QList<FileFilter> html = open1.Filters();
  ASSERT_EQ(html.size(), 1);
  EXPECT_EQ(html[0].description, QStringLiteral("HTML Files (*.*htm*;*.*asp*;*.*php*;*.cfm)"));
  EXPECT_EQ(html[0].patterns, QStringList({"*.*htm*", "*.*asp*", "*.*php*", "*.cfm"}));
  // The patterns are added in brackets even where the description already shows them, so they
  // appear twice.
  EXPECT_EQ(open2.QtNameFilters(),
            QStringList({"Filename Lists (*.list) (*.list)", "All Files (*.*) (*.*)"}));
}

struct ExtCase {
  const char* typed;
  const char* saved;
};

void PrintTo(const ExtCase& c, std::ostream* os) { *os << c.typed; }

class DefaultExt : public ::testing::TestWithParam<ExtCase> {};

// Only a dot in the last path component, and not at its start, counts as the beginning of an
// extension.
TEST_P(DefaultExt, AddedOnlyWithoutAnExtension) {
  EXPECT_EQ(WithDefaultExt(GetParam().typed, "list"), QByteArray(GetParam().saved));
}

// In /d.old/pages the dot belongs to the folder and in /d/.pages it leads the name, so both still
// get .list. /d/a.b.c already ends in an extension and stays as it is.
INSTANTIATE_TEST_SUITE_P(Names, DefaultExt,
                         ::testing::Values(ExtCase{"/d/pages", "/d/pages.list"},
                                           ExtCase{"/d/pages.txt", "/d/pages.txt"},
                                           ExtCase{"/d/pages.list", "/d/pages.list"},
                                           ExtCase{"/d.old/pages", "/d.old/pages.list"},
                                           ExtCase{"/d/.pages", "/d/.pages.list"},
                                           ExtCase{"/d/a.b.c", "/d/a.b.c"},
                                           ExtCase{"pages", "pages.list"}));

TEST(FileDialogs, SaveDialogRemembersFilterWhenConfirmed) {
  FakePrompts prompts;
  FileDialog save = MakeSaveDialog1();
  // A name without an extension and the second filter, then a cancel.
  prompts.replies = {DialogReply{L({"/d/names"}), 2}, std::nullopt};
  EXPECT_TRUE(RunDialog(prompts, save));
  // The default extension is added to the chosen files and to the remembered name alike.
  EXPECT_EQ(save.files, L({"/d/names.list"}));
  EXPECT_EQ(save.fileName, QByteArray("/d/names.list"));
  EXPECT_EQ(save.filterIndex, 2);
  // On the cancel the fake leaves 99 and a scribbled name behind; RunDialog has to restore 2 and
  // /d/names.list.
  EXPECT_FALSE(RunDialog(prompts, save));
  EXPECT_EQ(save.filterIndex, 2);
  EXPECT_EQ(save.fileName, QByteArray("/d/names.list"));
  // The name is kept but the chosen files are not, so a caller cannot pick up the files of the run
  // before.
  EXPECT_TRUE(save.files.isEmpty());
  // The fake records these before it scribbles, so they show what the second dialog was opened
  // with.
  EXPECT_EQ(prompts.dialogs[1].filterIndex, 2);
  EXPECT_EQ(prompts.dialogs[1].fileName, QByteArray("/d/names.list"));
}

}  // namespace
}  // namespace quillet
