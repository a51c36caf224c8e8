#include "app/CommandLine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <cstdio>

#include "app/MessageBox.h"

namespace kestrune {

// The extension from the last "." of the name on, as the platform's extension function
// gives it, compared without regard to case.
bool IsSettingsFileArgument(const QString& argument) {
  const QString name = QFileInfo(argument).fileName();
  const qsizetype dot = name.lastIndexOf('.');
  return dot >= 0 && name.mid(dot).compare(".ini", Qt::CaseInsensitive) == 0;
}

bool IsCommandLineRun(const QStringList& arguments) {
  return arguments.size() > 1 && IsSettingsFileArgument(arguments.first());
}

namespace {

bool& FailureReported() {
  static bool reported = false;
  return reported;
}

// The minimal platform warns about every window call it cannot carry out; only what
// matters to the user reaches standard error.
void DropToolkitChatter(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

void ReportCommandLineFailure(const QString& reason) {
  std::fprintf(stderr, "kestrune: %s\n", reason.toUtf8().constData());
  FailureReported() = true;
}

bool CommandLineFailureReported() { return FailureReported(); }

bool PrepareHeadlessRun(const QStringList& arguments) {
  if (!IsCommandLineRun(arguments)) return false;
  if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return false;
  // Nobody sees the window: the minimal platform sets up no fonts and no desktop theme, and
  // with the platform plugin named by its folder no other plugin is searched for, so the
  // style's icons load no image-format plugins.
  qputenv("QT_QPA_PLATFORM", "minimal");
  qputenv("QT_QPA_PLATFORM_PLUGIN_PATH", QLibraryInfo::path(QLibraryInfo::PluginsPath).toLocal8Bit() + "/platforms");
  QCoreApplication::setLibraryPaths({});
  qInstallMessageHandler(DropToolkitChatter);
  SetMessagesToStandardError(true);
  return true;
}

}  // namespace kestrune
