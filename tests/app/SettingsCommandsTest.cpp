#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/AboutUtils.h"
#include "platform/IniFile.h"

namespace kestrune {
namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

class SettingsCommandsTest : public testing::Test {
 protected:
  QStringList SampleCaptions() {
    QStringList captions;
    for (QAction* item : app.form->Design().SampleMenu->actions()) captions << item->text();
    return captions;
  }
  TAppFixture app{TAppFixture::TDeferred{}};
};

TEST_F(SettingsCommandsTest, SampleMenuEndsAtTheFirstGap) {
  WriteFile(app.Path("map.ini"), "[map]\nsample1=Web\nsample2=Half & Gray\nsample4=Never\n");
  app.Start();
  EXPECT_EQ(SampleCaptions(), QStringList({"Web", "Half & Gray"}));
  QAction* second = FindMenu(*app.form, "Sample2Menu");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->statusTip(), "雛型から設定情報を取り込みます");
}

TEST_F(SettingsCommandsTest, EmptyFirstSampleGivesAnEmptyMenu) {
  WriteFile(app.Path("map.ini"), "[map]\nsample1=\nsample2=Web\n");
  app.Start();
  EXPECT_TRUE(SampleCaptions().isEmpty());
}

TEST_F(SettingsCommandsTest, MapFileComesFromTheSettingsFile) {
  WriteFile(app.Path("maps/other.ini"), "[map]\nsample1=Mine\n");
  WriteFile(app.Path("brenlow.ini"), "[Files]\nMapFile=%a\\maps\\other.ini\n");
  app.Start();
  EXPECT_EQ(SampleCaptions(), QStringList({"Mine"}));
}

TEST_F(SettingsCommandsTest, SampleEntryLoadsItsFileByTheExactCaption) {
  WriteFile(app.Path("map.ini"), "[map]\nsample1=Half & Gray\n");
  WriteFile(app.Path("samples/Half & Gray.ini"), "[Output]\nFilePattern=%p\\half\\%n.png\n[Filter]\nGrayscaleFilter=1\n");
  app.Start();
  const std::string lastDirectory = app.Settings().LastDirectory();
  FindMenu(*app.form, "Sample1Menu")->trigger();
  EXPECT_EQ(app.Settings().FilePattern(), "%p\\half\\%n.png");
  EXPECT_TRUE(FindMenu(*app.form, "GrayscaleMenu")->isChecked());
  EXPECT_EQ(app.Settings().LastDirectory(), lastDirectory);
}

TEST_F(SettingsCommandsTest, OpenLoadsAndThenTakesTheFolderAsLastDirectory) {
  WriteFile(app.Path("elsewhere/mine.ini"), "[Output]\nJPEGQuality=42\n[Directories]\nLastDirectory=/nowhere/\n");
  app.Start();
  app.Files = {app.Path("elsewhere/mine.ini")};
  FindMenu(*app.form, "OpenMenu")->trigger();
  ASSERT_EQ(app.Dialogs.size(), 1u);
  EXPECT_EQ(app.Dialogs[0].Title, "open");
  EXPECT_EQ(app.Dialogs[0].Initial, app.Folder() + "/samples/");
  EXPECT_EQ(app.Settings().JpegQuality(), 42);
  EXPECT_EQ(app.Settings().LastDirectory(), app.Path("elsewhere").toStdString() + "/");
}

TEST_F(SettingsCommandsTest, SaveWritesThePreviousLastDirectoryThenTakesTheNewFolder) {
  app.Start();
  QDir().mkpath(app.Path("new"));
  app.Files = {app.Path("new/saved.ini")};
  FindMenu(*app.form, "SaveMenu")->trigger();
  const TIniFile saved(app.Path("new/saved.ini").toStdString());
  EXPECT_EQ(saved.ReadString("Directories", "LastDirectory", ""), app.Folder().toStdString() + "/samples/");
  EXPECT_EQ(app.Settings().LastDirectory(), app.Path("new").toStdString() + "/");
}

TEST_F(SettingsCommandsTest, CancelledDialogsChangeNothing) {
  app.Start();
  const std::string lastDirectory = app.Settings().LastDirectory();
  FindMenu(*app.form, "OpenMenu")->trigger();
  FindMenu(*app.form, "SaveMenu")->trigger();
  EXPECT_EQ(app.Dialogs.size(), 2u);
  EXPECT_EQ(app.Settings().LastDirectory(), lastDirectory);
}

TEST_F(SettingsCommandsTest, HelpOpensTheProgramFoldersPage) {
  app.Start();
  QStringList opened;
  SetDocumentOpener([&](const QString& target) { opened << target; });
  FindMenu(*app.form, "ShowHelpMenu")->trigger();
  for (const char* link : {"GoWebMenu", "GoGitHubMenu", "GoGitHubIssuesMenu", "SendMailMenu"})
    FindMenu(*app.form, link)->trigger();
  SetDocumentOpener({});
  // Without built-in contact addresses the four link commands do nothing.
  EXPECT_EQ(opened, QStringList({app.Folder() + "/help/index.html"}));
}

TEST(AboutTest, TextHasSixLinesWithTheContactLabels) {
  const QStringList lines = AboutText().split("\r\n");
  ASSERT_EQ(lines.size(), 6);
  EXPECT_TRUE(lines[0].startsWith("Velm -Kestrune- "));
  EXPECT_FALSE(lines[1].isEmpty());
  EXPECT_TRUE(lines[2].isEmpty());
  EXPECT_EQ(lines[3], "mail: ");
  EXPECT_EQ(lines[4], "twitter: ");
  EXPECT_EQ(lines[5], "webpage:     ");
  EXPECT_EQ(AboutCaption(), "Velm");
}

}  // namespace
}  // namespace kestrune
