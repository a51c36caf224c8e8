#include "batch/FilesAhead.h"

#include <algorithm>
#include <exception>
#include <functional>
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
#include "platform/ReusedMemory.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

// Shows nothing and never stops; window thread.
class TSilentTrace final : public IStepTrace {
 public:
  explicit TSilentTrace(bool ThroughChain) : throughChain_(ThroughChain) {}
  void Situation(const std::string&) override {}
  bool Poll() override { return true; }
  void TrimRejected() override {}
  bool Sized(int32_t, int32_t) override { return throughChain_; }

 private:
  const bool throughChain_;
};

enum TRemake { rmDecoded, rmSized, rmFinished };

// The picture of the current file made again as far as Upto, showing nothing: its read
// still holds, so it comes out as the job made it; false when its steps stop.
bool MakePictureAgain(TRunState& State, TRemake Upto) {
  TSilentTrace trace(Upto == rmFinished);
  const TProgressProc none = [](int32_t) {};
  TProcInfo info = State.Info;
  ReadFileRecord(info);
  TFileWork work{State.Settings, trace, none, info, State.Bitmap};
  std::string reason;
  DecodeFile(work, reason);
  if (Upto == rmDecoded) return true;
  return RunPictureSteps(work) || Upto == rmSized;
}

// False when the output was to be made again and its steps stopped.
bool CommitOutput(TRunState& State, std::optional<TPreparedOutput>& Prepared) {
  StartOutput(State);
  NameOutput(State);
  if (Prepared && ExtractFileExt(State.LastOutputName) == Prepared->Ext) {
    State.LastOutputName = PlainExtensionName(State.LastOutputName);
    PlaceOutput(State, [&Prepared](const std::string& Name, const TSaveOptions& Options) {
      return CommitEncoded(Name, Prepared->Encoded, Options);
    });
    return true;
  }
  if (!MakePictureAgain(State, rmFinished)) return false;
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
  std::optional<bool> operator()(TDeferredEvent& Deferred) const { return Ahead.RunDeferred(Deferred); }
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
  std::optional<bool> operator()(TFinishedEvent& Finished) const {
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
  // A file held back before its decode while the budget was full gets another start.
  for (TSlot& slot : slots_)
    if (slot.Index > Index && slot.Task.Done() && slot.Job->HeldBackBefore(budget_->Limit())) slot = StartJob(slot.Index);
  const int32_t end = std::min(Index + depth_, state_.Count());
  for (next_ = std::max(next_, Index); next_ < end; ++next_) slots_.push_back(StartJob(next_));
  return slots_.front();
}

TFilesAhead::TSlot TFilesAhead::StartJob(int32_t Index) {
  TProcInfo info;
  info.Order = Index;
  info.Name = ExpandFileName(state_.FileList[static_cast<size_t>(Index)]);
  auto job = std::make_shared<TFileJob>(state_.Settings, info, Index, budget_);
  return {Index, job, StartPoolTask([job] { job->Run(); })};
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
bool TFilesAhead::WaitUntil(TReady Ready, TOnAbort OnAbort) {
  for (bool stopped = false;;) {
    ProcessMessages();
    if (Ready()) return !stopped;
    if (!stopped && state_.Host.PeekAbortRequire()) {
      StopWork();
      stopped = true;
      if (OnAbort == oaLeave) return false;
    }
    WaitForMessages();
  }
}

TFileEvent TFilesAhead::NextEventOf(TSlot& Slot) {
  TFileEvent event;
  bool taken = false;
  // A stopped job ends at its next check, where one file at a time would poll.
  WaitUntil([&] { return (taken = Slot.Job->NextEvent(event)) || Slot.Task.Done(); }, oaWaitForTheStop);
  if (taken || Slot.Job->NextEvent(event)) return event;
  Slot.Task.Wait();  // raises what the work threw
  throw EKestruneError("The work on the file ended without its result");
}

bool TFilesAhead::RunDeferred(TDeferredEvent& Deferred) {
  Deferred.Held = TBudgetShare();  // the file that the window thread does is the one beyond
  const auto goOn = [this, &Deferred] { return GoOnFrom(Deferred); };
  if (Deferred.OutOfMemory) return RunAlone(goOn, true);
  if (Deferred.Bytes > budget_->Limit()) return RunAlone(goOn, false);
  return goOn();
}

bool TFilesAhead::GoOnFrom(TDeferredEvent& Deferred) {
  const TDeferredEvent::TStage stage = Deferred.Stage;
  if (stage == TDeferredEvent::dsNothingDone) return FinishFile(state_);
  const TRemake upto = stage == TDeferredEvent::dsDecoded ? rmDecoded : stage == TDeferredEvent::dsSized ? rmSized : rmFinished;
  if (!Deferred.Picture.Empty()) state_.Bitmap = std::move(Deferred.Picture);
  else if (!MakePictureAgain(state_, upto)) return false;  // dropped for a file alone
  if (stage == TDeferredEvent::dsChained) {
    state_.Info.Grayscale = Deferred.Grayscale;
  } else {
    TWindowTrace trace(state_);
    TFileWork work = WindowWork(state_, trace);
    if (!(upto == rmDecoded ? RunPictureSteps(work) : RunFilterChain(work))) return false;
  }
  WriteOutput(state_);
  return true;
}

bool TFilesAhead::RunAlone(const std::function<bool()>& Work, bool MemoryShort) {
  triedAlone_ = state_.Index;
  budget_->SetAlone(true);
  struct TAloneEnd {
    TMemoryBudget& Budget;
    ~TAloneEnd() { Budget.SetAlone(false); }
  } aloneEnd{*budget_};
  if (!WaitForIdleBudget()) return false;
  if (MemoryShort) ReleaseIdleMemory();
  return Work();
}

// The files ahead drop the pictures that they handed over for their turn, and those at
// work end theirs (a cancelled job holds none, the current file's own included); each
// release and each event wakes the wait. False when the user asked to stop meanwhile.
bool TFilesAhead::WaitForIdleBudget() {
  return WaitUntil(
      [this] {
        for (TSlot& slot : slots_) slot.Job->DropHeldPicture();
        return budget_->Idle();
      },
      oaLeave);
}

bool TFilesAhead::FinishCurrentFile() {
  try {
    return CarryCurrentFile();
  } catch (...) {
    // The memory that the files ahead held may have been what was missing; once alone,
    // nothing else was.
    if (triedAlone_ == state_.Index || !IsOutOfMemory(std::current_exception())) throw;
  }
  state_.Bitmap = TBitmap();
  for (TSlot& slot : slots_)
    if (slot.Index == state_.Index) slot.Job->Cancel();  // done here from the start
  return RunAlone([this] { return FinishFile(state_); }, true);
}

bool TFilesAhead::CarryCurrentFile() {
  TSlot& slot = SlotFor(state_.Index);
  // Work that no thread has begun (every worker busy, or none at all) is done here.
  if (slot.Task.Withdraw()) return FinishFile(state_);
  const TFileIdentity identity = IdentityOf(state_.Info.Name);
  TFileEvent event = NextEventOf(slot);
  if (auto* deferred = std::get_if<TDeferredEvent>(&event)) return RunDeferred(*deferred);  // before its read
  // A read that no longer holds, or work that failed before its read, is done again here.
  if (const auto* read = std::get_if<TReadEvent>(&event); !read || !ReadHolds(*read, identity)) {
    slot.Job->Cancel();
    return FinishFile(state_);
  }
  for (const TReplay replay{*this, state_};; event = NextEventOf(slot))
    if (const std::optional<bool> end = std::visit(replay, event)) return *end;
}

}  // namespace kestrune
