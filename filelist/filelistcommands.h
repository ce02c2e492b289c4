#pragma once
// The commands that change the file list, and the filename list files: the
// work behind TMain's handlers of the same names.
#include <QByteArray>
#include <QList>
#include <QString>
#include <Qt>
#include <optional>
#include <utility>

#include "engine/batch.h"
#include "filelist/filedialogs.h"
#include "filelist/filelistmodel.h"
#include "filelist/prompts.h"

namespace quillet {

inline constexpr char kDeleteSelectedQuestion[] =
    "Do you want to delete the selected item(s) from the file list?";
inline constexpr char kDeleteAllQuestion[] = "Do you want to delete all item(s) from the file list?";
inline constexpr char kDropErrorText[] = "Error";
inline constexpr char kDropErrorCaption[] = "Error";

// A dropped item: a local path (bytes), or none for something that cannot be
// added (a web address...), with the item and the reason for the box.
struct DroppedName {
  DroppedName() = default;
  DroppedName(std::nullopt_t) {}                                  // NOLINT: as optional
  DroppedName(QByteArray local) : path(std::move(local)) {}       // NOLINT: as optional
  static DroppedName Refused(QString item, QString reason) {
    DroppedName name;
    name.item = std::move(item);
    name.reason = std::move(reason);
    return name;
  }

  std::optional<QByteArray> path;
  QString item;    // as the source named it
  QString reason;  // why it is no local file
};

// An item that could not be added, with the reason when known.
struct DropFailure {
  QString item;
  QString reason;
};

// The "Error" box's text for the items of one drop that could not be added:
// "Cannot add \"item\": reason." for one, a line for each of several.
QString DropErrorText(const QList<DropFailure>& failures);

class FileListCommands {
 public:
  // Both must outlive the commands.
  FileListCommands(FileListModel& model, Prompts& prompts);

  // Each time the main window is shown: the placeholder into an empty list.
  void FormShow();
  // "Add File(s)..." through OpenDialog1. Throws QuilletError
  // ("Unable to insert a line") when the list is full; names added stay.
  void Files1Click();
  // "Add Folder..." through FolderDialog1: the folder chosen, or nothing.
  std::optional<QByteArray> ChooseFolder();
  // Names appended in order, the placeholder replaced. Throws QuilletError
  // ("Unable to insert a line") when the list is full; names added stay.
  void AddNames(const QList<QByteArray>& names);
  // Names in the source's order. The items that cannot be added are named
  // in one "Error" box at the end; the others go in. Names of any length
  // are taken whole.
  void WMDropFiles(const QList<DroppedName>& names);
  // "Delete Selected...": asks, then removes the selected entries.
  void Deleteselected1Click();
  // Delete (any modifiers) outside the placeholder state runs
  // Deleteselected1Click and returns true; anything else returns false and
  // is left to the list's own handling.
  bool ListBox1KeyDown(int key, Qt::KeyboardModifiers modifiers);
  // "Delete All...": asks, then back to the placeholder alone.
  void Deleteall1Click();
  // "Load filename list..." through OpenDialog2. Throws FileOpenError; the
  // list, current item and buttons then stay as they were.
  void Loadfilelist1Click();
  // "Save filename list as..." through SaveDialog1. Throws FileCreateError or
  // StreamWriteError. Changes nothing in the list.
  void Savefilelistas1Click();

  FileDialog& OpenDialog1() { return openDialog1_; }
  FileDialog& OpenDialog2() { return openDialog2_; }
  FileDialog& SaveDialog1() { return saveDialog1_; }
  FileDialog& FolderDialog1() { return folderDialog1_; }

 private:
  bool Confirm(const char* question);
  void ToPlaceholder();

  FileListModel& model_;
  Prompts& prompts_;
  FileDialog openDialog1_;
  FileDialog openDialog2_;
  FileDialog saveDialog1_;
  FileDialog folderDialog1_;
};

}  // namespace quillet
