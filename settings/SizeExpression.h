#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Deeper nesting of parentheses than this is an error like any other bad text.
constexpr int MaxExpressionNesting = 64;

// A size field's text: numbers, "+", "-", "*", "/" and parentheses, blanks ignored; text
// after a complete expression is ignored. False for an empty or broken expression, for
// a division by zero and for a result that is not finite (Value is then meaningless). Numbers are read with "." or the user's
// decimal separator.
bool EvaluateExpression(const std::string& Text, double& Value);
bool EvaluateExpression(const std::string& Text, double& Value, std::string_view DecimalSep);

// The value of the text, or Default when it does not evaluate.
double EvaluateOrDefault(const std::string& Text, double Default);

}  // namespace kestrune
