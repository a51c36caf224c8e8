/*
 * Keeps an INI file's text in memory, with every line ended by "\n", and reads keys by scanning
 * that text line by line. Edits change the text in place, so comments, unknown lines and other
 * sections keep their place. The constructor loads the text and sets FWriteRefused when the file
 * exists but cannot be read, is not a regular file, or is over the size limit. Every write path
 * checks that flag first. WriteString finds the key's line with FindKey, or the insertion point
 * from EndOfSection, or else appends a new section, and sets FChanged. UpdateFile, called at once
 * in write-through mode, saves only when FChanged is set, turning "\n" back into CR LF.
 */
#include "platform/IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/Errors.h"
#include "platform/Locale.h"
#include "platform/TextFiles.h"

namespace kestrune {
namespace {

// Larger files are not settings files; they are neither read nor overwritten.
constexpr off_t MaxIniFileSize = 16 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Only ASCII A to Z are folded, so "Window" matches "WINDOW", while the bytes of multi-byte UTF-8
// characters must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

std::string_view Unquote(std::string_view value) {
  value = Trim(value);
  // Quotes come off only when there are at least two characters and both ends carry the same quote
  // character; "'a\"" and a lone "\"" stay as written, and inner quotes are never unescaped.
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

// The value as written to the file, so that reading it gives the value back.
std::string Quote(const std::string& value) {
  std::string line = value;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  // The value is wrapped when a read would otherwise change it: " a" becomes "\" a\"", which
  // Unquote reads back as " a", and "\"x\"" becomes "\"\"x\"\"", which reads back as "\"x\"".
  const bool altered = !line.empty() && (IsBlank(line.front()) || IsBlank(line.back()) ||
                                         (line.size() >= 2 && IsQuote(line.front()) && line.back() == line.front()));
  return altered ? "\"" + line + "\"" : line;
}

// Section name of a "[name]" line, or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  // Without a "]", find returns npos and substr takes the rest of the line, so "[ Main " gives
  // "Main"; text after "]" is ignored.
  return Trim(line.substr(0, line.find(']')));
}

// Every line end made "\n", the last line ended too.
std::string NormaliseLineEnds(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      result += '\n';
      // CR LF counts as one line end and a lone CR ends a line too, so "a\r\rb" becomes
      // "a\n\nb\n".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      result += text[i];
    }
  }
  // The final "\n" means that a line starting before the end of the text always has a line end.
  if (!result.empty() && result.back() != '\n') result += '\n';
  return result;
}

// Calls visit(line start, line end) for every line until it returns false.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    // Never npos while start < size, because FText is either empty or ends in "\n", and every edit
    // in WriteString keeps it so.
    const size_t end = text.find('\n', start);
    if (!visit(start, end)) return;
    start = end + 1;
  }
}

}  // namespace

// A missing file (ENOENT) leaves the text empty and writable, so the first write creates it. Any
// other stat failure, a non-regular or oversized file, or a read or decode error sets
// FWriteRefused instead, so reads see empty text and writes throw rather than replace content that
// was never read.
TIniFile::TIniFile(std::string fileName, TWriteMode mode) : FFileName(std::move(fileName)), FMode(mode) {
  struct stat info {};
  if (stat(FFileName.c_str(), &info) != 0) {
    FWriteRefused = errno != ENOENT;
    return;
  }
  if (!S_ISREG(info.st_mode) || info.st_size > MaxIniFileSize) {
    FWriteRefused = true;
    return;
  }
  try {
    FText = NormaliseLineEnds(DecodeText(ReadFileBytes(FFileName)));
  } catch (const EKestruneError&) {
    FWriteRefused = true;
  }
}

// Finds a key in any section of that name, not just the first, and stops at the first match. Lines
// before any section header are never matched. Lines without "=", with an empty name, or with a
// name starting with ";" are skipped, so ";key=1" never matches.
std::optional<TIniFile::TLine> TIniFile::FindKey(const std::string& section, const std::string& key) const {
  std::optional<TLine> found;
  bool inSection = false;
  ForEachLine(FText, [&](size_t start, size_t end) {
    const std::string_view line(FText.data() + start, end - start);
    if (const auto name = SectionName(line)) {
      inSection = SameName(*name, section);
      return true;
    }
    if (!inSection) return true;
    const size_t equals = line.find('=');
    const std::string_view name = Trim(line.substr(0, equals));
    if (equals == std::string_view::npos || name.empty() || name.front() == ';' || !SameName(name, key)) return true;
    found = TLine{start, end};
    return false;
  });
  return found;
}

// The walk stops at the header after the first matching section. For example, with
// "[A]\nx=1\n\n[B]\n" the insertion point is 4 after the header, then 8 after "x=1"; the blank
// line leaves it at 8, so the new key goes above the blank line.
size_t TIniFile::EndOfSection(const std::string& section) const {
  size_t insertAt = std::string::npos;
  bool inSection = false;
  bool seen = false;
  ForEachLine(FText, [&](size_t start, size_t end) {
    const std::string_view line(FText.data() + start, end - start);
    if (const auto name = SectionName(line)) {
      if (seen) return false;  // new keys go to the first section of the name
      inSection = SameName(*name, section);
      seen = inSection;
      if (inSection) insertAt = end + 1;
      return true;
    }
    if (inSection && !Trim(line).empty()) insertAt = end + 1;
    return true;
  });
  return insertAt;
}

std::optional<std::string> TIniFile::ReadValue(const std::string& section, const std::string& key) const {
  const auto line = FindKey(section, key);
  if (!line) return std::nullopt;
  const std::string_view text(FText.data() + line->Start, line->End - line->Start);
  // find never gives npos here, since FindKey returns only lines with "="; the value is everything
  // after the first "=", so "a=b=c" reads "b=c".
  return std::string(Unquote(text.substr(text.find('=') + 1)));
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  return ReadValue(section, key).value_or(def);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
  int32_t value = def;
  // TryStrToInt assigns only on success, so value keeps def for a value that does not convert.
  if (const auto text = ReadValue(section, key)) TryStrToInt(*text, value);
  return value;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Any nonzero integer, such as "2" or "-1", is true; "true" does not convert and gives Default.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& section, const std::string& key, double def) const {
  double value = def;
  if (const auto text = ReadValue(section, key)) TryStrToFloat(*text, value);
  return value;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  if (FWriteRefused) RefuseWrite();
  const std::string line = key + "=" + Quote(value);
  if (const auto found = FindKey(section, key)) {
    // An identical line is left alone, so FChanged stays unset and nothing is saved; "Key = v" is
    // rewritten as "Key=v".
    if (std::string_view(FText).substr(found->Start, found->End - found->Start) != line) {
      FText.replace(found->Start, found->End - found->Start, line);
      FChanged = true;
    }
  } else if (const size_t at = EndOfSection(section); at != std::string::npos) {
    FText.insert(at, line + "\n");
    FChanged = true;
  } else {
    FText += "[" + section + "]\n" + line + "\n";
    FChanged = true;
  }
  // In imOnUpdate mode the change stays in memory until the caller calls UpdateFile.
  if (FMode == imWriteThrough) UpdateFile();
}

void TIniFile::UpdateFile() {
  if (FWriteRefused) RefuseWrite();
  if (!FChanged) {
    // Even with nothing changed, a file that cannot be written raises the error here.
    CheckWritable();
    return;
  }
  Save();
  // Save throws on failure, so FChanged stays set and the changes remain pending.
  FChanged = false;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
  WriteString(section, key, FloatToStr(value));
}

void TIniFile::CheckWritable() const {
  // A read-only file is refused even where its folder would let a new file replace it.
  if (access(FFileName.c_str(), F_OK) == 0 && access(FFileName.c_str(), W_OK) != 0) RefuseWrite();
  const size_t slash = FFileName.rfind('/');
  // "cfg.ini" gives ".", "/cfg.ini" gives "/", and "a/b.ini" gives "a".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : FFileName.substr(0, slash);
  if (access(folder.c_str(), W_OK) != 0) RefuseWrite();
}

void TIniFile::Save() const {
  CheckWritable();
  std::string target = FFileName;
  if (char* resolved = realpath(FFileName.c_str(), nullptr)) {  // write through a symbolic link
    target = resolved;
    std::free(resolved);
  }
  std::string bytes;
  bytes.reserve(FText.size() + FText.size() / 16);
  // Every "\n" is written as CR LF; the reserve above allows about one extra byte for each 16
  // characters.
  for (const char c : FText) c == '\n' ? bytes += "\r\n" : bytes += c;
  try {
    ReplaceFileContents(target, bytes);
  } catch (const EKestruneError&) {
    // Any failure to replace the contents is reported as the same refusal error, naming the file.
    RefuseWrite();
  }
}

void TIniFile::RefuseWrite() const { throw EKestruneError(FFileName + " に書き込めません"); }

}  // namespace kestrune
