#include "ui/qtplatform.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

#include "filelist/filedialogs.h"
#include "ui/detailsform.h"
#include "ui/errorreport.h"

#include "ui/windowsapi.h"

#ifndef Q_OS_WIN
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>
#endif

namespace quillet {

QStringList TextEditorCandidates() {
  return {QStringLiteral("gnome-text-editor"), QStringLiteral("gedit"),    QStringLiteral("kate"),
          QStringLiteral("kwrite"),            QStringLiteral("mousepad"), QStringLiteral("pluma"),
          QStringLiteral("xed"),               QStringLiteral("featherpad"),
          QStringLiteral("geany")};
}

QString FindTextEditor() {
#ifdef Q_OS_WIN
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH + 1);
  // Never build the command from an unfilled or cut buffer.
  if (length == 0 || length > MAX_PATH) return {};
  return QString::fromWCharArray(folder, static_cast<qsizetype>(length)) +
         QStringLiteral("\\NOTEPAD.EXE");
#else
  for (const QString& name : TextEditorCandidates()) {
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty()) return found;
  }
  return QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
#endif
}

namespace {

// The box's owner: the window the user works in, else the main window, so
// that a box raised by a drop from another program still stays above our
// stay-on-top window.
QWidget* OwnerWindow() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && top->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return top;
  return nullptr;
}

// The add dialog: several names at once, and a typed name taken as typed.
// Qt's multi-file mode refuses a name that does not exist, so the dialog
// runs in its any-file mode with the file views made multi-select, and the
// names are read from the name box, where a selection shows as well.
class TypedNamesDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void AllowSeveral() {
    several_ = true;
    setFileMode(QFileDialog::AnyFile);
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>())
      if (view->objectName() == QLatin1String("listView") ||
          view->objectName() == QLatin1String("treeView"))
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }

  const QStringList& Chosen() const { return chosen_; }

  void accept() override {
    if (!several_) {
      QFileDialog::accept();
      return;
    }
    auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QStringList names = edit ? TypedNames(edit->text()) : QStringList();
    if (names.isEmpty()) return;
    QStringList full;
    for (const QString& name : names) {
      const QString path = FullPath(name);
      // A folder is opened, as the dialog always does, not added.
      if (QFileInfo(path).isDir()) {
        setDirectory(path);
        edit->clear();
        return;
      }
      full.append(path);
    }
    chosen_ = full;
    QDialog::accept();
  }

  // One name as it stands, or several each in double quotes, the form the
  // dialog itself writes for a selection:  "a.html" "b c.php"
  static QStringList TypedNames(const QString& text) {
    if (!text.contains(QLatin1Char('"'))) return text.isEmpty() ? QStringList() : QStringList{text};
    QStringList names;
    const QStringList parts = text.split(QLatin1Char('"'));
    for (qsizetype i = 1; i < parts.size(); i += 2)
      if (!parts.at(i).isEmpty()) names.append(parts.at(i));
    return names;
  }

 private:
  QString FullPath(const QString& name) const {
    if (QDir::isAbsolutePath(name)) return name;
    QString folder = directory().absolutePath();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + name;
  }

  bool several_ = false;
  QStringList chosen_;
};

}  // namespace

QString LookedForText(const QString& what, const QStringList& programs) {
  return QStringLiteral("No %1 was found. Looked for: %2").arg(what, programs.join(QStringLiteral(", ")));
}

QString DisplayText(const QString& text) {
  QString shown = text;
  shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

MessageAnswer QtPlatform::MessageBox(const QString& text, const QString& caption,
                                     MessageButtons buttons, MessageIcon icon) {
  QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
  if (icon == MessageIcon::Question) qtIcon = QMessageBox::Question;
  if (icon == MessageIcon::Error) qtIcon = QMessageBox::Critical;
  QMessageBox box(qtIcon, caption, DisplayText(text), QMessageBox::NoButton, OwnerWindow());
  box.setTextFormat(Qt::PlainText);
  // Wide enough for its title: a short text would otherwise cut it.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    QFont title = box.font();
    title.setBold(true);
    const int width = QFontMetrics(title).horizontalAdvance(caption) + kTitleBarExtras;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  if (buttons == MessageButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    default: return MessageAnswer::Closed;
  }
}

bool QtPlatform::Execute(FileDialog& dialog) {
  TypedNamesDialog box(OwnerWindow());
  const bool save = dialog.kind == FileDialogKind::Save;
  const bool typedNames = !save && dialog.options.allowMultiSelect && !dialog.options.fileMustExist;
  box.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (dialog.kind == FileDialogKind::Folder) {
    box.setFileMode(QFileDialog::Directory);
    box.setOption(QFileDialog::ShowDirsOnly, true);
  } else if (typedNames) {
    // Typed names need Qt's own dialog: a native one cannot be told to take them.
    box.setOption(QFileDialog::DontUseNativeDialog, true);
    box.AllowSeveral();
  } else if (save) {
    box.setFileMode(QFileDialog::AnyFile);
  } else {
    box.setFileMode(dialog.options.allowMultiSelect ? QFileDialog::ExistingFiles
                                                    : QFileDialog::AnyFile);
  }
  box.setOption(QFileDialog::DontConfirmOverwrite, !dialog.options.overwritePrompt);
  // The descriptions already name their patterns: "Filename Lists (*.list)".
  box.setOption(QFileDialog::HideNameFilterDetails, true);
  const QStringList filters = dialog.QtNameFilters();
  box.setNameFilters(filters);
  if (dialog.filterIndex >= 1 && dialog.filterIndex <= filters.size())
    box.selectNameFilter(filters.at(dialog.filterIndex - 1));
  if (!dialog.fileName.isEmpty()) box.selectFile(QFile::decodeName(dialog.fileName));
  if (box.exec() != QDialog::Accepted) return false;
  dialog.files.clear();
  const QStringList files = typedNames ? box.Chosen() : box.selectedFiles();
  for (const QString& file : files) dialog.files.append(QFile::encodeName(file));
  // With the details hidden Qt reports the description alone.
  const QString chosen = box.selectedNameFilter();
  const QList<FileFilter> described = dialog.Filters();
  for (qsizetype i = 0; i < filters.size(); ++i)
    if (filters.at(i) == chosen || (i < described.size() && described.at(i).description == chosen)) {
      dialog.filterIndex = static_cast<int>(i) + 1;
      break;
    }
  return true;
}

#ifndef Q_OS_WIN
bool StartDetached(const QByteArray& program, const QList<QByteArray>& arguments) {
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a forked copy of a threaded program.
  std::vector<QByteArray> owned;
  owned.reserve(static_cast<std::size_t>(arguments.size()) + 1);
  owned.push_back(program);
  for (const QByteArray& argument : arguments) owned.push_back(argument);
  std::vector<char*> argv;
  for (QByteArray& item : owned) argv.push_back(item.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // A grandchild in a session of its own: it outlives us and is never
    // left as a zombie of ours.
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

void QtPlatform::StartEditor(const QByteArray& path) {
  const QString editor = FindTextEditor();
  if (editor.isEmpty()) {
    QStringList lookedFor = TextEditorCandidates();
    lookedFor.append(QStringLiteral("xdg-open"));
    ReportError(*this, LookedForText(QStringLiteral("text editor"), lookedFor).toStdString());
    return;
  }
  // The path is one argument of its own, never a command line for a shell:
  // blanks, quotes, ';' or '$(...)' in a name open that file and run nothing.
#ifdef Q_OS_WIN
  QProcess::startDetached(editor, {QFile::decodeName(path)});
#else
  // Bytes as they are: Qt's own start would pass the name through QString,
  // which does not give back a name that is not UTF-8.
  StartDetached(QFile::encodeName(editor), {path});
#endif
}

bool QtPlatform::OpenUrl(const QUrl& url) {
#ifndef Q_OS_WIN
  // Qt hands addresses to xdg-open; without it Qt would only write a line
  // on the terminal.
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
    const QString what = url.scheme() == QLatin1String("mailto") ? QStringLiteral("mail program")
                                                                 : QStringLiteral("web browser");
    ReportError(*this, LookedForText(what, {QStringLiteral("xdg-open")}).toStdString());
    return false;
  }
#endif
  return QDesktopServices::openUrl(url);
}

void QtPlatform::Beep() { QApplication::beep(); }

void QtPlatform::PopupMenu(QMenu& menu, const QPoint& globalPos) { menu.popup(globalPos); }

void QtPlatform::ReportBox(const QString& text, const QString& caption, const FileNotes& details) {
  if (details.isEmpty()) {
    MessageBox(text, caption, MessageButtons::Ok, MessageIcon::None);
    return;
  }
  TReport box(*this, text, caption, details, OwnerWindow());
  box.exec();
}

}  // namespace quillet
