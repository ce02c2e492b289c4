// The About window: opening, texts, the hover rule of its two links, the
// keys that close it and the ones that do not.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "fakeplatform.h"
#include "ui/aboutform.h"
#include "ui/mainform.h"

namespace quillet::test {
namespace {

// The event goes straight to the widget through sendEvent, so the desktop's real pointer neither
// moves nor matters. No button is held, which makes it a plain hover, and (2, 2) lies just inside
// the corner of even a small label.
void MoveOver(QWidget* widget) {
  const QPoint pos(2, 2);
  QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

void ClickOn(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

// Triggering About1 does not return until the modal window closes, so the checks run from a zero
// timer set beforehand, which fires inside the modal loop. What it sees is kept in locals and
// judged after the window has gone.
TEST(AboutWindowTest, OpensModalAfterABeepAndIsFreedWhenClosed) {
  FakePlatform fake;
  TMain window(fake);
  window.show();
  // The fake and its log live through both rounds, so the log holds one entry at the first opening
  // and two at the second, which is the use + 1 below.
  for (int use = 0; use < 2; ++use) {
    QPointer<TAbout> seen;
    bool linksResting = false;
    std::vector<std::string> logAtOpen;
    QTimer::singleShot(0, &window, [&] {
      seen = qobject_cast<TAbout*>(QApplication::activeModalWidget());
      // With no About window up, logAtOpen stays empty and the assertion after the trigger reports
      // it, rather than a null pointer being followed here.
      if (!seen) return;
      // The copy is taken while the window is open, so a beep found in it must have come before
      // the window and not at its closing.
      logAtOpen = fake.log;
      linksResting = !TAbout::IsHoverLook(*seen->Label5) && !TAbout::IsHoverLook(*seen->Label7);
      seen->Label5MouseMove();  // left in its hover look: the next opening starts afresh
      QTest::keyClick(seen->BitBtn1, Qt::Key_Return);
    });
    window.About1->trigger();
    ASSERT_FALSE(logAtOpen.empty()) << "no About window was shown";
    EXPECT_EQ(logAtOpen.back(), "beep");
    EXPECT_EQ(logAtOpen.size(), static_cast<std::size_t>(use + 1));
    EXPECT_TRUE(linksResting);
    // The pointer was set while the window was open, so null here means the window was destroyed
    // before trigger() returned or right with it.
    EXPECT_TRUE(seen.isNull());
  }
}

// The window deletes itself when closed, so the fixture holds it by QPointer. A test may close it,
// and TearDown then deletes null, which does nothing. TearDown also runs before the members are
// destroyed, so the window goes before the platform it refers to.
class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    about = new TAbout(fake);
    about->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override { delete about.data(); }

  FakePlatform fake;
  QPointer<TAbout> about;
};

TEST_F(AboutTest, ShowsTheMakerAndTheProduct) {
  EXPECT_EQ(about->windowTitle(), "About Quillet");
  EXPECT_EQ(about->height(), 161);
  EXPECT_GE(about->width(), 234);  // wider only for a font wider than the design's
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(about->minimumSize(), about->maximumSize());
  EXPECT_FALSE(about->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(about->windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(about->isModal());
  EXPECT_TRUE(about->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(about->Label1->text(), "Brackwater Software");
  EXPECT_EQ(about->Label2->text(), "Quillet 1.00");
  EXPECT_EQ(about->Label4->text(), "Web Site:");
  EXPECT_EQ(about->Label5->text(), "www.brackwater.example");
  EXPECT_EQ(about->Label5->toolTip(), "http://www.brackwater.example/");
  EXPECT_EQ(about->Label6->text(), "E-mail:");
  EXPECT_EQ(about->Label7->text(), "quillet@brackwater.example");
  EXPECT_EQ(about->Label7->toolTip(), "Mailto quillet@brackwater.example");
  EXPECT_EQ(about->Label8->text(), "See license.txt for distribution");
  EXPECT_EQ(about->BitBtn1->text(), "&OK");
  EXPECT_TRUE(about->BitBtn1->isDefault());
  EXPECT_EQ(about->Image1->geometry(), QRect(11, 11, 32, 32));
  EXPECT_FALSE(about->Image1->pixmap().isNull());
  EXPECT_EQ(about->Label5->cursor().shape(), Qt::PointingHandCursor);
  // Every text fits in the fixed window.
  for (QLabel* label : about->findChildren<QLabel*>())
    EXPECT_LE(label->geometry().right(), about->width() - 1) << label->text().toStdString();
}

// Each step that expects no hover look follows directly on one that lit a link, so it proves that
// the look was taken away and not merely that it was absent. The steps share one window, so their
// order is part of the test.
TEST_F(AboutTest, HoverRuleKeepsAtMostOneLinkRed) {
  // Where the pointer moves, then whether Label5 and Label7 are in hover look.
  const struct {
    QWidget* over;
    bool hover5;
    bool hover7;
  } steps[] = {
      {about->Label5, true, false},  {about->Label7, false, true},  {about->Label5, true, false},
      {about->BitBtn1, false, false}, {about->Label7, false, true}, {about->Image1, false, false},
      {about->Label5, true, false},  {about->Label1, false, false}, {about->Label7, false, true},
      {about.data(), false, false},  {about->Label5, true, false},  {about->Label3, false, false},
      {about->Label7, false, true},  {about->Label8, false, false},  // Label8 rests them too
  };
  for (const auto& step : steps) {
    MoveOver(step.over);
    EXPECT_EQ(TAbout::IsHoverLook(*about->Label5), step.hover5) << step.over->objectName().toStdString();
    EXPECT_EQ(TAbout::IsHoverLook(*about->Label7), step.hover7) << step.over->objectName().toStdString();
    // The resting look is plain blue.
    for (QLabel* link : {about->Label5, about->Label7})
      if (!TAbout::IsHoverLook(*link)) {
        // Checked for whichever link is at rest after the step, so a link that was lit before must
        // get back both its colour and its font without underline.
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        EXPECT_FALSE(link->font().underline());
      }
  }
}

TEST_F(AboutTest, LinksTakeTheFocusWithTabAndOpenWithEnter) {
  // Tab moves the focus only within an active window, and focusWidget() is null without one, so
  // the activation must have happened before the first key.
  about->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(about));
  about->BitBtn1->setFocus();
  QTest::keyClick(about->BitBtn1, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), about->Label5);
  // Keyboard focus gives the same look as the pointer, and moving on with Tab has to take it back
  // again, as checked for Label5 below.
  EXPECT_TRUE(TAbout::IsHoverLook(*about->Label5));
  QTest::keyClick(about->Label5, Qt::Key_Return);
  QTest::keyClick(about->Label5, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), about->Label7);
  EXPECT_FALSE(TAbout::IsHoverLook(*about->Label5));
  // The keypad's Enter is a key of its own, Key_Enter, so the two links between them cover both
  // keys.
  QTest::keyClick(about->Label7, Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_EQ(fake.urls.size(), 2u);
  EXPECT_EQ(fake.urls[0], QUrl("http://www.brackwater.example/"));
  EXPECT_EQ(fake.urls[1], QUrl("mailto:quillet@brackwater.example"));
  EXPECT_TRUE(about->isVisible());  // Enter on a link is not OK
}

// The links take the palette's link colour, and both looks reach 4.5:1
// against the window on a light palette and on dark ones.
TEST(AboutColoursTest, LinksAreReadableOnLightAndDarkPalettes) {
  // The palette belongs to the whole application, so it is kept here and put back at the end;
  // otherwise later tests in the same process would see the dark colours.
  const QPalette original = QApplication::palette();
  QPalette dark = original;
  dark.setColor(QPalette::Window, QColor(53, 53, 53));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Link, QColor(42, 130, 218));
  QPalette darkBlue = dark;
  darkBlue.setColor(QPalette::Window, QColor(30, 30, 30));
  darkBlue.setColor(QPalette::Link, QColor(0, 0, 255));
  for (const QPalette& palette : {original, dark, darkBlue}) {
    QApplication::setPalette(palette);
    FakePlatform fake;
    // The window is built after setPalette so that it works out its link colours from the palette
    // under test. It lives on the stack and is not shown, as only its palettes are read.
    TAbout about(fake);
    const QColor window = about.palette().color(QPalette::Window);
    const QColor resting = about.Label5->palette().color(QPalette::WindowText);
    EXPECT_GE(LinkContrast(resting, window), kLinkContrast) << resting.name().toStdString();
    // The palette's own colour must be used only where it is readable. By the WCAG formula, (0, 0,
    // 255) on (30, 30, 30) gives about 1.9:1 and (42, 130, 218) on (53, 53, 53) about 3.1:1. Both
    // are below 4.5:1, so with those another colour has to be found.
    if (LinkContrast(palette.color(QPalette::Link), window) >= kLinkContrast) {
      EXPECT_EQ(resting, palette.color(QPalette::Link));
    }
    about.Label7MouseMove();
    const QColor hover = about.Label7->palette().color(QPalette::WindowText);
    EXPECT_GE(LinkContrast(hover, window), kLinkContrast) << hover.name().toStdString();
    EXPECT_NE(hover, resting);
  }
  QApplication::setPalette(original);
}

TEST_F(AboutTest, LinksOpenTheAddressesAndSwallowFailures) {
  ClickOn(about->Label5);
  // Only the second click meets a platform that throws. Its address must still be recorded, and
  // the exception may reach neither the event loop nor the user as a box.
  fake.urlsThrow = true;
  ClickOn(about->Label7);
  ASSERT_EQ(fake.urls.size(), 2u);
  EXPECT_EQ(fake.urls[0], QUrl("http://www.brackwater.example/"));
  EXPECT_EQ(fake.urls[1], QUrl("mailto:quillet@brackwater.example"));
  EXPECT_TRUE(fake.boxes.empty());
  EXPECT_TRUE(about->isVisible());
}

TEST_F(AboutTest, EscapeDoesNothingEnterAndAltOClose) {
  QSignalSpy finished(about.data(), &QDialog::finished);
  QTest::keyClick(about->BitBtn1, Qt::Key_Escape);
  // Sent to the dialog itself as well, because QDialog's own key handling would reject on Escape.
  QTest::keyClick(about.data(), Qt::Key_Escape);
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(finished.count(), 0);

  QTest::keyClick(about->BitBtn1, Qt::Key_Enter);
  ASSERT_EQ(finished.count(), 1);
  // The result 1 is QDialog::Accepted, so the window was closed by OK and not rejected.
  EXPECT_EQ(finished[0][0].toInt(), 1);
  // Deletion on close is only posted, and no event loop runs between these lines, so the deferred
  // deletes are delivered by hand before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(about.isNull());

  // The accelerator of "&OK".
  about = new TAbout(fake);
  about->show();
  QApplication::setActiveWindow(about);
  // A button's accelerator is a shortcut, which Qt matches only in the active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(about));
  QSignalSpy closedByO(about.data(), &QDialog::finished);
  QTest::keyClick(about.data(), Qt::Key_O, Qt::AltModifier);
  // An accelerator presses the button with a short animation and releases it a moment later, so
  // the signal comes after keyClick has returned and has to be waited for.
  ASSERT_TRUE(WaitUntil([&] { return closedByO.count() == 1; }));
  EXPECT_EQ(closedByO[0][0].toInt(), 1);
}

}  // namespace
}  // namespace quillet::test
