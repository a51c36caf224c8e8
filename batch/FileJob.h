#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "batch/Progress.h"
#include "imageio/ImageSaver.h"
#include "batch/MemoryBudget.h"
#include "imaging/ImageTypes.h"
#include "platform/Bitmap.h"

namespace kestrune {

class TSettings;
struct TFileWork;

// What tells a read file from the same path later: a replaced, rewritten, removed or
// created file differs in one of these.
struct TFileIdentity {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  bool operator==(const TFileIdentity&) const = default;
};
TFileIdentity IdentityOf(const std::string& Path);

// The record fields that a file's decode and steps fill.
struct TDecodedFields {
  TDateTime OriginalTime = -1;
  std::string ModelName;
  int32_t Orient = -1;
  bool Grayscale = false;
  static TDecodedFields Of(const TProcInfo& Info);
  void CopyTo(TProcInfo& Info) const;
};

// What a file's work leaves for the window thread, in the order it happened. Each event
// is handed over whole through the job's queue.
struct TReadEvent {  // decoded, or failed to with Error and the reason for the log in Reason
  TDecodedFields Fields;
  std::string Reason;
  std::exception_ptr Error;
  // Whether the read holds: the file was the same before and after it, and had not
  // changed within the clock tick before it.
  bool UnchangedWhileRead = false;
  TFileIdentity Identity;
};
// The work did not fit the memory budget: the window thread goes on with the file from
// where it stopped, alone when Bytes are beyond the budget or the work ran out of memory.
struct TDeferredEvent {
  enum TStage {
    dsNothingDone,  // the file is done from its decode
    dsDecoded,      // Picture is the decoded picture, its steps still to run
    dsSized,        // Picture has been through the geometry steps, the chain still to run
    dsChained,      // Picture is finished, its output still to be made
  };
  TStage Stage = dsNothingDone;
  uint64_t Bytes = 0;  // what the work needs from its stage on
  bool OutOfMemory = false;
  bool Grayscale = false;  // dsChained: the file record's grey flag after the chain
  TBitmap Picture;    // empty when dropped while another file ran alone
  TBudgetShare Held;  // what Picture holds of the budget
};
struct TSituationEvent {
  std::string Text;
};
struct TProgressEvent {
  int32_t Value = 0;
};
struct TPollEvent {};
struct TSizedEvent {  // the size after the geometry steps
  int32_t Width = 0;
  int32_t Height = 0;
};
struct TStoppedEvent {  // the steps stopped: a rejected trim, or a poll after a cancel
  bool TrimRejected = false;
};
struct TFailedEvent {
  std::exception_ptr Error;
};
// The output as encoded ahead, for the name's extension before the plain-extension rename.
struct TPreparedOutput {
  std::string Ext;
  TEncodedImage Encoded;
};
struct TFinishedEvent {  // the chain is done; no Output when it is to be made at its turn
  bool Grayscale = false;
  std::optional<TPreparedOutput> Output;
};
using TFileEvent = std::variant<TReadEvent, TDeferredEvent, TSituationEvent, TProgressEvent, TPollEvent, TSizedEvent,
                                TStoppedEvent, TFailedEvent, TFinishedEvent>;

// One file taken through its work by a worker, ahead of the window thread: its own copy
// of the settings, its own record and picture, a share of the budget; nothing outside them
// is touched, so a job may end after its run. Run is called once, on a worker thread;
// every other method on the window thread.
class TFileJob {
 public:
  TFileJob(const TSettings& Settings, const TProcInfo& Info, int32_t Index, std::shared_ptr<TMemoryBudget> Budget);
  TFileJob(const TFileJob&) = delete;
  TFileJob& operator=(const TFileJob&) = delete;

  // The work; returns when the job ends, after its last event: a failed read, a deferral,
  // a stop, a failure or the finish. Only a failure to send that event passes.
  void Run();

  // The next event, when there is one (each new one wakes the window thread's wait for
  // messages).
  bool NextEvent(TFileEvent& Event);
  // The user asked the run to stop: the work stops at its next check (a progress report
  // of a step, or the poll after it), and what it recorded still counts.
  void Stop();
  // The work stops at its next check and makes nothing more, no output in particular:
  // what it made is thrown away, a picture handed over for its turn and its budget too.
  void Cancel();
  // Whether the job ended before its decode because the budget was full for a need of at
  // most Limit; it may be started again once the budget has room.
  bool HeldBackBefore(uint64_t Limit) const;
  // A picture handed over for the file's turn is dropped and its budget given back: it is
  // then made again at its turn.
  void DropHeldPicture();

 private:
  class TJobTrace;
  struct TStopped {};  // thrown through a step from its progress report
  void Push(TFileEvent Event);
  TFileEvent HandOver(TDeferredEvent::TStage Stage, uint64_t Bytes, TBitmap& Picture, TBudgetShare& Held);
  TFileEvent Work();
  TFileEvent PictureSteps(TFileWork& Work, TJobTrace& Trace, TBudgetShare& Held);
  TFileEvent FinishOutput(TBitmap& Bitmap, TBudgetShare& Held);
  std::optional<TPreparedOutput> PrepareOutput(TBitmap& Bitmap, std::string Name);
  void Report(int32_t Progress);

  // Set before the job starts, then the worker's alone.
  std::unique_ptr<const TSettings> settings_;
  TProcInfo info_;
  const int32_t index_;
  const std::shared_ptr<TMemoryBudget> budget_;

  TProgressThrottle throttle_;  // for the threads of the job's steps
  // Set by the window thread, read by the worker.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cancelled_{false};  // set under mutex_
  mutable std::mutex mutex_;
  std::deque<TFileEvent> events_;  // guarded by mutex_; handed from the worker to the window thread
};

}  // namespace kestrune
