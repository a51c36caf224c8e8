#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace kestrune {

// One pool of at most ThreadCount worker threads serves the whole process. A pool thread
// that waits (ParallelFor, TPoolTask::Wait) runs its own call's work meanwhile, so nested
// calls neither deadlock nor add threads, and a count of 1 is one worker beside the caller.
// The window thread (as MessagePump.h tells them apart) waits pumping messages; in its own
// ParallelFor it runs pieces between its pumps, and its call goes ahead of the work queued
// for later files, so that the current file never waits behind them.

// The work of one chunk: its first and last index, inclusive (last below first: no work).
using TParallelProc = std::function<void(int32_t First, int32_t Last)>;

// Number of chunks of every ParallelFor and of pool threads; at least 1.
int32_t ThreadCount();

int32_t GetProcessorCount();

// Value above 0 sets the count (limited to 4 x the processor count), anything else the
// processor count. Window thread only.
void SetThreadCount(int32_t Value);

// Runs Proc over Start..Stop cut into ThreadCount consecutive chunks, empty chunks
// included, on the pool. An error of a chunk is raised here once every chunk has ended.
void ParallelFor(int32_t Start, int32_t Stop, const TParallelProc& Proc);

// ParallelFor for work on about Pixels pixels; work too small to be worth the threads runs
// here as one chunk.
void ParallelForPixels(int32_t Start, int32_t Stop, int64_t Pixels, const TParallelProc& Proc);

// Rows First..Last of RowPixels pixels each, in blocks of about a million pixels: the rows of
// a block run in parallel, then Report(y) follows for each of them in order, here.
template <class TRowProc, class TReportProc>
void ParallelRows(int32_t First, int32_t Last, int64_t RowPixels, TRowProc&& Row, TReportProc&& Report) {
  constexpr int64_t BlockPixels = int64_t{1} << 20;
  const int64_t blockRows = std::max<int64_t>(1, BlockPixels / std::max<int64_t>(1, RowPixels));
  for (int64_t top = First; top <= Last; top += blockRows) {
    const auto bottom = static_cast<int32_t>(std::min<int64_t>(Last, top + blockRows - 1));
    ParallelForPixels(static_cast<int32_t>(top), bottom, (bottom - top + 1) * RowPixels, [&](int32_t a, int32_t b) {
      for (int32_t y = a; y <= b; ++y) Row(y);
    });
    for (auto y = static_cast<int32_t>(top); y <= bottom; ++y) Report(y);
  }
}

// ParallelRows without reports.
template <class TRowProc>
void ParallelRows(int32_t First, int32_t Last, int64_t RowPixels, TRowProc&& Row) {
  ParallelRows(First, Last, RowPixels, Row, [](int32_t) {});
}

namespace detail {
struct TPoolJob;
}

// Work running on the pool in the background. Its owner's thread calls every method.
class TPoolTask {
 public:
  TPoolTask() = default;
  TPoolTask(TPoolTask&&) noexcept = default;
  TPoolTask& operator=(TPoolTask&& other) noexcept;
  // Not waited for: work not yet started is dropped, started work is waited for without
  // pumping messages, its error is lost.
  ~TPoolTask();

  bool Done() const;
  // Returns once the work has ended, and raises its error.
  void Wait();
  // Drops the work when no thread has begun it; true when it was dropped, so that it
  // never runs.
  bool Withdraw();
  // Lets the work go on unwatched, dropped when not yet begun: it must own what it uses.
  // Its error is lost.
  void Detach();

 private:
  friend TPoolTask StartPoolTask(std::function<void()> Work);
  explicit TPoolTask(std::shared_ptr<detail::TPoolJob> job) : job_(std::move(job)) {}
  void Abandon();

  std::shared_ptr<detail::TPoolJob> job_;
};

TPoolTask StartPoolTask(std::function<void()> Work);

// Waits at most Limit for the pool's threads to end the work they run or will take (work
// left unwatched included); false when some still runs. Not on a pool thread. The program
// calls it before it ends, so that no work outlives what it touches.
bool WaitForPoolIdle(std::chrono::milliseconds Limit);

// Called, under the pool's lock, each time a sleeping pool thread wakes; nullptr: nothing.
// For tests, which count the wake-ups.
void SetPoolWakeHook(std::function<void()> Hook);

}  // namespace kestrune
