#include "platform/ParallelUtils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/MessagePump.h"
#include "platform/Process.h"

namespace kestrune {
namespace detail {

// One ParallelFor call or one task: Count pieces, handed out in rising order.
struct TPoolJob {
  std::function<void(int32_t Piece)> Run;
  int32_t Count = 0;
  int32_t Claimed = 0;     // guarded by the pool's mutex
  int32_t Unfinished = 0;  // guarded by the pool's mutex
  std::vector<std::exception_ptr> Errors;  // one per piece, set before its end is counted
};

}  // namespace detail

namespace {

using detail::TPoolJob;
using TJobPtr = std::shared_ptr<TPoolJob>;

// Library code that uses registers of 256 bits or more may leave their upper halves in use,
// and threads start with the state of the thread that made them: every plain SSE
// instruction then waits on those halves, which slows the passes' double arithmetic many
// times over. Work on the pool starts with them cleared.
[[gnu::target("avx")]] void ZeroUpperHalves() { __builtin_ia32_vzeroupper(); }

void ClearUpperVectorState() {
  static const bool hasAvx = __builtin_cpu_supports("avx");
  if (hasAvx) ZeroUpperHalves();
}

TJobPtr MakeJob(int32_t count, std::function<void(int32_t)> run) {
  auto job = std::make_shared<TPoolJob>();
  job->Run = std::move(run);
  job->Count = count;
  job->Unfinished = count;
  job->Errors.resize(count);
  return job;
}

void RaiseFirstError(const TPoolJob& job) {
  for (const std::exception_ptr& error : job.Errors) {
    if (error) std::rethrow_exception(error);
  }
}

// Submit, Done, Wait, Withdraw, Abandon, WaitIdle, the limit and the wake hook: any
// thread; WorkerLoop: the pool's threads.
class TPool {
 public:
  int32_t Limit() const { return limit_.load(std::memory_order_relaxed); }

  void SetLimit(int32_t limit) {
    {
      std::lock_guard lock(mutex_);
      limit_.store(limit, std::memory_order_relaxed);
    }
    workReady_.notify_all();
  }

  // Wakes no more sleeping workers than Helpers, the pieces left to them. First: ahead of
  // the work queued before.
  void Submit(const TJobPtr& job, int32_t helpers, bool first) {
    bool everyone = false;
    {
      std::lock_guard lock(mutex_);
      StartThreads(helpers);
      if (first) queue_.push_front(job);
      else queue_.push_back(job);
      // One call wakes them all when all have work; a sleeper beyond a lowered limit would
      // swallow a single wake-up.
      everyone = helpers >= sleeping_ || threads_.size() > static_cast<size_t>(Limit());
    }
    if (everyone) {
      workReady_.notify_all();
      return;
    }
    for (int32_t i = 0; i < helpers; ++i) workReady_.notify_one();
  }

  bool Done(const TPoolJob& job) {
    std::lock_guard lock(mutex_);
    return job.Unfinished == 0;
  }

  // Returns once every piece has ended and raises the error of the first failed one. The
  // window thread pumps meanwhile, and with TakePart runs pieces too, between its pumps.
  void Wait(const TJobPtr& job, bool takePart) {
    if (RunsOwnWork()) {
      RunUnclaimed(*job);
    } else {
      try {
        while (!Done(*job)) {
          ProcessMessages();
          if (!takePart || !RunOnePiece(*job)) WaitForMessages();
        }
      } catch (...) {
        // A message handler failed: nothing of the job may outlive the caller's frame.
        Abandon(*job);
        throw;
      }
    }
    RaiseFirstError(*job);
  }

  // Drops the pieces not yet started; true when none had started.
  bool Withdraw(TPoolJob& job) {
    std::lock_guard lock(mutex_);
    return DropUnclaimed(job) == job.Count;
  }

  // Drops the pieces not yet started and waits for the others, without pumping.
  void Abandon(TPoolJob& job) {
    std::unique_lock lock(mutex_);
    DropUnclaimed(job);
    finished_.wait(lock, [&] { return job.Unfinished == 0; });
  }

  bool WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, limit, [&] { return busy_ == 0 && (threads_.empty() || !HasWork()); });
  }

  void SetWakeHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    wakeHook_ = std::move(hook);
  }

 private:
  // Under the mutex; returns the number of pieces dropped.
  int32_t DropUnclaimed(TPoolJob& job) {
    const int32_t dropped = job.Count - job.Claimed;
    job.Unfinished -= dropped;
    job.Claimed = job.Count;
    return dropped;
  }

  // The window thread pumps instead, unless no pool thread exists.
  bool RunsOwnWork() {
    std::lock_guard lock(mutex_);
    return IsWorkerThread() || threads_.empty();
  }

  // False when every piece has been handed out.
  bool RunOnePiece(TPoolJob& job) {
    int32_t piece = 0;
    {
      std::lock_guard lock(mutex_);
      if (job.Claimed == job.Count) return false;
      piece = job.Claimed++;
    }
    RunPiece(job, piece);
    return true;
  }

  void RunUnclaimed(TPoolJob& job) {
    std::unique_lock lock(mutex_);
    while (job.Claimed < job.Count) {
      const int32_t piece = job.Claimed++;
      lock.unlock();
      RunPiece(job, piece);
      lock.lock();
    }
    finished_.wait(lock, [&] { return job.Unfinished == 0; });
  }

  void RunPiece(TPoolJob& job, int32_t piece) {
    ClearUpperVectorState();
    std::exception_ptr error;
    try {
      job.Run(piece);
    } catch (...) {
      error = std::current_exception();
    }
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      job.Errors[piece] = error;
      last = --job.Unfinished == 0;
    }
    if (!last) return;
    finished_.notify_all();
    WakeWindowThread();
  }

  // Under the mutex, before a job with Helpers pieces for the pool is queued: starts the
  // threads that the pieces waiting for one need beyond those idle, up to the limit, so that
  // a run whose work does not spread starts no threads it cannot use. Threads are never
  // ended; those beyond a lowered limit only sleep.
  void StartThreads(int32_t helpers) {
    int64_t wanted = int64_t{helpers} - sleeping_ - starting_;
    for (const TJobPtr& queued : queue_) wanted += queued->Count - queued->Claimed;
    for (; wanted > 0 && threads_.size() < static_cast<size_t>(Limit()); --wanted) {
      try {
        threads_.emplace_back([this, index = threads_.size()] { WorkerLoop(index); });
      } catch (const std::system_error&) {
        return;  // fewer threads; with none at all the waiter runs the work itself
      }
      ++starting_;
    }
  }

  // Under the mutex: drops the jobs at the front whose pieces are all handed out.
  bool HasWork() {
    while (!queue_.empty() && queue_.front()->Claimed == queue_.front()->Count) queue_.pop_front();
    return !queue_.empty();
  }

  void WorkerLoop(size_t index) {
    MarkWorkerThread();
    TakeIdlePriority();
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      while (index >= static_cast<size_t>(Limit()) || !HasWork()) {
        ++sleeping_;
        workReady_.wait(lock);
        --sleeping_;
        if (wakeHook_) wakeHook_();
      }
      TJobPtr job = queue_.front();
      const int32_t piece = job->Claimed++;
      ++busy_;
      lock.unlock();
      RunPiece(*job, piece);
      job.reset();
      lock.lock();
      if (--busy_ == 0) finished_.notify_all();
    }
  }

  std::atomic<int32_t> limit_{GetProcessorCount()};  // changed under mutex_, read anywhere
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable finished_;
  std::deque<TJobPtr> queue_;         // guarded by mutex_
  std::vector<std::thread> threads_;  // guarded by mutex_
  int32_t busy_ = 0;                  // pool threads running a piece; guarded by mutex_
  int32_t sleeping_ = 0;              // workers waiting for work; guarded by mutex_
  int32_t starting_ = 0;              // started, not yet looking for work; guarded by mutex_
  std::function<void()> wakeHook_;    // guarded by mutex_
};

// Never destroyed: its threads sleep until the process ends.
TPool& Pool() {
  static TPool& pool = *new TPool;
  return pool;
}

}  // namespace

int32_t ThreadCount() { return Pool().Limit(); }

int32_t GetProcessorCount() { return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())); }

void SetThreadCount(int32_t Value) {
  const int32_t processors = GetProcessorCount();
  Pool().SetLimit(Value > 0 ? std::min(Value, 4 * processors) : processors);
}

void ParallelFor(int32_t Start, int32_t Stop, const TParallelProc& Proc) {
  const int32_t count = ThreadCount();
  const int64_t n = int64_t{Stop} - Start + 1;
  const TJobPtr job = MakeJob(count, [&](int32_t i) {
    Proc(static_cast<int32_t>(Start + n * i / count), static_cast<int32_t>(Start + n * (i + 1) / count - 1));
  });
  // The caller runs a piece itself. The window thread's call is the current file's, whose
  // turn has come: it goes ahead of the work for later files.
  Pool().Submit(job, count - 1, !IsWorkerThread());
  Pool().Wait(job, true);
}

void ParallelForPixels(int32_t Start, int32_t Stop, int64_t Pixels, const TParallelProc& Proc) {
  // Below this handing the chunks to the threads costs about as much as the work.
  constexpr int64_t SerialPixels = int64_t{1} << 15;
  if (Pixels < SerialPixels) {
    Proc(Start, Stop);
  } else {
    ParallelFor(Start, Stop, Proc);
  }
}

TPoolTask StartPoolTask(std::function<void()> Work) {
  TJobPtr job = MakeJob(1, [work = std::move(Work)](int32_t) { work(); });
  Pool().Submit(job, 1, false);
  return TPoolTask(std::move(job));
}

TPoolTask& TPoolTask::operator=(TPoolTask&& other) noexcept {
  if (this != &other) {
    Abandon();
    job_ = std::move(other.job_);
  }
  return *this;
}

TPoolTask::~TPoolTask() { Abandon(); }

bool TPoolTask::Withdraw() { return job_ && Pool().Withdraw(*job_); }

void TPoolTask::Detach() {
  if (job_) Pool().Withdraw(*job_);
  job_.reset();
}

bool WaitForPoolIdle(std::chrono::milliseconds Limit) { return Pool().WaitIdle(Limit); }

void SetPoolWakeHook(std::function<void()> Hook) { Pool().SetWakeHook(std::move(Hook)); }

bool TPoolTask::Done() const { return !job_ || Pool().Done(*job_); }

void TPoolTask::Wait() {
  if (job_) Pool().Wait(job_, false);  // the window thread never takes a whole task
}

void TPoolTask::Abandon() {
  if (job_) Pool().Abandon(*job_);
}

}  // namespace kestrune
