#pragma once

#include <functional>

namespace kestrune {

using TMessagePumpHook = std::function<void()>;

// The window sets this to its event processing; without a window pumping only runs
// the calls handed over by PostToWindowThread.
void SetMessagePumpHook(TMessagePumpHook hook);

// Window thread only: lets pending window messages through, then runs posted calls.
void ProcessMessages();

// Any thread: queues a call that the window thread runs at its next ProcessMessages.
void PostToWindowThread(std::function<void()> call);

}  // namespace kestrune
