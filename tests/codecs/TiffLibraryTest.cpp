#include "codecs/TiffLibrary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "DecoderTestSupport.h"

namespace kestrune::detail {
namespace {

const std::string FakeTiffLibrary = std::string(KESTRUNE_FAKE_TIFF_FOLDER) + "/" + KESTRUNE_TIFF_LIBRARY;

// The system's library has every function that the decoder calls.
TEST(TiffLibrary, TheBuildsLibraryLoads) {
  std::string error;
  EXPECT_NE(TiffLibrary(error), nullptr) << error;
}

TEST(TiffLibrary, AMissingLibraryOrFunctionIsNamed) {
  struct Case {
    int Line;
    const char* File;
    const char* Reason;
  };
  const Case cases[] = {
      {__LINE__, "libkestrune-no-such-tiff.so.6", "The TIFF library libkestrune-no-such-tiff.so.6 cannot be loaded: "},
      {__LINE__, "libz.so.1", "The TIFF library libz.so.1 cannot be used: it has no function TIFFOpenOptionsAlloc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    std::string error;
    EXPECT_FALSE(LoadTiffLibrary(c.File, error));
    EXPECT_EQ(error.rfind(c.Reason, 0), 0u) << error;
  }
  // Every function is looked up: the stand-in lacks only the last.
  std::string error;
  EXPECT_FALSE(LoadTiffLibrary(FakeTiffLibrary.c_str(), error));
  EXPECT_EQ(error, "The TIFF library " + FakeTiffLibrary + " cannot be used: it has no function TIFFRGBAImageEnd");
}

// In a child process started with the stand-in first on the loader's path: the TIFF file
// fails with the reason, and the other formats are read as before.
TEST(TiffLibraryDeathTest, WithoutAUsableLibraryATiffFileFailsNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* previous = std::getenv("LD_LIBRARY_PATH");
  const std::string restore = previous != nullptr ? previous : "";
  setenv("LD_LIBRARY_PATH", KESTRUNE_FAKE_TIFF_FOLDER, 1);
  EXPECT_EXIT(
      {
        const std::string reason =
            std::string("The TIFF library ") + KESTRUNE_TIFF_LIBRARY + " cannot be used: it has no function TIFFRGBAImageEnd";
        TBitmap bitmap;
        std::string error;
        const bool tiff = DecodeImageFile(testing::DataPath("tiff/libtiff/rgb-3c-16b.tiff"), bitmap, &error);
        std::fprintf(stderr, "%s\n", error.c_str());
        const bool jpeg = DecodeImageFile(testing::DataPath("app/testorig.jpg"), bitmap, nullptr);
        std::exit(!tiff && error.find(reason) != std::string::npos && jpeg ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  if (previous != nullptr) setenv("LD_LIBRARY_PATH", restore.c_str(), 1);
  else unsetenv("LD_LIBRARY_PATH");
}

bool TiffLibraryMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/libtiff.so") != std::string::npos) return true;
  }
  return false;
}

// In a child process, where nothing has loaded the library yet.
TEST(TiffLibraryDeathTest, LoadedByTheFirstTiffFileOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TBitmap bitmap;
        std::string error;
        const bool jpeg = DecodeImageFile(testing::DataPath("app/testorig.jpg"), bitmap, &error);
        const bool before = TiffLibraryMapped();
        const bool tiff = DecodeImageFile(testing::DataPath("tiff/libtiff/rgb-3c-16b.tiff"), bitmap, &error);
        std::exit(jpeg && !before && tiff && TiffLibraryMapped() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrune::detail
