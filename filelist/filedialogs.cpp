/*
 * Splits a dialog's filter string into the parts Qt needs, sets up the four dialogs and runs them.
 * RunDialog hands the FileDialog itself to Prompts::Execute, which reports its choice in files.
 * After a confirmation those names pass through WithDefaultExt, and the first becomes the initial
 * name for the next run.
 */
#include "filelist/filedialogs.h"

#include "filelist/prompts.h"

namespace quillet {

QList<FileFilter> FileDialog::Filters() const {
  QList<FileFilter> result;
  const QStringList parts = filter.split(QLatin1Char('|'));
  // Parts are taken in twos, and a last description without patterns is dropped. kListFilter
  // splits into four parts, so i is 0, then 2.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    result.append({parts[i], parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)});
  return result;
}

QStringList FileDialog::QtNameFilters() const {
  QStringList result;
  for (const FileFilter& f : Filters())
    result.append(f.description + QStringLiteral(" (") + f.patterns.join(QLatin1Char(' ')) +
                  QLatin1Char(')'));
  return result;
}

FileDialog MakeOpenDialog1() {
  FileDialog d;
  d.name = QStringLiteral("OpenDialog1");
  d.kind = FileDialogKind::Open;
  d.filter = QString::fromLatin1(kHtmlFilter);
  d.options.allowMultiSelect = true;
  return d;
}

FileDialog MakeOpenDialog2() {
  FileDialog d;
  d.name = QStringLiteral("OpenDialog2");
  d.kind = FileDialogKind::Open;
  d.filter = QString::fromLatin1(kListFilter);
  return d;
}

FileDialog MakeSaveDialog1() {
  FileDialog d;
  d.name = QStringLiteral("SaveDialog1");
  d.kind = FileDialogKind::Save;
  d.filter = QString::fromLatin1(kListFilter);
  d.defaultExt = kListExt;
  return d;
}

FileDialog MakeFolderDialog1() {
  FileDialog d;
  d.name = QStringLiteral("FolderDialog1");
  d.kind = FileDialogKind::Folder;
  d.options.fileMustExist = true;
  return d;
}

QByteArray WithDefaultExt(const QByteArray& name, const QByteArray& ext) {
  if (ext.isEmpty() || name.isEmpty()) return name;
  const QByteArray base = name.mid(name.lastIndexOf('/') + 1);
  // Only the last component counts, and a period at its start is no extension: with "list",
  // "/a.b/pages" becomes "/a.b/pages.list" and ".x" becomes ".x.list".
  if (base.lastIndexOf('.') > 0) return name;
  return name + '.' + ext;
}

bool RunDialog(Prompts& prompts, FileDialog& dialog) {
  // Execute can change both in the dialog, so a cancel needs these copies.
  const QByteArray fileName = dialog.fileName;
  const int filterIndex = dialog.filterIndex;
  dialog.files.clear();
  // A confirmation without a name adds nothing: it counts as a cancel.
  if (!prompts.Execute(dialog) || dialog.files.isEmpty()) {
    dialog.fileName = fileName;
    dialog.filterIndex = filterIndex;
    dialog.files.clear();
    return false;
  }
  for (QByteArray& file : dialog.files) file = WithDefaultExt(file, dialog.defaultExt);
  dialog.fileName = dialog.files.first();
  return true;
}

}  // namespace quillet
