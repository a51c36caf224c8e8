#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

// The decimal separator of the user's numeric locale (LC_ALL, LC_NUMERIC, LANG), read once
// without changing the process locale; "." where the locale gives none.
const std::string& DecimalSeparator();

// The one integer reader of the program (settings, value prompts, trim rectangle, tone
// curve): blanks or tabs before it, an optional sign, then decimal digits within 32 bits or
// hexadecimal after "$", "0x" or "0X" up to FFFFFFFF (a bit pattern: FFFFFFFF is -1), and
// nothing after the digits.
bool TryStrToInt(std::string_view Text, int32_t& Value);

// A real number: optional sign, digits with "." or DecimalSep as the separator, optional
// exponent, surrounding blanks allowed; finite results only.
bool TryStrToFloat(std::string_view Text, double& Value, std::string_view DecimalSep);
// The same with "." or the user's decimal separator.
bool TryStrToFloat(std::string_view Text, double& Value);

// Shortest text in fixed notation (no exponent) that reads back to the same double, with ".".
std::string FloatToStr(double Value);

}  // namespace kestrune
