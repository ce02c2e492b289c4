#pragma once
// A desktop that nobody sits at, for tools that drive the real window: boxes
// are answered at once (the text of the last one kept), and no dialog, editor,
// address or menu is ever opened.
#include <QString>

#include "ui/platform.h"

namespace quillet {

class StandInPlatform final : public Platform {
 public:
  // question: the answer to Yes/No boxes; notice: the answer to OK boxes.
  StandInPlatform(MessageAnswer question, MessageAnswer notice) : question_(question), notice_(notice) {}

  QString lastNotice;  // the text of the last OK box

  MessageAnswer MessageBox(const QString& text, const QString&, MessageButtons buttons, MessageIcon) override {
    if (buttons == MessageButtons::YesNo) return question_;
    lastNotice = text;
    return notice_;
  }
  bool Execute(FileDialog&) override { return false; }
  void StartEditor(const QByteArray&) override {}
  bool OpenUrl(const QUrl&) override { return false; }
  void Beep() override {}
  void PopupMenu(QMenu&, const QPoint&) override {}

 private:
  MessageAnswer question_;
  MessageAnswer notice_;
};

}  // namespace quillet
