#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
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
// descriptor but the standard three. A program that cannot be started is passed over.
void StartDetached(const std::vector<std::string>& Arguments);

// How a child process ended.
struct TChildExit {
  enum TWay { Exited, Signalled, TimedOut };
  TWay Way = Exited;
  int Code = 0;  // the exit status, or the signal's number
};

// A program started with posix_spawn (safe while threads run, unlike fork): its standard input
// reads the given bytes, its standard output and error are pipes to this process, and it
// inherits no other descriptor, so that children started at once by different threads never
// hold each other's pipes open. Every wait ends at a deadline; a child still running at its
// deadline, or when the object goes, is killed and reaped. One thread uses an object at a time.
class TChildProcess {
 public:
  using TClock = std::chrono::steady_clock;

  // Throws EKestruneError naming the program when it cannot be started.
  TChildProcess(const std::string& program, const std::vector<std::string>& arguments, std::span<const uint8_t> input);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Reads exactly `size` bytes of the child's standard output, taking in its standard error
  // meanwhile. False when the output ends first or the deadline passes (the child is then killed).
  bool Read(void* data, size_t size, TClock::time_point deadline);
  // Waits for the child's end, discarding what more it writes, and reaps it; a child still
  // running at the deadline is killed. Calls after the first give the same result.
  TChildExit Wait(TClock::time_point deadline);
  // The end of what the child wrote on its standard error (at most the last 4 KiB).
  const std::string& ErrorOutput() const { return Errors; }

 private:
  // Waits for output or the child's end; false at the deadline.
  bool Poll(TClock::time_point deadline, bool wantExit);
  void TakeErrors();
  void Kill();
  void Reap();

  pid_t Pid = -1;
  int PidFd = -1, OutFd = -1, ErrFd = -1;
  std::string Errors;
  bool Ended = false;
  TChildExit Exit;
};

}  // namespace kestrune
