#include <QApplication>
#include <QDir>
#include <memory>

#include "app/MainForm.h"
#include "app/ProcessForm.h"
#include "app/QtPlatformHooks.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  application.setApplicationDisplayName("Velm -Kestrune-");
  kestrune::InstallQtPlatformHooks();
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  const kestrune::TStartupInfo startup{QDir::cleanPath(QApplication::applicationDirPath()), arguments};
  auto mainForm = std::make_unique<kestrune::TMainForm>(startup, *new kestrune::TProcessForm);
  mainForm->show();
  return application.exec();
}
