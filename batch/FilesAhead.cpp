#include "batch/FilesAhead.h"

#include <algorithm>
#include <optional>
#include <variant>
#include <utility>

#include "batch/BatchHost.h"
#include "batch/BatchRun.h"
#include "batch/FileSteps.h"
#include "batch/FileWork.h"
#include "batch/OutputStep.h"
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

class TSilentTrace final : public IStepTrace {
 public:
  void Situation(const std::string&) override {}
  bool Poll() override { return true; }
  void TrimRejected() override {}
  void Sized(int32_t, int32_t) override {}
};

// The picture of the current file made again, showing nothing: its read still holds, so
// it comes out as the worker made it; false when its steps stop.
bool MakePictureAgain(TRunState& State) {
  TSilentTrace trace;
  const TProgressProc none = [](int32_t) {};
  TProcInfo info = State.Info;
  ReadFileRecord(info);
  TFileWork work{State.Settings, trace, none, info, State.Bitmap};
  std::string reason;
  DecodeFile(work, reason);
  return RunPictureSteps(work);
}

// False when the output was to be made again and its steps stopped.
bool CommitOutput(TRunState& State, const std::optional<TPreparedOutput>& Prepared) {
  StartOutput(State);
  NameOutput(State);
  if (Prepared && ExtractFileExt(State.LastOutputName) == Prepared->Ext) {
    State.LastOutputName = PlainExtensionName(State.LastOutputName);
    PlaceOutput(State, [&Prepared](const std::string& Name, const TSaveOptions& Options) {
      return SaveEncoded(Name, Prepared->Encoded, Options);
    });
    return true;
  }
  if (!MakePictureAgain(State)) return false;
  WritePicture(State);
  return true;
}

bool ReadHolds(const TReadEvent& Read, const TFileIdentity& Now) {
  return Read.UnchangedWhileRead && Read.Identity == Now;
}

}  // namespace

// Each event of the current file shown on the window thread as if the window had done
// the step; a result when the file ends with it.
struct TFilesAhead::TReplay {
  TFilesAhead& Ahead;
  TRunState& State;

  std::optional<bool> operator()(const TReadEvent& Read) const {
    Read.Fields.CopyTo(State.Info);
    if (!Read.Error) return std::nullopt;
    LogDecodeReason(Read.Reason);
    std::rethrow_exception(Read.Error);
  }
  std::optional<bool> operator()(const TDeferredEvent& Deferred) const { return Ahead.RunDeferred(Deferred.Bytes); }
  std::optional<bool> operator()(const TSituationEvent& Situation) const {
    ShowSituation(State, Situation.Text);
    return std::nullopt;
  }
  std::optional<bool> operator()(const TProgressEvent& Progress) const {
    State.Progress(Progress.Value);
    return std::nullopt;
  }
  std::optional<bool> operator()(const TPollEvent&) const {
    if (AbortRequested(State.Host)) return false;
    return std::nullopt;
  }
  std::optional<bool> operator()(const TSizedEvent& Sized) const {
    ComputeOutputSize(State.Settings, State.Info, Sized.Width, Sized.Height);
    return std::nullopt;
  }
  std::optional<bool> operator()(const TStoppedEvent& Stopped) const {
    if (Stopped.TrimRejected) State.Host.ShowTrimRectError();
    return false;
  }
  std::optional<bool> operator()(const TFailedEvent& Failed) const { std::rethrow_exception(Failed.Error); }
  std::optional<bool> operator()(const TFinishedEvent& Finished) const {
    State.Info.Grayscale = Finished.Grayscale;
    return CommitOutput(State, Finished.Output);
  }
};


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
  if (Bytes <= budget_.Limit()) return kestrune::FinishFile(state_);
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
  return kestrune::FinishFile(state_);
}

bool TFilesAhead::FinishFile() {
  TFileJob& job = JobFor(state_.Index);
  const TFileIdentity identity = IdentityOf(state_.Info.Name);
  TFileEvent event = NextEventOf(job);
  if (const auto* read = std::get_if<TReadEvent>(&event); read && !ReadHolds(*read, identity)) {
    job.Cancel();
    return kestrune::FinishFile(state_);  // read again, as it is now
  }
  job.BecomeCurrent();
  for (const TReplay replay{*this, state_};; event = NextEventOf(job))
    if (const std::optional<bool> end = std::visit(replay, event)) return *end;
}

}  // namespace kestrune
