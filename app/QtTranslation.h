#pragma once

class QCoreApplication;

namespace kestrune {

// Qt's own texts (the buttons of prompts and message boxes, the file dialogs) in Japanese
// like the rest of the window, from Qt's translation where it is installed. False when it
// is not, and Qt's texts stay English.
bool InstallQtTranslation(QCoreApplication& application);

}  // namespace kestrune
