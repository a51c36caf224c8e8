#pragma once

#include <cstdint>

namespace kestrune {

// What the settings need of the main window. The window implements it; without a window
// (tests, a run with no host set) every call is a no-op and the screen reads as 0 x 0.
class ISettingsHost {
 public:
  virtual ~ISettingsHost() = default;

  // The stay-on-top form style; called only when the setting changes.
  virtual void ApplyStayOnTop(bool /*OnTop*/) {}
  // Screen size in pixels, which the absolute size mode puts into the size fields.
  virtual int32_t ScreenWidth() const { return 0; }
  virtual int32_t ScreenHeight() const { return 0; }
  // The main window's position in screen pixels (settings file keys Top and Left).
  virtual int32_t WindowTop() const { return 20; }
  virtual int32_t WindowLeft() const { return 20; }
  virtual void SetWindowTop(int32_t /*Top*/) {}
  virtual void SetWindowLeft(int32_t /*Left*/) {}
  // Shows or hides the LMap effect and its value prompt; called at the end of every load.
  virtual void SetLMapEntriesVisible(bool /*Visible*/) {}
  // The process priority class: idle or normal. The default changes the real process.
  virtual void SetProcessPriorityIdle(bool Idle);
};

}  // namespace kestrune
