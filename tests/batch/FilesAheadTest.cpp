#include "batch/FilesAhead.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <map>
#include <regex>

#include "batch/FileJob.h"
#include "imageio/CommonUtils.h"
#include "platform/MessagePump.h"
#include "platform/ParallelUtils.h"
#include "tests/batch/BatchFixture.h"
#include "tests/support/FailingAllocation.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

// A batch run's world in a fresh folder: its pictures, settings and the recording host.
struct TScene {
  TScene() {
    UseBatchTestSettings(Settings, Folder);
    Settings.SetAvoidCollision(true);
    Settings.SetTimeStampCopy(true);
    Settings.SetHTMLGenerate(true);
    Settings.SetHTMLOnItem("[%n.%e %x %y %Em]");
    Settings.SetHTMLOnRemain("{%n %x %y}");
    Settings.SetHtmlNth(2);
    Settings.SetHTMLOnNth("<br>");
    Settings.SetOpenFolder(true);
  }

  // Every file gets the same time in each scene, so copied times compare.
  std::string Fixed(const std::string& path) {
    const timespec times[2] = {{1577836800, 0}, {1577836800, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }
  std::string Picture(const std::string& name, int width = 40, int height = 30) {
    return Fixed(WritePicture(Folder.File(name), width, height));
  }
  std::string Text(const std::string& name, const std::string& bytes) {
    const std::string path = Folder.File(name);
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, bytes);
    return Fixed(path);
  }
  std::string Copy(const std::string& dataName, const std::string& name) {
    const std::string path = Folder.File(name);
    fs::copy_file(TestData(dataName), path, fs::copy_options::overwrite_existing);
    return Fixed(path);
  }
  // Whether the dialog shows the file named Name (relative to the folder).
  bool Shows(const std::string& Name) const {
    const auto begun = Host.CallsStartingWith("File ");
    return !begun.empty() && begun.back() == "File " + Folder.File(Name);
  }
  // Acts once, at the situation Text of the file named Name, after what was asked before.
  void At(const std::string& Name, const std::string& Text, std::function<void()> Act) {
    Host.OnSituation = [this, before = std::move(Host.OnSituation), Name, Text, Act,
                        acted = false](const std::string& situation) mutable {
      if (before) before(situation);
      if (situation != Text || !Shows(Name) || acted) return;
      acted = true;
      Act();
    };
  }
  // Every job has sent its last event when the file named Name is written.
  void JobsEndBeforeTheOutputOf(const std::string& Name) {
    At(Name, "出力中", [] { EXPECT_TRUE(WaitForPoolIdle(std::chrono::seconds(30))); });
  }

  testing_support::TTempFolder Folder;
  TSettings Settings{Folder.Path().string()};
  TFakeBatchHost Host;
  std::vector<std::string> Files;
};

using TSetup = std::function<void(TScene&)>;

// All that a user, a file or the log shows of a run, with the scene's folder written as
// "<folder>" and the elapsed time left out.
struct TRunRecord {
  int32_t NotConverted = 0;
  std::vector<std::string> Files;
  std::vector<std::string> Log;
  std::vector<std::string> Calls;
  int Polls = 0;
  bool operator==(const TRunRecord&) const = default;
};

void PrintTo(const TRunRecord& record, std::ostream* out) {
  *out << "not converted " << record.NotConverted << ", polls " << record.Polls;
  for (const auto* lines : {&record.Files, &record.Log, &record.Calls})
    for (const std::string& line : *lines) *out << "\n  " << line;
}

std::string Normalized(std::string text, const std::string& folder) {
  for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
    text.replace(at, folder.size(), "<folder>");
  return text;
}

// Every file and folder: name, mode, time (when not made by the run), picture size and a
// digest of the bytes.
std::vector<std::string> FolderListing(const fs::path& root, time_t runStart) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (name == "run.log") continue;
    struct stat status {};
    ::stat(entry.path().c_str(), &status);
    std::string line = name + " mode " + std::to_string(status.st_mode);
    if (entry.is_regular_file()) {
      line += status.st_mtim.tv_sec < runStart ? " time " + std::to_string(status.st_mtim.tv_sec) : " time new";
      const std::string bytes = Normalized(ReadFile(entry.path()), root.string());
      line += " picture " + PictureSizeOf(entry.path()) + " bytes " + std::to_string(bytes.size()) + " " +
              std::to_string(std::hash<std::string>{}(bytes));
    }
    files.push_back(line);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> LogLines(const std::string& path, const std::string& folder) {
  std::vector<std::string> lines;
  const std::string text = ReadFile(path);
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    lines.push_back(Normalized(text.substr(start + 24, end - start - 24), folder));
    start = end + 2;
  }
  return lines;
}

TRunRecord RunScene(const TSetup& Setup, int32_t Threads) {
  TScene scene;
  Setup(scene);
  scene.Settings.SetMaxThreads(Threads);
  scene.Host.WidthText = scene.Settings.WidthText();
  scene.Host.HeightText = scene.Settings.HeightText();
  const std::string folder = scene.Folder.Path().string();
  InitLog(scene.Folder.File("run.log"));
  const time_t runStart = ::time(nullptr) - 1;
  TRunRecord record;
  record.NotConverted = ProcessFiles(scene.Settings, scene.Files, scene.Host);
  CloseLog();
  SetPictureBudget(0);
  record.Files = FolderListing(scene.Folder.Path(), runStart);
  record.Log = LogLines(scene.Folder.File("run.log"), folder);
  static const std::regex elapsed("^Status [0-9]+[.,][0-9]{2}s");
  for (const std::string& call : scene.Host.Calls)
    record.Calls.push_back(std::regex_replace(Normalized(call, folder), elapsed, "Status <elapsed>"));
  record.Polls = scene.Host.AbortPolls;
  return record;
}

// The scene run one file at a time and with the files overlapping gives the same record.
TRunRecord ExpectSameOverlapped(const TSetup& Setup) {
  const TRunRecord alone = RunScene(Setup, 1);
  EXPECT_EQ(RunScene(Setup, 4), alone);
  // Work that the run left behind ends on its own, having written nothing.
  EXPECT_TRUE(WaitForPoolIdle(std::chrono::seconds(30)));
  SetThreadCount(0);
  return alone;
}

// Good and undecodable files, names that collide, a JPEG with a camera model, indexed and
// grey outputs, each way of ending a run.
TEST(FilesAheadTest, OverlappedRunsShowWhatOneFileAtATimeShows) {
  struct TCase {
    int Line;
    bool AvoidCollision;
    bool ContinueOnError;
    std::string Pattern;
    std::function<void(TScene&)> Extra;
  };
  const auto abortAt = [](const std::string& name, const std::string& situation = "サイズ変更中") {
    return [name, situation](TScene& s) { s.At(name, situation, [&s] { s.Host.Abort = true; }); };
  };
  const auto rejectedTrim = [](TScene& s) {
    s.Settings.SetDoTrim(true);
    s.Settings.SetTrimRectError(true);
    s.Settings.SetTrimRect("0,0,30,20");
  };
  const auto grey = [](TScene& s) {
    s.Settings.SetDoGrayscale(true);
    s.Settings.SetAutoRotate(true);
  };
  const TCase cases[] = {
      {__LINE__, true, true, "%p\\out\\%n.png", nullptr},
      {__LINE__, false, true, "%p\\out\\%n.png", nullptr},
      {__LINE__, true, false, "%p\\out\\%n.png", nullptr},
      {__LINE__, false, false, "%p\\out\\%n_%x.jpg", nullptr},
      {__LINE__, true, true, "%p\\out\\%n.gif", grey},
      {__LINE__, true, true, "%p\\out\\%n.png8", nullptr},
      {__LINE__, false, true, "%p\\out\\%Em%n.bmp4", grey},
      {__LINE__, true, true, "%p\\out\\%n.png", abortAt("c.bmp")},
      {__LINE__, true, true, "%p\\out\\%n.png", abortAt("a.bmp")},
      // Too late for the file, which is written; the next one stops after its read.
      {__LINE__, true, true, "%p\\out\\%n.png", abortAt("a.bmp", "出力中")},
      {__LINE__, true, true, "%p\\out\\%n.png", rejectedTrim},
      {__LINE__, true, true, "%p\\out\\%n.xyz", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    ExpectSameOverlapped([&c](TScene& s) {
      s.Files = {s.Picture("a.bmp"),          s.Picture("a.png", 50, 20), s.Text("bad.bmp", "BM no picture"),
                 s.Picture("small.png", 20, 10), s.Copy("exif/cameras/exif-samples/Canon_40D.jpg", "cam.jpg"),
                 s.Copy("exif/orientation/image-rs/portrait_2.jpg", "turned.jpg"), s.Picture("c.bmp", 64, 48),
                 s.Text("empty.png", "")};
      s.Text("out/a.png", "an older output");
      s.Settings.SetFilePattern(c.Pattern);
      s.Settings.SetAvoidCollision(c.AvoidCollision);
      s.Settings.SetContinueOnError(c.ContinueOnError);
      if (c.Extra) c.Extra(s);
    });
  }
}

// Each read done ahead that a later moment of the run makes wrong is done again.
TEST(FilesAheadTest, ReadsThatTheRunOrTheWorldChangedAreDoneAgain) {
  struct TCase {
    int Line;
    std::function<void(TScene&)> Setup;
    std::string Expect;  // a file and its size after the run
  };
  const TCase cases[] = {
      // The first output replaces the second input.
      {__LINE__,
       [](TScene& s) {
         s.Files = {s.Picture("x.png", 80, 60), s.Picture("x.bmp"), s.Picture("y.bmp")};
         s.Settings.SetFilePattern("%p\\%n.bmp");
         s.Settings.SetAvoidCollision(false);
       },
       "x.bmp 20x15"},
      // One input listed twice, replaced by its own output.
      {__LINE__,
       [](TScene& s) {
         s.Files = {s.Picture("a.bmp"), s.Picture("b.bmp"), s.Folder.File("a.bmp")};
         s.Settings.SetFilePattern("%p\\%n.%e");
         s.Settings.SetAvoidCollision(false);
       },
       "a.bmp 10x8"},
      // An input rewritten and another removed while the first file is written.
      {__LINE__,
       [](TScene& s) {
         s.Files = {s.Picture("a.bmp"), s.Picture("b.bmp"), s.Picture("c.bmp"), s.Picture("d.bmp")};
         s.Settings.SetContinueOnError(true);
         s.At("a.bmp", "出力中", [&s] {
           s.Picture("c.bmp", 100, 10);
           fs::remove(s.Folder.File("b.bmp"));
         });
       },
       "c_s.bmp 50x5"},
      // An input that the run itself makes, after a worker found nothing there.
      {__LINE__,
       [](TScene& s) {
         s.Files = {s.Picture("a.bmp", 80, 60), s.Folder.File("a_s.bmp")};
         s.Settings.SetContinueOnError(true);
       },
       "a_s_s.bmp 20x15"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    const TRunRecord record = ExpectSameOverlapped(c.Setup);
    const std::string name = c.Expect.substr(0, c.Expect.find(' '));
    const std::string size = c.Expect.substr(c.Expect.find(' ') + 1);
    bool found = false;
    for (const std::string& line : record.Files) {
      if (line.rfind(name + " ", 0) != 0) continue;
      found = true;
      EXPECT_NE(line.find(" picture " + size + " "), std::string::npos) << line;
    }
    EXPECT_TRUE(found) << name;
  }
}

// The clipboard, a picture beyond the memory budget, work handed over where it stopped
// for the budget (after a decode whose size the header does not tell, before an
// enlargement, or before a writer that holds more than the picture) and one whose encoding
// fails.
TEST(FilesAheadTest, FilesTheWindowThreadCarriesItself) {
  struct TCase {
    int Line;
    std::string Pattern;
    uint64_t Budget;
    std::string Percent = "50";
    bool Progressive = false;
  };
  const TCase cases[] = {
      {__LINE__, "*", 0},
      {__LINE__, "%p\\out\\%n.png", 100000},          // the large picture alone
      {__LINE__, "%p\\out\\%n.png", 1},               // every picture alone
      {__LINE__, "%p\\out\\%n.png", 20000, "400"},    // every enlargement alone after its geometry
      {__LINE__, "%p\\out\\%n.png", 400000, "400"},   // enlargements as the budget has room
      {__LINE__, "%p\\out\\%n.jpg", 0},               // too wide for a JPEG file
      // 160 x 120 enlargements fit (115200 bytes) but not with their coefficients (140480)
      {__LINE__, "%p\\out\\%n.jpg", 130000, "400", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    ExpectSameOverlapped([&c](TScene& s) {
      s.Files = {s.Picture("a.bmp"), s.Picture("large.bmp", 400, 300), s.Copy("jxr/jxrlib-glencoe/sample.jxr", "d.jxr"),
                 s.Picture("b.bmp")};
      if (c.Pattern.ends_with(".jpg") && !c.Progressive) {
        s.Files.push_back(s.Picture("wide.bmp", 65600, 1));
        s.Settings.SetWidthText("100");
        s.Settings.SetHeightText("100");
      } else {
        s.Settings.SetWidthText(c.Percent);
        s.Settings.SetHeightText(c.Percent);
      }
      s.Files.push_back(s.Picture("c.bmp"));
      s.Settings.SetFilePattern(c.Pattern);
      s.Settings.SetProgressiveJpeg(c.Progressive);
      s.Settings.SetContinueOnError(true);
      SetPictureBudget(c.Budget);
    });
  }
}

// Workers that are all busy elsewhere, as good as none: the window thread does each file
// itself when its turn comes (with steps that would not wait for a worker either).
TEST(FilesAheadTest, WithNoFreeWorkerTheWindowThreadDoesTheFiles) {
  const TSetup setup = [](TScene& s) {
    s.Files = {s.Picture("a.bmp"), s.Picture("b.png", 50, 20), s.Picture("c.bmp")};
    s.Settings.SetFilePattern("%p\\out\\%n.png");
    s.Settings.SetWidthText("100");
    s.Settings.SetHeightText("100");
  };
  const TRunRecord alone = RunScene(setup, 1);
  constexpr int Threads = 2;
  SetThreadCount(Threads);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> begun{0};
  std::vector<TPoolTask> blockers;
  for (int i = 0; i < Threads; ++i)
    blockers.push_back(StartPoolTask([&begun, released] {
      ++begun;
      released.wait();
    }));
  struct TRelease {
    std::promise<void>& Release;
    ~TRelease() { Release.set_value(); }
  } const releaseAtEnd{release};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (begun < Threads) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
  EXPECT_EQ(RunScene(setup, Threads), alone);
  SetThreadCount(0);
}

// An abort while the current file's work is in a long step cuts the step short; the run
// stops before the next file is written, showing what one file at a time shows.
TEST(FilesAheadTest, AbortInALongStepStopsTheRunBeforeTheNextFileIsWritten) {
  const TRunRecord record = ExpectSameOverlapped([](TScene& s) {
    s.Files = {s.Picture("a.bmp"), s.Picture("big1.bmp", 1600, 1200), s.Picture("big2.bmp", 1600, 1200),
               s.Picture("c.bmp")};
    s.Settings.SetFilePattern("%p\\out\\%n.png");
    s.At("big1.bmp", "サイズ変更中", [&s] { s.Host.Abort = true; });
  });
  const auto written = [&record](const std::string& name) {
    return std::any_of(record.Files.begin(), record.Files.end(),
                       [&name](const std::string& line) { return line.rfind("out/" + name + " ", 0) == 0; });
  };
  EXPECT_TRUE(written("a.png"));
  EXPECT_FALSE(written("big1.png"));
  EXPECT_FALSE(written("big2.png"));
  EXPECT_FALSE(written("c.png"));
}

// Whether a line of the record's file listing is the picture Name (relative to the
// scene's folder) of Size.
bool Listed(const TRunRecord& Record, const std::string& Name, const std::string& Size = "") {
  return std::any_of(Record.Files.begin(), Record.Files.end(), [&](const std::string& line) {
    return line.rfind(Name + " ", 0) == 0 && line.find(" picture " + Size) != std::string::npos;
  });
}

// The first output replaces the second input after its job read it and handed its picture
// over for the chain; the window thread's redo of that file then runs out of memory once,
// while the later files hold their pictures too. The redo alone finds the memory of every
// job given back, the cancelled one's included, and the run goes on.
TEST(FilesAheadTest, ARedoThatRunsOutOfMemoryWhileLaterPicturesAreHeldEnds) {
  const TRunRecord record = RunScene(
      [](TScene& s) {
        s.Files = {s.Picture("x.png", 8, 6), s.Picture("x.bmp"), s.Picture("y.bmp"), s.Picture("z.bmp")};
        s.Settings.SetFilePattern("%p\\%n.bmp");
        s.Settings.SetAvoidCollision(false);
        s.Settings.SetWidthText("400");
        s.Settings.SetHeightText("400");
        SetPictureBudget(20000);  // the small picture's chain, not the others'
        s.JobsEndBeforeTheOutputOf("x.png");
        s.At("x.bmp", "サイズ変更中", [] { testing_support::FailAllocationAfter(1); });
      },
      4);
  EXPECT_TRUE(WaitForPoolIdle(std::chrono::seconds(30)));
  SetThreadCount(0);
  EXPECT_EQ(record.NotConverted, 0) << testing::PrintToString(record);
  EXPECT_TRUE(Listed(record, "x.bmp", "128x96"));  // the first output, enlarged in its turn
  EXPECT_TRUE(Listed(record, "y.bmp", "160x120"));
  EXPECT_TRUE(Listed(record, "z.bmp", "160x120"));
}

// Work beyond the budget for which no memory can be had, even alone, fails its file with
// the first try alone, and writes nothing; the run goes on with the next file.
TEST(FilesAheadTest, AFileIsTriedAloneOnceAtMost) {
  int tries = 0;
  const TRunRecord record = RunScene(
      [&tries](TScene& s) {
        s.Files = {s.Picture("a.bmp"), s.Picture("big.bmp", 400, 300), s.Picture("c.bmp")};
        s.Settings.SetFilePattern("%p\\out\\%n.png");
        s.Settings.SetContinueOnError(true);
        SetPictureBudget(100000);  // the big picture alone
        s.Host.OnSituation = [&s, &tries](const std::string& situation) {
          if (situation != "サイズ変更中" || !s.Shows("big.bmp")) return;
          ++tries;
          testing_support::FailAllocationAfter(1);
        };
        s.JobsEndBeforeTheOutputOf("a.bmp");  // the big file's job deferred it, not withdrawn
      },
      4);
  EXPECT_TRUE(WaitForPoolIdle(std::chrono::seconds(30)));
  SetThreadCount(0);
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(record.NotConverted, 1);
  EXPECT_TRUE(Listed(record, "out/a.png"));
  EXPECT_TRUE(Listed(record, "out/c.png"));
  EXPECT_FALSE(Listed(record, "out/big"));
  EXPECT_NE(std::find(record.Log.begin(), record.Log.end(), "INFO  - Failed: <folder>/big.bmp"), record.Log.end());
}

// Once armed, holds every worker at its next wake of the window thread, which an event of
// its job sends, until released: the job keeps what it holds of the budget meanwhile.
class TWorkersHeldAtTheirNextEvent {
 public:
  TWorkersHeldAtTheirNextEvent() {
    SetMessageWaitHooks(nullptr, [this] {
      if (!IsWorkerThread()) return;
      std::unique_lock lock(mutex_);
      if (!armed_ || !held_.insert(std::this_thread::get_id()).second) return;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    });
  }
  ~TWorkersHeldAtTheirNextEvent() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    EXPECT_TRUE(WaitForPoolIdle(std::chrono::seconds(30)));
    SetMessageWaitHooks(nullptr, nullptr);
  }
  TWorkersHeldAtTheirNextEvent(const TWorkersHeldAtTheirNextEvent&) = delete;
  TWorkersHeldAtTheirNextEvent& operator=(const TWorkersHeldAtTheirNextEvent&) = delete;

  void Arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  // Waits until a worker is held (10 s at most, against a deadlock) and tells whether one is.
  bool OneHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::thread::id> held_;  // guarded by mutex_
  bool armed_ = false;              // guarded by mutex_
  bool released_ = false;           // guarded by mutex_
};

// The file beyond the budget waits to run alone while the next file's job holds its share
// and does not go on: the user's stop ends that wait, and the run, at once.
TEST(FilesAheadTest, AWaitForTheBudgetEndsWhenTheUserStops) {
  TRunRecord record;
  {
    TWorkersHeldAtTheirNextEvent workers;
    record = RunScene(
        [&workers](TScene& s) {
          s.Files = {s.Picture("a.bmp"), s.Picture("big.bmp", 400, 300), s.Picture("b.bmp")};
          s.Settings.SetFilePattern("%p\\out\\%n.png");
          SetPictureBudget(100000);
          s.JobsEndBeforeTheOutputOf("a.bmp");  // the big file's deferral waits for its turn
          // The big file's turn has come: the next file's job, the only one at work, is held
          // at its read before the window thread looks at the deferral.
          SetMessagePumpHook([&workers, &s, pumps = 0]() mutable {
            if (!s.Shows("big.bmp")) return;
            if (++pumps == 1) return workers.Arm();  // as the file begins, before its work
            if (workers.OneHeld()) s.Host.Abort = true;
          });
        },
        2);
    SetMessagePumpHook(nullptr);
  }
  SetThreadCount(0);
  EXPECT_TRUE(Listed(record, "out/a.png"));
  EXPECT_FALSE(Listed(record, "out/big.png"));
  for (const std::string& line : record.Log) EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
  EXPECT_EQ(record.Log.back(), "INFO  - *** END ***");
}

}  // namespace
}  // namespace kestrune
