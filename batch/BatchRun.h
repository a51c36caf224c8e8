#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

class IBatchHost;
class TSettings;

// The batch run: converts every entry of FileList in list order on the window thread
// (sorting the list first when SortFileList is set), then performs the post-run action
// and shows the elapsed time, followed, when files failed, by how many failed
// ("0.07s（2 件失敗）"). Settings are read at the moment they are needed. Errors of
// one file are logged and fail that file; an error outside the files (the log, the HTML
// template or page) leaves after the window is restored, for the caller's handler.
// Returns the number of listed files that were not converted (every one when the size
// fields are refused), so that a command-line run can tell its caller.
int32_t ProcessFiles(TSettings& Settings, std::vector<std::string>& FileList, IBatchHost& Host);

// Both size fields evaluate to more than 0 (the height is evaluated only when the width
// passes).
bool SizeValuesValid(const IBatchHost& Host);

// Lets pending window messages through once, then gives the dialog's abort flag.
bool AbortRequested(const IBatchHost& Host);

}  // namespace kestrune
