/*
 * Takes one file through its picture work. ReadFileRecord and DecodeFile fill the record and the
 * bitmap. RunGeometry applies orientation, whitening, trim, mirror and rotation, then
 * ComputeOutputSize sets the target size, and RunFilterChain runs the tone, clean, resize, sharpen
 * and grey steps in the settings' order. Every step reports through the IStepTrace held in the
 * TFileWork and polls it afterwards, so a false Poll ends the work early. On the window thread,
 * BeginFile resets the state and the display, and FinishFile then decodes, runs the steps and
 * writes the output.
 */
#include "batch/FileSteps.h"

#include <cmath>
#include <limits>

#include "batch/BatchHost.h"
#include "batch/BatchRun.h"
#include "batch/LoadFormat.h"
#include "batch/OutputStep.h"
#include "batch/PathNames.h"
#include "batch/Progress.h"
#include "batch/RunState.h"
#include "imageio/CommonUtils.h"
#include "imageio/ImageLoader.h"
#include "imageio/SpiUtils.h"
#include "imaging/ImageStretcher.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/Locale.h"
#include "platform/MessagePump.h"
#include "platform/TextFiles.h"
#include "settings/Logging.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

// Rotation (degrees clockwise) and mirror that bring an EXIF orientation upright.
struct TOrientFix {
  int32_t Angle;
  bool Mirror;
};
// Indexed by the EXIF orientation minus one, so only orientations 1 to 8 have an entry;
// RunGeometry checks that range before calling AutoRotate. For example, orientation 6 gives index
// 5, a 90-degree turn without a mirror.
constexpr TOrientFix OrientFixes[8] = {{0, false},  {0, false}, {180, false}, {180, true},
                                       {90, true},  {90, false}, {270, true}, {270, false}};

void AutoRotate(TFileWork& Work) {
  const TOrientFix fix = OrientFixes[Work.Info.Orient - 1];
  // Both situations are shown even when the table entry needs no rotation or no mirror.
  Work.Trace.Situation("回転中");
  if (fix.Angle != 0) Rotate(&Work.Bitmap, fix.Angle, Work.Progress);
  Work.Trace.Situation("反転中");
  if (fix.Mirror) TurnOver(&Work.Bitmap, Work.Progress);
}

// False when the rectangle was rejected.
bool Trim(TFileWork& Work) {
  const TSettings& settings = Work.Settings;
  Work.Trace.Situation("切り抜き中");
  const int32_t width = Work.Bitmap.Width();
  const int32_t height = Work.Bitmap.Height();
  // A rectangle that reaches outside the picture is refused only when TrimRectError is set.
  // Otherwise it goes to TrimWithColorText as it is, with the fill colour. For example, a right
  // edge of 120 on a picture 100 wide is refused.
  const TRect rect = ParseTrimRect(settings.TrimRect(), width, height);
  if (settings.TrimRectError() &&
      (rect.Left < 0 || rect.Top < 0 || rect.Right > width || rect.Bottom > height)) {
    Work.Trace.TrimRejected();
    return false;
  }
  TrimWithColorText(&Work.Bitmap, rect, settings.TrimRectFillColor(), Work.Progress);
  return true;
}

int32_t RoundedSize(double Value) {
  // Rounds half up by adding 0.5 and truncating, so 2.5 becomes 3 but -2.5 becomes -2. A NaN, for
  // example from 0/0 with a zero dimension, or a value outside int32 throws instead of being cast.
  const double size = std::trunc(Value + 0.5);
  if (!std::isfinite(size) || size < std::numeric_limits<int32_t>::min() || size > std::numeric_limits<int32_t>::max())
    throw EKestruneError("Invalid output size");
  return static_cast<int32_t>(size);
}

// True means the width value fixes the size and the height follows the ratio. With rbMax, a
// 400x300 picture and a 200x200 target give 1.33 > 1, so width decides: 200x150, which fits inside
// the target. With rbMin the height decides instead: 267x200.
bool WidthDecides(TRatioBase Base, double Width, double Height, double WidthValue, double HeightValue) {
  switch (Base) {
    case rbWidth: return true;
    case rbHeight: return false;
    case rbLong: return Width > Height;
    case rbShort: return Width < Height;
    case rbMax: return Width / Height > WidthValue / HeightValue;
    case rbMin: return WidthValue / HeightValue > Width / Height;
  }
  return false;
}

void RunClean(TFileWork& Work) {
  const int32_t level = Work.Settings.CleanValue();
  Work.Trace.Situation("ノイズ除去中 (1/2)");
  Clean(&Work.Bitmap, level, 1, Work.Progress);
  Work.Trace.Situation("ノイズ除去中 (2/2)");
  // The second pass runs at half the level through an unsigned shift, so level 5 gives 2.
  Clean(&Work.Bitmap, static_cast<int32_t>(static_cast<uint32_t>(level) >> 1), 2, Work.Progress);
}

void RunResize(TFileWork& Work) {
  const TProcInfo& info = Work.Info;
  // No stretch, and no situation shown, when the size after geometry already equals the output
  // size.
  if (info.Width == info.NewWidth && info.Height == info.NewHeight) return;
  Work.Trace.Situation("サイズ変更中");
  Stretch(&Work.Bitmap, info.NewWidth, info.NewHeight, {Work.Settings.Method(), Work.Settings.LinearizedReduction()},
          Work.Progress);
}

void RunGrayOrIndex(TFileWork& Work) {
  const TSettings& settings = Work.Settings;
  if (settings.DoGrayscale()) {
    Work.Trace.Situation("白黒化中");
    MakeGrayscale(&Work.Bitmap, settings.GrayscaleMethod(), Work.Progress);
    // Records that the picture is now grey for later use; AutoIndex instead receives the record's
    // grey flag as it stands.
    Work.Info.Grayscale = true;
  } else if (settings.AutoIndexed()) {
    Work.Trace.Situation("インデックス化中");
    AutoIndex(&Work.Bitmap, Work.Info.Grayscale, Work.Progress);
  }
}

void RunChainStep(TFileWork& Work, char Step) {
  const TSettings& settings = Work.Settings;
  TBitmap* bitmap = &Work.Bitmap;
  IStepTrace& trace = Work.Trace;
  switch (Step) {
    case '0':
      if (!settings.DoLMap()) return;
      trace.Situation("LMap中");
      LMap(bitmap, settings.LMapValue(), Work.Progress);
      return;
    case '1':
      if (!settings.DoGammaFix()) return;
      trace.Situation("ガンマ補正中");
      GammaFix(bitmap, settings.GammaValue(), Work.Progress);
      return;
    case '2':
      if (!settings.DoNormalize()) return;
      trace.Situation("正規化中");
      Normalize(bitmap, settings.NormalizeMin(), settings.NormalizeMax(), Work.Progress);
      return;
    case '3':
      if (!settings.DoLumaFix()) return;
      trace.Situation("輝度補正中");
      LumaFix(bitmap, settings.LumaMin(), settings.LumaMax(), Work.Progress);
      return;
    case '4':
      if (!settings.DoContrastFix()) return;
      trace.Situation("コントラスト補正中");
      ContrastFix(bitmap, settings.ContrastValue(), Work.Progress);
      return;
    case '5':
      if (settings.DoClean()) RunClean(Work);
      return;
    case '6': RunResize(Work); return;
    case '7':
      if (!settings.DoSharpen()) return;
      trace.Situation("輪郭強調中");
      // Sharpen receives 121 minus the setting, so a larger SharpValue passes a smaller number: 20
      // gives 101.
      Sharpen(bitmap, 121 - settings.SharpValue(), Work.Progress);
      return;
    case '8': RunGrayOrIndex(Work); return;
    // Characters of FilterOrder outside '0' to '8' are skipped without error.
    default: return;
  }
}

}  // namespace

void ShowSituation(TRunState& State, const std::string& Text) {
  State.Host.SetProcessSituation(Text);
  // Pumping messages here lets the window repaint and receive an abort request while the work is
  // running.
  ProcessMessages();
}

void TWindowTrace::Situation(const std::string& Text) { ShowSituation(state_, Text); }

bool TWindowTrace::Poll() { return !AbortRequested(state_.Host); }

void TWindowTrace::TrimRejected() { state_.Host.ShowTrimRectError(); }

TFileWork WindowWork(TRunState& State, IStepTrace& Trace) {
  return {State.Settings, Trace, State.Progress, State.Info, State.Bitmap};
}

void ReadFileRecord(TProcInfo& Info) {
  // A file whose times cannot be read must not carry the previous file's.
  Info.CreationTime = 0;
  Info.LastWriteTime = 0;
  GetFileTimes(Info.Name, Info.CreationTime, Info.LastWriteTime);
  Info.Size = FileSizeByName(Info.Name);
  // The decode fills these later; -1 and empty mean unknown, the same values that FormatTimeStamp
  // turns into empty text.
  Info.OriginalTime = -1;
  Info.ModelName.clear();
  Info.Orient = -1;
  Info.Grayscale = false;
}

void DecodeFile(TFileWork& Work, std::string& Reason) {
  // The standard loader is tried first unless it is disabled, and the plugin loader is used when
  // it returns false. Reason keeps the standard loader's explanation and is cleared on success, so
  // only a failed decode leaves a reason to log.
  if (Work.Settings.DisableIL() || !LoadStandardImage(Work.Info, Work.Bitmap, &Reason, LoadFormat(Work.Settings)))
    LoadPictureByPlugin(Work.Info.Name, Work.Bitmap);
  if (Work.Bitmap.Empty()) throw EKestruneError(Format("Cannot read the picture: %s", {Work.Info.Name}));
  Reason.clear();
}

void LogDecodeReason(const std::string& Reason) {
  if (!Reason.empty()) LogWarn(Reason);
}

void BeginFile(TRunState& State) {
  State.Bitmap = TBitmap();
  TProcInfo& info = State.Info;
  info.Order = State.Index;
  info.Name = ExpandFileName(State.FileList[static_cast<size_t>(State.Index)]);
  ReadFileRecord(info);
  IBatchHost& host = State.Host;
  host.SetProcessingFile(host.ShortenProcessingFile(info.Name));
  host.SetProcessSituation("ファイルを読み込み中");
  // The global percentage counts the files before this one: index 3 of 10 shows 30.
  const int32_t percent = State.Index * 100 / State.Count();
  host.SetGlobalProgress(percent);
  TaskbarProgressSet(State, percent);
  host.SetLocalProgress(0);
  ProcessMessages();
}

void DecodeCurrentFile(TRunState& State) {
  TWindowTrace trace(State);
  TFileWork work = WindowWork(State, trace);
  std::string reason;
  try {
    DecodeFile(work, reason);
  } catch (...) {
    LogDecodeReason(reason);
    throw;
  }
}

bool FinishFile(TRunState& State) {
  DecodeCurrentFile(State);
  TWindowTrace trace(State);
  TFileWork work = WindowWork(State, trace);
  if (!RunPictureSteps(work)) return false;
  WriteOutput(State);
  return true;
}

bool RunPictureSteps(TFileWork& Work) {
  // The first poll lets a stop requested during the decode end the work before any step runs.
  if (!Work.Trace.Poll() || !RunGeometry(Work)) return false;
  const int32_t width = Work.Bitmap.Width();
  const int32_t height = Work.Bitmap.Height();
  // Stores the post-geometry size in Info.Width and Height before computing NewWidth and
  // NewHeight, which RunResize reads later in the chain.
  ComputeOutputSize(Work.Settings, Work.Info, width, height);
  return Work.Trace.Sized(width, height) && RunFilterChain(Work);
}

bool RunGeometry(TFileWork& Work) {
  const TSettings& settings = Work.Settings;
  IStepTrace& trace = Work.Trace;
  const int32_t orient = Work.Info.Orient;
  if (settings.AutoRotate() && orient >= 1 && orient <= 8) {
    AutoRotate(Work);
    if (!trace.Poll()) return false;
  }
  if (settings.DoWhite()) {
    trace.Situation("白色化中");
    White(&Work.Bitmap, settings.WhiteValue(), Work.Progress);
    if (!trace.Poll()) return false;
  }
  if (settings.DoTrim()) {
    if (!Trim(Work)) return false;
    if (!trace.Poll()) return false;
  }
  if (settings.DoTurnOver()) {
    trace.Situation("反転中");
    TurnOver(&Work.Bitmap, Work.Progress);
    if (!trace.Poll()) return false;
  }
  if (settings.DoRotate()) {
    trace.Situation("回転中");
    Rotate(&Work.Bitmap, settings.RotateAngle(), Work.Progress);
    if (!trace.Poll()) return false;
  }
  return true;
}

TRect ParseTrimRect(const std::string& Text, int32_t Width, int32_t Height) {
  std::string text = Text;
  for (char& c : text)
    if (c == ',') c = '\n';
  const std::vector<std::string> lines = SplitLines(text);
  TRect rect{0, 0, Width, Height};
  // Anything other than exactly four comma- or line-separated fields leaves the whole picture. A
  // field that does not parse keeps its default, so "10,x,50,60" gives left 10 and top 0.
  if (lines.size() != 4) return rect;
  int32_t* fields[4] = {&rect.Left, &rect.Top, &rect.Right, &rect.Bottom};
  for (size_t i = 0; i < 4; ++i) {
    int32_t value;
    if (TryStrToInt(lines[i], value)) *fields[i] = value;
  }
  return rect;
}

void ComputeOutputSize(const TSettings& Settings, TProcInfo& Info, int32_t Width, int32_t Height) {
  Info.Width = Width;
  Info.Height = Height;
  const double width = Info.Width;
  const double height = Info.Height;
  const double widthValue = Settings.WidthValue();
  const double heightValue = Settings.HeightValue();
  // Relative values are percentages: 50 percent of 333 is 166.5, which rounds to 167.
  if (Settings.ValueType() == vtRelative) {
    Info.NewWidth = RoundedSize(widthValue * width / 100);
    Info.NewHeight = RoundedSize(heightValue * height / 100);
  } else if (!Settings.KeepRatio()) {
    Info.NewWidth = RoundedSize(widthValue);
    Info.NewHeight = RoundedSize(heightValue);
  } else if (WidthDecides(Settings.RatioBase(), width, height, widthValue, heightValue)) {
    Info.NewWidth = RoundedSize(widthValue);
    // The ratio uses the already rounded NewWidth: 400x300 with a width of 200 gives a height of
    // 150.
    Info.NewHeight = RoundedSize(height * (Info.NewWidth / width));
  } else {
    Info.NewHeight = RoundedSize(heightValue);
    Info.NewWidth = RoundedSize(width * (Info.NewHeight / height));
  }
  // When either side would grow, both sides keep the original size, even if the other side would
  // have shrunk.
  if (Settings.NonMagnify() && (Info.NewWidth > Info.Width || Info.NewHeight > Info.Height)) {
    Info.NewWidth = Info.Width;
    Info.NewHeight = Info.Height;
  }
}

bool RunFilterChain(TFileWork& Work) {
  for (const char step : Work.Settings.FilterOrder()) {
    RunChainStep(Work, step);
    // Polls after every step, including the ones the settings skip.
    if (!Work.Trace.Poll()) return false;
  }
  return true;
}

}  // namespace kestrune
