/*
 * Writes the program's log, one line per event, to a file opened anew for each line, and passes
 * the same lines to the newest TLogRecorder. InitLog names the file. The file name, the recorder
 * chain and the lost-lines flag live in function-local statics that WriteLog, LoseLine and
 * CloseLog share. A line that cannot be written is cut back out of the file and marked lost
 * instead of raising.
 */
#include "settings/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/DateTime.h"
#include "platform/Format.h"

namespace kestrune {
namespace {

// Empty means no log file.
std::string& CurrentLogFile() {
  static std::string name;
  return name;
}

// Top of the recorder chain; each recorder keeps the one it hides.
TLogRecorder*& ActiveRecorder() {
  static TLogRecorder* recorder = nullptr;
  return recorder;
}

bool& LinesLost() {
  static bool lost = false;
  return lost;
}

std::string InOutErrorText(const std::string& fileName, int error) {
  return "I/O error " + std::to_string(error) + ": " + fileName + ": " + std::strerror(error);
}

// Prints to standard error only on the first loss since InitLog, which resets the flag.
void LoseLine(const std::string& fileName, int error) {
  if (!LinesLost()) {
    std::fprintf(stderr, "kestrune: %s; the log loses the lines it cannot take\n",
                 InOutErrorText(fileName, error).c_str());
  }
  LinesLost() = true;
}

// C0 controls and DEL as "\xHH".
std::string EscapeControls(const std::string& text) {
  // A tab becomes \x09 and a line break \x0A, so the text cannot split the line. Bytes from 0x80
  // up pass, leaving UTF-8 whole.
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      result += escaped;
    } else {
      result += c;
    }
  }
  return result;
}

// The last `bytes` of the file go again; when that fails too, nothing more can be done.
void TakeBack(int fd, size_t bytes) {
  struct stat info {};
  // Nothing is cut when nothing was written, when the size cannot be read, or when the file is
  // shorter than the part to remove.
  if (bytes == 0 || fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(bytes)) return;
  [[maybe_unused]] const int ignored = ftruncate(fd, info.st_size - static_cast<off_t>(bytes));
}

// 0 or the error. A line that fits only in part is taken back, so the file keeps whole lines.
int AppendWholeLine(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t written = write(fd, line.data() + done, line.size() - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      // A write of 0 bytes without an error is taken as a full disk.
      const int error = written < 0 ? errno : ENOSPC;
      TakeBack(fd, done);
      return error;
    }
  }
  return 0;
}

}  // namespace

std::string FormatLogLine(const std::string& timeStamp, const std::string& level, const std::string& text) {
  // The level is padded to five columns, so "WARN" becomes "WARN " and the texts line up with
  // "ERROR".
  return Format("%s %-5s - %s", {timeStamp, level, EscapeControls(text)}) + "\r\n";
}

void InitLog(const std::string& fileName) {
  CurrentLogFile() = fileName;
  LinesLost() = false;
  if (fileName.empty()) return;
  const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
  std::error_code ignored;  // a folder that cannot be made shows as the file's failure below
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  struct stat info {};
  // An existing file is kept as it is; only a missing one is created, empty.
  if (stat(fileName.c_str(), &info) == 0) return;
  const int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return LoseLine(fileName, errno);
  close(fd);
}

void WriteLog(const std::string& level, const std::string& text) {
  const std::string& fileName = CurrentLogFile();
  TLogRecorder* recorder = ActiveRecorder();
  // Without a file or a recorder, not even the time stamp is formatted.
  if (fileName.empty() && recorder == nullptr) return;
  const std::string line = FormatLogLine(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Now()), level, text);
  // The recorder gets the line before the file is tried, so it also holds lines the file loses.
  if (recorder != nullptr) recorder->Add(line);
  if (fileName.empty()) return;
  // There is no O_CREAT, so a file removed after InitLog is not made again and its lines count as
  // lost. O_APPEND puts each line at the current end.
  const int fd = open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return LoseLine(fileName, errno);
  const int writeError = AppendWholeLine(fd, line);
  const int closeError = close(fd) == 0 ? 0 : errno;
  // A write error is reported in preference to a close error.
  if (writeError != 0 || closeError != 0) LoseLine(fileName, writeError != 0 ? writeError : closeError);
}

void LogError(const std::string& text) { WriteLog("ERROR", text); }

void LogWarn(const std::string& text) { WriteLog("WARN", text); }

void LogInfo(const std::string& text) { WriteLog("INFO", text); }

// Makes itself the active recorder; the destructor restores the outer one, so recorders have to
// end in reverse order of creation.
TLogRecorder::TLogRecorder() : outer_(ActiveRecorder()) { ActiveRecorder() = this; }

TLogRecorder::~TLogRecorder() { ActiveRecorder() = outer_; }

bool LogLinesLost() { return LinesLost(); }

// A live recorder keeps gathering lines after this.
void CloseLog() { CurrentLogFile().clear(); }

}  // namespace kestrune
