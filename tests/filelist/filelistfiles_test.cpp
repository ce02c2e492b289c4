// Saving the list to a filename list file and loading it back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <ostream>
#include <string>

#include "engine/errors.h"
#include "engine/os.h"
#include "filelist/filelistcommands.h"
#include "tests/filelist/fakeprompts.h"

namespace quillet {
namespace {

using testing::DialogReply;
using testing::FakePrompts;

// Uses EXPECT because ASSERT returns without a value and so compiles only in void functions. If
// opening fails, the test is marked failed and goes on with an empty result.
QByteArray ReadAll(const QByteArray& path) {
  QFile file(QFile::decodeName(path));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// Replaces any earlier content. The file is opened without text mode, so line ends are stored
// exactly as given. A failed ASSERT ends only this helper, not the test that called it.
void WriteAll(const QByteArray& path, const QByteArray& content) {
  QFile file(QFile::decodeName(path));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(content), content.size());
}

// Each test gets its own folder, model and prompts and starts in the placeholder state, because
// SetUp calls FormShow. Save and Load go through the real commands, with the dialog's reply queued
// just before.
class ListFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    commands_.FormShow();
  }
  QByteArray Path(const char* name) const { return QFile::encodeName(dir_.path()) + "/" + name; }
  // Queues a single reply, which one dialog uses up; a second dialog would count as cancelled.
  void Choose(const QByteArray& path) { prompts_.replies.append(DialogReply{{path}, 1}); }
  void Save(const QByteArray& path) {
    Choose(path);
    commands_.Savefilelistas1Click();
  }
  void Load(const QByteArray& path) {
    Choose(path);
    commands_.Loadfilelist1Click();
  }
  // Also checks that both buttons agree, so the one value returned speaks for the two.
  bool Buttons() const {
    EXPECT_EQ(model_.SpeedButton2Enabled(), model_.SpeedButton3Enabled());
    return model_.SpeedButton2Enabled();
  }

  QTemporaryDir dir_;
  FileListModel model_;
  FakePrompts prompts_;
  // Has to stay below the model and the prompts: members are built in order of declaration, and
  // this one takes both.
  FileListCommands commands_{model_, prompts_};
};

TEST_F(ListFiles, SaveThenLoadGivesTheSameBytes) {
  // Entries that a careless round trip would change: bytes that are not UTF-8, blanks at either
  // end, empty strings, a duplicate, and the placeholder text at an index other than 0, where it
  // is an ordinary entry.
  const QList<QByteArray> entries = {
      "/srv/www/index.html",
      QByteArray("/srv/caf\xe9/\xff\xfe\x80.php", 17),  // not UTF-8
      "/srv/www/trailing blanks  \t",
      "",
      "  relative/leading.asp",
      "/srv/www/index.html",
      "",
      "No files added",
  };
  // Each entry ends with CR LF, the last one too; without that the empty entries could not be told
  // from a missing line.
  QByteArray expected;
  for (const QByteArray& e : entries) expected += e + "\r\n";

  model_.SetEntries(entries);
  model_.SetSelected(2, true);
  model_.SetItemIndex(3);
  model_.SetSpeedButton2Enabled(true);
  model_.SetSpeedButton3Enabled(true);
  Save(Path("names.list"));
  // Saving changes nothing in the list.
  EXPECT_EQ(model_.SelectedRows(), QList<int>({2}));
  EXPECT_EQ(model_.ItemIndex(), 3);
  EXPECT_TRUE(Buttons());
  EXPECT_EQ(ReadAll(Path("names.list")), expected);

  // Loads into a second model, so that the entries can only have come from the file.
  FileListModel other;
  FakePrompts prompts;
  FileListCommands loader(other, prompts);
  loader.FormShow();
  prompts.replies.append(DialogReply{{Path("names.list")}, 1});
  loader.Loadfilelist1Click();
  EXPECT_EQ(other.Entries(), entries);
  EXPECT_TRUE(other.SpeedButton2Enabled());
  EXPECT_TRUE(other.SpeedButton3Enabled());
  EXPECT_TRUE(prompts.boxes.isEmpty());
}

TEST_F(ListFiles, PlaceholderSavesAsSixteenBytesAndLoadsBack) {
  Save(Path("empty.list"));
  EXPECT_EQ(ReadAll(Path("empty.list")), QByteArray("No files added\r\n"));
  // The placeholder text has 14 characters, and CR LF makes 16.
  EXPECT_EQ(ReadAll(Path("empty.list")).size(), 16);

  // A real entry and enabled buttons, so that the load has something to change.
  model_.SetEntries({"/a"});
  model_.SetSpeedButton2Enabled(true);
  model_.SetSpeedButton3Enabled(true);
  Load(Path("empty.list"));
  EXPECT_EQ(model_.Entries(), QList<QByteArray>({"No files added"}));
  EXPECT_FALSE(Buttons());
}

TEST_F(ListFiles, NameWithoutExtensionIsSavedWithListAndReplacesSilently) {
  // Longer than the new content, so any old bytes left behind would show in the comparison below.
  WriteAll(Path("names.list"), "old content that is longer than the list\r\n");
  model_.SetEntries({"/a"});
  // The dialog gives the name without an extension, and the file already there is the one with
  // .list added. It is replaced with no question asked.
  Save(Path("names"));
  EXPECT_EQ(ReadAll(Path("names.list")), QByteArray("/a\r\n"));
  EXPECT_FALSE(QFile::exists(QFile::decodeName(Path("names"))));
  EXPECT_TRUE(prompts_.boxes.isEmpty());
}

// The bytes of a list file, the entries expected from it and whether both buttons end up enabled.
struct LoadCase {
  const char* name;
  QByteArray content;
  QList<QByteArray> entries;
  bool buttons;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface because ListFiles already derives from Test;
// TestWithParam would bring in a second Test base.
class LoadFile : public ListFiles, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadFile, ReplacesTheWholeListAndSetsTheButtons) {
  WriteAll(Path("in.list"), GetParam().content);
  model_.SetEntries({"/old1", "/old2", "/old3"});
  model_.SetSpeedButton2Enabled(true);
  model_.SetSpeedButton3Enabled(true);
  // Selection and current item start away from their expected end values, so the checks below show
  // that the load reset them.
  model_.SetSelected(1, true);
  model_.SetItemIndex(2);
  Load(Path("in.list"));
  EXPECT_EQ(model_.Entries(), GetParam().entries);
  EXPECT_EQ(Buttons(), GetParam().buttons);
  EXPECT_TRUE(model_.SelectedRows().isEmpty());
  EXPECT_EQ(model_.ItemIndex(), 0);
}

// An empty file gives the placeholder, but a lone CR LF gives one empty entry and enabled buttons.
// In OnlyNul the NUL comes first and the path after it is not loaded. BareLineEnds shows that LF
// or CR alone also ends a line, and that a last line without an end still counts, which makes
// three entries.
INSTANTIATE_TEST_SUITE_P(
    Contents, LoadFile,
    ::testing::Values(
        LoadCase{"EmptyFile", "", {"No files added"}, false},
        LoadCase{"OnlyNul", QByteArray("\0/a\r\n", 5), {"No files added"}, false},
        LoadCase{"OneEmptyLine", "\r\n", {""}, true},
        LoadCase{"BlankLineBetween", "/a.htm\r\n\r\n/b.htm\r\n", {"/a.htm", "", "/b.htm"}, true},
        LoadCase{"PlaceholderFirst", "No files added\r\n/p1\r\n/p2", {"No files added", "/p1", "/p2"}, false},
        LoadCase{"PlaceholderWithBlank", "No files added \r\n", {"No files added "}, true},
        LoadCase{"BareLineEnds", "/a\n/b\r/c", {"/a", "/b", "/c"}, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(ListFiles, NextAddAfterLoadingAPlaceholderListDropsEverything) {
  WriteAll(Path("in.list"), "No files added\r\n/p1\r\n");
  Load(Path("in.list"));
  EXPECT_FALSE(commands_.ListBox1KeyDown(Qt::Key_Delete, Qt::NoModifier));
  // The loaded list is in the placeholder state, so the drop removes /p1 together with the
  // placeholder.
  commands_.WMDropFiles({QByteArray("/dropped")});
  EXPECT_EQ(model_.Entries(), QList<QByteArray>({"/dropped"}));
  EXPECT_TRUE(Buttons());
}

// A path as the engine's messages give it: with the system's separators.
std::string Shown(const QByteArray& path) {
  // Native separators matter only where the system does not use a slash; elsewhere the path stays
  // as it is.
  return QDir::toNativeSeparators(QFile::decodeName(path)).toStdString();
}

// The system's own words for a name that is not there.
std::string NotThere() { return os::Reason(os::ErrorOf(os::Cause::Missing)); }

// The file has to be opened before the list is cleared, or a failed load would lose the entries,
// the selection and the current item checked here.
TEST_F(ListFiles, MissingFileLeavesEverythingAsItWas) {
  const QList<QByteArray> entries = {"/a", "/b", "/c"};
  model_.SetEntries(entries);
  model_.SetSpeedButton2Enabled(true);
  model_.SetSpeedButton3Enabled(true);
  model_.SetSelected(0, true);
  model_.SetSelected(2, true);
  model_.SetItemIndex(1);
  const QByteArray missing = Path("missing.list");
  try {
    Load(missing);
    FAIL() << "no error";
  } catch (const FileOpenError& e) {
    // The reason is taken from the system at run time, so the test does not depend on its wording.
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + Shown(missing) + "\". " + NotThere());
  }
  EXPECT_EQ(model_.Entries(), entries);
  EXPECT_EQ(model_.SelectedRows(), QList<int>({0, 2}));
  EXPECT_EQ(model_.ItemIndex(), 1);
  EXPECT_TRUE(Buttons());

  // In the placeholder state too.
  model_.SetEntries({"No files added"});
  model_.SetSpeedButton2Enabled(false);
  model_.SetSpeedButton3Enabled(false);
  // Load queues a new reply; the first was used up even though that load threw.
  EXPECT_THROW(Load(missing), FileOpenError);
  EXPECT_EQ(model_.Entries(), QList<QByteArray>({"No files added"}));
  EXPECT_FALSE(Buttons());
}

TEST_F(ListFiles, SaveIntoAMissingFolderThrowsTheCreateError) {
  model_.SetEntries({"/a"});
  // The folder above the file does not exist, and saving must fail rather than create it.
  const QByteArray target = Path("no-such-folder/names.list");
  try {
    Save(target);
    FAIL() << "no error";
  } catch (const FileCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + Shown(target) + "\". " + NotThere());
  }
  EXPECT_EQ(model_.Entries(), QList<QByteArray>({"/a"}));
  EXPECT_FALSE(QDir(dir_.path()).exists(QStringLiteral("no-such-folder")));
}

TEST_F(ListFiles, CancelledDialogsDoNothing) {
  model_.SetEntries({"/a"});
  // The first cancel is for loading, the second for saving.
  prompts_.replies = {std::nullopt, std::nullopt};
  commands_.Loadfilelist1Click();
  commands_.Savefilelistas1Click();
  EXPECT_EQ(model_.Entries(), QList<QByteArray>({"/a"}));
  // The cancelled save must not leave even an empty file.
  EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  ASSERT_EQ(prompts_.dialogs.size(), 2);
  EXPECT_EQ(prompts_.dialogs[0].name, QStringLiteral("OpenDialog2"));
  EXPECT_EQ(prompts_.dialogs[1].name, QStringLiteral("SaveDialog1"));
}

}  // namespace
}  // namespace quillet
