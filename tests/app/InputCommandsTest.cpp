/*
 * Tests the main window's input commands: dropping files or a folder, pasting a clipboard bitmap,
 * aborting from the progress dialog, and sending the result to the clipboard. Each test uses a
 * window over a fresh program folder from TAppFixture and writes its outputs as PNG files into
 * that folder's "out" subfolder. Drop sends a drag-enter and then a drop to the form and runs the
 * event loop, so the batch is finished before the test checks files, status text and window state.
 */
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <QUrl>
#include <gtest/gtest.h>

#include "AppTestSupport.h"

namespace kestrune {
namespace {

const QString TestData = QString(KESTRUNE_TEST_DATA) + "/app";

// Gives the first size bytes of the file, or an empty array if it cannot be opened, so a test can
// check the real format whatever the extension says.
QByteArray Head(const QString& path, int size) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.read(size) : QByteArray();
}

class InputCommandsTest : public testing::Test, public TAppFixture {
 protected:
  InputCommandsTest() {
    QDir().mkpath(Path("in"));
    QDir().mkpath(Path("out"));
    // %n becomes the input's base name, so in/testorig.jpg is written as out/testorig.png.
    Settings().SetFilePattern(Path("out").toStdString() + "/%n.png");
  }
  void CopyIn(const char* name) { ASSERT_TRUE(QFile::copy(TestData + "/" + name, Path("in/") + name)); }
  void Drop(const QStringList& paths) {
    // Both events share this data, so it is deleted only after the drop has been handled.
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &enter);
    // The form must accept the enter event for the drop that follows to count.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &drop);
    QCoreApplication::processEvents();  // the run follows the drop from the event loop
    delete data;
  }
};

TEST_F(InputCommandsTest, DroppedFolderRunsTheBatchAndWritesEveryOutput) {
  CopyIn("testorig.jpg");
  CopyIn("basn2c08.png");
  ASSERT_TRUE(QFile::copy(TestData + "/README.md", Path("in/notes.txt")));
  Drop({Path("in")});
  // notes.txt is not a picture, so only the two pictures reach the list.
  EXPECT_EQ(form->FileList().size(), 2u);
  EXPECT_EQ(QImage(Path("out/testorig.png")).size(), QSize(227, 149));
  EXPECT_EQ(QImage(Path("out/basn2c08.png")).size(), QSize(32, 32));
  EXPECT_TRUE(form->isEnabled());
  EXPECT_FALSE(processForm.isVisible());
  EXPECT_TRUE(form->StatusView().endsWith("s")) << form->StatusView().toStdString();
}

TEST_F(InputCommandsTest, DroppedFilesAreConvertedAtHalfSize) {
  CopyIn("testorig.jpg");
  Settings().SetWidthValue(50);
  Drop({Path("in/testorig.jpg")});
  // 50% of 227 x 149 is 113.5 x 74.5, which comes out as 114 x 75.
  EXPECT_EQ(QImage(Path("out/testorig.png")).size(), QSize(114, 75));
}

// The abort button is pressed as soon as the dialog shows, while the main window is
// disabled; the run stops at its next poll and the window comes back.
TEST_F(InputCommandsTest, AbortButtonStopsTheRunWhileTheWindowIsDisabled) {
  CopyIn("testorig.jpg");
  CopyIn("basn2c08.png");
  CopyIn("hopper_orientation_6.jpg");
  form->show();
  bool windowWasDisabled = false;
  // The click is queued with a zero timer so that it runs from the event loop once the dialog is
  // up, not inside its show event; returning false lets the show go ahead.
  struct TPressOnShow : QObject {
    std::function<void()> Press;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Show) QTimer::singleShot(0, Press);
      return false;
    }
  } pressOnShow;
  pressOnShow.Press = [&] {
    windowWasDisabled = !form->isEnabled();
    QTest::mouseClick(processForm.AbortButton(), Qt::LeftButton);
  };
  processForm.installEventFilter(&pressOnShow);
  Drop({Path("in")});
  EXPECT_TRUE(windowWasDisabled);
  EXPECT_EQ(form->FileList().size(), 3u);
  // Fewer than three outputs shows that the run stopped before its last file.
  EXPECT_LT(QDir(Path("out")).entryList(QDir::Files).size(), 3);
  EXPECT_TRUE(form->isEnabled());
  EXPECT_FALSE(processForm.isVisible());
  EXPECT_TRUE(processForm.AbortRequire());
}

TEST_F(InputCommandsTest, InvalidSizeRefusesTheRun) {
  CopyIn("testorig.jpg");
  Settings().SetWidthText("0");
  Drop({Path("in/testorig.jpg")});
  EXPECT_EQ(form->StatusView(), "値が不正です");
  EXPECT_FALSE(QFile::exists(Path("out/testorig.png")));
}

TEST_F(InputCommandsTest, PastedBitmapIsSavedAsBmpThenConverted) {
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(qRgb(200, 30, 40));
  QApplication::clipboard()->setImage(picture);
  Settings().SetClipboardFile(Path("clip.jpg").toStdString());
  form->ClipBoardMenuClick();
  // "BM" is the bitmap signature, so the pasted picture is saved as a BMP even though the name
  // ends in .jpg.
  EXPECT_EQ(Head(Path("clip.jpg"), 2), "BM");
  const QImage output(Path("out/clip.png"));
  ASSERT_EQ(output.size(), QSize(8, 6));
  EXPECT_EQ(output.pixel(3, 3), qRgb(200, 30, 40));
}

TEST_F(InputCommandsTest, PasteWithoutABitmapOnlySaysSo) {
  QApplication::clipboard()->setText("no picture");
  Settings().SetClipboardFile(Path("clip.bmp").toStdString());
  form->ClipBoardMenuClick();
  EXPECT_EQ(form->StatusView(), "クリップボードにビットマップファイルが存在しません");
  EXPECT_FALSE(QFile::exists(Path("clip.bmp")));
}

TEST_F(InputCommandsTest, ClipboardPatternPutsTheResultOnTheClipboard) {
  CopyIn("basn2c08.png");
  QApplication::clipboard()->clear();
  // The "*" pattern sends the result to the clipboard, so no file appears in "out".
  Settings().SetFilePattern("*");
  Drop({Path("in/basn2c08.png")});
  EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(32, 32));
  EXPECT_EQ(QDir(Path("out")).entryList(QDir::Files).size(), 0);
}

}  // namespace
}  // namespace kestrune
