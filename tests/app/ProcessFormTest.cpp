#include "app/ProcessForm.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.h"

namespace kestrune {
namespace {

QString LabelText(const TProcessForm& form, const char* name) { return form.findChild<QLabel*>(name)->text(); }

TEST(ProcessFormTest, ProgressShowsNumberAndBarAndMayMoveBack) {
  TProcessForm form;
  form.SetGlobalProgress(37);
  EXPECT_EQ(LabelText(form, "GlobalLabel"), "37%");
  EXPECT_EQ(form.findChild<QProgressBar*>("GlobalProgressBar")->value(), 37);
  EXPECT_EQ(form.GlobalProgress(), 37);
  form.SetLocalProgress(80);
  form.SetLocalProgress(0);
  EXPECT_EQ(LabelText(form, "LocalLabel"), "0%");
  EXPECT_EQ(form.LocalProgress(), 0);
}

TEST(ProcessFormTest, TextsGoToTheirLines) {
  TProcessForm form;
  form.SetProcessingFile("/tmp/a.jpg");
  form.SetProcessSituation("縮小");
  EXPECT_EQ(LabelText(form, "FileNameLabel"), "/tmp/a.jpg");
  EXPECT_EQ(LabelText(form, "SituationLabel"), "縮小");
  form.SetProcessingFile("");
  EXPECT_TRUE(LabelText(form, "FileNameLabel").isEmpty());
}

TEST(ProcessFormTest, DesignTexts) {
  TProcessForm form;
  EXPECT_EQ(form.windowTitle(), "処理状況");
  EXPECT_EQ(form.size(), QSize(382, 185));
  EXPECT_EQ(LabelText(form, "Label6"), "処理中のファイル");
  EXPECT_EQ(LabelText(form, "Label7"), "処理内容");
  EXPECT_EQ(LabelText(form, "Label1"), "経過 (全体)");
  EXPECT_EQ(LabelText(form, "Label2"), "経過 (個別)");
  EXPECT_EQ(form.AbortButton()->text(), "中断");
  EXPECT_EQ(form.AbortButton()->geometry(), QRect(158, 144, 75, 25));
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
}

// Sized from the fonts in use once shown: no caption loses its last character, and the
// lines keep the descenders and underscores of a name in Latin or Japanese letters, which
// are drawn in a taller font.
TEST(ProcessFormTest, LabelsHoldTheirTextsInTheFontInUse) {
  TProcessForm form;
  form.show();
  form.SetGlobalProgress(100);
  const std::pair<const char*, const char*> names[] = {{"bridge_big.jpg", "出力中 \"bridge_big.png\""},
                                                       {"/.../花_pq.jpg", "出力中 \"/.../花_pq_large.png\""}};
  for (const auto& [file, step] : names) {
    SCOPED_TRACE(file);
    form.SetProcessingFile(QString::fromUtf8(file));
    form.SetProcessSituation(QString::fromUtf8(step));
    for (const char* name : {"Label6", "Label7", "Label1", "Label2", "FileNameLabel", "SituationLabel", "GlobalLabel"}) {
      SCOPED_TRACE(name);
      const QLabel& label = *form.findChild<QLabel*>(name);
      EXPECT_TRUE(TextFits(label)) << label.width() << "x" << label.height();
      EXPECT_LE(label.geometry().right(), form.width());
    }
  }
  const std::pair<const char*, const char*> captions[] = {{"Label6", "FileNameLabel"},
                                                          {"Label7", "SituationLabel"},
                                                          {"Label1", "GlobalProgressBar"},
                                                          {"Label2", "LocalProgressBar"}};
  for (const auto& [caption, line] : captions) {
    SCOPED_TRACE(caption);
    EXPECT_LT(form.findChild<QLabel*>(caption)->geometry().right(), form.findChild<QWidget*>(line)->x());
  }
  EXPECT_EQ(form.findChild<QLabel*>("FileNameLabel")->x(), form.findChild<QLabel*>("SituationLabel")->x());
}

// Escape is the abort button; the button, which has the focus, takes space as a click.
TEST(ProcessFormTest, EscapeAndSpaceAskForTheAbort) {
  TProcessForm form;
  form.show();
  struct TRow {
    int Line;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    bool Abort;
  };
  const TRow rows[] = {{__LINE__, Qt::Key_Escape, Qt::NoModifier, true},
                       {__LINE__, Qt::Key_Space, Qt::NoModifier, true},
                       {__LINE__, Qt::Key_A, Qt::NoModifier, false},
                       {__LINE__, Qt::Key_Escape, Qt::ControlModifier, false}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Line);
    form.SetAbortRequire(false);
    QTest::keyClick(form.AbortButton(), row.Key, row.Modifiers);
    EXPECT_EQ(form.AbortRequire(), row.Abort);
  }
}

// The request stays set until the next show, which clears it; the button works while the
// main window is disabled.
TEST(ProcessFormTest, AbortButtonWorksWhileMainWindowIsDisabled) {
  QMainWindow mainWindow;
  mainWindow.show();
  TProcessForm form;
  form.show();
  mainWindow.setEnabled(false);
  QTest::mouseClick(form.AbortButton(), Qt::LeftButton);
  EXPECT_TRUE(form.AbortRequire());
  form.hide();
  EXPECT_TRUE(form.AbortRequire());
  form.show();
  EXPECT_FALSE(form.AbortRequire());
  // A close request of the window manager leaves the dialog, and its button, where they are.
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
}

}  // namespace
}  // namespace kestrune
