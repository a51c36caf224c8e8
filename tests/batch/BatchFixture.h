#pragma once
// A batch run over a temporary folder: settings, a recording host, the log and pictures.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/BatchRun.h"
#include "imageio/ImageLoader.h"
#include "imageio/ImageSaver.h"
#include "imaging/ImageTypes.h"
#include "platform/ParallelUtils.h"
#include "settings/Logging.h"
#include "settings/Settings.h"
#include "tests/batch/FakeBatchHost.h"
#include "tests/support/TempFolder.h"

namespace kestrune {

inline std::string TestData(const std::string& name) { return std::filesystem::path(KESTRUNE_TEST_DATA) / name; }

// A 24-bit picture with a gradient, so that every output format has something to hold.
inline TBitmap GradientPicture(int width, int height) {
  TBitmap bitmap(width, height, pf24bit);
  for (int y = 0; y < height; ++y) {
    TRGBTriple* row = RGBRow(bitmap, y);
    for (int x = 0; x < width; ++x)
      row[x] = {static_cast<uint8_t>(x * 255 / width), static_cast<uint8_t>(y * 255 / height), 128};
  }
  return bitmap;
}

// Width x height of a picture file as the built-in decoders read it; "none" when unreadable.
inline std::string PictureSizeOf(const std::string& path) {
  TProcInfo info;
  info.Name = path;
  TBitmap bitmap;
  if (!LoadWithWic(info, bitmap)) return "none";
  return std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height());
}

// The batch tests' settings: templates in Folder, half size, no collision avoidance.
inline void UseBatchTestSettings(TSettings& settings, const testing_support::TTempFolder& folder) {
  settings.SetSampleDirectory(folder.File("samples") + "/");
  settings.SetValueType(vtRelative);
  settings.SetWidthText("50");
  settings.SetHeightText("50");
  settings.SetAvoidCollision(false);
  settings.SetStayOnTop(false);
}

// Writes a gradient picture through the program's own writers, making its folder.
inline std::string WritePicture(const std::string& path, int width, int height) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  TBitmap bitmap = GradientPicture(width, height);
  SaveImage(path, bitmap, TSaveOptions{});
  return path;
}

class BatchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    UseBatchTestSettings(Settings, Folder);
    InitLog(Folder.File("run.log"));
  }
  void TearDown() override {
    WaitForPoolIdle(std::chrono::seconds(30));  // work that a stopped run left behind
    CloseLog();
  }

  // An empty log for the next run.
  void RestartLog() {
    std::filesystem::remove(Folder.File("run.log"));
    InitLog(Folder.File("run.log"));
  }

  // Writes a picture through the program's own writers.
  std::string Picture(const std::string& name, int width = 40, int height = 30) {
    return WritePicture(Folder.File(name), width, height);
  }
  std::string Copy(const std::string& dataName, const std::string& name) {
    const std::string path = Folder.File(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(TestData(dataName), path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  // The number of listed files not converted.
  int32_t Run() {
    Host.WidthText = Settings.WidthText();
    Host.HeightText = Settings.HeightText();
    return ProcessFiles(Settings, Files, Host);
  }

  // The log's lines without their time stamps: "INFO  - text".
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::string text = testing_support::ReadFile(Folder.File("run.log"));
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find("\r\n", start);
      lines.push_back(text.substr(start + 24, end - start - 24));
      start = end + 2;
    }
    return lines;
  }

  static std::string SizeOf(const std::string& path) { return PictureSizeOf(path); }

  testing_support::TTempFolder Folder;
  TSettings Settings{Folder.Path().string()};
  TFakeBatchHost Host;
  std::vector<std::string> Files;
};

}  // namespace kestrune
