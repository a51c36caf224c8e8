#include "app/CommandLine.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <functional>

#include "app/MainFormDesign.h"
#include "platform/IniFile.h"
#include "tests/support/Children.h"

namespace kestrune {
namespace {

const QString TestData = QString(KESTRUNE_TEST_DATA) + "/app";

TEST(CommandLineTest, ARunNeedsASettingsFileFirstAndAnInput) {
  struct TRow {
    int Line;
    QStringList Arguments;
    bool SettingsFile, Run;
  };
  const TRow rows[] = {
      {__LINE__, {"a.ini", "b.jpg"}, true, true},   {__LINE__, {"A.INI", "dir"}, true, true},
      {__LINE__, {"x/.ini", "dir"}, true, true},    {__LINE__, {"a.ini"}, true, false},
      {__LINE__, {"a.jpg", "b.ini"}, false, false}, {__LINE__, {"ini", "b.jpg"}, false, false},
      {__LINE__, {"a.ini.bak", "b"}, false, false}, {__LINE__, {"dir.ini/file", "b"}, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.Line);
    EXPECT_EQ(IsSettingsFileArgument(row.Arguments.first()), row.SettingsFile);
    EXPECT_EQ(IsCommandLineRun(row.Arguments), row.Run);
  }
}

// The program runs from a folder of its own, as installed, so that its settings file is
// its own too; without a display it goes headless by itself.
class CommandLineRunTest : public testing::Test {
 protected:
  CommandLineRunTest() {
    QDir().mkpath(Path("program"));
    QDir().mkpath(Path("in"));
    QFile::copy(KESTRUNE_EXECUTABLE, Path("program/kestrune"));
    for (const char* name : {"testorig.jpg", "basn2c08.png", "truncated.jpg"})
      QFile::copy(TestData + "/" + name, Path("in/") + name);
  }
  QString Path(const QString& name) const { return folder.filePath(name); }
  void WriteSettings(const QString& extra, const QString& pattern = {}) {
    QFile file(Path("run.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Idle priority would leave the run starved on a busy test machine.
    const QString output = pattern.isEmpty() ? Path("out") + "/%n_s.png" : pattern;
    file.write(("[Window]\nIdle=0\n[Output]\nFilePattern=" + output + "\n" + extra).toUtf8());
  }
  // The environment of the program and of the desktop's tools: the test's display or none.
  QProcessEnvironment Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    if (!display.isEmpty()) environment.insert("DISPLAY", display);
    for (auto variable = variables.cbegin(); variable != variables.cend(); ++variable)
      environment.insert(variable.key(), variable.value());
    return environment;
  }
  void Start(QProcess& process, const QStringList& inputs) {
    process.setProcessEnvironment(Environment());
    process.start(Path("program/kestrune"), QStringList{Path("run.ini")} + inputs);
  }
  int Run(const QStringList& inputs, const std::function<void()>& inChild = {}) {
    QProcess process;
    if (inChild) process.setChildProcessModifier(inChild);
    Start(process, inputs);
    EXPECT_TRUE(process.waitForFinished(60000));
    standardError = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  QTemporaryDir folder;
  QByteArray standardError;
  QString display;  // none: headless
  QMap<QString, QString> variables;  // added to the program's environment
};

TEST_F(CommandLineRunTest, ConvertsEveryInputClosesAndSavesItsSettings) {
  WriteSettings("JPEGQuality=64\n");
  EXPECT_EQ(Run({Path("in/testorig.jpg"), Path("in/basn2c08.png")}), 0) << standardError.constData();
  EXPECT_TRUE(standardError.isEmpty()) << standardError.constData();
  EXPECT_EQ(QImage(Path("out/testorig_s.png")).size(), QSize(227, 149));
  EXPECT_EQ(QImage(Path("out/basn2c08_s.png")).size(), QSize(32, 32));
  const TIniFile saved(Path("program/brenlow.ini").toStdString());
  EXPECT_EQ(saved.ReadInteger("Output", "JPEGQuality", 0), 64);
}

// No window is shown, so no font is set up: the font configuration library, which would
// complain on standard error about a configuration file it cannot find, is never started.
TEST_F(CommandLineRunTest, AHeadlessRunSetsUpNoFonts) {
  WriteSettings("");
  variables.insert("FONTCONFIG_FILE", Path("missing/fonts.conf"));
  EXPECT_EQ(Run({Path("in/testorig.jpg")}), 0) << standardError.constData();
  EXPECT_TRUE(standardError.isEmpty()) << standardError.constData();
  EXPECT_TRUE(QFile::exists(Path("out/testorig_s.png")));
}

TEST_F(CommandLineRunTest, AFailedFileGivesStatusOne) {
  WriteSettings("[Other]\nContinueOnError=1\n");
  EXPECT_EQ(Run({Path("in/truncated.jpg"), Path("in/basn2c08.png")}), 1);
  EXPECT_TRUE(QFile::exists(Path("out/basn2c08_s.png")));
  EXPECT_FALSE(QFile::exists(Path("out/truncated_s.png")));
}

// Nobody could press OK offscreen: the box goes to standard error and the run stops.
TEST_F(CommandLineRunTest, RejectedTrimRectangleIsReportedOnStandardError) {
  WriteSettings("[Filter]\nTrimFilter=1\nTrimRect=0,0,9999,9999\n[Other]\nTrimRectError=1\n");
  EXPECT_EQ(Run({Path("in/basn2c08.png")}), 1);
  EXPECT_TRUE(standardError.contains("TrimRect Error")) << standardError.constData();
  EXPECT_FALSE(QFile::exists(Path("out/basn2c08_s.png")));
}

// A script sees why: each failed file's WARN lines and its "Failed" line, as the log would
// get them, also without a log.
TEST_F(CommandLineRunTest, FailedFilesAreReportedOnStandardError) {
  WriteSettings("[Other]\nContinueOnError=1\n");
  QFile(Path("in/empty.png")).open(QIODevice::WriteOnly);
  EXPECT_EQ(Run({Path("in/truncated.jpg"), Path("in/basn2c08.png"), Path("in/empty.png")}), 1);
  const QStringList lines = QString::fromUtf8(standardError).split('\n', Qt::SkipEmptyParts);
  const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
  QStringList withoutStamps;
  for (const QString& line : lines) {
    EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    withoutStamps << line.mid(24);
  }
  const QString truncated = Path("in/truncated.jpg"), empty = Path("in/empty.png");
  // The decoder's reason first, then the failure and the file.
  const QStringList expected = {"WARN  - " + truncated + ": The picture cannot be decoded",
                                "WARN  - Cannot read the picture: " + truncated,
                                "INFO  - Failed: " + truncated,
                                "WARN  - " + empty + ": ",
                                "WARN  - Cannot read the picture: " + empty,
                                "INFO  - Failed: " + empty};
  ASSERT_EQ(withoutStamps.size(), expected.size()) << standardError.constData();
  for (qsizetype i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(withoutStamps[i].startsWith(expected[i])) << withoutStamps[i].toStdString();
  EXPECT_TRUE(QFile::exists(Path("out/basn2c08_s.png")));
}

TEST_F(CommandLineRunTest, RefusedSizeFieldsGiveStatusOne) {
  WriteSettings("[Resize]\nWidthValue=0\n");
  EXPECT_EQ(Run({Path("in/basn2c08.png")}), 1);
  EXPECT_FALSE(QFile::exists(Path("out/basn2c08_s.png")));
}

// Whatever was named and not converted makes the status 1, also when nothing reached the
// list; what the log does not tell goes to standard error.
TEST_F(CommandLineRunTest, EveryNamedInputNotConvertedGivesStatusOne) {
  QDir().mkpath(Path("empty"));
  QFile(Path("in/notes.txt")).open(QIODevice::WriteOnly);
  struct TRow {
    int Line;
    QString Settings;
    QStringList Inputs;
    QByteArray StandardError;
  };
  const TRow rows[] = {
      {__LINE__, "", {Path("in/missing")}, ""},
      {__LINE__, "", {Path("in/notes.txt")}, ""},
      {__LINE__, "", {Path("empty"), Path("in/missing.png")}, ""},
      {__LINE__, "[Resize]\nWidthValue=0\n", {Path("empty")}, "kestrune: 値が不正です\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.Line);
    WriteSettings(row.Settings);
    EXPECT_EQ(Run(row.Inputs), 1);
    EXPECT_EQ(standardError, row.StandardError);
    EXPECT_FALSE(QDir(Path("out")).exists());
  }
}

// The log loses its lines, not the run, whether it cannot be written or cannot even be
// opened: reported once, the pictures written all the same.
TEST_F(CommandLineRunTest, ALogThatCannotBeWrittenIsReportedOnceAndTheRunGoesOn) {
  QFile(Path("file")).open(QIODevice::WriteOnly);
  for (const QString& log : {QString("/dev/full"), Path("file/kestrune.log")}) {
    SCOPED_TRACE(log.toStdString());
    QFile program(Path("program/brenlow.ini"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write(("[Other]\nLogFileName=" + log + "\n").toUtf8());
    program.close();
    QDir(Path("out")).removeRecursively();
    WriteSettings("");
    EXPECT_EQ(Run({Path("in/basn2c08.png"), Path("in/testorig.jpg")}), 1);
    EXPECT_EQ(standardError.count(log.toUtf8()), 1) << standardError.constData();
    EXPECT_EQ(standardError.count('\n'), 1) << standardError.constData();
    EXPECT_TRUE(QFile::exists(Path("out/basn2c08_s.png")));
    EXPECT_TRUE(QFile::exists(Path("out/testorig_s.png")));
  }
}

// A disk too full for the settings file, but not for the small picture.
TEST_F(CommandLineRunTest, SettingsThatCannotBeSavedAtExitAreReportedOnStandardError) {
  WriteSettings("[Resize]\nWidthValue=10\nHeightValue=10\n");
  const int status = Run({Path("in/basn2c08.png")}, [] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(QFile::exists(Path("out/basn2c08_s.png")));
  EXPECT_TRUE(standardError.contains("brenlow.ini に書き込めません")) << standardError.constData();
}

// A signal from a terminal or a script acts as 中断: the run stops, what was written is whole,
// no temporary file stays, the status says that files were left, and no helper outlives
// the program (this process takes in its orphans to see that). The run is long enough that
// the signal, sent once the first output is there, always comes before its end.
TEST_F(CommandLineRunTest, ASignalStopsTheRunAsTheAbortButtonDoes) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  QFile::copy(QFileInfo(KESTRUNE_EXECUTABLE).dir().filePath("kestrune-jxr"), Path("program/kestrune-jxr"));
  QStringList inputs;
  for (int i = 0; i < 96; ++i) {
    inputs << Path("in/band%1.jxr").arg(i);
    ASSERT_TRUE(QFile::copy(QString(KESTRUNE_TEST_DATA) + "/jxr/own/band.jxr", inputs.back()));
  }
  WriteSettings("[Resize]\nWidthValue=1000\nHeightValue=1000\n");
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    QDir(Path("out")).removeRecursively();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    process.setProcessEnvironment(environment);
    process.start(Path("program/kestrune"), QStringList{Path("run.ini")} + inputs);
    ASSERT_TRUE(process.waitForStarted());
    const auto outputs = [this] { return QDir(Path("out")).entryList({"*.png"}, QDir::Files | QDir::Hidden); };
    for (int i = 0; i < 6000 && outputs().isEmpty() && process.state() == QProcess::Running; ++i) QThread::msleep(10);
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(QDir(Path("out")).entryList({"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty()) << outputs().join(" ").toStdString();
    const QStringList written = outputs();
    EXPECT_LT(written.size(), inputs.size());
    for (const QString& name : written) {
      const QImage picture(Path("out/") + name);
      EXPECT_FALSE(picture.isNull()) << name.toStdString();
      EXPECT_EQ(picture.size(), QImage(Path("out/") + written.front()).size()) << name.toStdString();
    }
    EXPECT_TRUE(testing_support::NoChildLeft());
  }
}

// A desktop of its own for a test: Xvfb with the openbox window manager, which frames the
// window and places it as a user's desktop does. No display when either is not installed.
class TDesktop {
 public:
  explicit TDesktop(const QString& screen) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("openbox").isEmpty())
      return;
    // Xvfb picks a free display and names it once it takes connections.
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten", "tcp"});
    if (!server_.waitForReadyRead(10000)) return;
    const QString display = ":" + QString::fromUtf8(server_.readAllStandardOutput()).trimmed();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    windowManager_.setProcessEnvironment(environment);
    windowManager_.start("openbox", {"--sm-disable"});
    if (WaitForWindowManager(environment)) display_ = display;
  }
  ~TDesktop() {
    for (QProcess* process : {&windowManager_, &server_}) {
      process->terminate();
      process->waitForFinished(5000);
    }
  }
  const QString& Display() const { return display_; }

 private:
  static bool WaitForWindowManager(const QProcessEnvironment& environment) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      QProcess query;
      query.setProcessEnvironment(environment);
      query.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
      if (query.waitForFinished(5000) && query.readAllStandardOutput().contains("window id")) return true;
      QThread::msleep(50);
    }
    return false;
  }
  QProcess server_, windowManager_;
  QString display_;
};

// The window on a desktop whose window manager frames it: every run leaves it where it was.
class CommandLineDesktopTest : public CommandLineRunTest {
 protected:
  void SetUp() override {
    display = desktop.Display();
    if (display.isEmpty()) GTEST_SKIP() << "needs Xvfb, openbox and xprop";
  }
  void WriteProgramSettings(const QByteArray& text) {
    QFile file(Path("program/brenlow.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  std::pair<int, int> SavedPosition() const {
    const TIniFile saved(Path("program/brenlow.ini").toStdString());
    return {saved.ReadInteger("Window", "Top", -9999), saved.ReadInteger("Window", "Left", -9999)};
  }
  // What a tool of the desktop prints.
  QString Query(const QStringList& command) const {
    QProcess tool;
    tool.setProcessEnvironment(Environment());
    tool.start(command.first(), command.mid(1));
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  }
  // Polls the desktop until it shows what is awaited, or gives up after 30 s.
  static bool WaitFor(const std::function<bool()>& shown) {
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(50))
      if (shown()) return true;
    return false;
  }
  QString VisibleWindow(const QString& title) const {
    return Query({"xdotool", "search", "--onlyvisible", "--name", title}).section('\n', 0, 0);
  }
  TDesktop desktop{"1366x768"};
};

// Each run loads what the one before saved; the window stays on top, so each run switches
// that off and on again.
TEST_F(CommandLineDesktopTest, PositionStaysOverThreeRuns) {
  WriteProgramSettings("[Window]\nTop=20\nLeft=20\n");
  WriteSettings("");
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Run({Path("in/basn2c08.png")}), 0) << standardError.constData();
    EXPECT_EQ(SavedPosition(), std::make_pair(20, 20));
  }
}

TEST_F(CommandLineDesktopTest, SavedPositionAboveTheScreenComesBackOntoIt) {
  WriteProgramSettings("[Window]\nTop=-300\nLeft=40\n");
  WriteSettings("");
  EXPECT_EQ(Run({Path("in/basn2c08.png")}), 0) << standardError.constData();
  EXPECT_EQ(SavedPosition(), std::make_pair(0, 40));
}

// With the settings saved, the process ends before its libraries are taken down, which
// would run their finalisers first. A picture left in the clipboard keeps that teardown:
// the application object hands it to the clipboard manager as it goes.
TEST_F(CommandLineDesktopTest, TheProcessEndsOnceItsSettingsAreSaved) {
  struct TRow {
    int Line;
    QString Pattern;
    bool Finalised;
  };
  const TRow rows[] = {{__LINE__, "", false}, {__LINE__, "*", true}};
  const QString mark = Path("finalised");
  variables["LD_PRELOAD"] = KESTRUNE_EXIT_MARK_LIBRARY;
  variables["KESTRUNE_TEST_EXIT_MARK"] = mark;
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.Line);
    QFile::remove(mark);
    QFile::remove(Path("program/brenlow.ini"));
    WriteSettings("JPEGQuality=64\n", row.Pattern);
    EXPECT_EQ(Run({Path("in/basn2c08.png")}), 0) << standardError.constData();
    EXPECT_EQ(TIniFile(Path("program/brenlow.ini").toStdString()).ReadInteger("Output", "JPEGQuality", 0), 64);
    EXPECT_EQ(QFile::exists(mark), row.Finalised);
  }
}

// Only a corner of 66 x 68 pixels, title bar included, would show: the whole window comes
// onto the screen, moved no further than that takes.
TEST_F(CommandLineDesktopTest, SavedPositionShowingOnlyACornerComesOntoTheScreen) {
  WriteProgramSettings("[Window]\nTop=700\nLeft=1300\n");
  WriteSettings("");
  EXPECT_EQ(Run({Path("in/basn2c08.png")}), 0) << standardError.constData();
  const auto [top, left] = SavedPosition();
  EXPECT_LE(left + ClientWidth, 1366);
  EXPECT_GE(left, 1366 - ClientWidth - 20);
  EXPECT_LE(top + ClientHeight, 768);
  EXPECT_GE(top, 768 - ClientHeight - 100);
}

// The dialog takes the keyboard as it comes up, so a key ends the run long before its last
// file: Escape as the dialog's cancel key, space on its focused abort button.
TEST_F(CommandLineDesktopTest, TheProgressDialogTakesTheKeyboard) {
  if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "needs xdotool";
  WriteSettings("[Resize]\nValueType=0\nWidthValue=2000\nHeightValue=2000\nMethod=85\n");
  constexpr int count = 40;
  QStringList inputs;
  for (int i = 0; i < count; ++i) {
    inputs << Path(QString("in/%1.jpg").arg(i));
    QFile::copy(Path("in/testorig.jpg"), inputs.back());
  }
  for (const char* key : {"Escape", "space"}) {
    SCOPED_TRACE(key);
    QDir(Path("out")).removeRecursively();
    QProcess program;
    Start(program, inputs);
    ASSERT_TRUE(WaitFor([&] { return Query({"xdotool", "getactivewindow", "getwindowname"}) == "処理状況"; }));
    Query({"xdotool", "key", key});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_LT(QDir(Path("out")).entryList(QDir::Files).size(), count);
  }
}

// A settings file named alone leaves the window open, above the others or not as the file
// says, whatever the program folder's file said before.
TEST_F(CommandLineDesktopTest, StayOnTopFromTheSettingsFile) {
  if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "needs xdotool";
  for (const bool onTop : {true, false}) {
    SCOPED_TRACE(onTop);
    WriteProgramSettings(QByteArray("[Window]\nIdle=0\nStayOnTop=") + (onTop ? "0" : "1") + "\n");
    QFile settings(Path("run.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(QByteArray("[Window]\nIdle=0\nStayOnTop=") + (onTop ? "1" : "0") + "\n");
    settings.close();
    QProcess program;
    Start(program, {});
    ASSERT_TRUE(WaitFor([&] { return !VisibleWindow("Velm -Kestrune-").isEmpty(); }));
    const QString state = Query({"xprop", "-id", VisibleWindow("Velm -Kestrune-"), "_NET_WM_STATE"});
    EXPECT_EQ(state.contains("_NET_WM_STATE_ABOVE"), onTop) << state.toStdString();
    program.terminate();
    program.waitForFinished(10000);
  }
}

}  // namespace
}  // namespace kestrune
