#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "settings/Logging.h"

namespace kestrune {
namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every test starts its own window over a program folder of its own.
class StartupTest : public testing::Test {
 protected:
  ~StartupTest() override { CloseLog(); }
  void Start(QStringList arguments = {}) { app.Start(std::move(arguments)); }
  std::string Saved(const char* section, const char* key) {
    return TIniFile(app.Path("brenlow.ini").toStdString()).ReadString(section, key, "<missing>");
  }
  TSettings& Settings() { return app.Settings(); }

  TAppFixture app{TAppFixture::TDeferred{}};
};

TEST_F(StartupTest, DamagedSettingsFileLeavesTheDefaultsAndReadsWhatItCan) {
  const char damaged[] = "\xff\xfe\x00[Output\n=\n\x01\x02garbage\nJPEGQuality=abc\n[Resize\nMethod=0x53\n";
  WriteFile(app.Path("brenlow.ini"), QByteArray(damaged, sizeof damaged - 1));
  Start();
  EXPECT_EQ(Settings().JpegQuality(), 80);
  EXPECT_EQ(Settings().Method(), 36);
  EXPECT_TRUE(app.form->isEnabled());
  app.form.reset();
  WriteFile(app.Path("brenlow.ini"), "[Output]\nFilePattern=x.png\nJPEGQuality=abc\n[Resize]\nMethod=0x53\n");
  Start();
  EXPECT_EQ(Settings().FilePattern(), "x.png");
  EXPECT_EQ(app.form->Design().FilePatternEdit->text(), "x.png");
  EXPECT_EQ(Settings().JpegQuality(), 80);
  EXPECT_EQ(Settings().Method(), 0x53);
  EXPECT_TRUE(app.form->Design().EnlargeMenus[2]->isChecked());
}

TEST_F(StartupTest, NoSettingsFileGivesTheDefaultsAndIsCreatedAtExit) {
  Start();
  Settings().SetJpegQuality(55);
  Settings().SetDoSharpen(true);
  app.form.reset();
  EXPECT_EQ(Saved("Output", "JPEGQuality"), "55");
  EXPECT_EQ(Saved("Filter", "SharpFilter"), "1");
  EXPECT_EQ(Saved("Output", "FilePattern"), "%p\\%n_s.bmp");
}

// A settings file named alone is loaded over the program folder's; its log and map file
// take effect at the next start, by way of the save at exit.
TEST_F(StartupTest, SettingsFileOnTheCommandLineIsLoadedAndSavedAtExit) {
  const QString log = app.Path("next.log");
  WriteFile(app.Path("brenlow.ini"), "[Output]\nFilePattern=first.png\nJPEGQuality=70\n");
  WriteFile(app.Path("other.INI"), ("[Output]\nFilePattern=second.jpg\n[Other]\nLogFileName=" + log + "\n").toUtf8());
  Start({app.Path("other.INI")});
  EXPECT_EQ(Settings().FilePattern(), "second.jpg");
  EXPECT_EQ(Settings().JpegQuality(), 70);
  EXPECT_FALSE(QFile::exists(log));
  EXPECT_TRUE(app.form->CommandLineSucceeded());
  app.form.reset();
  EXPECT_EQ(Saved("Output", "FilePattern"), "second.jpg");
  EXPECT_EQ(Saved("Other", "LogFileName"), log.toStdString());
}

TEST_F(StartupTest, ImageFilesAsFirstArgumentMakeTheWholeCommandLineIgnored) {
  WriteFile(app.Path("other.ini"), "[Output]\nFilePattern=second.jpg\n");
  Start({app.Path("photo.jpg"), app.Path("other.ini")});
  EXPECT_EQ(Settings().FilePattern(), "%p\\%n_s.bmp");
}

// The saved position is the frame's: a window that is shown and closed again stays put,
// also where the design places it. Qt takes a position for the frame's only while the
// first show leaves the window's size alone; otherwise the client area goes there and
// every start moves the window by its title bar.
TEST_F(StartupTest, WindowPositionSurvivesAShowAndASave) {
  for (const auto& [top, left] : {std::pair{"", ""}, std::pair{"100", "50"}}) {
    SCOPED_TRACE(top);
    QByteArray file = "[Window]\n";
    if (*top) file += QByteArray("Top=") + top + "\nLeft=" + left + "\n";
    WriteFile(app.Path("brenlow.ini"), file);
    for (int cycle = 0; cycle < 2; ++cycle) {
      Start();
      const QSize designed = app.form->size();
      app.form->ShowAtStart();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(app.form.get()));
      EXPECT_EQ(app.form->size(), designed);
      app.form.reset();
      EXPECT_EQ(Saved("Window", "Top"), *top ? top : "20");
      EXPECT_EQ(Saved("Window", "Left"), *left ? left : "20");
    }
  }
}

// A position that leaves the title bar above the screen brings the window back down; the
// file keeps what it had until the window saves at exit.
TEST_F(StartupTest, SavedPositionAboveTheScreenComesBackOntoIt) {
  WriteFile(app.Path("brenlow.ini"), "[Window]\nTop=-200\nLeft=30\n");
  Start();
  app.form->ShowAtStart();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.form.get()));
  EXPECT_EQ(app.form->WindowTop(), 0);
  EXPECT_EQ(app.form->WindowLeft(), 30);
  EXPECT_EQ(Saved("Window", "Top"), "-200");
  app.form.reset();
  EXPECT_EQ(Saved("Window", "Top"), "0");
  EXPECT_EQ(Saved("Window", "Left"), "30");
}

// A pattern from a settings file of the other system, in Shift-JIS: the field can only show
// it with replacement characters, and the setting keeps its bytes until the user edits it.
TEST_F(StartupTest, FilePatternThatIsNoUtf8KeepsItsBytesUnlessEdited) {
  const std::string pattern = "%p\\\x83T\x83\x80\x83l\x83""C\x83\x8b\\%n.jpg";  // %p\サムネイル\%n.jpg
  WriteFile(app.Path("brenlow.ini"), QByteArray::fromStdString("[Output]\nFilePattern=" + pattern + "\n"));
  for (int cycle = 0; cycle < 2; ++cycle) {
    Start();
    app.form->ShowAtStart();
    EXPECT_EQ(Settings().FilePattern(), pattern);
    EXPECT_TRUE(app.form->Design().FilePatternEdit->text().startsWith("%p\\"));
    app.form.reset();
    EXPECT_EQ(Saved("Output", "FilePattern"), pattern);
  }
  Start();
  QLineEdit* edit = app.form->Design().FilePatternEdit;
  edit->end(false);
  QTest::keyClicks(edit, "x");
  EXPECT_EQ(Settings().FilePattern(), (edit->text()).toStdString());
  EXPECT_TRUE(Settings().FilePattern().ends_with(".jpgx"));
}

TEST_F(StartupTest, MinimizedStartComesUpMinimised) {
  WriteFile(app.Path("brenlow.ini"), "[Other]\nMinimizedStart=1\n");
  Start();
  app.form->ShowAtStart();
  EXPECT_TRUE(app.form->windowState() & Qt::WindowMinimized);
  // What the window manager is told when the window is first mapped.
  ASSERT_NE(app.form->windowHandle(), nullptr);
  EXPECT_TRUE(app.form->windowHandle()->windowStates() & Qt::WindowMinimized);
}

TEST_F(StartupTest, LogIsSetUpWithItsFolder) {
  const QString log = app.Path("logs/deep/kestrune.log");
  WriteFile(app.Path("brenlow.ini"), ("[Other]\nLogFileName=" + log + "\n").toUtf8());
  Start();
  EXPECT_TRUE(QFile::exists(log));
  EXPECT_TRUE(ReadFile(log).isEmpty());
}

// A log that cannot be created loses its lines, not the steps after it (here the sample
// menu); the loss is reported once.
TEST_F(StartupTest, ALogThatCannotBeCreatedSkipsNoStep) {
  WriteFile(app.Path("map.ini"), "[map]\nsample1=one\n");
  WriteFile(app.Path("brenlow.ini"), "[Other]\nLogFileName=/proc/no/such/kestrune.log\n");
  testing::internal::CaptureStderr();
  Start();
  LogWarn("lost");
  const QString reported = QString::fromStdString(testing::internal::GetCapturedStderr());
  EXPECT_EQ(reported.count("/proc/no/such/kestrune.log"), 1) << reported.toStdString();
  EXPECT_TRUE(LogLinesLost());
  EXPECT_EQ(app.form->Design().SampleMenu->actions().size(), 1);
  app.form->ShowAtStart();
  EXPECT_TRUE(app.form->isVisible());
}

TEST_F(StartupTest, ExceptionInAHandlerLogsABugAndClosesAfterSaving) {
  const QString log = app.Path("kestrune.log");
  WriteFile(app.Path("brenlow.ini"), ("[Other]\nLogFileName=" + log + "\n").toUtf8());
  Start();
  app.form->ShowAtStart();
  app.form->SetTextPrompt([](const QString&, const QString&, const QString&) -> std::optional<QString> {
    throw EKestruneError("prompt exploded");
  });
  FindMenu(*app.form, "SharpValueMenu")->trigger();
  EXPECT_FALSE(app.form->isVisible());
  const QByteArray lines = ReadFile(log);
  EXPECT_EQ(lines.count('\n'), 1);
  EXPECT_TRUE(lines.contains("ERROR - [BUG] prompt exploded\r\n")) << lines.constData();
  Settings().SetJpegQuality(33);
  app.form.reset();
  EXPECT_EQ(Saved("Output", "JPEGQuality"), "33");
}

TEST_F(StartupTest, ExitMenuClosesAndSaves) {
  Start();
  app.form->ShowAtStart();
  Settings().SetPngCompress(8);
  FindMenu(*app.form, "ExitMenu")->trigger();
  EXPECT_FALSE(app.form->isVisible());
  app.form.reset();
  EXPECT_EQ(Saved("Output", "PNGCompressLevel"), "8");
}

}  // namespace
}  // namespace kestrune
