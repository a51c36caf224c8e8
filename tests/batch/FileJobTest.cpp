#include "batch/FileJob.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing_support::WriteFile;

// A read done ahead holds only while the file is the one that was read.
TEST(FileJobTest, IdentityTellsEveryChangeOfTheFile) {
  struct TCase {
    int Line;
    std::function<void(const std::string& path, const std::string& other)> Change;
    bool Same;
  };
  const auto keepTimes = [](const std::string& path) {
    const timespec times[2] = {{1577836800, 0}, {1577836800, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  const TCase cases[] = {
      {__LINE__, [](const std::string&, const std::string&) {}, true},
      {__LINE__, [&](const std::string& path, const std::string&) { WriteFile(path, "bytes B"), keepTimes(path); },
       false},
      {__LINE__, [](const std::string& path, const std::string& other) { fs::rename(other, path); }, false},
      {__LINE__, [](const std::string& path, const std::string&) { fs::remove(path); }, false},
      {__LINE__, [](const std::string& path, const std::string&) { fs::permissions(path, fs::perms::owner_read); },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    testing_support::TTempFolder folder;
    const std::string path = folder.File("a.bmp"), other = folder.File("b.bmp");
    WriteFile(path, "bytes A");
    WriteFile(other, "bytes A");
    keepTimes(path);
    keepTimes(other);
    const TFileIdentity before = IdentityOf(path);
    EXPECT_TRUE(before.Exists);
    // Past the clock tick of the first write, so that a change shows in the times too.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.Change(path, other);
    EXPECT_EQ(IdentityOf(path) == before, c.Same);
  }
  testing_support::TTempFolder folder;
  const TFileIdentity missing = IdentityOf(folder.File("missing.bmp"));
  WriteFile(folder.File("missing.bmp"), "");
  EXPECT_FALSE(IdentityOf(folder.File("missing.bmp")) == missing);
}

// Workers take what fits; while a picture beyond the budget runs alone nothing does.
TEST(FileJobTest, BudgetKeepsThePicturesHeldWithinItsLimit) {
  TMemoryBudget budget(100);
  EXPECT_TRUE(budget.TryReserve(60));
  EXPECT_FALSE(budget.TryReserve(41));
  EXPECT_TRUE(budget.TryReserve(40));
  EXPECT_FALSE(budget.TryReserve(1));
  budget.Release(60);
  EXPECT_FALSE(budget.Idle());
  budget.SetAlone(true);
  EXPECT_FALSE(budget.TryReserve(10));
  budget.Release(40);
  EXPECT_TRUE(budget.Idle());
  budget.SetAlone(false);
  EXPECT_TRUE(budget.TryReserve(100));
  EXPECT_FALSE(budget.TryReserve(uint64_t{1} << 63));
}

}  // namespace
}  // namespace kestrune
