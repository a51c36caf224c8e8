#include "batch/FileJob.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "platform/MessagePump.h"
#include "platform/ReusedMemory.h"
#include "settings/Settings.h"
#include "tests/batch/BatchFixture.h"
#include "tests/support/CraftedFiles.h"
#include "tests/support/MemoryLimit.h"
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

// A job run to its end on this thread, and its events.
struct TJobScene {
  TJobScene() { UseBatchTestSettings(Settings, Folder); }
  TFileJob& Make(const std::string& Path, const std::shared_ptr<TMemoryBudget>& Budget) {
    TProcInfo info;
    info.Name = Path;
    Job = std::make_unique<TFileJob>(Settings, info, 0, Budget);
    return *Job;
  }
  void Run(const std::string& Path, const std::shared_ptr<TMemoryBudget>& Budget) { Make(Path, Budget).Run(); }
  std::vector<TFileEvent> Events() {
    std::vector<TFileEvent> events;
    for (TFileEvent event; Job->NextEvent(event);) events.push_back(std::move(event));
    return events;
  }
  std::vector<TFileEvent> RunToEvents(const std::string& Path, const std::shared_ptr<TMemoryBudget>& Budget) {
    Run(Path, Budget);
    return Events();
  }
  testing_support::TTempFolder Folder;
  TSettings Settings{Folder.Path().string()};
  std::unique_ptr<TFileJob> Job;
};

// R read, D deferred, S situation, p progress, P poll, Z sized, t stopped, x failed,
// F finished.
char KindOf(const TFileEvent& Event) { return "RDSpPZtxF"[Event.index()]; }

// The event kinds in order, situations and progress left out.
std::string Kinds(const std::vector<TFileEvent>& Events) {
  std::string kinds;
  for (const TFileEvent& event : Events)
    if (!std::holds_alternative<TSituationEvent>(event) && !std::holds_alternative<TProgressEvent>(event))
      kinds += KindOf(event);
  return kinds;
}

// A 40 x 30 JPEG whose frame header lies past more segments than the header reader walks:
// its size is known only once it is decoded.
std::string JpegOfUnknownSize(const std::string& folder) {
  const std::string path = WritePicture(folder + "/deep.jpg", 40, 30);
  const std::string bytes = testing_support::ReadFile(path);
  std::string comments;
  for (int i = 0; i < 4097; ++i) comments += std::string("\xFF\xFE\x00\x02", 4);
  WriteFile(path, bytes.substr(0, 2) + comments + bytes.substr(2));
  return path;
}

// The budget is asked before the decode when the header gives the size, after it when not;
// a picture that does not fit is handed over as far as it got, never decoded twice; the
// chain's need comes from the output size before its steps run, the output's (what its
// writer holds beside the picture) before the writer runs.
TEST(FileJobTest, WorkThatDoesNotFitTheBudgetStopsBeforeItHoldsMore) {
  struct TCase {
    int Line;
    std::string File;  // a 40 x 30 picture, or one whose header does not say its size
    std::string SizeText;
    std::string Extension;
    uint64_t Budget;
    std::string Kinds;
    TDeferredEvent::TStage Stage;
    uint64_t Bytes;  // what the deferred work needs, beside the file's bytes before a decode
  };
  // Progressive JPEG of 160 x 120: the picture, the library's rows and the coefficients of
  // 10 x 8 blocks of 16 x 16 pixels, six of 64 coefficients in each; more than the resize.
  const uint64_t progressive = 57600 + (128 * 160 + 8 * 120) + 10 * 8 * 6 * 128;
  const TCase cases[] = {
      {__LINE__, "a.png", "50", ".bmp", 1 << 20, "RPZPF", TDeferredEvent::dsNothingDone, 0},
      {__LINE__, "a.png", "50", ".bmp", 4800, "D", TDeferredEvent::dsNothingDone, 4800},  // not decoded at all
      {__LINE__, "a.png", "50", ".bmp", 9599, "RPZD", TDeferredEvent::dsSized, 2 * 4800},  // the resize's pass
      {__LINE__, "a.png", "400", ".bmp", 9600, "RPZD", TDeferredEvent::dsSized, 2 * 160 * 120 * 4},
      {__LINE__, "a.png", "400", ".jpg", progressive, "RPZPF", TDeferredEvent::dsNothingDone, 0},
      {__LINE__, "a.png", "400", ".jpg", progressive - 1, "RPZPD", TDeferredEvent::dsChained, progressive},
      {__LINE__, "deep.jpg", "50", ".bmp", 1, "RD", TDeferredEvent::dsDecoded, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    TJobScene scene;
    scene.Settings.SetFilePattern("%p\\out\\%n" + c.Extension);
    scene.Settings.SetProgressiveJpeg(true);
    scene.Settings.SetFilterOrder("6");
    scene.Settings.SetWidthText(c.SizeText);
    scene.Settings.SetHeightText(c.SizeText);
    const std::string path =
        c.File == "a.png" ? WritePicture(scene.Folder.File("a.png"), 40, 30) : JpegOfUnknownSize(scene.Folder.Path());
    const auto budget = std::make_shared<TMemoryBudget>(c.Budget);
    std::vector<TFileEvent> events = scene.RunToEvents(path, budget);
    EXPECT_EQ(Kinds(events), c.Kinds);
    auto* deferred = std::get_if<TDeferredEvent>(&events.back());
    if (deferred == nullptr) continue;
    EXPECT_EQ(deferred->Stage, c.Stage);
    EXPECT_FALSE(deferred->OutOfMemory);
    if (c.Stage == TDeferredEvent::dsNothingDone) {
      EXPECT_EQ(deferred->Bytes, fs::file_size(path) + c.Bytes);
      EXPECT_TRUE(deferred->Picture.Empty());
      EXPECT_TRUE(budget->Idle());
      continue;
    }
    if (c.Bytes != 0) {
      EXPECT_EQ(deferred->Bytes, c.Bytes);
    }
    EXPECT_FALSE(deferred->Picture.Empty());  // handed over, not to be decoded again
    EXPECT_GE(deferred->Held.Bytes(), WorkingBytes(scene.Settings, deferred->Picture));
    EXPECT_FALSE(budget->Idle());
    events.clear();
    EXPECT_TRUE(budget->Idle());
  }
}

// A picture waiting for its turn is dropped when a file must run alone, and its share of
// the budget given back.
TEST(FileJobTest, AHeldPictureCanBeDroppedForItsTurn) {
  TJobScene scene;
  const auto budget = std::make_shared<TMemoryBudget>(1);
  scene.Run(JpegOfUnknownSize(scene.Folder.Path()), budget);
  EXPECT_FALSE(budget->Idle());
  scene.Job->DropHeldPicture();
  EXPECT_TRUE(budget->Idle());
  const std::vector<TFileEvent> events = scene.Events();
  ASSERT_EQ(Kinds(events), "RD");
  const auto& deferred = std::get<TDeferredEvent>(events.back());
  EXPECT_EQ(deferred.Stage, TDeferredEvent::dsDecoded);
  EXPECT_TRUE(deferred.Picture.Empty());
}

// The job's events as it sends them, taken by the wake that each one sends (on the thread
// that sends it), with an act at the first event of a kind. A pool thread may still wake
// the window thread once the tap is gone: that wake finds no job.
class TEventTap {
 public:
  TEventTap(TFileJob& Job, char Kind, std::function<void()> Act) : state_(std::make_shared<TState>()) {
    state_->Job = &Job;
    state_->Kind = Kind;
    state_->Act = std::move(Act);
    SetMessageWaitHooks(nullptr, [state = state_] { state->Take(); });
  }
  ~TEventTap() {
    SetMessageWaitHooks(nullptr, nullptr);
    std::lock_guard lock(state_->Mutex);
    state_->Job = nullptr;
  }
  TEventTap(const TEventTap&) = delete;
  TEventTap& operator=(const TEventTap&) = delete;
  std::vector<TFileEvent> Events() {
    state_->Take();
    std::lock_guard lock(state_->Mutex);
    return std::move(state_->Events);
  }

 private:
  struct TState {
    void Take() {
      std::unique_lock lock(Mutex);
      if (Job == nullptr) return;
      for (TFileEvent event; Job->NextEvent(event);) {
        const bool act = !Acted && KindOf(event) == Kind;
        Events.push_back(std::move(event));
        if (!act) continue;
        Acted = true;
        lock.unlock();  // what the act wakes is taken too
        Act();
        lock.lock();
      }
    }
    std::mutex Mutex;
    TFileJob* Job = nullptr;  // guarded by Mutex
    char Kind = 0;
    std::function<void()> Act;
    std::vector<TFileEvent> Events;  // guarded by Mutex
    bool Acted = false;              // guarded by Mutex
  };
  const std::shared_ptr<TState> state_;
};

// A cancelled job keeps no picture and no budget for a turn that never comes: cancelled
// after it handed its picture over, or while it works up to the hand-over.
TEST(FileJobTest, ACancelledJobHoldsNothing) {
  struct TCase {
    int Line;
    std::string File;
    char CancelAt;  // the kind of the event after which, or 0 after the run
    std::string Kinds;
  };
  const TCase cases[] = {
      {__LINE__, "a.png", 0, "RPZD"},
      {__LINE__, "a.png", 'Z', "RPZt"},  // as the chain is found beyond the budget
      {__LINE__, "deep.jpg", 0, "RD"},
      {__LINE__, "deep.jpg", 'R', "Rt"},  // as the picture is found beyond it
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    TJobScene scene;
    scene.Settings.SetFilePattern("%p\\out\\%n.png");
    scene.Settings.SetFilterOrder("6");
    scene.Settings.SetWidthText("400");
    scene.Settings.SetHeightText("400");
    const std::string path =
        c.File == "a.png" ? WritePicture(scene.Folder.File("a.png"), 40, 30) : JpegOfUnknownSize(scene.Folder.Path());
    const auto budget = std::make_shared<TMemoryBudget>(c.File == "a.png" ? 9600 : 1);
    TFileJob& job = scene.Make(path, budget);
    std::vector<TFileEvent> events;
    if (c.CancelAt == 0) {
      job.Run();
      job.Cancel();
      events = scene.Events();
    } else {
      TEventTap tap(job, c.CancelAt, [&job] { job.Cancel(); });
      job.Run();
      events = tap.Events();
    }
    EXPECT_EQ(Kinds(events), c.Kinds);
    EXPECT_TRUE(budget->Idle());
    for (const TFileEvent& event : events)
      if (const auto* deferred = std::get_if<TDeferredEvent>(&event)) {
        EXPECT_TRUE(deferred->Picture.Empty());
      }
  }
}

std::string LargeEmptyBitmapFile(const std::string& Path) {
  const std::vector<uint8_t> bytes = testing_support::LargeEmptyBitmap();
  WriteFile(Path, std::string(bytes.begin(), bytes.end()));
  return Path;
}

// Memory that runs out ahead fails no file: the job hands it back to be done alone.
TEST(FileJobTest, OutOfMemoryAheadIsHandedBackToBeDoneAlone) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators stop the process instead of failing an allocation";
#endif
  TJobScene scene;
  scene.Settings.SetFilePattern("%p\\%n.png");
  const std::string path = LargeEmptyBitmapFile(scene.Folder.File("large.bmp"));
  const auto budget = std::make_shared<TMemoryBudget>(uint64_t{1} << 30);
  ReleaseIdleMemory();
  std::vector<TFileEvent> events;
  {
    const testing_support::TTightAddressSpace tight;
    events = scene.RunToEvents(path, budget);
  }
  ASSERT_EQ(Kinds(events), "D");
  EXPECT_TRUE(std::get<TDeferredEvent>(events.back()).OutOfMemory);
  EXPECT_TRUE(budget->Idle());
}

bool EndsTheJob(const TFileEvent& Event) {
  if (const auto* read = std::get_if<TReadEvent>(&Event)) return read->Error != nullptr;
  return std::holds_alternative<TDeferredEvent>(Event) || std::holds_alternative<TStoppedEvent>(Event) ||
         std::holds_alternative<TFailedEvent>(Event) || std::holds_alternative<TFinishedEvent>(Event);
}

// Whatever allocation of its work fails, the libraries' own among them, a job sends exactly
// one last event, as its last, or fails to send it and says so, and gives its share of the
// budget back.
TEST(FileJobTest, EveryJobEndsWithExactlyOneLastEvent) {
  TJobScene scene;
  scene.Settings.SetFilePattern("%p\\out\\%n.bmp");
  const std::string path = WritePicture(scene.Folder.File("a.bmp"), 40, 30);
  const auto budget = std::make_shared<TMemoryBudget>(uint64_t{1} << 30);
  struct TOutcome {
    std::vector<TFileEvent> Events;
    bool Raised = false;
    long Allocations = 0;
  };
  const auto run = [&](long failAt) {
    TFileJob& job = scene.Make(path, budget);
    TOutcome outcome;
    testing_support::FailAllocationAfter(failAt);
    try {
      job.Run();
    } catch (const std::bad_alloc&) {
      outcome.Raised = true;
    }
    outcome.Allocations = failAt - testing_support::FailAllocationAfter(0);
    outcome.Events = scene.Events();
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
    // Memory that runs out ahead fails no file: the work is handed back to be done alone.
    if (!outcome.Raised) {
      EXPECT_FALSE(std::holds_alternative<TFailedEvent>(outcome.Events.back()));
    }
    EXPECT_TRUE(budget->Idle());
  }
}

// Progress is recorded ahead of the file's turn, to be shown when it comes: each step's
// (or pass's) first report at least.
TEST(FileJobTest, ProgressIsRecordedAheadOfTheFilesTurn) {
  TJobScene scene;
  scene.Settings.SetFilePattern("%p\\out\\%n.bmp");
  scene.Settings.SetDoSharpen(true);
  std::vector<std::string> seen;
  for (const TFileEvent& event :
       scene.RunToEvents(WritePicture(scene.Folder.File("a.bmp"), 40, 30), std::make_shared<TMemoryBudget>(1 << 30))) {
    if (const auto* situation = std::get_if<TSituationEvent>(&event)) seen.push_back(situation->Text);
    const auto* progress = std::get_if<TProgressEvent>(&event);
    if (progress != nullptr && progress->Value == 0 && (seen.empty() || seen.back() != "0")) seen.push_back("0");
  }
  EXPECT_EQ(seen, std::vector<std::string>({"サイズ変更中", "0", "輪郭強調中", "0"}));
}

// A job stopped or cancelled before it begins sends its stop and does nothing else; one
// stopped in a step cuts it short at its next report and sends the poll that follows it,
// then its stop.
TEST(FileJobTest, AStoppedJobEndsAtItsNextCheck) {
  TJobScene scene;
  scene.Settings.SetFilePattern("%p\\out\\%n.png");
  const std::string small = WritePicture(scene.Folder.File("a.bmp"), 40, 30);
  const auto budget = std::make_shared<TMemoryBudget>(uint64_t{1} << 30);
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    TFileJob& job = scene.Make(small, budget);
    cancel ? job.Cancel() : job.Stop();
    job.Run();
    EXPECT_EQ(Kinds(scene.Events()), "t");
  }
  scene.Settings.SetDoSharpen(true);  // a step with a situation of its own after the resize
  TFileJob& job = scene.Make(WritePicture(scene.Folder.File("large.bmp"), 1600, 1200), budget);
  std::vector<TFileEvent> events;
  {
    // The resize's first report waits here until the job is stopped.
    TEventTap tap(job, 'p', [&job] { job.Stop(); });
    job.Run();
    events = tap.Events();
  }
  const auto resize = std::find_if(events.begin(), events.end(), [](const TFileEvent& event) {
    const auto* situation = std::get_if<TSituationEvent>(&event);
    return situation != nullptr && situation->Text == "サイズ変更中";
  });
  ASSERT_NE(resize, events.end());
  events.erase(events.begin(), std::next(resize));
  EXPECT_EQ(Kinds(events), "Pt");
  for (const TFileEvent& event : events) EXPECT_FALSE(std::holds_alternative<TSituationEvent>(event));
  EXPECT_TRUE(budget->Idle());
}

}  // namespace
}  // namespace kestrune
