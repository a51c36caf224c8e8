/*
 * Parses and formats numbers. It reads integers in decimal or hexadecimal within 32 bits, reads
 * reals with "." or the locale's decimal separator, and writes reals in fixed notation with ".".
 * The separator is queried once through a separate locale object, so the process locale is left
 * unchanged. TryStrToFloat first rewrites the text into a "."-separated form with NormaliseReal,
 * then parses that with std::from_chars, which does not depend on the locale. The Try functions
 * write their output only on success.
 */
#include "platform/Locale.h"

#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <climits>
#include <cstdlib>

namespace kestrune {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  // Unlike TryStrToInt, which skips only spaces and tabs in front, this trims all C whitespace at
  // both ends.
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string QueryDecimalSeparator() {
  // An empty locale name asks the environment for it, as setlocale(LC_NUMERIC, "") would.
  locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return ".";
  // The text belongs to the locale object, so it is copied before freelocale.
  std::string separator = nl_langinfo_l(RADIXCHAR, locale);
  freelocale(locale);
  return separator.empty() ? "." : separator;
}

// Copies the digits of Text into Out, the separator made ".", when Text has the form
// [sign] digits [sep digits] [e [sign] digits] with at least one mantissa digit.
bool NormaliseReal(std::string_view text, std::string_view separator, std::string& out) {
  size_t i = 0;
  // A "+" is dropped because std::from_chars does not accept a leading plus sign.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') out += '-';
    ++i;
  }
  int digits = 0;
  while (i < text.size() && IsDigit(text[i])) out += text[i++], ++digits;
  const auto takeSeparator = [&](std::string_view sep) {
    if (sep.empty() || text.substr(i, sep.size()) != sep) return false;
    i += sep.size();
    return true;
  };
  // "." is tried before the locale separator, so with "," both "1.5" and "1,5" give "1.5"; digits
  // counts both sides, so ".5" passes while "." alone fails.
  if (takeSeparator(".") || takeSeparator(separator)) {
    out += '.';
    while (i < text.size() && IsDigit(text[i])) out += text[i++], ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    out += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) out += text[i++];
    int exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) out += text[i++], ++exponentDigits;
    // "1e" fails rather than reading as 1.
    if (exponentDigits == 0) return false;
  }
  // Anything left over, such as "1.5x" or a thousands separator, makes the text fail.
  return i == text.size();
}

}  // namespace

const std::string& DecimalSeparator() {
  // Initialised on the first call only, so the locale is queried once.
  static const std::string separator = QueryDecimalSeparator();
  return separator;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  std::string_view digits = text;
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // The base prefix follows the sign, so "-$10" reads as -16.
  if (!digits.empty() && digits.front() == '$') {
    base = 16;
    digits.remove_prefix(1);
  } else if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return false;
  uint64_t magnitude = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after each digit, so the magnitude stays within 32 bits and the 64-bit arithmetic
    // cannot overflow.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  int64_t result = 0;
  if (base == 16) {
    // Eight hexadecimal digits are a bit pattern: FFFFFFFF is -1.
    result = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    // "$80000000" gives INT32_MIN, and "-$FFFFFFFF" gives 1.
    if (negative) result = -result;
  } else {
    result = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  }
  // "2147483648" fails, while "-2147483648" passes.
  if (result < INT32_MIN || result > INT32_MAX) return false;
  value = static_cast<int32_t>(result);
  return true;
}

bool TryStrToFloat(std::string_view text, double& value, std::string_view decimalSep) {
  std::string normalised;
  if (!NormaliseReal(TrimBlanks(text), decimalSep, normalised)) return false;
  double result = 0;
  // from_chars reports an out-of-range value as an error, so "1e999" fails.
  const auto [end, error] = std::from_chars(normalised.data(), normalised.data() + normalised.size(), result);
  if (error != std::errc() || end != normalised.data() + normalised.size()) return false;
  value = result;
  return true;
}

bool TryStrToFloat(std::string_view text, double& value) { return TryStrToFloat(text, value, DecimalSeparator()); }

std::string FloatToStr(double value) {
  char buffer[400];  // fixed notation of the largest double has 309 digits
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // Without a precision, to_chars gives the shortest round-trip text, so 0.1 gives "0.1" and 1e20
  // gives "100000000000000000000".
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

}  // namespace kestrune
