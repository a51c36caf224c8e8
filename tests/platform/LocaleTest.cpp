/*
 * Checks TryStrToInt, which reports whether the whole text reads as one int32. Spaces and tabs may
 * lead but a newline may not, and nothing may trail. One sign may come right before the digits or
 * the $, 0x or 0X hex mark. Hex wraps to 32 bits, so $FFFFFFFF is -1 while $100000000 fails, and
 * decimal must fit the signed range.
 */
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <climits>

namespace kestrune {
namespace {

// The settings file, the value prompts, the trim rectangle and the tone curve all read
// their integers through this one function.
TEST(LocaleTest, TryStrToIntReadsOneFormForEveryCaller) {
  struct Row {
    int line;
    const char* text;
    bool read;
    int32_t value;
  };
  const Row rows[] = {
      {__LINE__, "42", true, 42},
      {__LINE__, "+7", true, 7},
      {__LINE__, "-12", true, -12},
      {__LINE__, "  \t42", true, 42},
      {__LINE__, "42 ", false, 0},
      {__LINE__, "4 2", false, 0},
      {__LINE__, "- 4", false, 0},
      {__LINE__, "\n42", false, 0},
      {__LINE__, "$1F", true, 31},
      {__LINE__, "0x1f", true, 31},
      {__LINE__, "0X1F", true, 31},
      {__LINE__, "-$A", true, -10},
      {__LINE__, " 0x10", true, 16},
      {__LINE__, "$FFFFFFFF", true, -1},
      {__LINE__, "$100000000", false, 0},
      {__LINE__, "2147483647", true, INT32_MAX},
      {__LINE__, "-2147483648", true, INT32_MIN},
      {__LINE__, "2147483648", false, 0},
      {__LINE__, "99999999999", false, 0},
      {__LINE__, "1F", false, 0},
      {__LINE__, "0x", false, 0},
      {__LINE__, "$", false, 0},
      {__LINE__, "-", false, 0},
      {__LINE__, "", false, 0},
      {__LINE__, "4.5", false, 0},
      {__LINE__, "+-3", false, 0},
      {__LINE__, "12abc", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Reset per row, so a failing row, whose expected value is 0, is not judged against the
    // previous row's result.
    int32_t value = 0;
    EXPECT_EQ(TryStrToInt(row.text, value), row.read);
    EXPECT_EQ(value, row.value);
  }
}

}  // namespace
}  // namespace kestrune
