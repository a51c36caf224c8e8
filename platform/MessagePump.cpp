#include "platform/MessagePump.h"

#include <deque>
#include <mutex>
#include <utility>

namespace kestrune {
namespace {

TMessagePumpHook& PumpHook() {
  static TMessagePumpHook hook;
  return hook;
}

std::mutex& PostedMutex() {
  static std::mutex mutex;
  return mutex;
}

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

}  // namespace

void SetMessagePumpHook(TMessagePumpHook hook) { PumpHook() = std::move(hook); }

void ProcessMessages() {
  if (PumpHook()) PumpHook()();
  RunPostedCalls();
}

void PostToWindowThread(std::function<void()> call) {
  std::lock_guard lock(PostedMutex());
  PostedCalls().push_back(std::move(call));
}

}  // namespace kestrune
