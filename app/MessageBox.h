#pragma once

#include <QString>

class QWidget;

namespace kestrune {

// A command-line run without a display has nobody to press OK: its message boxes are
// written to standard error instead.
void SetMessagesToStandardError(bool enabled);
bool MessagesGoToStandardError();

// A modal box with only an OK button and no icon.
void ShowMessageBox(QWidget* parent, const QString& caption, const QString& text);

}  // namespace kestrune
