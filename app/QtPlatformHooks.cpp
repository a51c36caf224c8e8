/*
 * Connects the engine's message pump to Qt and shows batch progress on the taskbar entry.
 * InstallQtPlatformHooks gives the pump three hooks: one pass of Qt event processing, a blocking
 * wait for more events, and a wake-up of the window thread's event dispatcher. TTaskbarProgress
 * turns Begin, Set and End into launcher-entry Update signals on the session bus, and active_
 * keeps Set and End silent outside a Begin…End span.
 */
#include "app/QtPlatformHooks.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QThread>
#include <QVariantMap>

#include "platform/MessagePump.h"

namespace kestrune {
namespace {

constexpr const char* LauncherPath = "/com/canonical/unity/launcherentry/kestrune";
constexpr const char* LauncherInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* DesktopEntry = "application://kestrune.desktop";

// Asking for the session bus where none runs could start one; look for it first.
bool SessionBusExists() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + "/bus");
}

}  // namespace

void InstallQtPlatformHooks() {
  SetMessagePumpHook([] { QCoreApplication::processEvents(); });
  // This is the application object's thread, captured now so that the wake hook reaches that
  // thread's dispatcher from whichever thread calls it.
  QThread* const windowThread = QCoreApplication::instance()->thread();
  SetMessageWaitHooks([] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); },
                      [windowThread] {
                        if (QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance(windowThread))
                          events->wakeUp();
                      });
}

void TTaskbarProgress::Send(double progress, bool visible) {
  if (!SessionBusExists()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage signal = QDBusMessage::createSignal(LauncherPath, LauncherInterface, "Update");
  QVariantMap properties;
  properties.insert("progress", progress);
  properties.insert("progress-visible", visible);
  signal << QString(DesktopEntry) << properties;
  bus.send(signal);
}

void TTaskbarProgress::Begin() {
  active_ = true;
  Send(0.0, true);
}

void TTaskbarProgress::Set(int percent) {
  // Set takes a share of 100, so 45 sends 0.45. Before Begin, or after End, it sends nothing.
  if (active_) Send(percent / 100.0, true);
}

void TTaskbarProgress::End() {
  if (!active_) return;
  active_ = false;
  Send(0.0, false);
}

}  // namespace kestrune
