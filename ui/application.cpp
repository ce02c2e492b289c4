/*
 * Gives the QApplication its names, icon, style and type-ahead interval, and keeps exceptions from
 * leaving event delivery. The constructor does the set-up at once, but the reporter comes later
 * through SetReporter; until then notify drops what it catches without a message.
 */
#include "ui/application.h"

#include <QHelpEvent>
#include <QProxyStyle>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>
#include <exception>

#include "ui/art.h"
#include "ui/errorreport.h"
#include "ui/maker.h"

namespace quillet {
namespace {

// The platform style with our tooltip delay.
class QuilletStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return kHintPause;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

QuilletApplication::QuilletApplication(int& argc, char** argv) : QApplication(argc, argv) {
  SetUpApplication(*this);
}

bool QuilletApplication::notify(QObject* receiver, QEvent* event) {
  try {
    // Qt doesn't support exceptions passing through its event loop, so they end here and the event
    // counts as not handled.
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    if (reporter_) ReportError(*reporter_, error.what());
  } catch (...) {
    if (reporter_) ReportError(*reporter_, "Unknown error");
  }
  return false;
}

void SetUpApplication(QApplication& app) {
  QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
  // Where QSettings keeps what is remembered between starts.
  QApplication::setOrganizationName(QString::fromLatin1(kMakerName));
  // Building the icon creates a QPixmap, which needs the application object to exist already.
  QApplication::setWindowIcon(AppIcon());
  QApplication::setKeyboardInputInterval(kTypeAheadInterval);
  // QApplication takes ownership of the style.
  QApplication::setStyle(new QuilletStyle);
  Q_UNUSED(app);
}

void ShowHint(QWidget* widget, const QHelpEvent* event, const QString& text) {
  if (text.isEmpty()) {
    QToolTip::hideText();
    return;
  }
  // A path is shown as it is, even one that looks like markup.
  const QString shown =
      Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
  // The explicit time replaces Qt's own, which depends on the length of the text.
  QToolTip::showText(event->globalPos(), shown, widget, QRect(), kHintHidePause);
}

}  // namespace quillet
