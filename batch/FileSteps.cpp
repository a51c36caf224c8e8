#include "batch/FileSteps.h"

#include <cmath>
#include <limits>

#include "batch/BatchHost.h"
#include "batch/BatchRun.h"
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

// A file that no decoder reads fails; the platform decoder's reason goes to the log first.
void Decode(TRunState& State) {
  std::string reason;
  if (State.Settings.DisableIL() || !LoadStandardImage(State.Info, State.Bitmap, &reason))
    LoadPictureByPlugin(State.Info.Name, State.Bitmap);
  if (State.Bitmap.Empty()) {
    if (!reason.empty()) LogWarn(reason);
    throw EKestruneError(Format("Cannot read the picture: %s", {State.Info.Name}));
  }
}

// Rotation (degrees clockwise) and mirror that bring an EXIF orientation upright.
struct TOrientFix {
  int32_t Angle;
  bool Mirror;
};
constexpr TOrientFix OrientFixes[8] = {{0, false},  {0, false}, {180, false}, {180, true},
                                       {90, true},  {90, false}, {270, true}, {270, false}};

void AutoRotate(TRunState& State) {
  const TOrientFix fix = OrientFixes[State.Info.Orient - 1];
  ShowSituation(State, "回転中");
  if (fix.Angle != 0) Rotate(&State.Bitmap, fix.Angle, State.Progress);
  ShowSituation(State, "反転中");
  if (fix.Mirror) TurnOver(&State.Bitmap, State.Progress);
}

// False when the rectangle was rejected.
bool Trim(TRunState& State) {
  const TSettings& settings = State.Settings;
  ShowSituation(State, "切り抜き中");
  const int32_t width = State.Bitmap.Width();
  const int32_t height = State.Bitmap.Height();
  const TRect rect = ParseTrimRect(settings.TrimRect(), width, height);
  if (settings.TrimRectError() &&
      (rect.Left < 0 || rect.Top < 0 || rect.Right > width || rect.Bottom > height)) {
    State.Host.ShowTrimRectError();
    return false;
  }
  TrimWithColorText(&State.Bitmap, rect, settings.TrimRectFillColor(), State.Progress);
  return true;
}

int32_t RoundedSize(double Value) {
  const double size = std::trunc(Value + 0.5);
  if (!std::isfinite(size) || size < std::numeric_limits<int32_t>::min() || size > std::numeric_limits<int32_t>::max())
    throw EKestruneError("Invalid output size");
  return static_cast<int32_t>(size);
}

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

void RunClean(TRunState& State) {
  const int32_t level = State.Settings.CleanValue();
  ShowSituation(State, "ノイズ除去中 (1/2)");
  Clean(&State.Bitmap, level, 1, State.Progress);
  ShowSituation(State, "ノイズ除去中 (2/2)");
  Clean(&State.Bitmap, static_cast<int32_t>(static_cast<uint32_t>(level) >> 1), 2, State.Progress);
}

void RunResize(TRunState& State) {
  const TProcInfo& info = State.Info;
  if (info.Width == info.NewWidth && info.Height == info.NewHeight) return;
  ShowSituation(State, "サイズ変更中");
  SetLinearizedReductionFlag(State.Settings.LinearizedReduction() ? 1 : 0);
  Stretch(&State.Bitmap, info.NewWidth, info.NewHeight, State.Settings.Method(), State.Progress);
}

void RunGrayOrIndex(TRunState& State) {
  const TSettings& settings = State.Settings;
  if (settings.DoGrayscale()) {
    ShowSituation(State, "白黒化中");
    MakeGrayscale(&State.Bitmap, settings.GrayscaleMethod(), State.Progress);
    State.Info.Grayscale = true;
  } else if (settings.AutoIndexed()) {
    ShowSituation(State, "インデックス化中");
    AutoIndex(&State.Bitmap, State.Info.Grayscale, State.Progress);
  }
}

void RunChainStep(TRunState& State, char Step) {
  const TSettings& settings = State.Settings;
  TBitmap* bitmap = &State.Bitmap;
  switch (Step) {
    case '0':
      if (!settings.DoLMap()) return;
      ShowSituation(State, "LMap中");
      LMap(bitmap, settings.LMapValue(), State.Progress);
      return;
    case '1':
      if (!settings.DoGammaFix()) return;
      ShowSituation(State, "ガンマ補正中");
      GammaFix(bitmap, settings.GammaValue(), State.Progress);
      return;
    case '2':
      if (!settings.DoNormalize()) return;
      ShowSituation(State, "正規化中");
      Normalize(bitmap, settings.NormalizeMin(), settings.NormalizeMax(), State.Progress);
      return;
    case '3':
      if (!settings.DoLumaFix()) return;
      ShowSituation(State, "輝度補正中");
      LumaFix(bitmap, settings.LumaMin(), settings.LumaMax(), State.Progress);
      return;
    case '4':
      if (!settings.DoContrastFix()) return;
      ShowSituation(State, "コントラスト補正中");
      ContrastFix(bitmap, settings.ContrastValue(), State.Progress);
      return;
    case '5':
      if (settings.DoClean()) RunClean(State);
      return;
    case '6': RunResize(State); return;
    case '7':
      if (!settings.DoSharpen()) return;
      ShowSituation(State, "輪郭強調中");
      Sharpen(bitmap, 121 - settings.SharpValue(), State.Progress);
      return;
    case '8': RunGrayOrIndex(State); return;
    default: return;
  }
}

}  // namespace

void ShowSituation(TRunState& State, const std::string& Text) {
  State.Host.SetProcessSituation(Text);
  ProcessMessages();
}

bool LoadInputFile(TRunState& State) {
  State.Bitmap = TBitmap();
  TProcInfo& info = State.Info;
  info.Order = State.Index;
  info.Name = ExpandFileName(State.FileList[static_cast<size_t>(State.Index)]);
  // A file whose times cannot be read must not carry the previous file's.
  info.CreationTime = 0;
  info.LastWriteTime = 0;
  GetFileTimes(info.Name, info.CreationTime, info.LastWriteTime);
  info.Size = FileSizeByName(info.Name);
  info.OriginalTime = -1;
  info.ModelName.clear();
  info.Orient = -1;
  info.Grayscale = false;
  IBatchHost& host = State.Host;
  host.SetProcessingFile(host.ShortenProcessingFile(info.Name));
  host.SetProcessSituation("ファイルを読み込み中");
  const int32_t percent = State.Index * 100 / State.Count();
  host.SetGlobalProgress(percent);
  TaskbarProgressSet(State, percent);
  host.SetLocalProgress(0);
  ProcessMessages();
  Decode(State);
  return !AbortRequested(host);
}

bool ApplyGeometry(TRunState& State) {
  const TSettings& settings = State.Settings;
  const int32_t orient = State.Info.Orient;
  if (settings.AutoRotate() && orient >= 1 && orient <= 8) {
    AutoRotate(State);
    if (AbortRequested(State.Host)) return false;
  }
  if (settings.DoWhite()) {
    ShowSituation(State, "白色化中");
    White(&State.Bitmap, settings.WhiteValue(), State.Progress);
    if (AbortRequested(State.Host)) return false;
  }
  if (settings.DoTrim()) {
    if (!Trim(State)) return false;
    if (AbortRequested(State.Host)) return false;
  }
  if (settings.DoTurnOver()) {
    ShowSituation(State, "反転中");
    TurnOver(&State.Bitmap, State.Progress);
    if (AbortRequested(State.Host)) return false;
  }
  if (settings.DoRotate()) {
    ShowSituation(State, "回転中");
    Rotate(&State.Bitmap, settings.RotateAngle(), State.Progress);
    if (AbortRequested(State.Host)) return false;
  }
  return true;
}

TRect ParseTrimRect(const std::string& Text, int32_t Width, int32_t Height) {
  std::string text = Text;
  for (char& c : text)
    if (c == ',') c = '\n';
  const std::vector<std::string> lines = SplitLines(text);
  TRect rect{0, 0, Width, Height};
  if (lines.size() != 4) return rect;
  int32_t* fields[4] = {&rect.Left, &rect.Top, &rect.Right, &rect.Bottom};
  for (size_t i = 0; i < 4; ++i) {
    int32_t value;
    if (TryStrToInt(lines[i], value)) *fields[i] = value;
  }
  return rect;
}

void ComputeOutputSize(TRunState& State) {
  const TSettings& settings = State.Settings;
  TProcInfo& info = State.Info;
  info.Width = State.Bitmap.Width();
  info.Height = State.Bitmap.Height();
  const double width = info.Width;
  const double height = info.Height;
  const double widthValue = settings.WidthValue();
  const double heightValue = settings.HeightValue();
  if (settings.ValueType() == vtRelative) {
    info.NewWidth = RoundedSize(widthValue * width / 100);
    info.NewHeight = RoundedSize(heightValue * height / 100);
  } else if (!settings.KeepRatio()) {
    info.NewWidth = RoundedSize(widthValue);
    info.NewHeight = RoundedSize(heightValue);
  } else if (WidthDecides(settings.RatioBase(), width, height, widthValue, heightValue)) {
    info.NewWidth = RoundedSize(widthValue);
    info.NewHeight = RoundedSize(height * (info.NewWidth / width));
  } else {
    info.NewHeight = RoundedSize(heightValue);
    info.NewWidth = RoundedSize(width * (info.NewHeight / height));
  }
  if (settings.NonMagnify() && (info.NewWidth > info.Width || info.NewHeight > info.Height)) {
    info.NewWidth = info.Width;
    info.NewHeight = info.Height;
  }
}

bool ApplyFilterChain(TRunState& State) {
  for (const char step : State.Settings.FilterOrder()) {
    RunChainStep(State, step);
    if (AbortRequested(State.Host)) return false;
  }
  return true;
}

}  // namespace kestrune
