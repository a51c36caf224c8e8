/*
 * Maps each TSettings property name to a reader and a writer that pass values as TValue, so test
 * tables can name any setting as a name and value pair. SettingAccess builds the table once, and
 * ReadSetting searches it by name.
 */
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "settings/Settings.h"

namespace kestrune {

// A setting's value of any type, and access to every setting by its name, so that tables
// can name all of them.
using TValue = std::variant<bool, int32_t, double, std::string>;

// Read wraps the getter's result in TValue; Write unpacks a TValue into the setter.
struct TSettingAccess {
  std::string Name;
  std::function<TValue(const TSettings&)> Read;
  std::function<void(TSettings&, const TValue&)> Write;
};

// Built on the first call as a function-local static and kept for the whole run. The macros are
// undefined right after, so they do not leak into files that include this header.
inline const std::vector<TSettingAccess>& SettingAccess() {
// Name is stringized as the key and picks both the getter Name() and the setter SetName().
// std::get<Type> throws std::bad_variant_access on any other alternative, so JpegQuality must be
// written as an int32_t, not a double.
#define ACCESS(Name, Type)                                                        \
  TSettingAccess {                                                               \
    #Name, [](const TSettings& s) -> TValue { return s.Name(); },               \
        [](TSettings& s, const TValue& v) { s.Set##Name(std::get<Type>(v)); } \
  }
// Enumerations travel as their int32_t number: the reader casts the enum to int32_t and the writer
// casts it back to Type.
#define ENUM_ACCESS(Name, Type)                                                              \
  TSettingAccess {                                                                          \
    #Name, [](const TSettings& s) -> TValue { return static_cast<int32_t>(s.Name()); },    \
        [](TSettings& s, const TValue& v) { s.Set##Name(static_cast<Type>(std::get<int32_t>(v))); } \
  }
  // ReadSetting takes the first entry whose name matches, so the order matters only for lookup.
  static const std::vector<TSettingAccess> access = {
      ACCESS(StayOnTop, bool),
      ENUM_ACCESS(ValueType, TValueType),
      ACCESS(KeepRatio, bool),
      ACCESS(WidthValue, double),
      ACCESS(HeightValue, double),
      ACCESS(ClipboardFile, std::string),
      ACCESS(MapFile, std::string),
      ACCESS(FilePattern, std::string),
      ACCESS(StatusView, std::string),
      ENUM_ACCESS(RatioBase, TRatioBase),
      ACCESS(Method, int32_t),
      ACCESS(JpegQuality, int32_t),
      ACCESS(TimeStampCopy, bool),
      ACCESS(DoTrim, bool),
      ACCESS(TrimRect, std::string),
      ACCESS(DoTurnOver, bool),
      ACCESS(DoRotate, bool),
      ACCESS(RotateAngle, int32_t),
      ACCESS(DoGammaFix, bool),
      ACCESS(GammaValue, double),
      ACCESS(DoNormalize, bool),
      ACCESS(NormalizeMin, int32_t),
      ACCESS(NormalizeMax, int32_t),
      ACCESS(DoLumaFix, bool),
      ACCESS(LumaMin, int32_t),
      ACCESS(LumaMax, int32_t),
      ACCESS(DoContrastFix, bool),
      ACCESS(ContrastValue, double),
      ACCESS(DoClean, bool),
      ACCESS(CleanValue, int32_t),
      ACCESS(DoSharpen, bool),
      ACCESS(SharpValue, int32_t),
      ACCESS(DoGrayscale, bool),
      ACCESS(GrayscaleMethod, int32_t),
      ACCESS(PngCompress, int32_t),
      ACCESS(ProgressiveJpeg, bool),
      ACCESS(LastDirectory, std::string),
      ACCESS(AvoidCollision, bool),
      ACCESS(NonMagnify, bool),
      ACCESS(SampleDirectory, std::string),
      ACCESS(SpiDirectory, std::string),
      ACCESS(HTMLGenerate, bool),
      ACCESS(HTMLReversePlace, bool),
      ACCESS(HTMLTemplateFile, std::string),
      ACCESS(HTMLFileName, std::string),
      ACCESS(HtmlNth, int32_t),
      ACCESS(HTMLOnStart, std::string),
      ACCESS(HTMLOnItem, std::string),
      ACCESS(HTMLOnNth, std::string),
      ACCESS(HTMLOnRemain, std::string),
      ACCESS(HTMLOnEnd, std::string),
      ACCESS(TimeFormat, std::string),
      ACCESS(OpenFolder, bool),
      ACCESS(FloatMode, bool),
      ACCESS(AutoIndexed, bool),
      ACCESS(AutoRotate, bool),
      ACCESS(DoWhite, bool),
      ACCESS(WhiteValue, int32_t),
      ACCESS(DoLMap, bool),
      ACCESS(LMapValue, std::string),
      ACCESS(EnableLMap, bool),
      ACCESS(IncludeSubDir, bool),
      ACCESS(PostExec, std::string),
      ACCESS(IdleMode, bool),
      ACCESS(SortFileList, bool),
      ACCESS(LinearizedReduction, bool),
      ACCESS(DisableIL, bool),
      ACCESS(DisableIS, bool),
      ACCESS(MinimizedStart, bool),
      ACCESS(TrimRectError, bool),
      ACCESS(TrimRectFillColor, std::string),
      ACCESS(FilterOrder, std::string),
      ACCESS(MaxThreads, int32_t),
      ACCESS(ContinueOnError, bool),
      ACCESS(LogFileName, std::string),
  };
#undef ACCESS
#undef ENUM_ACCESS
  return access;
}

// A linear search by exact, case-sensitive name; an unknown name throws std::invalid_argument, for
// example "no setting Foo".
inline TValue ReadSetting(const TSettings& settings, const std::string& name) {
  for (const TSettingAccess& entry : SettingAccess())
    if (entry.Name == name) return entry.Read(settings);
  throw std::invalid_argument("no setting " + name);
}

}  // namespace kestrune
