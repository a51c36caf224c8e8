#pragma once
// A full disk, simulated by a file-size limit in a child process.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace kestrune::testing_support {

// Runs body in a child process whose files cannot grow past limitBytes; the code body
// returns, or -1 when the child could not start or did not exit normally.
template <typename TBody>
int ExitCodeOnAFullDisk(rlim_t limitBytes, TBody body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{limitBytes, limitBytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kestrune::testing_support
