// The desktop program's "Compress All" over a list of files, timed: the real
// main window on the offscreen platform, the confirmation answered Yes and the
// report taken by a desktop stand-in.
//   quillet-bench-desktop LISTFILE     (one path a line)
// Prints the run's wall and CPU time (every thread of the program; then its
// user and system parts) in milliseconds, then the report.
#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "ui/mainform.h"
#include "ui/tools/standinplatform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillet-bench-desktop LISTFILE\n");
    return 2;
  }
  // A real X server when DISPLAY names one (run-desktop starts Xvfb), else offscreen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QFile list(QString::fromLocal8Bit(argv[1]));
  if (!list.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "quillet-bench-desktop: cannot read %s\n", argv[1]);
    return 1;
  }
  QList<QByteArray> paths;
  for (const QByteArray& line : list.readAll().split('\n')) {
    if (!line.isEmpty()) paths.append(line);
  }

  quillet::StandInPlatform desktop(quillet::MessageAnswer::Yes, quillet::MessageAnswer::Ok);
  quillet::TMain window(desktop);
  window.show();
  QCoreApplication::processEvents();
  window.Model().SetEntries(paths);
  QCoreApplication::processEvents();

  auto cpuMs = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  };
  auto partsMs = [](double& user, double& system) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    user = ms(usage.ru_utime);
    system = ms(usage.ru_stime);
  };
  double user0 = 0, system0 = 0, user1 = 0, system1 = 0;
  partsMs(user0, system0);
  const double cpuStart = cpuMs();
  const auto start = std::chrono::steady_clock::now();
  window.SpeedButton3Click();
  const auto end = std::chrono::steady_clock::now();
  const double cpu = cpuMs() - cpuStart;
  partsMs(user1, system1);

  std::string report = desktop.lastNotice.toStdString();
  for (char& c : report) {
    if (c == '\r') c = '\n';
  }
  std::printf("%.1f ms %.1f cpu-ms %.1f user-ms %.1f system-ms\n%s\n",
              std::chrono::duration<double, std::milli>(end - start).count(), cpu, user1 - user0,
              system1 - system0, report.c_str());
  return 0;
}
