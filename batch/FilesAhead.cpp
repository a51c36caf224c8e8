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
#include "platform/Errors.h"
#include "platform/MessagePump.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

// Shows nothing and never stops; window thread.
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
    : state_(State), depth_(std::max(Depth, 1)), budget_(std::make_shared<TMemoryBudget>(PictureBudget())) {}

TFilesAhead::~TFilesAhead() {
  for (TSlot& slot : slots_) Drop(slot);
}

// Its work no longer matters: it ends in the background, writing nothing.
void TFilesAhead::Drop(TSlot& Slot) {
  Slot.Job->Cancel();
  Slot.Task.Detach();
}

TFilesAhead::TSlot& TFilesAhead::SlotFor(int32_t Index) {
  while (!slots_.empty() && slots_.front().Index < Index) {
    Drop(slots_.front());
    slots_.pop_front();
  }
  const int32_t end = std::min(Index + depth_, state_.Count());
  for (next_ = std::max(next_, Index); next_ < end; ++next_) {
    TProcInfo info;
    info.Order = next_;
    info.Name = ExpandFileName(state_.FileList[static_cast<size_t>(next_)]);
    auto job = std::make_shared<TFileJob>(state_.Settings, info, next_, budget_);
    slots_.push_back({next_, job, StartPoolTask([job] { job->Run(); })});
  }
  return slots_.front();
}

// The user asked to stop: the current file's work stops at its next check, the work for
// later files is thrown away.
void TFilesAhead::StopWork() {
  for (TSlot& slot : slots_) {
    if (slot.Index == state_.Index) slot.Job->Stop();
    else slot.Job->Cancel();
  }
}

template <class TReady>
void TFilesAhead::WaitUntil(TReady Ready) {
  for (;;) {
    ProcessMessages();
    if (Ready()) return;
    if (state_.Host.PeekAbortRequire()) StopWork();
    WaitForMessages();
  }
}

TFileEvent TFilesAhead::NextEventOf(TSlot& Slot) {
  TFileEvent event;
  bool taken = false;
  WaitUntil([&] { return (taken = Slot.Job->NextEvent(event)) || Slot.Task.Done(); });
  if (taken || Slot.Job->NextEvent(event)) return event;
  Slot.Task.Wait();  // raises what the work threw
  throw EKestruneError("The work on the file ended without its result");
}

bool TFilesAhead::RunDeferred(uint64_t Bytes) {
  if (Bytes <= budget_->Limit()) return kestrune::FinishFile(state_);
  // Beyond the budget: the picture runs alone, once the workers' pictures are gone.
  budget_->SetAlone(true);
  struct TAloneEnd {
    TMemoryBudget& Budget;
    ~TAloneEnd() { Budget.SetAlone(false); }
  } aloneEnd{*budget_};
  WaitUntil([this] { return budget_->Idle(); });
  return kestrune::FinishFile(state_);
}

bool TFilesAhead::FinishFile() {
  TSlot& slot = SlotFor(state_.Index);
  // Work that no thread has begun (every worker busy, or none at all) is done here.
  if (slot.Task.Withdraw()) return kestrune::FinishFile(state_);
  const TFileIdentity identity = IdentityOf(state_.Info.Name);
  TFileEvent event = NextEventOf(slot);
  // A read that no longer holds, or work that failed before its read, is done again here.
  if (const auto* read = std::get_if<TReadEvent>(&event); !read || !ReadHolds(*read, identity)) {
    slot.Job->Cancel();
    return kestrune::FinishFile(state_);
  }
  for (const TReplay replay{*this, state_};; event = NextEventOf(slot))
    if (const std::optional<bool> end = std::visit(replay, event)) return *end;
}

}  // namespace kestrune
