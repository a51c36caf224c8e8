#include <QApplication>
#include <gtest/gtest.h>

#include "app/QtPlatformHooks.h"

// Every app test needs the one application object; offscreen, so no display is needed.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  kestrune::InstallQtPlatformHooks();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
