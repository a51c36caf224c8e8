/*
 * Checks EvaluateExpression, which parses a size field's arithmetic text into a double and reports
 * whether it succeeded. Also checks EvaluateOrDefault, which returns a given value when evaluation
 * fails.
 */
#include "settings/SizeExpression.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrune {
namespace {

TEST(SizeExpressionTest, ValuesAndFailures) {
  const std::string Big = "1" + std::string(300, '0');  // 1e300: its square overflows
  struct Case {
    int line;
    std::string text;
    std::optional<double> value;  // nothing: the expression fails
  };
  // Blanks inside numbers are dropped. Parsing stops at the first character it cannot use and
  // keeps what it has, so 12abc is 12 and text with no number is 0. Empty or blank text, a
  // dangling operator, two signs in a row, division by zero, an unclosed bracket and nesting past
  // 64 all fail. A non-finite result fails, while 1/(Big*Big) ends at 0 and passes.
  const Case cases[] = {
      {__LINE__, "100", 100},
      {__LINE__, " 1 0 0 ", 100},
      {__LINE__, "50+25", 75},
      {__LINE__, "2*(3+4)", 14},
      {__LINE__, "7/2*2", 7},
      {__LINE__, "-(2+3)*2", -10},
      {__LINE__, "+5", 5},
      {__LINE__, "1920/2", 960},
      {__LINE__, "(100+50)*0.8", 120},
      {__LINE__, "1-2-3", -4},
      {__LINE__, "0/5", 0},
      {__LINE__, ".5", 0.5},
      {__LINE__, "5)", 5},
      {__LINE__, "12abc", 12},
      {__LINE__, "abc", 0},
      {__LINE__, "\t", 0},
      {__LINE__, "\xEF\xBC\x91\xEF\xBC\x90\xEF\xBC\x90", 0},  // full-width digits
      {__LINE__, "(-5)", -5},
      {__LINE__, "", std::nullopt},
      {__LINE__, "   ", std::nullopt},
      {__LINE__, "10/0", std::nullopt},
      {__LINE__, "10/(5-5)", std::nullopt},
      {__LINE__, "5*", std::nullopt},
      {__LINE__, "5+", std::nullopt},
      {__LINE__, "(5", std::nullopt},
      {__LINE__, "--5", std::nullopt},
      {__LINE__, "2*-3", std::nullopt},
      {__LINE__, "()", std::nullopt},
      {__LINE__, "+", std::nullopt},
      {__LINE__, "*", std::nullopt},
      {__LINE__, "1.2.3", std::nullopt},
      {__LINE__, ".", std::nullopt},
      {__LINE__, std::string(64, '(').append("1").append(64, ')'), 1},
      {__LINE__, std::string(65, '(').append("1").append(65, ')'), std::nullopt},
      {__LINE__, std::string(1000000, '('), std::nullopt},
      {__LINE__, Big + "*" + Big, std::nullopt},                                  // overflow
      {__LINE__, Big + "*" + Big + "-" + Big + "*" + Big, std::nullopt},          // infinity minus infinity
      {__LINE__, "(" + Big + "*" + Big + ")*0", std::nullopt},                    // infinity times zero
      {__LINE__, Big + "*" + Big + "/" + Big, std::nullopt},
      {__LINE__, "1/(" + Big + "*" + Big + ")", 0},                               // a finite result stands
      {__LINE__, Big + "/" + Big, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The value is compared only on success, so what a failure leaves in it goes unchecked.
    double value = -999;
    const bool ok = EvaluateExpression(c.text, value, ".");
    EXPECT_EQ(ok, c.value.has_value());
    if (ok && c.value) {
      EXPECT_DOUBLE_EQ(value, *c.value);
    }
  }
}

TEST(SizeExpressionTest, TheUsersSeparatorReadsToo) {
  double value = 0;
  // With a comma as the separator, both the comma and the dot read as decimal points.
  ASSERT_TRUE(EvaluateExpression("12,5*2", value, ","));
  EXPECT_EQ(value, 25);
  ASSERT_TRUE(EvaluateExpression("12.5*2", value, ","));
  EXPECT_EQ(value, 25);
  ASSERT_TRUE(EvaluateExpression("12,5", value, "."));  // a comma ends the number there
  EXPECT_EQ(value, 12);
}

TEST(SizeExpressionTest, DefaultOnFailure) {
  EXPECT_EQ(EvaluateOrDefault("10/0", -1), -1);
  EXPECT_EQ(EvaluateOrDefault("", 0), 0);
  EXPECT_EQ(EvaluateOrDefault("3*4", -1), 12);
  const std::string big = "1" + std::string(300, '0');
  EXPECT_EQ(EvaluateOrDefault(big + "*" + big, -1), -1);
  EXPECT_EQ(EvaluateOrDefault(big + "*" + big + "-" + big + "*" + big, 0), 0);
}

}  // namespace
}  // namespace kestrune
