// Runs a command with transparent huge pages refused to it and to every process it starts:
// the flag survives fork and exec. The whole-run benchmarks use it to time the program as it
// runs on a machine whose kernel gives it none.
// Usage: nohugepages COMMAND [ARGUMENTS...]
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nohugepages COMMAND [ARGUMENTS...]\n");
    return 2;
  }
  if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    std::fprintf(stderr, "nohugepages: huge pages cannot be refused: %s\n", std::strerror(errno));
    return 2;
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "nohugepages: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
