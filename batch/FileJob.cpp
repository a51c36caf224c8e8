#include "batch/FileJob.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "batch/FilePattern.h"
#include "batch/FileWork.h"
#include "batch/OutputStep.h"
#include "batch/PathNames.h"
#include "batch/Progress.h"
#include "platform/MessagePump.h"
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

std::atomic<uint64_t> BudgetOverride{0};

// A picture as it is processed: itself and the destination of the pass that replaces it.
uint64_t WorkingBytes(const TBitmap& Bitmap) {
  return 2 * static_cast<uint64_t>(Bitmap.RowBytes()) * static_cast<uint64_t>(Bitmap.Height());
}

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

bool TMemoryBudget::TryReserve(uint64_t Bytes) {
  std::lock_guard lock(mutex_);
  if (alone_ || Bytes > limit_ - std::min(used_, limit_)) return false;
  used_ += Bytes;
  return true;
}

void TMemoryBudget::Release(uint64_t Bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= Bytes;
  }
  WakeWindowThread();
}

void TMemoryBudget::SetAlone(bool Alone) {
  std::lock_guard lock(mutex_);
  alone_ = Alone;
}

bool TMemoryBudget::Idle() const {
  std::lock_guard lock(mutex_);
  return used_ == 0;
}

uint64_t PictureBudget() {
  if (const uint64_t bytes = BudgetOverride.load()) return bytes;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  const uint64_t physical = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
  return std::min<uint64_t>(uint64_t{1} << 30, physical / 4);
}

void SetPictureBudget(uint64_t Bytes) { BudgetOverride.store(Bytes); }

TDecodedFields TDecodedFields::Of(const TProcInfo& Info) {
  return {Info.OriginalTime, Info.ModelName, Info.Orient, Info.Grayscale};
}

void TDecodedFields::CopyTo(TProcInfo& Info) const {
  Info.OriginalTime = OriginalTime;
  Info.ModelName = ModelName;
  Info.Orient = Orient;
  Info.Grayscale = Grayscale;
}

// Records what the steps show and ask; a poll goes on unless the job was stopped. Any
// thread of the job's steps.
class TFileJob::TJobTrace final : public IStepTrace {
 public:
  explicit TJobTrace(TFileJob& Job) : job_(Job) {}
  void Situation(const std::string& Text) override { job_.Push(TSituationEvent{Text}); }
  bool Poll() override {
    job_.Push(TPollEvent{});
    return !job_.stopping_;
  }
  void TrimRejected() override { trimRejected_ = true; }
  void Sized(int32_t Width, int32_t Height) override { job_.Push(TSizedEvent{Width, Height}); }
  bool TrimWasRejected() const { return trimRejected_; }

 private:
  TFileJob& job_;
  bool trimRejected_ = false;
};

TFileJob::TFileJob(const TSettings& Settings, const TProcInfo& Info, int32_t Index,
                   std::shared_ptr<TMemoryBudget> Budget)
    : settings_(Settings.Snapshot()), info_(Info), index_(Index), budget_(std::move(Budget)) {}

void TFileJob::Push(TFileEvent Event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(Event));
  }
  WakeWindowThread();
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
      last = TFailedEvent{std::current_exception()};
    }
  }
  Push(std::move(last));  // should even this fail, the task's waiter meets the error
}

// Returns the job's last event.
TFileEvent TFileJob::Work() {
  TJobTrace trace(*this);
  const TProgressProc progress = [this](int32_t value) { Report(value); };
  TBitmap bitmap;
  TFileWork work{*settings_, trace, progress, info_, bitmap};
  ReadFileRecord(info_);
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
  if (read.Error) return read;
  Push(std::move(read));
  const uint64_t bytes = WorkingBytes(bitmap);
  if (!budget_->TryReserve(bytes)) return TDeferredEvent{bytes};
  struct TReservation {
    TMemoryBudget& Budget;
    const uint64_t Bytes;
    ~TReservation() { Budget.Release(Bytes); }
  } const reservation{*budget_, bytes};
  TFileEvent last = PictureSteps(work, trace);
  bitmap = TBitmap();  // before its reservation ends
  return last;
}

TFileEvent TFileJob::PictureSteps(TFileWork& Work, TJobTrace& Trace) {
  try {
    if (!RunPictureSteps(Work)) return TStoppedEvent{Trace.TrimWasRejected()};
    if (cancelled_) return TStoppedEvent{};
    return TFinishedEvent{info_.Grayscale, PrepareOutput(Work.Bitmap)};
  } catch (const TStopped&) {
    Trace.Poll();  // the poll after the step that was cut short
    return TStoppedEvent{};
  } catch (...) {
    return TFailedEvent{std::current_exception()};
  }
}

// Any failure here is left for the window thread to meet again at its own place.
std::optional<TPreparedOutput> TFileJob::PrepareOutput(TBitmap& Bitmap) const {
  try {
    std::string name = ExpandFilePattern(settings_->FilePattern(), info_, index_, *settings_);
    TPreparedOutput output{ExtractFileExt(name), {}};
    ReduceForExtension(Bitmap, name);
    output.Encoded = EncodeImage(name, Bitmap, SaveOptionsOf(*settings_, info_.Grayscale));
    return output;
  } catch (...) {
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
  cancelled_ = true;
  stopping_ = true;
}

}  // namespace kestrune
