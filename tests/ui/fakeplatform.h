#pragma once
// A desktop that answers from a script and records what it was asked.
#include <QList>
#include <QMenu>
#include <QStringList>
#include <QTest>
#include <deque>
#include <ostream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "filelist/filedialogs.h"
#include "ui/platform.h"

// Readable failures for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace quillet::test {

// Handles events until done() holds or the time is up. (Qt's QTRY_ macros
// report to QTest, not to GoogleTest, so they cannot fail a test here.)
inline bool WaitUntil(const std::function<bool()>& done, int milliseconds = 5000) {
  return QTest::qWaitFor(done, milliseconds);
}

class FakePlatform : public Platform {
 public:
  struct Box {
    QString text;
    QString caption;
    MessageButtons buttons;
    MessageIcon icon;
  };
  struct Popup {
    QMenu* menu;
    QPoint pos;
  };

  std::vector<Box> boxes;
  std::deque<MessageAnswer> answers;  // for Yes/No boxes; Yes when empty
  std::function<void(const Box&)> onBox;
  std::deque<std::optional<QList<QByteArray>>> dialogAnswers;  // nullopt cancels
  QStringList dialogs;
  std::vector<QByteArray> editorStarts;
  std::vector<QUrl> urls;
  bool urlsThrow = false;
  std::vector<Popup> popups;
  FileNotes details;  // of the last report box
  std::vector<std::string> log;  // "beep", "box <caption>", "editor", "url", "popup"

  MessageAnswer MessageBox(const QString& text, const QString& caption, MessageButtons buttons,
                           MessageIcon icon) override {
    boxes.push_back({text, caption, buttons, icon});
    log.push_back("box " + caption.toStdString());
    if (onBox) onBox(boxes.back());
    if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    if (answers.empty()) return MessageAnswer::Yes;
    const MessageAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }

  bool Execute(FileDialog& dialog) override {
    dialogs.append(dialog.name);
    if (dialogAnswers.empty()) return false;
    const std::optional<QList<QByteArray>> answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    if (!answer) return false;
    dialog.files = *answer;
    return true;
  }

  void StartEditor(const QByteArray& path) override {
    editorStarts.push_back(path);
    log.push_back("editor");
  }

  bool OpenUrl(const QUrl& url) override {
    urls.push_back(url);
    log.push_back("url");
    if (urlsThrow) throw std::runtime_error("no browser");
    return false;
  }

  void Beep() override { log.push_back("beep"); }

  void ReportBox(const QString& text, const QString& caption, const FileNotes& notes) override {
    details = notes;
    MessageBox(text, caption, MessageButtons::Ok, MessageIcon::None);
  }

  void PopupMenu(QMenu& menu, const QPoint& globalPos) override {
    popups.push_back({&menu, globalPos});
    log.push_back("popup");
  }
};

}  // namespace quillet::test
