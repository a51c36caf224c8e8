#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "batch/FileJob.h"
#include "platform/ParallelUtils.h"

namespace kestrune {

struct TRunState;

// Workers take the files after the current one through their decode, steps and encoding
// while the window thread carries the current one. Everything that a user, a file or the
// log can see stays with the window thread, in list order: what the workers recorded is
// shown and polled there, and a read that no longer holds or an output named otherwise
// than foreseen is done there again. Work that does not fit the memory budget is handed
// over where it stopped; a picture beyond the budget, and a file whose work ran out of
// memory, are done alone. Window thread
// only; the jobs run on the pool.
class TFilesAhead {
 public:
  // Depth: the files in work at once, the current one included.
  TFilesAhead(TRunState& State, int32_t Depth);
  TFilesAhead(const TFilesAhead&) = delete;
  TFilesAhead& operator=(const TFilesAhead&) = delete;
  // Work left for later files is cancelled and ends in the background.
  ~TFilesAhead();

  // The steps of the file at State.Index after BeginFile, through the output, with what
  // the workers did ahead; false stops the run.
  [[nodiscard]] bool FinishCurrentFile();

 private:
  struct TReplay;
  struct TSlot {
    int32_t Index;
    std::shared_ptr<TFileJob> Job;  // shared with its task
    TPoolTask Task;
  };
  TSlot& SlotFor(int32_t Index);
  TSlot StartJob(int32_t Index);
  void Drop(TSlot& Slot);
  void StopWork();
  // Waits, letting window messages through, until Ready; an abort request seen meanwhile
  // stops the work at once and, with oaLeave, ends the wait. False when it was seen.
  enum TOnAbort { oaLeave, oaWaitForTheStop };
  template <class TReady>
  bool WaitUntil(TReady Ready, TOnAbort OnAbort);
  // The job's next event; a task that ended without one raises its error.
  TFileEvent NextEventOf(TSlot& Slot);
  bool CarryCurrentFile();
  // The current file from where its job stopped for the budget.
  bool RunDeferred(TDeferredEvent& Deferred);
  bool GoOnFrom(TDeferredEvent& Deferred);
  // Work with nothing else holding the budget, once a file at most; MemoryShort also gives
  // back the memory that waits for reuse. False when the run stops first.
  bool RunAlone(const std::function<bool()>& Work, bool MemoryShort);
  bool WaitForIdleBudget();

  TRunState& state_;
  const int32_t depth_;
  const std::shared_ptr<TMemoryBudget> budget_;  // shared with the jobs
  std::deque<TSlot> slots_;
  int32_t next_ = 0;
  int32_t triedAlone_ = -1;  // the last file that RunAlone took, kept however it ended
};

// Whether the files of a run overlap: more than one thread, and not onto the clipboard.
bool FilesOverlap(const TRunState& State);

}  // namespace kestrune
