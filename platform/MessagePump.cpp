#include "platform/MessagePump.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace kestrune {
namespace {

// Set before a run, read on the window thread only.
TMessagePumpHook& PumpHook() {
  static TMessagePumpHook hook;
  return hook;
}

std::mutex& PostedMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by PostedMutex.
std::deque<std::function<void()>>& PostedCalls() {
  static std::deque<std::function<void()>> calls;
  return calls;
}

void RunPostedCalls() {
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard lock(PostedMutex());
    calls.swap(PostedCalls());
  }
  for (auto& call : calls) call();
}

// Never destroyed: worker threads may still wake the window thread while the process ends.
struct TWakeState {
  std::mutex mutex;  // guards the fields below
  std::condition_variable woken;
  bool pending = false;
  TMessagePumpHook wait;
  TMessagePumpHook wake;
};

TWakeState& WakeState() {
  static TWakeState& state = *new TWakeState;
  return state;
}

thread_local bool OnWorkerThread = false;

}  // namespace

void MarkWorkerThread() { OnWorkerThread = true; }

bool IsWorkerThread() { return OnWorkerThread; }

void SetMessagePumpHook(TMessagePumpHook hook) { PumpHook() = std::move(hook); }

void SetMessageWaitHooks(TMessagePumpHook wait, TMessagePumpHook wake) {
  TWakeState& state = WakeState();
  std::lock_guard lock(state.mutex);
  state.wait = std::move(wait);
  state.wake = std::move(wake);
}

void ProcessMessages() {
  if (OnWorkerThread) return;
  if (PumpHook()) PumpHook()();
  RunPostedCalls();
}

void WaitForMessages() {
  TWakeState& state = WakeState();
  std::unique_lock lock(state.mutex);
  if (!state.pending && state.wait) {
    // A wake that comes after this check also reaches the window's own wait.
    const TMessagePumpHook wait = state.wait;
    lock.unlock();
    wait();
    lock.lock();
  }
  state.woken.wait(lock, [&] { return state.pending || state.wait; });
  state.pending = false;
}

void WakeWindowThread() {
  TWakeState& state = WakeState();
  TMessagePumpHook wake;
  {
    std::lock_guard lock(state.mutex);
    state.pending = true;
    wake = state.wake;
  }
  state.woken.notify_all();
  if (wake) wake();
}

void PostToWindowThread(std::function<void()> call) {
  {
    std::lock_guard lock(PostedMutex());
    PostedCalls().push_back(std::move(call));
  }
  WakeWindowThread();
}

}  // namespace kestrune
