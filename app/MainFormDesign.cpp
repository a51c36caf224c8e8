/*
 * Builds the main window's fixed-size form and its whole menu bar, then returns pointers to the
 * widgets and actions that later code binds. CreateMainFormDesign sets the window's flags and
 * font, and places each group on a fixed client widget at absolute pixel positions. The menus come
 * from MenuBarDesign through a recursive walk that consumes rows up to each End. The enlarge,
 * reduce and sample entries are then looked up by object name, because each named row gives its
 * action that name. ShowSizeUnit re-places the unit labels after their text changes.
 */
#include "app/MainFormDesign.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QRadioButton>
#include <QStatusBar>
#include <algorithm>
#include <utility>

namespace kestrune {
namespace {

// Left edge of both unit labels, and the furthest right that ShowSizeUnit will put them.
constexpr int UnitLeft = 153;

// Check and Checked differ only in starting state, as do Radio and RadioChecked. Submenu opens a
// nested menu, and End closes the innermost open one.
enum class TItemKind { Command, Check, Checked, Radio, RadioChecked, Separator, Submenu, End };

// Name becomes the object name of the row's action (and of a submenu's QMenu). Separator and End
// rows leave every field empty.
struct TMenuItemDesign {
  const char* Name;
  const char* Caption;
  const char* Hint;
  TItemKind Kind;
};

using K = TItemKind;

// The menu bar in display order; a Submenu row opens a menu that runs to its End row.
constexpr TMenuItemDesign MenuBarDesign[] = {
    {"FileMenu", "文書(&F)", "", K::Submenu},
    {"OpenMenu", "設定の読込(&O)...", "設定を外部ファイルから読み込みます", K::Command},
    {"SaveMenu", "設定の保存(&S)...", "設定を外部ファイルに保存します", K::Command},
    {"", "", "", K::Separator},
    {"ClipBoardMenu", "貼り付け(&P)", "入力としてクリップボードにある画像を使用します", K::Command},
    {"", "", "", K::Separator},
    {"ExitMenu", "終了(&X)", "Velmを終了します", K::Command},
    {"", "", "", K::End},

    {"SettingMenu", "設定(&C)", "", K::Submenu},
    {"OutputMenu", "出力(&O)", "", K::Submenu},
    {"AutoIndexedMenu", "インデックスカラーで出力する(&A)", "256色未満の場合にインデックスカラーで出力します", K::Check},
    {"ExifAutoRotateMenu", "自動回転(&R)", "Exif 情報を取得して自動で回転をします", K::Check},
    {"NonMagnifyMenu", "拡大しない(&N)", "指定サイズより入力画像が小さい場合にサイズ変更を行いません", K::Check},
    {"", "", "", K::Separator},
    {"AvoidCollisionMenu", "ファイル名の衝突を避ける(&N)", "ファイルを上書きしないようにします", K::Checked},
    {"CopyTimeStampMenu", "更新日時を写す(&T)", "生成されるファイルに更新日時を複写します", K::Check},
    {"HTMLReversePlaceMenu", "出力側に HTML を出力する(&A)", "入力画像側ではなく、出力画像側に HTML を出力します", K::Check},
    {"", "", "", K::End},
    {"CompressionMenu", "圧縮(&C)", "", K::Submenu},
    {"JpegQualityMenu", "JPEG 画質(&J)...", "JPEG 出力時の画質を設定します", K::Command},
    {"ProgressiveJpegMenu", "プログレッシブ JPEG 出力(&P)", "JPEG 出力をプログレッシブ JPEG にします", K::Checked},
    {"", "", "", K::Separator},
    {"PngCompressMenu", "PNG 圧縮率(&C)...", "PNGの圧縮率を設定します", K::Command},
    {"", "", "", K::End},
    {"N10", "拡大(&E)", "", K::Submenu},
    {"Enlarge1Menu", "最近傍補間(&N)", "拡大アルゴリズムを最近傍補間に設定します", K::Radio},
    {"Enlarge2Menu", "線形補間(&L)", "拡大アルゴリズムを線形補間に設定します", K::Radio},
    {"Enlarge3Menu", "2-lobed Lanczos-windowed sinc 補間(&2)", "拡大アルゴリズムを 2-lobed Lanczos-windowed sinc 補間に設定します", K::Radio},
    {"Enlarge4Menu", "3-lobed Lanczos-windowed sinc 補間(&3)", "拡大アルゴリズムを 3-lobed Lanczos-windowed sinc 補間に設定します", K::RadioChecked},
    {"Enlarge5Menu", "4-lobed Lanczos-windowed sinc 補間(&4)", "拡大アルゴリズムを 4-lobed Lanczos-windowed sinc 補間に設定します", K::Radio},
    {"", "", "", K::End},
    {"N11", "縮小(&D)", "", K::Submenu},
    {"Reduce1Menu", "最近傍補間(&N)", "縮小アルゴリズムを最近傍補間に設定します", K::Radio},
    {"Reduce2Menu", "平均画素法(&A)", "縮小アルゴリズムを平均画素法に設定します", K::RadioChecked},
    {"Reduce3Menu", "2-lobed Lanczos-windowed sinc 補間(&2)", "縮小アルゴリズムを 2-lobed Lanczos-windowed sinc 補間に設定します", K::Radio},
    {"Reduce4Menu", "3-lobed Lanczos-windowed sinc 補間(&3)", "縮小アルゴリズムを 3-lobed Lanczos-windowed sinc 補間に設定します", K::Radio},
    {"Reduce5Menu", "4-lobed Lanczos-windowed sinc 補間(&4)", "縮小アルゴリズムを 4-lobed Lanczos-windowed sinc 補間に設定します", K::Radio},
    {"", "", "", K::Separator},
    {"LinearizedReductionMenu", "画素を線形値に変換して処理する", "", K::Checked},
    {"", "", "", K::End},
    {"", "", "", K::Separator},
    {"OnTopMenu", "手前に表示(&T)", "常に最前面に表示されるようにします", K::Checked},
    {"IdleModeMenu", "CPU が暇なときに処理する(&I)", "他のアプリケーションの邪魔にならないよう動作します", K::Checked},
    {"OpenFolderMenu", "処理後にフォルダを開く(&A)", "処理後に該当のフォルダを開きます", K::Check},
    {"", "", "", K::Separator},
    {"IncludeSubDirMenu", "サブディレクトリも処理する(&R)", "ディレクトリを指定したときに、サブディレクトリも処理の対象とします", K::Check},
    {"FileListSortMenu", "入力ファイル群を整列する(&S)", "入力ファイル群をファイルパスで昇順整列します", K::Check},
    {"", "", "", K::End},

    {"EffectMenu", "効果(&E)", "", K::Submenu},
    {"WhiteFilterMenu", "白色化(&W)", "指定輝度以上の画素を白色化します", K::Check},
    {"TrimMenu", "切り抜き(&T)", "画像を切り抜きます", K::Check},
    {"TurnOverMenu", "反転(&F)", "画像を反転します", K::Check},
    {"RotateMenu", "回転(&R)", "画像を回転します", K::Check},
    {"GammaFixMenu", "ガンマ補正(&G)", "ガンマ補正を行います", K::Check},
    {"NormalizeMenu", "正規化(&N)", "正規化を行います", K::Check},
    {"LumaFixMenu", "輝度補正(&L)", "輝度補正を行います", K::Check},
    {"ContrastFixMenu", "コントラスト補正(&C)", "コントラスト補正を行います", K::Check},
    {"CleanEffectMenu", "ノイズ除去(&A)", "ノイズ除去を行います", K::Check},
    {"SharpEffectMenu", "輪郭強調(&S)", "輪郭強調を行います", K::Check},
    {"GrayscaleMenu", "白黒化(&M)", "白黒画像への変換を行います", K::Check},
    {"LMapMenu", "LMap", "", K::Check},
    {"", "", "", K::End},

    {"ValueMenu", "値(&V)", "", K::Submenu},
    {"WhiteValueMenu", "白色化閾値(&W)...", "白色化の閾値を設定します", K::Command},
    {"TrimValueMenu", "切り抜き範囲(&T)...", "切り抜き範囲を設定します", K::Command},
    {"RotateAngleMenu", "回転角度(&R)...", "回転角度を設定します", K::Command},
    {"GammaValueMenu", "ガンマ比(&G)...", "ガンマ比を設定します", K::Command},
    {"NormalizeRangeMenu", "正規化範囲(&N)...", "正規化範囲を設定します", K::Command},
    {"LumaRangeMenu", "輝度範囲(&L)...", "輝度範囲を設定します", K::Command},
    {"ContrastValueMenu", "コントラスト比(&C)...", "コントラスト比を設定します", K::Command},
    {"CleanValueMenu", "ノイズ除去度(&A)...", "ノイズ除去の強さを設定します", K::Command},
    {"SharpValueMenu", "輪郭強調度(&S)...", "輪郭強調の強さを設定します", K::Command},
    {"GrayscaleMethodMenu", "白黒化法(&M)...", "輝度の計算式を設定します", K::Command},
    {"LMapValueMenu", "LMap", "", K::Command},
    {"", "", "", K::End},

    {"SampleMenu", "雛型(&S)", "", K::Submenu},
    {"", "", "", K::End},

    {"HelpMenu", "情報(&H)", "", K::Submenu},
    {"AboutMenu", "Velmについて(&A)...", "バージョン情報等を表示します", K::Command},
    {"ShowHelpMenu", "ヘルプ(&H)", "ヘルプファイルを表示します", K::Command},
    {"", "", "", K::Separator},
    {"GoWebMenu", "作者のページを開く(&W)", "作者のウェブページを開きます", K::Command},
    {"GoGitHubMenu", "ソースコードのページを開く", "ソースコードのウェブページを開きます", K::Command},
    {"GoGitHubIssuesMenu", "不具合・要望管理のページを開く", "不具合・要望管理のウェブページを開きます", K::Command},
    {"SendMailMenu", "作者にメールを出す(&M)", "作者にメールを出します", K::Command},
    {"", "", "", K::End},
};

// A standard shortcut for a named action, applied only after the whole menu bar exists.
struct TShortcutDesign {
  const char* Name;
  QKeySequence::StandardKey Key;
};
// FindMenu's result is used here without a null check, so each Name must be a row in
// MenuBarDesign.
constexpr TShortcutDesign ShortcutDesign[] = {{"OpenMenu", QKeySequence::Open}, {"SaveMenu", QKeySequence::Save}};

// Items hidden by the design; a settings file shows them.
constexpr const char* HiddenItems[] = {"LMapMenu", "LMapValueMenu"};

// Only Command, Check, Checked, Radio and RadioChecked rows reach this; Separator, Submenu and End
// are handled by BuildMenu.
QAction* AddItem(QMenu& menu, const TMenuItemDesign& item) {
  auto* action = menu.addAction(QString::fromUtf8(item.Caption));
  action->setObjectName(item.Name);
  action->setStatusTip(QString::fromUtf8(item.Hint));
  // Radio rows are checkable too, which QActionGroup needs for its exclusion.
  const bool check = item.Kind != K::Command;
  action->setCheckable(check);
  action->setChecked(item.Kind == K::Checked || item.Kind == K::RadioChecked);
  return action;
}

// A submenu's radio items form one group in which a click on the checked item unchecks it.
void BuildMenu(QMenu& menu, const TMenuItemDesign*& item) {
  // The group is made on the first radio row and parented to this menu. A submenu without radios
  // gets none, and a nested submenu's radios form their own group in the recursive call.
  QActionGroup* radios = nullptr;
  // Returns with item on this menu's End row; the caller's ++item steps past it. Every Submenu row
  // needs a matching End, or the walk runs past the table.
  for (; item->Kind != K::End; ++item) {
    switch (item->Kind) {
      case K::Separator:
        menu.addSeparator();
        break;
      case K::Submenu: {
        QMenu* sub = menu.addMenu(QString::fromUtf8(item->Caption));
        sub->setObjectName(item->Name);
        // Naming both the QMenu and its menu action lets findChild<QMenu*> and FindMenu each find
        // it by the same name.
        sub->menuAction()->setObjectName(item->Name);
        // Skips the Submenu row itself; the recursion leaves item on the nested End, which the for
        // loop then steps past.
        ++item;
        BuildMenu(*sub, item);
        break;
      }
      case K::Radio:
      case K::RadioChecked: {
        if (!radios) {
          radios = new QActionGroup(&menu);
          radios->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        }
        radios->addAction(AddItem(menu, *item));
        break;
      }
      // Command, Check and Checked rows; End never gets here because the loop condition stops on
      // it.
      default:
        AddItem(menu, *item);
    }
  }
}

// Every top-level row is taken as a menu header whatever its Kind. After FileMenu's End, ++item
// lands on SettingMenu, and so on until the last End.
void BuildMenuBar(QMainWindow& window) {
  QMenuBar* bar = window.menuBar();
  bar->setObjectName("MainMenu");
  // The table ends on an End row, so the final ++item makes item equal std::end and the loop
  // stops.
  for (const TMenuItemDesign* item = MenuBarDesign; item != std::end(MenuBarDesign); ++item) {
    QMenu* menu = bar->addMenu(QString::fromUtf8(item->Caption));
    menu->setObjectName(item->Name);
    menu->menuAction()->setObjectName(item->Name);
    ++item;
    BuildMenu(*menu, item);
  }
  // Shortcuts and hiding run only after every menu is built, since FindMenu searches the window's
  // children.
  for (const auto& shortcut : ShortcutDesign) FindMenu(window, shortcut.Name)->setShortcut(shortcut.Key);
  for (const char* name : HiddenItems) FindMenu(window, name)->setVisible(false);
}

// With no width, the widget takes its content size at (left, top); otherwise it gets the exact
// geometry, and height counts only then.
template <class T>
T* Place(T* widget, const char* name, int left, int top, int width = -1, int height = -1) {
  widget->setObjectName(name);
  if (width < 0) {
    widget->adjustSize();
    widget->move(left, top);
  } else {
    widget->setGeometry(left, top, width, height);
  }
  return widget;
}

QLabel* AddLabel(QWidget* parent, const char* name, const char* text, int left, int top) {
  return Place(new QLabel(QString::fromUtf8(text), parent), name, left, top);
}

QLineEdit* AddEdit(QWidget* parent, const char* name, const char* text, int left, int top, int width) {
  // Every edit is 24 pixels high; only its width varies.
  return Place(new QLineEdit(QString::fromUtf8(text), parent), name, left, top, width, 24);
}

QGroupBox* AddGroup(QWidget* parent, const char* name, const char* title, int left, int top, int width,
                    int height) {
  return Place(new QGroupBox(QString::fromUtf8(title), parent), name, left, top, width, height);
}

// Children are placed in the group's coordinates. The fields start at "100" with a "%" unit, in
// line with the relative radio (id 1) that BuildRightColumn checks.
void BuildSizeGroup(QWidget* client, TMainFormDesign& design) {
  design.SizeGroupBox = AddGroup(client, "SizeGroupBox", "大きさ", 8, 2, 205, 95);
  QWidget* box = design.SizeGroupBox;
  AddLabel(box, "Label1", "幅", 10, 20);
  design.WidthEdit = AddEdit(box, "WidthEdit", "100", 44, 16, 100);
  design.UnitLabel1 = AddLabel(box, "UnitLabel1", "%", UnitLeft, 20);
  AddLabel(box, "Label2", "高さ", 10, 47);
  design.HeightEdit = AddEdit(box, "HeightEdit", "100", 44, 44, 100);
  design.UnitLabel2 = AddLabel(box, "UnitLabel2", "%", UnitLeft, 48);
  design.RatioKeepCheckBox =
      Place(new QCheckBox(QString::fromUtf8("縦横比を維持する"), box), "RatioKeepCheckBox", 8, 70, 139, 17);
  design.RatioKeepCheckBox->setChecked(true);
}

void BuildRightColumn(QWidget* client, TMainFormDesign& design) {
  design.SizeRadioGroup = AddGroup(client, "SizeRadioGroup", "大きさの指定", 222, 2, 168, 45);
  // Each button's id equals its index in items, so id 0 is the first caption and id 1 the second.
  design.SizeRadioButtons = new QButtonGroup(design.SizeRadioGroup);
  const char* items[] = {"絶対指定", "相対指定"};
  for (int i = 0; i < 2; ++i) {
    auto* button = new QRadioButton(QString::fromUtf8(items[i]), design.SizeRadioGroup);
    // Buttons sit at x = 8 and x = 88, each 78 pixels wide.
    Place(button, i == 0 ? "SizeRadioItem0" : "SizeRadioItem1", 8 + i * 80, 18, 78, 20);
    design.SizeRadioButtons->addButton(button, i);
  }
  design.SizeRadioButtons->button(1)->setChecked(true);

  design.CondGroupBox = AddGroup(client, "CondGroupBox", "条件", 222, 52, 168, 45);
  design.CondComboBox = Place(new QComboBox(design.CondGroupBox), "CondComboBox", 8, 16, 153, 24);
  for (const char* item : {"幅基準", "高さ基準", "長辺基準", "短辺基準", "最大", "最小"})
    design.CondComboBox->addItem(QString::fromUtf8(item));
  // Index -1 leaves no condition selected, so the box shows empty until one is set.
  design.CondComboBox->setCurrentIndex(-1);

  design.HTMLCheckBox =
      Place(new QCheckBox(QString::fromUtf8("HTMLを出力する"), client), "HTMLCheckBox", 222, 108, 160, 17);
}

}  // namespace

// Matches any QAction below the window, including a submenu's menu action, and returns the first
// one found.
QAction* FindMenu(const QMainWindow& window, const char* name) { return window.findChild<QAction*>(name); }

// A unit wider than the room behind its field (a font whose "ピクセル" is wide) moves
// towards the field rather than over the group's border.
void ShowSizeUnit(const TMainFormDesign& design, const QString& unit) {
  // Pixels kept between a field's right edge and its unit.
  constexpr int gap = 3;
  const int right = design.SizeGroupBox->contentsRect().right();
  for (auto [label, edit] : {std::pair(design.UnitLabel1, design.WidthEdit), std::pair(design.UnitLabel2, design.HeightEdit)}) {
    label->setText(unit);
    label->adjustSize();
    // The field gap wins over the border. With a field ending at 143, the least left is 147; if
    // the border allowed only 141, the label still goes to 147. Otherwise the label stays at 153
    // or moves left so its right edge meets the group's contents.
    const int left = std::max(edit->geometry().right() + 1 + gap, std::min(UnitLeft, right + 1 - label->width()));
    label->move(left, label->y());
  }
}

// The order matters: widgets first, then menus, then the lookups that need the built menus, and
// finally the fixed size before the move.
TMainFormDesign CreateMainFormDesign(QMainWindow& window) {
  TMainFormDesign design;
  window.setWindowTitle("Velm -Kestrune-");
  // No maximize button. The on-top hint starts set, as does OnTopMenu's Checked row.
  window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  QFont font = window.font();
  // A pixel size keeps the text in scale with the pixel geometry used throughout the design.
  font.setPixelSize(13);
  window.setFont(font);

  auto* client = new QWidget(&window);
  client->setObjectName("ClientArea");
  constexpr int statusHeight = 22;
  // The widgets get 183 - 22 = 161 pixels; the status bar's fixed 22 makes up the rest of
  // ClientHeight.
  client->setFixedSize(ClientWidth, ClientHeight - statusHeight);
  window.setCentralWidget(client);
  BuildSizeGroup(client, design);
  design.FilePatternGroupBox = AddGroup(client, "FilePatternGroupBox", "ファイル名の生成規則", 8, 104, 205, 47);
  design.FilePatternEdit = AddEdit(design.FilePatternGroupBox, "FilePatternEdit", "%p\\%n_s.bmp", 9, 17, 186);
  BuildRightColumn(client, design);

  design.StatusBar = window.statusBar();
  design.StatusBar->setObjectName("StatusBar");
  design.StatusBar->setSizeGripEnabled(false);
  design.StatusBar->setFixedHeight(statusHeight);
  QFont statusFont = font;
  statusFont.setPixelSize(12);
  design.StatusBar->setFont(statusFont);

  BuildMenuBar(window);
  // Found as a QMenu because BuildMenu named the menu itself, not only its action.
  design.SampleMenu = window.findChild<QMenu*>("SampleMenu");
  for (int i = 0; i < 5; ++i) {
    // Slot i holds Enlarge(i+1)Menu. The temporary QByteArray lives until the end of the
    // statement, so constData stays valid through the FindMenu call.
    design.EnlargeMenus[i] = FindMenu(window, QString("Enlarge%1Menu").arg(i + 1).toUtf8().constData());
    design.ReduceMenus[i] = FindMenu(window, QString("Reduce%1Menu").arg(i + 1).toUtf8().constData());
  }
  // Fixes the window to its layout's size hint (menu bar, client and status bar), so it cannot be
  // resized.
  window.layout()->setSizeConstraint(QLayout::SetFixedSize);
  // A size that the first show still changes would have Qt place the client area, not the
  // frame, at the window's position.
  window.adjustSize();
  window.move(20, 20);
  return design;
}

}  // namespace kestrune
