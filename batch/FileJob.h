#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "imageio/ImageSaver.h"
#include "imaging/ImageTypes.h"

namespace kestrune {

class TSettings;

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

// The pictures that the workers of a run hold at once. A reservation that does not fit
// fails; the file that the window thread carries is the one beyond it.
class TMemoryBudget {
 public:
  explicit TMemoryBudget(uint64_t Limit) : limit_(Limit) {}
  uint64_t Limit() const { return limit_; }
  // False when Bytes would pass the limit or a picture runs alone.
  bool TryReserve(uint64_t Bytes);
  void Release(uint64_t Bytes);
  // While a picture runs alone no reservation succeeds; Idle tells when none is left.
  void SetAlone(bool Alone);
  bool Idle() const;

 private:
  const uint64_t limit_;
  mutable std::mutex mutex_;
  uint64_t used_ = 0;
  bool alone_ = false;
};

// The limit of a run: 1 GiB or a quarter of physical memory, whichever is smaller, unless
// SetPictureBudget has set one.
uint64_t PictureBudget();
// 0: the default again.
void SetPictureBudget(uint64_t Bytes);

// What a file's work leaves for the window thread, in the order it happened. Info holds
// the file's own record fields as they stood.
struct TFileEvent {
  enum TKind {
    feRead,          // decoded, or failed to with Error and the reason for the log in Text;
                     // Steady and Identity tell whether the read holds
    feDeferred,      // the picture did not fit the budget: the window thread carries the file
    feSituation,     // Text
    feProgress,      // Value
    fePoll,
    feTrimRejected,
    feSized,         // the size after the geometry steps: Width x Height
    feFailed,        // Error
    feFinished,      // the chain is done; the job's output is ready
  };
  TKind Kind = feRead;
  TProcInfo Info;
  std::string Text;
  int32_t Value = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  bool Steady = false;
  TFileIdentity Identity;
  uint64_t Bytes = 0;
  std::exception_ptr Error;
};

// One file taken through its work by a worker, ahead of the window thread: its own copy
// of the settings, its own record and picture; nothing outside them is touched.
class TFileJob {
 public:
  TFileJob(const TSettings& Settings, const TProcInfo& Info, int32_t Index, TMemoryBudget& Budget);
  TFileJob(const TFileJob&) = delete;
  TFileJob& operator=(const TFileJob&) = delete;

  // The work, on a worker thread; returns when the job ends.
  void Run();

  // The window thread's side: the next event, when there is one (each new one wakes the
  // window thread's wait for messages).
  bool NextEvent(TFileEvent& Event);
  // From now on the window shows this file: its progress reports are recorded.
  void Follow();
  // The work stops at its next poll; what it made is thrown away.
  void Cancel();

  // After feFinished: the extension of the name the output was made for (before the
  // plain-extension rename) and the encoded picture; Prepared false when the output step
  // failed here and is to be made again on the window thread.
  bool Prepared() const { return prepared_; }
  const std::string& Ext() const { return ext_; }
  const TEncodedImage& Encoded() const { return encoded_; }

 private:
  class TTrace;
  TFileEvent Event(TFileEvent::TKind Kind) const;
  void Push(TFileEvent Event);
  bool Cancelled() const;
  void Work(TTrace& Trace);
  void PrepareOutput(TBitmap& Bitmap);
  void Report(int32_t Progress);

  std::unique_ptr<const TSettings> settings_;
  TProcInfo info_;
  int32_t index_;
  TMemoryBudget& budget_;

  mutable std::mutex mutex_;
  std::deque<TFileEvent> events_;
  bool cancelled_ = false;
  bool followed_ = false;
  uint32_t lastReport_ = 0;

  bool prepared_ = false;
  std::string ext_;
  TEncodedImage encoded_;
};

}  // namespace kestrune
