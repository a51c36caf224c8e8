/*
 * Holds every setting of the main window, with the side effects of its writers. Each writer stores
 * through Store, which notifies the observers only when the value changes. Some writers then call
 * the host or other writers, as the size fields do when the ratio is kept. FHost is never null,
 * because a shared default host stands in when none is given. Snapshot copies the values for
 * reading off the window thread, without host or observers.
 */
#include "settings/Settings.h"

#include <algorithm>

#include "platform/ParallelUtils.h"
#include "platform/Locale.h"
#include "platform/Process.h"
#include "settings/SizeExpression.h"

namespace kestrune {
namespace {

// A default host shared by every settings object given none.
ISettingsHost& NullHost() {
  static ISettingsHost host;
  return host;
}

// A radio item number of the enlarge and reduce groups: 1 to 5, 0 for none.
bool IsRadioItem(int32_t item) { return item >= 1 && item <= 5; }

}  // namespace

void ISettingsHost::SetProcessPriorityIdle(bool idle) { SetIdlePriority(idle); }

TSettings::TSettings(std::string programFolder, ISettingsHost* host)
    : FProgramFolder(std::move(programFolder)), FHost(host != nullptr ? host : &NullHost()) {
  // The built-in values that the window's design does not already carry; the four that go
  // through their writers do so as the program starts.
  SetRatioBase(rbHeight);
  // SetMethod(0) is below 16 and changes nothing, and 80 matches the quality field's default, so
  // neither notifies. SetMaxThreads still reaches SetThreadCount with the unchanged value.
  SetMethod(0);
  SetJpegQuality(80);
  SetMaxThreads(0);
  // Set here rather than as a field default because it needs the program folder.
  FLastDirectory = FProgramFolder + "/samples/";
}

std::unique_ptr<const TSettings> TSettings::Snapshot() const {
  // The private copy constructor copies the observers and the host too; both are reset so that
  // nothing done with the copy calls into window code.
  std::unique_ptr<TSettings> copy(new TSettings(*this));
  copy->FHost = &NullHost();
  copy->FObservers.clear();
  return copy;
}

void TSettings::SetHost(ISettingsHost* host) { FHost = host != nullptr ? host : &NullHost(); }

int32_t TSettings::AddObserver(TSettingsObserver observer) {
  FObservers.emplace_back(FNextObserver, std::move(observer));
  // Handles count up from 1, one per observer added.
  return FNextObserver++;
}

void TSettings::RemoveObserver(int32_t handle) {
  // A handle that is not present removes nothing.
  std::erase_if(FObservers, [handle](const auto& entry) { return entry.first == handle; });
}

void TSettings::Notify(TSettingId id) {
  // A copy, so that an observer may add or remove observers.
  const auto observers = FObservers;
  for (const auto& [handle, observer] : observers) observer(id);
}

void TSettings::SetStayOnTop(bool value) {
  // Returns before notifying, so an observer that mirrors the value back stops the chain here.
  if (value == FStayOnTop) return;
  FStayOnTop = value;
  Notify(TSettingId::StayOnTop);
  // Observers hear of the change before the host applies the window style.
  FHost->ApplyStayOnTop(value);
}

void TSettings::SetValueType(TValueType value) {
  const int32_t index = value == vtAbsolute ? 0 : 1;
  if (index == FSizeIndex) return;
  FSizeIndex = index;
  Notify(TSettingId::ValueType);
  // The radio group's click handler.
  if (index == 0) {
    SetWidthText(std::to_string(FHost->ScreenWidth()));
    SetHeightText(std::to_string(FHost->ScreenHeight()));
  } else {
    SetWidthText("100");
    SetHeightText("100");
  }
  UpdateConditionControl();
}

void TSettings::SetKeepRatio(bool value) {
  if (value == FKeepRatio) return;
  FKeepRatio = value;
  Notify(TSettingId::KeepRatio);
  UpdateConditionControl();
}

void TSettings::SizeTextChanged(const std::string& text, std::string& other, TSettingId otherId) {
  if (!FKeepRatio || FSizeIndex != 1) return;
  const double value = EvaluateOrDefault(text, -1);
  // -1 marks a text that does not evaluate, so a text that evaluates to -1 is not copied either.
  if (value == -1) return;
  // The other field's own change handler is held off: its text is set directly.
  Store(other, FloatToStr(value), otherId);
}

void TSettings::SetSizeText(std::string& field, const std::string& text, TSettingId id, std::string& other,
                            TSettingId otherId) {
  if (field == text) return;
  field = text;
  Notify(id);
  SizeTextChanged(text, other, otherId);
}

void TSettings::SetWidthText(const std::string& text) {
  SetSizeText(FWidthText, text, TSettingId::WidthValue, FHeightText, TSettingId::HeightValue);
}

void TSettings::SetHeightText(const std::string& text) {
  SetSizeText(FHeightText, text, TSettingId::HeightValue, FWidthText, TSettingId::WidthValue);
}

double TSettings::WidthValue() const { return EvaluateOrDefault(FWidthText, 0); }

double TSettings::HeightValue() const { return EvaluateOrDefault(FHeightText, 0); }

void TSettings::SetWidthValue(double value) { SetWidthText(FloatToStr(value)); }

void TSettings::SetHeightValue(double value) { SetHeightText(FloatToStr(value)); }

void TSettings::SetRatioBase(int32_t ordinal) {
  // Ordinals outside rbWidth to rbMin fall back to rbHeight.
  const TRatioBase value = ordinal >= rbWidth && ordinal <= rbMin ? static_cast<TRatioBase>(ordinal) : rbHeight;
  Store(FRatioBase, value, TSettingId::RatioBase);
}

void TSettings::SetEnlargeItem(int32_t item) {
  Store(FEnlargeItem, IsRadioItem(item) ? item : 0, TSettingId::Method);
}

void TSettings::SetReduceItem(int32_t item) {
  Store(FReduceItem, IsRadioItem(item) ? item : 0, TSettingId::Method);
}

void TSettings::SetMethod(int32_t value) {
  // Values below 16 leave both groups as they are. For 36 = 0x24, the enlarge item is 4 and the
  // reduce item 2, the fields' defaults.
  if (value < 16) return;
  const int32_t enlarge = value & 15;
  const int32_t reduce = (value >> 4) & 15;
  if (IsRadioItem(enlarge)) SetEnlargeItem(enlarge);
  if (IsRadioItem(reduce)) SetReduceItem(reduce);
}

void TSettings::SetIdleMode(bool value) {
  // The host is told only on a change, and before the mark is stored.
  if (value != FIdleMode) FHost->SetProcessPriorityIdle(value);
  Store(FIdleMode, value, TSettingId::IdleMode);
}

void TSettings::ToggleIdleMode() {
  Store(FIdleMode, !FIdleMode, TSettingId::IdleMode);
  // A toggle always changes the mark, and the priority follows the new mark each time.
  FHost->SetProcessPriorityIdle(FIdleMode);
}

void TSettings::SetMaxThreads(int32_t value) {
  Store(FMaxThreads, value, TSettingId::MaxThreads);
  // Called even when the value was already stored, so every write sets the thread count.
  SetThreadCount(value);
}

// No state is kept for the enabled state; observers read ConditionControlEnabled.
void TSettings::UpdateConditionControl() { Notify(TSettingId::ConditionControl); }

}  // namespace kestrune
