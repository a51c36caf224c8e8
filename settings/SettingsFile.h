#pragma once

#include <string>

#include "settings/Settings.h"

namespace kestrune {

// Merges the settings file into the settings: every key is read with the setting's current
// value as its default (HTML Nth with 0) and stored through the setting's writer, in the
// file's key order, so the writers' side effects follow that order; then the LMap entries'
// visibility follows EnableLMap and the ratio-base list is updated. A missing or unreadable
// file is no error. FileName is used as given (no path macros).
void LoadSettings(TSettings& Settings, const std::string& FileName);

// Writes all 76 keys (the window position from the host), creating the file when missing.
// Raises EKestruneError "<file> に書き込めません" at the first write the system refuses;
// the keys written before it stay in the file.
void SaveSettings(const TSettings& Settings, const std::string& FileName);

}  // namespace kestrune
