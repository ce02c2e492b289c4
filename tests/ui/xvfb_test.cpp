// The desktop run on a real X server: what the user sees while a big file is
// worked. Run by tests/ui/under-xvfb.sh (ctest: ui.xvfb); skipped elsewhere.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "fakeplatform.h"
#include "ui/mainform.h"

namespace quillet::test {
namespace {

// What a widget showed each time it was painted, and when.
template <class Shown>
class PaintLog : public QObject {
 public:
  std::function<void(const Shown&)> onPaint;
  PaintLog(QWidget* widget, std::function<Shown()> shown) : shown_(std::move(shown)) {
    widget->installEventFilter(this);
  }
  void Start() {
    clock_.start();
    values_.clear();
  }
  void Stop() { clock_.invalidate(); }
  const std::vector<Shown>& Values() const { return values_; }
  std::size_t Distinct() const { return std::set<Shown>(values_.begin(), values_.end()).size(); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && clock_.isValid()) {
      values_.push_back(shown_());
      if (onPaint) onPaint(values_.back());
    }
    return false;
  }

 private:
  std::function<Shown()> shown_;
  QElapsedTimer clock_;
  std::vector<Shown> values_;
};

// Calls done once the widget has been resized to the given width.
class ResizeWatch : public QObject {
 public:
  ResizeWatch(QWidget* widget, int width, std::function<void()> done)
      : width_(width), done_(std::move(done)) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && static_cast<QWidget*>(watched)->width() == width_ && done_) {
      done_();
      done_ = nullptr;
    }
    return false;
  }

 private:
  int width_;
  std::function<void()> done_;
};

class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_SKIP() << "needs a real X server: ctest runs it as ui.xvfb";
    ASSERT_TRUE(dir.isValid());
    window = std::make_unique<TMain>(fake);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  void List(const QList<QByteArray>& pages) {
    window->Model().SetEntries(pages);
    window->Model().SetSpeedButton2Enabled(true);
    window->Model().SetSpeedButton3Enabled(true);
  }

  // Confirmation to report, in seconds, with what the bar and the status text painted.
  double Run(PaintLog<int>& bar, PaintLog<QString>& status, const std::function<void()>& atReport = {}) {
    QElapsedTimer clock;
    double seconds = 0;
    fake.onBox = [&](const FakePlatform::Box& box) {
      if (box.caption == "Confirmation") {
        clock.start();
        bar.Start();
        status.Start();
      } else {
        if (atReport) atReport();
        seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        bar.Stop();
        status.Stop();
      }
    };
    window->SpeedButton3->click();
    return seconds;
  }

  QTemporaryDir dir;
  FakePlatform fake;
  std::unique_ptr<TMain> window;
};

// A big page: the bar steps through the page's lines, and the window paints
// and follows a resize while the page is worked, not only after it.
TEST_F(XvfbTest, BarMovesAndTheWindowKeepsUpInsideABigFile) {
  const QString path = dir.filePath("big.html");
  {
    QFile page(path);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    const QByteArray line = "  <p>a line of a big page</p>\n";
    QByteArray block;
    for (int i = 0; i < 16'384; ++i) block += line;
    while (page.size() < 50'000'000) ASSERT_EQ(page.write(block), block.size());
  }
  List({QFile::encodeName(path)});
  PaintLog<int> bar(window->ProgressBar1, [this] { return window->ProgressBar1->value(); });
  PaintLog<QString> status(window->Panel2, [this] { return window->Panel2->text(); });
  // As soon as the bar first moves, the window is made wider.
  QElapsedTimer asked;
  double resizedAfter = -1;
  const int wider = window->width() + 60;
  bar.onPaint = [&](int value) {
    if (value > 0 && !asked.isValid()) {
      asked.start();
      window->resize(wider, window->height());
    }
  };
  ResizeWatch watch(window.get(), wider, [&] { resizedAfter = static_cast<double>(asked.nsecsElapsed()) / 1e9; });
  bool resizedBeforeReport = false;
  const double seconds = Run(bar, status, [&] { resizedBeforeReport = resizedAfter >= 0; });
  ASSERT_GT(seconds, 0);
  std::size_t between = 0;  // positions other than empty and full
  for (int value : std::set<int>(bar.Values().begin(), bar.Values().end()))
    if (value > 0 && value < window->ProgressBar1->maximum() - 1) ++between;
  std::printf("%zu positions (%zu between empty and full) in a run of %.2f s; resized after %.3f s\n",
              bar.Distinct(), between, seconds, resizedAfter);
  EXPECT_GE(static_cast<double>(bar.Distinct()), 10 * seconds);
  EXPECT_GE(between, 1u);
  EXPECT_TRUE(resizedBeforeReport);
}

TEST_F(XvfbTest, StatusTextFollowsARunOverManySmallPages) {
  QList<QByteArray> pages;
  for (int i = 0; i < 3000; ++i) {
    const QString path = dir.filePath(QStringLiteral("p%1.html").arg(i));
    QFile page(path);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("  <p>\n\n  text\n");
    pages.append(QFile::encodeName(path));
  }
  List(pages);
  PaintLog<int> bar(window->ProgressBar1, [this] { return window->ProgressBar1->value(); });
  PaintLog<QString> status(window->Panel2, [this] { return window->Panel2->text(); });
  const double seconds = Run(bar, status);
  ASSERT_GT(seconds, 0);
  EXPECT_GE(static_cast<double>(status.Distinct()), 10 * seconds)
      << status.Distinct() << " texts in " << seconds << " s";
  std::printf("status: %zu texts in %.2f s\n", status.Distinct(), seconds);
}

}  // namespace
}  // namespace quillet::test
