/*
 * Runs ProcessFiles through BatchFixture against a recording fake host and checks what a batch run
 * does around its files. It refuses bad size fields, brackets the work with window calls in a
 * fixed order, logs START and END, and stops or continues after a failed file. It also honours an
 * abort, counts failures in the status text, writes the HTML list, and opens the output folder or
 * runs the post command. Each test reads the outcome from the host's recorded calls and fields,
 * the log lines without time stamps, and the files in the temporary folder. Pictures default to 40
 * x 30, so the fixture's 50 % size gives 20 x 15.
 */
#include "batch/BatchRun.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "batch/FileSteps.h"
#include "platform/ParallelUtils.h"
#include "platform/Errors.h"
#include "tests/batch/BatchFixture.h"

namespace kestrune {
namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

// Runs in the folder and goes back afterwards.
class TCurrentFolder {
 public:
  // Keeps the current folder before changing it, and the destructor puts it back, so the folder is
  // restored however the scope ends, an exception included.
  explicit TCurrentFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~TCurrentFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

class BatchRunTest : public BatchFixture {};

// The size fields are taken from the host, not from the settings. Each bad pair gives a single
// status call, counts the one file as not converted and leaves the list as it was. The log stays
// empty, so the refusal comes before START.
TEST_F(BatchRunTest, InvalidSizeFieldsRefuseTheRun) {
  struct Row {
    int line;
    std::string width;
    std::string height;
  };
  const Row rows[] = {
      {__LINE__, "0", "100"}, {__LINE__, "-5", "100"}, {__LINE__, "abc", "100"}, {__LINE__, "100", "0"},
      {__LINE__, "100", "1/0"}, {__LINE__, "", "100"},
  };
  Files = {Picture("a.bmp")};
  Settings.SetHTMLGenerate(true);
  // A plain file stands where the samples folder is expected. A run that got as far as the HTML
  // step would meet it, and the empty log shows that it never does.
  WriteFile(Folder.File("samples"), "a file where the template folder should be");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Calls are cleared per row, so the comparison sees only this row's run.
    Host.Calls.clear();
    Host.WidthText = row.width;
    Host.HeightText = row.height;
    EXPECT_EQ(ProcessFiles(Settings, Files, Host), 1);
    EXPECT_EQ(Host.Calls, std::vector<std::string>({"Status 値が不正です"}));
    EXPECT_EQ(Files, std::vector<std::string>({Folder.File("a.bmp")}));
    EXPECT_TRUE(LogLines().empty());
  }
}

// Even an empty list logs START and END and writes template.html with nothing between its
// paragraph tags. It asks the host to open an empty folder name and ends the status with the
// elapsed seconds, hence the trailing s and a decimal separator.
TEST_F(BatchRunTest, EmptyListRunsThrough) {
  Settings.SetHTMLGenerate(true);
  Settings.SetOpenFolder(true);
  {
    // With no file to give an output folder, template.html lands in the current folder, so the run
    // happens inside the temporary one.
    TCurrentFolder here(Folder.Path());
    EXPECT_EQ(Run(), 0);
  }
  EXPECT_EQ(LogLines(), std::vector<std::string>({"INFO  - *** START ***", "INFO  - *** END ***"}));
  EXPECT_EQ(ReadFile(Folder.File("template.html")), "<p>\r\n</p>\r\n");
  EXPECT_EQ(Host.CallsStartingWith("Open"), std::vector<std::string>({"Open "}));
  ASSERT_EQ(Host.Status.back(), 's');
  EXPECT_NE(Host.Status.find_first_of(".,"), std::string::npos);
}

// Once the per-file Situation and File reports are dropped, the frame remains. The topmost flag is
// cleared, the window is brought forward, centred, shown and disabled. Progress reaches the global
// bar and taskbar at 0 and 50 for two files, then each step is undone in reverse.
TEST_F(BatchRunTest, WindowIsPreparedAndRestoredInOrder) {
  Settings.SetStayOnTop(true);
  Files = {Picture("a.bmp"), Picture("b.bmp")};
  Run();
  std::vector<std::string> frame;
  for (const std::string& call : Host.Calls)
    if (call.rfind("Situation", 0) != 0 && call.rfind("File", 0) != 0) frame.push_back(call);
  // The last call carries the elapsed time, which changes from run to run.
  frame.pop_back();  // the elapsed time
  EXPECT_EQ(frame, std::vector<std::string>({"TopmostOff", "Front", "Center", "Global 0", "Show", "Disable",
                                             "TaskbarBegin", "Global 0", "Taskbar 0", "Global 50", "Taskbar 50",
                                             "TaskbarEnd", "TopmostOn", "Hide", "Enable"}));
  EXPECT_EQ(SizeOf(Folder.File("a_s.bmp")), "20x15");
}

// A minimized start skips Show and Front but still centres the window.
TEST_F(BatchRunTest, MinimizedStartNeitherShowsNorBringsToFront) {
  Settings.SetMinimizedStart(true);
  Files = {Picture("a.bmp")};
  Run();
  EXPECT_TRUE(Host.CallsStartingWith("Show").empty());
  EXPECT_TRUE(Host.CallsStartingWith("Front").empty());
  EXPECT_FALSE(Host.CallsStartingWith("Center").empty());
  EXPECT_EQ(SizeOf(Folder.File("a_s.bmp")), "20x15");
}

// Run once stopping and once continuing after the failed b.bmp, each time from a clean out folder
// and an empty log.
TEST_F(BatchRunTest, FailedFileStopsOrContinues) {
  for (const bool continueOnError : {false, true}) {
    SCOPED_TRACE(continueOnError);
    std::filesystem::remove_all(Folder.Path() / "out");
    RestartLog();
    Files = {Picture("a.bmp"), Folder.File("b.bmp"), Picture("c.bmp")};
    // Text after a BM start makes b.bmp fail to load.
    WriteFile(Files[1], "BM this is no picture");
    std::filesystem::create_directories(Folder.Path() / "out");
    // An earlier output for the failed file must survive untouched.
    WriteFile(Folder.File("out/b.png"), "previous output");
    Settings.SetFilePattern("%p\\out\\%n.png");
    Settings.SetContinueOnError(continueOnError);
    Settings.SetHTMLGenerate(true);
    Settings.SetHTMLOnItem("[%n]");
    // Continuing leaves only b unconverted. Stopping also leaves c, which is never begun.
    EXPECT_EQ(Run(), continueOnError ? 1 : 2);
    const std::vector<std::string> log = LogLines();
    // The log has START, a's success, the decoder's reason, the read failure, b's failure, and
    // then either c's success or END.
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[1], "INFO  - Succeded: " + Files[0]);
    // The decoder's reason, then the failure itself.
    EXPECT_EQ(log[2].rfind("WARN  - " + Files[1] + ": ", 0), 0u) << log[2];
    EXPECT_EQ(log[3], "WARN  - Cannot read the picture: " + Files[1]);
    EXPECT_EQ(log[4], "INFO  - Failed: " + Files[1]);
    // The host is shown the failed file's lines as the log got them, and the status bar
    // how many files failed: a third file that the stop left unbegun did not.
    const std::string logText = ReadFile(Folder.File("run.log"));
    // The one failed file is reported with its three log lines, which appear together in the log
    // text.
    ASSERT_EQ(Host.FailedFileLines.size(), 1u);
    std::string reported;
    for (const std::string& line : Host.FailedFileLines[0]) reported += line;
    EXPECT_EQ(Host.FailedFileLines[0].size(), 3u);
    EXPECT_NE(logText.find(reported), std::string::npos) << reported;
    // The status counts only b as failed, even when the stop leaves c unconverted.
    EXPECT_TRUE(Host.Status.ends_with("s（1 件失敗）")) << Host.Status;
    // Cleared so that the second pass reports its own failed file.
    Host.FailedFileLines.clear();
    EXPECT_EQ(ReadFile(Folder.File("out/b.png")), "previous output");
    EXPECT_EQ(SizeOf(Folder.File("out/a.png")), "20x15");
    if (continueOnError) {
      EXPECT_EQ(log[5], "INFO  - Succeded: " + Files[2]);
      EXPECT_EQ(SizeOf(Folder.File("out/c.png")), "20x15");
      // Each converted file adds its HTML item, so the list holds only the successes.
      EXPECT_EQ(ReadFile(Folder.File("template.html")), "<p>\r\n[a][c]</p>\r\n");
    } else {
      EXPECT_EQ(log[5], "INFO  - *** END ***");
      EXPECT_FALSE(std::filesystem::exists(Folder.File("out/c.png")));
      EXPECT_EQ(ReadFile(Folder.File("template.html")), "<p>\r\n[a]</p>\r\n");
    }
  }
}

// The status bar counts the files that failed; the caller is told of every file not
// converted, also those that a stop or an abort left unbegun, failing ones among them.
TEST_F(BatchRunTest, OnlyFilesThatFailedAreCounted) {
  struct Row {
    int line;
    // Each letter makes a file named a, b, c and so on by position.
    std::string files;  // g: a picture, b: a file that fails to load
    bool continueOnError;
    bool abortAtResize;
    std::string status;
    int32_t notConverted;
  };
  // For gbbg without continuing, the run stops at the first b, so there is one failure and three
  // unconverted files. With an abort at the first resize, everything counts as not converted, but
  // only the b's before the first g count as failed; ggb therefore ends with a plain s.
  const Row rows[] = {
      {__LINE__, "bbgg", true, false, "s（2 件失敗）", 2},
      {__LINE__, "gbbg", false, false, "s（1 件失敗）", 3},
      {__LINE__, "bgbg", true, true, "s（1 件失敗）", 4},
      {__LINE__, "bbgb", true, true, "s（2 件失敗）", 4},
      {__LINE__, "ggb", true, true, "s", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Files.clear();
    for (size_t i = 0; i < row.files.size(); ++i) {
      const std::string name = std::string(1, static_cast<char>('a' + i)) + ".bmp";
      if (row.files[i] == 'g') {
        Files.push_back(Picture(name));
      } else {
        Files.push_back(Folder.File(name));
        WriteFile(Files.back(), "BM this is no picture");
      }
    }
    Settings.SetContinueOnError(row.continueOnError);
    // The abort flag is raised as soon as the resize step is announced, so the current file is
    // left mid-chain.
    Host.OnSituation = [this, &row](const std::string& text) {
      if (row.abortAtResize && text == "サイズ変更中") Host.Abort = true;
    };
    EXPECT_EQ(Run(), row.notConverted);
    EXPECT_TRUE(Host.Status.ends_with(row.status)) << Host.Status;
  }
}

// An abort in the filter chain leaves both files unconverted and logs no success. The HTML file is
// still written, the folder is still opened and one status is shown, with no failure count.
TEST_F(BatchRunTest, AbortDuringTheFilterChain) {
  Files = {Picture("a.bmp"), Picture("b.bmp")};
  Settings.SetOpenFolder(true);
  Settings.SetHTMLGenerate(true);
  Host.OnSituation = [this](const std::string& text) {
    if (text == "サイズ変更中") Host.Abort = true;
  };
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(LogLines(), std::vector<std::string>({"INFO  - *** START ***", "INFO  - *** END ***"}));
  EXPECT_FALSE(std::filesystem::exists(Folder.File("a_s.bmp")));
  EXPECT_TRUE(std::filesystem::exists(Folder.File("template.html")));
  EXPECT_EQ(Host.CallsStartingWith("Open"), std::vector<std::string>({"Open "}));
  EXPECT_EQ(Host.CallsStartingWith("Status").size(), 1u);
  EXPECT_EQ(Host.Status.back(), 's');  // an abort is no failure
}

// A 41-pixel-wide rectangle does not fit the 40-pixel picture. With the check on, the host is told
// once and the run ends before any file is logged or written.
TEST_F(BatchRunTest, RejectedTrimRectangleEndsTheRun) {
  Files = {Picture("a.bmp"), Picture("b.bmp")};
  Settings.SetDoTrim(true);
  Settings.SetTrimRectError(true);
  Settings.SetTrimRect("0,0,41,30");
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(Host.CallsStartingWith("TrimRect"), std::vector<std::string>({"TrimRect Error"}));
  EXPECT_EQ(LogLines(), std::vector<std::string>({"INFO  - *** START ***", "INFO  - *** END ***"}));
  EXPECT_FALSE(std::filesystem::exists(Folder.File("a_s.bmp")));
  EXPECT_FALSE(std::filesystem::exists(Folder.File("b_s.bmp")));
  // Without the check the same rectangle is trimmed, the outside filled.
  Settings.SetTrimRectError(false);
  Run();
  // 41 x 30 trimmed and halved gives 21 x 15.
  EXPECT_EQ(SizeOf(Folder.File("a_s.bmp")), "21x15");
}

// Sorting ignores case, so A comes before b. The caller's list itself is reordered, and the files
// are processed in that order.
TEST_F(BatchRunTest, SortedListIsProcessedInOrder) {
  Files = {Picture("c.bmp"), Picture("A.bmp"), Picture("b.bmp")};
  Settings.SetSortFileList(true);
  Run();
  const std::vector<std::string> expected = {Folder.File("A.bmp"), Folder.File("b.bmp"), Folder.File("c.bmp")};
  EXPECT_EQ(Files, expected);
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 5u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(log[i + 1], "INFO  - Succeded: " + expected[i]);
}

TEST_F(BatchRunTest, OpenFolderOpensTheLastOutputFolder) {
  Files = {Picture("a.bmp")};
  Settings.SetOpenFolder(true);
  // The opened folder keeps its space and ends with a slash.
  Settings.SetFilePattern("%p/out put/%n.bmp");
  Run();
  EXPECT_EQ(Host.CallsStartingWith("Open"), std::vector<std::string>({"Open " + Folder.File("out put/")}));
}

// The command gets the folder inside its arguments and never passes through a shell.
TEST_F(BatchRunTest, PostExecRunsInsteadWithTheFolder) {
  // The script writes its arguments one per line to a temporary file and then renames it, so the
  // record appears complete or not at all.
  const std::string record = Folder.File("args.txt");
  const std::string script = Folder.File("record.sh");
  WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record + ".tmp\"\nmv \"" +
                        record + ".tmp\" \"" + record + "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // A folder name full of characters a shell would interpret.
  const std::string odd = "out dir $(touch pwned) `touch pwned2`; & 'q'";
  Files = {Picture("a.bmp")};
  Settings.SetOpenFolder(true);
  Settings.SetFilePattern("%p/" + odd + "/%n.bmp");
  // Each ? is replaced by the output folder, also inside a quoted argument such as "x?y". Quotes
  // group words, so the script path and x?y each stay one argument.
  Settings.SetPostExec("\"" + script + "\" ? \"x?y\" plain");
  Run();
  // Polls for up to about five seconds for the record to appear.
  for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string folder = Folder.File(odd) + "/";
  EXPECT_EQ(ReadFile(record), folder + "\nx" + folder + "y\nplain\n");
  // The post command takes the place of opening the folder.
  EXPECT_TRUE(Host.CallsStartingWith("Open").empty());
  // No file made by command substitution shows up in either folder.
  EXPECT_FALSE(std::filesystem::exists(Folder.File("pwned")));
  EXPECT_FALSE(std::filesystem::exists(Folder.File(odd + "/pwned")));
}

TEST_F(BatchRunTest, ErrorOutsideTheFilesRestoresTheWindow) {
  std::filesystem::create_directories(Folder.Path() / "samples");
  // The %s%s template makes the HTML step throw after the file has been processed.
  WriteFile(Folder.File("samples/template.html"), "%s%s");
  Settings.SetHTMLGenerate(true);
  Settings.SetStayOnTop(true);
  Settings.SetOpenFolder(true);
  Files = {Picture("a.bmp")};
  // ProcessFiles is called directly, without Run, so the host's size fields are set here.
  Host.WidthText = Host.HeightText = "50";
  EXPECT_THROW(ProcessFiles(Settings, Files, Host), EKestruneError);
  // Even with the throw, the window frame is undone in order, and no status or open is sent.
  const std::vector<std::string> tail(Host.Calls.end() - 4, Host.Calls.end());
  EXPECT_EQ(tail, std::vector<std::string>({"TaskbarEnd", "TopmostOn", "Hide", "Enable"}));
  EXPECT_TRUE(Host.CallsStartingWith("Status").empty());
  EXPECT_TRUE(Host.CallsStartingWith("Open").empty());
}

// Reports of the parallel resize reach the bar in order and never move it back within a
// step.
TEST_F(BatchRunTest, ResizeWorkersReportInOrder) {
  // Two threads split the resize; the count is restored right after the run.
  SetThreadCount(2);
  Files = {Picture("big.bmp", 1200, 900)};
  Settings.SetWidthText("400");
  Settings.SetHeightText("400");
  Settings.SetEnlargeItem(5);
  // The * pattern sends the result to the clipboard, as the single Clipboard call shows.
  Settings.SetFilePattern("*");
  Run();
  SetThreadCount(GetProcessorCount());
  EXPECT_EQ(Host.CallsStartingWith("Clipboard"), std::vector<std::string>({"Clipboard 4800x3600"}));
  const std::vector<int>& values = Host.LocalValues;
  // The load step's 0 and one start of a chunk per worker at least; later values pass only
  // when the pass outlasts 200 ms.
  ASSERT_GE(std::count(values.begin(), values.end(), 0), 3);
  EXPECT_EQ(values.back(), 100);
  // Zeros mark step starts. Every other value must not fall below the one before it.
  for (size_t i = 1; i < values.size(); ++i)
    if (values[i] != 0) {
      EXPECT_GE(values[i], values[i - 1]) << "at " << i;
    }
}

}  // namespace
}  // namespace kestrune
