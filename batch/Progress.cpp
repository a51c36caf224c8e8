#include "batch/Progress.h"

#include <chrono>

#include "batch/BatchHost.h"
#include "batch/RunState.h"
#include "platform/MessagePump.h"

namespace kestrune {
namespace {

// The time of the last report of 0 or of the last refresh. Never destroyed: a worker may
// report while the process ends.
TProgressThrottle& ProgressThrottle() {
  static auto& throttle = *new TProgressThrottle;
  return throttle;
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

bool TProgressThrottle::Passes(int32_t Progress, uint32_t Now) {
  std::lock_guard lock(mutex_);
  if (Progress != 0 && Now - last_ < 200) return false;
  last_ = Now;
  return true;
}

// No lock is held while the window handles events: a report that arises meanwhile, on any
// thread, goes through the rule at once.
void ReportProgress(IBatchHost& Host, int32_t Progress, bool OnWindowThread, uint32_t Now) {
  if (!ProgressThrottle().Passes(Progress, Now)) return;
  if (!OnWindowThread) {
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
