#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// What "cmake --install" puts where a desktop finds it: the menu entry that the taskbar
// progress names, starting the installed program without arguments, and its icon.
TEST(DesktopEntryTest, InstallGivesAnEntryThatStartsTheInstalledProgramAndItsIcon) {
  QTemporaryDir prefix(QDir::tempPath() + "/kestrune prefix-XXXXXX");  // a blank must survive
  ASSERT_TRUE(prefix.isValid());
  QProcess install;
  install.start(KESTRUNE_CMAKE, {"--install", KESTRUNE_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_TRUE(install.waitForFinished(60000));
  ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().constData();

  QFile file(prefix.filePath("share/applications/kestrune.desktop"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  QString exec, icon;
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
    if (line.startsWith("Exec=")) exec = line.mid(5);
    if (line.startsWith("Icon=")) icon = line.mid(5);
  }
  // One quoted argument: the program, with no field codes for files.
  ASSERT_TRUE(exec.startsWith('"') && exec.endsWith('"')) << exec.toStdString();
  const QString program = exec.mid(1, exec.size() - 2);
  EXPECT_FALSE(program.contains('%')) << exec.toStdString();
  EXPECT_EQ(program, prefix.filePath("kestrune/kestrune"));
  EXPECT_TRUE(QFileInfo(program).isExecutable());
  EXPECT_EQ(icon, "kestrune");
  EXPECT_TRUE(QFileInfo::exists(prefix.filePath("share/icons/hicolor/scalable/apps/kestrune.svg")));
}

}  // namespace
}  // namespace kestrune
