/*
 * Builds a small About dialog at fixed coordinates and makes two of its plain labels behave as
 * links. The constructor installs the dialog as an event filter on its children, so eventFilter
 * sees their mouse, focus and key events first and calls the matching handlers through Guard. The
 * hover state has no flag of its own: SetLook writes it into a label's palette and font, and
 * IsHoverLook reads it back from there. Both link colours pass through Readable, which shifts them
 * until they stand out from the window's background.
 */
#include "ui/aboutform.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "ui/application.h"
#include "ui/art.h"
#include "ui/errorreport.h"
#include "ui/fonts.h"
#include "ui/maker.h"
#include "ui/platform.h"

namespace quillet {
namespace {

const QColor kHoverColour(255, 0, 0);

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted. The
// weights add up to 1, so black gives 0 and white gives 1.
double Luminance(const QColor& colour) {
  const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// A colour as close to the wanted one as text on that background allows:
// mixed toward black or white, whichever the background is further from.
QColor Readable(const QColor& wanted, const QColor& background) {
  const double back = Luminance(background);
  // Black and white contrast about equally with a luminance of 0.18: 0.23 / 0.05 = 4.6 for black,
  // 1.05 / 0.23 = 4.57 for white. Whichever side is taken, the full mix therefore reaches 4.5.
  const QColor toward = back > 0.18 ? QColor(0, 0, 0) : QColor(255, 255, 255);
  QColor colour = wanted;
  // Each step mixes afresh from the wanted colour, 5% further along, and step 20 is pure black or
  // white. Red on white starts at a contrast of 4.0, gets 4.39 at 5% and 4.83 at 10%, and stops
  // there. A colour that already has the contrast is returned unchanged.
  for (int step = 1; step <= 20 && LinkContrast(colour, background) < kLinkContrast; ++step) {
    const double mix = step / 20.0;
    colour = QColor::fromRgbF(static_cast<float>(wanted.redF() * (1 - mix) + toward.redF() * mix),
                              static_cast<float>(wanted.greenF() * (1 - mix) + toward.greenF() * mix),
                              static_cast<float>(wanted.blueF() * (1 - mix) + toward.blueF() * mix));
  }
  return colour;
}

// Reads the Link and Window roles, while SetLook writes only WindowText. The result therefore
// doesn't depend on the look the label has now, and IsHoverLook can work it out again to compare.
QColor LookColour(const QLabel& label, bool hover) {
  const QPalette& colours = label.palette();
  return Readable(hover ? kHoverColour : colours.color(QPalette::Link), colours.color(QPalette::Window));
}

// Colour first, then style.
void SetLook(QLabel& label, bool hover) {
  QPalette colours = label.palette();
  colours.setColor(QPalette::WindowText, LookColour(label, hover));
  label.setPalette(colours);
  QFont font = label.font();
  font.setUnderline(hover);
  label.setFont(font);
}

}  // namespace

// The lighter colour is put on top, so the order of the arguments doesn't matter; the result runs
// from 1 for equal colours to 21 for black and white.
double LinkContrast(const QColor& text, const QColor& background) {
  const double a = Luminance(text) + 0.05, b = Luminance(background) + 0.05;
  return a > b ? a / b : b / a;
}

// Create it with new: WA_DeleteOnClose deletes the object when it closes, so it must not live on
// the stack or be used afterwards.
TAbout::TAbout(Platform& platform, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      platform_(platform) {
  setObjectName(QStringLiteral("About"));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(true);
  setWindowTitle(QStringLiteral("About %1").arg(QString::fromLatin1(kAppTitle)));
  setFont(WindowFont());
  setFixedSize(234, 161);
  // Without tracking, move events come only while a button is held, and the hover look would never
  // follow a free pointer. Tracking is set per widget, so the children need it as well.
  setMouseTracking(true);

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
  Bevel1->setLineWidth(1);
  // A 32 pixel picture with a 1 pixel frame on each side makes 34; Image1 therefore starts one
  // pixel further in.
  Bevel1->setGeometry(10, 10, 34, 34);
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(11, 11, 32, 32);

  auto label = [this](const char* name, const QString& text, int left, int top) {
    auto* made = new QLabel(text, this);
    made->setObjectName(QString::fromLatin1(name));
    made->setTextFormat(Qt::PlainText);
    made->move(left, top);
    made->adjustSize();
    made->setMouseTracking(true);
    return made;
  };
  Label1 = label("Label1", QString::fromLatin1(kMakerName), 55, 8);
  BitBtn1 = new QPushButton(QIcon(OkGlyph()), QStringLiteral("&OK"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(55, 128, 106, 25);
  BitBtn1->setIconSize(QSize(18, 18));
  BitBtn1->setDefault(true);
  Label2 = label("Label2", QString::fromLatin1(kProductVersion), 55, 24);
  Label3 = label("Label3", QString::fromUtf8(kCopyright), 55, 40);
  Label4 = label("Label4", QStringLiteral("Web Site:"), 55, 64);
  Label5 = label("Label5", QString::fromLatin1(kWebHost), 108, 64);
  Label6 = label("Label6", QStringLiteral("E-mail:"), 55, 80);
  Label7 = label("Label7", QString::fromLatin1(kEmail), 108, 80);
  Label8 = label("Label8", QStringLiteral("See license.txt for distribution"), 55, 104);

  for (QLabel* link : {Label5, Label7}) {
    SetLook(*link, false);
    link->setCursor(Qt::PointingHandCursor);
    link->adjustSize();
    // Reached with Tab after OK, opened with Enter or Space.
    link->setFocusPolicy(Qt::TabFocus);
  }
  Label5->setAccessibleName(QStringLiteral("Web site %1").arg(QString::fromLatin1(kWebHost)));
  Label7->setAccessibleName(QStringLiteral("E-mail %1").arg(QString::fromLatin1(kEmail)));
  Label5->setToolTip(QString::fromLatin1(kWebUrl));
  Label7->setToolTip(QStringLiteral("Mailto %1").arg(QString::fromLatin1(kEmail)));

  // 234 pixels wide, as designed; wider only where the installed font is
  // wider than the design's and a text would be cut off at the edge.
  int right = 0;
  // QRect::right() is the last pixel inside, so 1 is added to get the edge. A label at 55 that is
  // 180 wide ends at 235, and with the margin of 10 the window becomes 245 wide.
  for (QLabel* text : {Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8})
    right = std::max(right, text->geometry().right() + 1);
  setFixedSize(std::max(234, right + 10), 161);

  for (QWidget* child : std::initializer_list<QWidget*>{Image1, Label1, Label2, Label3, Label4,
                                                        Label5, Label6, Label7, BitBtn1}) {
    child->setMouseTracking(true);
    child->installEventFilter(this);
  }
  // The value 1 is QDialog::Accepted, which exec() would return.
  connect(BitBtn1, &QPushButton::clicked, this, [this] { done(1); });
  setTabOrder(BitBtn1, Label5);
  setTabOrder(Label5, Label7);
  BitBtn1->setFocus();

  // Centred on the screen, not on the main window.
  const QScreen* where = parent ? parent->screen() : QGuiApplication::primaryScreen();
  // Comes after the final setFixedSize, because half the width and height are taken off the
  // screen's centre.
  if (where) move(where->geometry().center() - QPoint(width() / 2, height() / 2));

  Guard(platform_, [this] { FormCreate(); });
}

void TAbout::FormCreate() {
  QIcon icon = QApplication::windowIcon();
  // AppPixmap stands in when the application has no window icon set.
  Image1->setPixmap(icon.isNull() ? AppPixmap() : icon.pixmap(32, 32));
}

// Lighting one link puts out the other. Focus and pointer share this look, so whichever moved last
// decides which link is lit.
void TAbout::Label5MouseMove() {
  SetLook(*Label5, true);
  SetLook(*Label7, false);
}

void TAbout::Label7MouseMove() {
  SetLook(*Label7, true);
  SetLook(*Label5, false);
}

void TAbout::FormMouseMove() {
  SetLook(*Label5, false);
  SetLook(*Label7, false);
}

void TAbout::Label5Click() { OpenLink(QUrl(QString::fromLatin1(kWebUrl))); }

void TAbout::Label7Click() {
  OpenLink(QUrl(QStringLiteral("mailto:%1").arg(QString::fromLatin1(kEmail))));
}

// Everything thrown is swallowed here, as an exception leaving a noexcept function would end the
// program.
void TAbout::OpenLink(const QUrl& url) noexcept {
  // Whether a browser or mail program took it is never looked at.
  try {
    platform_.OpenUrl(url);
  } catch (...) {
  }
}

bool TAbout::IsHoverLook(const QLabel& label) {
  // Compares with the colour the current palette gives, not with plain red, since Readable may
  // have darkened or lightened it.
  return label.palette().color(QPalette::WindowText) == LookColour(label, true) && label.font().underline();
}

void TAbout::keyPressEvent(QKeyEvent* event) {
  // Escape does nothing: the window has no cancel button.
  if (event->key() == Qt::Key_Escape) {
    // Accepted without calling the base class, because QDialog would reject and close on Escape.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Gets moves over the bare window; those over the filtered children go through eventFilter first.
void TAbout::mouseMoveEvent(QMouseEvent* event) {
  Guard(platform_, [this] { FormMouseMove(); });
  QDialog::mouseMoveEvent(event);
}

// Returning true ends the event here; whatever falls out of the switch goes on to the widget as
// usual.
bool TAbout::eventFilter(QObject* watched, QEvent* event) {
  const bool link5 = watched == Label5;
  const bool link7 = watched == Label7;
  // A link's click, by the mouse or by a key.
  const auto click = [&] {
    if (link5)
      Guard(platform_, [this] { Label5Click(); });
    else
      Guard(platform_, [this] { Label7Click(); });
  };
  switch (event->type()) {
    case QEvent::FocusIn:
      // The link in hand shows as under the pointer.
      if (link5) Guard(platform_, [this] { Label5MouseMove(); });
      if (link7) Guard(platform_, [this] { Label7MouseMove(); });
      break;
    case QEvent::FocusOut:
      if (link5 || link7) Guard(platform_, [this] { FormMouseMove(); });
      break;
    case QEvent::KeyPress:
      if (link5 || link7) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // These keys are consumed because Enter would otherwise travel on to QDialog and press the
        // default OK button.
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
          click();
          return true;
        }
      }
      break;
    case QEvent::MouseMove:
      if (link5) {
        Guard(platform_, [this] { Label5MouseMove(); });
        // Stops the event from passing up to the dialog, whose mouseMoveEvent would clear the look
        // just set.
        return true;
      }
      if (link7) {
        Guard(platform_, [this] { Label7MouseMove(); });
        return true;
      }
      Guard(platform_, [this] { FormMouseMove(); });
      break;
    case QEvent::MouseButtonRelease:
      if (link5 || link7) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        auto* label = static_cast<QLabel*>(watched);
        // The label pressed on receives the release wherever the pointer is by then, so dragging
        // off the link before letting go cancels the click.
        if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) click();
        return true;
      }
      break;
    case QEvent::ToolTip:
      if (link5 || link7) {
        auto* label = static_cast<QLabel*>(watched);
        ShowHint(label, static_cast<QHelpEvent*>(event), label->toolTip());
        return true;
      }
      break;
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace quillet
