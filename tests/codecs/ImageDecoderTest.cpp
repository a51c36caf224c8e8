#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>

#include "codecs/ImageDecoder.h"
#include "codecs/JpegWriter.h"
#include "platform/Errors.h"
#include "platform/ReusedMemory.h"
#include "tests/codecs/DecoderTestSupport.h"
#include "tests/support/CraftedFiles.h"
#include "tests/support/FailingAllocation.h"
#include "tests/support/MemoryLimit.h"
#include "tests/writers/WrittenFile.h"

namespace kestrune {
namespace {

using testing::Compare;
using testing::Decode;
using testing::PixelAt;
using testing_support::LargeEmptyBitmap;

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// PngSuite names say the size: sNN... is N x N, a few cD... files are not square.
std::pair<int, int> PngSuiteSize(const std::string& name) {
  static const std::map<std::string, std::pair<int, int>> odd = {
      {"cdfn2c08.png", {8, 32}}, {"cdhn2c08.png", {32, 8}}, {"cdsn2c08.png", {8, 8}}};
  if (auto it = odd.find(name); it != odd.end()) return it->second;
  if (name[0] == 's') {
    const int n = std::stoi(name.substr(1, 2));
    return {n, n};
  }
  return {32, 32};
}

TEST(PngDecoder, EverySuitePictureDecodesAndEveryBrokenOneFails) {
  int good = 0;
  for (const std::string& path : testing::FilesIn("png/pngsuite")) {
    const std::string name = FileName(path);
    if (name.size() < 4 || name.substr(name.size() - 4) != ".png") continue;
    SCOPED_TRACE(name);
    TBitmap bitmap;
    std::string error;
    const bool decoded = DecodeImageFile(path, bitmap, &error);
    if (name[0] == 'x') {
      EXPECT_FALSE(decoded);
      continue;
    }
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
    EXPECT_EQ(std::make_pair(bitmap.Width(), bitmap.Height()), PngSuiteSize(name));
    ++good;
  }
  EXPECT_GT(good, 100);
}

TEST(PngDecoder, InterlacedPicturesEqualTheirPlainTwins) {
  for (const char* kind : {"0g01", "0g02", "0g04", "2c08", "3p02", "4a08", "4a16", "6a08"}) {
    SCOPED_TRACE(kind);
    auto plain = Decode(std::string("png/pngsuite/basn") + kind + ".png");
    auto interlaced = Decode(std::string("png/pngsuite/basi") + kind + ".png");
    ASSERT_TRUE(plain && interlaced);
    EXPECT_EQ(Compare(*plain, *interlaced, true).Largest, 0);
  }
}

TEST(PngDecoder, TransparencyAndDepthsBecomeStraightEightBitAlpha) {
  // tbrn2c08: an RGB picture whose tRNS colour marks the background.
  auto keyed = Decode("png/pngsuite/tbrn2c08.png");
  ASSERT_TRUE(keyed);
  EXPECT_EQ(PixelAt(*keyed, 0, 0).A, 0);
  // basi0g16: 16-bit grey, interlaced, reduced to 8 bits; the corner is black, opaque.
  auto grey = Decode("png/pngsuite/basi0g16.png");
  ASSERT_TRUE(grey);
  EXPECT_EQ(PixelAt(*grey, 0, 0), (TByteQuad{0, 0, 0, 255}));
  // basn6a08: straight alpha is kept as stored, colour included.
  auto alpha = Decode("png/pngsuite/basn6a08.png");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(PixelAt(*alpha, 0, 0).A, 0);
  EXPECT_EQ(PixelAt(*alpha, 0, 0).R, 255);
}

struct TReferenceCase {
  int Line;
  const char* File;
  const char* Reference;
  int Largest;
  double Mean;
};

// Renderings made by another decoder; IDCT and upsampling differ a little.
TEST(JpegDecoder, PicturesMatchAnotherDecodersRendering) {
  const TReferenceCase cases[] = {
      {__LINE__, "jpeg-decoder/jpg-gray.jpg", "jpeg-decoder/jpg-gray.png", 8, 1.0},
      {__LINE__, "jpeg-decoder/grayscale_16x24_sampling2x2.jpg", "jpeg-decoder/grayscale_16x24_sampling2x2.png", 8, 1.0},
      {__LINE__, "jpeg-decoder/jpg-progressive.jpg", "jpeg-decoder/jpg-progressive.png", 24, 2.0},
      {__LINE__, "jpeg-decoder/progressive-missing-ac.jpg", "jpeg-decoder/progressive-missing-ac.png", 24, 2.0},
      {__LINE__, "jpeg-decoder/non-interleaved-mcu.jpg", "jpeg-decoder/non-interleaved-mcu.png", 24, 2.0},
      {__LINE__, "jpeg-decoder/extraneous-data.jpg", "jpeg-decoder/extraneous-data.png", 24, 2.0},
      {__LINE__, "jpeg-decoder/jpg-cmyk-1.jpg", "jpeg-decoder/jpg-cmyk-1.png", 24, 3.0},
      {__LINE__, "jpeg-decoder/jpg-size-1x1.jpg", "jpeg-decoder/jpg-size-1x1.png", 24, 4.0},
      {__LINE__, "jpeg-decoder/jpg-size-17x17.jpg", "jpeg-decoder/jpg-size-17x17.png", 24, 3.0},
      {__LINE__, "jpeg-decoder/jpg-size-33x33.jpg", "jpeg-decoder/jpg-size-33x33.png", 24, 3.0},
      // A PNG file named .jpg: chosen by content.
      {__LINE__, "jpeg-decoder/jpg-size-6x6.jpg", "jpeg-decoder/jpg-size-6x6.png", 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line << ": " << c.File);
    std::string error;
    auto picture = Decode(std::string("jpeg/") + c.File, &error);
    auto reference = Decode(std::string("jpeg/") + c.Reference);
    ASSERT_TRUE(picture) << error;
    ASSERT_TRUE(reference);
    const auto d = Compare(*picture, *reference, true);
    EXPECT_LE(d.Largest, c.Largest);
    EXPECT_LE(d.Mean, c.Mean);
  }
}

TEST(JpegDecoder, InkFilesBecomeRgb) {
  // Four flat quadrants: no ink, cyan, magenta, black (YCCK, Adobe's inverted inks).
  auto ycck = Decode("jpeg/own/ycck16.jpg");
  ASSERT_TRUE(ycck);
  const auto near = [](TByteQuad p, TByteQuad q) {
    return std::abs(p.B - q.B) <= 4 && std::abs(p.G - q.G) <= 4 && std::abs(p.R - q.R) <= 4 && p.A == q.A;
  };
  EXPECT_TRUE(near(PixelAt(*ycck, 2, 2), {255, 255, 255, 255}));
  EXPECT_TRUE(near(PixelAt(*ycck, 13, 2), {255, 255, 0, 255}));
  EXPECT_TRUE(near(PixelAt(*ycck, 2, 13), {255, 0, 255, 255}));
  EXPECT_TRUE(near(PixelAt(*ycck, 13, 13), {0, 0, 0, 255}));
  auto cmyk = Decode("jpeg/pillow/pil_sample_cmyk.jpg");
  ASSERT_TRUE(cmyk);
  EXPECT_EQ(cmyk->Width(), 100);
}

TEST(JpegDecoder, DamagedOrUnsupportedFilesFailCleanly) {
  // A cut-off progressive file, a 12-bit file and a lossless one.
  for (const char* file : {"pillow/truncated_jpeg.jpg", "libjpeg-turbo/monkey12.jpg", "libjpeg-turbo/testimgari.jpg"}) {
    SCOPED_TRACE(file);
    std::string error;
    auto picture = Decode(std::string("jpeg/") + file, &error);
    if (!picture) {
      EXPECT_NE(error.find("JPEG"), std::string::npos) << error;
    }
  }
  EXPECT_FALSE(Decode("jpeg/pillow/truncated_jpeg.jpg"));
  // The library's message, said once.
  std::string error;
  EXPECT_FALSE(Decode("exif/broken/pillow/hopper_bad_exif.jpg", &error));
  EXPECT_EQ(error, testing::DataPath("exif/broken/pillow/hopper_bad_exif.jpg") +
                       ": The picture cannot be decoded: Corrupt JPEG data: bad Huffman code");
}

// A file that the library refuses for want of its tables fails before a block is taken for
// its picture or its coefficients, which four such files at once once held by gigabytes.
TEST(JpegDecoder, AFileWithoutItsTablesFailsBeforeItsLargeBlocksAreTaken) {
  ReleaseIdleMemory();
  std::string error;
  EXPECT_FALSE(Decode("fuzz/regressions/jpeg-frame-without-tables.jpg", &error));
  EXPECT_NE(error.find("Quantization table 0x00 was not defined"), std::string::npos) << error;
  EXPECT_EQ(IdleMemoryBytes(), 0u);  // where every large block waits once it is dropped
}

// A baseline file whose scan is complete but whose end marker is missing is whole; one whose
// entropy data is cut short is not.
TEST(JpegDecoder, OnlyAMissingEndMarkerIsForgiven) {
  const std::vector<uint8_t> whole = testing::ReadBytes(testing::DataPath("jpeg/libjpeg-turbo/testorig.jpg"));
  ASSERT_GT(whole.size(), 300u);
  ASSERT_EQ(whole[whole.size() - 2], 0xFF);
  ASSERT_EQ(whole.back(), 0xD9);
  TBitmap reference;
  ASSERT_TRUE(DecodeImageMemory(whole.data(), whole.size(), reference, nullptr));
  struct TCase {
    size_t CutBytes;
    bool Decodes;
  };
  for (const TCase& c : {TCase{1, true}, TCase{2, true}, TCase{3, false}, TCase{200, false}}) {
    SCOPED_TRACE(::testing::Message() << c.CutBytes << " bytes cut off");
    TBitmap picture;
    std::string error;
    ASSERT_EQ(DecodeImageMemory(whole.data(), whole.size() - c.CutBytes, picture, &error), c.Decodes) << error;
    if (c.Decodes) {
      EXPECT_EQ(Compare(picture, reference, true).Largest, 0);
    }
  }
}

TEST(GifDecoder, FirstFrameOnTheLogicalScreen) {
  struct TCase {
    int Line;
    const char* File;
    int Width, Height;
    TByteQuad TopLeft;
  };
  const TCase cases[] = {
      {__LINE__, "giflib/treescap.gif", 40, 40, {0xE7, 0xE7, 0xE7, 255}},
      {__LINE__, "giflib/fire.gif", 30, 60, {0, 0, 0, 255}},
      {__LINE__, "giflib/sample_1_trans_red.gif", 10, 10, {0, 0, 255, 0}},
      {__LINE__, "giflib/welcome2.gif", 290, 48, {0, 0, 0, 0}},
      // A first frame smaller than the screen: the rest stays transparent.
      {__LINE__, "pillow/dispose_prev_first_frame.gif", 100, 50, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line << ": " << c.File);
    std::string error;
    auto picture = Decode(std::string("gif/") + c.File, &error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ(picture->Width(), c.Width);
    EXPECT_EQ(picture->Height(), c.Height);
    if (c.TopLeft.A == 0) {
      EXPECT_EQ(PixelAt(*picture, 0, 0).A, 0);
    } else {
      EXPECT_EQ(PixelAt(*picture, 0, 0), c.TopLeft);
    }
  }
  auto plain = Decode("gif/giflib/treescap.gif"), interlaced = Decode("gif/giflib/treescap-interlaced.gif");
  ASSERT_TRUE(plain && interlaced);
  EXPECT_EQ(Compare(*plain, *interlaced, true).Largest, 0);
  EXPECT_FALSE(Decode("gif/pillow/no_palette.gif"));
}

TEST(TiffDecoder, PicturesMatchTheirUncompressedTwins) {
  struct TCase {
    int Line;
    const char* File;
    const char* Reference;
    int Largest;
  };
  const TCase cases[] = {
      {__LINE__, "rgb-3c-8b.tiff", "rgb-3c-8b.ppm", 0},
      {__LINE__, "rgb-3c-16b.tiff", "rgb-3c-8b.ppm", 1},
      {__LINE__, "minisblack-1c-8b.tiff", "minisblack-1c-8b.pgm", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line << ": " << c.File);
    std::string error;
    auto picture = Decode(std::string("tiff/libtiff/") + c.File, &error);
    auto reference = testing::ReadPnm(std::string("tiff/libtiff/") + c.Reference);
    ASSERT_TRUE(picture) << error;
    ASSERT_TRUE(reference);
    EXPECT_LE(Compare(*picture, *reference, true).Largest, c.Largest);
  }
}

TEST(TiffDecoder, LayoutsAndAlpha) {
  struct TCase {
    int Line;
    const char* File;
    int Width, Height;
  };
  const TCase cases[] = {
      {__LINE__, "libtiff/quad-tile.jpg.tiff", 512, 384},        // JPEG tiles
      {__LINE__, "libtiff/palette-1c-8b.tiff", 157, 151},
      {__LINE__, "libtiff/palette-1c-4b.tiff", 157, 151},
      {__LINE__, "libtiff/minisblack-2c-8b-alpha.tiff", 64, 64},  // grey and alpha, planes
      {__LINE__, "libtiff/tiff_with_subifd_chain.tif", 1024, 512},
      {__LINE__, "pillow/tiff_16bit_RGB.tiff", 100, 40},                // 16-bit tiles
      {__LINE__, "pillow/tiff_tiled_planar_16bit_RGBa.tiff", 100, 40},  // premultiplied
      {__LINE__, "pillow/tiff_strip_planar_lzw.tiff", 278, 374},
      {__LINE__, "pillow/multipage-lastframe.tif", 20, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line << ": " << c.File);
    std::string error;
    auto picture = Decode(std::string("tiff/") + c.File, &error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ(picture->Width(), c.Width);
    EXPECT_EQ(picture->Height(), c.Height);
  }
  // Associated alpha is divided out again; unassociated alpha survives the library's trip.
  for (const char* file : {"own/premultiplied8.tif", "own/premultiplied16.tif"}) {
    SCOPED_TRACE(file);
    auto picture = Decode(std::string("tiff/") + file);
    ASSERT_TRUE(picture);
    EXPECT_EQ(PixelAt(*picture, 0, 0), (TByteQuad{0, 64, 128, 128}));
    EXPECT_EQ(PixelAt(*picture, 1, 0), (TByteQuad{255, 255, 255, 255}));
  }
  auto straight = Decode("tiff/own/straight8.tif");
  ASSERT_TRUE(straight);
  const TByteQuad p = PixelAt(*straight, 0, 0);
  EXPECT_NEAR(p.R, 200, 2);
  EXPECT_NEAR(p.G, 100, 2);
  EXPECT_NEAR(p.B, 50, 2);
  EXPECT_EQ(p.A, 100);
}

// Each file decoded as another decoder renders it, or as its 8-bit twin.
void ExpectPicturesMatch(const std::string& file, const std::string& reference, int largest) {
  SCOPED_TRACE(file);
  std::string error;
  auto picture = Decode(file, &error);
  auto expected = Decode(reference);
  ASSERT_TRUE(picture) << error;
  ASSERT_TRUE(expected);
  EXPECT_LE(Compare(*picture, *expected, true).Largest, largest);
}

TEST(TiffDecoder, DeepAndFloatingPointSamplesBecomeEightBits) {
  struct TCase {
    const char* File;
    const char* Reference;
  };
  const TCase cases[] = {
      {"libtiffpic/flower-rgb-contig-10.tif", "libtiffpic/flower-rgb-planar-08.tif"},
      {"libtiffpic/flower-rgb-contig-12.tif", "libtiffpic/flower-rgb-planar-08.tif"},
      {"libtiffpic/flower-rgb-contig-14.tif", "libtiffpic/flower-rgb-planar-08.tif"},
      {"libtiffpic/flower-rgb-planar-16.tif", "libtiffpic/flower-rgb-planar-08.tif"},
      {"libtiffpic/flower-minisblack-10.tif", "libtiffpic/flower-minisblack-16.tif"},
      {"image-tiff/gradient-3c-32b.tiff", "own/gradient-3c-32b.png"},
      {"image-tiff/gradient-1c-64b-float.tiff", "own/gradient-1c-64b-float.png"},
      {"image-tiff/predictor-3-rgb-f32.tif", "own/predictor-3-rgb-f32.png"},
  };
  for (const auto& c : cases) ExpectPicturesMatch(std::string("tiff/") + c.File, std::string("tiff/") + c.Reference, 1);
}

// Ramps of every colour level under alpha 8, 1 and 128: no level may be lost to
// premultiplying, in any layout.
TEST(TiffDecoder, UnassociatedAlphaKeepsEveryColourLevel) {
  for (const char* file : {"straight-rgba8-contig.tif", "straight-rgba16-planar.tif", "straight-rgba8-tiles.tif"}) {
    ExpectPicturesMatch(std::string("tiff/own/") + file, "tiff/own/ramp.png", 0);
  }
  for (const char* file : {"straight-greya8-contig.tif", "straight-greya8-planar.tif", "straight-greya16-contig.tif"}) {
    ExpectPicturesMatch(std::string("tiff/own/") + file, "tiff/own/greyramp.png", 0);
  }
}

// Uncompressed tiles that reach beyond the picture, as tiffcp and ImageMagick write them.
TEST(TiffDecoder, TilesCutByThePictureEdge) {
  ExpectPicturesMatch("tiff/own/tiled-edges.tif", "tiff/own/tiles.png", 0);
  ExpectPicturesMatch("tiff/own/tiled-edges-im.tif", "tiff/own/tiles.png", 0);
  ExpectPicturesMatch("tiff/image-tiff/tiled-gray-i1.tif", "tiff/own/tiled-gray-i1.png", 0);
}

// Sets the value of `tag` in the first directory of a little-endian TIFF-like file (TIFF
// and the JPEG XR container) to a value below 256.
void SetFirstDirectoryValue(std::vector<uint8_t>& file, uint16_t tag, uint8_t value) {
  const auto at16 = [&file](size_t at) { return static_cast<uint16_t>(file.at(at) | file.at(at + 1) << 8); };
  const size_t directory = at16(4) | size_t{at16(6)} << 16;
  for (size_t entry = directory + 2; entry < directory + 2 + 12 * size_t{at16(directory)}; entry += 12) {
    if (at16(entry) != tag) continue;
    file.at(entry + 8) = value;
    return;
  }
  ADD_FAILURE() << "no tag " << tag;
}

// Every orientation gives the stored raster, both through the own reader (8-bit RGB) and
// through the library's RGBA reader (4-bit palette).
TEST(TiffDecoder, EveryOrientationGivesTheStoredRaster) {
  auto expected = Decode("tiff/own/orient.png");
  ASSERT_TRUE(expected);
  for (const char* file : {"tiff/own/orient-rgb8.tif", "tiff/own/orient-palette.tif"}) {
    const std::vector<uint8_t> bytes = testing::ReadBytes(testing::DataPath(file));
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(::testing::Message() << file << " orientation " << orientation);
      std::vector<uint8_t> tiff = bytes;
      SetFirstDirectoryValue(tiff, 274, static_cast<uint8_t>(orientation));
      TBitmap picture;
      std::string error;
      ASSERT_TRUE(DecodeImageMemory(tiff.data(), tiff.size(), picture, &error)) << error;
      EXPECT_EQ(Compare(picture, *expected, true).Largest, 0);
    }
  }
}

TEST(TiffDecoder, DirectoryLoopsEnd) {
  for (const char* file : {"test_ifd_loop_to_first.tif", "test_ifd_loop_to_self.tif", "test_ifd_loop_subifd.tif"}) {
    SCOPED_TRACE(file);
    auto picture = Decode(std::string("tiff/libtiff/") + file);  // decodes the first page or fails, never hangs
    if (picture) {
      EXPECT_GT(picture->Width(), 0);
    }
  }
}

TEST(JxrDecoder, PicturesMatchTheirSources) {
  struct TCase {
    int Line;
    const char* File;
    const char* Reference;
    bool WithAlpha;
    int Largest;
    double Mean;
  };
  const TCase cases[] = {
      {__LINE__, "kimageformats/testcard_gray8.jxr", "kimageformats/testcard_gray8.png", false, 1, 0.1},
      {__LINE__, "kimageformats/testcard_gray16.jxr", "kimageformats/testcard_gray16.png", false, 1, 0.5},
      {__LINE__, "kimageformats/testcard_mono.jxr", "kimageformats/testcard_mono.png", false, 0, 0.0},
      {__LINE__, "kimageformats/testcard_rgba8.jxr", "kimageformats/testcard_rgba8.png", true, 1, 0.1},
      {__LINE__, "jxrlib-glencoe/sample.jxr", "jxrlib-glencoe/sample.bmp", false, 40, 3.0},
      {__LINE__, "jxrlib-glencoe/blue.jxr", "jxrlib-glencoe/blue.bmp", false, 2, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line << ": " << c.File);
    std::string error;
    auto picture = Decode(std::string("jxr/") + c.File, &error);
    auto reference = Decode(std::string("jxr/") + c.Reference);
    ASSERT_TRUE(picture) << error;
    ASSERT_TRUE(reference);
    if (c.WithAlpha) {
      testing::ClearTransparent(*picture);
      testing::ClearTransparent(*reference);
    }
    const auto d = Compare(*picture, *reference, c.WithAlpha);
    EXPECT_LE(d.Largest, c.Largest);
    EXPECT_LE(d.Mean, c.Mean);
  }
}

// The file with its orientation set to `orientation`, both in the image header (three bits
// of the second byte after the "WMPHOTO" signature) and in the container's tag 0xBC02.
std::vector<uint8_t> WithJxrOrientation(std::vector<uint8_t> jxr, uint8_t orientation) {
  const std::string signature("WMPHOTO\0", 8);
  const auto header = std::search(jxr.begin(), jxr.end(), signature.begin(), signature.end());
  if (header == jxr.end()) {
    ADD_FAILURE() << "no image header";
    return jxr;
  }
  header[9] = static_cast<uint8_t>((header[9] & ~0x38) | orientation << 3);
  SetFirstDirectoryValue(jxr, 0xBC02, orientation);
  return jxr;
}

// Every orientation gives the stored raster: the flips of a picture taller than the codec's
// bands, and the quarter turns that the codec cannot apply.
TEST(JxrDecoder, EveryOrientationGivesTheStoredRaster) {
  auto expected = Decode("jxr/own/band.png");
  ASSERT_TRUE(expected);
  const std::vector<uint8_t> bytes = testing::ReadBytes(testing::DataPath("jxr/own/band.jxr"));
  for (uint8_t orientation = 0; orientation < 8; ++orientation) {
    SCOPED_TRACE(::testing::Message() << "orientation " << int{orientation});
    const std::vector<uint8_t> jxr = WithJxrOrientation(bytes, orientation);
    TBitmap picture;
    std::string error;
    ASSERT_TRUE(DecodeImageMemory(jxr.data(), jxr.size(), picture, &error)) << error;
    EXPECT_EQ(Compare(picture, *expected, true).Largest, 0);
  }
}

TEST(ImageDecoder, ChoosesByContentWhateverTheName) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kestrune-decoder-names";
  std::filesystem::create_directories(folder);
  struct TCase {
    const char* Source;
    const char* Name;
  };
  const TCase cases[] = {
      {"jxr/kimageformats/testcard_gray8.jxr", "photo.wdp"}, {"jxr/kimageformats/testcard_gray8.jxr", "photo.HDP"},
      {"png/pngsuite/basn2c08.png", "picture.bmp"},          {"bmp/bmpsuite/g/rgb24.bmp", "no-extension"},
      {"gif/giflib/treescap.gif", "tree.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto target = folder / c.Name;
    std::filesystem::copy_file(testing::DataPath(c.Source), target, std::filesystem::copy_options::overwrite_existing);
    TBitmap bitmap;
    std::string error;
    EXPECT_TRUE(DecodeImageFile(target.string(), bitmap, &error)) << error;
  }
  std::filesystem::remove_all(folder);
}

TEST(ImageDecoder, UnreadableFilesFailWithTheirName) {
  TBitmap bitmap(2, 2, pf24bit);
  std::string error;
  EXPECT_FALSE(DecodeImageFile("/nonexistent/picture.png", bitmap, &error));
  EXPECT_NE(error.find("/nonexistent/picture.png"), std::string::npos);
  EXPECT_FALSE(DecodeImageFile(testing::DataPath("png/pngsuite/LICENSES/PngSuite.README"), bitmap, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(bitmap.Width(), 2);
  const uint8_t empty[1] = {0};
  EXPECT_FALSE(DecodeImageMemory(empty, 0, bitmap, &error));
}

// A pipe put in a picture's place between gathering and loading must not block the run.
TEST(ImageDecoder, APipeFailsWithoutWaitingForAWriter) {
  const std::filesystem::path fifo =
      std::filesystem::temp_directory_path() / ("kestrune-decoder-fifo-" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  auto decode = std::async(std::launch::async, [&] {
    TBitmap bitmap;
    return DecodeImageFile(fifo.string(), bitmap, &error);
  });
  const bool ended = decode.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A writer that comes and goes releases a reader that waits for one.
  if (!ended) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  EXPECT_TRUE(ended);
  EXPECT_FALSE(decode.get());
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  std::filesystem::remove(fifo);
}

// Out of memory is no unreadable file: it is raised, so that the file can be tried again.
TEST(ImageDecoder, RunningOutOfMemoryRaisesInsteadOfFailing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators stop the process instead of failing an allocation";
#endif
  const std::vector<uint8_t> file = LargeEmptyBitmap();
  TBitmap bitmap;
  ASSERT_TRUE(DecodeImageMemory(file.data(), file.size(), bitmap, nullptr));
  bitmap = TBitmap();
  ReleaseIdleMemory();
  bool raised = false;
  try {
    const testing_support::TTightAddressSpace tight;
    DecodeImageMemory(file.data(), file.size(), bitmap, nullptr);
  } catch (const EOutOfMemory&) {
    raised = true;
  }
  EXPECT_TRUE(raised);
  EXPECT_TRUE(bitmap.Empty());
}

// An allocation that fails anywhere in a decode, in the libraries too, is running out of
// memory and not a bad file.
TEST(ImageDecoder, AnAllocationThatFailsInAnyLibraryIsOutOfMemory) {
  if (!testing_support::CanFailLibraryAllocations) {
    GTEST_SKIP() << "the sanitizers' allocators cannot be made to fail an allocation";
  }
  // The TIFF library itself crashes when some of its small allocations for the directory
  // fail; the larger ones for the picture's data are failed there.
  const struct {
    const char* File;
    size_t FailedFrom;  // bytes
  } cases[] = {
      {"jpeg/jpeg-decoder/jpg-size-17x17.jpg", 0},
      {"jpeg/jpeg-decoder/jpg-progressive.jpg", 0},  // coefficients in reused memory
      {"png/pngsuite/basi2c08.png", 0},              // interlaced
      {"gif/giflib/gifgrid.gif", 0},
      {"tiff/libtiff/minisblack-2c-8b-alpha.tiff", 1024},  // the own reader
      {"tiff/libtiff/palette-1c-4b.tiff", 1024},           // the library's RGBA reader
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const std::vector<uint8_t> file = testing::ReadBytes(testing::DataPath(c.File));
    testing_support::ExpectEveryFailedAllocationIsOutOfMemory(
        [&] {
          TBitmap bitmap;
          std::string error;
          if (!DecodeImageMemory(file.data(), file.size(), bitmap, &error)) throw EKestruneError(error);
        },
        c.FailedFrom);
  }
}

// Asked for 24 bits, the decoders give the bytes of their 32-bit picture converted,
// row padding included.
void ExpectSameBytesIn24Bits(const uint8_t* data, size_t size) {
  TBitmap wide;
  TBitmap narrow;
  std::string error;
  ASSERT_TRUE(DecodeImageMemory(data, size, wide, &error)) << error;
  wide.SetPixelFormat(pf24bit);  // gives the 32-bit memory back for the next decode
  ASSERT_TRUE(DecodeImageMemory(data, size, narrow, &error, pf24bit)) << error;
  ASSERT_EQ(narrow.PixelFormat(), pf24bit);
  ASSERT_EQ(narrow.Width(), wide.Width());
  ASSERT_EQ(narrow.Height(), wide.Height());
  for (int y = 0; y < wide.Height(); ++y)
    ASSERT_EQ(std::memcmp(narrow.ScanLine(y), wide.ScanLine(y), static_cast<size_t>(wide.RowBytes())), 0) << y;
}

TEST(ImageDecoder, TwentyFourBitsEqualTheThirtyTwoBitPictureConverted) {
  // Baseline, progressive (one with scans missing), grey, non-interleaved, an odd width,
  // inks (CMYK, YCCK), and a PNG with alpha for the decoders that write 32 bits only.
  for (const char* file : {"jpeg/libjpeg-turbo/testorig.jpg", "jpeg/jpeg-decoder/jpg-progressive.jpg",
                           "jpeg/jpeg-decoder/progressive-missing-ac.jpg", "jpeg/jpeg-decoder/jpg-gray.jpg",
                           "jpeg/jpeg-decoder/grayscale_16x24_sampling2x2.jpg", "jpeg/jpeg-decoder/non-interleaved-mcu.jpg",
                           "jpeg/jpeg-decoder/jpg-size-17x17.jpg", "jpeg/jpeg-decoder/jpg-cmyk-1.jpg",
                           "jpeg/own/ycck16.jpg", "png/pngsuite/basn6a08.png"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = testing::ReadBytes(testing::DataPath(file));
    ExpectSameBytesIn24Bits(bytes.data(), bytes.size());
  }
}

TEST(ImageDecoder, TwentyFourBitsInReusedMemoryEqualTheConversion) {
  // Large enough for memory that an earlier picture gave back; an odd width pads rows.
  TBitmap photo(1501, 1100, pf24bit);
  uint32_t seed = 1;
  for (int y = 0; y < photo.Height(); ++y)
    for (int i = 0; i < 3 * photo.Width(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      photo.ScanLine(y)[i] = static_cast<uint8_t>((i / 3 + y) / 8 + (seed >> 29));
    }
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive);
    const std::string jpeg = testing_support::WrittenBytes(
        "photo.jpg", [&](TAtomicFile& file) { WriteJpeg(photo, {90, progressive, false}, file); });
    ExpectSameBytesIn24Bits(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
  }
}

}  // namespace
}  // namespace kestrune
