#pragma once
// A bound on the test process's address space, a little above what it maps now, so that a
// large allocation fails as it would on a machine without the memory.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace kestrune::testing_support {

class TTightAddressSpace {
 public:
  explicit TTightAddressSpace(rlim_t Margin = rlim_t{16} << 20) {
    EXPECT_EQ(::getrlimit(RLIMIT_AS, &previous_), 0);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit tight{static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGE_SIZE)) + Margin,
                       previous_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
  }
  ~TTightAddressSpace() { ::setrlimit(RLIMIT_AS, &previous_); }
  TTightAddressSpace(const TTightAddressSpace&) = delete;
  TTightAddressSpace& operator=(const TTightAddressSpace&) = delete;

 private:
  rlimit previous_{};
};

}  // namespace kestrune::testing_support
