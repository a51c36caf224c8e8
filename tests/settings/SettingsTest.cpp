#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "imaging/ParallelUtils.h"
#include "tests/settings/FakeSettingsHost.h"

namespace kestrune {
namespace {

using TValue = std::variant<bool, int32_t, double, std::string>;

// Reads one setting by name, so that a table can name all of them.
TValue Read(const TSettings& s, const std::string& name) {
  static const std::vector<std::pair<std::string, std::function<TValue(const TSettings&)>>> readers = {
#define READER(Name) {#Name, [](const TSettings& t) -> TValue { return t.Name(); }}
#define ENUM_READER(Name) {#Name, [](const TSettings& t) -> TValue { return static_cast<int32_t>(t.Name()); }}
      READER(StayOnTop), ENUM_READER(ValueType), READER(KeepRatio), READER(WidthValue), READER(HeightValue),
      READER(ClipboardFile), READER(MapFile), READER(FilePattern), READER(StatusView), ENUM_READER(RatioBase),
      READER(Method), READER(JpegQuality), READER(TimeStampCopy), READER(DoTrim), READER(TrimRect),
      READER(DoTurnOver), READER(DoRotate), READER(RotateAngle), READER(DoGammaFix), READER(GammaValue),
      READER(DoNormalize), READER(NormalizeMin), READER(NormalizeMax), READER(DoLumaFix), READER(LumaMin),
      READER(LumaMax), READER(DoContrastFix), READER(ContrastValue), READER(DoClean), READER(CleanValue),
      READER(DoSharpen), READER(SharpValue), READER(DoGrayscale), READER(GrayscaleMethod), READER(PngCompress),
      READER(ProgressiveJpeg), READER(LastDirectory), READER(AvoidCollision), READER(NonMagnify),
      READER(SampleDirectory), READER(SpiDirectory), READER(HTMLGenerate), READER(HTMLReversePlace),
      READER(HTMLTemplateFile), READER(HTMLFileName), READER(HtmlNth), READER(HTMLOnStart), READER(HTMLOnItem),
      READER(HTMLOnNth), READER(HTMLOnRemain), READER(HTMLOnEnd), READER(TimeFormat), READER(OpenFolder),
      READER(FloatMode), READER(AutoIndexed), READER(AutoRotate), READER(DoWhite), READER(WhiteValue),
      READER(DoLMap), READER(LMapValue), READER(EnableLMap), READER(IncludeSubDir), READER(PostExec),
      READER(IdleMode), READER(SortFileList), READER(LinearizedReduction), READER(DisableIL), READER(DisableIS),
      READER(MinimizedStart), READER(TrimRectError), READER(TrimRectFillColor), READER(FilterOrder),
      READER(MaxThreads), READER(ContinueOnError), READER(LogFileName),
#undef READER
#undef ENUM_READER
  };
  for (const auto& [key, reader] : readers)
    if (key == name) return reader(s);
  ADD_FAILURE() << "no setting " << name;
  return false;
}

TEST(SettingsTest, EverySettingStartsAtItsDefault) {
  struct Case {
    int line;
    const char* name;
    TValue value;
  };
  const std::string s = "";
  const Case cases[] = {
      {__LINE__, "StayOnTop", true},
      {__LINE__, "ValueType", int32_t{vtRelative}},
      {__LINE__, "KeepRatio", true},
      {__LINE__, "WidthValue", 100.0},
      {__LINE__, "HeightValue", 100.0},
      {__LINE__, "ClipboardFile", s + "%a\\clipboard.bmp"},
      {__LINE__, "MapFile", s + "%a\\map.ini"},
      {__LINE__, "FilePattern", s + "%p\\%n_s.bmp"},
      {__LINE__, "StatusView", s},
      {__LINE__, "RatioBase", int32_t{rbHeight}},
      {__LINE__, "Method", 36},
      {__LINE__, "JpegQuality", 80},
      {__LINE__, "TimeStampCopy", false},
      {__LINE__, "DoTrim", false},
      {__LINE__, "TrimRect", s + "0,0,0,0"},
      {__LINE__, "DoTurnOver", false},
      {__LINE__, "DoRotate", false},
      {__LINE__, "RotateAngle", 0},
      {__LINE__, "DoGammaFix", false},
      {__LINE__, "GammaValue", 1.0},
      {__LINE__, "DoNormalize", false},
      {__LINE__, "NormalizeMin", 0},
      {__LINE__, "NormalizeMax", 255},
      {__LINE__, "DoLumaFix", false},
      {__LINE__, "LumaMin", 0},
      {__LINE__, "LumaMax", 255},
      {__LINE__, "DoContrastFix", false},
      {__LINE__, "ContrastValue", 1.0},
      {__LINE__, "DoClean", false},
      {__LINE__, "CleanValue", 24},
      {__LINE__, "DoSharpen", false},
      {__LINE__, "SharpValue", 60},
      {__LINE__, "DoGrayscale", false},
      {__LINE__, "GrayscaleMethod", 0},
      {__LINE__, "PngCompress", 5},
      {__LINE__, "ProgressiveJpeg", true},
      {__LINE__, "LastDirectory", s + "/opt/kestrune/samples/"},
      {__LINE__, "AvoidCollision", true},
      {__LINE__, "NonMagnify", false},
      {__LINE__, "SampleDirectory", s + "%a\\samples\\"},
      {__LINE__, "SpiDirectory", s + "%a\\"},
      {__LINE__, "HTMLGenerate", false},
      {__LINE__, "HTMLReversePlace", false},
      {__LINE__, "HTMLTemplateFile", s + "template.html"},
      {__LINE__, "HTMLFileName", s + "template.html"},
      {__LINE__, "HtmlNth", 0},
      {__LINE__, "HTMLOnStart", s + "<p>@n"},
      {__LINE__, "HTMLOnItem", s + R"(<a href="@s"><img src="@o" width="%x" height="%y" alt="%n.%e"></a>@n)"},
      {__LINE__, "HTMLOnNth", s},
      {__LINE__, "HTMLOnRemain", s},
      {__LINE__, "HTMLOnEnd", s + "</p>"},
      {__LINE__, "TimeFormat", s + "yyyy\"\xE5\xB9\xB4\"mm\"\xE6\x9C\x88\"dd\"\xE6\x97\xA5\" hh\"\xE6\x99\x82\"nn\"\xE5\x88\x86\""},
      {__LINE__, "OpenFolder", false},
      {__LINE__, "FloatMode", false},
      {__LINE__, "AutoIndexed", false},
      {__LINE__, "AutoRotate", false},
      {__LINE__, "DoWhite", false},
      {__LINE__, "WhiteValue", 230},
      {__LINE__, "DoLMap", false},
      {__LINE__, "LMapValue", s},
      {__LINE__, "EnableLMap", false},
      {__LINE__, "IncludeSubDir", false},
      {__LINE__, "PostExec", s},
      {__LINE__, "IdleMode", true},
      {__LINE__, "SortFileList", false},
      {__LINE__, "LinearizedReduction", true},
      {__LINE__, "DisableIL", false},
      {__LINE__, "DisableIS", false},
      {__LINE__, "MinimizedStart", false},
      {__LINE__, "TrimRectError", false},
      {__LINE__, "TrimRectFillColor", s + "#ffffff"},
      {__LINE__, "FilterOrder", s + "012345678"},
      {__LINE__, "MaxThreads", 0},
      {__LINE__, "ContinueOnError", false},
      {__LINE__, "LogFileName", s},
  };
  EXPECT_EQ(std::size(cases), 75u);
  TSettings settings("/opt/kestrune");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Read(settings, c.name), c.value);
  }
  EXPECT_EQ(settings.WidthText(), "100");
  EXPECT_EQ(settings.EnlargeItem(), 4);
  EXPECT_EQ(settings.ReduceItem(), 2);
  EXPECT_FALSE(settings.ConditionControlEnabled());
}

}  // namespace
}  // namespace kestrune
