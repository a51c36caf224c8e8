#pragma once
// Replaces the allocation functions of the test executable, so that a test can make one
// chosen allocation fail: operator new with std::bad_alloc, and malloc, calloc and realloc
// (which the C libraries call) with a null pointer and ENOMEM, as the system's do. Include it
// in one file of an executable. Under the sanitizers, whose allocators stand in for malloc,
// only operator new fails.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "platform/Errors.h"
#include "platform/MessagePump.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRUNE_TEST_FAILS_MALLOC 0
#else
#define KESTRUNE_TEST_FAILS_MALLOC 1
#endif

namespace kestrune::testing_support {
namespace detail {
inline thread_local long AllocationsLeft = 0;
inline thread_local std::size_t CountedFrom = 0;  // bytes: smaller allocations are not counted
inline std::atomic<bool> FailOnWorker{false};

inline bool AllocationFails(std::size_t Size) noexcept {
  if (AllocationsLeft > 0 && Size >= CountedFrom && --AllocationsLeft == 0) return true;
  return FailOnWorker.load(std::memory_order_relaxed) && kestrune::IsWorkerThread() && FailOnWorker.exchange(false);
}
}  // namespace detail

// Whether the C libraries' allocations can be made to fail in this build.
constexpr bool CanFailLibraryAllocations = KESTRUNE_TEST_FAILS_MALLOC;

// On this thread, the Count-th allocation of at least MinBytes from now fails (0: none);
// returns how many allocations were left before it, so that Count less that is how many
// were made.
inline long FailAllocationAfter(long Count, std::size_t MinBytes = 0) {
  const long left = detail::AllocationsLeft;
  detail::AllocationsLeft = Count;
  detail::CountedFrom = MinBytes;
  return left;
}

// Runs Work whole, then again with each allocation of at least MinBytes that it made failing
// in turn, the first to the last, and expects it to run out of memory or succeed, never to
// fail otherwise: running out of memory is no fault of the input, and the work is done again
// while less is held.
template <typename TWork>
void ExpectEveryFailedAllocationIsOutOfMemory(TWork Work, std::size_t MinBytes = 0) {
  enum TOutcome { Done, OutOfMemory, Failed };
  char message[512] = {};  // filled while allocations may fail
  const auto run = [&](long failAt) {
    FailAllocationAfter(failAt, MinBytes);
    TOutcome outcome = Done;
    try {
      Work();
    } catch (const EOutOfMemory&) {
      outcome = OutOfMemory;
    } catch (const std::bad_alloc&) {
      outcome = OutOfMemory;
    } catch (const std::exception& e) {
      std::snprintf(message, sizeof message, "%s", e.what());
      outcome = Failed;
    }
    return outcome;
  };
  constexpr long Unbounded = 1L << 40;
  const TOutcome whole = run(Unbounded);
  const long made = Unbounded - FailAllocationAfter(0);
  ASSERT_EQ(whole, Done) << message;
  for (long failAt = 1; failAt <= made; ++failAt) {
    const TOutcome outcome = run(failAt);
    FailAllocationAfter(0);
    EXPECT_NE(outcome, Failed) << "allocation " << failAt << " of " << made << ": " << message;
  }
}

// The next allocation on a pool worker thread fails; true while that has not happened.
inline void FailNextWorkerAllocation() { detail::FailOnWorker = true; }
inline bool WorkerAllocationPending() { return detail::FailOnWorker; }

}  // namespace kestrune::testing_support

#if KESTRUNE_TEST_FAILS_MALLOC
extern "C" {
void* __libc_malloc(std::size_t Size) noexcept;
void* __libc_calloc(std::size_t Count, std::size_t Size) noexcept;
void* __libc_realloc(void* Block, std::size_t Size) noexcept;

void* malloc(std::size_t Size) noexcept {
  if (kestrune::testing_support::detail::AllocationFails(Size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(Size);
}

void* calloc(std::size_t Count, std::size_t Size) noexcept {
  if (kestrune::testing_support::detail::AllocationFails(Count * Size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(Count, Size);
}

void* realloc(void* Block, std::size_t Size) noexcept {
  if (kestrune::testing_support::detail::AllocationFails(Size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(Block, Size);
}
}
#endif

void* operator new(std::size_t Size) {
  if (!KESTRUNE_TEST_FAILS_MALLOC && kestrune::testing_support::detail::AllocationFails(Size)) throw std::bad_alloc();
  if (void* block = std::malloc(Size == 0 ? 1 : Size)) return block;
  throw std::bad_alloc();
}
// The compiler takes these for a free of what the library's own operator new gave.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* Block) noexcept { std::free(Block); }
void operator delete(void* Block, std::size_t) noexcept { std::free(Block); }
#pragma GCC diagnostic pop
