#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Errors.h"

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

struct TSpawnSetup {
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
  TSpawnSetup(int input, int output, int errors) {
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, input, 0);
    posix_spawn_file_actions_adddup2(&Actions, output, 1);
    posix_spawn_file_actions_adddup2(&Actions, errors, 2);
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
  }
};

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

int MillisecondsUntil(TChildProcess::TClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TChildProcess::TClock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

}  // namespace

void StartDetached(const std::vector<std::string>& Arguments) {
  if (Arguments.empty()) return;
  const std::string program = FindProgram(Arguments[0]);
  if (program.empty()) return;
  std::vector<char*> argv;
  for (const std::string& argument : Arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int started;
  {
    const TSpawnSetup setup(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
    started = ::posix_spawn(&pid, program.c_str(), &setup.Actions, &setup.Attributes, argv.data(), environ);
  }
  if (started != 0) return;
  // The reaper: a thread of its own that only waits for this one child's end (waitpid on
  // its pid, never on any child), so that no zombie stays and nobody else waits for it.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                             std::span<const uint8_t> input) {
  const auto fail = [&program](int code) {
    throw EKestruneError("Cannot start " + program + ": " + std::strerror(code));
  };
  int in = InputFile(input);
  if (in < 0) fail(errno);
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int code = errno;
    ::close(in);
    fail(code);
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int code = errno;
    ::close(in), ::close(out[0]), ::close(out[1]);
    fail(code);
  }
  OutFd = out[0], ErrFd = err[0];
  ::fcntl(OutFd, F_SETPIPE_SZ, WantedPipeBytes);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int started;
  {
    const TSpawnSetup setup(in, out[1], err[1]);
    started = ::posix_spawn(&Pid, program.c_str(), &setup.Actions, &setup.Attributes, argv.data(), environ);
  }
  ::close(in), ::close(out[1]), ::close(err[1]);
  if (started != 0) {
    Pid = -1, Ended = true;
    CloseFd(OutFd), CloseFd(ErrFd);
    fail(started);
  }
  PidFd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
  if (PidFd < 0) {
    const int code = errno;
    Kill();
    CloseFd(OutFd), CloseFd(ErrFd);
    fail(code);
  }
}

TChildProcess::~TChildProcess() {
  if (!Ended) Kill();
  CloseFd(PidFd), CloseFd(OutFd), CloseFd(ErrFd);
}

bool TChildProcess::Read(void* data, size_t size, TClock::time_point deadline) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    if (OutFd < 0) return false;
    if (!Poll(deadline, false)) {
      Kill();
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
    if (!Poll(deadline, true)) {
      Kill();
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

// Returns once standard output is readable (or, with `wantExit`, once the child has ended
// and been reaped); false at the deadline. Standard error is taken in on the way.
bool TChildProcess::Poll(TClock::time_point deadline, bool wantExit) {
  for (;;) {
    if (TClock::now() >= deadline) return false;
    pollfd fds[3] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}, {wantExit ? PidFd : -1, POLLIN, 0}};
    if (::poll(fds, 3, MillisecondsUntil(deadline)) <= 0) continue;
    if (fds[1].revents) TakeErrors();
    if (fds[2].revents) {
      Reap();
      return true;
    }
    if (fds[0].revents) return true;
  }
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

void TChildProcess::Kill() {
  ::kill(Pid, SIGKILL);
  Reap();
  Exit.Way = TChildExit::TimedOut;
}

// What the child wrote on standard error before it ended is still in the pipe, at most the
// pipe's size; a descendant that keeps the pipe open and writes on must not hold us here.
void TChildProcess::Reap() {
  int status = 0;
  while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
  }
  Ended = true;
  Exit = WIFEXITED(status) ? TChildExit{TChildExit::Exited, WEXITSTATUS(status)}
                           : TChildExit{TChildExit::Signalled, WTERMSIG(status)};
  pollfd errors{ErrFd, POLLIN, 0};
  for (int chunk = 0; chunk < ChunksLeftAtExit && ErrFd >= 0 && ::poll(&errors, 1, 0) > 0; ++chunk) TakeErrors();
}

}  // namespace kestrune
