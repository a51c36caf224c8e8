#pragma once

#include <string>

namespace kestrune {

// Replaces "%a" (the program folder), "%d" (the desktop folder), "%m" (the documents
// folder) and "%%" ("%"); "%" with any other character, or at the very end, gives
// "$ERROR$". Inserted folders are not scanned again. The folders are looked up anew for
// every macro.
std::string ExpandPathMacros(const std::string& Text, const std::string& ProgramFolder);
// The same with the running executable's folder.
std::string ExpandPathMacros(const std::string& Text);

// For a path setting (MapFile, ClipboardFile, SampleDirectory): ExpandPathMacros, with every
// "\" of the setting's own text read as the separator "/"; the inserted folders stay as
// the system names them.
std::string ExpandPathSetting(const std::string& Text, const std::string& ProgramFolder);

}  // namespace kestrune
