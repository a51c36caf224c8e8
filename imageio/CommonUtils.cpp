/*
 * Gives the program's file and folder helpers on a POSIX system: text and number lookups, free
 * file names, the user's document and desktop folders read from the XDG user-dirs file, whole text
 * files with CR LF line ends, and file sizes and times. Times cross between Unix seconds and
 * Windows file times (100 ns ticks from 1601) through ToFileTime and ToTimespec.
 * FileTimeToLocalDateTime turns such ticks into the program's date-time. The size and time calls
 * open the path through OpenRegularFile first, so folders, devices and pipes get the failure
 * result instead of being read.
 */
#include "imageio/CommonUtils.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/Errors.h"
#include "platform/Locale.h"
#include "platform/TextFiles.h"

namespace kestrune {
namespace {

// A name that the system reads otherwise than it is written (one cut short at a NUL) finds
// every candidate taken; the search must end.
constexpr int32_t MaxFreeNameTries = 10000;

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t FileTimeEpochOffset = 11644473600LL;
constexpr int64_t TicksPerSecond = 10000000;

// Example: Unix second 0 with 250 ns gives 11644473600 × 10^7 + 2 = 116444736000000002 ticks;
// nanoseconds below 100 are dropped.
int64_t ToFileTime(int64_t seconds, uint32_t nanoseconds) {
  return (seconds + FileTimeEpochOffset) * TicksPerSecond + nanoseconds / 100;
}

timespec ToTimespec(int64_t fileTime) {
  int64_t seconds = fileTime / TicksPerSecond;
  int64_t ticks = fileTime % TicksPerSecond;
  // Floor division: for fileTime -1, seconds 0 and ticks -1 become seconds -1 and ticks 9999999,
  // so tv_nsec is 999999900 and stays within 0..999999999 as futimens needs.
  if (ticks < 0) ticks += TicksPerSecond, --seconds;
  timespec result{};
  result.tv_sec = static_cast<time_t>(seconds - FileTimeEpochOffset);
  result.tv_nsec = static_cast<long>(ticks * 100);
  return result;
}

// A regular file opened the way the size and time routines need, or -1.
int OpenRegularFile(const std::string& fileName, int access) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, and O_NOCTTY keeps a
  // terminal from becoming the controlling one; fstat then turns away anything that is not a
  // regular file.
  const int fd = open(fileName.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Something of that name that is not a folder.
bool FileExists(const std::string& fileName) {
  struct stat info {};
  // lstat, so a symbolic link counts by itself, even one whose target is missing.
  return lstat(fileName.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string HomeFolder() {
  // HOME wins when set and non-empty, the password entry comes next, and an empty result leaves
  // UserDir without its home-based fallback.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "";
}

// Keeps a lone "/" so the root stays a path: "/a//" becomes "/a".
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The value of "KEY=value" in user-dirs.dirs: shell-quoted, "$HOME/..." or absolute.
std::string ParseUserDirValue(std::string value, const std::string& home) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
  // One pair of enclosing double quotes is stripped, and only after the trailing blanks and CR are
  // gone.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash is dropped and the character after it kept as it stands; a backslash at the very
    // end is kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    unescaped += value[i];
  }
  // $HOME expands only as the whole value or before a "/": "$HOME/Pictures" becomes home +
  // "/Pictures", while "$HOMEX" is left as it is and then rejected as not absolute.
  if (unescaped.rfind("$HOME", 0) == 0 && (unescaped.size() == 5 || unescaped[5] == '/'))
    return home + unescaped.substr(5);
  // A relative or empty value gives empty, which UserDir treats as not found.
  return unescaped.empty() || unescaped.front() != '/' ? std::string() : unescaped;
}

std::string UserDir(const std::string& key, const std::string& fallbackName) {
  const std::string home = HomeFolder();
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when absolute; otherwise the .config folder under home is read.
  const std::string config = configHome != nullptr && *configHome == '/' ? configHome : home + "/.config";
  std::string found;
  try {
    const std::string text = ReadFileBytes(config + "/user-dirs.dirs");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      line.erase(0, line.find_first_not_of(" \t"));
      // Every line with the key is parsed and the last one decides, even when its value is
      // rejected to empty; lines starting with "#" never match the key.
      if (line.rfind(key + "=", 0) == 0) found = ParseUserDirValue(line.substr(key.size() + 1), home);
    }
  } catch (const EKestruneError&) {
    // No user-dirs file: the usual folder names under home.
  }
  // With no home the result stays empty instead of becoming a relative folder name.
  if (found.empty() && !home.empty()) found = home + "/" + fallbackName;
  return WithoutTrailingSeparators(found);
}

std::string JoinLinesCrLf(const std::vector<std::string>& lines) {
  std::string text;
  // The last line also gets CR LF; no lines give empty text.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a folder counts as a folder.
  return stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode);
}

std::string RemoveLastChar(const std::string& s) {
  if (s.empty()) return s;
  const auto isContinuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  size_t start = s.size() - 1;
  size_t continuations = 0;
  while (start > 0 && continuations < 3 && isContinuation(s[start])) --start, ++continuations;
  // At most three continuation bytes are stepped over, and the whole sequence is cut only when a
  // lead byte (11xxxxxx) comes before them. Example: "a" C3 A9 walks back to C3 and gives "a"; a
  // stray 80 after "a" finds no lead byte, so only that one byte goes.
  const bool leadByte = continuations > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0xC0;
  return s.substr(0, leadByte ? start : s.size() - 1);
}

bool StrInArray(const std::string& s, const std::vector<std::string>& items) {
  return std::find(items.begin(), items.end(), s) != items.end();
}

// Only ASCII A to Z are lowered; every other byte, UTF-8 included, is compared as it is.
bool TextInArray(const std::string& s, const std::vector<std::string>& items) {
  std::string lowered = s;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return StrInArray(lowered, items);
}

int32_t StrToIntRange(const std::string& s, int32_t defaultValue, int32_t min, int32_t max) {
  int32_t value = defaultValue;
  TryStrToInt(s, value);
  // The clamp applies to whatever value holds after the parse, so a default outside min..max also
  // comes back clamped.
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

double StrToFloatDefault(const std::string& s, double defaultValue) {
  double value = defaultValue;
  TryStrToFloat(s, value);
  return value;
}

std::string UniqueFileName(const std::string& fileName) {
  if (!FileExists(fileName)) return fileName;
  const size_t nameStart = fileName.rfind('/') == std::string::npos ? 0 : fileName.rfind('/') + 1;
  const size_t dot = fileName.rfind('.');
  // A dot counts only inside the last path part: "dir.d/file" becomes "dir.d/file[1]", "photo.jpg"
  // becomes "photo[1].jpg", and ".profile" becomes "[1].profile".
  const size_t extensionStart = dot != std::string::npos && dot >= nameStart ? dot : fileName.size();
  const std::string stem = fileName.substr(0, extensionStart);
  const std::string extension = fileName.substr(extensionStart);
  // Candidates are checked one at a time, so a crowded name costs up to 10000 lstat calls before
  // the throw.
  for (int32_t n = 1; n <= MaxFreeNameTries; ++n) {
    std::string candidate = stem + "[" + std::to_string(n) + "]" + extension;
    if (!FileExists(candidate)) return candidate;
  }
  throw EKestruneError("No free file name for " + fileName);
}

std::string GetSpecialFolderPath(int32_t csidl) {
  switch (csidl) {
    case CSIDL_PERSONAL:
      return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    case CSIDL_DESKTOPDIRECTORY:
      return UserDir("XDG_DESKTOP_DIR", "Desktop");
    // Any other folder number gives empty.
    default:
      return "";
  }
}

std::string GetDocumentsFolder() { return GetSpecialFolderPath(CSIDL_PERSONAL); }

std::string GetDesktopFolder() { return GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY); }

std::string LoadTextFile(const std::string& fileName) {
  return JoinLinesCrLf(SplitLines(DecodeText(ReadFileBytes(fileName))));
}

void SaveTextFile(const std::string& fileName, const std::string& text) {
  ReplaceFileContents(fileName, JoinLinesCrLf(SplitLines(text)));
}

uint32_t FileSizeByName(const std::string& fileName) {
  const int fd = OpenRegularFile(fileName, O_RDONLY);
  if (fd < 0) return 0xFFFFFFFFu;
  struct stat info {};
  const bool known = fstat(fd, &info) == 0;
  close(fd);
  // The 64-bit size is cut to its low 32 bits: a file of 4 GiB plus 5 bytes reports 5, and one of
  // exactly 4294967295 bytes gives the same value as a failure.
  return known ? static_cast<uint32_t>(static_cast<uint64_t>(info.st_size)) : 0xFFFFFFFFu;
}

void GetFileTimes(const std::string& fileName, int64_t& creationTime, int64_t& lastWriteTime) {
  const int fd = OpenRegularFile(fileName, O_RDONLY);
  if (fd < 0) return;
  struct statx info {};
  // statx on the open descriptor (empty path with AT_EMPTY_PATH) reads the file that was just
  // checked as regular; the read counts as failed only when no modification time comes back.
  const bool known = statx(fd, "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_MTIME);
  close(fd);
  if (!known) return;
  lastWriteTime = ToFileTime(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  // Where the file system keeps no birth time, the creation time is the last-write time.
  creationTime = (info.stx_mask & STATX_BTIME) ? ToFileTime(info.stx_btime.tv_sec, info.stx_btime.tv_nsec) : lastWriteTime;
}

void SetFileTimes(const std::string& fileName, int64_t /*CreationTime*/, int64_t lastWriteTime) {
  const int fd = OpenRegularFile(fileName, O_WRONLY);
  if (fd < 0) return;
  timespec times[2] = {};
  // times[0] is the access time; UTIME_OMIT leaves it as it is, so only the modification time
  // changes.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = ToTimespec(lastWriteTime);
  // The result of futimens is not checked, so a failure passes without notice.
  futimens(fd, times);
  close(fd);
}

TDateTime FileTimeToLocalDateTime(int64_t fileTime) {
  // Negative file times have no calendar date; the date-time value ends with year 9999.
  const int64_t local = fileTime + CurrentUtcOffsetSeconds() * TicksPerSecond;
  // Both the given ticks and the shifted local ones must be non-negative, so the day and
  // millisecond split below can use plain division and %.
  if (fileTime < 0 || local < 0) throw EKestruneError("Invalid file time");
  const int64_t days = local / (86400 * TicksPerSecond);
  // Example: 864000000000 ticks at offset 0 are one day of 86400 × 10^7 ticks, so days = 1 and
  // milliseconds = 0; milliseconds always stay within 0..86399999.
  const int64_t milliseconds = local % (86400 * TicksPerSecond) / 10000;
  // Encoded once, on the first call, and kept for every later one.
  static const TDateTime firstDay = EncodeDateTime({.Year = 1601, .Month = 1, .Day = 1});
  TDateTimeParts p;
  // A day count beyond the date-time's last year fails in DecodeDateTime and is raised again with
  // the same message as a negative time.
  try {
    p = DecodeDateTime(firstDay + static_cast<double>(days));
  } catch (const EKestruneError&) {
    throw EKestruneError("Invalid file time");
  }
  // The clock fields come from the remainder and replace those that the day decode gave.
  p.Hour = static_cast<int32_t>(milliseconds / 3600000);
  p.Minute = static_cast<int32_t>(milliseconds / 60000 % 60);
  p.Second = static_cast<int32_t>(milliseconds / 1000 % 60);
  p.Millisecond = static_cast<int32_t>(milliseconds % 1000);
  return EncodeDateTime(p);
}

}  // namespace kestrune
