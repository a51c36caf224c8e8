/*
 * Checks ExpandFilePattern, which builds a file name from %-codes using a picture's TProcInfo, a
 * counter and the settings. It also checks FormatTimeStamp, DescribeEffects and FormatFileSize.
 * The fixture pins the time zone and fills Info with one fixed picture, so every expected string
 * follows from those values. Expand passes counter 4 unless a test gives another.
 */
#include "batch/FilePattern.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

// 2024-03-05 06:07:08 UTC as a Windows file time.
constexpr int64_t MarchFileTime = (1709618828LL + 11644473600LL) * 10000000LL;

class FilePatternTest : public ::testing::Test {
 protected:
  // TZ is set to UTC before any time is formatted, so %t and %Eo give the same digits on every
  // machine.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // This format gives, for the file time 2024-03-05 06:07:08, the text 20240305-060708.
    Settings.SetTimeFormat("yyyymmdd-hhnnss");
    Info.Name = "/photos/2024/IMG_01.JPG";
    Info.NewWidth = 800;
    Info.NewHeight = 600;
    Info.Width = 4000;
    Info.Height = 3000;
    // %s shows this as "2.24 MB": 2345678 / 1048576 = 2.237, kept to three digits.
    Info.Size = 2345678;
    Info.LastWriteTime = MarchFileTime;
    // Both slash kinds are here so the %Em row can show each one turned into an underscore.
    Info.ModelName = "Cam/Era\\X";
    Info.OriginalTime = EncodeDateTime({2023, 12, 31, 23, 59, 58, 0});
  }
  std::string Expand(const std::string& Pattern, int32_t Counter = 4) {
    return ExpandFilePattern(Pattern, Info, Counter, Settings);
  }
  TSettings Settings{"/prog"};
  TProcInfo Info;
};

TEST_F(FilePatternTest, EveryCode) {
  struct Row {
    int line;
    std::string pattern;
    std::string expected;
  };
  // %3 pads counter 4 to "004", and %9 pads it to nine digits. A backslash in the pattern becomes
  // "/". %q, %0, a trailing % and %E followed by x each leave $ERROR$, and %v gives empty text.
  const Row rows[] = {
      {__LINE__, "%p\\%n_s.bmp", "/photos/2024/IMG_01_s.bmp"},
      {__LINE__, "%D%P\\small\\%r_%3.%e", "/photos/2024/small/2024_004.JPG"},
      {__LINE__, "%n_%xx%y.png", "IMG_01_800x600.png"},
      {__LINE__, "%w-%h", "4000-3000"},
      {__LINE__, "%n%%.bmp", "IMG_01%.bmp"},
      {__LINE__, "%n%q.bmp", "IMG_01$ERROR$.bmp"},
      {__LINE__, "%1|%9", "4|000000004"},
      {__LINE__, "%t", "20240305-060708"},
      {__LINE__, "%Eo", "20231231-235958"},
      {__LINE__, "%Em", "Cam_Era_X"},
      {__LINE__, "%Ex", "$ERROR$x"},
      {__LINE__, "%s", "2.24 MB"},
      {__LINE__, "%f_%j", "36_80"},
      {__LINE__, "%a/x", "/prog/x"},
      {__LINE__, "%%n", "%n"},
      {__LINE__, "%0", "$ERROR$"},
      {__LINE__, "a%", "a$ERROR$"},
      {__LINE__, "a%E", "a$ERROR$"},
      {__LINE__, "%v", ""},
      {__LINE__, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(Expand(row.pattern), row.expected);
  }
}

TEST_F(FilePatternTest, CurrentTimeAndCounterWidth) {
  Settings.SetTimeFormat("yyyy");
  const std::string year = FormatTimeStamp(Now(), "yyyy");
  EXPECT_EQ(Expand("%c"), year);
  // The digit sets a minimum width: counter 0 at width 1 is "0", while 123 at width 2 keeps all
  // three digits.
  EXPECT_EQ(Expand("%1", 0), "0");
  EXPECT_EQ(Expand("%2", 123), "123");
}

TEST_F(FilePatternTest, PercentInNames) {
  Info.Name = "/in/50%off/50%off.jpg";
  // Percent signs in the file's name and folder come out unchanged through %n and %p.
  EXPECT_EQ(Expand("%n"), "50%off");
  EXPECT_EQ(Expand("%p/%n.%e"), "/in/50%off/50%off.jpg");
  EXPECT_EQ(Expand("%r"), "50$ERROR$ff");
}

TEST_F(FilePatternTest, RealNamesKeepTheirBackslash) {
  Info.Name = "/in/a\\b/c\\d.jpg";
  // Only the pattern's own backslash becomes a separator; backslashes inside the real names are
  // copied as they are.
  EXPECT_EQ(Expand("%p\\%n"), "/in/a\\b/c\\d");
}

TEST_F(FilePatternTest, HtmlFragmentEscapesInsertedTextOnly) {
  Info.Name = "/in/<b>&\"'/a\\b.jpg";
  // Only the text inserted by %r and %n is escaped; the pattern's <i> tags and its trailing
  // backslash stay as written.
  EXPECT_EQ(ExpandFilePattern("<i>%r|%n</i>\\", Info, 0, Settings, TPatternUse::HtmlFragment),
            "<i>&lt;b&gt;&amp;&quot;&#39;|a\\b</i>\\");
}

// Text from the file must not name another file or another folder; the pattern's own
// text stays as written.
TEST_F(FilePatternTest, TextFromTheFileStaysInsideItsPathElement) {
  struct Row {
    int line;
    std::string model;
    std::string name;
    std::string pattern;
    std::string expected;
  };
  // A NUL ends the model name, and tab, newline, DEL and ESC each become "_". A path part from the
  // file that is wholly "." or "..", even when built from %Em%n, turns into underscores of the
  // same length. The pattern's own "../" stays.
  const Row rows[] = {
      {__LINE__, std::string("ION230\0F", 8), "/in/a.jpg", "out/%Em_%n.jpg", "out/ION230_a.jpg"},
      {__LINE__, "a\tb\nc\x7f\x1b", "/in/a.jpg", "%Em", "a_b_c__"},
      {__LINE__, "..", "/in/a.jpg", "%p\\%Em\\%n.jpg", "/in/__/a.jpg"},
      {__LINE__, ".", "/in/a.jpg", "%p/%Em/%n.jpg", "/in/_/a.jpg"},
      {__LINE__, "..", "/in/a.jpg", "%Em", "__"},
      {__LINE__, "..", "/in/a.jpg", "%p/%Em_%n.jpg", "/in/.._a.jpg"},
      {__LINE__, "...", "/in/a.jpg", "%p/%Em/%n.jpg", "/in/.../a.jpg"},
      {__LINE__, "", "/in/...png", "%p/%n/%e", "/in/__/png"},
      {__LINE__, ".", "/in/..png", "%p/%Em%n/x", "/in/__/x"},
      {__LINE__, "..", "/in/a.jpg", "%Em%p/x", "__/in/x"},
      {__LINE__, "..", "/in/a.jpg", "%0/%Em/x", "$ERROR$/__/x"},
      {__LINE__, "", "/in/a.jpg", "%p/../%n.jpg", "/in/../a.jpg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Info.ModelName = row.model;
    Info.Name = row.name;
    EXPECT_EQ(Expand(row.pattern), row.expected);
  }
}

TEST_F(FilePatternTest, FileInTheRoot) {
  Info.Name = "/a.jpg";
  // For a file directly under the root, %p, %P, %r and %D are all empty.
  EXPECT_EQ(Expand("[%p][%P][%r][%D]"), "[][][][]");
}

TEST_F(FilePatternTest, MissingTimesGiveEmptyText) {
  Info.OriginalTime = -1;
  Settings.SetTimeFormat("yyyy");
  // An OriginalTime of -1 formats as empty text, and so does the out-of-range 1e300.
  EXPECT_EQ(Expand("[%Eo]"), "[]");
  EXPECT_EQ(FormatTimeStamp(-1, "yyyy"), "");
  EXPECT_EQ(FormatTimeStamp(1e300, "yyyy"), "");
}

TEST_F(FilePatternTest, EffectsInFixedOrder) {
  Settings.SetDoGammaFix(true);
  Settings.SetDoSharpen(true);
  // Effects appear in a fixed order, not the order they were switched on.
  EXPECT_EQ(DescribeEffects(Settings), "ガンマ補正(1.00) 輪郭強調(60)");
  Settings.SetDoNormalize(true);
  Settings.SetDoLumaFix(true);
  Settings.SetDoContrastFix(true);
  Settings.SetDoClean(true);
  EXPECT_EQ(DescribeEffects(Settings),
            "ガンマ補正(1.00) 正規化(0-255) 輝度補正(0-255) コントラスト補正(1.00) ノイズ除去(24) 輪郭強調(60)");
}

TEST(FormatFileSizeTest, ThreeSignificantDigits) {
  struct Row {
    int line;
    int64_t size;
    std::string expected;
  };
  // 1000 bytes is 1000 / 1024 = 0.977, giving "0.98 KB", and 1023999 / 1024 = 999.999 rounds up to
  // "1000 KB". 4 << 40 bytes gives "ERROR".
  const Row rows[] = {
      {__LINE__, 0, "0 Bytes"},          {__LINE__, 999, "999 Bytes"},
      {__LINE__, 1000, "0.98 KB"},       {__LINE__, 1536, "1.50 KB"},
      {__LINE__, 2345678, "2.24 MB"},    {__LINE__, 1023999, "1000 KB"},
      {__LINE__, 5LL << 30, "5.00 GB"},  {__LINE__, 4LL << 40, "ERROR"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(FormatFileSize(row.size), row.expected);
  }
}

}  // namespace
}  // namespace kestrune
