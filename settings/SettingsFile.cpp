/*
 * Maps each key of the settings file to a pair of closures: one reads the key into TSettings and
 * one writes it from them, so both directions are driven by one table. The typed builders bind a
 * section, a key and a getter/setter pair. Special builders cover the window position, which goes
 * through the settings' host, and the keys that need masking or a fixed default. LoadSettings
 * walks the table in its own order, while SaveSettings writes the same entries in a second order
 * that is computed once from the table and holds pointers into it.
 */
#include "settings/SettingsFile.h"

#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/IniFile.h"

namespace kestrune {
namespace {

// One key of the settings file: how it is read into the settings and written from them.
struct TSettingKey {
  // Section and Key point at string literals from the table below, so they live for the whole
  // program; KeyNamed and SaveOrder match entries on them.
  const char* Section;
  const char* Key;
  // Load reads the key with the setting's present value as the default and passes the result to
  // the setter, so every setter runs on load whether or not the file has the key.
  std::function<void(const TIniFile&, TSettings&)> Load;
  // Save reads only through const getters, so writing the file never changes the settings.
  std::function<void(TIniFile&, const TSettings&)> Save;
};

using TBoolGetter = bool (TSettings::*)() const;
using TBoolSetter = void (TSettings::*)(bool);
using TIntGetter = int32_t (TSettings::*)() const;
using TIntSetter = void (TSettings::*)(int32_t);
using TFloatGetter = double (TSettings::*)() const;
using TFloatSetter = void (TSettings::*)(double);
using TStringGetter = std::string (TSettings::*)() const;
using TStringSetter = void (TSettings::*)(const std::string&);

TSettingKey Bool(const char* section, const char* key, TBoolGetter get, TBoolSetter set) {
  // Both closures capture the section, the key and the member pointers by value. For example,
  // Bool("Window", "StayOnTop", ...) loads by calling SetStayOnTop(ini.ReadBool("Window",
  // "StayOnTop", StayOnTop())) and saves StayOnTop() with WriteBool.
  return {section, key, [=](const TIniFile& ini, TSettings& s) { (s.*set)(ini.ReadBool(section, key, (s.*get)())); },
          [=](TIniFile& ini, const TSettings& s) { ini.WriteBool(section, key, (s.*get)()); }};
}

TSettingKey Int(const char* section, const char* key, TIntGetter get, TIntSetter set) {
  // Same shape as Bool, using ReadInteger/WriteInteger and the int32_t accessors.
  return {section, key,
          [=](const TIniFile& ini, TSettings& s) { (s.*set)(ini.ReadInteger(section, key, (s.*get)())); },
          [=](TIniFile& ini, const TSettings& s) { ini.WriteInteger(section, key, (s.*get)()); }};
}

TSettingKey Float(const char* section, const char* key, TFloatGetter get, TFloatSetter set) {
  // Same shape again, using ReadFloat/WriteFloat and the double accessors.
  return {section, key,
          [=](const TIniFile& ini, TSettings& s) { (s.*set)(ini.ReadFloat(section, key, (s.*get)())); },
          [=](TIniFile& ini, const TSettings& s) { ini.WriteFloat(section, key, (s.*get)()); }};
}

TSettingKey String(const char* section, const char* key, TStringGetter get, TStringSetter set) {
  // Strings go through ReadString/WriteString; the getter's result is the default handed to
  // ReadString.
  return {section, key,
          [=](const TIniFile& ini, TSettings& s) { (s.*set)(ini.ReadString(section, key, (s.*get)())); },
          [=](TIniFile& ini, const TSettings& s) { ini.WriteString(section, key, (s.*get)()); }};
}

// The window position lives in the window, not in the settings.
TSettingKey Position(const char* key, int32_t (ISettingsHost::*get)() const, void (ISettingsHost::*set)(int32_t)) {
  // Fixed to section Window, with the getter and setter on ISettingsHost reached through s.Host().
  // With a host that keeps the base defaults, 20 is written and a load changes nothing.
  return {"Window", key,
          [=](const TIniFile& ini, TSettings& s) { (s.Host().*set)(ini.ReadInteger("Window", key, (s.Host().*get)())); },
          [=](TIniFile& ini, const TSettings& s) { ini.WriteInteger("Window", key, (s.Host().*get)()); }};
}

// The two enumerations are read from the low 8 bits of the integer.
TSettingKey ValueTypeKey() {
  return {"Resize", "ValueType",
          [](const TIniFile& ini, TSettings& s) {
            // The current enumeration, converted to int, is the default, and the saved value is
            // that same integer.
            const int32_t value = ini.ReadInteger("Resize", "ValueType", s.ValueType());
            // Only the low byte decides. Values 0 and 256 load as vtAbsolute, while 1, 2 or 0x102
            // load as vtRelative, so any nonzero low byte means relative.
            s.SetValueType((value & 0xFF) == 0 ? vtAbsolute : vtRelative);
          },
          [](TIniFile& ini, const TSettings& s) { ini.WriteInteger("Resize", "ValueType", s.ValueType()); }};
}

TSettingKey RatioBaseKey() {
  return {"Resize", "RatioBase",
          [](const TIniFile& ini, TSettings& s) {
            // The mask keeps the low byte, so 3 loads as 3 and 0x1FF loads as 255.
            s.SetRatioBase(ini.ReadInteger("Resize", "RatioBase", s.RatioBase()) & 0xFF);
          },
          [](TIniFile& ini, const TSettings& s) { ini.WriteInteger("Resize", "RatioBase", s.RatioBase()); }};
}

// The one key read with a fixed default.
TSettingKey HtmlNthKey() {
  // Unlike every other key, a missing Nth is read with 0 as the default instead of the current
  // HtmlNth.
  return {"HTML", "Nth", [](const TIniFile& ini, TSettings& s) { s.SetHtmlNth(ini.ReadInteger("HTML", "Nth", 0)); },
          [](TIniFile& ini, const TSettings& s) { ini.WriteInteger("HTML", "Nth", s.HtmlNth()); }};
}

// Every key in the order of loading.
const std::vector<TSettingKey>& SettingKeys() {
  using S = TSettings;
  using H = ISettingsHost;
  // A function-local static, built on first use and shared by LoadSettings and SaveOrder. Its
  // order is the load order, which matters because the setters run one after another in exactly
  // this sequence.
  static const std::vector<TSettingKey> keys = {
      Position("Top", &H::WindowTop, &H::SetWindowTop),
      Position("Left", &H::WindowLeft, &H::SetWindowLeft),
      Bool("Window", "StayOnTop", &S::StayOnTop, &S::SetStayOnTop),
      Bool("Window", "Idle", &S::IdleMode, &S::SetIdleMode),
      String("Files", "MapFile", &S::MapFile, &S::SetMapFile),
      String("Files", "ClipboardFile", &S::ClipboardFile, &S::SetClipboardFile),
      String("Directories", "LastDirectory", &S::LastDirectory, &S::SetLastDirectory),
      String("Directories", "SampleDirectory", &S::SampleDirectory, &S::SetSampleDirectory),
      String("Directories", "SpiDirectory", &S::SpiDirectory, &S::SetSpiDirectory),
      ValueTypeKey(),
      Bool("Resize", "KeepRatio", &S::KeepRatio, &S::SetKeepRatio),
      Float("Resize", "WidthValue", &S::WidthValue, &S::SetWidthValue),
      Float("Resize", "HeightValue", &S::HeightValue, &S::SetHeightValue),
      RatioBaseKey(),
      Int("Resize", "Method", &S::Method, &S::SetMethod),
      Bool("Resize", "FloatMode", &S::FloatMode, &S::SetFloatMode),
      Bool("Resize", "NonMagnify", &S::NonMagnify, &S::SetNonMagnify),
      Bool("Resize", "LinearizedReduction", &S::LinearizedReduction, &S::SetLinearizedReduction),
      String("Output", "FilePattern", &S::FilePattern, &S::SetFilePattern),
      Bool("Output", "AvoidCollision", &S::AvoidCollision, &S::SetAvoidCollision),
      Int("Output", "JPEGQuality", &S::JpegQuality, &S::SetJpegQuality),
      Bool("Output", "ProgressiveJPEG", &S::ProgressiveJpeg, &S::SetProgressiveJpeg),
      Int("Output", "PNGCompressLevel", &S::PngCompress, &S::SetPngCompress),
      Bool("Output", "TimeStampCopy", &S::TimeStampCopy, &S::SetTimeStampCopy),
      Bool("Output", "AutoIndexed", &S::AutoIndexed, &S::SetAutoIndexed),
      Bool("Output", "AutoRotate", &S::AutoRotate, &S::SetAutoRotate),
      Bool("HTML", "Generate", &S::HTMLGenerate, &S::SetHTMLGenerate),
      String("HTML", "FileName", &S::HTMLFileName, &S::SetHTMLFileName),
      Bool("HTML", "ReversePlace", &S::HTMLReversePlace, &S::SetHTMLReversePlace),
      String("HTML", "TemplateFile", &S::HTMLTemplateFile, &S::SetHTMLTemplateFile),
      HtmlNthKey(),
      String("HTML", "OnStart", &S::HTMLOnStart, &S::SetHTMLOnStart),
      String("HTML", "OnItem", &S::HTMLOnItem, &S::SetHTMLOnItem),
      String("HTML", "OnNth", &S::HTMLOnNth, &S::SetHTMLOnNth),
      String("HTML", "OnRemain", &S::HTMLOnRemain, &S::SetHTMLOnRemain),
      String("HTML", "OnEnd", &S::HTMLOnEnd, &S::SetHTMLOnEnd),
      Bool("Filter", "TrimFilter", &S::DoTrim, &S::SetDoTrim),
      String("Filter", "TrimRect", &S::TrimRect, &S::SetTrimRect),
      Bool("Filter", "TurnOverFilter", &S::DoTurnOver, &S::SetDoTurnOver),
      Bool("Filter", "RotateFilter", &S::DoRotate, &S::SetDoRotate),
      Int("Filter", "RotateAngle", &S::RotateAngle, &S::SetRotateAngle),
      Bool("Filter", "NormalizeFilter", &S::DoNormalize, &S::SetDoNormalize),
      Int("Filter", "NormalizeMin", &S::NormalizeMin, &S::SetNormalizeMin),
      Int("Filter", "NormalizeMax", &S::NormalizeMax, &S::SetNormalizeMax),
      Bool("Filter", "LuminanceCorrectionFilter", &S::DoLumaFix, &S::SetDoLumaFix),
      Int("Filter", "LuminanceMin", &S::LumaMin, &S::SetLumaMin),
      Int("Filter", "LuminanceMax", &S::LumaMax, &S::SetLumaMax),
      Bool("Filter", "GammaCorrectionFilter", &S::DoGammaFix, &S::SetDoGammaFix),
      Float("Filter", "GammaCorrectionValue", &S::GammaValue, &S::SetGammaValue),
      Bool("Filter", "ContrastCorrectionFilter", &S::DoContrastFix, &S::SetDoContrastFix),
      Float("Filter", "ContrastCorrectionValue", &S::ContrastValue, &S::SetContrastValue),
      Bool("Filter", "SharpFilter", &S::DoSharpen, &S::SetDoSharpen),
      Int("Filter", "SharpValue", &S::SharpValue, &S::SetSharpValue),
      Bool("Filter", "CleanFilter", &S::DoClean, &S::SetDoClean),
      Int("Filter", "CleanValue", &S::CleanValue, &S::SetCleanValue),
      Bool("Filter", "GrayscaleFilter", &S::DoGrayscale, &S::SetDoGrayscale),
      Int("Filter", "GrayscaleMethod", &S::GrayscaleMethod, &S::SetGrayscaleMethod),
      Bool("Filter", "WhiteFilter", &S::DoWhite, &S::SetDoWhite),
      Int("Filter", "WhiteValue", &S::WhiteValue, &S::SetWhiteValue),
      Bool("Filter", "LMapFilter", &S::DoLMap, &S::SetDoLMap),
      String("Filter", "LMapValue", &S::LMapValue, &S::SetLMapValue),
      String("Other", "TimeFormat", &S::TimeFormat, &S::SetTimeFormat),
      Bool("Other", "OpenFolder", &S::OpenFolder, &S::SetOpenFolder),
      Bool("Other", "EnableLMap", &S::EnableLMap, &S::SetEnableLMap),
      Bool("Other", "IncludeSubDir", &S::IncludeSubDir, &S::SetIncludeSubDir),
      String("Other", "PostExec", &S::PostExec, &S::SetPostExec),
      Bool("Other", "SortFileList", &S::SortFileList, &S::SetSortFileList),
      Bool("Other", "DisableIL", &S::DisableIL, &S::SetDisableIL),
      Bool("Other", "DisableIS", &S::DisableIS, &S::SetDisableIS),
      Bool("Other", "MinimizedStart", &S::MinimizedStart, &S::SetMinimizedStart),
      Bool("Other", "TrimRectError", &S::TrimRectError, &S::SetTrimRectError),
      String("Other", "TrimRectFillColor", &S::TrimRectFillColor, &S::SetTrimRectFillColor),
      String("Other", "FilterOrder", &S::FilterOrder, &S::SetFilterOrder),
      Int("Other", "MaxThreads", &S::MaxThreads, &S::SetMaxThreads),
      Bool("Other", "ContinueOnError", &S::ContinueOnError, &S::SetContinueOnError),
      String("Other", "LogFileName", &S::LogFileName, &S::SetLogFileName),
  };
  return keys;
}

// Linear search over the table. entry.Section is a const char*, and comparing it with a
// std::string compares the text.
const TSettingKey& KeyNamed(const std::string& section, const std::string& key) {
  for (const TSettingKey& entry : SettingKeys())
    if (entry.Section == section && entry.Key == key) return entry;
  // A name missing from the table throws std::logic_error. Since SaveOrder runs on the first
  // SaveSettings call, that is where such an exception would appear.
  throw std::logic_error("no settings key " + section + "/" + key);
}

// The order of saving: sections Window, Files, Directories, Output, Resize, HTML, Filter,
// Other, each in the order of loading except Window and Directories.
std::vector<const TSettingKey*> SaveOrder() {
  // Window, Files and Directories are listed by name in their save order. The later sections are
  // copied in table order by filtering on the section name.
  std::vector<const TSettingKey*> order;
  for (const char* key : {"StayOnTop", "Top", "Left", "Idle"}) order.push_back(&KeyNamed("Window", key));
  for (const char* key : {"MapFile", "ClipboardFile"}) order.push_back(&KeyNamed("Files", key));
  for (const char* key : {"SpiDirectory", "SampleDirectory", "LastDirectory"})
    order.push_back(&KeyNamed("Directories", key));
  // Each section is a std::string, so == against entry.Section compares text rather than pointers.
  // Together with the three explicit lists, this covers every table entry exactly once.
  for (const std::string section : {"Output", "Resize", "HTML", "Filter", "Other"})
    for (const TSettingKey& entry : SettingKeys())
      if (entry.Section == section) order.push_back(&entry);
  return order;
}

}  // namespace

// Every key is loaded before the two follow-up calls, so those calls see the final EnableLMap and
// the fully loaded settings.
void LoadSettings(TSettings& settings, const std::string& fileName) {
  const TIniFile ini(fileName);
  for (const TSettingKey& entry : SettingKeys()) entry.Load(ini, settings);
  // Visibility is pushed to the host once, after the loop, from the value EnableLMap ended up
  // with.
  settings.Host().SetLMapEntriesVisible(settings.EnableLMap());
  settings.UpdateConditionControl();
}

void SaveSettings(const TSettings& settings, const std::string& fileName) {
  // Built on the first save only. The language guarantees a single initialization of this static,
  // and the pointers stay valid because the key table is never modified after it is built.
  static const std::vector<const TSettingKey*> order = SaveOrder();
  TIniFile ini(fileName, TIniFile::imOnUpdate);
  // Each Save reads the settings through getters, with the window position coming from the host,
  // and writes them in SaveOrder's sequence.
  for (const TSettingKey* entry : order) entry->Save(ini, settings);
  // Called after the last key's Save, so it comes after every write of this call.
  ini.UpdateFile();
}

}  // namespace kestrune
