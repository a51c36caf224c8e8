/*
 * Loads Qt's Japanese base translation from Qt's translations folder and installs it on the
 * application.
 */
#include "app/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kestrune {

bool InstallQtTranslation(QCoreApplication& application) {
  // The application owns it, so it outlives this call.
  auto* translator = new QTranslator(&application);
  if (!translator->load("qtbase_ja", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace kestrune
