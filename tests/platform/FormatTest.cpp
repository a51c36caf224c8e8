/*
 * Checks the printf-style Format, which takes its arguments as a braced list plus a decimal
 * separator string. It also checks FormatDateTime patterns and the day-count encoding behind
 * EncodeDateTime and DecodeDateTime. Each table stores __LINE__ in its rows, so SCOPED_TRACE names
 * the failing row while all rows share one assertion.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>

#include "platform/Errors.h"

namespace kestrune {
namespace {

TEST(FormatTest, ConversionsAsListed) {
  struct Case {
    int line;
    std::string expected;
    std::string actual;
  };
  // Worked numbers: 2345678 / 1048576 is about 2.237, which gives 2.24. 1023999 / 1024 is about
  // 999.999, which rounds up to 1000. -0.001 gives 0.00 without a minus sign. Plain %f shows two
  // decimals, and integer precision is a minimum digit count after the sign. Precision on %s also
  // counts characters, not bytes.
  const Case cases[] = {
      {__LINE__, "a[3].bmp", Format("%s%s[%d]%s", {"", "a", 3, ".bmp"}, ".")},
      {__LINE__, "004", Format("%.*d", {3, 4}, ".")},
      {__LINE__, "12345", Format("%.*d", {3, 12345}, ".")},
      {__LINE__, "-05", Format("%.2d", {-5}, ".")},
      {__LINE__, "05 80 100", Format("%.2d %.2d %.2d", {5, 80, 100}, ".")},
      {__LINE__, "1.00", Format("%f", {1.0}, ".")},
      {__LINE__, "1,50", Format("%f", {1.5}, ",")},
      {__LINE__, "2.24 MB", Format("%.*f MB", {2, 2345678 / 1048576.0}, ".")},
      {__LINE__, "999 Bytes", Format("%.0f Bytes", {999.0}, ".")},
      {__LINE__, "0.98 KB", Format("%.2f KB", {1000 / 1024.0}, ".")},
      {__LINE__, "1000 KB", Format("%.0f KB", {1023999 / 1024.0}, ".")},
      {__LINE__, "3", Format("%.0f", {2.5}, ".")},      // half away from zero
      {__LINE__, "-3", Format("%.0f", {-2.5}, ".")},
      {__LINE__, "1.13", Format("%.2f", {1.125}, ".")},
      {__LINE__, "1.00", Format("%.2f", {1.005}, ".")},  // 1.00499999... as a double
      {__LINE__, "0.00", Format("%.2f", {-0.001}, ".")},
      {__LINE__, "10.00", Format("%.2f", {9.999}, ".")},
      {__LINE__, "1.23s", Format("%.2fs", {1.2345}, ".")},
      {__LINE__, "100%", Format("%d%%", {100}, ".")},
      {__LINE__, "WARN  - x", Format("%-5s - %s", {"WARN", "x"}, ".")},
      {__LINE__, "ERROR - x", Format("%-5s - %s", {"ERROR", "x"}, ".")},
      {__LINE__, "  7|ab", Format("%3d|%.2s", {7, "abc"}, ".")},
      {__LINE__, "\xE6\x97\xA5  |", Format("%-3s|", {"\xE6\x97\xA5"}, ".")},  // width counts characters
      {__LINE__, "\xE6\x97\xA5", Format("%.1s", {"\xE6\x97\xA5\xE6\x9C\xAC"}, ".")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(FormatTest, MismatchedOrMissingArgumentsRaise) {
  struct Case {
    int line;
    // A std::function defers each call, so the throw happens inside EXPECT_THROW and not while the
    // array is being built.
    std::function<std::string()> format;
  };
  // An argument must have the type its conversion asks for, and a * precision needs an integer
  // argument first. Too few arguments raise, and so do an unknown conversion letter and a lone %
  // at the end.
  const Case cases[] = {
      {__LINE__, [] { return Format("%d", {1.5}, "."); }},
      {__LINE__, [] { return Format("%f", {3}, "."); }},
      {__LINE__, [] { return Format("%s", {3}, "."); }},
      {__LINE__, [] { return Format("%d", {"3"}, "."); }},
      {__LINE__, [] { return Format("%d %d", {3}, "."); }},
      {__LINE__, [] { return Format("%.*d", {3}, "."); }},
      {__LINE__, [] { return Format("%.*d", {"3", 3}, "."); }},
      {__LINE__, [] { return Format("%x", {3}, "."); }},
      {__LINE__, [] { return Format("100%", {}, "."); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THROW(c.format(), EKestruneError);
  }
}

TEST(FormatTest, DateTimeLetters) {
  // 2024-03-05 07:08:09.012, a Tuesday.
  const TDateTime value = EncodeDateTime({2024, 3, 5, 7, 8, 9, 12});
  struct Case {
    int line;
    const char* pattern;
    std::string expected;
  };
  // Letters match without case. Doubled letters pad to two digits and zzz to three, while single
  // letters are unpadded, so z gives 12. Quoted text, double or single, is copied without its
  // quotes even when the quote is unclosed. Other characters pass through, and five y still give
  // the four-digit year.
  const Case cases[] = {
      {__LINE__, "yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 07:08:09.012"},
      {__LINE__, "yy/m/d h:n:s.z", "24/3/5 7:8:9.12"},
      {__LINE__, "YYYY-MM-DD HH:NN", "2024-03-05 07:08"},
      {__LINE__, "hh:mm", "07:08"},  // m right after h is the minute
      {__LINE__, "yyyy\"\xE5\xB9\xB4\"mm\"\xE6\x9C\x88\"dd\"\xE6\x97\xA5\" hh\"\xE6\x99\x82\"nn\"\xE5\x88\x86\"",
       "2024\xE5\xB9\xB4" "03\xE6\x9C\x88" "05\xE6\x97\xA5 07\xE6\x99\x82" "08\xE5\x88\x86"},
      {__LINE__, "'yyyy' \"hh\"", "yyyy hh"},
      {__LINE__, "\"open", "open"},
      {__LINE__, "[x] #1", "[x] #1"},
      {__LINE__, "yyyyy", "2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FormatDateTime(c.pattern, value), c.expected);
  }
  // A day count far past the last encodable date, and NaN, both raise instead of formatting.
  EXPECT_THROW(FormatDateTime("yyyy", 1e10), EKestruneError);
  EXPECT_THROW(FormatDateTime("yyyy", std::nan("")), EKestruneError);
}

TEST(FormatTest, DateTimeValuesRoundTrip) {
  struct Case {
    int line;
    TDateTimeParts parts;
    TDateTime value;
  };
  // Values count days from 1899-12-30, with the time of day as the fraction. For example, -1.25 is
  // day -1, 1899-12-29, plus 0.25 of a day, which is six hours. The value 36585 shows 2000 treated
  // as a leap year.
  const Case cases[] = {
      {__LINE__, {1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {__LINE__, {1900, 1, 1, 12, 0, 0, 0}, 2.5},
      {__LINE__, {1899, 12, 29, 6, 0, 0, 0}, -1.25},  // the time is taken away before the epoch
      {__LINE__, {2000, 2, 29, 0, 0, 0, 0}, 36585.0},
      {__LINE__, {1970, 1, 1, 0, 0, 0, 0}, 25569.0},
      {__LINE__, {9999, 12, 31, 23, 59, 59, 999}, 2958465.0 + 86399999 / 86400000.0},
      {__LINE__, {1, 1, 1, 0, 0, 0, 0}, -693593.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.value);
    const TDateTimeParts back = DecodeDateTime(c.value);
    EXPECT_EQ(std::tie(back.Year, back.Month, back.Day, back.Hour, back.Minute, back.Second, back.Millisecond),
              std::tie(c.parts.Year, c.parts.Month, c.parts.Day, c.parts.Hour, c.parts.Minute, c.parts.Second,
                       c.parts.Millisecond));
  }
  // Feb 29 in 2023, month 13 and hour 24 are all refused, and the output keeps its prior value 7.
  TDateTime untouched = 7;
  EXPECT_FALSE(TryEncodeDateTime({2023, 2, 29}, untouched));
  EXPECT_FALSE(TryEncodeDateTime({2023, 13, 1}, untouched));
  EXPECT_FALSE(TryEncodeDateTime({2023, 1, 1, 24}, untouched));
  EXPECT_EQ(untouched, 7);
  // The week counts from Sunday as 1.
  EXPECT_EQ(DayOfWeek({2024, 3, 5}), 3);  // Tuesday
}

}  // namespace
}  // namespace kestrune
