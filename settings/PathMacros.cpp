/*
 * Expands path macros in one pass over the text. Both public forms share Expand, which differs
 * only in whether a backslash of the given text becomes a slash. Folders it inserts are appended
 * as they are and are never rescanned or converted.
 */
#include "settings/PathMacros.h"

#include "imageio/CommonUtils.h"
#include "platform/Process.h"

namespace kestrune {
namespace {

std::string Expand(const std::string& text, const std::string& programFolder, bool literalBackslashIsSeparator) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%') {
      // With the flag, "%a\x" and a program folder "/opt/k" give "/opt/k/x".
      result += literalBackslashIsSeparator && c == '\\' ? '/' : c;
      continue;
    }
    // A '%' as the last character gives "$ERROR$" and ends the text.
    if (++i >= text.size()) {
      result += "$ERROR$";
      break;
    }
    switch (text[i]) {
      case 'a':
        result += programFolder;
        break;
      case 'd':
        result += GetDesktopFolder();
        break;
      case 'm':
        result += GetDocumentsFolder();
        break;
      case '%':
        result += '%';
        break;
      default:
        result += "$ERROR$";
        // The whole character goes with it, not one byte of it.
        while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
        break;
    }
  }
  return result;
}

}  // namespace

std::string ExpandPathMacros(const std::string& text, const std::string& programFolder) {
  return Expand(text, programFolder, false);
}

std::string ExpandPathMacros(const std::string& text) { return ExpandPathMacros(text, ExecutableFolder()); }

std::string ExpandPathSetting(const std::string& text, const std::string& programFolder) {
  return Expand(text, programFolder, true);
}

}  // namespace kestrune
