#pragma once
// The About window: maker, version, icon, copyright, the licence line and two
// links (web site, e-mail) that turn red and underlined under the pointer.
#include <QColor>
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace quillet {

class Platform;

// Links reach this contrast with the window's background (WCAG AA).
inline constexpr double kLinkContrast = 4.5;
double LinkContrast(const QColor& text, const QColor& background);

class TAbout : public QDialog {
  Q_OBJECT

 public:
  // Centred on the screen, fixed size, no title-bar buttons; deletes itself
  // when closed.
  TAbout(Platform& platform, QWidget* parent = nullptr);

  QFrame* Bevel1 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label8 = nullptr;

  void FormCreate();
  void Label5MouseMove();
  void Label7MouseMove();
  void FormMouseMove();
  void Label5Click();
  void Label7Click();

  // Whether a link label shows its hover look (red, underlined).
  static bool IsHoverLook(const QLabel& label);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OpenLink(const QUrl& url) noexcept;

  Platform& platform_;
};

}  // namespace quillet
