// The widget tests need one application object for the whole run.
#include <gtest/gtest.h>

#include "ui/application.h"

int main(int argc, char** argv) {
  // No display in CI: the offscreen platform, also when listing the tests.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  quillet::QuilletApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
