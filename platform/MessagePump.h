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

// The pool's threads mark themselves once as they start; every other thread counts as the
// window thread. Steps that pump while they work may so run on a worker without taking the
// window's messages or posted calls off the window thread, and a worker that waits for
// other work runs it instead of pumping.
void MarkWorkerThread();
bool IsWorkerThread();

// Window thread only: lets pending window messages through, then runs posted calls.
// Does nothing on a worker thread.
void ProcessMessages();

// Window thread only: sleeps until a window message arrives, a call is posted or
// WakeWindowThread is called (also when that happened since the last wait).
void WaitForMessages();

// Any thread: ends the window thread's current or next WaitForMessages.
void WakeWindowThread();

// Any thread: queues a call that the window thread runs at its next ProcessMessages.
void PostToWindowThread(std::function<void()> call);

}  // namespace kestrune
