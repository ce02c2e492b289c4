// Quillet's desktop program. Qt takes its own options from the command line;
// every argument left is a file to add to the list, as if dropped.
#include "ui/application.h"
#include "ui/mainform.h"
#include "ui/qtplatform.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
  quillet::QuilletApplication app(argc, argv);
  quillet::QtPlatform platform;
  app.SetReporter(&platform);
  quillet::TMain Main(platform);
  Main.show();
  quillet::AddStartupFiles(Main, platform, argc, argv);
  return app.exec();
}
