#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

#include "imaging/ImageTypes.h"

namespace kestrune {

class IBatchHost;
struct TRunState;

// Millisecond tick count; wraps after 2^32 ms, so only differences count.
uint32_t TickCount();

// The timing rule of progress reports: a 0 starts a step and always passes; another value
// passes when at least 200 ms have gone by since the last report that passed. Any thread;
// the lock is held only around the time stamp.
class TProgressThrottle {
 public:
  bool Passes(int32_t Progress, uint32_t Now);

 private:
  std::mutex mutex_;
  uint32_t last_ = 0;  // guarded by mutex_
};

// The batch run's progress procedure for the image routines. Callable from any thread:
// a report on WindowThread moves the step bar and lets window messages through; a report
// on another thread only passes the timing rule and is handed to the window thread. A 0
// starts a step at once; other values pass at most every 200 ms and never move the bar
// back.
TProgressProc MakeReportProgress(IBatchHost& Host, std::thread::id WindowThread = std::this_thread::get_id());

// One report at the tick Now, as MakeReportProgress's procedure makes it.
void ReportProgress(IBatchHost& Host, int32_t Progress, bool OnWindowThread, uint32_t Now);

// The taskbar entry's share of files begun; errors of the taskbar never fail a run.
void TaskbarProgressBegin(TRunState& State);
void TaskbarProgressSet(TRunState& State, int32_t Percent);
void TaskbarProgressEnd(TRunState& State);

}  // namespace kestrune
