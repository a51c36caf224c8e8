#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/Progress.h"
#include "imaging/ImageTypes.h"
#include "platform/Bitmap.h"

namespace kestrune {

class IBatchHost;
class TSettings;

// The state of one batch run, shared by reference with every step; the steps keep nothing
// of their own between files. The window thread alone touches it: workers get copies.
struct TRunState {
  TRunState(TSettings& S, IBatchHost& H, const std::vector<std::string>& Files)
      : Settings(S), Host(H), FileList(Files), Progress(MakeReportProgress(H)) {}

  TSettings& Settings;
  IBatchHost& Host;
  const std::vector<std::string>& FileList;
  TProgressProc Progress;      // handed to every image routine; the run's thread is the window thread

  TProcInfo Info;              // the file in process; keeps the last file's values after the loop
  TBitmap Bitmap;              // the picture of the file in process; emptied when the file ends
  int32_t Index = 0;           // position in FileList, also the pattern's counter
  std::string LastOutputName;  // the last output named; never cleared between files
  std::string HtmlTemplate;
  std::string HtmlText;
  bool TaskbarShown = false;   // between the taskbar's begin and end
  uint32_t StartTick = 0;

  int32_t Count() const { return static_cast<int32_t>(FileList.size()); }
};

}  // namespace kestrune
