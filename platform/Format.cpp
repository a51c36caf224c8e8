/*
 * Formats typed arguments into text by printf-like conversions. Format walks the pattern once,
 * copying plain characters, and for each conversion reads the flag, width and precision, takes the
 * next argument from TArgReader, checks that its variant holds the type the letter needs, formats
 * it with FormatInteger, FirstCodePoints or FormatFixed, and pads it by code points with Pad.
 * Arguments are consumed strictly in order, stars included, and a missing or mismatched one throws
 * through ConversionError. The two-argument overload passes the user's decimal separator.
 */
#include "platform/Format.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Errors.h"
#include "platform/Locale.h"

namespace kestrune {
namespace {

constexpr int MaxFloatPrecision = 18;

[[noreturn]] void ConversionError(std::string_view pattern) {
  throw EKestruneError("Format '" + std::string(pattern) + "' invalid or incompatible with argument");
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte character
// counts once.
size_t CodePoints(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The first Count characters (whole UTF-8 sequences) of the text.
std::string_view FirstCodePoints(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    // Stops at the lead byte of character Count + 1: for "aéb" and Count 2 it stops at byte 3 and
    // keeps "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, i);
}

std::string Pad(std::string text, int width, bool left) {
  const size_t length = CodePoints(text);
  // Text at or over the width is returned whole and never cut; a width of -1 means no padding.
  if (width <= 0 || length >= static_cast<size_t>(width)) return text;
  const std::string blanks(static_cast<size_t>(width) - length, ' ');
  return left ? text + blanks : blanks + text;
}

std::string FormatInteger(int64_t value, int precision) {
  const bool negative = value < 0;
  std::string digits = std::to_string(value);
  // The sign is removed from the text rather than from the value, so the minimum int64 needs no
  // negation, and the zeros go after it: -42 at precision 4 gives "-0042".
  if (negative) digits.erase(0, 1);
  if (precision > 0 && digits.size() < static_cast<size_t>(precision))
    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

// Decimal digits of |value| rounded half away from zero at Precision decimals, worked on the
// exact expansion of the double.
std::string FormatFixed(double value, int precision, std::string_view decimalSep) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // 30 more digits than asked: enough that the first dropped digit decides the rounding.
  const int exactDigits = precision + 30;
  char buffer[400];  // 309 integer digits at most, the point and 48 decimals
  const int size = std::snprintf(buffer, sizeof buffer, "%.*f", exactDigits, std::fabs(value));
  const std::string text(buffer, static_cast<size_t>(size));
  const size_t point = text.find('.');
  std::string digits = text.substr(0, point) + text.substr(point + 1, static_cast<size_t>(precision));
  // This is the digit after the last kept decimal: 0.125 at precision 2 keeps "012", sees '5' and
  // becomes "0.13".
  const bool roundUp = text[point + 1 + static_cast<size_t>(precision)] >= '5';
  if (roundUp) {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    // The carry runs through trailing nines: 99.5 at precision 0 keeps "99", rounds to "00" and
    // gains a leading 1, giving "100".
    if (i == 0) digits.insert(0, 1, '1');
    else ++digits[i - 1];
  }
  const size_t integerDigits = digits.size() - static_cast<size_t>(precision);
  std::string result = digits.substr(0, integerDigits);
  if (precision > 0) result += std::string(decimalSep) + digits.substr(integerDigits);
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  // A negative value that rounds to all zeros, such as -0.001 at precision 2, prints "0.00"
  // without a sign.
  return value < 0 && !zero ? "-" + result : result;
}

// Hands out the arguments left to right; width and precision stars consume arguments in the same
// sequence as the values do.
class TArgReader {
 public:
  TArgReader(std::string_view pattern, std::initializer_list<TFormatArg> args) : Pattern(pattern), Args(args) {}

  const TFormatArg& Next() {
    if (Index >= Args.size()) ConversionError(Pattern);
    return Args.begin()[Index++];
  }
  int64_t NextInteger() {
    const auto* value = std::get_if<int64_t>(&Next().Value());
    if (value == nullptr) ConversionError(Pattern);
    return *value;
  }

 private:
  std::string_view Pattern;
  std::initializer_list<TFormatArg> Args;
  size_t Index = 0;
};

// Width or precision at Pos: digits, "*" (an argument), or nothing (-1).
int ReadCount(std::string_view pattern, size_t& pos, TArgReader& args) {
  if (pos < pattern.size() && pattern[pos] == '*') {
    ++pos;
    const int64_t value = args.NextInteger();
    // A negative star value means none; values are capped at 1 << 20, as in the digit loop, so
    // padding stays bounded and the int cannot overflow.
    return value < 0 ? -1 : static_cast<int>(std::min<int64_t>(value, 1 << 20));
  }
  if (pos >= pattern.size() || pattern[pos] < '0' || pattern[pos] > '9') return -1;
  int value = 0;
  while (pos < pattern.size() && pattern[pos] >= '0' && pattern[pos] <= '9')
    value = std::min(value * 10 + (pattern[pos++] - '0'), 1 << 20);
  return value;
}

}  // namespace

std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args, std::string_view decimalSep) {
  TArgReader reader(pattern, args);
  std::string out;
  for (size_t pos = 0; pos < pattern.size();) {
    if (pattern[pos] != '%') {
      out += pattern[pos++];
      continue;
    }
    ++pos;
    if (pos < pattern.size() && pattern[pos] == '%') {
      out += '%';
      ++pos;
      continue;
    }
    const bool left = pos < pattern.size() && pattern[pos] == '-';
    if (left) ++pos;
    // Width is read before precision, so "%*.*f" takes the width, then the precision, then the
    // value.
    const int width = ReadCount(pattern, pos, reader);
    int precision = -1;
    if (pos < pattern.size() && pattern[pos] == '.') {
      ++pos;
      precision = ReadCount(pattern, pos, reader);
    }
    // A pattern that ends after "%" or its flags has no conversion letter.
    if (pos >= pattern.size()) ConversionError(pattern);
    const char type = pattern[pos++];
    const auto& value = reader.Next().Value();
    std::string text;
    if ((type == 'd' || type == 'D') && std::holds_alternative<int64_t>(value)) {
      text = FormatInteger(std::get<int64_t>(value), precision);
    } else if ((type == 's' || type == 'S') && std::holds_alternative<std::string>(value)) {
      const std::string& s = std::get<std::string>(value);
      text = precision >= 0 ? std::string(FirstCodePoints(s, static_cast<size_t>(precision))) : s;
    } else if ((type == 'f' || type == 'F') && std::holds_alternative<double>(value)) {
      // Precision is capped at 18, so FormatFixed asks for at most 48 decimals, as its buffer
      // comment allows.
      text = FormatFixed(std::get<double>(value), precision < 0 ? 2 : std::min(precision, MaxFloatPrecision), decimalSep);
    } else {
      ConversionError(pattern);
    }
    out += Pad(std::move(text), width, left);
  }
  return out;
}

std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args) {
  return Format(pattern, args, DecimalSeparator());
}

}  // namespace kestrune
