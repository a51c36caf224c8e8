#pragma once

#include <string>
#include <vector>

namespace kestrune {

// Sets up the log: FileName is used as given (no path macros; a name without a folder is
// relative to the current folder at each write). Empty: no log. Creates the missing folders
// of the name and the file, empty, when missing. A file that cannot be created is a log
// that cannot be written: its lines are lost, as WriteLog says, and the loss is reported
// here, once.
void InitLog(const std::string& FileName);

// Appends "time stamp, level padded to 5, ' - ', text" and CR LF to the log file; the file
// is opened for this line only and never created here. Control characters of the text
// (a line break in a file name) are written escaped, so one event stays one line. Does
// nothing without a log. A line that cannot be written (the file gone, the disk full) is
// lost whole and raises nothing, so that the log never stops a run: the first loss is
// reported on standard error, later ones only in LogLinesLost.
void WriteLog(const std::string& Level, const std::string& Text);
void LogError(const std::string& Text);
void LogWarn(const std::string& Text);
void LogInfo(const std::string& Text);

// The line as WriteLog writes it, CR LF included, for a time stamp text.
std::string FormatLogLine(const std::string& TimeStamp, const std::string& Level, const std::string& Text);

// Gathers the lines written while it lives, as the log file gets them, also while no log
// is set, for a caller that shows them elsewhere. The newest recorder gathers alone; the
// window thread alone writes the log.
class TLogRecorder {
 public:
  TLogRecorder();
  ~TLogRecorder();
  TLogRecorder(const TLogRecorder&) = delete;
  TLogRecorder& operator=(const TLogRecorder&) = delete;

  const std::vector<std::string>& Lines() const { return lines_; }
  void Add(const std::string& Line) { lines_.push_back(Line); }

 private:
  TLogRecorder* outer_;
  std::vector<std::string> lines_;
};

// True once a line of the log set up last has been lost.
bool LogLinesLost();

// Forgets the log file: nothing is written afterwards (module finalisation).
void CloseLog();

}  // namespace kestrune
