#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

class IBatchHost;
class TSettings;

// Appends the path to FileList unchanged when it is a supported file, or every supported
// file of the folder it names. Raises EKestruneError when a log line cannot be written.
void AddInputPath(const std::string& Path, const TSettings& Settings, std::vector<std::string>& FileList);

// Walks one folder: its regular files first, in listing order, then (IncludeSubDir) its
// subfolders that are not hidden, depth first. A folder is never entered twice, so
// symbolic-link loops end; a folder that cannot be listed gives nothing.
void AddDirectory(const std::string& Folder, const TSettings& Settings, std::vector<std::string>& FileList);

// True when the platform decoder (unless DisableIL) or a plug-in takes the extension;
// otherwise writes "Unsupported image format: %s" at level WARN and gives false.
bool IsSupportedFile(const std::string& Path, const TSettings& Settings);

// The batch part of a command-line run. Arguments are those after the program name, the
// settings file first (already loaded): clears FileList, adds every further argument and
// runs the batch, also when the list stayed empty. The caller then closes the window.
// Returns ProcessFiles' count of files not converted.
int32_t ProcessCommandLine(const std::vector<std::string>& Arguments, TSettings& Settings,
                           std::vector<std::string>& FileList, IBatchHost& Host);

}  // namespace kestrune
