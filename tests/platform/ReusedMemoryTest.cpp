#include "platform/ReusedMemory.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

constexpr size_t MiB = size_t{1} << 20;

class ReusedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseIdleMemory(); }
  void TearDown() override { ReleaseIdleMemory(); }
};

TEST_F(ReusedMemoryTest, ALargeBlockComesBackForASimilarRequest) {
  uint8_t* first;
  {
    TMemoryBlock block(20 * MiB, false);
    first = block.Data();
    std::memset(block.Data(), 0xCD, block.Size());
  }
  EXPECT_GE(IdleMemoryBytes(), 20 * MiB);
  TMemoryBlock again(19 * MiB, true);
  EXPECT_EQ(again.Data(), first);
  EXPECT_EQ(IdleMemoryBytes(), 0u);
  // Asked for zeroes, it gets them although the block was used.
  const uint8_t* begin = again.Data();
  const uint8_t* end = begin + again.Size();
  EXPECT_EQ(std::find_if(begin, end, [](uint8_t b) { return b != 0; }), end);
}

TEST_F(ReusedMemoryTest, WaitingBlocksServeRequestsOfOtherSizes) {
  { TMemoryBlock small(MiB / 2, false); }  // from the ordinary heap: never kept
  EXPECT_EQ(IdleMemoryBytes(), 0u);
  { TMemoryBlock large(40 * MiB, false); }
  {
    // Far smaller: the waiting block serves it and gives the rest back.
    TMemoryBlock medium(6 * MiB, false);
    EXPECT_EQ(IdleMemoryBytes(), 0u);
    std::memset(medium.Data(), 1, medium.Size());
  }
  EXPECT_EQ(IdleMemoryBytes(), 6 * MiB);
  {
    // Larger: the waiting block grows.
    TMemoryBlock larger(30 * MiB, true);
    EXPECT_EQ(IdleMemoryBytes(), 0u);
    EXPECT_EQ(larger.Data()[0], 0);
    EXPECT_EQ(larger.Data()[larger.Size() - 1], 0);
  }
  EXPECT_EQ(IdleMemoryBytes(), 30 * MiB);
}

TEST_F(ReusedMemoryTest, WaitingBlocksStayWithinTheLargestPlusTheMargin) {
  {
    std::vector<TMemoryBlock> held;
    for (int i = 0; i < 12; ++i) held.emplace_back(static_cast<size_t>(10 + i) * MiB, false);
  }
  EXPECT_LE(IdleMemoryBytes(), 22 * MiB + IdleMemoryMargin);
  EXPECT_GT(IdleMemoryBytes(), IdleMemoryMargin);
  ReleaseIdleMemory();
  EXPECT_EQ(IdleMemoryBytes(), 0u);
  // A fresh start: the bound is set by what is asked for from now on.
  { TMemoryBlock block(100 * MiB, false); }
  EXPECT_EQ(IdleMemoryBytes(), 100 * MiB);
}

TEST_F(ReusedMemoryTest, ThreadsTakeAndDropBlocksOfTheirOwn) {
  constexpr int Threads = 6;
  std::vector<int> faults(Threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([t, &faults] {
      for (int round = 0; round < 20; ++round) {
        TMemoryBlock block(static_cast<size_t>(4 + (t + round) % 5) * MiB, round % 2 == 0);
        const auto mark = static_cast<uint8_t>(t * 20 + round);
        std::memset(block.Data(), mark, block.Size());
        std::this_thread::yield();
        if (block.Data()[0] != mark || block.Data()[block.Size() - 1] != mark) ++faults[t];
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(faults[t], 0) << t;
  EXPECT_LE(IdleMemoryBytes(), 10 * MiB + IdleMemoryMargin);
}

// The kernel's THPeligible of the mapping that holds Address: 1 when it may back it with
// huge pages; nothing when no mapping holds it or the kernel does not tell.
std::optional<int> HugePagesEligible(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(maps, line);) {
    unsigned long first = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &first, &end) == 2 && line.find(':') > line.find(' ')) {
      inside = first <= at && at < end;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      return std::stoi(line.substr(12));
    }
  }
  return std::nullopt;
}

// Kernels before 5.0 leave the field out of smaps.
bool KernelTellsHugePageEligibility() {
  const int probe = 0;
  return HugePagesEligible(&probe).has_value();
}

constexpr const char* NoEligibility = "the kernel's smaps has no THPeligible field to measure with";

bool SystemAllowsHugePages() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  return std::getline(setting, modes) && modes.find("[never]") == std::string::npos;
}

TEST_F(ReusedMemoryTest, LargeBlocksAskForHugePagesWhereTheSystemAllowsThem) {
  if (!SystemAllowsHugePages()) GTEST_SKIP() << "no transparent huge pages here";
  if (!KernelTellsHugePageEligibility()) GTEST_SKIP() << NoEligibility;
  const TMemoryBlock block(8 * MiB, false);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Data()) % (2 * MiB), 0u);
  EXPECT_EQ(HugePagesEligible(block.Data()), 1);
}

// Refused for the whole process, in a child so that the refusal stays there.
TEST(ReusedMemoryDeathTest, WhereHugePagesAreRefusedBlocksWorkWithSmallOnes) {
  if (!KernelTellsHugePageEligibility()) GTEST_SKIP() << NoEligibility;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        bool fine = true;
        for (int round = 0; round < 3; ++round) {
          TMemoryBlock block(static_cast<size_t>(6 + round) * MiB, round == 1);
          fine = fine && HugePagesEligible(block.Data()) == 0 && (round != 1 || block.Data()[block.Size() - 1] == 0);
          std::memset(block.Data(), round + 1, block.Size());
          fine = fine && block.Data()[0] == round + 1 && block.Data()[block.Size() - 1] == round + 1;
        }
        std::exit(fine && IdleMemoryBytes() > 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrune
