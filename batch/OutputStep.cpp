/*
 * Turns the finished picture into its output. For the pattern "*" the picture goes to the
 * clipboard; otherwise the pattern names the file, the picture is reduced for that name's
 * extension, and PlaceOutput writes it. PlaceOutput checks the name, optionally moves to a free
 * name, makes the folder, and saves through the given saver, retrying on each next free name. It
 * then copies the file times, adds the HTML item and frees the picture. LastOutputName carries the
 * current name through all these steps.
 */
#include "batch/OutputStep.h"

#include <filesystem>
#include <system_error>

#include "batch/BatchHost.h"
#include "batch/FilePattern.h"
#include "batch/FileSteps.h"
#include "batch/HtmlIndex.h"
#include "batch/PathNames.h"
#include "batch/RunState.h"
#include "imageio/CommonUtils.h"
#include "imageio/ImageSaver.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/MessagePump.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

void CreateFolderOf(const std::string& Name) {
  const std::string folder = ExtractFileDir(Name);
  // Errors here are ignored on purpose; the later save reports the failure.
  std::error_code ignored;  // a folder that cannot be made fails the writer instead
  if (!folder.empty() && !std::filesystem::is_directory(folder, ignored))
    std::filesystem::create_directories(folder, ignored);
}

void ShowOutputName(TRunState& State) {
  ShowSituation(State, "出力中 \"" + State.Host.ShortenOutputName(State.LastOutputName) + "\"");
}

// With AvoidCollision a file that appeared after the free name was chosen is never
// replaced: the next free name after PatternName is taken, a bounded number of times.
void Save(TRunState& State, const TOutputSaver& Saver, const std::string& PatternName) {
  constexpr int MaxSaveTries = 100;
  TSaveOptions options = SaveOptionsOf(State.Settings, State.Info.Grayscale);
  // With KeepExisting set, the saver answers srFileExists instead of replacing a file.
  options.KeepExisting = State.Settings.AvoidCollision();
  // The bar moves with the rows written and the window repaints; 中断 abandons the write.
  options.Progress = [&State](int32_t Percent) {
    State.Progress(Percent);
    // Returning false makes the writer abandon the file.
    return !State.Host.PeekAbortRequire();
  };
  for (int tries = 1;; ++tries) {
    switch (Saver(State.LastOutputName, options)) {
      case srSaved: return;
      case srNoWriter:
        throw EKestruneError(Format("No writer for the extension of %s", {State.LastOutputName}));
      case srFileExists:
        // The hundredth srFileExists in a row throws instead of trying again.
        if (tries == MaxSaveTries) throw EKestruneError(Format("No free file name for %s", {PatternName}));
        // Each free name is looked up from the pattern's name, not from the name that was just
        // taken.
        State.LastOutputName = UniqueFileName(PatternName);
        ShowOutputName(State);
        break;
    }
  }
}

}  // namespace

TSaveOptions SaveOptionsOf(const TSettings& Settings, bool Grayscale) {
  TSaveOptions options;
  options.JpegQuality = Settings.JpegQuality();
  options.ProgressiveJpeg = Settings.ProgressiveJpeg();
  options.PngCompress = Settings.PngCompress();
  options.Grayscale = Grayscale;
  return options;
}

void StartOutput(TRunState& State) {
  State.Host.SetProcessSituation("出力中");
  State.Host.SetLocalProgress(100);
  ProcessMessages();
}

void NameOutput(TRunState& State) {
  State.LastOutputName = ExpandFilePattern(State.Settings.FilePattern(), State.Info, State.Index, State.Settings);
}

void PlaceOutput(TRunState& State, const TOutputSaver& Saver) {
  const TSettings& settings = State.Settings;
  CheckFileName(State.LastOutputName);
  // The pattern's own name is kept so that every retry in Save starts from it, even after
  // UniqueFileName has changed LastOutputName.
  const std::string patternName = State.LastOutputName;
  if (settings.AvoidCollision()) State.LastOutputName = UniqueFileName(patternName);
  CreateFolderOf(State.LastOutputName);
  ShowOutputName(State);
  Save(State, Saver, patternName);
  // The times are set only after the save, because writing the file would overwrite them.
  if (settings.TimeStampCopy())
    SetFileTimes(State.LastOutputName, State.Info.CreationTime, State.Info.LastWriteTime);
  if (settings.HTMLGenerate()) AppendHtmlItem(State);
  // Reached only when the save succeeds; if anything above throws, the picture is kept.
  State.Bitmap = TBitmap();
}

void WriteOutput(TRunState& State) {
  StartOutput(State);
  // The clipboard path sets no name, so LastOutputName keeps the previous file's name.
  if (State.Settings.FilePattern() == "*") {
    State.Host.CopyToClipboard(State.Bitmap);
    State.Bitmap = TBitmap();
    return;
  }
  NameOutput(State);
  WritePicture(State);
}

void WritePicture(TRunState& State) {
  // The reduction runs once; every retry saves the same reduced picture.
  ReduceForExtension(State.Bitmap, State.LastOutputName);
  PlaceOutput(State, [&State](const std::string& Name, const TSaveOptions& Options) {
    return SaveImage(Name, State.Bitmap, Options);
  });
}

}  // namespace kestrune
