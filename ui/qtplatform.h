#pragma once
// The real desktop behind Platform: Qt's message boxes and file dialogs, a
// detached editor process, Qt's desktop services.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "ui/platform.h"

namespace quillet {

// The editors looked for on Linux, first found wins; xdg-open after them.
QStringList TextEditorCandidates();
// The program that opens a text file: on Windows NOTEPAD.EXE in the Windows
// folder; elsewhere the first candidate found on PATH, else xdg-open, else empty.
QString FindTextEditor();

#ifndef Q_OS_WIN
// Starts program (a path) with these arguments, bytes as given, without a
// shell and without waiting for it; false when it could not be started.
bool StartDetached(const QByteArray& program, const QList<QByteArray>& arguments);
#endif

// A message box's text as Qt shows it: a CR is a line break.
QString DisplayText(const QString& text);

// "No <what> was found. Looked for: a, b, c"
QString LookedForText(const QString& what, const QStringList& programs);

// Room a title bar takes besides its text: icon, buttons, margins.
inline constexpr int kTitleBarExtras = 160;

class QtPlatform : public Platform {
 public:
  MessageAnswer MessageBox(const QString& text, const QString& caption, MessageButtons buttons,
                           MessageIcon icon) override;
  bool Execute(FileDialog& dialog) override;
  void StartEditor(const QByteArray& path) override;
  bool OpenUrl(const QUrl& url) override;
  void Beep() override;
  void PopupMenu(QMenu& menu, const QPoint& globalPos) override;
  void ReportBox(const QString& text, const QString& caption, const FileNotes& details) override;
};

}  // namespace quillet
