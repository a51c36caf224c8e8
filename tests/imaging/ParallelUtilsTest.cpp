/*
 * Checks ParallelFor and its helpers. The tests cover how a thread count is set and clamped, and
 * how an inclusive range is split into per-thread chunks. They also show that chunks run on
 * threads other than the caller's while the caller pumps messages. An exception in a chunk reaches
 * the caller only after every other chunk has finished, and calls posted from chunks run on the
 * calling thread. TearDown sets the default count again after each test.
 */
#include "imaging/ParallelUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/ImageFunctions.h"
#include "platform/MessagePump.h"

namespace kestrune {
namespace {

using TChunks = std::vector<std::pair<int, int>>;

class ParallelForTest : public ::testing::Test {
 protected:
  void TearDown() override { SetThreadCount(0); }

  // Chunks arrive from the threads in any order, so they are gathered under a mutex and sorted by
  // their last index.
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
  // 0 and negative values both give the processor count; anything above four times that count is
  // cut down to it.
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
  // Bounds are inclusive. For 0..9 on 4 threads, 10 items split as 2, 3, 2, 3. With fewer items
  // than threads, the extra chunks are empty (last < first), and when stop < start every chunk is
  // empty.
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
    // Identical empty chunks share a stop, so sorting both lists the same way makes the order
    // irrelevant.
    std::stable_sort(chunks.begin(), chunks.end(), byStop);
    std::stable_sort(expected.begin(), expected.end(), byStop);
    EXPECT_EQ(chunks, expected);
  }
}

TEST_F(ParallelForTest, EveryChunkRunsOnANewThreadWhileTheCallerPumps) {
  SetThreadCount(3);
  std::mutex mutex;
  std::set<std::thread::id> ids;
  std::atomic<int> pumped{0};
  // The hook counts each pump the caller makes while it waits.
  SetMessagePumpHook([&] { ++pumped; });
  // Three threads over 0..2 give three one-item chunks.
  ParallelFor(0, 2, [&](int32_t, int32_t) {
    // Every chunk outlasts the caller's first pump, however late its thread starts.
    while (pumped.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(mutex);
    ids.insert(std::this_thread::get_id());
  });
  // The hook is removed before the captured counter goes out of scope.
  SetMessagePumpHook(nullptr);
  // Three distinct ids, none of them the caller's, show that each chunk had a thread of its own.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
  EXPECT_GT(pumped.load(), 0);
}

TEST_F(ParallelForTest, WorkerErrorReachesTheCallerAfterAllThreadsEnd) {
  SetThreadCount(4);
  std::atomic<int> finished{0};
  // Four threads over 0..3 give four one-item chunks. Only the first throws; the other three sleep
  // and then count, so a count of 3 shows the error was held until they had all ended.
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
  // Two threads over 0..1: each chunk posts one call carrying its first index.
  ParallelFor(0, 1, [&](int32_t first, int32_t) {
    PostToWindowThread([&, first] {
      onCaller = onCaller && std::this_thread::get_id() == caller;
      seen.push_back(first);
    });
  });
  // Once this returns, both posted calls have run. seen is sorted because the two may run in
  // either order.
  ProcessMessages();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
  EXPECT_TRUE(onCaller);
}

TEST(NullProgressTest, DoesNothing) {
  NullProgress(0);
  NullProgress(-7);
  TProgressProc empty;
  // An empty progress function is turned into one that can be called.
  EXPECT_TRUE(static_cast<bool>(OrNullProgress(empty)));
  OrNullProgress(empty)(50);
}

}  // namespace
}  // namespace kestrune
