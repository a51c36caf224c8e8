#include "platform/Locale.h"

#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <cstdlib>

namespace kestrune {
namespace {

std::string_view TrimBlanks(std::string_view text) {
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
  std::string separator = nl_langinfo_l(RADIXCHAR, locale);
  freelocale(locale);
  return separator.empty() ? "." : separator;
}

// Copies the digits of Text into Out, the separator made ".", when Text has the form
// [sign] digits [sep digits] [e [sign] digits] with at least one mantissa digit.
bool NormaliseReal(std::string_view text, std::string_view separator, std::string& out) {
  size_t i = 0;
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
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

}  // namespace

const std::string& DecimalSeparator() {
  static const std::string separator = QueryDecimalSeparator();
  return separator;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  text = TrimBlanks(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  int32_t result = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
  value = result;
  return true;
}

bool TryStrToFloat(std::string_view text, double& value, std::string_view decimalSep) {
  std::string normalised;
  if (!NormaliseReal(TrimBlanks(text), decimalSep, normalised)) return false;
  double result = 0;
  const auto [end, error] = std::from_chars(normalised.data(), normalised.data() + normalised.size(), result);
  if (error != std::errc() || end != normalised.data() + normalised.size()) return false;
  value = result;
  return true;
}

bool TryStrToFloat(std::string_view text, double& value) { return TryStrToFloat(text, value, DecimalSeparator()); }

std::string FloatToStr(double value) {
  char buffer[400];  // fixed notation of the largest double has 309 digits
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

}  // namespace kestrune
