/*
 * Tests the value prompts behind the output and filter menus. First come the text parsers
 * JpegQualityFromText and RangeFromText; then each menu command opens a prompt through
 * TAppFixture, converts the answer, limits it to its range and ticks the matching effect. The
 * prompt's title, label and initial text are read back from the fixture's record. A cancelled
 * prompt (nullopt) ticks nothing.
 */
#include "app/ValuePrompts.h"

#include <QAction>
#include <functional>
#include <gtest/gtest.h>

#include "AppTestSupport.h"

namespace kestrune {
namespace {

// Any text that is not a whole number from 1 to 100 gives 80, the empty string included. The
// bounds 1 and 100 are kept.
TEST(ValuePromptsTest, JpegQualityOutsideOneToHundredBecomes80) {
  struct TRow {
    int Line;
    const char* Text;
    int32_t Quality;
  };
  const TRow rows[] = {{__LINE__, "75", 75}, {__LINE__, "1", 1},   {__LINE__, "100", 100}, {__LINE__, "150", 80},
                       {__LINE__, "0", 80},  {__LINE__, "-5", 80}, {__LINE__, "abc", 80},  {__LINE__, "", 80}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.Line);
    EXPECT_EQ(JpegQualityFromText(row.Text), row.Quality);
  }
}

// The part before the first slash is the minimum and the rest is the maximum. A part that does not
// parse takes the given default. With no slash, the whole text is the maximum. For "1/2/3" the
// rest "2/3" fails, so the result is 1 and 255. The pair is not reordered, so "300/-5" stays
// inverted.
TEST(ValuePromptsTest, RangeSplitsAtTheFirstSlash) {
  struct TRow {
    int Line;
    const char* Text;
    int32_t Min, Max;
  };
  const TRow rows[] = {{__LINE__, "30/220", 30, 220}, {__LINE__, "200", 0, 200},   {__LINE__, "/", 0, 255},
                       {__LINE__, "x/y", 0, 255},     {__LINE__, "300/-5", 300, -5}, {__LINE__, "1/2/3", 1, 255},
                       {__LINE__, "", 0, 255}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.Line);
    // The defaults passed in, 0 and 255, are what unparsed parts fall back to.
    EXPECT_EQ(RangeFromText(row.Text, 0, 255), std::make_pair(row.Min, row.Max));
  }
}


// One prompt answered; Check sees the settings afterwards.
struct TPromptRow {
  // Passed to SCOPED_TRACE to name the failing row.
  int Line;
  // Object name of the menu action to trigger.
  const char* Menu;
  // Runs on the settings before the trigger, which shows up in the expected initial text.
  std::function<void(TSettings&)> Preset;
  // The single answer the fixture's prompt gives; nullopt stands for a cancel.
  std::optional<QString> Answer;
  const char* Title;
  const char* Label;
  const char* Initial;
  // Runs on the settings after the prompt, to check the converted value and the tick.
  std::function<void(const TSettings&)> Check;
};

// Each row builds a fresh TAppFixture, so no value or tick carries over to the next row.
TEST(ValuePromptMenuTest, PromptsConvertLimitAndTickTheirEffect) {
  auto none = [](TSettings&) {};
  // Out-of-range answers are clamped (PNG 12 to 9, white -3 to 0, grayscale method 3 to 2,
  // strengths above 100 to 100). Unparsed answers keep the old value, except rotation, where "abc"
  // gives 0 even from 90. Trim and LMap text is stored as given, even a three-number rectangle. A
  // stored JPEG quality of 150 is offered as the initial text yet reads back as 80.
  const TPromptRow rows[] = {
      {__LINE__, "JpegQualityMenu", none, "150", "JPEG 画質", "画質 (1～100)", "80",
       [](const TSettings& s) { EXPECT_EQ(s.JpegQuality(), 80); }},
      {__LINE__, "JpegQualityMenu", none, "75", "JPEG 画質", "画質 (1～100)", "80",
       [](const TSettings& s) { EXPECT_EQ(s.JpegQuality(), 75); }},
      {__LINE__, "JpegQualityMenu", [](TSettings& s) { s.SetJpegQuality(150); }, std::nullopt, "JPEG 画質",
       "画質 (1～100)", "150", [](const TSettings& s) { EXPECT_EQ(s.JpegQuality(), 80); }},
      {__LINE__, "JpegQualityMenu", [](TSettings& s) { s.SetJpegQuality(75); }, std::nullopt, "JPEG 画質",
       "画質 (1～100)", "75", [](const TSettings& s) { EXPECT_EQ(s.JpegQuality(), 75); }},
      {__LINE__, "PngCompressMenu", none, "12", "PNG圧縮率", "圧縮率 (0～9)", "5",
       [](const TSettings& s) { EXPECT_EQ(s.PngCompress(), 9); }},
      {__LINE__, "PngCompressMenu", none, "x", "PNG圧縮率", "圧縮率 (0～9)", "5",
       [](const TSettings& s) { EXPECT_EQ(s.PngCompress(), 5); }},
      {__LINE__, "WhiteValueMenu", none, "-3", "白色化閾値", "閾値 (0～255)", "230",
       [](const TSettings& s) { EXPECT_EQ(s.WhiteValue(), 0); EXPECT_TRUE(s.DoWhite()); }},
      {__LINE__, "TrimValueMenu", none, "1,2,3", "切り抜き範囲", "範囲: x1,y1,x2,y2", "0,0,0,0",
       [](const TSettings& s) { EXPECT_EQ(s.TrimRect(), "1,2,3"); EXPECT_TRUE(s.DoTrim()); }},
      {__LINE__, "RotateAngleMenu", none, "45", "回転角度", "角度: 0 or 90 or 180 or 270", "0",
       [](const TSettings& s) { EXPECT_EQ(s.RotateAngle(), 45); EXPECT_TRUE(s.DoRotate()); }},
      {__LINE__, "RotateAngleMenu", [](TSettings& s) { s.SetRotateAngle(90); }, "abc", "回転角度",
       "角度: 0 or 90 or 180 or 270", "90", [](const TSettings& s) { EXPECT_EQ(s.RotateAngle(), 0); }},
      {__LINE__, "GammaValueMenu", none, "2.2", "相対ガンマ値", "値", "1",
       [](const TSettings& s) { EXPECT_EQ(s.GammaValue(), 2.2); EXPECT_TRUE(s.DoGammaFix()); }},
      {__LINE__, "GammaValueMenu", [](TSettings& s) { s.SetGammaValue(1.5); }, "2;2", "相対ガンマ値", "値", "1.5",
       [](const TSettings& s) { EXPECT_EQ(s.GammaValue(), 1.5); EXPECT_TRUE(s.DoGammaFix()); }},
      {__LINE__, "NormalizeRangeMenu", none, "30/220", "正規化範囲", "範囲: Min/Max", "0/255",
       [](const TSettings& s) {
         EXPECT_EQ(s.NormalizeMin(), 30);
         EXPECT_EQ(s.NormalizeMax(), 220);
         EXPECT_TRUE(s.DoNormalize());
       }},
      {__LINE__, "LumaRangeMenu", none, "200", "輝度範囲", "範囲: Min/Max", "0/255",
       [](const TSettings& s) {
         // A lone "200" is only the maximum, so the minimum falls to 0.
         EXPECT_EQ(s.LumaMin(), 0);
         EXPECT_EQ(s.LumaMax(), 200);
         EXPECT_TRUE(s.DoLumaFix());
       }},
      {__LINE__, "ContrastValueMenu", none, "0.5", "コントラスト補正値", "値", "1",
       [](const TSettings& s) { EXPECT_EQ(s.ContrastValue(), 0.5); EXPECT_TRUE(s.DoContrastFix()); }},
      {__LINE__, "CleanValueMenu", none, "101", "ノイズ除去度", "強さ (0～100)", "24",
       [](const TSettings& s) { EXPECT_EQ(s.CleanValue(), 100); EXPECT_TRUE(s.DoClean()); }},
      {__LINE__, "SharpValueMenu", none, "150", "輪郭強調度", "強さ (0～100)", "60",
       [](const TSettings& s) { EXPECT_EQ(s.SharpValue(), 100); EXPECT_TRUE(s.DoSharpen()); }},
      {__LINE__, "SharpValueMenu", none, "abc", "輪郭強調度", "強さ (0～100)", "60",
       [](const TSettings& s) { EXPECT_EQ(s.SharpValue(), 60); EXPECT_TRUE(s.DoSharpen()); }},
      {__LINE__, "SharpValueMenu", none, std::nullopt, "輪郭強調度", "強さ (0～100)", "60",
       [](const TSettings& s) { EXPECT_EQ(s.SharpValue(), 60); EXPECT_FALSE(s.DoSharpen()); }},
      {__LINE__, "GrayscaleMethodMenu", none, "3", "白黒化法", "手法 (0～2)", "0",
       [](const TSettings& s) { EXPECT_EQ(s.GrayscaleMethod(), 2); EXPECT_TRUE(s.DoGrayscale()); }},
      {__LINE__, "LMapValueMenu", none, "0=0,255=128", "LMap", "x1=y1,x2=y2,x3=y3,...", "",
       [](const TSettings& s) { EXPECT_EQ(s.LMapValue(), "0=0,255=128"); EXPECT_TRUE(s.DoLMap()); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.Line << " " << row.Menu);
    TAppFixture app;
    row.Preset(app.Settings());
    // One queued answer; the size check below shows that exactly one prompt was opened.
    app.Answers = {row.Answer};
    FindMenu(*app.form, row.Menu)->trigger();
    ASSERT_EQ(app.Prompts.size(), 1u);
    EXPECT_EQ(app.Prompts[0].Title, row.Title);
    EXPECT_EQ(app.Prompts[0].Label, row.Label);
    EXPECT_EQ(app.Prompts[0].Initial, row.Initial);
    row.Check(app.Settings());
  }
}

// The effect ticked by a prompt also appears as the checked state of its menu action.
TEST(ValuePromptMenuTest, TickingAnEffectShowsInItsMenuItem) {
  TAppFixture app;
  app.Answers = {"10"};
  FindMenu(*app.form, "SharpValueMenu")->trigger();
  EXPECT_TRUE(FindMenu(*app.form, "SharpEffectMenu")->isChecked());
}

}  // namespace
}  // namespace kestrune
