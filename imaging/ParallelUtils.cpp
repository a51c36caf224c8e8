/*
 * Splits an inclusive index range into ThreadCount consecutive chunks and starts one thread per
 * chunk, all sharing one copy of the work. It then waits for each thread in turn while pumping the
 * window thread's messages. Each worker stores its own exception and then raises a finished flag.
 * Every thread is joined before the first stored error is rethrown, so no worker outlives the
 * call.
 */
#include "imaging/ParallelUtils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/MessagePump.h"

namespace kestrune {
namespace {

struct TThreadInfo {
  int32_t Start = 0;
  int32_t Stop = -1;
  std::shared_ptr<const TParallelProc> Proc;
  std::thread Thread;
  std::atomic<bool> Finished{false};
  std::exception_ptr Error;
};

void ParallelThreadProc(TThreadInfo* info) {
  try {
    (*info->Proc)(info->Start, info->Stop);
  } catch (...) {
    info->Error = std::current_exception();
  }
  // The release store pairs with the acquire load in WaitPumping, so Error is written before the
  // caller sees Finished.
  info->Finished.store(true, std::memory_order_release);
}

int32_t& ThreadCountValue() {
  // Starts at the processor count on first use; SetThreadCount writes through this reference.
  static int32_t count = GetProcessorCount();
  return count;
}

void WaitPumping(TThreadInfo& info) {
  if (!info.Thread.joinable()) return;
  // Polling with a 1 ms sleep keeps messages flowing instead of blocking in join.
  while (!info.Finished.load(std::memory_order_acquire)) {
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  info.Thread.join();
}

}  // namespace

int32_t ThreadCount() { return ThreadCountValue(); }

int32_t GetProcessorCount() { return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())); }

void SetThreadCount(int32_t Value) {
  const int32_t processors = GetProcessorCount();
  ThreadCountValue() = Value > 0 ? std::min(Value, 4 * processors) : processors;
}

void ParallelFor(int32_t Start, int32_t Stop, const TParallelProc& Proc) {
  const auto proc = std::make_shared<const TParallelProc>(Proc);
  const int32_t count = ThreadCount();
  // Counted in 64 bits so that Stop - Start + 1 cannot overflow.
  const int64_t n = int64_t{Stop} - Start + 1;
  std::vector<TThreadInfo> infos(count);
  for (int32_t i = 0; i < count; ++i) {
    TThreadInfo& info = infos[i];
    // Example: 0..9 over 4 chunks gives 0..1, 2..4, 5..6, 7..9; with fewer indexes than chunks,
    // some chunks get Stop below Start.
    info.Start = static_cast<int32_t>(Start + n * i / count);
    info.Stop = static_cast<int32_t>(Start + n * (i + 1) / count - 1);
    info.Proc = proc;
    try {
      info.Thread = std::thread(ParallelThreadProc, &info);
    } catch (const std::system_error&) {
      // No thread to be had: the chunk still runs, here.
      ParallelThreadProc(&info);
    }
  }
  try {
    for (TThreadInfo& info : infos) WaitPumping(info);
  } catch (...) {
    // A message handler failed while we waited: no thread may outlive the call.
    for (TThreadInfo& info : infos) {
      if (info.Thread.joinable()) info.Thread.join();
    }
    throw;
  }
  for (TThreadInfo& info : infos) {
    if (info.Error) std::rethrow_exception(info.Error);
  }
}

}  // namespace kestrune
