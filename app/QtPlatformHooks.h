#pragma once

namespace kestrune {

// Lets the engine's message pump run Qt's event processing on the window thread; the calls
// that worker threads post run right after it.
void InstallQtPlatformHooks();

// The taskbar button's progress, shown through the desktop's launcher-entry signal on the
// session bus. Without a session bus every call does nothing; no call ever fails.
class TTaskbarProgress {
 public:
  void Begin();
  void Set(int percent);
  void End();

 private:
  void Send(double progress, bool visible);
  bool active_ = false;
};

}  // namespace kestrune
