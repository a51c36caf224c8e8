#pragma once

#include <QStringList>

namespace kestrune {

// A command-line run: the first argument names a ".ini" file (any letter case) and at
// least one input follows.
bool IsSettingsFileArgument(const QString& argument);
bool IsCommandLineRun(const QStringList& arguments);

// A command-line run's failure that its caller would not see otherwise (refused size
// fields, a log that cannot be written, settings that cannot be saved at exit): the reason
// goes to standard error, and the program ends with status 1.
void ReportCommandLineFailure(const QString& reason);
bool CommandLineFailureReported();

// A command-line run with no display to show on goes to Qt's minimal platform, which loads
// no fonts and no plug-ins beside itself, and its message boxes to standard error; returns
// whether it does. Call before the application object exists.
bool PrepareHeadlessRun(const QStringList& arguments);

}  // namespace kestrune
