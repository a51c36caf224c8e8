#include <QAction>
#include <QMenu>

#include "app/MainForm.h"
#include "platform/IniFile.h"
#include "settings/PathMacros.h"
#include "settings/Settings.h"
#include "settings/SettingsFile.h"

namespace kestrune {

// Entries sample1, sample2, ... of the map file's section "map", up to the first missing or
// empty one; built once, at start.
void TMainForm::BuildSampleMenu() {
  const TIniFile map(ExpandPathSetting(settings_->MapFile(), programFolder_.toStdString()));
  for (int n = 1;; ++n) {
    const std::string name = map.ReadString("map", "sample" + std::to_string(n), "");
    if (name.empty()) break;
    QAction* item = design_.SampleMenu->addAction(QString::fromStdString(name));
    item->setObjectName(QString("Sample%1Menu").arg(n));
    item->setStatusTip(QString::fromUtf8("雛型から設定情報を取り込みます"));
    connect(item, &QAction::triggered, this, [this, item] { Guard([&] { SampleMenuXClick(*item); }); });
  }
}

// The caption names the file exactly, an "&" included; SampleDirectory is read at each click.
void TMainForm::SampleMenuXClick(const QAction& item) {
  const std::string folder = ExpandPathSetting(settings_->SampleDirectory(), programFolder_.toStdString());
  LoadSettings(*settings_, folder + item.text().toStdString() + ".ini");
}

}  // namespace kestrune
