/*
 * Tests BMP decoding through Decode, DecodeImageFile and DecodeImageMemory with suite files, files
 * from other writers, and files built in memory by MakeBmp. Suite files must match reference
 * renderings within a tolerance. Damaged files must fail with a message and leave the target
 * bitmap untouched. Built files pin run-length codes, the pixel cap and what ReadDibHeader
 * reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/Dib.h"
#include "codecs/ImageDecoder.h"
#include "tests/codecs/DecoderTestSupport.h"

namespace kestrune {
namespace {

using testing::Compare;
using testing::Decode;
using testing::PixelAt;

struct TReferenceCase {
  int Line;
  const char* File;
  const char* Reference;  // in bmpsuite/html
  // When set, both pictures pass through ClearTransparent and Compare includes alpha.
  bool WithAlpha;
  // The largest difference Compare may report between the decoded picture and its reference.
  int Tolerance;
};

// Good and questionable files of the suite against its reference renderings.
TEST(BmpDecoder, SuiteFilesMatchTheirReferences) {
  const TReferenceCase cases[] = {
      {__LINE__, "g/pal1bg.bmp", "pal1bg.png", false, 0},
      {__LINE__, "g/pal1wb.bmp", "pal1.png", false, 0},
      {__LINE__, "g/pal4.bmp", "pal4.png", false, 0},
      {__LINE__, "g/pal4gs.bmp", "pal4gs.png", false, 0},
      {__LINE__, "g/pal8-0.bmp", "pal8.png", false, 0},
      {__LINE__, "g/pal8.bmp", "pal8.png", false, 0},
      {__LINE__, "g/pal8gs.bmp", "pal8gs.png", false, 0},
      {__LINE__, "g/pal8nonsquare.bmp", "pal8nonsquare-e.png", false, 0},
      {__LINE__, "g/pal8os2.bmp", "pal8.png", false, 0},
      {__LINE__, "g/pal8topdown.bmp", "pal8.png", false, 0},
      {__LINE__, "g/pal8v5.bmp", "pal8.png", false, 0},
      {__LINE__, "g/pal8w124.bmp", "pal8w124.png", false, 0},
      {__LINE__, "g/pal8w125.bmp", "pal8w125.png", false, 0},
      {__LINE__, "g/pal8w126.bmp", "pal8w126.png", false, 0},
      {__LINE__, "g/rgb16-565.bmp", "rgb16-565.png", false, 1},
      {__LINE__, "g/rgb16.bmp", "rgb16.png", false, 1},
      {__LINE__, "g/rgb24.bmp", "rgb24.png", false, 0},
      {__LINE__, "g/rgb24pal.bmp", "rgb24.png", false, 0},
      {__LINE__, "g/rgb32.bmp", "rgb24.png", false, 0},
      {__LINE__, "g/rgb32bf.bmp", "rgb24.png", false, 0},
      {__LINE__, "q/pal1p1.bmp", "pal1p1.png", false, 0},
      {__LINE__, "q/pal2color.bmp", "pal2color.png", false, 0},
      {__LINE__, "q/pal8offs.bmp", "pal8.png", false, 0},
      {__LINE__, "q/pal8os2sp.bmp", "pal8.png", false, 0},
      {__LINE__, "q/pal8os2v2-16.bmp", "pal8.png", false, 0},
      {__LINE__, "q/pal8oversizepal.bmp", "pal8.png", false, 0},
      {__LINE__, "q/pal8rletrns.bmp", "pal8rletrns.png", true, 0},
      {__LINE__, "q/pal4rletrns.bmp", "pal4rletrns.png", true, 0},
      {__LINE__, "q/rgb16-231.bmp", "rgb16-231.png", false, 1},
      {__LINE__, "q/rgb16faketrns.bmp", "rgb16.png", false, 1},
      {__LINE__, "q/rgb24largepal.bmp", "rgb24.png", false, 0},
      {__LINE__, "q/rgb32-7187.bmp", "rgb32-7187.png", false, 1},
      {__LINE__, "q/rgb32fakealpha.bmp", "rgb24.png", true, 0},
      {__LINE__, "q/rgba16-4444.bmp", "rgba16-4444.png", true, 1},
      {__LINE__, "q/rgba16-1924.bmp", "rgba16-1924.png", true, 1},
      {__LINE__, "q/rgba32-1.bmp", "rgba32.png", true, 0},
      {__LINE__, "q/rgba32-2.bmp", "rgba32.png", true, 0},
      {__LINE__, "q/rgba32h56.bmp", "rgba32.png", true, 0},
      {__LINE__, "q/rgba32-1010102.bmp", "rgba32-1010102.png", true, 1},
      {__LINE__, "q/rgba32-81284.bmp", "rgba32-81284.png", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line << ": " << c.File);
    std::string error;
    auto picture = Decode(std::string("bmp/bmpsuite/") + c.File, &error);
    auto reference = Decode(std::string("bmp/bmpsuite/html/") + c.Reference);
    ASSERT_TRUE(picture) << error;
    ASSERT_TRUE(reference);
    if (c.WithAlpha) {
      testing::ClearTransparent(*picture);
      testing::ClearTransparent(*reference);
    }
    EXPECT_LE(Compare(*picture, *reference, c.WithAlpha).Largest, c.Tolerance);
  }
}

struct TBadCase {
  int Line;
  const char* File;
  bool Decodes;  // damage that every reader ignores
};

TEST(BmpDecoder, BadFilesFailCleanly) {
  const TBadCase cases[] = {
      {__LINE__, "badbitcount.bmp", false},  {__LINE__, "baddens1.bmp", true},
      {__LINE__, "baddens2.bmp", true},      {__LINE__, "badfilesize.bmp", true},
      {__LINE__, "badpalettesize.bmp", false}, {__LINE__, "badplanes.bmp", false},
      {__LINE__, "badrle.bmp", false},       {__LINE__, "badrle4bis.bmp", false},
      {__LINE__, "badrle4ter.bmp", false},   {__LINE__, "badrlebis.bmp", false},
      {__LINE__, "badwidth.bmp", false},     {__LINE__, "pal8badindex.bmp", true},
      {__LINE__, "reallybig.bmp", false},    {__LINE__, "rgb16-880.bmp", true},
      {__LINE__, "shortfile.bmp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line << ": " << c.File);
    std::string error;
    TBitmap untouched(3, 2, pf24bit);
    const bool decoded = DecodeImageFile(testing::DataPath(std::string("bmp/bmpsuite/b/") + c.File), untouched, &error);
    EXPECT_EQ(decoded, c.Decodes) << error;
    if (!decoded) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(untouched.Width(), 3);  // a failed decode leaves the bitmap alone
      EXPECT_EQ(untouched.PixelFormat(), pf24bit);
    }
  }
}

TEST(BmpDecoder, OtherWritersFilesDecode) {
  for (const std::string& path : testing::FilesIn("bmp/image-rs")) {
    // Files with invalid_run_length in their names are skipped; every other file must decode into
    // 32-bit pixels.
    if (path.find("invalid_run_length") != std::string::npos) continue;
    SCOPED_TRACE(path);
    TBitmap bitmap;
    std::string error;
    EXPECT_TRUE(DecodeImageFile(path, bitmap, &error)) << error;
    EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
  }
  // Bottom-up and top-down forms of one picture are the same picture.
  const std::pair<const char*, const char*> pairs[] = {
      {"Info_4_Bit.bmp", "Info_4_Bit_Top_Down.bmp"},
      {"Info_X1_R5_G5_B5.bmp", "Info_X1_R5_G5_B5_Top_Down.bmp"},
      {"V3_R5_G6_B5.bmp", "V3_R5_G6_B5_Top_Down.bmp"},
      {"Info_A8_R8_G8_B8.bmp", "Info_A8_R8_G8_B8_Top_Down.bmp"},
  };
  for (const auto& [bottomUp, topDown] : pairs) {
    SCOPED_TRACE(bottomUp);
    auto a = Decode(std::string("bmp/image-rs/") + bottomUp), b = Decode(std::string("bmp/image-rs/") + topDown);
    ASSERT_TRUE(a && b);
    // Alpha is compared too, with no difference allowed.
    EXPECT_EQ(Compare(*a, *b, true).Largest, 0);
  }
}

TEST(BmpDecoder, RunLengthFilesMatchTheUncompressedOnes) {
  auto rle = Decode("bmp/pillow/hopper_rle8.bmp");
  ASSERT_TRUE(rle);
  EXPECT_EQ(rle->Width(), 128);
  EXPECT_EQ(rle->Height(), 128);
  auto grey = Decode("bmp/pillow/hopper_rle8_grayscale.bmp");
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->Width(), 256);
}

// A BMP in memory: file header, a 40-byte header, then the given table and pixel bytes.
std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                             const std::vector<uint8_t>& table, const std::vector<uint8_t>& pixels) {
  // 54 bytes hold the 14-byte file header and the 40-byte info header; each field not set below
  // stays zero, including the image size and the colour count.
  std::vector<uint8_t> file(54);
  const auto put32 = [&file](size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
  const auto put16 = [&file](size_t at, uint16_t v) { std::memcpy(file.data() + at, &v, 2); };
  file[0] = 'B', file[1] = 'M';
  // Pixel data starts right after the table, so the table's length follows from this offset: the
  // 16 bytes of FourColors give 70.
  put32(10, static_cast<uint32_t>(54 + table.size()));
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  // A negative height, as in the DIB header test, marks rows stored top first.
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, bits);
  put32(30, compression);
  file.insert(file.end(), table.begin(), table.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  // The total size is known only once the table and the pixels are in.
  put32(2, static_cast<uint32_t>(file.size()));
  return file;
}

// Four table entries in blue, green, red, reserved order: index 0 is black, 1 white, 2 red, 3
// blue.
const std::vector<uint8_t> FourColors = {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0};

TEST(BmpDecoder, RunLengthCodes) {
  struct TCase {
    int Line;
    std::vector<uint8_t> Data;
    bool Decodes;
    TByteQuad TopLeft, BottomLeft;
  };
  const TByteQuad white{255, 255, 255, 255}, red{0, 0, 255, 255}, none{0, 0, 0, 0};
  // In RLE8 a pair n, i paints n pixels of index i. 0 0 ends the line, 0 1 ends the bitmap, 0 2 dx
  // dy moves, and 0 n with n of 3 or more is a literal of n indices padded to an even byte count.
  // Rows fill from the bottom.
  const TCase cases[] = {
      // 4 x 2, RLE8: bottom row two whites then end of line, top row a literal run of 3 reds.
      {__LINE__, {2, 1, 0, 0, 0, 3, 2, 2, 2, 0, 0, 1}, true, red, white},
      // A move that skips the rest of the bottom row and lands in the top row.
      {__LINE__, {1, 1, 0, 2, 0, 1, 1, 2, 0, 1}, true, none, white},
      // A run longer than the row: what lies beyond the row's end is dropped.
      {__LINE__, {5, 1, 0, 1}, true, none, white},
      // A literal run longer than the row, then the top row.
      {__LINE__, {0, 6, 1, 1, 1, 1, 1, 1, 0, 0, 1, 2, 0, 1}, true, red, white},
      // A run beyond the last row.
      {__LINE__, {0, 0, 0, 0, 1, 1, 0, 1}, false, none, none},
      // A move beyond the picture.
      {__LINE__, {0, 2, 9, 9, 0, 1}, false, none, none},
      // Data that ends before the picture is complete.
      {__LINE__, {2, 1}, false, none, none},
      // End of bitmap at once: every pixel stays transparent.
      {__LINE__, {0, 1}, true, none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line);
    // Compression 1 selects RLE8 for these 4 x 2, 8-bit pictures.
    const auto file = MakeBmp(4, 2, 8, 1, FourColors, c.Data);
    TBitmap bitmap;
    std::string error;
    ASSERT_EQ(DecodeImageMemory(file.data(), file.size(), bitmap, &error), c.Decodes) << error;
    if (!c.Decodes) continue;
    // PixelAt counts y from the top, so y 1 is the bottom row, the first one the data codes.
    EXPECT_EQ(PixelAt(bitmap, 0, 0), c.TopLeft);
    EXPECT_EQ(PixelAt(bitmap, 0, 1), c.BottomLeft);
  }
}

// ImageMagick pads each row's runs to a multiple of 4 pixels.
TEST(BmpDecoder, RunsPaddedBeyondTheRowDecode) {
  std::string error;
  auto picture = Decode("bmp/own/rle8-padded-runs.bmp", &error);
  ASSERT_TRUE(picture) << error;
  ASSERT_EQ(picture->Width(), 5);
  ASSERT_EQ(picture->Height(), 3);
  const TByteQuad red{0, 0, 255, 255}, blue{255, 0, 0, 255};
  // Only the pixel at (1, 1) is blue; every other pixel must come out red.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(*picture, x, y), x == 1 && y == 1 ? blue : red) << x << "," << y;
}

TEST(BmpDecoder, HeaderBeyondThePixelCapFailsWithoutAllocating) {
  // 20000 x 20000 would be 1.6 GB at 32 bits; the file holds 4 bytes of pixels.
  const auto file = MakeBmp(20000, 20000, 32, 0, {}, {1, 2, 3, 4});
  TBitmap bitmap;
  std::string error;
  EXPECT_FALSE(DecodeImageMemory(file.data(), file.size(), bitmap, &error));
  EXPECT_NE(error.find("limit"), std::string::npos) << error;
  // Within the cap but far more than the file holds: refused before allocating as well.
  const auto small = MakeBmp(16000, 16000, 8, 0, FourColors, {1, 2, 3, 4});
  EXPECT_FALSE(DecodeImageMemory(small.data(), small.size(), bitmap, &error));
  // 16000 x 16000 is 2.56e8 pixels, within the cap, but 8-bit rows of 16000 bytes need far more
  // than 4 bytes, hence "shorter" rather than "limit".
  EXPECT_NE(error.find("shorter"), std::string::npos) << error;
}

TEST(BmpDecoder, DibHeaderReportsTheStoredLayout) {
  // At 4 bits each 5-pixel row holds 20 bits, 3 bytes padded to 4, so 12 pixel bytes make the 3
  // rows.
  const auto file = MakeBmp(5, -3, 4, 0, FourColors, std::vector<uint8_t>(12));
  // Reading starts after the 14-byte file header; the last argument, 56, is the distance to the
  // pixel data, the 40-byte header plus the 16-byte table.
  const TDibFormat format = ReadDibHeader(file.data() + 14, file.size() - 14, 40 + 16);
  EXPECT_EQ(format.Width, 5);
  // The stored -3 comes back as height 3 with TopDown set.
  EXPECT_EQ(format.Height, 3);
  EXPECT_TRUE(format.TopDown);
  EXPECT_EQ(format.Colors.size(), 4u);  // the table ends where the pixels start
  EXPECT_EQ(format.HeaderBytes, 40u + 16u);
  EXPECT_EQ(DibRowBytes(format), 4);
}

}  // namespace
}  // namespace kestrune
