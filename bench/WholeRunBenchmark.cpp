// A whole batch run without a window, for bench/wholerun.sh: every JPEG of a folder reduced
// to 1600 pixels on the long side by area average in linear light, written as JPEG of
// quality 80 into the output folder. Usage: WholeRunBenchmark INPUT_FOLDER OUTPUT_FOLDER

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchHost.h"
#include "batch/BatchRun.h"
#include "platform/Errors.h"
#include "platform/ReusedMemory.h"
#include "settings/Settings.h"

namespace {

using namespace kestrune;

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
