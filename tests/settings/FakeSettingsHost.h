#pragma once

#include <string>
#include <vector>

#include "settings/SettingsHost.h"

namespace kestrune {

// Records what the settings ask of the window; the screen is 1920 x 1080.
class TFakeSettingsHost : public ISettingsHost {
 public:
  void ApplyStayOnTop(bool onTop) override { Calls.push_back(onTop ? "StayOnTop" : "Normal"); }
  int32_t ScreenWidth() const override { return 1920; }
  int32_t ScreenHeight() const override { return 1080; }
  int32_t WindowTop() const override { return Top; }
  int32_t WindowLeft() const override { return Left; }
  void SetWindowTop(int32_t top) override { Top = top; }
  void SetWindowLeft(int32_t left) override { Left = left; }
  void SetLMapEntriesVisible(bool visible) override { Calls.push_back(visible ? "LMapShown" : "LMapHidden"); }
  void SetProcessPriorityIdle(bool idle) override { Calls.push_back(idle ? "Idle" : "NormalPriority"); }

  int32_t Top = 20;
  int32_t Left = 20;
  // Gains one entry per ApplyStayOnTop, SetLMapEntriesVisible or SetProcessPriorityIdle call, in
  // call order, and is never cleared here.
  std::vector<std::string> Calls;
};

}  // namespace kestrune
