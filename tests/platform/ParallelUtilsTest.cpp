#include "platform/ParallelUtils.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/MessagePump.h"
#include "platform/Process.h"

namespace kestrune {
namespace {

using TChunks = std::vector<std::pair<int, int>>;
using TThreadIds = std::set<std::thread::id>;

// Counts the caller in and waits, at most 10 s, until Count callers are in: only Count
// threads running at once get past it in time.
bool AllArrive(std::atomic<int>& arrived, int count) {
  ++arrived;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (arrived.load() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs a ParallelFor whose chunks all wait for each other; returns their threads.
TThreadIds RunConcurrentChunks() {
  const int count = ThreadCount();
  std::atomic<int> arrived{0};
  std::atomic<bool> together{true};
  std::mutex mutex;
  TThreadIds ids;
  ParallelFor(0, count - 1, [&](int32_t, int32_t) {
    if (!AllArrive(arrived, count)) together = false;
    std::lock_guard lock(mutex);
    ids.insert(std::this_thread::get_id());
  });
  EXPECT_TRUE(together.load());
  return ids;
}

class ParallelForTest : public ::testing::Test {
 protected:
  void TearDown() override { SetThreadCount(0); }

  TChunks RunChunks(int start, int stop) {
    TChunks chunks;
    std::mutex mutex;
    ParallelFor(start, stop, [&](int32_t first, int32_t last) {
      std::lock_guard lock(mutex);
      chunks.emplace_back(first, last);
    });
    std::sort(chunks.begin(), chunks.end(), [](auto a, auto b) { return a.second < b.second; });
    return chunks;
  }
};

TEST_F(ParallelForTest, SetThreadCount) {
  struct Case {
    int line;
    int value;
    int expected;
  };
  const int processors = GetProcessorCount();
  const Case cases[] = {
      {__LINE__, 0, processors},
      {__LINE__, -5, processors},
      {__LINE__, 3, 3},
      {__LINE__, 1, 1},
      {__LINE__, 4 * processors + 1, 4 * processors},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetThreadCount(c.value);
    EXPECT_EQ(ThreadCount(), c.expected);
  }
}

TEST_F(ParallelForTest, ChunksCoverTheRangeInOrder) {
  struct Case {
    int line;
    int threads;
    int start;
    int stop;
    TChunks expected;
  };
  const Case cases[] = {
      {__LINE__, 4, 0, 9, {{0, 1}, {2, 4}, {5, 6}, {7, 9}}},
      {__LINE__, 4, 0, 2, {{0, -1}, {0, 0}, {1, 1}, {2, 2}}},
      {__LINE__, 3, 0, -1, {{0, -1}, {0, -1}, {0, -1}}},
      {__LINE__, 1, 5, 20, {{5, 20}}},
      {__LINE__, 2, 10, 12, {{10, 10}, {11, 12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetThreadCount(c.threads);
    TChunks chunks = RunChunks(c.start, c.stop);
    TChunks expected = c.expected;
    auto byStop = [](auto a, auto b) { return a.second < b.second; };
    std::stable_sort(chunks.begin(), chunks.end(), byStop);
    std::stable_sort(expected.begin(), expected.end(), byStop);
    EXPECT_EQ(chunks, expected);
  }
}

// The caller pumps and may run a chunk too; the pool's threads stay the same three.
TEST_F(ParallelForTest, ChunksRunTogetherOnPoolThreadsWhileTheCallerPumps) {
  SetThreadCount(3);
  std::atomic<int> pumped{0};
  SetMessagePumpHook([&] { ++pumped; });
  TThreadIds first = RunConcurrentChunks();
  TThreadIds second = RunConcurrentChunks();
  SetMessagePumpHook(nullptr);
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(second.size(), 3u);
  EXPECT_GT(pumped.load(), 0);
  first.merge(second);
  first.erase(std::this_thread::get_id());
  EXPECT_LE(first.size(), 3u);
}

TEST_F(ParallelForTest, CallerSleepsInTheWindowsWaitUntilWoken) {
  SetThreadCount(2);
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = false;
  int waits = 0;
  SetMessageWaitHooks(
      [&] {
        std::unique_lock lock(mutex);
        ++waits;
        changed.wait(lock, [&] { return woken; });
        woken = false;
      },
      [&] {
        std::lock_guard lock(mutex);
        woken = true;
        changed.notify_all();
      });
  // The caller's own chunk ends once the pool thread's has begun, which then takes a while.
  std::atomic<bool> begun{false};
  const auto caller = std::this_thread::get_id();
  ParallelFor(0, 1, [&](int32_t, int32_t) {
    if (std::this_thread::get_id() != caller) {
      begun = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    while (!begun) std::this_thread::yield();
  });
  SetMessageWaitHooks(nullptr, nullptr);
  EXPECT_GE(waits, 1);
}

TEST_F(ParallelForTest, WorkerErrorReachesTheCallerAfterAllThreadsEnd) {
  SetThreadCount(4);
  std::atomic<int> finished{0};
  EXPECT_THROW(ParallelFor(0, 3,
                           [&](int32_t first, int32_t) {
                             if (first == 0) throw std::runtime_error("chunk failed");
                             std::this_thread::sleep_for(std::chrono::milliseconds(10));
                             ++finished;
                           }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 3);
}

TEST_F(ParallelForTest, PostedCallsRunOnTheWaitingThread) {
  SetThreadCount(2);
  std::vector<int> seen;
  const auto caller = std::this_thread::get_id();
  bool onCaller = true;
  ParallelFor(0, 1, [&](int32_t first, int32_t) {
    PostToWindowThread([&, first] {
      onCaller = onCaller && std::this_thread::get_id() == caller;
      seen.push_back(first);
    });
  });
  ProcessMessages();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
  EXPECT_TRUE(onCaller);
}

// A step that pumps while it works (the quantiser does) may run on a pool thread.
TEST_F(ParallelForTest, PumpingOnAPoolThreadLeavesPostedCallsToTheWindowThread) {
  std::atomic<bool> ran{false};
  PostToWindowThread([&] { ran = true; });
  std::promise<void> pumped;
  TPoolTask task = StartPoolTask([&] {
    ProcessMessages();
    pumped.set_value();
  });
  pumped.get_future().wait();
  EXPECT_FALSE(ran.load());
  task.Wait();
  ProcessMessages();
  EXPECT_TRUE(ran.load());
}

// Runs Work on the pool and waits for it.
void RunAsTask(const std::function<void()>& work) {
  TPoolTask task = StartPoolTask(work);
  task.Wait();
  EXPECT_TRUE(task.Done());
}

TEST_F(ParallelForTest, ParallelForInsideAPoolThreadStaysWithinTheCount) {
  for (const int threads : {1, 2, 3}) {
    SCOPED_TRACE(threads);
    SetThreadCount(threads);
    std::mutex mutex;
    TThreadIds ids;
    std::atomic<int> running{0};
    int mostRunning = 0;
    auto note = [&] {
      std::lock_guard lock(mutex);
      ids.insert(std::this_thread::get_id());
    };
    std::vector<TPoolTask> tasks;
    for (int t = 0; t < 4; ++t) {
      tasks.push_back(StartPoolTask([&] {
        note();
        ParallelFor(0, 40, [&](int32_t, int32_t) {
          const int now = ++running;
          note();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          {
            std::lock_guard lock(mutex);
            mostRunning = std::max(mostRunning, now);
          }
          --running;
        });
      }));
    }
    for (TPoolTask& task : tasks) task.Wait();
    EXPECT_LE(static_cast<int>(ids.size()), threads);
    EXPECT_LE(mostRunning, threads);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
  }
}

TEST_F(ParallelForTest, TaskWaitedForOnAPoolThreadRunsThereWhenNoThreadIsFree) {
  SetThreadCount(1);
  bool innerRan = false;
  RunAsTask([&] {
    TPoolTask inner = StartPoolTask([&] { innerRan = true; });
    inner.Wait();
  });
  EXPECT_TRUE(innerRan);
}

// Waking every sleeping worker for every task would wake eight a task here.
TEST_F(ParallelForTest, ATaskWakesOneSleepingWorker) {
  SetThreadCount(8);
  RunConcurrentChunks();  // all eight threads started
  ASSERT_TRUE(WaitForPoolIdle(std::chrono::seconds(10)));
  std::atomic<int> wakes{0};
  SetPoolWakeHook([&wakes] { ++wakes; });
  constexpr int Tasks = 50;
  for (int t = 0; t < Tasks; ++t) RunAsTask([] {});
  SetPoolWakeHook(nullptr);
  EXPECT_LT(wakes.load(), 2 * Tasks);
}

// The window thread's call comes before tasks queued earlier: a thread that comes free
// takes its chunk, not the task; and with every pool thread busy the window thread runs
// its chunks itself.
TEST_F(ParallelForTest, TheWindowThreadsCallGoesAheadOfQueuedTasks) {
  SetThreadCount(2);
  std::promise<void> releaseFirst, releaseSecond;
  std::atomic<int> begun{0};
  const auto blocker = [&begun](std::shared_future<void> released) {
    return [&begun, released] {
      ++begun;
      released.wait();
    };
  };
  TPoolTask first = StartPoolTask(blocker(releaseFirst.get_future().share()));
  TPoolTask second = StartPoolTask(blocker(releaseSecond.get_future().share()));
  while (begun < 2) std::this_thread::yield();
  std::mutex mutex;
  std::vector<std::string> order;
  const auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    order.push_back(what);
  };
  TPoolTask queued = StartPoolTask([&] { note("task"); });
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> otherBegun{false};
  int here = 0;
  ParallelFor(0, 1, [&](int32_t, int32_t) {
    if (std::this_thread::get_id() != caller) {
      note("chunk on a pool thread");
      otherBegun = true;
      return;
    }
    note("chunk here");
    if (++here > 1) return;  // the other chunk ran here too
    releaseFirst.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!otherBegun && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  });
  releaseSecond.set_value();
  queued.Wait();
  EXPECT_EQ(order, (std::vector<std::string>{"chunk here", "chunk on a pool thread", "task"}));
}

// With the limit lowered, threads beyond it sleep on too: a wake-up must not be lost on one.
TEST_F(ParallelForTest, TasksRunAfterTheCountWasLowered) {
  SetThreadCount(6);
  RunConcurrentChunks();
  SetThreadCount(2);
  std::atomic<int> ran{0};
  for (int t = 0; t < 30; ++t) RunAsTask([&] { ++ran; });
  EXPECT_EQ(ran.load(), 30);
}

TEST_F(ParallelForTest, TaskErrorReachesTheWaiter) {
  SetThreadCount(2);
  TPoolTask task = StartPoolTask([] { throw std::runtime_error("task failed"); });
  EXPECT_THROW(task.Wait(), std::runtime_error);
  EXPECT_TRUE(task.Done());
}

// Work behind a busy thread is withdrawn and never runs; work that runs goes on unwatched
// once detached, and the pool tells when it has ended.
TEST_F(ParallelForTest, WithdrawnOrDetachedTasksNeverMakeTheOwnerWait) {
  SetThreadCount(1);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> blockerBegun{false};
  std::atomic<bool> queuedRan{false};
  TPoolTask blocker = StartPoolTask([&blockerBegun, released] {
    blockerBegun = true;
    released.wait();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!blockerBegun) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);  // the blocker never began: dropped
    std::this_thread::yield();
  }
  TPoolTask queued = StartPoolTask([&queuedRan] { queuedRan = true; });
  EXPECT_TRUE(queued.Withdraw());
  EXPECT_TRUE(queued.Done());
  EXPECT_FALSE(blocker.Withdraw());
  blocker.Detach();
  EXPECT_FALSE(WaitForPoolIdle(std::chrono::milliseconds(50)));
  release.set_value();
  EXPECT_TRUE(WaitForPoolIdle(std::chrono::seconds(10)));
  EXPECT_FALSE(queuedRan);
}

bool RunsIdle() {
  return sched_getscheduler(0) == SCHED_IDLE || getpriority(PRIO_PROCESS, 0) == 19;
}

// In a child process: the scheduling class stays with this test.
TEST(ParallelForDeathTest, IdlePriorityReachesEveryPoolThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetThreadCount(2);
        RunConcurrentChunks();  // two threads started before the change
        SetIdlePriority(true);
        SetThreadCount(4);
        std::atomic<int> idle{0};
        std::atomic<int> arrived{0};
        ParallelFor(0, 3, [&](int32_t, int32_t) {
          if (RunsIdle()) ++idle;
          AllArrive(arrived, 4);
        });
        std::exit(idle.load() == 4 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// In a child process, whose pool has no thread yet: one task starts one thread, and a
// ParallelFor whose eight chunks must all run at once starts the six more that it needs
// beside the calling thread, which runs a chunk itself.
TEST(ParallelForDeathTest, ThreadsStartAsTheWorkNeedsThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A sanitizer may start a thread of its own beside the first one.
  const auto threads = [] {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
  };
  EXPECT_EXIT(
      {
        SetThreadCount(8);
        RunAsTask([] {});
        WaitForPoolIdle(std::chrono::seconds(10));  // its thread asleep again, free for a chunk
        const auto afterTask = threads();
        RunConcurrentChunks();
        std::exit(threads() - afterTask == 6 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrune
