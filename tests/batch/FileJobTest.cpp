#include "batch/FileJob.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <variant>

#include "platform/ParallelUtils.h"
#include "tests/batch/BatchFixture.h"
#include "tests/support/FailingAllocation.h"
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

bool EndsTheJob(const TFileEvent& Event) {
  if (const auto* read = std::get_if<TReadEvent>(&Event)) return read->Error != nullptr;
  return std::holds_alternative<TDeferredEvent>(Event) || std::holds_alternative<TStoppedEvent>(Event) ||
         std::holds_alternative<TFailedEvent>(Event) || std::holds_alternative<TFinishedEvent>(Event);
}

// Whatever allocation of its work fails, a job sends exactly one last event, as its last,
// or fails to send it and says so, and gives its share of the budget back.
TEST(FileJobTest, EveryJobEndsWithExactlyOneLastEvent) {
  testing_support::TTempFolder folder;
  TSettings settings(folder.Path().string());
  UseBatchTestSettings(settings, folder);
  settings.SetFilePattern("%p\\out\\%n.bmp");
  TProcInfo info;
  info.Name = WritePicture(folder.File("a.bmp"), 40, 30);
  const auto budget = std::make_shared<TMemoryBudget>(uint64_t{1} << 30);
  struct TOutcome {
    std::vector<TFileEvent> Events;
    bool Raised = false;
    long Allocations = 0;
  };
  const auto run = [&](long failAt) {
    TFileJob job(settings, info, 0, budget);
    TOutcome outcome;
    testing_support::FailAllocationAfter(failAt);
    try {
      job.Run();
    } catch (const std::bad_alloc&) {
      outcome.Raised = true;
    }
    outcome.Allocations = failAt - testing_support::FailAllocationAfter(0);
    for (TFileEvent event; job.NextEvent(event);) outcome.Events.push_back(std::move(event));
    return outcome;
  };
  const TOutcome whole = run(1L << 40);
  ASSERT_FALSE(whole.Events.empty());
  ASSERT_TRUE(std::holds_alternative<TFinishedEvent>(whole.Events.back()));
  ASSERT_GT(whole.Allocations, 10);
  for (long failAt = 1; failAt <= whole.Allocations; ++failAt) {
    SCOPED_TRACE(failAt);
    const TOutcome outcome = run(failAt);
    const auto last = std::count_if(outcome.Events.begin(), outcome.Events.end(), EndsTheJob);
    EXPECT_EQ(last, outcome.Raised ? 0 : 1);
    if (!outcome.Raised && !outcome.Events.empty()) {
      EXPECT_TRUE(EndsTheJob(outcome.Events.back()));
    }
    EXPECT_TRUE(budget->Idle());
  }
}

// Progress is recorded ahead of the file's turn, to be shown when it comes: each step's
// (or pass's) first report at least.
TEST(FileJobTest, ProgressIsRecordedAheadOfTheFilesTurn) {
  testing_support::TTempFolder folder;
  TSettings settings(folder.Path().string());
  UseBatchTestSettings(settings, folder);
  settings.SetFilePattern("%p\\out\\%n.bmp");
  settings.SetDoSharpen(true);
  TProcInfo info;
  info.Name = WritePicture(folder.File("a.bmp"), 40, 30);
  TFileJob job(settings, info, 0, std::make_shared<TMemoryBudget>(uint64_t{1} << 30));
  job.Run();
  std::vector<std::string> seen;
  for (TFileEvent event; job.NextEvent(event);) {
    if (const auto* situation = std::get_if<TSituationEvent>(&event)) seen.push_back(situation->Text);
    const auto* progress = std::get_if<TProgressEvent>(&event);
    if (progress != nullptr && progress->Value == 0 && (seen.empty() || seen.back() != "0")) seen.push_back("0");
  }
  EXPECT_EQ(seen, std::vector<std::string>({"サイズ変更中", "0", "輪郭強調中", "0"}));
}

// A job stopped or cancelled before it begins sends its stop and does nothing else; one
// stopped in a step cuts it short and sends the poll that follows it, then its stop.
TEST(FileJobTest, AStoppedJobEndsAtItsNextCheck) {
  testing_support::TTempFolder folder;
  TSettings settings(folder.Path().string());
  UseBatchTestSettings(settings, folder);
  settings.SetFilePattern("%p\\out\\%n.png");
  TProcInfo info;
  info.Name = WritePicture(folder.File("a.bmp"), 40, 30);
  const auto budget = std::make_shared<TMemoryBudget>(uint64_t{1} << 30);
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    TFileJob job(settings, info, 0, budget);
    cancel ? job.Cancel() : job.Stop();
    job.Run();
    TFileEvent event;
    ASSERT_TRUE(job.NextEvent(event));
    EXPECT_TRUE(std::holds_alternative<TStoppedEvent>(event));
    EXPECT_FALSE(job.NextEvent(event));
  }
  settings.SetDoSharpen(true);  // a step with a situation of its own after the resize
  info.Name = WritePicture(folder.File("large.bmp"), 1600, 1200);
  TFileJob job(settings, info, 0, budget);
  {
    TPoolTask task = StartPoolTask([&job] { job.Run(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (TFileEvent event;;) {
      if (!job.NextEvent(event)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
        continue;
      }
      const auto* situation = std::get_if<TSituationEvent>(&event);
      if (situation != nullptr && situation->Text == "サイズ変更中") break;
      ASSERT_FALSE(EndsTheJob(event));
    }
    job.Stop();
    task.Wait();
  }
  std::vector<TFileEvent> rest;
  for (TFileEvent event; job.NextEvent(event);) rest.push_back(std::move(event));
  ASSERT_GE(rest.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<TPollEvent>(rest[rest.size() - 2]));
  EXPECT_TRUE(std::holds_alternative<TStoppedEvent>(rest.back()));
  for (const TFileEvent& event : rest) EXPECT_FALSE(std::holds_alternative<TSituationEvent>(event));
  EXPECT_TRUE(budget->Idle());
}

}  // namespace
}  // namespace kestrune
