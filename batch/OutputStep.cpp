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
#include "imaging/ImageColorQuantizer.h"
#include "imaging/ImageFilters.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/MessagePump.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

// The indexed-colour names: reduced here, written under the plain extension.
void ReduceForExtension(TRunState& State, std::string& Name) {
  const std::string ext = ExtractFileExt(Name);
  if (TextInArray(ext, {".png8", ".bmp8", ".gif"})) {
    if (State.Bitmap.PixelFormat() == pf24bit) QuantizeColors(State.Bitmap, 256, true);
    if (!TextInArray(ext, {".gif"})) Name = RemoveLastChar(Name);
  } else if (TextInArray(ext, {".png4", ".bmp4"})) {
    QuantizeColors(State.Bitmap, 16, true);
    ConvertTo4Bit(&State.Bitmap);
    Name = RemoveLastChar(Name);
  }
}

void CreateFolderOf(const std::string& Name) {
  const std::string folder = ExtractFileDir(Name);
  std::error_code ignored;  // a folder that cannot be made fails the writer instead
  if (!folder.empty() && !std::filesystem::is_directory(folder, ignored))
    std::filesystem::create_directories(folder, ignored);
}

void ShowOutputName(TRunState& State) {
  ShowSituation(State, "出力中 \"" + State.Host.ShortenOutputName(State.LastOutputName) + "\"");
}

// With AvoidCollision a file that appeared after the free name was chosen is never
// replaced: the next free name after PatternName is taken, a bounded number of times.
void Save(TRunState& State, const std::string& PatternName) {
  constexpr int MaxSaveTries = 100;
  const TSettings& settings = State.Settings;
  TSaveOptions options;
  options.JpegQuality = settings.JpegQuality();
  options.ProgressiveJpeg = settings.ProgressiveJpeg();
  options.PngCompress = settings.PngCompress();
  options.Grayscale = State.Info.Grayscale;
  options.KeepExisting = settings.AvoidCollision();
  for (int tries = 1;; ++tries) {
    switch (SaveImage(State.LastOutputName, State.Bitmap, options)) {
      case srSaved: return;
      case srNoWriter:
        throw EKestruneError(Format("No writer for the extension of %s", {State.LastOutputName}));
      case srFileExists:
        if (tries == MaxSaveTries) throw EKestruneError(Format("No free file name for %s", {PatternName}));
        State.LastOutputName = UniqueFileName(PatternName);
        ShowOutputName(State);
        break;
    }
  }
}

}  // namespace

void WriteOutput(TRunState& State) {
  const TSettings& settings = State.Settings;
  State.Host.SetProcessSituation("出力中");
  State.Host.SetLocalProgress(100);
  ProcessMessages();
  if (settings.FilePattern() == "*") {
    State.Host.CopyToClipboard(State.Bitmap);
    State.Bitmap = TBitmap();
    return;
  }
  State.LastOutputName = ExpandFilePattern(settings.FilePattern(), State.Info, State.Index, settings);
  ReduceForExtension(State, State.LastOutputName);
  CheckFileName(State.LastOutputName);
  const std::string patternName = State.LastOutputName;
  if (settings.AvoidCollision()) State.LastOutputName = UniqueFileName(patternName);
  CreateFolderOf(State.LastOutputName);
  ShowOutputName(State);
  Save(State, patternName);
  if (settings.TimeStampCopy())
    SetFileTimes(State.LastOutputName, State.Info.CreationTime, State.Info.LastWriteTime);
  if (settings.HTMLGenerate()) AppendHtmlItem(State);
  State.Bitmap = TBitmap();
}

}  // namespace kestrune
