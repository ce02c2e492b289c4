// Pictures of the two windows for the README: the main window with a few
// files listed, and the About window. Renders the real widgets with grab(),
// so it needs no display (QT_QPA_PLATFORM=offscreen works).
// Usage: quillet_screenshots <folder>
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QPoint>
#include <QUrl>
#include <cstdio>

#include "ui/aboutform.h"
#include "ui/application.h"
#include "ui/filelistview.h"
#include "ui/mainform.h"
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
  if (!ok) std::fprintf(stderr, "screenshots: cannot write into %s\n", argv[1]);
  return ok ? 0 : 1;
}
