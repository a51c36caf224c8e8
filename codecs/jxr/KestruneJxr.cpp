// kestrune-jxr: decodes the JPEG XR file on its standard input for DecodeJxr, which starts
// it beside the program, and sends the picture on its standard output (see JxrDecode.h).

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "codecs/jxr/JxrDecode.h"

// In place of the address-space limit, a sanitizer's allocator bounds each allocation.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=1024"; }
#elif defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=1024"; }
#endif

namespace kestrune::detail {
namespace {

// What the library may take: it allocates as damaged header fields say, so a small file of
// a few pixels can ask for gigabytes, and needs about 400 bytes per pixel of the width
// beside our band of rows.
constexpr rlim_t BaseMemory = rlim_t{1} << 30;
constexpr rlim_t MemoryPerColumn = 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve more address space than any such limit (see the options below).
void LimitMemory(int, size_t) {}
#else
// An allocation beyond the limit fails, and with it the decode, instead of taking the
// machine's memory.
void LimitMemory(int width, size_t fileBytes) {
  const rlim_t limit = BaseMemory + MemoryPerColumn * static_cast<rlim_t>(width) + 2 * fileBytes;
  const rlimit bound{limit, limit};
  ::setrlimit(RLIMIT_AS, &bound);
}
#endif

// A helper left alone decodes for nobody. It ends with the thread that started it, and
// also when that one ended before this call; `parent` is absent when started by hand.
bool StayOnlyWithParent(const char* parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return parent == nullptr || ::getppid() == static_cast<pid_t>(std::atoll(parent));
}

rlim_t CpuSeconds(uint64_t fileBytes, uint64_t pixels) {
  return static_cast<rlim_t>(JxrTimeAllowed(JxrBaseTime, fileBytes, pixels).count() / 1000 + 1);
}

// The CPU time that the program's deadline allows, so that a helper spinning while the
// program cannot watch it (stopped, say) ends on its own. The picture's share comes in
// once its size is known; the hard limit leaves room for that.
void LimitCpuTime(uint64_t fileBytes, uint64_t pixels) {
  const rlimit bound{CpuSeconds(fileBytes, pixels), CpuSeconds(fileBytes, MaxPixelCount)};
  ::setrlimit(RLIMIT_CPU, &bound);
}

// The file is standard input, given as it lies on disk or in memory: read from its start.
std::vector<uint8_t> ReadInput() {
  ::lseek(0, 0, SEEK_SET);
  struct stat info {};
  std::vector<uint8_t> bytes(::fstat(0, &info) == 0 && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0);
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);
    const ssize_t got = ::read(0, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) DecodeFail("The JPEG XR decoder cannot read the file");
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

void WriteAll(int fd, const void* data, size_t size) {
  for (auto* p = static_cast<const uint8_t*>(data); size > 0;) {
    const ssize_t wrote = ::write(fd, p, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) DecodeFail("The JPEG XR decoder cannot send the picture");
    p += wrote, size -= static_cast<size_t>(wrote);
  }
}

// Sends each band as soon as it is decoded, so that neither side holds a second picture.
class TPipeSink final : public TJxrSink {
 public:
  TPipeSink(int fd, size_t fileBytes) : Fd(fd), FileBytes(fileBytes) {}
  void Start(int width, int height) override {
    LimitMemory(width, FileBytes);
    LimitCpuTime(FileBytes, uint64_t(width) * uint64_t(height));
    const TJxrPictureSize size{TJxrPictureSize::Tag, width, height};
    WriteAll(Fd, &size, sizeof size);
    RowBytes = size_t{4} * static_cast<size_t>(width);
  }
  uint8_t* Rows(int, int rows) override {
    Band.resize(RowBytes * static_cast<size_t>(rows));
    return Band.data();
  }
  void RowsDone(int, int rows) override { WriteAll(Fd, Band.data(), RowBytes * static_cast<size_t>(rows)); }

 private:
  int Fd;
  size_t FileBytes;
  size_t RowBytes = 0;
  std::vector<uint8_t> Band;
};

int Run(const char* parent) {
  if (!StayOnlyWithParent(parent)) return 1;
  // The library's crash only fails the file: a handler that some runtime installed (a
  // sanitizer's) must not report it as a fault of the program.
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, SIG_DFL);
  // The picture goes out on a descriptor of its own: whatever the library prints lands
  // with its other messages on standard error.
  const int picture = ::dup(1);
  if (picture < 0 || ::dup2(2, 1) < 0) return 1;
  try {
    const std::vector<uint8_t> file = ReadInput();
    LimitCpuTime(file.size(), 0);
    TPipeSink sink(picture, file.size());
    DecodeJxrHere({file.data(), file.size()}, sink);
    return 0;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "\nNot enough memory to decode the picture\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "\n%s\n", e.what());
  }
  return 1;
}

}  // namespace
}  // namespace kestrune::detail

// kestrune-jxr [PARENT-PID] < FILE
int main(int argc, char* argv[]) { return kestrune::detail::Run(argc > 1 ? argv[1] : nullptr); }
