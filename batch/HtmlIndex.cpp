/*
 * Builds an HTML index page over a batch run: AppendHtmlStart once, AppendHtmlItem after each
 * written file and WriteHtmlPage after the loop. All three grow State.HtmlText, each fragment
 * passing through ExpandHtmlMacros, and item links are made relative by RelativeLink and
 * percent-encoded by EncodeUrlPath before they go in. WriteHtmlPage then wraps the collected text
 * in State.HtmlTemplate through FormatHtmlTemplate and saves the page beside the source or output
 * files.
 */
#include "batch/HtmlIndex.h"

#include <sys/stat.h>

#include <vector>

#include "batch/FilePattern.h"
#include "batch/PathNames.h"
#include "batch/RunState.h"
#include "imageio/CommonUtils.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "settings/PathMacros.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

// A file name setting may be written with "\" as its separator.
std::string SettingPath(std::string Text) {
  for (char& c : Text)
    if (c == '\\') c = '/';
  return Text;
}

// Follows links; a missing path, a folder or a special file all give false, which sends
// LoadHtmlTemplate to its "%s" fallback.
bool IsRegularFile(const std::string& Path) {
  struct stat info{};
  return ::stat(Path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Splits on "/" and skips empty pieces, so "/a//b/" gives {"a", "b"}; a leading or trailing slash
// adds nothing.
std::vector<std::string> FolderNames(const std::string& Folder) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < Folder.size()) {
    const size_t slash = Folder.find('/', start);
    const size_t end = slash == std::string::npos ? Folder.size() : slash;
    if (end > start) names.push_back(Folder.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Position is the zero-based index of the "%" that opened the bad conversion; the message shows it
// one-based.
[[noreturn]] void BadTemplate(size_t Position) {
  throw EKestruneError(Format("HTML template: invalid or incompatible format at position %d",
                              {static_cast<int64_t>(Position + 1)}));
}

}  // namespace

std::string LoadHtmlTemplate(const TSettings& Settings) {
  const std::string path =
      ExpandPathSetting(Settings.SampleDirectory(), Settings.ProgramFolder()) + SettingPath(Settings.HTMLTemplateFile());
  // With the "%s" fallback the page is the collected fragments alone.
  return IsRegularFile(path) ? LoadTextFile(path) : std::string("%s");
}

std::string ExpandHtmlMacros(const std::string& Text, const std::string& SourceLink, const std::string& OutputLink,
                             int32_t Count) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '@') {
      out += Text[i];
      continue;
    }
    // An "@" as the last byte reads as '\0' and falls to the error text without moving past the
    // end.
    const char code = i + 1 < Text.size() ? Text[++i] : '\0';
    switch (code) {
      case '@': out += '@'; break;
      case 'n': out += "\r\n"; break;
      case 's': out += SourceLink; break;
      case 'o': out += OutputLink; break;
      case 'q': out += std::to_string(Count); break;
      default:
        out += "$ERROR$";
        // The whole character goes with it, not one byte of it.
        while (i + 1 < Text.size() && (static_cast<unsigned char>(Text[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

std::string ExpandHtmlCount(const std::string& Text, int32_t Count) { return ExpandHtmlMacros(Text, "", "", Count); }

std::string RelativeLink(const std::string& Base, const std::string& File) {
  const std::vector<std::string> base = FolderNames(ExtractFilePath(ExpandFileName(Base)));
  const std::string file = ExpandFileName(File);
  const std::vector<std::string> folders = FolderNames(ExtractFilePath(file));
  // Counts the leading folders both paths share; for Base "/a/b/page.html" and File "/a/c/x.jpg"
  // that is 1, so the link is "../c/x.jpg".
  size_t shared = 0;
  while (shared < base.size() && shared < folders.size() && base[shared] == folders[shared]) ++shared;
  std::string link;
  for (size_t i = shared; i < base.size(); ++i) link += "../";
  for (size_t i = shared; i < folders.size(); ++i) link += folders[i] + "/";
  return link + ExtractFileName(file);
}

std::string EncodeUrlPath(const std::string& Path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Path.size());
  for (const char c : Path) {
    const auto byte = static_cast<unsigned char>(c);
    // Each byte outside this set is escaped on its own, UTF-8 bytes included, so "a b.jpg" becomes
    // "a%20b.jpg".
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (kept) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

std::string FormatHtmlTemplate(const std::string& Template, const std::string& Text) {
  std::string out;
  size_t nextArgument = 0;
  for (size_t i = 0; i < Template.size(); ++i) {
    if (Template[i] != '%') {
      out += Template[i];
      continue;
    }
    const size_t start = i++;
    if (i < Template.size() && Template[i] == '%') {
      out += '%';
      continue;
    }
    size_t digits = i;
    while (digits < Template.size() && Template[digits] >= '0' && Template[digits] <= '9') ++digits;
    size_t argument = nextArgument;
    // Digits count as an index only when a ":" follows them; otherwise the scan below reads them
    // as the width, so "%12s" is width 12 on the next argument.
    if (digits < Template.size() && Template[digits] == ':' && digits > i) {
      // More than nine digits is refused before stoul reads them.
      if (digits - i > 9) BadTemplate(start);
      argument = std::stoul(Template.substr(i, digits - i));
      i = digits + 1;
    }
    const size_t specStart = i;
    while (i < Template.size() && (Template[i] == '-' || Template[i] == '.' || (Template[i] >= '0' && Template[i] <= '9')))
      ++i;
    // Only argument 0 exists, so "%1:s" fails, and a second plain "%s" fails because nextArgument
    // is then 1; "%0:s" may repeat, since an explicit index ignores nextArgument.
    if (i >= Template.size() || (Template[i] != 's' && Template[i] != 'S') || argument != 0) BadTemplate(start);
    // The flags, width and precision collected are passed on to Format with an "s" conversion.
    out += Format("%" + Template.substr(specStart, i - specStart) + "s", {Text});
    nextArgument = argument + 1;
  }
  return out;
}

void AppendHtmlStart(TRunState& State) { State.HtmlText += ExpandHtmlCount(State.Settings.HTMLOnStart(), State.Count()); }

void AppendHtmlItem(TRunState& State) {
  const TSettings& settings = State.Settings;
  std::string source;
  std::string output;
  // With HTMLReversePlace the page sits by the output, so the source is linked relative to the
  // output and the output by its file name; otherwise the other way round.
  if (settings.HTMLReversePlace()) {
    source = RelativeLink(State.LastOutputName, State.Info.Name);
    output = ExtractFileName(State.LastOutputName);
  } else {
    source = ExtractFileName(State.Info.Name);
    output = RelativeLink(State.Info.Name, State.LastOutputName);
  }
  const std::string item =
      ExpandFilePattern(settings.HTMLOnItem(), State.Info, State.Index, settings, TPatternUse::HtmlFragment);
  State.HtmlText += ExpandHtmlMacros(item, EncodeUrlPath(source), EncodeUrlPath(output), State.Count());
  const int32_t nth = settings.HtmlNth();
  // Added after every nth item except the last file: with nth 3 and 7 files, after items 3 and 6.
  if (nth != 0 && (State.Index + 1) % nth == 0 && State.Index != State.Count() - 1)
    State.HtmlText += ExpandHtmlCount(settings.HTMLOnNth(), State.Count());
}

void WriteHtmlPage(TRunState& State) {
  const TSettings& settings = State.Settings;
  const int32_t nth = settings.HtmlNth();
  if (nth != 0) {
    // The fill-ins complete the last group: 7 files with nth 3 leave remain 1, so 2 HTMLOnRemain
    // fragments follow; a whole number of groups adds none.
    const int32_t remain = State.Count() % nth;
    if (remain != 0)
      for (int32_t i = 0; i < nth - remain; ++i) State.HtmlText += ExpandHtmlCount(settings.HTMLOnRemain(), State.Count());
  }
  State.HtmlText += ExpandHtmlCount(settings.HTMLOnEnd(), State.Count());
  const std::string page = FormatHtmlTemplate(State.HtmlTemplate, State.HtmlText);
  // The page goes into the folder of the last file's output or source, the side that
  // AppendHtmlItem linked by plain file name.
  const std::string& placeName = settings.HTMLReversePlace() ? State.LastOutputName : State.Info.Name;
  SaveTextFile(ExtractFilePath(placeName) + SettingPath(settings.HTMLFileName()), page);
}

}  // namespace kestrune
