#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

class IBatchHost;
class TSettings;

// Appends the path to FileList unchanged when it is a supported file, or every supported
// file of the folder it names. False when the path names nothing that could be converted:
// nothing at all (no log line), something that is neither a regular file nor a folder (a
// pipe, a device) or an unsupported file (both logged at level WARN). Raises EKestruneError
// when a log line cannot be written.
bool AddInputPath(const std::string& Path, const TSettings& Settings, std::vector<std::string>& FileList);

// Walks one folder: its regular files first, in listing order, then (IncludeSubDir) its
// subfolders that are not hidden, depth first. A folder is never entered twice, so
// symbolic-link loops end; a folder that cannot be listed gives nothing.
void AddDirectory(const std::string& Folder, const TSettings& Settings, std::vector<std::string>& FileList);

// True when a built-in decoder (unless DisableIL) or a plug-in takes the extension;
// otherwise writes "Unsupported image format: %s" at level WARN and gives false.
bool IsSupportedFile(const std::string& Path, const TSettings& Settings);

// What a command-line run tells its caller.
struct TCommandLineResult {
  // Named inputs that gave nothing to convert, and listed files that were not converted.
  int32_t NotConverted = 0;
  // The size fields were refused ("値が不正です"), so nothing was converted.
  bool SizesRefused = false;
};

// The batch part of a command-line run. Arguments are those after the program name, the
// settings file first (already loaded): clears FileList, adds every further argument and
// runs the batch, also when the list stayed empty. The caller then closes the window.
TCommandLineResult ProcessCommandLine(const std::vector<std::string>& Arguments, TSettings& Settings,
                                      std::vector<std::string>& FileList, IBatchHost& Host);

}  // namespace kestrune
