#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kestrune {

// Idle: the lowest scheduling class the system grants an ordinary user, for every thread
// of the process (threads started later inherit it). Normal: back to the default class
// where the system permits. Failures are ignored.
void SetIdlePriority(bool Idle);

// A thread of our own calls this first: it takes the class of the last SetIdlePriority,
// also when that call ran while the thread was being started.
void TakeIdlePriority();

// The folder of the running executable, without a trailing "/"; empty when unknown.
std::string ExecutableFolder();

// Starts the program Arguments[0] (looked up in PATH when it holds no "/") with the
// arguments, directly and without a shell; does not wait, leaves no zombie, inherits no
// descriptor but the standard three (/dev/null for one that is closed). A program that
// cannot be started, or whose reaper thread cannot be made, is passed over.
void StartDetached(const std::vector<std::string>& Arguments);

// How a child process ended.
struct TChildExit {
  enum TWay {
    Exited,            // Code is its exit status
    Signalled,         // Code is the signal's number
    KilledAtDeadline,  // still running at the deadline of a wait
    KilledOnAbort,     // the waiting thread's abort check said stop
    KilledAtExit,      // KillChildProcesses ended it
    KilledOnFailure,   // the wait itself failed, so the child could not be watched
  };
  TWay Way = Exited;
  int Code = 0;
};

// While one is in scope, every wait on a child process on the thread that made it looks at
// `Aborted` at least every 100 ms; true ends the wait as a deadline does, with the way
// KilledOnAbort. The innermost scope holds.
class TChildAbortCheck {
 public:
  explicit TChildAbortCheck(std::function<bool()> Aborted);
  ~TChildAbortCheck();
  TChildAbortCheck(const TChildAbortCheck&) = delete;
  TChildAbortCheck& operator=(const TChildAbortCheck&) = delete;

  // What the innermost check of the calling thread says; false without one.
  static bool Aborted();

 private:
  std::function<bool()> aborted_;
  TChildAbortCheck* outer_;
};

// For a run that has no button to stop it: SIGINT, SIGTERM and SIGHUP (those not set to be
// ignored when the program started) are blocked in the calling thread, and so in every
// thread started from it later, and one thread of their own takes them, so that no other
// thread is broken off in a call. Each sets
// TerminationRequested and wakes the window thread. Call before any other thread starts.
// False when that thread cannot be made; the signals then act as the system's default.
bool TakeTerminationSignals();
// Whether one of those signals came; it stays so.
bool TerminationRequested();

// For the end of the process, whose _Exit would leave them running: kills every
// TChildProcess child still running, reaps it, and lets no new one start.
void KillChildProcesses();

// A program started with posix_spawn (safe while threads run, unlike fork): its standard input
// reads the given bytes or descriptor, its standard output and error are pipes to this process,
// and it inherits no other descriptor, so that children started at once by different threads
// never hold each other's pipes open. Every wait ends at a deadline; a child still running at
// its deadline, on an abort, or when the object goes, is killed and reaped. One thread uses an
// object at a time.
class TChildProcess {
 public:
  using TClock = std::chrono::steady_clock;

  // Throws EKestruneError naming the program when it cannot be started.
  TChildProcess(const std::string& program, const std::vector<std::string>& arguments, std::span<const uint8_t> input);
  // The child's standard input is a copy of `input`, which shares its file position.
  TChildProcess(const std::string& program, const std::vector<std::string>& arguments, int input);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Reads exactly `size` bytes of the child's standard output, taking in its standard error
  // meanwhile. False when the output ends first, or the deadline passes or the wait is
  // aborted (the child is then killed).
  bool Read(void* data, size_t size, TClock::time_point deadline);
  // Waits for the child's end, discarding what more it writes, and reaps it; a child still
  // running at the deadline or on an abort is killed. Calls after the first give the same result.
  TChildExit Wait(TClock::time_point deadline);
  // The end of what the child wrote on its standard error (at most the last 4 KiB).
  const std::string& ErrorOutput() const { return Errors; }

 private:
  enum class TPolled { Ready, Deadline, Aborted, Failed };
  void Start(const std::string& program, const std::vector<std::string>& arguments, int input);
  // Waits for output or the child's end.
  TPolled Poll(TClock::time_point deadline, bool wantExit);
  void KillFor(TPolled reason);
  void TakeErrors();
  void Kill(TChildExit::TWay way);
  void Reap(bool kill);

  pid_t Pid = -1;
  int PidFd = -1, OutFd = -1, ErrFd = -1;
  std::string Errors;
  bool Ended = false;
  TChildExit Exit;
};

}  // namespace kestrune
