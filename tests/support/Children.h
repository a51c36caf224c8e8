#pragma once
// Whether this process has no child left, running or a zombie.

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace kestrune::testing_support {

// A child that a reaper thread of the code under test waits for may still be on its way
// out: the check waits a little for it. WNOWAIT: looking must not reap it in the reaper's
// place, nor hide a zombie that nobody reaps.
inline bool NoChildLeft() {
  for (int i = 0; i < 500; ++i) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace kestrune::testing_support
