/*
 * Drives the main form through TAppFixture to check the settings commands: the sample menu built
 * from the map file, loading a sample by its caption, the Open and Save dialogs and how they move
 * LastDirectory, the help command, the contact link commands and the About text. Fixture tests
 * write their files into the program folder before Start, because the form reads them while it
 * starts. Global hooks such as the document opener, message output and contacts outlive one form,
 * so each test that sets one puts it back at the end.
 */
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/AboutUtils.h"
#include "app/MessageBox.h"
#include "platform/IniFile.h"

namespace kestrune {
namespace {

// Makes the file's folder first, so that paths under samples/ or maps/ can be written before those
// folders exist. A failed open fails the test but returns only from this helper.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// The fixture is deferred so that each test can write map and settings files before Start builds
// the form.
class SettingsCommandsTest : public testing::Test {
 protected:
  // Returns the captions of the sample menu's entries in menu order.
  QStringList SampleCaptions() {
    QStringList captions;
    for (QAction* item : app.form->Design().SampleMenu->actions()) captions << item->text();
    return captions;
  }
  TAppFixture app{TAppFixture::TDeferred{}};
};

// sample3 is missing, so the list ends after sample2 and the set sample4 never shows. The
// ampersand stays in the caption as written.
TEST_F(SettingsCommandsTest, SampleMenuEndsAtTheFirstGap) {
  WriteFile(app.Path("map.ini"), "[map]\nsample1=Web\nsample2=Half & Gray\nsample4=Never\n");
  app.Start();
  EXPECT_EQ(SampleCaptions(), QStringList({"Web", "Half & Gray"}));
  // Entries are named by position, from Sample1Menu up, and each has the same status tip.
  QAction* second = FindMenu(*app.form, "Sample2Menu");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->statusTip(), "雛型から設定情報を取り込みます");
}

// An empty sample1 is already the gap, so the later sample2 is ignored.
TEST_F(SettingsCommandsTest, EmptyFirstSampleGivesAnEmptyMenu) {
  WriteFile(app.Path("map.ini"), "[map]\nsample1=\nsample2=Web\n");
  app.Start();
  EXPECT_TRUE(SampleCaptions().isEmpty());
}

// MapFile in [Files] replaces map.ini. Here %a resolves to the program folder and backslashes act
// as separators, so maps/other.ini is found.
TEST_F(SettingsCommandsTest, MapFileComesFromTheSettingsFile) {
  WriteFile(app.Path("maps/other.ini"), "[map]\nsample1=Mine\n");
  WriteFile(app.Path("brenlow.ini"), "[Files]\nMapFile=%a\\maps\\other.ini\n");
  app.Start();
  EXPECT_EQ(SampleCaptions(), QStringList({"Mine"}));
}

TEST_F(SettingsCommandsTest, SampleEntryLoadsItsFileByTheExactCaption) {
  WriteFile(app.Path("map.ini"), "[map]\nsample1=Half & Gray\n");
  // The sample file is looked up as samples/<caption>.ini with the caption unchanged, spaces and
  // ampersand included.
  WriteFile(app.Path("samples/Half & Gray.ini"), "[Output]\nFilePattern=%p\\half\\%n.png\n[Filter]\nGrayscaleFilter=1\n");
  app.Start();
  const std::string lastDirectory = app.Settings().LastDirectory();
  FindMenu(*app.form, "Sample1Menu")->trigger();
  EXPECT_EQ(app.Settings().FilePattern(), "%p\\half\\%n.png");
  EXPECT_TRUE(FindMenu(*app.form, "GrayscaleMenu")->isChecked());
  // Loading a sample leaves LastDirectory alone, unlike Open.
  EXPECT_EQ(app.Settings().LastDirectory(), lastDirectory);
}

// Open starts its dialog in the samples folder. The loaded file's own LastDirectory (/nowhere/) is
// then replaced by the opened file's folder with a trailing slash.
TEST_F(SettingsCommandsTest, OpenLoadsAndThenTakesTheFolderAsLastDirectory) {
  WriteFile(app.Path("elsewhere/mine.ini"), "[Output]\nJPEGQuality=42\n[Directories]\nLastDirectory=/nowhere/\n");
  app.Start();
  // This is the path the fixture's file dialog hands back for the next dialog.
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
  // The target folder is made first, so that the save has somewhere to write.
  QDir().mkpath(app.Path("new"));
  app.Files = {app.Path("new/saved.ini")};
  FindMenu(*app.form, "SaveMenu")->trigger();
  const TIniFile saved(app.Path("new/saved.ini").toStdString());
  // The file records LastDirectory as it was before this save, the samples folder. Only after
  // writing does the setting move to new/.
  EXPECT_EQ(saved.ReadString("Directories", "LastDirectory", ""), app.Folder().toStdString() + "/samples/");
  EXPECT_EQ(app.Settings().LastDirectory(), app.Path("new").toStdString() + "/");
}

// With app.Files empty, both dialogs are shown and return nothing, so nothing is loaded, saved or
// moved.
TEST_F(SettingsCommandsTest, CancelledDialogsChangeNothing) {
  app.Start();
  const std::string lastDirectory = app.Settings().LastDirectory();
  FindMenu(*app.form, "OpenMenu")->trigger();
  FindMenu(*app.form, "SaveMenu")->trigger();
  EXPECT_EQ(app.Dialogs.size(), 2u);
  EXPECT_EQ(app.Settings().LastDirectory(), lastDirectory);
}

// The help page opens where it can; otherwise a box (here on standard error) names it.
TEST_F(SettingsCommandsTest, HelpOpensTheProgramFoldersPageOrSaysWhereItShouldBe) {
  // Opens is what the stub opener reports, Asked is whether it should be called at all, and Told
  // is whether the failure box should name the page.
  struct TRow {
    int Line;
    bool PageExists, Opens;
    bool Asked, Told;
  };
  // The page is present and opens; present but the opener fails; absent, so the opener is never
  // asked and the box names the expected path.
  const TRow rows[] = {
      {__LINE__, true, true, true, false},
      {__LINE__, true, false, true, true},
      {__LINE__, false, true, false, true},
  };
  app.Start();
  const QString page = app.Folder() + "/help/index.html";
  // Message boxes go to standard error, where CaptureStderr can read them instead of waiting on a
  // modal dialog.
  SetMessagesToStandardError(true);
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.Line);
    if (row.PageExists) WriteFile(page, "<html></html>");
    else QFile::remove(page);
    QStringList opened;
    // Records every target and returns the row's outcome.
    SetDocumentOpener([&](const QString& target) {
      opened << target;
      return row.Opens;
    });
    testing::internal::CaptureStderr();
    FindMenu(*app.form, "ShowHelpMenu")->trigger();
    const QString told = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(opened, row.Asked ? QStringList({page}) : QStringList());
    EXPECT_EQ(told.contains(page), row.Told) << told.toStdString();
    EXPECT_EQ(told.contains("ヘルプファイルを開けません"), row.Told);
  }
  // Restores both global hooks for later tests.
  SetMessagesToStandardError(false);
  SetDocumentOpener({});
}

// Only the commands whose addresses were built in can be chosen.
TEST_F(SettingsCommandsTest, LinkCommandsWithoutAnAddressAreDisabled) {
  // The built-in contacts are kept so they can be restored once the test is done.
  const TContacts builtIn = Contacts();
  // Only the mail and web page fields are filled. The empty fields leave both GitHub commands
  // disabled.
  SetContacts({"author@example.org", "", "https://example.org/author", "", ""});
  app.Start();
  QStringList opened;
  SetDocumentOpener([&](const QString& target) {
    opened << target;
    return true;
  });
  const std::pair<const char*, bool> links[] = {
      {"GoWebMenu", true}, {"GoGitHubMenu", false}, {"GoGitHubIssuesMenu", false}, {"SendMailMenu", true}};
  for (const auto& [link, enabled] : links) {
    EXPECT_EQ(FindMenu(*app.form, link)->isEnabled(), enabled) << link;
    // A disabled action does not fire on trigger, so only the web page and the mail address, as a
    // mailto: link, reach the opener.
    FindMenu(*app.form, link)->trigger();
  }
  SetDocumentOpener({});
  SetContacts(builtIn);
  EXPECT_EQ(opened, QStringList({"https://example.org/author", "mailto:author@example.org"}));
}

// The text splits on CRLF into a title line, a second line, and then, after one empty separator
// line, a line for each filled contact. With no contacts the separator goes too. Fields after the
// third never show.
TEST(AboutTest, TextLeavesOutTheContactLinesWithoutAValue) {
  struct TRow {
    int Line;
    TContacts Contacts;
    QStringList ContactLines;
  };
  const TRow rows[] = {
      {__LINE__, {}, {}},
      {__LINE__, {"a@example.org", "", "", "x", "y"}, {"", "mail: a@example.org"}},
      {__LINE__, {"", "@velm", "https://example.org", "", ""}, {"", "twitter: @velm", "webpage: https://example.org    "}},
  };
  const TContacts builtIn = Contacts();
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.Line);
    SetContacts(row.Contacts);
    const QStringList lines = AboutText().split("\r\n");
    ASSERT_EQ(lines.size(), 2 + row.ContactLines.size());
    EXPECT_TRUE(lines[0].startsWith("Velm -Kestrune- "));
    EXPECT_FALSE(lines[1].isEmpty());
    EXPECT_EQ(lines.mid(2), row.ContactLines);
  }
  SetContacts(builtIn);
  // The caption checked here is run after the contacts are restored.
  EXPECT_EQ(AboutCaption(), "Velm");
}

}  // namespace
}  // namespace kestrune
