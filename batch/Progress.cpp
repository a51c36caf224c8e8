#include "batch/Progress.h"

#include <chrono>
#include <mutex>

#include "batch/BatchHost.h"
#include "batch/RunState.h"
#include "platform/MessagePump.h"

namespace kestrune {
namespace {

// Recursive: a report that arises while the window thread pumps inside the lock must not
// block itself.
std::recursive_mutex& ProgressLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The time of the last report of 0 or of the last refresh; guarded by ProgressLock.
uint32_t LastProgressTick = 0;

// The timing rule; true when the report is to be shown.
bool PassesTimingRule(int32_t Progress, uint32_t Now) {
  if (Progress != 0 && Now - LastProgressTick < 200) return false;
  LastProgressTick = Now;
  return true;
}

void ApplyProgress(IBatchHost& Host, int32_t Progress) {
  if (Progress == 0) Host.SetLocalProgress(0);
  else if (Host.LocalProgress() < Progress) Host.SetLocalProgress(Progress);
}

}  // namespace

uint32_t TickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void ReportProgress(IBatchHost& Host, int32_t Progress, bool OnWindowThread, uint32_t Now) {
  std::unique_lock lock(ProgressLock());
  if (!PassesTimingRule(Progress, Now)) return;
  if (!OnWindowThread) {
    lock.unlock();
    PostToWindowThread([&Host, Progress] { ApplyProgress(Host, Progress); });
    return;
  }
  ApplyProgress(Host, Progress);
  if (Progress != 0) ProcessMessages();
}

TProgressProc MakeReportProgress(IBatchHost& Host, std::thread::id WindowThread) {
  return [&Host, WindowThread](int32_t Progress) {
    ReportProgress(Host, Progress, std::this_thread::get_id() == WindowThread, TickCount());
  };
}

void TaskbarProgressBegin(TRunState& State) {
  State.Host.TaskbarProgressBegin();
  State.TaskbarShown = true;
}

void TaskbarProgressSet(TRunState& State, int32_t Percent) {
  if (State.TaskbarShown) State.Host.TaskbarProgressSet(Percent);
}

void TaskbarProgressEnd(TRunState& State) {
  if (!State.TaskbarShown) return;
  State.TaskbarShown = false;
  State.Host.TaskbarProgressEnd();
}

}  // namespace kestrune
