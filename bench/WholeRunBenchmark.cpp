// A whole batch run without a window, for bench/wholerun.sh: every JPEG of a folder reduced
// to 1600 pixels on the long side by area average in linear light, written as JPEG of
// quality 80 into the output folder. Usage: WholeRunBenchmark INPUT_FOLDER OUTPUT_FOLDER

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/BatchHost.h"
#include "batch/BatchRun.h"
#include "platform/Errors.h"
#include "platform/ReusedMemory.h"
#include "settings/Settings.h"

namespace {

using namespace kestrune;

// Shows nothing and never aborts; the size fields read as the settings hold them.
class THeadlessHost : public IBatchHost {
 public:
  explicit THeadlessHost(const TSettings& settings) : settings_(settings) {}
  void SetStatusView(const std::string& text) override { status_ = text; }
  std::string WidthEditText() const override { return settings_.WidthText(); }
  std::string HeightEditText() const override { return settings_.HeightText(); }
  void SetGlobalProgress(int) override {}
  int LocalProgress() const override { return local_; }
  void SetLocalProgress(int percent) override { local_ = percent; }
  void SetProcessingFile(const std::string&) override {}
  void SetProcessSituation(const std::string&) override {}
  void CenterProgressDialog() override {}
  void ShowProgressDialog() override {}
  void HideProgressDialog() override {}
  bool AbortRequire() const override { return false; }
  std::string ShortenProcessingFile(const std::string& path) const override { return path; }
  std::string ShortenOutputName(const std::string& path) const override { return path; }
  void SetMainWindowEnabled(bool) override {}
  void SetStayOnTopStyle(bool) override {}
  void BringToFront() override {}
  void CopyToClipboard(const TBitmap&) override {}
  void ShowTrimRectError() override {}
  void TaskbarProgressBegin() override {}
  void TaskbarProgressSet(int) override {}
  void TaskbarProgressEnd() override {}
  void OpenFolder(const std::string&) override {}
  const std::string& Status() const { return status_; }

 private:
  const TSettings& settings_;
  int local_ = 0;
  std::string status_;
};

std::vector<std::string> JpegFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT_FOLDER OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  TuneHeapForPictures();  // as the program does
  const std::string output = argv[2];
  std::filesystem::create_directories(output);
  TSettings settings(std::filesystem::current_path().string());
  settings.SetValueType(vtAbsolute);
  settings.SetKeepRatio(true);
  settings.SetRatioBase(rbLong);
  settings.SetWidthText("1600");
  settings.SetHeightText("1600");
  settings.SetReduceItem(2);  // area average
  settings.SetLinearizedReduction(true);
  settings.SetJpegQuality(80);
  settings.SetProgressiveJpeg(false);
  settings.SetAvoidCollision(false);
  settings.SetStayOnTop(false);
  settings.SetIdleMode(false);
  settings.SetFilePattern(output + "/%n.jpg");
  THeadlessHost host(settings);
  std::vector<std::string> files = JpegFiles(argv[1]);
  try {
    ProcessFiles(settings, files, host);
  } catch (const EKestruneError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::printf("%zu files, %s\n", files.size(), host.Status().c_str());
  return 0;
}
