#include "batch/FilesAhead.h"

#include <algorithm>
#include <utility>

#include "batch/BatchHost.h"
#include "batch/BatchRun.h"
#include "batch/FileSteps.h"
#include "batch/FileWork.h"
#include "batch/PathNames.h"
#include "batch/RunState.h"
#include "platform/MessagePump.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

// Waits, letting window messages through, for the job's next event.
TFileEvent NextEventOf(TFileJob& Job) {
  TFileEvent event;
  while (!Job.NextEvent(event)) {
    ProcessMessages();
    if (Job.NextEvent(event)) break;
    WaitForMessages();
  }
  return event;
}

// The record fields that the file's own steps fill.
void TakeOwnFields(TProcInfo& Info, const TProcInfo& From) {
  Info.OriginalTime = From.OriginalTime;
  Info.ModelName = From.ModelName;
  Info.Orient = From.Orient;
  Info.Grayscale = From.Grayscale;
}

class TSilentTrace : public IStepTrace {
 public:
  void Situation(const std::string&) override {}
  bool Poll() override { return true; }
  void TrimRejected() override {}
};

// The picture of the current file made again, showing nothing: its read still holds, so
// it comes out as the worker made it.
void MakePictureAgain(TRunState& State) {
  TSilentTrace trace;
  const TProgressProc none = [](int32_t) {};
  TProcInfo info = State.Info;
  ReadFileRecord(info);
  TFileWork work{State.Settings, trace, none, info, State.Bitmap};
  std::string reason;
  DecodeFile(work, reason);
  RunGeometry(work);
  ComputeOutputSize(State.Settings, info, State.Bitmap.Width(), State.Bitmap.Height());
  RunFilterChain(work);
}

void CommitOutput(TRunState& State, const TFileJob& Job) {
  StartOutput(State);
  NameOutput(State);
  if (Job.Prepared() && ExtractFileExt(State.LastOutputName) == Job.Ext()) {
    State.LastOutputName = PlainExtensionName(State.LastOutputName);
    PlaceOutput(State, [&Job](const std::string& Name, const TSaveOptions& Options) {
      return SaveEncoded(Name, Job.Encoded(), Options);
    });
    return;
  }
  MakePictureAgain(State);
  WritePicture(State);
}

}  // namespace

bool FilesOverlap(const TRunState& State) { return ThreadCount() > 1 && State.Settings.FilePattern() != "*"; }

TFilesAhead::TFilesAhead(TRunState& State, int32_t Depth)
    : state_(State), depth_(std::max(Depth, 1)), budget_(PictureBudget()) {}

TFilesAhead::~TFilesAhead() {
  for (TSlot& slot : slots_) slot.Job->Cancel();
  slots_.clear();
}

TFileJob& TFilesAhead::JobFor(int32_t Index) {
  while (!slots_.empty() && slots_.front().Index < Index) {
    slots_.front().Job->Cancel();
    slots_.pop_front();
  }
  const int32_t end = std::min(Index + depth_, state_.Count());
  for (next_ = std::max(next_, Index); next_ < end; ++next_) {
    TProcInfo info;
    info.Order = next_;
    info.Name = ExpandFileName(state_.FileList[static_cast<size_t>(next_)]);
    auto job = std::make_unique<TFileJob>(state_.Settings, info, next_, budget_);
    TFileJob* work = job.get();
    slots_.push_back({next_, std::move(job), StartPoolTask([work] { work->Run(); })});
  }
  return *slots_.front().Job;
}

bool TFilesAhead::RunDeferred(uint64_t Bytes) {
  if (Bytes <= budget_.Limit()) return FinishFile(state_);
  // Beyond the budget: the picture runs alone, once the workers' pictures are gone.
  budget_.SetAlone(true);
  struct TAloneEnd {
    TMemoryBudget& Budget;
    ~TAloneEnd() { Budget.SetAlone(false); }
  } aloneEnd{budget_};
  while (!budget_.Idle()) {
    ProcessMessages();
    if (budget_.Idle()) break;
    WaitForMessages();
  }
  return FinishFile(state_);
}

bool TFilesAhead::CarryFile() {
  TFileJob& job = JobFor(state_.Index);
  TProcInfo& info = state_.Info;
  const TFileIdentity identity = IdentityOf(info.Name);
  TFileEvent event = NextEventOf(job);
  if (!event.Steady || !(event.Identity == identity)) {
    job.Cancel();
    return FinishFile(state_);  // read again, as it is now
  }
  job.Follow();
  for (;; event = NextEventOf(job)) {
    TakeOwnFields(info, event.Info);
    switch (event.Kind) {
      case TFileEvent::feRead:
        if (!event.Error) break;
        LogDecodeReason(event.Text);
        std::rethrow_exception(event.Error);
      case TFileEvent::feDeferred: return RunDeferred(event.Bytes);
      case TFileEvent::feSituation: ShowSituation(state_, event.Text); break;
      case TFileEvent::feProgress: state_.Progress(event.Value); break;
      case TFileEvent::fePoll:
        if (AbortRequested(state_.Host)) return false;
        break;
      case TFileEvent::feTrimRejected: state_.Host.ShowTrimRectError(); return false;
      case TFileEvent::feSized: ComputeOutputSize(state_.Settings, info, event.Width, event.Height); break;
      case TFileEvent::feFailed: std::rethrow_exception(event.Error);
      case TFileEvent::feFinished: CommitOutput(state_, job); return true;
    }
  }
}

}  // namespace kestrune
