#pragma once
// Our application object over QApplication: the title, the tooltip timing,
// the type-ahead interval, the icon, and a last guard for events.
#include <QApplication>

class QHelpEvent;
class QWidget;

namespace quillet {

class Prompts;

inline constexpr int kHintHidePause = 10000;  // a tooltip goes after 10 s
inline constexpr int kHintPause = 500;        // and shows after 0.5 s at rest
inline constexpr int kTypeAheadInterval = 500;

class QuilletApplication : public QApplication {
 public:
  QuilletApplication(int& argc, char** argv);

  // Where exceptions that reach the event loop are reported (the handlers
  // guard themselves; this catches what a handler of Qt's own lets through).
  void SetReporter(Prompts* prompts) { reporter_ = prompts; }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  Prompts* reporter_ = nullptr;
};

// Title, maker (where the settings live), tooltip delay, type-ahead interval
// and icon on the running application; the constructor above calls it.
void SetUpApplication(QApplication& app);

// Shows text as the widget's tooltip for the hide pause, or hides the
// tooltip when text is empty. For QEvent::ToolTip handlers.
void ShowHint(QWidget* widget, const QHelpEvent* event, const QString& text);

}  // namespace quillet
