#include "platform/Process.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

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

}  // namespace kestrune
