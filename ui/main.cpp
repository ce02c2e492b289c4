// Quillet's desktop program. It reads no command-line argument: argc and
// argv go to Qt alone.
#include "ui/application.h"
#include "ui/mainform.h"
#include "ui/qtplatform.h"

int main(int argc, char** argv) {
  quillet::QuilletApplication app(argc, argv);
  quillet::QtPlatform platform;
  app.SetReporter(&platform);
  quillet::TMain Main(platform);
  Main.show();
  return app.exec();
}
