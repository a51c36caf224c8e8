#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "platform/DateTime.h"

namespace kestrune {

// One argument of Format: an integer, a real number or a text.
class TFormatArg {
 public:
  TFormatArg(int value) : FValue(static_cast<int64_t>(value)) {}
  TFormatArg(long value) : FValue(static_cast<int64_t>(value)) {}
  TFormatArg(long long value) : FValue(static_cast<int64_t>(value)) {}
  TFormatArg(unsigned value) : FValue(static_cast<int64_t>(value)) {}
  TFormatArg(unsigned long value) : FValue(static_cast<int64_t>(value)) {}
  TFormatArg(double value) : FValue(value) {}
  TFormatArg(const char* value) : FValue(std::string(value)) {}
  TFormatArg(std::string value) : FValue(std::move(value)) {}
  TFormatArg(std::string_view value) : FValue(std::string(value)) {}

  const std::variant<int64_t, double, std::string>& Value() const { return FValue; }

 private:
  std::variant<int64_t, double, std::string> FValue;
};

// The conversions "%[-][width][.precision]" with "d", "s" and "f", width and precision as
// digits or "*" (taken from the arguments), and "%%". "%d" pads to the precision with zeros;
// "%s" is cut to the precision; "%f" has 2 decimals unless a precision says otherwise,
// rounds half away from zero and uses DecimalSep (default: the user's). Width pads with
// blanks, on the right after "-". Raises EKestruneError when a conversion is unknown, lacks
// its argument or does not fit it (an integer for "%d" and "*", a real for "%f", a text for
// "%s").
std::string Format(std::string_view Pattern, std::initializer_list<TFormatArg> Args);
std::string Format(std::string_view Pattern, std::initializer_list<TFormatArg> Args, std::string_view DecimalSep);

// The date and time by a pattern of letter runs, letters in either case: y/yy two-digit year,
// yyy and longer four digits; m/mm month (minutes right after an h run), mmm/mmmm the month's
// short and long name; d/dd day, ddd/dddd (and longer) the weekday's short and long name;
// h/hh hour 0 to 23; n/nn minute; s/ss second; z millisecond, zz and longer three digits.
// Text in double or single quotes is copied without the quotes; other characters are
// copied. Names come from the user's LC_TIME locale. Raises EKestruneError for a value
// that is no date.
std::string FormatDateTime(std::string_view Pattern, TDateTime Value);

}  // namespace kestrune
