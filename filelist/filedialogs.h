#pragma once
// OpenDialog1, OpenDialog2 and SaveDialog1 as data: what the window shows and
// what each dialog remembers from one use to the next.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillet {

class Prompts;

// Pairs "description|patterns", patterns separated by ";".
inline constexpr char kHtmlFilter[] =
    "HTML Files (*.*htm*;*.*asp*;*.*php*;*.cfm)|*.*htm*;*.*asp*;*.*php*;*.cfm";
inline constexpr char kListFilter[] = "Filename Lists (*.list)|*.list|All Files (*.*)|*.*";
inline constexpr char kListExt[] = "list";

enum class FileDialogKind { Open, Save, Folder };

struct FileDialogOptions {
  bool hideReadOnly = true;      // no read-only check box
  bool allowMultiSelect = false; // several files at once
  bool enableSizing = true;      // the dialog can be resized
  bool overwritePrompt = false;  // never asks before replacing a file
  bool fileMustExist = false;    // a typed name is taken as typed
};

struct FileFilter {
  QString description;   // "Filename Lists (*.list)"
  QStringList patterns;  // {"*.list"}
};

struct FileDialog {
  QString name;  // "OpenDialog1", "OpenDialog2", "SaveDialog1", "FolderDialog1"
  FileDialogKind kind = FileDialogKind::Open;
  QString filter;  // kHtmlFilter or kListFilter
  FileDialogOptions options;
  QByteArray defaultExt;    // without the period; empty for none
  QByteArray fileName;      // initial name: the first name last confirmed
  int filterIndex = 1;      // 1-based; the filter chosen when last confirmed
  QList<QByteArray> files;  // the chosen full paths of the last confirmation

  QList<FileFilter> Filters() const;
  // The filters as QFileDialog name filters, "description (p1 p2)"; with
  // QFileDialog::HideNameFilterDetails the description alone is shown.
  QStringList QtNameFilters() const;
};

FileDialog MakeOpenDialog1();
FileDialog MakeOpenDialog2();
FileDialog MakeSaveDialog1();
// One existing folder, no filter.
FileDialog MakeFolderDialog1();

// name + "." + ext when the last component of name has no extension (no
// period after its first byte); otherwise name unchanged. Empty ext: unchanged.
QByteArray WithDefaultExt(const QByteArray& name, const QByteArray& ext);

// Runs the dialog through prompts. On confirmation with at least one name:
// applies defaultExt, remembers the first name as fileName and returns true.
// Otherwise the dialog's name and filter stay as they were, files is empty,
// and it returns false.
bool RunDialog(Prompts& prompts, FileDialog& dialog);

}  // namespace quillet
