#pragma once
// Scripted answers for the file list commands' questions and dialogs.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "filelist/filedialogs.h"
#include "filelist/prompts.h"

namespace quillet::testing {

struct ShownBox {
  QString text;
  QString caption;
  MessageButtons buttons;
  MessageIcon icon;
};

// What the dialog was opened with.
struct OpenedDialog {
  QString name;
  QByteArray fileName;
  int filterIndex;
};

// A confirmed dialog: the chosen names and the filter in use.
struct DialogReply {
  QList<QByteArray> files;
  int filterIndex = 1;
};

class FakePrompts : public Prompts {
 public:
  // Answers in order; when they run out, No (or Ok for an OK box).
  QList<MessageAnswer> answers;
  // Replies in order; nullopt or running out means cancelled.
  QList<std::optional<DialogReply>> replies;

  QList<ShownBox> boxes;
  QList<OpenedDialog> dialogs;

  MessageAnswer MessageBox(const QString& text, const QString& caption, MessageButtons buttons,
                           MessageIcon icon) override {
    boxes.append({text, caption, buttons, icon});
    if (!answers.isEmpty()) return answers.takeFirst();
    return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::No;
  }

  bool Execute(FileDialog& dialog) override {
    dialogs.append({dialog.name, dialog.fileName, dialog.filterIndex});
    // A real dialog that is cancelled leaves the data alone; scribble on it
    // anyway so that the caller's restoring is checked.
    dialog.fileName = "scribbled";
    dialog.filterIndex = 99;
    if (replies.isEmpty() || !replies.first()) {
      if (!replies.isEmpty()) replies.removeFirst();
      return false;
    }
    const DialogReply reply = *replies.takeFirst();
    dialog.files = reply.files;
    dialog.filterIndex = reply.filterIndex;
    return true;
  }
};

}  // namespace quillet::testing
