// Preloaded into the program by a test. Its finaliser runs when the process takes down its
// libraries on the way out, and then leaves a mark file where KESTRUNE_TEST_EXIT_MARK says.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((destructor)) static void LeaveMark(void) {
  const char* path = getenv("KESTRUNE_TEST_EXIT_MARK");
  if (path != NULL) close(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}
