#include "batch/FileJob.h"

#include <sys/stat.h>
#include <time.h>

#include <exception>
#include <optional>
#include <vector>

#include "batch/FilePattern.h"
#include "batch/FileWork.h"
#include "batch/OutputStep.h"
#include "batch/PathNames.h"
#include "batch/Progress.h"
#include "platform/Errors.h"
#include "platform/MessagePump.h"
#include "platform/Process.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

int64_t Nanoseconds(const timespec& Time) { return int64_t{Time.tv_sec} * 1000000000 + Time.tv_nsec; }

// The clock that file times are taken from.
int64_t CoarseNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Nanoseconds(now);
}

TDeferredEvent Deferred(TDeferredEvent::TStage Stage, uint64_t Bytes) {
  TDeferredEvent deferred;
  deferred.Stage = Stage;
  deferred.Bytes = Bytes;
  return deferred;
}

TDeferredEvent OutOfMemoryEvent() {
  TDeferredEvent deferred;
  deferred.OutOfMemory = true;
  return deferred;
}

// Running out of memory fails no file: it is done again alone.
TFileEvent FailureEvent(const std::exception_ptr& Error) {
  if (IsOutOfMemory(Error)) return OutOfMemoryEvent();
  return TFailedEvent{Error};
}

// What events held for their turn, let go after the job's lock: giving the budget back
// wakes the window thread, whose wait may look at the job.
struct TDropped {
  std::vector<TBitmap> Pictures;
  std::vector<TBudgetShare> Shares;
  // A picture waiting in the event for its turn goes, and its share of the budget with it.
  void Take(TFileEvent& Event) {
    auto* deferred = std::get_if<TDeferredEvent>(&Event);
    if (deferred == nullptr) return;
    Pictures.push_back(std::move(deferred->Picture));
    Shares.push_back(std::move(deferred->Held));
  }
};

}  // namespace

TFileIdentity IdentityOf(const std::string& Path) {
  struct stat status {};
  TFileIdentity identity;
  if (::stat(Path.c_str(), &status) != 0) return identity;
  identity.Exists = true;
  identity.Device = status.st_dev;
  identity.Inode = status.st_ino;
  identity.Size = status.st_size;
  identity.ModifiedNs = Nanoseconds(status.st_mtim);
  identity.ChangedNs = Nanoseconds(status.st_ctim);
  return identity;
}

TDecodedFields TDecodedFields::Of(const TProcInfo& Info) {
  return {Info.OriginalTime, Info.ModelName, Info.Orient, Info.Grayscale};
}

void TDecodedFields::CopyTo(TProcInfo& Info) const {
  Info.OriginalTime = OriginalTime;
  Info.ModelName = ModelName;
  Info.Orient = Orient;
  Info.Grayscale = Grayscale;
}

// Records what the steps show and ask; a poll goes on unless the job was stopped. Once
// the output size is known the share of the budget grows for the chain's steps, or the
// steps stop there for the window thread to go on. Any thread of the job's steps.
class TFileJob::TJobTrace final : public IStepTrace {
 public:
  TJobTrace(TFileJob& Job, const TBitmap& Picture, TBudgetShare& Held) : job_(Job), picture_(Picture), held_(Held) {}
  void Situation(const std::string& Text) override { job_.Push(TSituationEvent{Text}); }
  bool Poll() override {
    job_.Push(TPollEvent{});
    return !job_.stopping_;
  }
  void TrimRejected() override { trimRejected_ = true; }
  bool Sized(int32_t Width, int32_t Height) override {
    job_.Push(TSizedEvent{Width, Height});
    const uint64_t bytes = ChainBytes(*job_.settings_, picture_, job_.info_);
    if (held_.TryResize(bytes)) return true;
    chainBytes_ = bytes;
    return false;
  }
  bool TrimWasRejected() const { return trimRejected_; }
  // The chain's need that the budget could not meet.
  std::optional<uint64_t> ChainBytesBeyond() const { return chainBytes_; }

 private:
  TFileJob& job_;
  const TBitmap& picture_;
  TBudgetShare& held_;
  bool trimRejected_ = false;
  std::optional<uint64_t> chainBytes_;
};

TFileJob::TFileJob(const TSettings& Settings, const TProcInfo& Info, int32_t Index,
                   std::shared_ptr<TMemoryBudget> Budget)
    : settings_(Settings.Snapshot()), info_(Info), index_(Index), budget_(std::move(Budget)) {}

// A cancelled job keeps no picture for a turn that never comes; the check is under the
// lock that Cancel takes, so no hand-over slips past it.
void TFileJob::Push(TFileEvent Event) {
  TDropped dropped;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) dropped.Take(Event);
    events_.push_back(std::move(Event));
  }
  WakeWindowThread();
}

// The picture handed over with what it holds of the budget, which counts it until the
// window thread takes it; a cancelled job hands nothing over.
TFileEvent TFileJob::HandOver(TDeferredEvent::TStage Stage, uint64_t Bytes, TBitmap& Picture, TBudgetShare& Held) {
  if (cancelled_) return TStoppedEvent{};
  TDeferredEvent deferred = Deferred(Stage, Bytes);
  Held.Hold(WorkingBytes(*settings_, Picture));
  deferred.Picture = std::move(Picture);
  deferred.Held = std::move(Held);
  return deferred;
}

// Every report is recorded, also ahead of the file's turn, to be shown when it comes.
void TFileJob::Report(int32_t Progress) {
  if (stopping_) throw TStopped{};
  if (throttle_.Passes(Progress, TickCount())) Push(TProgressEvent{Progress});
}

void TFileJob::Run() {
  TFileEvent last = TStoppedEvent{};
  if (!stopping_) {
    try {
      last = Work();
    } catch (...) {
      last = FailureEvent(std::current_exception());
    }
  }
  Push(std::move(last));  // should even this fail, the task's waiter meets the error
}

// Returns the job's last event. The budget is reserved from the file's header before the
// decode, when the header tells the size, and after it otherwise.
TFileEvent TFileJob::Work() {
  const TChildAbortCheck stopped([this] { return stopping_ || cancelled_; });
  ReadFileRecord(info_);
  TBudgetShare held(*budget_);
  const std::optional<uint64_t> decodeBytes = DecodeEstimate(*settings_, info_.Name);
  if (decodeBytes && !held.TryResize(*decodeBytes)) return Deferred(TDeferredEvent::dsNothingDone, *decodeBytes);
  TBitmap bitmap;
  TJobTrace trace(*this, bitmap, held);
  const TProgressProc progress = [this](int32_t value) { Report(value); };
  TFileWork work{*settings_, trace, progress, info_, bitmap};
  TReadEvent read;
  const int64_t readStart = CoarseNowNs();
  read.Identity = IdentityOf(info_.Name);
  try {
    DecodeFile(work, read.Reason);
  } catch (...) {
    read.Error = std::current_exception();
  }
  // A file changed within the clock tick of the read could change again unseen.
  read.UnchangedWhileRead = IdentityOf(info_.Name) == read.Identity && read.Identity.ChangedNs < readStart;
  read.Fields = TDecodedFields::Of(info_);
  if (read.Error) return IsOutOfMemory(read.Error) ? TFileEvent{OutOfMemoryEvent()} : TFileEvent{std::move(read)};
  Push(std::move(read));
  const uint64_t working = WorkingBytes(*settings_, bitmap);
  if (!held.TryResize(working)) return HandOver(TDeferredEvent::dsDecoded, working, bitmap, held);
  return PictureSteps(work, trace, held);
}

TFileEvent TFileJob::PictureSteps(TFileWork& Work, TJobTrace& Trace, TBudgetShare& Held) {
  try {
    if (RunPictureSteps(Work)) {
      if (cancelled_) return TStoppedEvent{};
      return FinishOutput(Work.Bitmap, Held);
    }
    if (const std::optional<uint64_t> chainBytes = Trace.ChainBytesBeyond())
      return HandOver(TDeferredEvent::dsSized, *chainBytes, Work.Bitmap, Held);
    return TStoppedEvent{Trace.TrimWasRejected()};
  } catch (const TStopped&) {
    Trace.Poll();  // the poll after the step that was cut short
    return TStoppedEvent{};
  } catch (const EWriteAbandoned&) {
    Trace.Poll();
    return TStoppedEvent{};
  } catch (...) {
    return FailureEvent(std::current_exception());
  }
}

// The share grows for what the output's reduction and writer hold before they run; when
// that does not fit, the finished picture is handed over. A name that cannot be made is left
// for the window thread to meet at its own place.
TFileEvent TFileJob::FinishOutput(TBitmap& Bitmap, TBudgetShare& Held) {
  std::string name;
  try {
    name = ExpandFilePattern(settings_->FilePattern(), info_, index_, *settings_);
  } catch (...) {
    if (IsOutOfMemory(std::current_exception())) throw;
    return TFinishedEvent{info_.Grayscale, std::nullopt};
  }
  const uint64_t bytes = OutputWorkBytes(*settings_, Bitmap, name, info_.Grayscale);
  if (!Held.TryResize(bytes)) {
    TFileEvent event = HandOver(TDeferredEvent::dsChained, bytes, Bitmap, Held);
    if (auto* deferred = std::get_if<TDeferredEvent>(&event)) deferred->Grayscale = info_.Grayscale;
    return event;
  }
  return TFinishedEvent{info_.Grayscale, PrepareOutput(Bitmap, std::move(name))};
}

// Any failure but running out of memory is left for the window thread to meet again at its
// own place.
std::optional<TPreparedOutput> TFileJob::PrepareOutput(TBitmap& Bitmap, std::string Name) {
  TSaveOptions options = SaveOptionsOf(*settings_, info_.Grayscale);
  // Recorded like a step's reports; a stop abandons the write at its next band.
  options.Progress = [this](int32_t Percent) {
    if (stopping_) return false;
    if (throttle_.Passes(Percent, TickCount())) Push(TProgressEvent{Percent});
    return true;
  };
  try {
    TPreparedOutput output{ExtractFileExt(Name), {}};
    ReduceForExtension(Bitmap, Name);
    output.Encoded = EncodeImage(Name, Bitmap, options);
    return output;
  } catch (const EWriteAbandoned&) {
    throw;
  } catch (...) {
    if (IsOutOfMemory(std::current_exception())) throw;
    return std::nullopt;
  }
}

bool TFileJob::NextEvent(TFileEvent& Event) {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return false;
  Event = std::move(events_.front());
  events_.pop_front();
  return true;
}

void TFileJob::Stop() { stopping_ = true; }

void TFileJob::Cancel() {
  stopping_ = true;
  TDropped dropped;
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  for (TFileEvent& event : events_) dropped.Take(event);
}

bool TFileJob::HeldBackBefore(uint64_t Limit) const {
  std::lock_guard lock(mutex_);
  if (events_.size() != 1) return false;
  const auto* deferred = std::get_if<TDeferredEvent>(&events_.front());
  return deferred != nullptr && deferred->Stage == TDeferredEvent::dsNothingDone && !deferred->OutOfMemory &&
         deferred->Bytes <= Limit;
}

void TFileJob::DropHeldPicture() {
  TDropped dropped;
  std::lock_guard lock(mutex_);
  for (TFileEvent& event : events_) dropped.Take(event);
}

}  // namespace kestrune
