// The window's side of the settings: controls and menu items show the settings object, and
// what the user changes goes into it at once. A write that changes nothing notifies no one,
// so showing a value back ends there.
#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>

#include "app/MainForm.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

// Each row ties a menu name to its setting id and to getter and setter member pointers.
// BindCheckItems uses Set on a click, and ShowSetting uses Get when that id is notified, so a new
// check item needs only a row here.
struct TCheckItem {
  const char* Menu;
  TSettingId Id;
  bool (TSettings::*Get)() const;
  void (TSettings::*Set)(bool);
};

// The check items whose click only inverts their mark.
const TCheckItem CheckItems[] = {
    {"AutoIndexedMenu", TSettingId::AutoIndexed, &TSettings::AutoIndexed, &TSettings::SetAutoIndexed},
    {"ExifAutoRotateMenu", TSettingId::AutoRotate, &TSettings::AutoRotate, &TSettings::SetAutoRotate},
    {"NonMagnifyMenu", TSettingId::NonMagnify, &TSettings::NonMagnify, &TSettings::SetNonMagnify},
    {"AvoidCollisionMenu", TSettingId::AvoidCollision, &TSettings::AvoidCollision, &TSettings::SetAvoidCollision},
    {"CopyTimeStampMenu", TSettingId::TimeStampCopy, &TSettings::TimeStampCopy, &TSettings::SetTimeStampCopy},
    {"HTMLReversePlaceMenu", TSettingId::HTMLReversePlace, &TSettings::HTMLReversePlace,
     &TSettings::SetHTMLReversePlace},
    {"ProgressiveJpegMenu", TSettingId::ProgressiveJpeg, &TSettings::ProgressiveJpeg, &TSettings::SetProgressiveJpeg},
    {"LinearizedReductionMenu", TSettingId::LinearizedReduction, &TSettings::LinearizedReduction,
     &TSettings::SetLinearizedReduction},
    {"OpenFolderMenu", TSettingId::OpenFolder, &TSettings::OpenFolder, &TSettings::SetOpenFolder},
    {"IncludeSubDirMenu", TSettingId::IncludeSubDir, &TSettings::IncludeSubDir, &TSettings::SetIncludeSubDir},
    {"FileListSortMenu", TSettingId::SortFileList, &TSettings::SortFileList, &TSettings::SetSortFileList},
    {"WhiteFilterMenu", TSettingId::DoWhite, &TSettings::DoWhite, &TSettings::SetDoWhite},
    {"TrimMenu", TSettingId::DoTrim, &TSettings::DoTrim, &TSettings::SetDoTrim},
    {"TurnOverMenu", TSettingId::DoTurnOver, &TSettings::DoTurnOver, &TSettings::SetDoTurnOver},
    {"RotateMenu", TSettingId::DoRotate, &TSettings::DoRotate, &TSettings::SetDoRotate},
    {"GammaFixMenu", TSettingId::DoGammaFix, &TSettings::DoGammaFix, &TSettings::SetDoGammaFix},
    {"NormalizeMenu", TSettingId::DoNormalize, &TSettings::DoNormalize, &TSettings::SetDoNormalize},
    {"LumaFixMenu", TSettingId::DoLumaFix, &TSettings::DoLumaFix, &TSettings::SetDoLumaFix},
    {"ContrastFixMenu", TSettingId::DoContrastFix, &TSettings::DoContrastFix, &TSettings::SetDoContrastFix},
    {"CleanEffectMenu", TSettingId::DoClean, &TSettings::DoClean, &TSettings::SetDoClean},
    {"SharpEffectMenu", TSettingId::DoSharpen, &TSettings::DoSharpen, &TSettings::SetDoSharpen},
    {"GrayscaleMenu", TSettingId::DoGrayscale, &TSettings::DoGrayscale, &TSettings::SetDoGrayscale},
    {"LMapMenu", TSettingId::DoLMap, &TSettings::DoLMap, &TSettings::SetDoLMap},
};

QString Text(const std::string& value) { return QString::fromStdString(value); }

// Writes only a different text, so showing back a value the user has just typed leaves the edit as
// it is.
void ShowText(QLineEdit* edit, const std::string& value) {
  const QString text = Text(value);
  if (edit->text() != text) edit->setText(text);
}

// The number of the checked item of a radio group, 1 to 5, or 0 for none.
int32_t CheckedItem(const std::array<QAction*, 5>& items) {
  // The first checked item wins: with the third checked the result is 3.
  for (int i = 0; i < 5; ++i)
    if (items[i]->isChecked()) return i + 1;
  return 0;
}

// An item of 0, or one outside 1 to 5, leaves every entry unchecked.
void ShowCheckedItem(const std::array<QAction*, 5>& items, int32_t item) {
  for (int i = 0; i < 5; ++i) items[i]->setChecked(i + 1 == item);
}

}  // namespace

void TMainForm::BindCheckItems() {
  // The lambda holds a reference into the static table, which outlives the window. The checked
  // argument is the action's new state after Qt has toggled it.
  for (const TCheckItem& item : CheckItems)
    connect(FindMenu(*this, item.Menu), &QAction::triggered, this,
            [this, &item](bool checked) { Guard([&] { (Settings().*item.Set)(checked); }); });
  connect(FindMenu(*this, "OnTopMenu"), &QAction::triggered, this,
          [this](bool checked) { Guard([&] { Settings().SetStayOnTop(checked); }); });
  // The idle setting is inverted, not set from the click; the menu mark follows when ShowSetting
  // is notified.
  connect(FindMenu(*this, "IdleModeMenu"), &QAction::triggered, this,
          [this] { Guard([&] { Settings().ToggleIdleMode(); }); });
  for (const auto* group : {&design_.EnlargeMenus, &design_.ReduceMenus}) {
    const bool enlarge = group == &design_.EnlargeMenus;
    // Every item of a group reports whichever item of the group is checked once the click has been
    // handled, not its own position.
    for (QAction* item : *group)
      connect(item, &QAction::triggered, this, [this, group, enlarge] {
        Guard([&] {
          if (enlarge)
            Settings().SetEnlargeItem(CheckedItem(*group));
          else
            Settings().SetReduceItem(CheckedItem(*group));
        });
      });
  }
}

void TMainForm::BindControls() {
  connect(design_.SizeRadioButtons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    // idToggled fires for the button losing its check as well as the one gaining it; acting only
    // on the checked one writes the setting once per switch. Id 0 means absolute and any other id
    // relative.
    if (checked) Guard([&] { Settings().SetValueType(id == 0 ? vtAbsolute : vtRelative); });
  });
  connect(design_.RatioKeepCheckBox, &QCheckBox::toggled, this,
          [this](bool checked) { Guard([&] { Settings().SetKeepRatio(checked); }); });
  connect(design_.WidthEdit, &QLineEdit::textChanged, this,
          [this](const QString& text) { Guard([&] { Settings().SetWidthText(text.toStdString()); }); });
  connect(design_.HeightEdit, &QLineEdit::textChanged, this,
          [this](const QString& text) { Guard([&] { Settings().SetHeightText(text.toStdString()); }); });
  // The field shows a readable form of the pattern, which differs from its bytes where they
  // are no UTF-8 (names written on the other system); only a different text is an edit.
  connect(design_.FilePatternEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text != Text(Settings().FilePattern())) Guard([&] { Settings().SetFilePattern(text.toStdString()); });
  });
  connect(design_.CondComboBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The combo reports -1 when it has no current item; that is not written.
    if (index >= 0) Guard([&] { Settings().SetRatioBase(index); });
  });
  connect(design_.HTMLCheckBox, &QCheckBox::toggled, this,
          [this](bool checked) { Guard([&] { Settings().SetHTMLGenerate(checked); }); });
  BindCheckItems();
  // The observer is registered after every handler is connected. The first writes it reports then
  // reach controls that already send their own changes back.
  settings_->AddObserver([this](TSettingId id) { ShowSetting(id); });
}

void TMainForm::ShowSetting(TSettingId id) {
  TSettings& s = Settings();
  // Ids of check items are handled here; the switch below passes them through its default case.
  for (const TCheckItem& item : CheckItems)
    if (item.Id == id) FindMenu(*this, item.Menu)->setChecked((s.*item.Get)());
  switch (id) {
    case TSettingId::StayOnTop:
      FindMenu(*this, "OnTopMenu")->setChecked(s.StayOnTop());
      break;
    case TSettingId::IdleMode:
      FindMenu(*this, "IdleModeMenu")->setChecked(s.IdleMode());
      break;
    case TSettingId::ValueType: {
      const bool absolute = s.ValueType() == vtAbsolute;
      // Button 0 is absolute and button 1 relative, the same mapping BindControls uses for writes.
      design_.SizeRadioButtons->button(absolute ? 0 : 1)->setChecked(true);
      ShowSizeUnit(design_, absolute ? QString::fromUtf8("ピクセル") : QString("%"));
      break;
    }
    case TSettingId::KeepRatio:
      design_.RatioKeepCheckBox->setChecked(s.KeepRatio());
      break;
    case TSettingId::WidthValue:
      ShowText(design_.WidthEdit, s.WidthText());
      break;
    case TSettingId::HeightValue:
      ShowText(design_.HeightEdit, s.HeightText());
      break;
    case TSettingId::FilePattern:
      ShowText(design_.FilePatternEdit, s.FilePattern());
      break;
    case TSettingId::StatusView:
      // Showing only a different text leaves an unchanged message where it is.
      if (design_.StatusBar->currentMessage() != Text(s.StatusView())) design_.StatusBar->showMessage(Text(s.StatusView()));
      break;
    case TSettingId::RatioBase:
      design_.CondComboBox->setCurrentIndex(s.RatioBase());
      break;
    case TSettingId::Method:
      // One id covers both methods, so both radio groups are refreshed together.
      ShowCheckedItem(design_.EnlargeMenus, s.EnlargeItem());
      ShowCheckedItem(design_.ReduceMenus, s.ReduceItem());
      break;
    case TSettingId::HTMLGenerate:
      design_.HTMLCheckBox->setChecked(s.HTMLGenerate());
      break;
    case TSettingId::ConditionControl:
      design_.CondComboBox->setEnabled(s.ConditionControlEnabled());
      break;
    default:
      break;
  }
}

// The settings object starts from the same defaults as the design, save the ratio base,
// which creation selects; show them all once so the two agree from the start.
void TMainForm::ShowAllSettings() {
  // Walks every integer from 0 up to ConditionControl as an id; an id numbered after
  // ConditionControl is not shown here.
  for (int id = 0; id <= static_cast<int>(TSettingId::ConditionControl); ++id) ShowSetting(static_cast<TSettingId>(id));
}

QString TMainForm::StatusView() const { return Text(settings_->StatusView()); }

void TMainForm::SetStatusView(const std::string& text) { settings_->SetStatusView(text); }

void TMainForm::ApplyStayOnTop(bool onTop) { SetStayOnTopStyle(onTop); }

// In device pixels: the size fields count the pixels of pictures, not scaled screen units.
int32_t TMainForm::ScreenWidth() const {
  // Example: a 1920-unit-wide screen at ratio 1.5 gives 2880; with no screen the result is 0.
  return screen() ? qRound(screen()->geometry().width() * screen()->devicePixelRatio()) : 0;
}
int32_t TMainForm::ScreenHeight() const {
  return screen() ? qRound(screen()->geometry().height() * screen()->devicePixelRatio()) : 0;
}
// The frame includes the title bar. For a top-level window, move() places that same outer corner,
// so reading a position and writing it back leaves the window where it was.
int32_t TMainForm::WindowTop() const { return frameGeometry().top(); }
int32_t TMainForm::WindowLeft() const { return frameGeometry().left(); }
// Changes one coordinate and keeps the current other one.
void TMainForm::SetWindowTop(int32_t top) { move(frameGeometry().left(), top); }
void TMainForm::SetWindowLeft(int32_t left) { move(left, frameGeometry().top()); }

// With keepPriority_ set the request is dropped; otherwise the ISettingsHost implementation
// carries it out.
void TMainForm::SetProcessPriorityIdle(bool idle) {
  if (!keepPriority_) ISettingsHost::SetProcessPriorityIdle(idle);
}

// The switch and its value item are shown or hidden together.
void TMainForm::SetLMapEntriesVisible(bool visible) {
  FindMenu(*this, "LMapMenu")->setVisible(visible);
  FindMenu(*this, "LMapValueMenu")->setVisible(visible);
}

}  // namespace kestrune
