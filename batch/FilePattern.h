#pragma once

#include <cstdint>
#include <string>

#include "imaging/ImageTypes.h"

namespace kestrune {

class TSettings;

// An output name reads a literal "\" as a separator. An HTML fragment keeps it, and the
// texts that its codes insert are HTML-escaped.
enum class TPatternUse { OutputName, HtmlFragment };

// The output-name pattern expanded for the file in process: first the "%" codes of the
// file, the picture and the settings, then the path macros over the whole result. Unknown
// and incomplete codes leave "$ERROR$". Raises EKestruneError only when the file's
// last-write time cannot be converted for "%t".
std::string ExpandFilePattern(const std::string& Pattern, const TProcInfo& Info, int32_t Counter,
                              const TSettings& Settings,
                              TPatternUse Use = TPatternUse::OutputName);

// "&", "<", ">", '"' and "'" as character references.
std::string EscapeHtml(const std::string& Text);

// Empty for exactly -1 and for a value that TimeFormat cannot format.
std::string FormatTimeStamp(TDateTime Value, const std::string& TimeFormat);
// Three significant digits and a unit: "999 Bytes", "0.98 KB", "2.24 MB".
std::string FormatFileSize(int64_t Size);
// The enabled tone effects with their values, blank-separated.
std::string DescribeEffects(const TSettings& Settings);
// The folder of the path without its drive part and without a trailing separator.
std::string PathWithoutDrive(const std::string& Path);

}  // namespace kestrune
