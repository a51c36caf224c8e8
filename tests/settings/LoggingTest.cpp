/*
 * Tests for the log: the exact bytes FormatLogLine produces, how InitLog creates or appends to the
 * file, how nested TLogRecorder scopes gather lines, and how a log that cannot be opened or
 * written loses lines while reporting the loss once on standard error. Each test works inside its
 * own temporary folder, and TearDown closes the log so no test inherits an open one.
 */
#include "settings/Logging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/FullDisk.h"
#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

class LoggingTest : public ::testing::Test {
 protected:
  // Runs even when a test fails midway, so the next test's InitLog never meets a log left open.
  void TearDown() override { CloseLog(); }
  static std::string Read(const std::string& name) { return testing_support::ReadFile(name); }
  // The file's lines with their time stamps checked and cut off.
  static std::string WithoutTimeStamps(const std::string& text) {
    // A zero marks a digit position and every other character must match exactly, so the stamp
    // plus its space is 24 characters, as in "2024-01-02 03:04:05.006 ".
    static const std::string form = "0000-00-00 00:00:00.000 ";
    std::string result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // A line no longer than the stamp has no text after it, so it counts as unstamped.
      bool stamped = line.size() > form.size();
      for (size_t i = 0; stamped && i < form.size(); ++i)
        stamped = form[i] == '0' ? line[i] >= '0' && line[i] <= '9' : line[i] == form[i];
      EXPECT_TRUE(stamped) << line;
      // getline drops the "\n" but keeps the "\r", so adding "\n" back restores the original
      // "\r\n" ending.
      result += line.substr(form.size()) + "\n";
    }
    return result;
  }

  testing_support::TTempFolder Folder;
  // Members are built in declaration order, so Folder must be declared before this line reads its
  // path.
  std::string Dir = Folder.Path().string();
};

TEST_F(LoggingTest, LinesByteForByte) {
  struct Case {
    int line;
    const char* level;
    std::string text;
    std::string expected;
  };
  // The level is padded to five characters before " - ". Control bytes become \xHH escapes with
  // uppercase hex, so CR and LF inside the text cannot start a new line. Bytes above 0x7F and "%"
  // pass through unchanged.
  const Case cases[] = {
      {__LINE__, "WARN", "Unsupported image format: /a/b.txt",
       "2024-01-02 03:04:05.006 WARN  - Unsupported image format: /a/b.txt\r\n"},
      {__LINE__, "ERROR", "[BUG] x", "2024-01-02 03:04:05.006 ERROR - [BUG] x\r\n"},
      {__LINE__, "INFO", "*** START ***", "2024-01-02 03:04:05.006 INFO  - *** START ***\r\n"},
      {__LINE__, "INFO", "a\r\nb\tc\x7F", "2024-01-02 03:04:05.006 INFO  - a\\x0D\\x0Ab\\x09c\\x7F\r\n"},
      {__LINE__, "INFO", "100% \xE6\x97\xA5 %s", "2024-01-02 03:04:05.006 INFO  - 100% \xE6\x97\xA5 %s\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FormatLogLine("2024-01-02 03:04:05.006", c.level, c.text), c.expected);
  }
}

TEST_F(LoggingTest, SetUpCreatesFoldersAndAnEmptyFile) {
  // Neither folder exists yet, so InitLog must create both and leave an empty file before any line
  // is logged.
  const std::string name = Dir + "/one/two/k.log";
  InitLog(name);
  EXPECT_TRUE(fs::is_regular_file(name));
  EXPECT_EQ(fs::file_size(name), 0u);
  LogWarn("w");
  LogInfo("i");
  LogError("e");
  EXPECT_EQ(WithoutTimeStamps(Read(name)), "WARN  - w\r\nINFO  - i\r\nERROR - e\r\n");
}

TEST_F(LoggingTest, AnExistingLogKeepsItsLines) {
  const std::string name = Dir + "/k.log";
  // Binary mode stores exactly "\r\n", so the test can show that InitLog neither truncates nor
  // rewrites the old line.
  std::ofstream(name, std::ios::binary) << "old line\r\n";
  InitLog(name);
  EXPECT_EQ(Read(name), "old line\r\n");
  LogInfo("new");
  EXPECT_EQ(Read(name).substr(0, 10), "old line\r\n");
  // The first 10 bytes are the old line, so the remainder is exactly what LogInfo appended.
  EXPECT_EQ(WithoutTimeStamps(Read(name).substr(10)), "INFO  - new\r\n");
}

TEST_F(LoggingTest, ANameWithoutFolderIsRelativeToTheCurrentFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(Dir);
  InitLog("plain.log");
  LogInfo("here");
  // The working folder is restored before any expectation, so a failure does not leave later tests
  // running inside the temporary folder.
  fs::current_path(previous);
  EXPECT_EQ(WithoutTimeStamps(Read(Dir + "/plain.log")), "INFO  - here\r\n");
}

TEST_F(LoggingTest, NoLogWithoutAName) {
  const fs::path previous = fs::current_path();
  fs::current_path(Dir);
  // An empty name means no log at all; the folder must still be empty afterwards.
  InitLog("");
  EXPECT_NO_THROW(LogInfo("nothing"));
  fs::current_path(previous);
  EXPECT_TRUE(fs::is_empty(Dir));
}

TEST_F(LoggingTest, RecorderGathersTheLinesAsTheFileGetsThem) {
  const std::string name = Dir + "/k.log";
  InitLog(name);
  LogInfo("before");
  std::string gathered;
  {
    TLogRecorder outer;
    LogWarn("w");
    {
      // Recorders nest: the inner one takes only "i" and the outer one misses it, while the file
      // still receives every line in order.
      TLogRecorder inner;
      LogInfo("i");
      EXPECT_EQ(inner.Lines().size(), 1u);
    }
    LogError("e");
    for (const std::string& line : outer.Lines()) gathered += line;
  }
  // Logged after the outer recorder ends, so it reaches only the file.
  LogInfo("after");
  EXPECT_EQ(WithoutTimeStamps(gathered), "WARN  - w\r\nERROR - e\r\n");
  EXPECT_EQ(WithoutTimeStamps(Read(name)), "INFO  - before\r\nWARN  - w\r\nINFO  - i\r\nERROR - e\r\nINFO  - after\r\n");
}

TEST_F(LoggingTest, RecorderGathersAlsoWithoutALog) {
  const fs::path previous = fs::current_path();
  fs::current_path(Dir);
  InitLog("");
  TLogRecorder recorder;
  // The embedded "\n" is escaped to \x0A, so the recorder holds a single line.
  LogWarn("w\nx");
  fs::current_path(previous);
  ASSERT_EQ(recorder.Lines().size(), 1u);
  EXPECT_EQ(WithoutTimeStamps(recorder.Lines()[0]), "WARN  - w\\x0Ax\r\n");
  EXPECT_TRUE(fs::is_empty(Dir));
}

// A log that cannot be opened or written loses lines, not the run: nothing raises, the
// first loss is reported on standard error, and a missing file is not created again.
TEST_F(LoggingTest, LinesThatCannotBeWrittenAreLostAndReportedOnce) {
  struct TRow {
    int Line;
    std::string Name;
    std::function<void()> Before, After;  // around the set-up
    int Error;
  };
  const std::string deleted = Dir + "/k.log", folder = Dir + "/folder.log", underFile = Dir + "/file/k.log";
  // Three failures: the file removed after set-up (ENOENT), a folder where the file should be
  // (EISDIR), and a regular file where a folder is needed (ENOTDIR).
  const TRow rows[] = {
      {__LINE__, deleted, [] {}, [&] { fs::remove(deleted); }, ENOENT},
      {__LINE__, folder, [&] { fs::create_directory(folder); }, [] {}, EISDIR},  // exists, left alone
      {__LINE__, underFile, [&] { std::ofstream(Dir + "/file") << ""; }, [] {}, ENOTDIR},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Line);
    row.Before();
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(InitLog(row.Name));
    row.After();
    EXPECT_NO_THROW(LogWarn("lost"));
    EXPECT_NO_THROW(LogInfo("lost too"));
    const std::string reported = ::testing::internal::GetCapturedStderr();
    // The report starts with the errno and the name. Every row expects its own single report, so
    // each InitLog allows the next loss to be reported again.
    EXPECT_EQ(reported.find("kestrune: I/O error " + std::to_string(row.Error) + ": " + row.Name + ": "), 0u)
        << reported;
    // One newline for two lost lines, so the second loss is not reported.
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
    EXPECT_TRUE(LogLinesLost());
  }
  // Writing to the removed file did not create it again.
  EXPECT_FALSE(fs::exists(deleted));
  CloseLog();
  // Logging after CloseLog must still not throw.
  EXPECT_NO_THROW(LogInfo("after the end"));
}

// The disk fills in the middle of a line: the file keeps the whole lines before it.
TEST_F(LoggingTest, ALineThatDoesNotFitLeavesNoPartBehind) {
  const std::string name = Dir + "/k.log";
  const std::string reported = Dir + "/stderr";
  // The 24-byte stamp, "INFO  - " (8 bytes), 28 x's and CRLF (2 bytes) make 62.
  const std::string line = "2024-01-02 03:04:05.006 INFO  - " + std::string(28, 'x') + "\r\n";  // 62 bytes
  // With 200 as the limit, three lines take 186 bytes and a fourth would need 248, so the fourth
  // line is the one cut off midway.
  const int code = testing_support::ExitCodeOnAFullDisk(200, [&] {
    // Standard error goes to a file so the report can be read after the lambda returns; 9 and 8
    // tell which step failed.
    if (!std::freopen(reported.c_str(), "w", stderr)) return 9;
    InitLog(name);
    for (int i = 0; i < 5; ++i) LogInfo(std::string(28, 'x'));
    std::fflush(stderr);
    return LogLinesLost() ? 0 : 8;
  });
  EXPECT_EQ(code, 0);
  const std::string kept = Read(name);
  // Exactly three whole lines: the partly written fourth left no bytes behind.
  EXPECT_EQ(kept.size(), 3 * line.size());
  EXPECT_EQ(WithoutTimeStamps(kept), "INFO  - xxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n"
                                     "INFO  - xxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n"
                                     "INFO  - xxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n");
  const std::string errors = Read(reported);
  // One report, although the fourth and fifth lines are both lost.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("I/O error 27"), std::string::npos) << errors;
}

}  // namespace
}  // namespace kestrune
