#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/ImageTypes.h"
#include "settings/SettingsHost.h"

namespace kestrune {

// Every setting of the program, in declaration order, plus the enabled state of the
// ratio-base list (ConditionControl), which is derived from KeepRatio and ValueType.
enum class TSettingId : uint8_t {
  StayOnTop,
  ValueType,
  KeepRatio,
  WidthValue,
  HeightValue,
  ClipboardFile,
  MapFile,
  FilePattern,
  StatusView,
  RatioBase,
  Method,
  JpegQuality,
  TimeStampCopy,
  DoTrim,
  TrimRect,
  DoTurnOver,
  DoRotate,
  RotateAngle,
  DoGammaFix,
  GammaValue,
  DoNormalize,
  NormalizeMin,
  NormalizeMax,
  DoLumaFix,
  LumaMin,
  LumaMax,
  DoContrastFix,
  ContrastValue,
  DoClean,
  CleanValue,
  DoSharpen,
  SharpValue,
  DoGrayscale,
  GrayscaleMethod,
  PngCompress,
  ProgressiveJpeg,
  LastDirectory,
  AvoidCollision,
  NonMagnify,
  SampleDirectory,
  SpiDirectory,
  HTMLGenerate,
  HTMLReversePlace,
  HTMLTemplateFile,
  HTMLFileName,
  HtmlNth,
  HTMLOnStart,
  HTMLOnItem,
  HTMLOnNth,
  HTMLOnRemain,
  HTMLOnEnd,
  TimeFormat,
  OpenFolder,
  FloatMode,
  AutoIndexed,
  AutoRotate,
  DoWhite,
  WhiteValue,
  DoLMap,
  LMapValue,
  EnableLMap,
  IncludeSubDir,
  PostExec,
  IdleMode,
  SortFileList,
  LinearizedReduction,
  DisableIL,
  DisableIS,
  MinimizedStart,
  TrimRectError,
  TrimRectFillColor,
  FilterOrder,
  MaxThreads,
  ContinueOnError,
  LogFileName,
  ConditionControl
};

// Called after every change of a setting's state, with the setting that changed.
using TSettingsObserver = std::function<void(TSettingId Id)>;

// The settings of the main window with their built-in defaults and the side effects of
// their writers. The window mirrors the control-backed ones both ways through the
// observers; everyone else reads a setting at the moment it needs it. Window thread only.
class TSettings {
 public:
  // Establishes every built-in default; sets the parallel loop's thread count through the
  // MaxThreads writer. ProgramFolder: the executable's folder, without a trailing "/".
  explicit TSettings(std::string ProgramFolder, ISettingsHost* Host = nullptr);
  TSettings& operator=(const TSettings&) = delete;

  // Every value as it stands, without the host and the observers: what work off the
  // window thread reads while the window's own object may change.
  std::unique_ptr<const TSettings> Snapshot() const;

  // Nullptr: no window (every host call a no-op).
  void SetHost(ISettingsHost* Host);
  ISettingsHost& Host() const { return *FHost; }
  const std::string& ProgramFolder() const { return FProgramFolder; }

  // Returns a handle for RemoveObserver. Observers may write settings; a write that
  // changes nothing notifies no one, so mirroring back a value ends there.
  int32_t AddObserver(TSettingsObserver Observer);
  void RemoveObserver(int32_t Handle);

  // Check mark of the stay-on-top item. The writer acts only on a change: the mark, then
  // the window's form style.
  bool StayOnTop() const { return FStayOnTop; }
  void SetStayOnTop(bool Value);

  // Index of the size-mode radio group: 0 absolute, 1 relative. A change of the index
  // fills both size fields (screen size, or "100"), then updates the ratio-base list.
  TValueType ValueType() const { return FSizeIndex == 0 ? vtAbsolute : vtRelative; }
  void SetValueType(TValueType Value);

  // The keep-ratio check box; a change updates the ratio-base list.
  bool KeepRatio() const { return FKeepRatio; }
  void SetKeepRatio(bool Value);

  // The texts of the width and height fields, as typed or set. Setting one to a new text
  // runs the field's change handler: with relative sizes and the ratio kept, a text that
  // evaluates (to anything but -1) is copied as a number into the other field.
  std::string WidthText() const { return FWidthText; }
  void SetWidthText(const std::string& Text);
  std::string HeightText() const { return FHeightText; }
  void SetHeightText(const std::string& Text);
  // The field's text as a size expression, 0 when it does not evaluate; the writer puts the
  // number's text into the field (with ".").
  double WidthValue() const;
  void SetWidthValue(double Value);
  double HeightValue() const;
  void SetHeightValue(double Value);

  // Index of the ratio-base list. Ordinals 0 to 5 select that entry, any other rbHeight.
  TRatioBase RatioBase() const { return FRatioBase; }
  void SetRatioBase(int32_t Ordinal);

  // Checked item of the enlarge and reduce radio groups, 1 to 5, or 0 for none checked.
  int32_t EnlargeItem() const { return FEnlargeItem; }
  void SetEnlargeItem(int32_t Item);
  int32_t ReduceItem() const { return FReduceItem; }
  void SetReduceItem(int32_t Item);
  // Enlarge item + 16 x reduce item. The writer ignores values below 16 and, in each
  // nibble, a number outside 1 to 5 (bits 8 and above are ignored).
  int32_t Method() const { return FEnlargeItem + 16 * FReduceItem; }
  void SetMethod(int32_t Value);

  // Check mark of the idle-mode item. The writer sets the process priority only when the
  // value differs from the mark, and the mark in any case.
  bool IdleMode() const { return FIdleMode; }
  void SetIdleMode(bool Value);
  // The idle-mode menu command: inverts the mark, then always sets the priority.
  void ToggleIdleMode();

  // Stored unchanged; also sets the parallel loop's thread count (0 or below: one thread
  // per processor).
  int32_t MaxThreads() const { return FMaxThreads; }
  void SetMaxThreads(int32_t Value);

  // Default: the program folder followed by "/samples/".
  std::string LastDirectory() const { return FLastDirectory; }
  void SetLastDirectory(const std::string& Value) { Store(FLastDirectory, Value, TSettingId::LastDirectory); }

  // Enabled state of the ratio-base list: the ratio kept and absolute sizes.
  bool ConditionControlEnabled() const { return FKeepRatio && FSizeIndex == 0; }
  // Tells the observers to refresh the ratio-base list's enabled state.
  void UpdateConditionControl();

  // Plain values (StatusView is the status bar's text, kept in no settings file).
  std::string ClipboardFile() const { return FClipboardFile; }
  void SetClipboardFile(const std::string& Value) { Store(FClipboardFile, Value, TSettingId::ClipboardFile); }
  std::string MapFile() const { return FMapFile; }
  void SetMapFile(const std::string& Value) { Store(FMapFile, Value, TSettingId::MapFile); }
  std::string FilePattern() const { return FFilePattern; }
  void SetFilePattern(const std::string& Value) { Store(FFilePattern, Value, TSettingId::FilePattern); }
  std::string StatusView() const { return FStatusView; }
  void SetStatusView(const std::string& Value) { Store(FStatusView, Value, TSettingId::StatusView); }
  int32_t JpegQuality() const { return FJpegQuality; }
  void SetJpegQuality(int32_t Value) { Store(FJpegQuality, Value, TSettingId::JpegQuality); }
  bool TimeStampCopy() const { return FTimeStampCopy; }
  void SetTimeStampCopy(bool Value) { Store(FTimeStampCopy, Value, TSettingId::TimeStampCopy); }
  bool DoTrim() const { return FDoTrim; }
  void SetDoTrim(bool Value) { Store(FDoTrim, Value, TSettingId::DoTrim); }
  std::string TrimRect() const { return FTrimRect; }
  void SetTrimRect(const std::string& Value) { Store(FTrimRect, Value, TSettingId::TrimRect); }
  bool DoTurnOver() const { return FDoTurnOver; }
  void SetDoTurnOver(bool Value) { Store(FDoTurnOver, Value, TSettingId::DoTurnOver); }
  bool DoRotate() const { return FDoRotate; }
  void SetDoRotate(bool Value) { Store(FDoRotate, Value, TSettingId::DoRotate); }
  int32_t RotateAngle() const { return FRotateAngle; }
  void SetRotateAngle(int32_t Value) { Store(FRotateAngle, Value, TSettingId::RotateAngle); }
  bool DoGammaFix() const { return FDoGammaFix; }
  void SetDoGammaFix(bool Value) { Store(FDoGammaFix, Value, TSettingId::DoGammaFix); }
  double GammaValue() const { return FGammaValue; }
  void SetGammaValue(double Value) { Store(FGammaValue, Value, TSettingId::GammaValue); }
  bool DoNormalize() const { return FDoNormalize; }
  void SetDoNormalize(bool Value) { Store(FDoNormalize, Value, TSettingId::DoNormalize); }
  int32_t NormalizeMin() const { return FNormalizeMin; }
  void SetNormalizeMin(int32_t Value) { Store(FNormalizeMin, Value, TSettingId::NormalizeMin); }
  int32_t NormalizeMax() const { return FNormalizeMax; }
  void SetNormalizeMax(int32_t Value) { Store(FNormalizeMax, Value, TSettingId::NormalizeMax); }
  bool DoLumaFix() const { return FDoLumaFix; }
  void SetDoLumaFix(bool Value) { Store(FDoLumaFix, Value, TSettingId::DoLumaFix); }
  int32_t LumaMin() const { return FLumaMin; }
  void SetLumaMin(int32_t Value) { Store(FLumaMin, Value, TSettingId::LumaMin); }
  int32_t LumaMax() const { return FLumaMax; }
  void SetLumaMax(int32_t Value) { Store(FLumaMax, Value, TSettingId::LumaMax); }
  bool DoContrastFix() const { return FDoContrastFix; }
  void SetDoContrastFix(bool Value) { Store(FDoContrastFix, Value, TSettingId::DoContrastFix); }
  double ContrastValue() const { return FContrastValue; }
  void SetContrastValue(double Value) { Store(FContrastValue, Value, TSettingId::ContrastValue); }
  bool DoClean() const { return FDoClean; }
  void SetDoClean(bool Value) { Store(FDoClean, Value, TSettingId::DoClean); }
  int32_t CleanValue() const { return FCleanValue; }
  void SetCleanValue(int32_t Value) { Store(FCleanValue, Value, TSettingId::CleanValue); }
  bool DoSharpen() const { return FDoSharpen; }
  void SetDoSharpen(bool Value) { Store(FDoSharpen, Value, TSettingId::DoSharpen); }
  int32_t SharpValue() const { return FSharpValue; }
  void SetSharpValue(int32_t Value) { Store(FSharpValue, Value, TSettingId::SharpValue); }
  bool DoGrayscale() const { return FDoGrayscale; }
  void SetDoGrayscale(bool Value) { Store(FDoGrayscale, Value, TSettingId::DoGrayscale); }
  int32_t GrayscaleMethod() const { return FGrayscaleMethod; }
  void SetGrayscaleMethod(int32_t Value) { Store(FGrayscaleMethod, Value, TSettingId::GrayscaleMethod); }
  int32_t PngCompress() const { return FPngCompress; }
  void SetPngCompress(int32_t Value) { Store(FPngCompress, Value, TSettingId::PngCompress); }
  bool ProgressiveJpeg() const { return FProgressiveJpeg; }
  void SetProgressiveJpeg(bool Value) { Store(FProgressiveJpeg, Value, TSettingId::ProgressiveJpeg); }
  bool AvoidCollision() const { return FAvoidCollision; }
  void SetAvoidCollision(bool Value) { Store(FAvoidCollision, Value, TSettingId::AvoidCollision); }
  bool NonMagnify() const { return FNonMagnify; }
  void SetNonMagnify(bool Value) { Store(FNonMagnify, Value, TSettingId::NonMagnify); }
  std::string SampleDirectory() const { return FSampleDirectory; }
  void SetSampleDirectory(const std::string& Value) { Store(FSampleDirectory, Value, TSettingId::SampleDirectory); }
  std::string SpiDirectory() const { return FSpiDirectory; }
  void SetSpiDirectory(const std::string& Value) { Store(FSpiDirectory, Value, TSettingId::SpiDirectory); }
  bool HTMLGenerate() const { return FHTMLGenerate; }
  void SetHTMLGenerate(bool Value) { Store(FHTMLGenerate, Value, TSettingId::HTMLGenerate); }
  bool HTMLReversePlace() const { return FHTMLReversePlace; }
  void SetHTMLReversePlace(bool Value) { Store(FHTMLReversePlace, Value, TSettingId::HTMLReversePlace); }
  std::string HTMLTemplateFile() const { return FHTMLTemplateFile; }
  void SetHTMLTemplateFile(const std::string& Value) { Store(FHTMLTemplateFile, Value, TSettingId::HTMLTemplateFile); }
  std::string HTMLFileName() const { return FHTMLFileName; }
  void SetHTMLFileName(const std::string& Value) { Store(FHTMLFileName, Value, TSettingId::HTMLFileName); }
  int32_t HtmlNth() const { return FHtmlNth; }
  void SetHtmlNth(int32_t Value) { Store(FHtmlNth, Value, TSettingId::HtmlNth); }
  std::string HTMLOnStart() const { return FHTMLOnStart; }
  void SetHTMLOnStart(const std::string& Value) { Store(FHTMLOnStart, Value, TSettingId::HTMLOnStart); }
  std::string HTMLOnItem() const { return FHTMLOnItem; }
  void SetHTMLOnItem(const std::string& Value) { Store(FHTMLOnItem, Value, TSettingId::HTMLOnItem); }
  std::string HTMLOnNth() const { return FHTMLOnNth; }
  void SetHTMLOnNth(const std::string& Value) { Store(FHTMLOnNth, Value, TSettingId::HTMLOnNth); }
  std::string HTMLOnRemain() const { return FHTMLOnRemain; }
  void SetHTMLOnRemain(const std::string& Value) { Store(FHTMLOnRemain, Value, TSettingId::HTMLOnRemain); }
  std::string HTMLOnEnd() const { return FHTMLOnEnd; }
  void SetHTMLOnEnd(const std::string& Value) { Store(FHTMLOnEnd, Value, TSettingId::HTMLOnEnd); }
  std::string TimeFormat() const { return FTimeFormat; }
  void SetTimeFormat(const std::string& Value) { Store(FTimeFormat, Value, TSettingId::TimeFormat); }
  bool OpenFolder() const { return FOpenFolder; }
  void SetOpenFolder(bool Value) { Store(FOpenFolder, Value, TSettingId::OpenFolder); }
  bool FloatMode() const { return FFloatMode; }
  void SetFloatMode(bool Value) { Store(FFloatMode, Value, TSettingId::FloatMode); }
  bool AutoIndexed() const { return FAutoIndexed; }
  void SetAutoIndexed(bool Value) { Store(FAutoIndexed, Value, TSettingId::AutoIndexed); }
  bool AutoRotate() const { return FAutoRotate; }
  void SetAutoRotate(bool Value) { Store(FAutoRotate, Value, TSettingId::AutoRotate); }
  bool DoWhite() const { return FDoWhite; }
  void SetDoWhite(bool Value) { Store(FDoWhite, Value, TSettingId::DoWhite); }
  int32_t WhiteValue() const { return FWhiteValue; }
  void SetWhiteValue(int32_t Value) { Store(FWhiteValue, Value, TSettingId::WhiteValue); }
  bool DoLMap() const { return FDoLMap; }
  void SetDoLMap(bool Value) { Store(FDoLMap, Value, TSettingId::DoLMap); }
  std::string LMapValue() const { return FLMapValue; }
  void SetLMapValue(const std::string& Value) { Store(FLMapValue, Value, TSettingId::LMapValue); }
  bool EnableLMap() const { return FEnableLMap; }
  void SetEnableLMap(bool Value) { Store(FEnableLMap, Value, TSettingId::EnableLMap); }
  bool IncludeSubDir() const { return FIncludeSubDir; }
  void SetIncludeSubDir(bool Value) { Store(FIncludeSubDir, Value, TSettingId::IncludeSubDir); }
  std::string PostExec() const { return FPostExec; }
  void SetPostExec(const std::string& Value) { Store(FPostExec, Value, TSettingId::PostExec); }
  bool SortFileList() const { return FSortFileList; }
  void SetSortFileList(bool Value) { Store(FSortFileList, Value, TSettingId::SortFileList); }
  bool LinearizedReduction() const { return FLinearizedReduction; }
  void SetLinearizedReduction(bool Value) { Store(FLinearizedReduction, Value, TSettingId::LinearizedReduction); }
  bool DisableIL() const { return FDisableIL; }
  void SetDisableIL(bool Value) { Store(FDisableIL, Value, TSettingId::DisableIL); }
  bool DisableIS() const { return FDisableIS; }
  void SetDisableIS(bool Value) { Store(FDisableIS, Value, TSettingId::DisableIS); }
  bool MinimizedStart() const { return FMinimizedStart; }
  void SetMinimizedStart(bool Value) { Store(FMinimizedStart, Value, TSettingId::MinimizedStart); }
  bool TrimRectError() const { return FTrimRectError; }
  void SetTrimRectError(bool Value) { Store(FTrimRectError, Value, TSettingId::TrimRectError); }
  std::string TrimRectFillColor() const { return FTrimRectFillColor; }
  void SetTrimRectFillColor(const std::string& Value) { Store(FTrimRectFillColor, Value, TSettingId::TrimRectFillColor); }
  std::string FilterOrder() const { return FFilterOrder; }
  void SetFilterOrder(const std::string& Value) { Store(FFilterOrder, Value, TSettingId::FilterOrder); }
  bool ContinueOnError() const { return FContinueOnError; }
  void SetContinueOnError(bool Value) { Store(FContinueOnError, Value, TSettingId::ContinueOnError); }
  std::string LogFileName() const { return FLogFileName; }
  void SetLogFileName(const std::string& Value) { Store(FLogFileName, Value, TSettingId::LogFileName); }

 private:
  TSettings(const TSettings&) = default;

  template <typename T>
  static bool SameValue(const T& a, const T& b) {
    if constexpr (std::is_floating_point_v<T>) return a == b || (std::isnan(a) && std::isnan(b));
    else return a == b;
  }
  template <typename T, typename V>
  void Store(T& field, const V& value, TSettingId id) {
    if (SameValue(field, static_cast<T>(value))) return;
    field = value;
    Notify(id);
  }
  void Notify(TSettingId Id);
  // The change handler of one size field: copies its value to the other field.
  void SizeTextChanged(const std::string& Text, std::string& Other, TSettingId OtherId);
  void SetSizeText(std::string& Field, const std::string& Text, TSettingId Id, std::string& Other, TSettingId OtherId);

  std::string FProgramFolder;
  ISettingsHost* FHost;
  std::vector<std::pair<int32_t, TSettingsObserver>> FObservers;
  int32_t FNextObserver = 1;

  int32_t FSizeIndex = 1;
  std::string FWidthText = "100";
  std::string FHeightText = "100";
  TRatioBase FRatioBase = rbHeight;
  int32_t FEnlargeItem = 4;
  int32_t FReduceItem = 2;
  bool FStayOnTop = true;
  bool FKeepRatio = true;
  std::string FClipboardFile = "%a\\clipboard.bmp";
  std::string FMapFile = "%a\\map.ini";
  std::string FFilePattern = "%p\\%n_s.bmp";
  std::string FStatusView = "";
  int32_t FJpegQuality = 80;
  bool FTimeStampCopy = false;
  bool FDoTrim = false;
  std::string FTrimRect = "0,0,0,0";
  bool FDoTurnOver = false;
  bool FDoRotate = false;
  int32_t FRotateAngle = 0;
  bool FDoGammaFix = false;
  double FGammaValue = 1.0;
  bool FDoNormalize = false;
  int32_t FNormalizeMin = 0;
  int32_t FNormalizeMax = 255;
  bool FDoLumaFix = false;
  int32_t FLumaMin = 0;
  int32_t FLumaMax = 255;
  bool FDoContrastFix = false;
  double FContrastValue = 1.0;
  bool FDoClean = false;
  int32_t FCleanValue = 24;
  bool FDoSharpen = false;
  int32_t FSharpValue = 60;
  bool FDoGrayscale = false;
  int32_t FGrayscaleMethod = 0;
  int32_t FPngCompress = 5;
  bool FProgressiveJpeg = true;
  std::string FLastDirectory;
  bool FAvoidCollision = true;
  bool FNonMagnify = false;
  std::string FSampleDirectory = "%a\\samples\\";
  std::string FSpiDirectory = "%a\\";
  bool FHTMLGenerate = false;
  bool FHTMLReversePlace = false;
  std::string FHTMLTemplateFile = "template.html";
  std::string FHTMLFileName = "template.html";
  int32_t FHtmlNth = 0;
  std::string FHTMLOnStart = "<p>@n";
  std::string FHTMLOnItem = R"(<a href="@s"><img src="@o" width="%x" height="%y" alt="%n.%e"></a>@n)";
  std::string FHTMLOnNth = "";
  std::string FHTMLOnRemain = "";
  std::string FHTMLOnEnd = "</p>";
  std::string FTimeFormat = R"(yyyy"年"mm"月"dd"日" hh"時"nn"分")";
  bool FOpenFolder = false;
  bool FFloatMode = false;
  bool FAutoIndexed = false;
  bool FAutoRotate = false;
  bool FDoWhite = false;
  int32_t FWhiteValue = 230;
  bool FDoLMap = false;
  std::string FLMapValue = "";
  bool FEnableLMap = false;
  bool FIncludeSubDir = false;
  std::string FPostExec = "";
  bool FIdleMode = true;
  bool FSortFileList = false;
  bool FLinearizedReduction = true;
  bool FDisableIL = false;
  bool FDisableIS = false;
  bool FMinimizedStart = false;
  bool FTrimRectError = false;
  std::string FTrimRectFillColor = "#ffffff";
  std::string FFilterOrder = "012345678";
  int32_t FMaxThreads = 0;
  bool FContinueOnError = false;
  std::string FLogFileName = "";
};

}  // namespace kestrune
