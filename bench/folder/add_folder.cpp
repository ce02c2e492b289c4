// The desktop program adding a folder's pages, timed: the real main window on
// the offscreen platform, the folder dropped on it, until the last page is in
// the list.
//   quillet-bench-addfolder FOLDER
// Prints the adding's wall and CPU time (every thread of the program) in
// milliseconds, from the drop to the end, then the entries in the list.
#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "filelist/filelistcommands.h"
#include "ui/mainform.h"
#include "ui/tools/standinplatform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillet-bench-addfolder FOLDER\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quillet::StandInPlatform desktop(quillet::MessageAnswer::Yes, quillet::MessageAnswer::Ok);
  quillet::TMain window(desktop);
  window.show();
  QCoreApplication::processEvents();

  auto cpuMs = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  };
  const double cpuStart = cpuMs();
  const auto start = std::chrono::steady_clock::now();
  window.WMDropFiles({quillet::DroppedName(QByteArray(argv[1]))});
  while (window.Adding()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const auto end = std::chrono::steady_clock::now();
  const double cpu = cpuMs() - cpuStart;
  if (!desktop.lastNotice.isEmpty()) {
    std::fprintf(stderr, "quillet-bench-addfolder: %s\n", desktop.lastNotice.toLocal8Bit().constData());
    return 1;
  }
  std::printf("%.1f ms %.1f cpu-ms %d entries\n", std::chrono::duration<double, std::milli>(end - start).count(), cpu,
              window.Model().Count());
  return 0;
}
