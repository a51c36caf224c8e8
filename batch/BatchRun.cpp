#include "batch/BatchRun.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <locale>
#include <optional>

#include "batch/BatchHost.h"
#include "batch/FileSteps.h"
#include "batch/FilesAhead.h"
#include "batch/HtmlIndex.h"
#include "batch/PathNames.h"
#include "batch/Progress.h"
#include "batch/RunCommand.h"
#include "batch/RunState.h"
#include "codecs/WriteProgress.h"
#include "platform/Format.h"
#include "platform/MessagePump.h"
#include "platform/Process.h"
#include "platform/ReusedMemory.h"
#include "settings/Logging.h"
#include "settings/Settings.h"
#include "settings/SizeExpression.h"

namespace kestrune {
namespace {

std::string Lowered(std::string Text) {
  for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

// Ascending, whole paths without regard to case, in the user's collation order.
void SortPaths(std::vector<std::string>& Paths) {
  std::locale locale = std::locale::classic();
  try {
    locale = std::locale("");
  } catch (const std::runtime_error&) {
  }
  const auto& collate = std::use_facet<std::collate<char>>(locale);
  std::stable_sort(Paths.begin(), Paths.end(), [&collate](const std::string& a, const std::string& b) {
    const std::string la = Lowered(a);
    const std::string lb = Lowered(b);
    return collate.compare(la.data(), la.data() + la.size(), lb.data(), lb.data() + lb.size()) < 0;
  });
}

struct TRunCounts {
  int32_t Converted = 0;
  int32_t Failed = 0;
};

// One file's steps, with the work that workers did ahead when there is any; false stops
// the run.
bool ProcessOneFile(TRunState& State, TFilesAhead* Ahead, TRunCounts& Counts) {
  BeginFile(State);
  if (!(Ahead != nullptr ? Ahead->FinishCurrentFile() : FinishFile(State))) return false;
  ++Counts.Converted;
  LogInfo(Format("Succeded: %s", {State.Info.Name}));
  return true;
}

// Errors of one file are logged and fail it, and the host is shown its log lines, the
// decoder's reason included; false stops the run.
bool GuardedFile(TRunState& State, TFilesAhead* Ahead, TRunCounts& Counts) {
  const TLogRecorder fileLines;
  try {
    return ProcessOneFile(State, Ahead, Counts);
  } catch (const EWriteAbandoned&) {
    return false;  // 中断 during the write: no file, and the run ends
  } catch (const std::exception& error) {
    ++Counts.Failed;
    LogWarn(error.what());
    LogInfo(Format("Failed: %s", {State.Info.Name}));
    State.Host.ReportFailedFile(fileLines.Lines());
    return State.Settings.ContinueOnError();
  }
}

// The elapsed time, and how many files failed; files that a stop or an abort left
// unbegun did not fail.
std::string RunStatus(uint32_t Elapsed, const TRunCounts& Counts) {
  std::string status = Format("%.2fs", {Elapsed / 1000.0});
  if (Counts.Failed > 0) status += Format("（%d 件失敗）", {Counts.Failed});
  return status;
}

TRunCounts RunFiles(TRunState& State) {
  IBatchHost& host = State.Host;
  // A helper process that the window thread waits for ends on 中断, and the window repaints
  // meanwhile. Not the abort poll after a step: the flag alone.
  const TChildAbortCheck abortCheck([&host] {
    ProcessMessages();
    return host.PeekAbortRequire();
  });
  const TSettings& settings = State.Settings;
  if (settings.StayOnTop()) host.SetStayOnTopStyle(false);
  if (!settings.MinimizedStart()) host.BringToFront();
  host.CenterProgressDialog();
  host.SetProcessingFile("");
  host.SetProcessSituation("");
  host.SetGlobalProgress(0);
  host.SetLocalProgress(0);
  if (!settings.MinimizedStart()) host.ShowProgressDialog();
  host.SetMainWindowEnabled(false);
  if (settings.HTMLGenerate()) AppendHtmlStart(State);
  LogInfo("*** START ***");
  TaskbarProgressBegin(State);
  const int32_t count = State.Count();
  TRunCounts counts;
  {
    std::optional<TFilesAhead> ahead;
    if (FilesOverlap(State)) ahead.emplace(State, ThreadCount());
    for (State.Index = 0; State.Index < count; ++State.Index) {
      const bool goOn = GuardedFile(State, ahead ? &*ahead : nullptr, counts);
      State.Bitmap = TBitmap();
      if (!goOn) break;
    }
  }
  ReleaseIdleMemory();  // kept for the files of this run only
  LogInfo("*** END ***");
  if (settings.HTMLGenerate()) WriteHtmlPage(State);
  return counts;
}

// Worker reports still queued must reach the host before the run lets go of it.
void RestoreWindow(TRunState& State) {
  ProcessMessages();
  TaskbarProgressEnd(State);
  if (State.Settings.StayOnTop()) State.Host.SetStayOnTopStyle(true);
  State.Host.HideProgressDialog();
  State.Host.SetMainWindowEnabled(true);
}

void PostRunAction(const TRunState& State) {
  if (!State.Settings.OpenFolder()) return;
  const std::string folder = ExtractFilePath(State.LastOutputName);
  const std::string command = State.Settings.PostExec();
  if (command.empty()) State.Host.OpenFolder(folder);
  else RunCommand(command, folder);
}

}  // namespace

bool SizeValuesValid(const IBatchHost& Host) {
  return EvaluateOrDefault(Host.WidthEditText(), -1) > 0 && EvaluateOrDefault(Host.HeightEditText(), -1) > 0;
}

bool AbortRequested(const IBatchHost& Host) {
  ProcessMessages();
  return Host.AbortRequire();
}

int32_t ProcessFiles(TSettings& Settings, std::vector<std::string>& FileList, IBatchHost& Host) {
  if (!SizeValuesValid(Host)) {
    Host.SetStatusView("値が不正です");
    return static_cast<int32_t>(FileList.size());
  }
  TRunState state(Settings, Host, FileList);
  state.StartTick = TickCount();
  state.HtmlTemplate = LoadHtmlTemplate(Settings);
  if (Settings.SortFileList()) SortPaths(FileList);
  TRunCounts counts;
  try {
    counts = RunFiles(state);
  } catch (...) {
    RestoreWindow(state);
    throw;
  }
  RestoreWindow(state);
  PostRunAction(state);
  Host.SetStatusView(RunStatus(TickCount() - state.StartTick, counts));
  return state.Count() - counts.Converted;
}

}  // namespace kestrune
