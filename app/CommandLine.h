#pragma once

#include <QStringList>

namespace kestrune {

// A command-line run: the first argument names a ".ini" file (any letter case) and at
// least one input follows.
bool IsSettingsFileArgument(const QString& argument);
bool IsCommandLineRun(const QStringList& arguments);

// A command-line run with no display to show on goes to Qt's offscreen platform, and its
// message boxes to standard error; returns whether it does. Call before the application
// object exists.
bool PrepareHeadlessRun(const QStringList& arguments);

}  // namespace kestrune
