#include "batch/FileJob.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "batch/FilePattern.h"
#include "batch/FileWork.h"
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
  std::lock_guard lock(mutex_);
  used_ -= Bytes;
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

// Records what the steps show and ask; a poll goes on unless the job was cancelled.
class TFileJob::TTrace : public IStepTrace {
 public:
  explicit TTrace(TFileJob& Job) : job_(Job) {}
  void Situation(const std::string& Text) override {
    TFileEvent event = job_.Event(TFileEvent::feSituation);
    event.Text = Text;
    job_.Push(std::move(event));
  }
  bool Poll() override {
    job_.Push(job_.Event(TFileEvent::fePoll));
    std::lock_guard lock(job_.mutex_);
    return !job_.cancelled_;
  }
  void TrimRejected() override { job_.Push(job_.Event(TFileEvent::feTrimRejected)); }

 private:
  TFileJob& job_;
};

TFileJob::TFileJob(const TSettings& Settings, const TProcInfo& Info, int32_t Index, TMemoryBudget& Budget)
    : settings_(Settings.Snapshot()), info_(Info), index_(Index), budget_(Budget) {}

TFileEvent TFileJob::Event(TFileEvent::TKind Kind) const {
  TFileEvent event;
  event.Kind = Kind;
  event.Info = info_;
  return event;
}

void TFileJob::Push(TFileEvent Event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(Event));
  }
  WakeWindowThread();
}

void TFileJob::Report(int32_t Progress) {
  const uint32_t now = TickCount();
  {
    std::lock_guard lock(mutex_);
    if (!followed_ || (Progress != 0 && now - lastReport_ < 200)) return;
    lastReport_ = now;
  }
  TFileEvent event = Event(TFileEvent::feProgress);
  event.Value = Progress;
  Push(std::move(event));
}

void TFileJob::Run() {
  TTrace trace(*this);
  if (!Cancelled()) Work(trace);
}

bool TFileJob::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void TFileJob::Work(TTrace& Trace) {
  const TProgressProc progress = [this](int32_t value) { Report(value); };
  TBitmap bitmap;
  TFileWork work{*settings_, Trace, progress, info_, bitmap};
  ReadFileRecord(info_);
  TFileEvent read = Event(TFileEvent::feRead);
  const int64_t readStart = CoarseNowNs();
  read.Identity = IdentityOf(info_.Name);
  try {
    DecodeFile(work, read.Text);
  } catch (...) {
    read.Error = std::current_exception();
  }
  // A file changed within the clock tick of the read could change again unseen.
  read.Steady = IdentityOf(info_.Name) == read.Identity && read.Identity.ChangedNs < readStart;
  read.Info = info_;
  const bool decoded = !read.Error;
  Push(std::move(read));
  if (!decoded) return;
  const uint64_t bytes = WorkingBytes(bitmap);
  if (!budget_.TryReserve(bytes)) {
    TFileEvent deferred = Event(TFileEvent::feDeferred);
    deferred.Bytes = bytes;
    return Push(std::move(deferred));
  }
  // A stop (a rejected trim, a cancelled poll) leaves nothing more to record.
  std::optional<TFileEvent> last;
  try {
    if (Trace.Poll() && RunGeometry(work)) {
      TFileEvent sized = Event(TFileEvent::feSized);
      sized.Width = bitmap.Width();
      sized.Height = bitmap.Height();
      Push(std::move(sized));
      ComputeOutputSize(*settings_, info_, bitmap.Width(), bitmap.Height());
      if (RunFilterChain(work)) {
        PrepareOutput(bitmap);
        last = Event(TFileEvent::feFinished);
      }
    }
  } catch (...) {
    last = Event(TFileEvent::feFailed);
    last->Error = std::current_exception();
  }
  bitmap = TBitmap();
  budget_.Release(bytes);
  if (last) Push(std::move(*last));
}

// Any failure here is left for the window thread to meet again at its own place.
void TFileJob::PrepareOutput(TBitmap& Bitmap) {
  try {
    std::string name = ExpandFilePattern(settings_->FilePattern(), info_, index_, *settings_);
    ext_ = ExtractFileExt(name);
    ReduceForExtension(Bitmap, name);
    encoded_ = EncodeImage(name, Bitmap, SaveOptionsOf(*settings_, info_.Grayscale));
    prepared_ = true;
  } catch (...) {
    prepared_ = false;
  }
}

bool TFileJob::NextEvent(TFileEvent& Event) {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return false;
  Event = std::move(events_.front());
  events_.pop_front();
  return true;
}

void TFileJob::Follow() {
  std::lock_guard lock(mutex_);
  followed_ = true;
}

void TFileJob::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

}  // namespace kestrune
