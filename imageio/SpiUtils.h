#pragma once

#include <string>
#include <vector>

#include "platform/Bitmap.h"

namespace kestrune {

// One registered extension (without its dot, in the case the module announced it) and the
// path of the module that reads it.
struct TPluginEntry {
  std::string Extension;
  std::string ModulePath;
};
using TPluginList = std::vector<TPluginEntry>;

// The process-wide list, filled once from the program folder before anything else runs.
TPluginList& PluginList();

// True when a module handles the extension (without the dot; compared without regard to case).
bool IsPluginExtension(const std::string& Ext);

// Decodes the file with the module registered for its extension; on success the bitmap holds
// the picture as pf24bit, on any failure it is untouched. Reports nothing.
void LoadPictureByPlugin(const std::string& FileName, TBitmap& Bitmap);

// Registers the "*.sph" modules of the program folder in PluginList.
void LoadDefaultPlugins();
// Registers, in name order, the modules of Folder whose names match Mask (any case) and that
// report the interface version Version.
void LoadPlugins(const std::string& Folder, const std::string& Mask, const std::string& Version, TPluginList& List);
// Appends Folder/name for every regular file in Folder whose name matches Mask ("*" and "?",
// any case), in name order.
void FindFiles(const std::string& Folder, const std::string& Mask, std::vector<std::string>& List);
// Loads the module, checks its version, registers its extension lists and releases it;
// a module that cannot be loaded or answers wrongly registers nothing.
void RegisterPlugin(const std::string& Path, const std::string& Version, TPluginList& List);
// One entry per item of the filter text ("*.a;*.b"); an entry of the same name (any case)
// takes the new name and path in place.
void RegisterExtensions(const std::string& Path, const std::string& Filter, TPluginList& List);
// The extension written in one filter item: every "*." removed, blanks and control
// characters trimmed.
std::string CleanExtension(const std::string& Item);

}  // namespace kestrune
