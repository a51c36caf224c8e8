/*
 * Tests ReportProgress and the taskbar calls against a fake host that records the values put on
 * the bar and the calls made to it, with a hook that counts message pumps. Window-thread reports
 * are shown at once or dropped by a timing rule. Reports from other threads wait until
 * ProcessMessages runs on the window thread, and the bar moves back only to zero.
 */
#include "batch/Progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "batch/RunState.h"
#include "platform/MessagePump.h"
#include "settings/Settings.h"
#include "tests/batch/FakeBatchHost.h"

namespace kestrune {
namespace {

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessagePumpHook([this] { ++Pumps; });
  }
  void TearDown() override { SetMessagePumpHook({}); }
  TFakeBatchHost Host;
  int Pumps = 0;
};

TEST_F(ProgressTest, WindowThreadTimingRule) {
  struct Report {
    int32_t progress;
    uint32_t tick;
  };
  struct Row {
    int line;
    std::vector<Report> reports;
    std::vector<int> shown;
    int pumps;
  };
  const uint32_t t = 0xFFFFFF00u;  // the counter wraps within most rows
  // Each row gives reports as progress and tick, the values that reach the bar, and the pump
  // count. A report 199 ms or more after the last shown one passes and pumps once (row 2: 80 at
  // t+250), one 50 ms after does not (row 1), a 0 shows at once without a pump (row 4), and a
  // passing value below the bar pumps but is not shown (row 3: 40 after 60). Row 4's t+300 wraps
  // to 44 yet still counts as 300 ms.
  const Row rows[] = {
      {__LINE__, {{0, t}, {30, t + 20}, {60, t + 50}}, {0}, 0},
      {__LINE__, {{0, t}, {30, t + 20}, {60, t + 50}, {80, t + 250}}, {0, 80}, 1},
      {__LINE__, {{0, t}, {60, t + 200}, {40, t + 500}}, {0, 60}, 2},
      {__LINE__, {{0, t}, {50, t + 300}, {0, t + 310}, {20, t + 320}}, {0, 50, 0}, 1},
      {__LINE__, {{0, 100}, {70, 299}, {70, 300}}, {0, 70}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Host.LocalValues.clear();
    Pumps = 0;
    for (const Report& report : row.reports) ReportProgress(Host, report.progress, true, report.tick);
    EXPECT_EQ(Host.LocalValues, row.shown);
    EXPECT_EQ(Pumps, row.pumps);
  }
}

TEST_F(ProgressTest, WorkerReportsWaitForTheWindowThread) {
  ReportProgress(Host, 0, true, 1000);
  std::thread worker([this] {
    ReportProgress(Host, 40, false, 1300);
    ReportProgress(Host, 45, false, 1310);  // dropped by the timing rule
    ReportProgress(Host, 30, false, 1600);  // passes, but the bar never moves back
    ReportProgress(Host, 90, false, 1900);
  });
  worker.join();
  EXPECT_EQ(Host.LocalValues, std::vector<int>({0}));
  EXPECT_EQ(Pumps, 0);
  ProcessMessages();
  EXPECT_EQ(Host.LocalValues, std::vector<int>({0, 40, 90}));
}

// A worker that reports while the window thread handles events inside a report of its own
// goes through at once.
TEST_F(ProgressTest, WorkersReportWhileTheWindowHandlesEvents) {
  bool workerThrough = false;
  SetMessagePumpHook([this, &workerThrough] {
    ++Pumps;
    // The worker reports on its own thread while the window thread is inside its own report's
    // pump; the 5 s wait shows whether the worker is held up by it.
    auto report = std::async(std::launch::async, [this] { ReportProgress(Host, 0, false, 5000); });
    workerThrough = report.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  });
  ReportProgress(Host, 0, true, 1000);
  ReportProgress(Host, 50, true, 1300);
  EXPECT_EQ(Pumps, 1);
  EXPECT_TRUE(workerThrough);
  SetMessagePumpHook({});
  ProcessMessages();
  EXPECT_EQ(Host.LocalValues, std::vector<int>({0, 50, 0}));
}

// Several workers at once, as in a parallel resize pass: what reaches the bar rises.
TEST_F(ProgressTest, ConcurrentWorkersNeverMoveTheBarBack) {
  const TProgressProc report = MakeReportProgress(Host);
  report(0);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&report, w] {
      for (int p = 1; p <= 100; ++p) {
        report(std::max(1, p - w));
        if (p % 25 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(110));
      }
    });
  for (std::thread& worker : workers) worker.join();
  ProcessMessages();
  ASSERT_GE(Host.LocalValues.size(), 2u);
  // Each value must be strictly above the one before, so a repeated value fails as well as a step
  // back.
  for (size_t i = 1; i < Host.LocalValues.size(); ++i) EXPECT_GT(Host.LocalValues[i], Host.LocalValues[i - 1]);
}

TEST_F(ProgressTest, TaskbarShownOnlyBetweenBeginAndEnd) {
  TSettings settings("/prog");
  std::vector<std::string> files;
  TRunState state(settings, Host, files);
  // This set and the first end come before any begin, and the last end comes after the bar has
  // ended; the recorded calls show that all three were passed over.
  TaskbarProgressSet(state, 10);
  TaskbarProgressEnd(state);
  TaskbarProgressBegin(state);
  TaskbarProgressSet(state, 25);
  TaskbarProgressEnd(state);
  TaskbarProgressEnd(state);
  EXPECT_EQ(Host.Calls, std::vector<std::string>({"TaskbarBegin", "Taskbar 25", "TaskbarEnd"}));
}

}  // namespace
}  // namespace kestrune
