// The desktop run on a real X server: what the user sees while a big file is
// worked. Run by tests/ui/under-xvfb.sh (ctest: ui.xvfb); skipped elsewhere.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QIODevice>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>
#include <algorithm>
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

// A big page: the bar moves at least 10 positions a second of run, through
// the reading, the lines and the writing of the page, and the window paints
// and follows a resize while the page is worked, not only after it. A loaded
// machine can starve the window's thread for a while in any one run: the
// best of three runs is held to it.
TEST_F(XvfbTest, BarMovesAndTheWindowKeepsUpInsideABigFile) {
  const QString path = dir.filePath("big.html");
  const QByteArray line = "  <p>a line of a big page</p>\n";
  QByteArray block;
  for (int i = 0; i < 16'384; ++i) block += line;
  List({QFile::encodeName(path)});
  PaintLog<int> bar(window->ProgressBar1, [this] { return window->ProgressBar1->value(); });
  PaintLog<QString> status(window->Panel2, [this] { return window->Panel2->text(); });
  bool held = false;
  for (int attempt = 1; attempt <= 3 && !held; ++attempt) {
    {
      QFile page(path);
      ASSERT_TRUE(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
      while (page.size() < 50'000'000) ASSERT_EQ(page.write(block), block.size());
    }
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
    int maximum = 0;
    const double seconds = Run(bar, status, [&] {
      resizedBeforeReport = resizedAfter >= 0;
      maximum = window->ProgressBar1->maximum();
    });
    ASSERT_GT(seconds, 0);
    const std::set<int> shown(bar.Values().begin(), bar.Values().end());
    // The bar's last third is the page being written.
    const auto writing = std::count_if(shown.begin(), shown.end(),
                                       [&](int value) { return value > maximum / 3 * 2 && value < maximum; });
    const double perSecond = static_cast<double>(shown.size()) / seconds;
    std::printf("run %d: %zu positions (%td while writing) in %.2f s, %.1f a second; resized after %.3f s\n",
                attempt, shown.size(), writing, seconds, perSecond, resizedAfter);
    held = perSecond >= 10 && writing > 0 && resizedBeforeReport;
  }
  EXPECT_TRUE(held) << "in none of three runs did the bar move 10 times a second, while the page was "
                       "written too, with the window resized before the report";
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
