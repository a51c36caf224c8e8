// The JPEG XR decode that the helper program runs, here in the fuzzer's own process so that
// the fuzzer sees the library. The library has known faults on damaged data (assertions,
// reads far out of bounds): in the program they fail the file in the helper; here a fault
// while the library runs ends the input as an exception, and leaks are not looked for (the
// library leaks on some damaged files). Every other fault goes to the sanitizers as usual.
// Seeds: tests/data/jxr tests/data/fuzz/regressions
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs/jxr/JxrDecode.h"

namespace {

// Thrown out of the library's fault, so that the frames above it clean up.
struct TLibraryFault {};

volatile sig_atomic_t Decoding = 0;
struct sigaction Previous[NSIG];

bool InTheLibrary(const void* code) {
  Dl_info info;
  if (dladdr(code, &info) == 0 || !info.dli_fname) return false;
  return std::strstr(info.dli_fname, "libjxrglue") || std::strstr(info.dli_fname, "libjpegxr");
}

// The library calls none of our code back, so a fault with one of its frames on the stack
// happened in the library or in what it called (the C library, the sanitizer's functions).
bool InALibraryCall() {
  if (!Decoding) return false;
  void* frames[64];
  const int count = backtrace(frames, 64);
  for (int i = 0; i < count; ++i) {
    if (InTheLibrary(frames[i])) return true;
  }
  return false;
}

void OnFault(int signal, siginfo_t*, void*) {
  if (InALibraryCall()) throw TLibraryFault{};
  // Not the library's: the instruction faults again, under the sanitizer's handler.
  sigaction(signal, &Previous[signal], nullptr);
}

void CatchTheLibrarysFaults() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, &Previous[signal]);
    return true;
  }();
  (void)installed;
}

}  // namespace

// The library leaks on some damaged files, and a fault thrown out of it leaks what it held.
// It allocates what damaged header fields ask for: the helper's memory limit fails such an
// allocation, and so does this bound, which returns null to the library as the limit does.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=1024";
}

// In place of the C library's, for the library's assertions; any other goes on as there.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) {
  if (InALibraryCall()) throw TLibraryFault{};
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, assertion);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || std::memcmp(data, "II\xBC", 3) != 0) return -1;  // kept out of the corpus
  CatchTheLibrarysFaults();
  kestrune::TBitmap bitmap;
  Decoding = 1;
  try {
    kestrune::detail::DecodeJxrHere({data, size}, bitmap);
  } catch (const kestrune::EKestruneError&) {
  } catch (const std::bad_alloc&) {
  } catch (const TLibraryFault&) {
  }
  Decoding = 0;
  return 0;
}
