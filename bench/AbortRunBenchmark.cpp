// How soon a batch run ends after the abort button: big pictures reduced by Lanczos, the
// abort pressed when 40 % of the time that the whole run takes has gone by. Prints, for one
// thread and for all cores in turn, the whole run's time, the time from the press to the
// end of the run and to the end of the work left in the background, and the outputs
// written. Usage: AbortRunBenchmark [ROUNDS [WIDTH HEIGHT]]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "batch/BatchRun.h"
#include "bench/BenchHost.h"
#include "imageio/ImageSaver.h"
#include "platform/Bitmap.h"
#include "platform/ParallelUtils.h"
#include "platform/ReusedMemory.h"
#include "settings/Settings.h"

namespace {

using namespace kestrune;
using TClock = std::chrono::steady_clock;

constexpr int FileCount = 8;

// Presses abort once, PressAfter after the run shows its dialog (never when zero); the
// press comes from another thread, as a click comes while the window thread works.
class TAbortingHost : public THeadlessHost {
 public:
  TAbortingHost(const TSettings& settings, TClock::duration pressAfter)
      : THeadlessHost(settings), pressAfter_(pressAfter) {}
  ~TAbortingHost() override {
    if (presser_.joinable()) presser_.join();
  }
  void ShowProgressDialog() override {
    abort_ = false;
    if (pressAfter_ == TClock::duration::zero()) return;
    presser_ = std::thread([this] {
      std::this_thread::sleep_for(pressAfter_);
      pressed_ = TClock::now();
      abort_ = true;
    });
  }
  bool AbortRequire() const override { return abort_; }

  // Once the presser has pressed.
  TClock::time_point Pressed() {
    if (presser_.joinable()) presser_.join();
    return pressed_;
  }

 private:
  const TClock::duration pressAfter_;
  std::thread presser_;
  TClock::time_point pressed_{};
  std::atomic<bool> abort_{false};
};

// Noise, so that neither the decoder nor the resize has it easy.
std::string WriteNoise(const std::filesystem::path& path, int width, int height) {
  TBitmap bitmap(width, height, pf24bit);
  uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    auto* row = RGBRow(bitmap, y);
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      row[x] = {static_cast<uint8_t>(state >> 24), static_cast<uint8_t>(state >> 16), static_cast<uint8_t>(x ^ y)};
    }
  }
  SaveImage(path.string(), bitmap, TSaveOptions{});
  return path.string();
}

double Milliseconds(TClock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

int Outputs(const std::filesystem::path& folder) {
  int written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) written += entry.is_regular_file();
  return written;
}

// The run's time, from the start of ProcessFiles; with PressAfter the times after the press.
TClock::duration RunOnce(const std::vector<std::string>& inputs, const std::filesystem::path& output, int threads,
                         TClock::duration pressAfter) {
  std::filesystem::remove_all(output);
  std::filesystem::create_directories(output);
  TSettings settings(std::filesystem::current_path().string());
  settings.SetValueType(vtRelative);
  settings.SetWidthText("50");
  settings.SetHeightText("50");
  settings.SetReduceItem(5);  // Lanczos with 4 lobes
  settings.SetAvoidCollision(false);
  settings.SetStayOnTop(false);
  settings.SetIdleMode(false);
  settings.SetMaxThreads(threads);
  settings.SetFilePattern(output.string() + "/%n.jpg");
  std::vector<std::string> files = inputs;
  TAbortingHost host(settings, pressAfter);
  const TClock::time_point start = TClock::now();
  ProcessFiles(settings, files, host);
  const TClock::time_point ended = TClock::now();
  const bool idle = WaitForPoolIdle(std::chrono::seconds(60));
  const TClock::time_point workEnded = TClock::now();
  if (pressAfter == TClock::duration::zero()) return ended - start;
  const TClock::time_point pressed = host.Pressed();
  if (pressed == TClock::time_point{}) {
    std::printf("threads %2d: the run ended before the press\n", ThreadCount());
    return ended - start;
  }
  std::printf("threads %2d: run ended %7.1f ms after the press, background work %7.1f ms%s, outputs %d\n",
              ThreadCount(), Milliseconds(ended - pressed), Milliseconds(workEnded - pressed),
              idle ? "" : " (still running)", Outputs(output));
  return ended - start;
}

void Measure(const std::vector<std::string>& inputs, const std::filesystem::path& output, int threads) {
  const TClock::duration whole = RunOnce(inputs, output, threads, TClock::duration::zero());
  std::printf("threads %2d: whole run %7.1f ms\n", ThreadCount(), Milliseconds(whole));
  RunOnce(inputs, output, threads, whole * 2 / 5);
}

}  // namespace

int main(int argc, char** argv) {
  TuneHeapForPictures();
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int width = argc > 3 ? std::atoi(argv[2]) : 4000;
  const int height = argc > 3 ? std::atoi(argv[3]) : 3000;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kestrune-abort-bench";
  std::filesystem::create_directories(folder / "in");
  std::vector<std::string> inputs;
  for (int i = 0; i < FileCount; ++i)
    inputs.push_back(WriteNoise(folder / "in" / ("p" + std::to_string(i) + ".bmp"), width, height));
  std::printf("%d files of %d x %d\n", FileCount, width, height);
  for (int round = 0; round < rounds; ++round) {
    Measure(inputs, folder / "out", 1);
    Measure(inputs, folder / "out", 0);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
