#pragma once
// Everything the windows ask of the desktop: message boxes and file dialogs
// (the file list's prompts), the text editor, opening an address, the beep
// and pop-up menus. The program answers with real ones, tests with a fake.
#include <QByteArray>
#include <QPoint>
#include <QUrl>

#include "filelist/prompts.h"
#include "ui/runreport.h"

class QMenu;

namespace quillet {

class Platform : public Prompts {
 public:
  // Opens the file in the system's text editor, without waiting and without
  // reporting anything when no editor starts.
  virtual void StartEditor(const QByteArray& path) = 0;
  // Hands an address (web page, mailto:) to the desktop; false when refused.
  virtual bool OpenUrl(const QUrl& url) = 0;
  virtual void Beep() = 0;
  // Opens the menu with its top-left corner at the screen point; returns at
  // once (the chosen item's handler runs later).
  virtual void PopupMenu(QMenu& menu, const QPoint& globalPos) = 0;
  // A report box (OK, no icon) that also reaches every file of details,
  // whole path and reason; without details it is the plain message box.
  virtual void ReportBox(const QString& text, const QString& caption, const FileNotes& details) {
    MessageBox(text, caption, MessageButtons::Ok, MessageIcon::None);
    (void)details;
  }
};

}  // namespace quillet
