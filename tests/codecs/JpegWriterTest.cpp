/*
 * Checks WriteJpeg against plain libjpeg: frame markers, component counts and quantisation tables
 * for each option set, byte equality with the library's defaults, and colour or grey fidelity
 * after decoding. Inputs come from ColourPicture, which builds a smooth 24-bit picture and
 * converts it to the pixel format under test. A 32-bit picture must encode exactly as its 24-bit
 * conversion, whatever its fourth byte holds, and a failed encode goes through the shared
 * failing-write check.
 */
#include "codecs/JpegWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Errors.h"
#include "tests/support/TempFolder.h"
#include "tests/writers/WrittenFile.h"
#include "tests/writers/WrittenImages.h"

namespace kestrune {
namespace {

using namespace testing_support;

std::string WrittenJpeg(const TBitmap& bitmap, const TJpegWriteOptions& options) {
  return WrittenBytes("out.jpg", [&](TAtomicFile& file) { WriteJpeg(bitmap, options, file); });
}

// Smooth, clearly coloured: red high, green middle, blue low, so swapped channels show.
TBitmap ColourPicture(int width, int height, TPixelFormat format) {
  TBitmap bitmap(width, height, pf24bit);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = bitmap.ScanLine(y) + 3 * x;
      // Bytes are stored blue, green, red, so blue rises slowly from 20, green from 100 and red
      // falls from 220; for example, at x = 40 the pixel is blue 30 and red 215.
      p[0] = static_cast<uint8_t>(20 + x / 4);
      p[1] = static_cast<uint8_t>(100 + y / 4);
      p[2] = static_cast<uint8_t>(220 - x / 8);
    }
  // The picture is always drawn at 24-bit and then converted, so every format starts from the same
  // colours.
  bitmap.SetPixelFormat(format);
  return bitmap;
}

TEST(JpegWriterTest, OptionsShowInTheFrameAndTables) {
  struct Case {
    int line;
    TJpegWriteOptions options;
    int frameMarker;
    int components;
  };
  // Options are Quality, Progressive and Grayscale; 0xC0 is the baseline frame marker and 0xC2 the
  // progressive one. Qualities 0 and 255 test values beyond the usual range. __LINE__ makes the
  // trace point to the failing case.
  const Case cases[] = {
      {__LINE__, {80, false, false}, 0xC0, 3}, {__LINE__, {80, true, false}, 0xC2, 3},
      {__LINE__, {80, false, true}, 0xC0, 1},  {__LINE__, {80, true, true}, 0xC2, 1},
      {__LINE__, {1, false, false}, 0xC0, 3},  {__LINE__, {44, false, false}, 0xC0, 3},
      {__LINE__, {100, false, false}, 0xC0, 3}, {__LINE__, {0, false, false}, 0xC0, 3},
      {__LINE__, {255, false, false}, 0xC0, 3},
  };
  const TBitmap bitmap = ColourPicture(40, 24, pf24bit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TJpegFacts facts = ParseJpeg(WrittenJpeg(bitmap, c.options));
    EXPECT_EQ(facts.FrameMarker, c.frameMarker);
    EXPECT_EQ(facts.Components, c.components);
    ASSERT_EQ(facts.LuminanceTable.size(), 64u);
    EXPECT_EQ(facts.LuminanceTable[0], ExpectedFirstLuminanceEntry(c.options.Quality));
    // Baseline tables keep every quantiser within 8 bits, even at quality 1.
    for (int v : facts.LuminanceTable) EXPECT_LE(v, 255);  // baseline tables
  }
}

// libjpeg called plainly: RGB rows, default parameters, quality with baseline tables.
std::string ReferenceJpeg(const TBitmap& bitmap, int quality, bool progressive, bool grey) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
      // The bitmap's blue, green, red bytes are reversed into the RGB rows that the library
      // expects.
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  // With the standard error manager, a library error ends the process rather than returning here.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(bitmap.Width());
  info.image_height = static_cast<JDIMENSION>(bitmap.Height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // The grey colourspace is set before the progression because jpeg_simple_progression builds its
  // scan script from the current component count.
  if (grey) jpeg_set_colorspace(&info, JCS_GRAYSCALE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = rgb.data() + size_t{info.next_scanline} * bitmap.Width() * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

TEST(JpegWriterTest, FilesEqualThoseOfTheLibraryDefaults) {
  const TBitmap bitmap = ColourPicture(70, 33, pf24bit);
  for (const TJpegWriteOptions options : {TJpegWriteOptions{80, false, false}, TJpegWriteOptions{30, true, false},
                                          TJpegWriteOptions{90, false, true}, TJpegWriteOptions{75, true, true}}) {
    SCOPED_TRACE(testing::Message() << options.Quality << " " << options.Progressive << " " << options.Grayscale);
    EXPECT_EQ(WrittenJpeg(bitmap, options),
              ReferenceJpeg(bitmap, options.Quality, options.Progressive, options.Grayscale));
  }
}

TEST(JpegWriterTest, EveryPixelFormatDecodesToItsColours) {
  for (TPixelFormat format : {pf24bit, pf32bit, pf8bit}) {
    SCOPED_TRACE(format);
    const TBitmap bitmap = ColourPicture(64, 48, format);
    TBitmap reference;
    reference.Assign(bitmap);
    reference.SetPixelFormat(pf24bit);
    // Quality 95 without grey output, so every format, 8-bit included, must decode to three
    // channels.
    const TDecodedJpeg decoded = DecodeJpeg(WrittenJpeg(bitmap, {95, false, false}));
    ASSERT_EQ(decoded.Width, 64);
    ASSERT_EQ(decoded.Height, 48);
    ASSERT_EQ(decoded.Components, 3);
    int64_t error = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 3; ++c)
          error += std::abs(decoded.Pixels[(y * 64 + x) * 3 + c] - reference.ScanLine(y)[3 * x + 2 - c]);
    // This is the mean absolute error per channel sample, using integer division over 64 × 48 × 3
    // samples.
    EXPECT_LT(error / (64 * 48 * 3), 3);
  }
}

TEST(JpegWriterTest, ThirtyTwoBitPicturesWriteAsTheirTwentyFourBitConversion) {
  // The fourth byte varies, so that a writer reading it would show.
  TBitmap wide = ColourPicture(61, 37, pf32bit);
  for (int y = 0; y < wide.Height(); ++y)
    for (int x = 0; x < wide.Width(); ++x) wide.ScanLine(y)[4 * x + 3] = static_cast<uint8_t>(x * 7 + y);
  TBitmap narrow;
  narrow.Assign(wide);
  narrow.SetPixelFormat(pf24bit);
  for (const TJpegWriteOptions options : {TJpegWriteOptions{80, false, false}, TJpegWriteOptions{80, true, false},
                                          TJpegWriteOptions{90, false, true}, TJpegWriteOptions{75, true, true}}) {
    SCOPED_TRACE(testing::Message() << options.Progressive << " " << options.Grayscale);
    EXPECT_EQ(WrittenJpeg(wide, options), WrittenJpeg(narrow, options));
  }
}

TEST(JpegWriterTest, GreyOutputKeepsGreyLevels) {
  TBitmap grey(32, 16, pf8bit);
  TPalette ramp;
  // An identity palette makes each stored index its own grey level, from 60 up to 60 + 31 + 15 =
  // 106.
  for (int i = 0; i < 256; ++i) ramp.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0});
  grey.SetPalette(ramp);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) grey.ScanLine(y)[x] = static_cast<uint8_t>(60 + x + y);
  const TDecodedJpeg decoded = DecodeJpeg(WrittenJpeg(grey, {95, false, true}));
  ASSERT_EQ(decoded.Components, 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) EXPECT_NEAR(decoded.Pixels[y * 32 + x], 60 + x + y, 3);
}

TEST(JpegWriterTest, EncoderErrorsRaiseAndLeaveNoFile) {
  // A 0 × 0 picture is the input whose encode fails here.
  ExpectWriteFailsNamingTheFile(
      "empty.jpg", [](TAtomicFile& file) { WriteJpeg(TBitmap(0, 0, pf24bit), {80, false, false}, file); });
}

}  // namespace
}  // namespace kestrune
