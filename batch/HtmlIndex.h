#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

class TSettings;
struct TRunState;

// The template SampleDirectory + HTMLTemplateFile, or "%s" when that file is missing.
// Raises EKestruneError when an existing template cannot be read.
std::string LoadHtmlTemplate(const TSettings& Settings);

// "@@", "@n" (CR LF), "@s", "@o" and "@q" (the count); anything else after "@", or "@" at
// the end, gives "$ERROR$". Inserted text is not scanned again.
std::string ExpandHtmlMacros(const std::string& Text, const std::string& SourceLink, const std::string& OutputLink,
                             int32_t Count);
std::string ExpandHtmlCount(const std::string& Text, int32_t Count);

// The path of File relative to the folder Base ("a/", "../out/a.bmp"); both are made
// absolute first.
std::string RelativeLink(const std::string& Base, const std::string& File);

// A link as it goes into href and src: every byte of each path segment other than A-Z,
// a-z, 0-9, "-", ".", "_" and "~" as %XX, the "/" between segments kept.
std::string EncodeUrlPath(const std::string& Path);

// Each "%s" (or "%0:s", width and precision allowed) receives Text; "%%" gives "%". Any
// other conversion, or a second plain "%s", raises EKestruneError.
std::string FormatHtmlTemplate(const std::string& Template, const std::string& Text);

// The run's points: the start fragment; the written file's item and, when due, the N-th
// fragment; after the loop the fill-ins, the end fragment and the page file, which raises
// EKestruneError when the template does not format or the page cannot be written.
void AppendHtmlStart(TRunState& State);
void AppendHtmlItem(TRunState& State);
void WriteHtmlPage(TRunState& State);

}  // namespace kestrune
