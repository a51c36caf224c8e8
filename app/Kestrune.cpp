#include <QApplication>
#include <QClipboard>
#include <QDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "app/ProcessForm.h"
#include "app/QtPlatformHooks.h"
#include "app/QtTranslation.h"
#include "imageio/SpiUtils.h"
#include "platform/ParallelUtils.h"
#include "platform/Process.h"
#include "platform/ReusedMemory.h"
#include "settings/Logging.h"

namespace {

QStringList ArgumentsAfterProgram(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// With the settings saved nothing is left that the user waits for, and taking down the
// toolkit and every library touches their cold pages (a second on a busy machine at idle
// priority): the process ends without its destructors. A picture in the clipboard is the
// exception, which the application object hands to the clipboard manager as it goes.
bool HoldsTheClipboard() { return QGuiApplication::clipboard()->ownsClipboard(); }

}  // namespace

int main(int argc, char* argv[]) {
  const QStringList arguments = ArgumentsAfterProgram(argc, argv);
  // A command-line run stops on a signal as on 中断; first, before any thread starts.
  if (kestrune::IsCommandLineRun(arguments)) kestrune::TakeTerminationSignals();
  // Module initialisation: the thread count starts at its default; the plug-in modules of
  // the program folder are registered now.
  kestrune::TuneHeapForPictures();
  kestrune::LoadDefaultPlugins();
  const bool headless = kestrune::PrepareHeadlessRun(arguments);
  QApplication application(argc, argv);
  QApplication::setApplicationName("kestrune");
  QGuiApplication::setDesktopFileName("kestrune");
  kestrune::InstallQtPlatformHooks();
  kestrune::InstallQtTranslation(application);
  kestrune::TProcessForm processForm;
  const kestrune::TStartupInfo startup{QDir::cleanPath(QApplication::applicationDirPath()), arguments};
  int status = 0;
  {
    kestrune::TMainForm mainForm(startup, processForm);
    if (headless && !mainForm.CommandLinePending()) {
      // Creation failed before the run was set up, and with no window shown nobody could close the
      // window: end at once.
      status = 1;
    } else {
      mainForm.ShowAtStart();
      status = application.exec();
      if (status == 0 && !mainForm.CommandLineSucceeded()) status = 1;
    }
  }  // the main window is destroyed here, which saves the settings
  // A log that lost lines was reported when it did; the status tells it too.
  const int code = kestrune::CommandLineFailureReported() || kestrune::LogLinesLost() ? 1 : status;
  // Work that a stopped run left in the background must not outlive what it touches: it
  // ends within a library call, and past that the process ends without its destructors.
  // Helper processes end first, so that no work waits for one and none outlives the program.
  kestrune::KillChildProcesses();
  if (!kestrune::WaitForPoolIdle(std::chrono::seconds(3)) || !HoldsTheClipboard()) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
