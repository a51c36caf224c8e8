#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/MessagePump.h"

namespace kestrune {
namespace {

std::vector<pid_t> ProcessThreads() {
  std::vector<pid_t> threads;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      if (const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name)); tid > 0) threads.push_back(tid);
    closedir(tasks);
  }
  if (threads.empty()) threads.push_back(0);  // the calling thread at least
  return threads;
}

void SetThreadIdle(pid_t tid, bool idle) {
  const sched_param param{};
  if (idle) {
    if (sched_setscheduler(tid, SCHED_IDLE, &param) != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
  } else {
    sched_setscheduler(tid, SCHED_OTHER, &param);
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0);
  }
}

// Guards the setting and its application, so that a starting thread sees either the
// new setting or is already among the threads that the setter walks.
std::mutex& PriorityMutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty until the first SetIdlePriority: before it, threads keep the class they inherit.
std::optional<bool> IdleWanted;

}  // namespace

void SetIdlePriority(bool idle) {
  std::lock_guard lock(PriorityMutex());
  IdleWanted = idle;
  for (const pid_t tid : ProcessThreads()) SetThreadIdle(tid, idle);
}

void TakeIdlePriority() {
  std::lock_guard lock(PriorityMutex());
  if (IdleWanted) SetThreadIdle(0, *IdleWanted);
}

std::string ExecutableFolder() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return "";
  const std::string path(buffer.data(), static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "" : path.substr(0, slash);
}

namespace {

constexpr size_t KeptErrorBytes = 4096;
constexpr size_t ErrorChunkBytes = 4096;
constexpr int ChunksLeftAtExit = 16;  // a default pipe's 64 KiB
// Fewer wake-ups for a child that sends a large picture; the system may grant less.
constexpr int WantedPipeBytes = 1 << 20;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The bytes in a memory file, so that the child reads them at its pace and no write of
// ours can block on it.
int InputFile(std::span<const uint8_t> input) {
  const int fd = ::memfd_create("kestrune-child-input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < input.size()) {
    const ssize_t wrote = ::write(fd, input.data() + done, input.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(wrote);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The child's descriptors 0 to 2 from the given ones of ours. The sources are first copied
// above 2: a dup2 onto 0 to 2 in turn would otherwise overwrite a source that is itself one
// of them, as when the parent runs with some of them closed. A closed source gives
// /dev/null; Error is set when a copy cannot be made.
struct TSpawnSetup {
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
  int Moved[3] = {-1, -1, -1};
  int Error = 0;
  TSpawnSetup(int input, int output, int errors) {
    posix_spawn_file_actions_init(&Actions);
    const int sources[3] = {input, output, errors};
    for (int target = 0; target < 3; ++target) {
      Moved[target] = ::fcntl(sources[target], F_DUPFD_CLOEXEC, 3);
      if (Moved[target] >= 0) posix_spawn_file_actions_adddup2(&Actions, Moved[target], target);
      else if (errno == EBADF) posix_spawn_file_actions_addopen(&Actions, target, "/dev/null", O_RDWR, 0);
      else Error = errno;
    }
    // Descriptors that some library opened without O_CLOEXEC stay with us too.
    posix_spawn_file_actions_addclosefrom_np(&Actions, 3);
    posix_spawnattr_init(&Attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&Attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&Attributes, &signals);
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~TSpawnSetup() {
    posix_spawnattr_destroy(&Attributes);
    posix_spawn_file_actions_destroy(&Actions);
    for (int& fd : Moved) CloseFd(fd);
  }
  int Spawn(pid_t& pid, const std::string& program, const std::vector<char*>& argv) {
    if (Error != 0) return Error;
    return ::posix_spawn(&pid, program.c_str(), &Actions, &Attributes, argv.data(), environ);
  }
};

std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool IsExecutableFile(const std::string& Path) {
  struct stat info{};
  return ::stat(Path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(Path.c_str(), X_OK) == 0;
}

std::string FindProgram(const std::string& Name) {
  if (Name.find('/') != std::string::npos) return Name;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + Name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

// The abort check can only be seen between polls.
constexpr int AbortCheckMilliseconds = 100;

int MillisecondsUntil(TChildProcess::TClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TChildProcess::TClock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

thread_local TChildAbortCheck* CurrentAbortCheck = nullptr;

// The children that KillChildProcesses ends. An entry is removed, under the mutex, before
// its owner reaps the child, so a pid in the list is never one that the system gave again.
struct TLiveChildren {
  std::mutex Mutex;
  std::vector<pid_t> Pids;
  bool Ending = false;
};

TLiveChildren& LiveChildren() {
  static TLiveChildren& children = *new TLiveChildren;  // used until the process ends
  return children;
}

// False once the process is ending: the child is then the caller's to kill.
bool AddLiveChild(pid_t pid) {
  TLiveChildren& children = LiveChildren();
  std::lock_guard lock(children.Mutex);
  if (children.Ending) return false;
  children.Pids.push_back(pid);
  return true;
}

// False when KillChildProcesses has reaped the child already; else the entry goes, the
// child first killed when asked, and the child is the caller's to reap.
bool TakeLiveChild(pid_t pid, bool kill) {
  TLiveChildren& children = LiveChildren();
  std::lock_guard lock(children.Mutex);
  const auto found = std::find(children.Pids.begin(), children.Pids.end(), pid);
  if (found == children.Pids.end()) return false;
  if (kill) ::kill(pid, SIGKILL);
  children.Pids.erase(found);
  return true;
}

void WaitForPid(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

TChildAbortCheck::TChildAbortCheck(std::function<bool()> Aborted)
    : aborted_(std::move(Aborted)), outer_(CurrentAbortCheck) {
  CurrentAbortCheck = this;
}

TChildAbortCheck::~TChildAbortCheck() { CurrentAbortCheck = outer_; }

bool TChildAbortCheck::Aborted() { return CurrentAbortCheck != nullptr && CurrentAbortCheck->aborted_(); }

namespace {

std::atomic<bool> TerminationSignalled{false};

// A signal that the caller set to be ignored (nohup, a background job's SIGINT) stays so.
sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&signals, signal);
  }
  return signals;
}

}  // namespace

bool TakeTerminationSignals() {
  const sigset_t signals = TerminationSignals();
  sigset_t before;
  if (::pthread_sigmask(SIG_BLOCK, &signals, &before) != 0) return false;
  try {
    // Takes the signals for the whole process, and calls only WakeWindowThread.
    std::thread([signals] {
      for (;;) {
        if (::sigwaitinfo(&signals, nullptr) < 0) continue;
        TerminationSignalled = true;
        WakeWindowThread();
      }
    }).detach();
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return false;
  }
  return true;
}

bool TerminationRequested() { return TerminationSignalled; }

void KillChildProcesses() {
  TLiveChildren& children = LiveChildren();
  std::lock_guard lock(children.Mutex);
  children.Ending = true;
  for (const pid_t pid : children.Pids) ::kill(pid, SIGKILL);
  // A killed child ends at once unless the system holds it in a call that cannot be broken
  // off; such a one is left for the process that inherits it, after a second at most.
  constexpr auto PatienceForTheKilled = std::chrono::seconds(1);
  const auto deadline = TChildProcess::TClock::now() + PatienceForTheKilled;
  std::erase_if(children.Pids, [&deadline](pid_t pid) {
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
      if (TChildProcess::TClock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  });
}

void StartDetached(const std::vector<std::string>& Arguments) {
  if (Arguments.empty()) return;
  const std::string program = FindProgram(Arguments[0]);
  if (program.empty()) return;
  const std::vector<std::string> rest(Arguments.begin() + 1, Arguments.end());
  const std::vector<char*> argv = ArgumentVector(Arguments[0], rest);
  // The reaper: a thread of its own that only waits for this one child's end (waitpid on
  // its pid, never on any child), so that no zombie stays and nobody else waits for it. It
  // is made first: a child that nobody would reap is not started.
  std::promise<pid_t> started;
  std::thread reaper;
  try {
    reaper = std::thread([child = started.get_future()]() mutable {
      if (const pid_t pid = child.get(); pid > 0) WaitForPid(pid, nullptr);
    });
  } catch (const std::system_error&) {
    return;
  }
  pid_t pid = -1;
  TSpawnSetup setup(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
  started.set_value(setup.Spawn(pid, program, argv) == 0 ? pid : -1);
  reaper.detach();
}

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                             std::span<const uint8_t> input) {
  const int in = InputFile(input);
  if (in < 0) throw EKestruneError("Cannot start " + program + ": " + std::strerror(errno));
  try {
    Start(program, arguments, in);
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
}

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& arguments, int input) {
  Start(program, arguments, input);
}

void TChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments, int in) {
  const auto fail = [&program](int code) {
    throw EKestruneError("Cannot start " + program + ": " + std::strerror(code));
  };
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) fail(errno);
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int code = errno;
    ::close(out[0]), ::close(out[1]);
    fail(code);
  }
  OutFd = out[0], ErrFd = err[0];
  ::fcntl(OutFd, F_SETPIPE_SZ, WantedPipeBytes);
  const std::vector<char*> argv = ArgumentVector(program, arguments);
  int started;
  {
    TSpawnSetup setup(in, out[1], err[1]);
    started = setup.Spawn(Pid, program, argv);
  }
  ::close(out[1]), ::close(err[1]);
  if (started != 0) {
    Pid = -1, Ended = true;
    CloseFd(OutFd), CloseFd(ErrFd);
    fail(started);
  }
  PidFd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
  const int code = PidFd < 0 ? errno : 0;
  if (PidFd < 0 || !AddLiveChild(Pid)) {
    ::kill(Pid, SIGKILL);
    WaitForPid(Pid, nullptr);
    Ended = true;
    CloseFd(PidFd), CloseFd(OutFd), CloseFd(ErrFd);
    if (code != 0) fail(code);
    throw EKestruneError("Cannot start " + program + ": the program is ending");
  }
}

TChildProcess::~TChildProcess() {
  if (!Ended) Reap(true);
  CloseFd(PidFd), CloseFd(OutFd), CloseFd(ErrFd);
}

bool TChildProcess::Read(void* data, size_t size, TClock::time_point deadline) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    if (OutFd < 0) return false;
    if (const TPolled polled = Poll(deadline, false); polled != TPolled::Ready) {
      KillFor(polled);
      return false;
    }
    const ssize_t got = ::read(OutFd, p, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      CloseFd(OutFd);
      return false;
    }
    p += got, size -= static_cast<size_t>(got);
  }
  return true;
}

TChildExit TChildProcess::Wait(TClock::time_point deadline) {
  while (!Ended) {
    if (const TPolled polled = Poll(deadline, true); polled != TPolled::Ready) {
      KillFor(polled);
      break;
    }
    if (OutFd >= 0) {
      uint8_t unwanted[4096];
      const ssize_t got = ::read(OutFd, unwanted, sizeof unwanted);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) CloseFd(OutFd);
    }
  }
  return Exit;
}

// Ready once standard output is readable (or, with `wantExit`, once the child has ended and
// been reaped). Standard error is taken in on the way.
TChildProcess::TPolled TChildProcess::Poll(TClock::time_point deadline, bool wantExit) {
  const bool watched = CurrentAbortCheck != nullptr;
  for (;;) {
    if (TChildAbortCheck::Aborted()) return TPolled::Aborted;
    if (TClock::now() >= deadline) return TPolled::Deadline;
    const int wait = MillisecondsUntil(deadline);
    pollfd fds[3] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}, {wantExit ? PidFd : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, watched ? std::min(wait, AbortCheckMilliseconds) : wait);
    if (ready < 0 && errno != EINTR) return TPolled::Failed;
    if (ready <= 0) continue;
    if (fds[1].revents) TakeErrors();
    if (fds[2].revents) {
      Reap(false);
      return TPolled::Ready;
    }
    if (fds[0].revents) return TPolled::Ready;
  }
}

void TChildProcess::KillFor(TPolled reason) {
  Kill(reason == TPolled::Aborted    ? TChildExit::KilledOnAbort
       : reason == TPolled::Deadline ? TChildExit::KilledAtDeadline
                                     : TChildExit::KilledOnFailure);
}

void TChildProcess::TakeErrors() {
  char chunk[ErrorChunkBytes];
  const ssize_t got = ::read(ErrFd, chunk, sizeof chunk);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) {
    CloseFd(ErrFd);
    return;
  }
  Errors.append(chunk, static_cast<size_t>(got));
  if (Errors.size() > KeptErrorBytes) Errors.erase(0, Errors.size() - KeptErrorBytes);
}

void TChildProcess::Kill(TChildExit::TWay way) {
  Reap(true);
  if (Exit.Way != TChildExit::KilledAtExit) Exit = {way, SIGKILL};
}

// What the child wrote on standard error before it ended is still in the pipe, at most the
// pipe's size; a descendant that keeps the pipe open and writes on must not hold us here.
void TChildProcess::Reap(bool kill) {
  Ended = true;
  if (!TakeLiveChild(Pid, kill)) {
    Exit = {TChildExit::KilledAtExit, SIGKILL};
    return;
  }
  int status = 0;
  WaitForPid(Pid, &status);
  Exit = WIFEXITED(status) ? TChildExit{TChildExit::Exited, WEXITSTATUS(status)}
                           : TChildExit{TChildExit::Signalled, WTERMSIG(status)};
  pollfd errors{ErrFd, POLLIN, 0};
  for (int chunk = 0; chunk < ChunksLeftAtExit && ErrFd >= 0 && ::poll(&errors, 1, 0) > 0; ++chunk) TakeErrors();
}

}  // namespace kestrune
