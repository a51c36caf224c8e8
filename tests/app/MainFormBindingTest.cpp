/*
 * Checks the two-way binding between the main form's controls and its settings object. Each test
 * changes one side, by triggering a menu action, clicking or typing into a widget, or calling a
 * settings writer, and then reads the other side back. The fixture from the shared test support
 * supplies the form, its settings, the sample folder and the menu lookup. D() and Menu() only
 * shorten access to the form's design and to actions found by object name. GoogleTest builds a new
 * fixture object for each test.
 */
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.h"

namespace kestrune {
namespace {

class MainFormBindingTest : public testing::Test, public TAppFixture {
 protected:
  const TMainFormDesign& D() { return form->Design(); }
  QAction* Menu(const char* name) { return FindMenu(*form, name); }
};

// With no settings file present, each reader returns its default and the controls show it. The
// ratio-base combo sits at index 1, the same index that rbHeight shows, and is disabled while
// sizes are relative; the absolute-size test below enables it.
TEST_F(MainFormBindingTest, WithoutSettingsFileEverySettingReadsItsDefault) {
  EXPECT_EQ(Settings().Method(), 36);
  EXPECT_EQ(Settings().ValueType(), vtRelative);
  EXPECT_EQ(Settings().WidthValue(), 100);
  EXPECT_EQ(Settings().HeightValue(), 100);
  EXPECT_EQ(Settings().RatioBase(), rbHeight);
  EXPECT_EQ(D().CondComboBox->currentIndex(), 1);
  EXPECT_FALSE(D().CondComboBox->isEnabled());
  EXPECT_TRUE(Settings().StayOnTop());
  EXPECT_TRUE(Settings().IdleMode());
  EXPECT_EQ(Settings().FilePattern(), "%p\\%n_s.bmp");
  // The last directory defaults to the samples folder under the fixture's folder, with a trailing
  // slash.
  EXPECT_EQ(Settings().LastDirectory(), Folder().toStdString() + "/samples/");
}

// One row per checkable menu item: the source line, so a failing row can be found, the action's
// object name, and member pointers to the setting's reader and writer.
struct TCheckRow {
  int Line;
  const char* Menu;
  bool (TSettings::*Get)() const;
  void (TSettings::*Set)(bool);
};

TEST_F(MainFormBindingTest, CheckItemsAndSettingsFollowEachOther) {
  const TCheckRow rows[] = {
      {__LINE__, "AutoIndexedMenu", &TSettings::AutoIndexed, &TSettings::SetAutoIndexed},
      {__LINE__, "ExifAutoRotateMenu", &TSettings::AutoRotate, &TSettings::SetAutoRotate},
      {__LINE__, "NonMagnifyMenu", &TSettings::NonMagnify, &TSettings::SetNonMagnify},
      {__LINE__, "AvoidCollisionMenu", &TSettings::AvoidCollision, &TSettings::SetAvoidCollision},
      {__LINE__, "CopyTimeStampMenu", &TSettings::TimeStampCopy, &TSettings::SetTimeStampCopy},
      {__LINE__, "HTMLReversePlaceMenu", &TSettings::HTMLReversePlace, &TSettings::SetHTMLReversePlace},
      {__LINE__, "ProgressiveJpegMenu", &TSettings::ProgressiveJpeg, &TSettings::SetProgressiveJpeg},
      {__LINE__, "LinearizedReductionMenu", &TSettings::LinearizedReduction, &TSettings::SetLinearizedReduction},
      {__LINE__, "OpenFolderMenu", &TSettings::OpenFolder, &TSettings::SetOpenFolder},
      {__LINE__, "IncludeSubDirMenu", &TSettings::IncludeSubDir, &TSettings::SetIncludeSubDir},
      {__LINE__, "FileListSortMenu", &TSettings::SortFileList, &TSettings::SetSortFileList},
      {__LINE__, "WhiteFilterMenu", &TSettings::DoWhite, &TSettings::SetDoWhite},
      {__LINE__, "TrimMenu", &TSettings::DoTrim, &TSettings::SetDoTrim},
      {__LINE__, "TurnOverMenu", &TSettings::DoTurnOver, &TSettings::SetDoTurnOver},
      {__LINE__, "RotateMenu", &TSettings::DoRotate, &TSettings::SetDoRotate},
      {__LINE__, "GammaFixMenu", &TSettings::DoGammaFix, &TSettings::SetDoGammaFix},
      {__LINE__, "NormalizeMenu", &TSettings::DoNormalize, &TSettings::SetDoNormalize},
      {__LINE__, "LumaFixMenu", &TSettings::DoLumaFix, &TSettings::SetDoLumaFix},
      {__LINE__, "ContrastFixMenu", &TSettings::DoContrastFix, &TSettings::SetDoContrastFix},
      {__LINE__, "CleanEffectMenu", &TSettings::DoClean, &TSettings::SetDoClean},
      {__LINE__, "SharpEffectMenu", &TSettings::DoSharpen, &TSettings::SetDoSharpen},
      {__LINE__, "GrayscaleMenu", &TSettings::DoGrayscale, &TSettings::SetDoGrayscale},
      {__LINE__, "LMapMenu", &TSettings::DoLMap, &TSettings::SetDoLMap},
      {__LINE__, "OnTopMenu", &TSettings::StayOnTop, &TSettings::SetStayOnTop},
      {__LINE__, "IdleModeMenu", &TSettings::IdleMode, &TSettings::SetIdleMode},
  };
  // Each item must start in step with its setting, and triggering it flips both. Writing the old
  // value back through the setting moves the check back, so the binding is proved in both
  // directions. Restoring also leaves the form as it was for the next row.
  for (const auto& row : rows) {
    // SCOPED_TRACE adds the row's source line and name to any failure raised inside this
    // iteration.
    SCOPED_TRACE(testing::Message() << "line " << row.Line << " " << row.Menu);
    QAction* item = Menu(row.Menu);
    const bool before = (Settings().*row.Get)();
    // ASSERT_EQ ends the whole test at the first row that starts out of step, since the rest of
    // that row would test from a wrong start.
    ASSERT_EQ(item->isChecked(), before);
    item->trigger();
    EXPECT_EQ((Settings().*row.Get)(), !before);
    EXPECT_EQ(item->isChecked(), !before);
    (Settings().*row.Set)(before);
    EXPECT_EQ(item->isChecked(), before);
  }
}

// Triggering the on-top item turns its default of true off. The form must drop the stay-on-top
// flag yet stay visible, because changing the window flags of a shown Qt widget hides it. Writing
// the setting back to true restores the flag.
TEST_F(MainFormBindingTest, StayOnTopWriterSetsTheWindowStyle) {
  form->show();
  Menu("OnTopMenu")->trigger();
  EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(form->isVisible());
  Settings().SetStayOnTop(true);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(MainFormBindingTest, RadioGroupsAndMethodFollowEachOther) {
  Menu("Reduce2Menu")->trigger();  // the checked one: the group is left without a check
  // Once the checked reduce item is clicked away, Method reads 4. SetMethod(0x53) then checks the
  // third enlarge item and the fifth reduce item. Clicking the first enlarge item gives 0x51 while
  // the reduce check stays where it was.
  EXPECT_EQ(Settings().Method(), 4);
  Settings().SetMethod(0x53);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(D().EnlargeMenus[i]->isChecked(), i == 2) << i;
    EXPECT_EQ(D().ReduceMenus[i]->isChecked(), i == 4) << i;
  }
  Menu("Enlarge1Menu")->trigger();
  EXPECT_EQ(Settings().Method(), 0x51);
}

TEST_F(MainFormBindingTest, AbsoluteSizesFillTheScreenSizeAndEnableTheRatioBase) {
  // Clicking the absolute button (id 0) switches the value type and puts the screen size into both
  // edits. The unit labels change their text and must still fit inside themselves and inside the
  // size group box.
  D().SizeRadioButtons->button(0)->click();
  EXPECT_EQ(Settings().ValueType(), vtAbsolute);
  EXPECT_EQ(D().WidthEdit->text(), QString::number(form->ScreenWidth()));
  EXPECT_EQ(D().HeightEdit->text(), QString::number(form->ScreenHeight()));
  EXPECT_EQ(D().UnitLabel1->text(), "ピクセル");
  EXPECT_EQ(D().UnitLabel2->text(), "ピクセル");
  for (const QLabel* label : {D().UnitLabel1, D().UnitLabel2}) {
    EXPECT_TRUE(TextFits(*label)) << label->width();
    EXPECT_LE(label->geometry().right(), D().SizeGroupBox->width());
  }
  // With absolute sizes and keep-ratio on (its default) the combo is enabled; clearing keep-ratio
  // disables it again.
  EXPECT_TRUE(D().CondComboBox->isEnabled());
  D().RatioKeepCheckBox->click();
  EXPECT_FALSE(Settings().KeepRatio());
  EXPECT_FALSE(D().CondComboBox->isEnabled());
  // Writing the relative value type back checks button 1 and restores 100 and the percent unit.
  Settings().SetValueType(vtRelative);
  EXPECT_TRUE(D().SizeRadioButtons->button(1)->isChecked());
  EXPECT_EQ(D().WidthEdit->text(), "100");
  EXPECT_EQ(D().UnitLabel1->text(), "%");
}

// Relative sizes and keep-ratio are the defaults, so typing into the width edit copies the
// evaluated value to the height. "25*2" stays as typed, but both the height edit and WidthValue
// get 50.
TEST_F(MainFormBindingTest, TypingASizeWithRelativeSizesAndRatioKeptCopiesIt) {
  QLineEdit* width = D().WidthEdit;
  width->clear();
  QTest::keyClicks(width, "25*2");
  ASSERT_EQ(width->text(), "25*2");
  EXPECT_EQ(D().HeightEdit->text(), "50");
  EXPECT_EQ(Settings().WidthValue(), 50);
  // Each of these texts (an unfinished product, a negative number, an open parenthesis) leaves the
  // height edit at 50, while WidthValue ends at 0.
  for (const char* text : {"5*", "-1", "(2"}) {
    width->setText(text);
    EXPECT_EQ(D().HeightEdit->text(), "50") << text;
  }
  EXPECT_EQ(Settings().WidthValue(), 0);
  // A fractional height written to the settings shows as 12.5 in its own edit and, with the ratio
  // kept, in the width edit too.
  Settings().SetHeightValue(12.5);
  EXPECT_EQ(D().HeightEdit->text(), "12.5");
  EXPECT_EQ(width->text(), "12.5");
}

// Each control writes its setting and each writer updates its control. SetRatioBase(6) lies past
// the six combo items (0..5), and the combo then shows index 1, the index of the default rbHeight.
TEST_F(MainFormBindingTest, EditsComboAndCheckBoxesWriteTheirSettings) {
  D().FilePatternEdit->setText("%p/%n.png");
  EXPECT_EQ(Settings().FilePattern(), "%p/%n.png");
  Settings().SetFilePattern("*");
  EXPECT_EQ(D().FilePatternEdit->text(), "*");
  D().CondComboBox->setCurrentIndex(4);
  EXPECT_EQ(Settings().RatioBase(), rbMax);
  Settings().SetRatioBase(6);
  EXPECT_EQ(D().CondComboBox->currentIndex(), 1);
  D().HTMLCheckBox->click();
  EXPECT_TRUE(Settings().HTMLGenerate());
  Settings().SetHTMLGenerate(false);
  EXPECT_FALSE(D().HTMLCheckBox->isChecked());
}

TEST_F(MainFormBindingTest, MenuHintsShowInTheStatusBar) {
  // A status-tip event, which Qt sends when the pointer rests on a menu item, puts the item's hint
  // into both StatusView and the status bar; an empty tip clears the bar.
  QStatusTipEvent hint(Menu("ExitMenu")->statusTip());
  QCoreApplication::sendEvent(form.get(), &hint);
  EXPECT_EQ(form->StatusView(), "Velmを終了します");
  EXPECT_EQ(D().StatusBar->currentMessage(), "Velmを終了します");
  QStatusTipEvent none("");
  QCoreApplication::sendEvent(form.get(), &none);
  EXPECT_TRUE(D().StatusBar->currentMessage().isEmpty());
}

TEST_F(MainFormBindingTest, LMapEntriesFollowTheHost) {
  // The design hides both LMap items; SetLMapEntriesVisible(true) shows the checkable one in the
  // effects menu and the one in the values menu.
  form->SetLMapEntriesVisible(true);
  EXPECT_TRUE(Menu("LMapMenu")->isVisible());
  EXPECT_TRUE(Menu("LMapValueMenu")->isVisible());
}

}  // namespace
}  // namespace kestrune
