#include "codecs/TiffLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "DecoderTestSupport.h"

namespace kestrune::detail {
namespace {

TEST(TiffLibrary, TheBuildsLibraryHasEveryFunction) {
  std::string error;
  const TTiffLibrary* library = TiffLibrary(error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_NE(library->ClientOpenExt, nullptr);
  EXPECT_NE(library->RGBAImageEnd, nullptr);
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
