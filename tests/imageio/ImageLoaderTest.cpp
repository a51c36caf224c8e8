/*
 * Checks LoadStandardImage and LoadWithWic on copies of test images saved under chosen names. The
 * picture is decoded by its content, but only JPEG-style names (.jpg, .jpeg, .jfif, in any case)
 * have Orient, ModelName and OriginalTime filled by the EXIF getters. Other names leave these
 * fields as the caller set them. A failed decode leaves the bitmap untouched.
 */
#include "imageio/ImageLoader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Errors.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::string Data(const std::string& relative) { return std::filesystem::path(KESTRUNE_TEST_DATA) / relative; }

// Copies of test files under other names, removed afterwards.
class ImageLoaderFiles : public ::testing::Test {
 protected:
  // The folder name carries the process id, so separate test processes never share files; TearDown
  // removes the whole folder.
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kestrune-loader-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // overwrite_existing lets several cases reuse one name.
  std::string CopyAs(const std::string& source, const std::string& name) {
    const fs::path target = folder_ / name;
    fs::copy_file(Data(source), target, fs::copy_options::overwrite_existing);
    return target.string();
  }

  fs::path folder_;
};

// Only Name is set; every other field keeps its default.
TProcInfo Fresh(const std::string& name) {
  TProcInfo info;
  info.Name = name;
  return info;
}

TEST_F(ImageLoaderFiles, JpegNamesGetTheirExifValues) {
  struct TCase {
    int Line;
    const char* Source;
    const char* Name;
    bool Decodes;
    int Orient;
    const char* Model;
    bool HasTime;
  };
  const TCase cases[] = {
      {__LINE__, "exif/orientation/pillow/hopper_orientation_6.jpg", "upright.JPEG", true, 6, "", false},
      {__LINE__, "exif/cameras/exif-samples/Canon_40D.jpg", "camera.jfif", true, 1, "Canon EOS 40D", true},
      {__LINE__, "exif/cameras/exif-samples/Canon_40D.jpg", "camera.Jpg", true, 1, "Canon EOS 40D", true},
      // A PNG named .jpg: decoded by content; the EXIF readers find no JPEG.
      {__LINE__, "png/pngsuite/basn2c08.png", "picture.jpg", true, -1, "", false},
      // Damaged entropy data behind a readable EXIF block: no picture, but the tags.
      {__LINE__, "exif/broken/jpeg-decoder/derive-huffman-codes-overflow.jpg", "broken.jpg", false, 1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line << ": " << c.Name);
    TProcInfo info = Fresh(CopyAs(c.Source, c.Name));
    TBitmap bitmap;
    // The EXIF fields are checked even when decoding fails, since they are read from the file
    // apart from the picture.
    EXPECT_EQ(LoadStandardImage(info, bitmap), c.Decodes);
    EXPECT_EQ(bitmap.Empty(), !c.Decodes);
    EXPECT_EQ(info.Orient, c.Orient);
    EXPECT_EQ(info.ModelName, c.Model);
    EXPECT_EQ(info.OriginalTime > 0, c.HasTime);
  }
}

TEST_F(ImageLoaderFiles, OtherNamesKeepTheLoadStepsValues) {
  // A JPEG with EXIF tags, named .png: decoded, the tags not read.
  TProcInfo info = Fresh(CopyAs("exif/orientation/pillow/hopper_orientation_6.jpg", "photo.png"));
  // Set beforehand so the checks below show that the loader left them as they were.
  info.Orient = -1;
  info.ModelName = "";
  info.OriginalTime = -1;
  TBitmap bitmap;
  ASSERT_TRUE(LoadStandardImage(info, bitmap));
  EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
  EXPECT_EQ(bitmap.Width(), 128);
  EXPECT_EQ(info.Orient, -1);
  EXPECT_EQ(info.ModelName, "");
  EXPECT_EQ(info.OriginalTime, -1);
}

TEST_F(ImageLoaderFiles, FailedDecodeLeavesTheBitmap) {
  TProcInfo info = Fresh(CopyAs("png/pngsuite/xs1n0g01.png", "broken.png"));
  TBitmap bitmap(3, 2, pf24bit);
  // A failed decode keeps the bitmap's earlier size and format.
  EXPECT_FALSE(LoadWithWic(info, bitmap));
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  // Only the first frame of an animation.
  TProcInfo animation = Fresh(Data("gif/giflib/fire.gif"));
  ASSERT_TRUE(LoadStandardImage(animation, bitmap));
  EXPECT_EQ(bitmap.Width(), 30);
  EXPECT_EQ(bitmap.Height(), 60);
}

TEST_F(ImageLoaderFiles, MissingJpegRaisesFromTheExifReader) {
  TProcInfo missing = Fresh((folder_ / "absent.jpg").string());
  TBitmap bitmap;
  // For a JPEG name the EXIF getter opens the missing file and raises; for a PNG name the load
  // only returns false.
  EXPECT_THROW(LoadStandardImage(missing, bitmap), EKestruneError);
  TProcInfo missingPng = Fresh((folder_ / "absent.png").string());
  EXPECT_FALSE(LoadStandardImage(missingPng, bitmap));
}

}  // namespace
}  // namespace kestrune
