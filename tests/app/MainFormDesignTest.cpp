/*
 * Checks the main window's static design as CreateMainFormDesign builds it on a bare QMainWindow,
 * with no settings or bindings attached. It covers menu captions, hints, owning menus, check
 * states and shortcuts, then control geometry and texts, and finally the fixed client size.
 * Table-driven tests keep one row per item together with its source line, so SCOPED_TRACE names
 * the failing row. Actions and widgets are tied to the table names by object name, through
 * FindMenu, findChild and MenuOf's walk up Qt's parent chain.
 */
#include "app/MainFormDesign.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

class MainFormDesignTest : public testing::Test {
 protected:
  // window is declared before design, so C++ constructs it first and CreateMainFormDesign receives
  // a live window to fill. Members are destroyed in reverse order, so design goes before window.
  MainFormDesignTest() : design(CreateMainFormDesign(window)) {}
  QMainWindow window;
  TMainFormDesign design;
};

// Walks up the parent chain from the action and returns the object name of the first QMenu it
// meets. For the size items this is a submenu name such as N10, not the top-level menu. An action
// with no menu ancestor gives an empty string.
QString MenuOf(const QAction* action) {
  for (QObject* parent = action->parent(); parent; parent = parent->parent())
    if (auto* menu = qobject_cast<QMenu*>(parent)) return menu->objectName();
  return {};
}

// One row per menu action: the nearest owning menu, the object name, the caption with its &
// mnemonic, the status-bar hint and the two check flags. An empty Hint means the item carries no
// status tip.
struct TMenuRow {
  int Line;
  const char* Menu;
  const char* Name;
  const char* Caption;
  const char* Hint;
  bool Checkable;
  bool Checked;
};

// Seven rows start checked: avoid-collision, progressive JPEG, the fourth enlarge item, the second
// reduce item, linear reduction, stay-on-top and idle mode. LinearizedReductionMenu sits in the
// reduce submenu N11 alongside the five reduce items.
const TMenuRow MenuRows[] = {
    {__LINE__, "FileMenu", "OpenMenu", "設定の読込(&O)...", "設定を外部ファイルから読み込みます", false, false},
    {__LINE__, "FileMenu", "SaveMenu", "設定の保存(&S)...", "設定を外部ファイルに保存します", false, false},
    {__LINE__, "FileMenu", "ClipBoardMenu", "貼り付け(&P)", "入力としてクリップボードにある画像を使用します", false, false},
    {__LINE__, "FileMenu", "ExitMenu", "終了(&X)", "Velmを終了します", false, false},
    {__LINE__, "OutputMenu", "AutoIndexedMenu", "インデックスカラーで出力する(&A)", "256色未満の場合にインデックスカラーで出力します", true, false},
    {__LINE__, "OutputMenu", "ExifAutoRotateMenu", "自動回転(&R)", "Exif 情報を取得して自動で回転をします", true, false},
    {__LINE__, "OutputMenu", "NonMagnifyMenu", "拡大しない(&N)", "指定サイズより入力画像が小さい場合にサイズ変更を行いません", true, false},
    {__LINE__, "OutputMenu", "AvoidCollisionMenu", "ファイル名の衝突を避ける(&N)", "ファイルを上書きしないようにします", true, true},
    {__LINE__, "OutputMenu", "CopyTimeStampMenu", "更新日時を写す(&T)", "生成されるファイルに更新日時を複写します", true, false},
    {__LINE__, "OutputMenu", "HTMLReversePlaceMenu", "出力側に HTML を出力する(&A)", "入力画像側ではなく、出力画像側に HTML を出力します", true, false},
    {__LINE__, "CompressionMenu", "JpegQualityMenu", "JPEG 画質(&J)...", "JPEG 出力時の画質を設定します", false, false},
    {__LINE__, "CompressionMenu", "ProgressiveJpegMenu", "プログレッシブ JPEG 出力(&P)", "JPEG 出力をプログレッシブ JPEG にします", true, true},
    {__LINE__, "CompressionMenu", "PngCompressMenu", "PNG 圧縮率(&C)...", "PNGの圧縮率を設定します", false, false},
    {__LINE__, "N10", "Enlarge1Menu", "最近傍補間(&N)", "拡大アルゴリズムを最近傍補間に設定します", true, false},
    {__LINE__, "N10", "Enlarge2Menu", "線形補間(&L)", "拡大アルゴリズムを線形補間に設定します", true, false},
    {__LINE__, "N10", "Enlarge3Menu", "2-lobed Lanczos-windowed sinc 補間(&2)", "拡大アルゴリズムを 2-lobed Lanczos-windowed sinc 補間に設定します", true, false},
    {__LINE__, "N10", "Enlarge4Menu", "3-lobed Lanczos-windowed sinc 補間(&3)", "拡大アルゴリズムを 3-lobed Lanczos-windowed sinc 補間に設定します", true, true},
    {__LINE__, "N10", "Enlarge5Menu", "4-lobed Lanczos-windowed sinc 補間(&4)", "拡大アルゴリズムを 4-lobed Lanczos-windowed sinc 補間に設定します", true, false},
    {__LINE__, "N11", "Reduce1Menu", "最近傍補間(&N)", "縮小アルゴリズムを最近傍補間に設定します", true, false},
    {__LINE__, "N11", "Reduce2Menu", "平均画素法(&A)", "縮小アルゴリズムを平均画素法に設定します", true, true},
    {__LINE__, "N11", "Reduce3Menu", "2-lobed Lanczos-windowed sinc 補間(&2)", "縮小アルゴリズムを 2-lobed Lanczos-windowed sinc 補間に設定します", true, false},
    {__LINE__, "N11", "Reduce4Menu", "3-lobed Lanczos-windowed sinc 補間(&3)", "縮小アルゴリズムを 3-lobed Lanczos-windowed sinc 補間に設定します", true, false},
    {__LINE__, "N11", "Reduce5Menu", "4-lobed Lanczos-windowed sinc 補間(&4)", "縮小アルゴリズムを 4-lobed Lanczos-windowed sinc 補間に設定します", true, false},
    {__LINE__, "N11", "LinearizedReductionMenu", "画素を線形値に変換して処理する", "", true, true},
    {__LINE__, "SettingMenu", "OnTopMenu", "手前に表示(&T)", "常に最前面に表示されるようにします", true, true},
    {__LINE__, "SettingMenu", "IdleModeMenu", "CPU が暇なときに処理する(&I)", "他のアプリケーションの邪魔にならないよう動作します", true, true},
    {__LINE__, "SettingMenu", "OpenFolderMenu", "処理後にフォルダを開く(&A)", "処理後に該当のフォルダを開きます", true, false},
    {__LINE__, "SettingMenu", "IncludeSubDirMenu", "サブディレクトリも処理する(&R)", "ディレクトリを指定したときに、サブディレクトリも処理の対象とします", true, false},
    {__LINE__, "SettingMenu", "FileListSortMenu", "入力ファイル群を整列する(&S)", "入力ファイル群をファイルパスで昇順整列します", true, false},
    {__LINE__, "EffectMenu", "WhiteFilterMenu", "白色化(&W)", "指定輝度以上の画素を白色化します", true, false},
    {__LINE__, "EffectMenu", "TrimMenu", "切り抜き(&T)", "画像を切り抜きます", true, false},
    {__LINE__, "EffectMenu", "TurnOverMenu", "反転(&F)", "画像を反転します", true, false},
    {__LINE__, "EffectMenu", "RotateMenu", "回転(&R)", "画像を回転します", true, false},
    {__LINE__, "EffectMenu", "GammaFixMenu", "ガンマ補正(&G)", "ガンマ補正を行います", true, false},
    {__LINE__, "EffectMenu", "NormalizeMenu", "正規化(&N)", "正規化を行います", true, false},
    {__LINE__, "EffectMenu", "LumaFixMenu", "輝度補正(&L)", "輝度補正を行います", true, false},
    {__LINE__, "EffectMenu", "ContrastFixMenu", "コントラスト補正(&C)", "コントラスト補正を行います", true, false},
    {__LINE__, "EffectMenu", "CleanEffectMenu", "ノイズ除去(&A)", "ノイズ除去を行います", true, false},
    {__LINE__, "EffectMenu", "SharpEffectMenu", "輪郭強調(&S)", "輪郭強調を行います", true, false},
    {__LINE__, "EffectMenu", "GrayscaleMenu", "白黒化(&M)", "白黒画像への変換を行います", true, false},
    {__LINE__, "EffectMenu", "LMapMenu", "LMap", "", true, false},
    {__LINE__, "ValueMenu", "WhiteValueMenu", "白色化閾値(&W)...", "白色化の閾値を設定します", false, false},
    {__LINE__, "ValueMenu", "TrimValueMenu", "切り抜き範囲(&T)...", "切り抜き範囲を設定します", false, false},
    {__LINE__, "ValueMenu", "RotateAngleMenu", "回転角度(&R)...", "回転角度を設定します", false, false},
    {__LINE__, "ValueMenu", "GammaValueMenu", "ガンマ比(&G)...", "ガンマ比を設定します", false, false},
    {__LINE__, "ValueMenu", "NormalizeRangeMenu", "正規化範囲(&N)...", "正規化範囲を設定します", false, false},
    {__LINE__, "ValueMenu", "LumaRangeMenu", "輝度範囲(&L)...", "輝度範囲を設定します", false, false},
    {__LINE__, "ValueMenu", "ContrastValueMenu", "コントラスト比(&C)...", "コントラスト比を設定します", false, false},
    {__LINE__, "ValueMenu", "CleanValueMenu", "ノイズ除去度(&A)...", "ノイズ除去の強さを設定します", false, false},
    {__LINE__, "ValueMenu", "SharpValueMenu", "輪郭強調度(&S)...", "輪郭強調の強さを設定します", false, false},
    {__LINE__, "ValueMenu", "GrayscaleMethodMenu", "白黒化法(&M)...", "輝度の計算式を設定します", false, false},
    {__LINE__, "ValueMenu", "LMapValueMenu", "LMap", "", false, false},
    {__LINE__, "HelpMenu", "AboutMenu", "Velmについて(&A)...", "バージョン情報等を表示します", false, false},
    {__LINE__, "HelpMenu", "ShowHelpMenu", "ヘルプ(&H)", "ヘルプファイルを表示します", false, false},
    {__LINE__, "HelpMenu", "GoWebMenu", "作者のページを開く(&W)", "作者のウェブページを開きます", false, false},
    {__LINE__, "HelpMenu", "GoGitHubMenu", "ソースコードのページを開く", "ソースコードのウェブページを開きます", false, false},
    {__LINE__, "HelpMenu", "GoGitHubIssuesMenu", "不具合・要望管理のページを開く", "不具合・要望管理のウェブページを開きます", false, false},
    {__LINE__, "HelpMenu", "SendMailMenu", "作者にメールを出す(&M)", "作者にメールを出します", false, false},
};

// Every row's action must exist; ASSERT_NE stops the test at the first missing one, since the rest
// of the row would dereference null. Its text, status tip, nearest menu, checkability and check
// state must then match. Captions and hints are UTF-8 source strings, so they are converted with
// fromUtf8 before comparing.
TEST_F(MainFormDesignTest, EveryMenuItemHasItsCaptionHintMenuAndCheckState) {
  for (const auto& row : MenuRows) {
    SCOPED_TRACE(testing::Message() << "line " << row.Line << " " << row.Name);
    QAction* action = FindMenu(window, row.Name);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QString::fromUtf8(row.Caption));
    EXPECT_EQ(action->statusTip(), QString::fromUtf8(row.Hint));
    EXPECT_EQ(MenuOf(action), row.Menu);
    EXPECT_EQ(action->isCheckable(), row.Checkable);
    EXPECT_EQ(action->isChecked(), row.Checked);
  }
}

TEST_F(MainFormDesignTest, MenuBarHasItsMenusInOrder) {
  QStringList captions;
  // Top-level captions are read from the menu bar's actions in their order, so both the texts and
  // their order are checked.
  for (QAction* action : window.menuBar()->actions()) captions << action->text();
  EXPECT_EQ(captions, QStringList({"文書(&F)", "設定(&C)", "効果(&E)", "値(&V)", "雛型(&S)", "情報(&H)"}));
  // The sample menu is created empty; nothing in the design fills it.
  EXPECT_TRUE(design.SampleMenu->actions().isEmpty());
  QStringList settingsSubmenus;
  // Each settings submenu is reached by its own object name through its header action. Headers
  // carry no hint, and each caption is matched against the expected caption at the same position.
  for (const char* name : {"OutputMenu", "CompressionMenu", "N10", "N11"}) {
    QAction* header = FindMenu(window, name);
    ASSERT_NE(header, nullptr) << name;
    EXPECT_TRUE(header->statusTip().isEmpty()) << name;
    settingsSubmenus << header->text();
  }
  EXPECT_EQ(settingsSubmenus, QStringList({"出力(&O)", "圧縮(&C)", "拡大(&E)", "縮小(&D)"}));
}

TEST_F(MainFormDesignTest, OnlyOpenAndSaveHaveShortcuts) {
  // findChildren searches recursively under the window. Only the open and save items may carry
  // shortcuts, Ctrl+O and Ctrl+S; every other action must have none.
  for (QAction* action : window.findChildren<QAction*>()) {
    const QString name = action->objectName();
    SCOPED_TRACE(name.toStdString());
    if (name == "OpenMenu")
      EXPECT_EQ(action->shortcut(), QKeySequence("Ctrl+O"));
    else if (name == "SaveMenu")
      EXPECT_EQ(action->shortcut(), QKeySequence("Ctrl+S"));
    else
      EXPECT_TRUE(action->shortcut().isEmpty());
  }
}

TEST_F(MainFormDesignTest, LMapItemsAreHiddenByTheDesign) {
  // Both LMap items exist but are hidden by the design; the binding test shows the form making
  // them visible.
  EXPECT_FALSE(FindMenu(window, "LMapMenu")->isVisible());
  EXPECT_FALSE(FindMenu(window, "LMapValueMenu")->isVisible());
}

// A click on the checked radio item leaves its group without a checked item; a click on
// another moves the check; the linear-light item is no radio item.
TEST_F(MainFormDesignTest, RadioGroupsAllowNoneChecked) {
  // Reduce2 is checked by the design, so triggering it unchecks it and leaves the reduce group
  // with nothing checked.
  design.ReduceMenus[1]->trigger();
  for (QAction* item : design.ReduceMenus) EXPECT_FALSE(item->isChecked());
  EXPECT_TRUE(FindMenu(window, "LinearizedReductionMenu")->isChecked());
  // The design checks the fourth enlarge item (index 3); triggering the first moves the check to
  // it.
  design.EnlargeMenus[0]->trigger();
  EXPECT_TRUE(design.EnlargeMenus[0]->isChecked());
  EXPECT_FALSE(design.EnlargeMenus[3]->isChecked());
  // Unchecking the linear item leaves the reduce group as it was, with nothing checked.
  FindMenu(window, "LinearizedReductionMenu")->trigger();
  EXPECT_FALSE(FindMenu(window, "LinearizedReductionMenu")->isChecked());
  EXPECT_FALSE(design.ReduceMenus[1]->isChecked());
}

// Expected geometry for one named widget. QWidget::geometry is relative to the parent, so controls
// inside a group box carry offsets from that box.
struct TControlRow {
  int Line;
  const char* Name;
  QRect Geometry;
};

TEST_F(MainFormDesignTest, ControlsStandAtTheirPlaces) {
  const TControlRow rows[] = {
      {__LINE__, "SizeGroupBox", {8, 2, 205, 95}},      {__LINE__, "WidthEdit", {44, 16, 100, 24}},
      {__LINE__, "HeightEdit", {44, 44, 100, 24}},       {__LINE__, "RatioKeepCheckBox", {8, 70, 139, 17}},
      {__LINE__, "FilePatternGroupBox", {8, 104, 205, 47}}, {__LINE__, "FilePatternEdit", {9, 17, 186, 24}},
      {__LINE__, "SizeRadioGroup", {222, 2, 168, 45}},   {__LINE__, "CondGroupBox", {222, 52, 168, 45}},
      {__LINE__, "CondComboBox", {8, 16, 153, 24}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.Line << " " << row.Name);
    // The widget is found by object name anywhere under the window; ASSERT_NE ends the test before
    // a missing one is dereferenced.
    auto* widget = window.findChild<QWidget*>(row.Name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), row.Geometry);
  }
  // Only the position of the HTML check box is fixed; its size is not checked.
  EXPECT_EQ(window.findChild<QWidget*>("HTMLCheckBox")->pos(), QPoint(222, 108));
}

TEST_F(MainFormDesignTest, ControlsCarryTheirDesignState) {
  // These are the design's texts and initial states before any settings apply: 100 and percent in
  // both size edits, keep-ratio checked, the relative button (id 1) checked, HTML off and an empty
  // status bar.
  EXPECT_EQ(window.windowTitle(), "Velm -Kestrune-");
  EXPECT_EQ(design.SizeGroupBox->title(), "大きさ");
  EXPECT_EQ(design.WidthEdit->text(), "100");
  EXPECT_EQ(design.HeightEdit->text(), "100");
  EXPECT_EQ(design.UnitLabel1->text(), "%");
  EXPECT_EQ(design.UnitLabel2->text(), "%");
  EXPECT_EQ(design.RatioKeepCheckBox->text(), "縦横比を維持する");
  EXPECT_TRUE(design.RatioKeepCheckBox->isChecked());
  EXPECT_EQ(design.FilePatternGroupBox->title(), "ファイル名の生成規則");
  EXPECT_EQ(design.FilePatternEdit->text(), "%p\\%n_s.bmp");
  EXPECT_EQ(design.SizeRadioGroup->title(), "大きさの指定");
  EXPECT_EQ(design.SizeRadioButtons->button(0)->text(), "絶対指定");
  EXPECT_EQ(design.SizeRadioButtons->button(1)->text(), "相対指定");
  EXPECT_EQ(design.SizeRadioButtons->checkedId(), 1);
  EXPECT_EQ(design.CondGroupBox->title(), "条件");
  QStringList items;
  // Items are read by index, so both the six captions and their order are checked. The ratio-base
  // binding depends on that order: index 4 maps to rbMax.
  for (int i = 0; i < design.CondComboBox->count(); ++i) items << design.CondComboBox->itemText(i);
  EXPECT_EQ(items, QStringList({"幅基準", "高さ基準", "長辺基準", "短辺基準", "最大", "最小"}));
  // The design leaves the combo with no current item (-1); the bound form shows index 1, taken
  // from the settings.
  EXPECT_EQ(design.CondComboBox->currentIndex(), -1);
  EXPECT_EQ(design.HTMLCheckBox->text(), "HTMLを出力する");
  EXPECT_FALSE(design.HTMLCheckBox->isChecked());
  EXPECT_TRUE(design.StatusBar->currentMessage().isEmpty());
  EXPECT_EQ(window.findChild<QLabel*>("Label1")->text(), "幅");
  EXPECT_EQ(window.findChild<QLabel*>("Label2")->text(), "高さ");
}

TEST_F(MainFormDesignTest, ClientAreaIsFixedAt396By183WithoutMaximise) {
  // After show, the central widget's width must equal ClientWidth, and its height plus the status
  // bar's height must equal ClientHeight. Equal minimum and maximum sizes fix the window size. The
  // flags drop the maximise button and keep stay-on-top.
  window.show();
  EXPECT_EQ(window.centralWidget()->width() , ClientWidth);
  EXPECT_EQ(window.centralWidget()->height() + design.StatusBar->height(), ClientHeight);
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
}

}  // namespace
}  // namespace kestrune
