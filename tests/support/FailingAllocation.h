#pragma once
// Replaces the global allocation functions of the test executable, so that a test can make
// one chosen allocation fail with std::bad_alloc. Include it in one file of an executable.

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/MessagePump.h"

namespace kestrune::testing_support {
namespace detail {
inline thread_local long AllocationsLeft = 0;
inline std::atomic<bool> FailOnWorker{false};
}  // namespace detail

// On this thread, the Count-th allocation from now fails (0: none); returns how many
// allocations were left before it, so that Count less that is how many were made.
inline long FailAllocationAfter(long Count) {
  const long left = detail::AllocationsLeft;
  detail::AllocationsLeft = Count;
  return left;
}

// The next allocation on a pool worker thread fails; true while that has not happened.
inline void FailNextWorkerAllocation() { detail::FailOnWorker = true; }
inline bool WorkerAllocationPending() { return detail::FailOnWorker; }

}  // namespace kestrune::testing_support

void* operator new(std::size_t Size) {
  using namespace kestrune::testing_support::detail;
  if (AllocationsLeft > 0 && --AllocationsLeft == 0) throw std::bad_alloc();
  if (FailOnWorker.load(std::memory_order_relaxed) && kestrune::IsWorkerThread() && FailOnWorker.exchange(false))
    throw std::bad_alloc();
  if (void* block = std::malloc(Size == 0 ? 1 : Size)) return block;
  throw std::bad_alloc();
}
// The compiler takes these for a free of what the library's own operator new gave.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* Block) noexcept { std::free(Block); }
void operator delete(void* Block, std::size_t) noexcept { std::free(Block); }
#pragma GCC diagnostic pop
