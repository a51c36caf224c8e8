#include "settings/SizeExpression.h"

#include <cmath>

#include "platform/Locale.h"

namespace kestrune {
namespace {

bool IsOperator(char c) {
  return c == '(' || c == ')' || c == '*' || c == '+' || c == '-' || c == '/';
}

// One evaluation: a cursor into the blank-free text and the error flag. Failures only set
// the flag; parsing always runs to its end.
class TExpressionParser {
 public:
  TExpressionParser(std::string text, std::string_view decimalSep) : Text(std::move(text)) {
    // The user's separator counts as a number character where it is one plain character.
    if (decimalSep.size() == 1 && !IsOperator(decimalSep[0]) && decimalSep[0] != ' ') Separator = decimalSep[0];
  }

  double Parse() { return ParseExpression(); }
  bool Failed() const { return Error; }

 private:
  bool IsNumberChar(char c) const { return (c >= '0' && c <= '9') || c == '.' || (Separator && c == Separator); }

  // The next token; an empty one where the text ends or a character starts no token.
  std::string_view NextToken() {
    if (Pos >= Text.size()) return {};
    const size_t start = Pos;
    if (IsOperator(Text[Pos])) return std::string_view(Text).substr(start, ++Pos - start);
    while (Pos < Text.size() && IsNumberChar(Text[Pos])) ++Pos;
    return std::string_view(Text).substr(start, Pos - start);
  }
  void PutBack(std::string_view token) { Pos -= token.size(); }

  double ParseFactor() {
    if (Pos >= Text.size()) Error = true;
    const std::string_view token = NextToken();
    if (token.empty()) return 0;
    if (token == "(") {
      if (Depth >= MaxExpressionNesting) {
        Error = true;
        return 0;
      }
      ++Depth;
      const double value = ParseExpression();
      --Depth;
      if (NextToken() != ")") Error = true;
      return value;
    }
    if (IsNumberChar(token[0])) {
      double value = 0;
      if (!TryStrToFloat(token, value, Separator ? std::string_view(&Separator, 1) : std::string_view("."))) {
        Error = true;
        return 0;
      }
      return value;
    }
    Error = true;
    return 0;
  }

  double ParseTerm() {
    double value = ParseFactor();
    std::string_view token = NextToken();
    while (token == "*" || token == "/") {
      const double factor = ParseFactor();
      if (token == "*") {
        value *= factor;
      } else if (factor == 0) {
        Error = true;
      } else {
        value /= factor;
      }
      token = NextToken();
    }
    PutBack(token);
    return value;
  }

  double ParseExpression() {
    double value = 0;
    const std::string_view sign = NextToken();
    if (sign == "-") {
      value = -ParseTerm();
    } else {
      if (sign != "+") PutBack(sign);
      value = ParseTerm();
    }
    std::string_view token = NextToken();
    while (token == "+" || token == "-") {
      const double term = ParseTerm();
      value = token == "+" ? value + term : value - term;
      token = NextToken();
    }
    PutBack(token);
    return value;
  }

  std::string Text;
  char Separator = 0;
  size_t Pos = 0;
  int Depth = 0;
  bool Error = false;
};

std::string RemoveBlanks(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text)
    if (c != ' ') result += c;
  return result;
}

}  // namespace

bool EvaluateExpression(const std::string& text, double& value, std::string_view decimalSep) {
  TExpressionParser parser(RemoveBlanks(text), decimalSep);
  value = parser.Parse();
  // An overflow gives infinity, and infinity minus infinity NaN: neither is a size.
  return !parser.Failed() && std::isfinite(value);
}

bool EvaluateExpression(const std::string& text, double& value) {
  return EvaluateExpression(text, value, DecimalSeparator());
}

double EvaluateOrDefault(const std::string& text, double defaultValue) {
  double value = 0;
  return EvaluateExpression(text, value) ? value : defaultValue;
}

}  // namespace kestrune
