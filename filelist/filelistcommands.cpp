/*
 * Carries out the file list's commands on the model, with every dialog, question and error box
 * going through Prompts. A list without files shows a placeholder entry with both speed buttons
 * off, so commands that add names clear it first, and those that empty the list put it back. Names
 * come from a dialog, a drop or a list file, which LineList reads and writes. A cancelled dialog
 * or a declined question leaves the model untouched.
 */
#include "filelist/filelistcommands.h"

#include <exception>
#include <string>

#include "engine/linelist.h"

namespace quillet {

namespace {

Bytes ToBytes(const QByteArray& bytes) {
  return Bytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

FileListCommands::FileListCommands(FileListModel& model, Prompts& prompts)
    : model_(model),
      prompts_(prompts),
      openDialog1_(MakeOpenDialog1()),
      openDialog2_(MakeOpenDialog2()),
      saveDialog1_(MakeSaveDialog1()),
      folderDialog1_(MakeFolderDialog1()) {}

bool FileListCommands::Confirm(const char* question) {
  return prompts_.MessageBox(QString::fromLatin1(question), QString::fromLatin1(kConfirmCaption),
                             MessageButtons::YesNo, MessageIcon::Question) == MessageAnswer::Yes;
}

void FileListCommands::ToPlaceholder() {
  model_.Clear();
  model_.Add(QByteArray(kPlaceholder));
  model_.SetSpeedButton2Enabled(false);
  model_.SetSpeedButton3Enabled(false);
}

// A list that already holds entries keeps them and its button states, so showing the window again
// changes nothing.
void FileListCommands::FormShow() {
  if (model_.Count() != 0) return;
  model_.Add(QByteArray(kPlaceholder));
  model_.SetSpeedButton2Enabled(false);
  model_.SetSpeedButton3Enabled(false);
}

void FileListCommands::Files1Click() {
  if (!RunDialog(prompts_, openDialog1_)) return;
  // The placeholder is an entry like the others, so it has to go before the names are added or it
  // would stay among them.
  if (model_.IsPlaceholderState()) {
    model_.Clear();
    model_.SetSpeedButton2Enabled(true);
  }
  model_.AddStrings(openDialog1_.files);
  if (model_.Count() >= 1) model_.SetSpeedButton3Enabled(true);
  model_.SetItemIndex(0);
}

std::optional<QByteArray> FileListCommands::ChooseFolder() {
  if (!RunDialog(prompts_, folderDialog1_)) return std::nullopt;
  return folderDialog1_.files.first();
}

void FileListCommands::AddNames(const QList<QByteArray>& names) {
  if (names.isEmpty()) return;
  if (model_.IsPlaceholderState()) {
    model_.Clear();
    model_.SetSpeedButton2Enabled(true);
  }
  // Counted after the placeholder is cleared, so names that replace it also count as first. Adding
  // to a list that has files leaves the current item alone.
  const bool first = model_.Count() == 0;
  try {
    model_.AddStrings(names);
  } catch (...) {
    // Names added before the throw stay in the list. The button follows what is there: on after a
    // partial add, off when not one name went in.
    model_.SetSpeedButton3Enabled(model_.Count() > 0);
    throw;
  }
  model_.SetSpeedButton3Enabled(true);
  if (first) model_.SetItemIndex(0);
}

namespace {

// Gives "\"a.html\": reason", or only the quoted name when the reason is empty.
QString Named(const DropFailure& failure) {
  QString text = failure.item.isEmpty() ? QStringLiteral("an item without a name")
                                        : QStringLiteral("\"%1\"").arg(failure.item);
  if (!failure.reason.isEmpty()) text += QStringLiteral(": ") + failure.reason;
  return text;
}

}  // namespace

// Two failures give "Cannot add 2 items:" and then one line for each, parted by '\r'. A single one
// ends in a period instead.
QString DropErrorText(const QList<DropFailure>& failures) {
  if (failures.size() == 1) return QStringLiteral("Cannot add ") + Named(failures.front()) + QLatin1Char('.');
  QString text = QStringLiteral("Cannot add %1 items:").arg(failures.size());
  for (const DropFailure& failure : failures) text += QLatin1Char('\r') + Named(failure);
  return text;
}

void FileListCommands::WMDropFiles(const QList<DroppedName>& names) {
  QList<DropFailure> failures;
  for (const DroppedName& name : names) {
    QString reason = name.reason;
    bool added = false;
    if (name.path) {
      // Caught for each name, so that one failure does not keep the names after it out; the
      // exception's text becomes the reason shown. A drop of refused items alone never gets here
      // and leaves the placeholder in place.
      try {
        if (model_.IsPlaceholderState()) {
          model_.Clear();
          model_.SetSpeedButton2Enabled(true);
        }
        model_.Add(*name.path);
        model_.SetSpeedButton3Enabled(true);
        model_.SetItemIndex(0);
        added = true;
      } catch (const std::exception& error) {
        reason = QString::fromUtf8(error.what());
      }
    }
    // A name that had a path is decoded from the local 8-bit encoding for display; a refused item
    // is shown as its source named it.
    if (!added) failures.append({name.path ? QString::fromLocal8Bit(*name.path) : name.item, reason});
  }
  // One box for the drop, however many of its items failed.
  if (!failures.isEmpty())
    prompts_.MessageBox(DropErrorText(failures), QString::fromLatin1(kDropErrorCaption), MessageButtons::Ok,
                        MessageIcon::None);
}

void FileListCommands::Deleteselected1Click() {
  if (!Confirm(kDeleteSelectedQuestion)) return;
  // Without a current item, a Yes changes nothing.
  if (model_.ItemIndex() == -1) return;
  model_.DeleteSelected();
  model_.SetItemIndex(0);
  if (model_.Count() == 0) {
    model_.Add(QByteArray(kPlaceholder));
    model_.SetSpeedButton2Enabled(false);
    model_.SetSpeedButton3Enabled(false);
  }
}

bool FileListCommands::ListBox1KeyDown(int key, Qt::KeyboardModifiers modifiers) {
  (void)modifiers;  // Shift+Delete and Ctrl+Delete act like Delete
  if (key != Qt::Key_Delete || model_.IsPlaceholderState()) return false;
  // The key counts as handled whatever the answer to the question is.
  Deleteselected1Click();
  return true;
}

void FileListCommands::Deleteall1Click() {
  if (!Confirm(kDeleteAllQuestion)) return;
  ToPlaceholder();
}

void FileListCommands::Loadfilelist1Click() {
  if (!RunDialog(prompts_, openDialog2_)) return;
  LineList lines;
  // This can throw, so the file is read into local lists and the model is changed only by
  // SetEntries below.
  lines.LoadFromFile(ToBytes(openDialog2_.files.first()));
  QList<QByteArray> entries;
  entries.reserve(lines.Count());
  for (std::int32_t i = 0; i < lines.Count(); ++i) {
    const BytesView line = lines.Strings(i);
    // Copies the bytes by length, so the entries no longer depend on lines when it is cleared.
    entries.append(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
  }
  lines.Clear();
  // An empty file leads to the placeholder, and the buttons below then go off.
  if (entries.isEmpty()) entries.append(QByteArray(kPlaceholder));
  model_.SetEntries(std::move(entries));
  const bool files = !model_.IsPlaceholderState();
  model_.SetSpeedButton2Enabled(files);
  model_.SetSpeedButton3Enabled(files);
}

void FileListCommands::Savefilelistas1Click() {
  if (!RunDialog(prompts_, saveDialog1_)) return;
  LineList lines;
  for (const QByteArray& entry : model_.Entries())
    lines.Add(BytesView(entry.constData(), static_cast<std::size_t>(entry.size())));
  // The name already has its default extension: "/tmp/pages" from the dialog is written as
  // "/tmp/pages.list".
  lines.SaveToFile(ToBytes(saveDialog1_.files.first()));
}

}  // namespace quillet
