#pragma once

#include <functional>

namespace kestrune {

using TMessagePumpHook = std::function<void()>;

// The window sets this to its event processing; without a window pumping only runs
// the calls handed over by PostToWindowThread.
void SetMessagePumpHook(TMessagePumpHook hook);

// The window sets these to its blocking wait for events and to the call, safe on any
// thread, that ends such a wait early. Without them WaitForMessages sleeps on its own.
void SetMessageWaitHooks(TMessagePumpHook wait, TMessagePumpHook wake);

// Window thread only: lets pending window messages through, then runs posted calls.
// Does nothing on a thread marked by MarkWorkerThread.
void ProcessMessages();

// A worker thread, once as it starts: steps that pump while they work may then run on it
// without taking the window's messages or posted calls off the window thread.
void MarkWorkerThread();

// Window thread only: sleeps until a window message arrives, a call is posted or
// WakeWindowThread is called (also when that happened since the last wait).
void WaitForMessages();

// Any thread: ends the window thread's current or next WaitForMessages.
void WakeWindowThread();

// Any thread: queues a call that the window thread runs at its next ProcessMessages.
void PostToWindowThread(std::function<void()> call);

}  // namespace kestrune
