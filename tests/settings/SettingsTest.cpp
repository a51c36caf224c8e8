/*
 * Checks TSettings on its own: the default of every setting, how each writer changes linked state,
 * how out-of-range enumerations and thread limits map, and how observers are notified. Settings
 * are read by name through ReadSetting, and host calls are recorded by TFakeSettingsHost. The
 * knock-on test compares a TObserved snapshot taken after each row's writes, holding the size
 * texts, radio groups, mode, list enable and joined host calls.
 */
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "platform/ParallelUtils.h"
#include "tests/settings/FakeSettingsHost.h"
#include "tests/settings/SettingsByName.h"

namespace kestrune {
namespace {

TEST(SettingsTest, EverySettingStartsAtItsDefault) {
  struct Case {
    int line;
    const char* name;
    TValue value;
  };
  // Adding s turns each literal into a std::string, so the TValue holds its string alternative
  // rather than some conversion of a character pointer.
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
  // The table has 75 rows. With StatusView left out, these are the 74 stored keys that the file
  // test counts.
  EXPECT_EQ(std::size(cases), 75u);
  // No host is passed, and the settings still construct and read without one.
  TSettings settings("/opt/kestrune");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ReadSetting(settings, c.name), c.value);
  }
  EXPECT_EQ(settings.WidthText(), "100");
  // Method 36 is 0x24: enlarge group 4 comes from the low nibble and reduce group 2 from the next
  // one.
  EXPECT_EQ(settings.EnlargeItem(), 4);
  EXPECT_EQ(settings.ReduceItem(), 2);
  // Relative mode leaves the ratio-base list disabled.
  EXPECT_FALSE(settings.ConditionControlEnabled());
}

// Observed state after a row's writes: size fields, radio groups, list enabled, host calls.
struct TObserved {
  std::string Width;
  std::string Height;
  int32_t Enlarge;
  int32_t Reduce;
  TValueType ValueType;
  bool ConditionEnabled;
  // Holds the host calls in call order, joined by single spaces.
  std::string HostCalls;
  // The defaulted equality compares all seven fields.
  friend bool operator==(const TObserved&, const TObserved&) = default;
  // Printing lets gtest show both sides when a row fails.
  friend std::ostream& operator<<(std::ostream& out, const TObserved& o) {
    return out << "[" << o.Width << "|" << o.Height << "] e" << o.Enlarge << " r" << o.Reduce << " vt" << o.ValueType
               << " cond" << o.ConditionEnabled << " {" << o.HostCalls << "}";
  }
};

// Reads the settings only through their getters, after all of a row's writes.
TObserved Observe(const TSettings& s, const TFakeSettingsHost& host) {
  std::string calls;
  for (const std::string& call : host.Calls) calls += (calls.empty() ? "" : " ") + call;
  return {s.WidthText(), s.HeightText(), s.EnlargeItem(), s.ReduceItem(), s.ValueType(), s.ConditionControlEnabled(),
          calls};
}

TEST(SettingsTest, WritersAndTheirKnockOnEffects) {
  using TAct = std::function<void(TSettings&)>;
  struct Case {
    int line;
    TAct act;
    TObserved expected;
  };
  // Each row starts from fresh settings and a fresh host. 83 is 0x53, which gives groups 3 and 5.
  // After it, 32 (0x20) keeps enlarge 3 and sets reduce 2, 96 (0x60) keeps both, and 292 gives 4
  // and 2 as 36 would. SetHeightText("25*2") copies the evaluated 50 into the width and abc copies
  // 0, while -1 and 1/0 leave the height at 100. Absolute mode fills in 1920|1080 and enables the
  // list only while the ratio is kept. Setting the current mode again refills nothing, and the
  // value 7 is ignored.
  const Case cases[] = {
      {__LINE__, [](TSettings&) {}, {"100", "100", 4, 2, vtRelative, false, ""}},
      // Method: values below 16 change nothing; a group number outside 1 to 5 keeps its group.
      {__LINE__, [](TSettings& s) { s.SetMethod(83); }, {"100", "100", 3, 5, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetMethod(15); }, {"100", "100", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetMethod(0); }, {"100", "100", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetMethod(-1); }, {"100", "100", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetMethod(83), s.SetMethod(32); }, {"100", "100", 3, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetMethod(83), s.SetMethod(96); }, {"100", "100", 3, 5, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetMethod(83), s.SetMethod(292); }, {"100", "100", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetReduceItem(0); }, {"100", "100", 4, 0, vtRelative, false, ""}},
      // Linked size fields: relative sizes with the ratio kept copy the value across.
      {__LINE__, [](TSettings& s) { s.SetWidthValue(50); }, {"50", "50", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetHeightText("25*2"); }, {"50", "25*2", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetWidthText("abc"); }, {"abc", "0", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetWidthText("-1"); }, {"-1", "100", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetWidthText("1/0"); }, {"1/0", "100", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetWidthValue(12.5); }, {"12.5", "12.5", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetKeepRatio(false), s.SetWidthValue(50); },
       {"50", "100", 4, 2, vtRelative, false, ""}},
      // The size mode fills the fields; the ratio-base list follows mode and ratio.
      {__LINE__, [](TSettings& s) { s.SetValueType(vtAbsolute); }, {"1920", "1080", 4, 2, vtAbsolute, true, ""}},
      {__LINE__, [](TSettings& s) { s.SetValueType(vtAbsolute), s.SetWidthValue(800); },
       {"800", "1080", 4, 2, vtAbsolute, true, ""}},
      {__LINE__, [](TSettings& s) { s.SetValueType(vtAbsolute), s.SetValueType(vtRelative); },
       {"100", "100", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetWidthValue(30), s.SetValueType(vtRelative); },
       {"30", "30", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetValueType(static_cast<TValueType>(7)); },
       {"100", "100", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetValueType(vtAbsolute), s.SetKeepRatio(false); },
       {"1920", "1080", 4, 2, vtAbsolute, false, ""}},
      // Stay on top and idle mode reach the window and the process only on a change.
      {__LINE__, [](TSettings& s) { s.SetStayOnTop(true); }, {"100", "100", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetStayOnTop(false), s.SetStayOnTop(false), s.SetStayOnTop(true); },
       {"100", "100", 4, 2, vtRelative, false, "Normal StayOnTop"}},
      {__LINE__, [](TSettings& s) { s.SetIdleMode(true); }, {"100", "100", 4, 2, vtRelative, false, ""}},
      {__LINE__, [](TSettings& s) { s.SetIdleMode(false), s.SetIdleMode(false); },
       {"100", "100", 4, 2, vtRelative, false, "NormalPriority"}},
      {__LINE__, [](TSettings& s) { s.ToggleIdleMode(), s.ToggleIdleMode(); },
       {"100", "100", 4, 2, vtRelative, false, "NormalPriority Idle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Passing each row's own host makes its calls visible to Observe.
    TFakeSettingsHost host;
    TSettings settings("/opt/kestrune", &host);
    c.act(settings);
    EXPECT_EQ(Observe(settings, host), c.expected);
  }
}

TEST(SettingsTest, EnumerationsAndMaxThreadsMapAsTheWritersSay) {
  TSettings settings("/p");
  settings.SetRatioBase(rbMin);
  EXPECT_EQ(settings.RatioBase(), rbMin);
  // An out-of-range base, whether too high or negative, gives rbHeight instead of keeping rbMin.
  settings.SetRatioBase(6);
  EXPECT_EQ(settings.RatioBase(), rbHeight);
  settings.SetRatioBase(-1);
  EXPECT_EQ(settings.RatioBase(), rbHeight);

  // ThreadCount is process-wide state, and this writer sets it. The test ends on 0, which gives
  // the processor count.
  settings.SetMaxThreads(3);
  EXPECT_EQ(ThreadCount(), 3);
  // A negative limit is stored as given, but the thread count falls back to the processor count,
  // as it does for 0.
  settings.SetMaxThreads(-3);
  EXPECT_EQ(settings.MaxThreads(), -3);
  EXPECT_EQ(ThreadCount(), GetProcessorCount());
  settings.SetMaxThreads(0);
  EXPECT_EQ(ThreadCount(), GetProcessorCount());

  settings.SetWidthText("");
  // An empty width text reads back as a value of 0.
  EXPECT_EQ(settings.WidthValue(), 0);
  settings.SetJpegQuality(500);  // no range check at the writer
  EXPECT_EQ(settings.JpegQuality(), 500);
}

TEST(SettingsTest, ObserversHearEveryChangeOnce) {
  TFakeSettingsHost host;
  TSettings settings("/p", &host);
  std::vector<TSettingId> heard;
  // The handle lets this observer be removed later while the others stay.
  const int32_t handle = settings.AddObserver([&](TSettingId id) { heard.push_back(id); });
  settings.SetDoTrim(true);
  settings.SetDoTrim(true);  // no change, no call
  settings.SetWidthValue(40);
  settings.SetValueType(vtAbsolute);
  settings.SetMethod(0x35);
  // WidthValue 40 is also copied to the height. Switching to absolute refills both fields and then
  // enables the list. 0x35 changes both groups from the default 0x24 and produces two Method
  // notices.
  const std::vector<TSettingId> expected = {
      TSettingId::DoTrim,      TSettingId::WidthValue, TSettingId::HeightValue, TSettingId::ValueType,
      TSettingId::WidthValue,  TSettingId::HeightValue, TSettingId::ConditionControl, TSettingId::Method,
      TSettingId::Method,
  };
  EXPECT_EQ(heard, expected);

  // A window that mirrors a change by writing it back ends the exchange there.
  settings.AddObserver([&](TSettingId id) {
    // Writing back the same value is no change, so it raises no second notice and causes no
    // recursion.
    if (id == TSettingId::FilePattern) settings.SetFilePattern(settings.FilePattern());
  });
  heard.clear();
  settings.SetFilePattern("%n.png");
  EXPECT_EQ(heard, std::vector<TSettingId>{TSettingId::FilePattern});

  // Only the first observer is removed. The write-back observer stays but ignores DoTrim, so
  // nothing is heard.
  settings.RemoveObserver(handle);
  heard.clear();
  settings.SetDoTrim(false);
  EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace kestrune
