#include "settings/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/Format.h"

namespace kestrune {
namespace {

std::string& CurrentLogFile() {
  static std::string name;
  return name;
}

TLogRecorder*& ActiveRecorder() {
  static TLogRecorder* recorder = nullptr;
  return recorder;
}

[[noreturn]] void InOutError(const std::string& fileName, int error) {
  throw EKestruneError("I/O error " + std::to_string(error) + ": " + fileName + ": " + std::strerror(error));
}

// C0 controls and DEL as "\xHH".
std::string EscapeControls(const std::string& text) {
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

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

std::string FormatLogLine(const std::string& timeStamp, const std::string& level, const std::string& text) {
  return Format("%s %-5s - %s", {timeStamp, level, EscapeControls(text)}) + "\r\n";
}

void InitLog(const std::string& fileName) {
  CurrentLogFile() = fileName;
  if (fileName.empty()) return;
  const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
  std::error_code ignored;  // a folder that cannot be made shows as the file's failure below
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  struct stat info {};
  if (stat(fileName.c_str(), &info) == 0) return;
  const int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) InOutError(fileName, errno);
  close(fd);
}

void WriteLog(const std::string& level, const std::string& text) {
  const std::string& fileName = CurrentLogFile();
  TLogRecorder* recorder = ActiveRecorder();
  if (fileName.empty() && recorder == nullptr) return;
  const std::string line = FormatLogLine(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Now()), level, text);
  if (recorder != nullptr) recorder->Add(line);
  if (fileName.empty()) return;
  const int fd = open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) InOutError(fileName, errno);
  const bool written = WriteAll(fd, line);
  const int writeError = errno;
  const bool closed = close(fd) == 0;
  if (!written) InOutError(fileName, writeError);
  if (!closed) InOutError(fileName, errno);
}

void LogError(const std::string& text) { WriteLog("ERROR", text); }

void LogWarn(const std::string& text) { WriteLog("WARN", text); }

void LogInfo(const std::string& text) { WriteLog("INFO", text); }

TLogRecorder::TLogRecorder() : outer_(ActiveRecorder()) { ActiveRecorder() = this; }

TLogRecorder::~TLogRecorder() { ActiveRecorder() = outer_; }

void CloseLog() { CurrentLogFile().clear(); }

}  // namespace kestrune
