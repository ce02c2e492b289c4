// Pictures for the README: the main window with a few files listed, the About
// window, the main window during a run (the Stop button) and the report of a
// run that left files alone. Renders the real widgets with grab(), so it needs
// no display (QT_QPA_PLATFORM=offscreen works).
// Usage: quillet_screenshots <folder>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPoint>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "ui/aboutform.h"
#include "ui/application.h"
#include "ui/filelistview.h"
#include "ui/mainform.h"
#include "ui/qtplatform.h"
#include "ui/tools/standinplatform.h"

int main(int argc, char** argv) {
  quillet::QuilletApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  // Asks nothing of anyone: no dialog, box or editor is ever opened here.
  quillet::StandInPlatform platform(quillet::MessageAnswer::Closed, quillet::MessageAnswer::Closed);
  quillet::TMain window(platform);
  window.show();
  QCoreApplication::processEvents();
  quillet::FileListModel& list = window.Model();
  list.Clear();
  list.AddStrings({"/home/ann/site/index.html", "/home/ann/site/about.html",
                   "/home/ann/site/contact.php", "/home/ann/site/news/2026/december.html",
                   "/home/ann/site/shop/cart.asp"});
  list.SetSpeedButton2Enabled(true);
  list.SetSpeedButton3Enabled(true);
  list.SetSelected(1, true);
  list.SetItemIndex(1);
  window.ListBox1->setFocus();
  QCoreApplication::processEvents();
  bool ok = window.grab().save(folder.filePath(QStringLiteral("main-window.png")));

  auto* about = new quillet::TAbout(platform, &window);
  about->show();
  QCoreApplication::processEvents();
  about->Label5MouseMove();  // one link in its hover look
  ok = about->grab().save(folder.filePath(QStringLiteral("about-window.png"))) && ok;
  about->close();

  // A run over pages of a made-up site, some of them missing or read-only:
  // the window at the 140th page, then the report of the run.
  QTemporaryDir site(QDir::tempPath() + QStringLiteral("/site-XXXXXX"));
  QList<QByteArray> pages;
  for (int i = 0; i < 300; ++i) {
    const QString name = site.filePath(QStringLiteral("page%1.html").arg(i, 3, 10, QLatin1Char('0')));
    if (i % 23 != 7) {
      QFile page(name);
      if (page.open(QIODevice::WriteOnly)) {
        for (int line = 0; line < 40 + i; ++line) page.write("      <p>Some text of the page.</p>\n\n");
      }
      if (i % 50 == 3) page.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    pages.append(QFile::encodeName(name));
  }
  list.SetEntries(pages);
  list.SetSpeedButton3Enabled(true);
  quillet::StandInPlatform runner(quillet::MessageAnswer::Yes, quillet::MessageAnswer::Ok);
  quillet::TMain running(runner);
  running.show();
  running.Model().SetEntries(pages);
  running.Model().SetSpeedButton2Enabled(true);
  running.Model().SetSpeedButton3Enabled(true);
  QTimer during;
  QObject::connect(&during, &QTimer::timeout, [&] {
    if (running.Panel2->text() != QLatin1String("140/300")) return;
    during.stop();
    ok = running.grab().save(folder.filePath(QStringLiteral("stop-button.png"))) && ok;
  });
  during.start(0);
  running.SpeedButton3Click();

  QTimer::singleShot(0, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      ok = box->grab().save(folder.filePath(QStringLiteral("report-skipped.png"))) && ok;
      box->close();
    }
  });
  quillet::QtPlatform().MessageBox(runner.lastNotice, QStringLiteral("Compression Report"),
                                   quillet::MessageButtons::Ok, quillet::MessageIcon::None);
  if (!ok) std::fprintf(stderr, "screenshots: cannot write into %s\n", argv[1]);
  return ok ? 0 : 1;
}
