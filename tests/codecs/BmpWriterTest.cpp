/*
 * Tests WriteBmp by writing bitmaps through WrittenBytes and reading the bytes back with
 * DecodeBmp. One test covers every pixel format with and without palettes, checking header fields,
 * the colour table and each row. The other pins the whole file of a 1 x 2 picture byte for byte.
 */
#include "codecs/BmpWriter.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "tests/writers/WrittenFile.h"
#include "tests/writers/WrittenImages.h"

namespace kestrune {
namespace {

using namespace testing_support;

std::string WrittenBmp(const TBitmap& bitmap) {
  return WrittenBytes("out.bmp", [&](TAtomicFile& file) { WriteBmp(bitmap, file); });
}

// Entry i is blue 7i, green 255 - i, red 3i, reserved 0, so entries stay distinct for any count up
// to 256.
TPalette Colors(int count) {
  TPalette palette;
  for (int i = 0; i < count; ++i)
    palette.push_back({static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 0});
  return palette;
}

// Pixel bytes that stay within indexLimit for indexed formats; padding is left zero.
TBitmap Picture(int width, int height, TPixelFormat format, int indexLimit) {
  TBitmap bitmap(width, height, format);
  // Bytes the pixels occupy, rounded up: 5 pixels of 4 bits give 3 bytes.
  const int usedBytes = static_cast<int>((int64_t{width} * BitsPerPixel(format) + 7) / 8);
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < usedBytes; ++i) {
      int v = (i * 37 + y * 11) & 0xFF;
      if (format == pf8bit) v %= indexLimit;
      if (format == pf4bit) v = ((v >> 4) % indexLimit) << 4 | ((v & 15) % indexLimit);
      bitmap.ScanLine(y)[i] = static_cast<uint8_t>(v);
    }
  // An odd 4-bit width leaves the low nibble of the last byte outside the picture, so it is
  // cleared and holds no index.
  if (format == pf4bit && width % 2) {
    for (int y = 0; y < height; ++y) bitmap.ScanLine(y)[usedBytes - 1] &= 0xF0;
  }
  return bitmap;
}

TPalette GreyRamp256() {
  TPalette ramp;
  for (int i = 0; i < 256; ++i) ramp.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0});
  return ramp;
}

TEST(BmpWriterTest, EveryPixelFormatReadsBackWithItsPalette) {
  struct Case {
    int line;
    TPixelFormat format;
    int width;
    TPalette palette;
    int indexLimit;
    TPalette expectedTable;
  };
  TPalette shortWithBlack = Colors(3);
  // With width 9 and limit 9 the indices reach 8, so the table is expected to run to 9 entries,
  // the 6 beyond the palette black.
  shortWithBlack.resize(9, TByteQuad{0, 0, 0, 0});
  const Case cases[] = {
      {__LINE__, pf4bit, 5, Colors(16), 16, Colors(16)},
      {__LINE__, pf4bit, 6, Colors(5), 5, Colors(5)},
      {__LINE__, pf4bit, 3, Colors(256), 16, Colors(16)},   // only what 4 bits can index
      {__LINE__, pf8bit, 7, Colors(256), 256, Colors(256)},
      {__LINE__, pf8bit, 9, Colors(3), 9, shortWithBlack},  // indices beyond the palette
      {__LINE__, pf8bit, 4, {}, 256, GreyRamp256()},        // no palette: the grey ramp
      {__LINE__, pf24bit, 5, {}, 0, {}},
      {__LINE__, pf32bit, 3, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = Picture(c.width, 3, c.format, c.indexLimit);
    if (!c.palette.empty()) bitmap.SetPalette(c.palette);
    const std::string file = WrittenBmp(bitmap);
    const TDecodedBmp bmp = DecodeBmp(file);
    EXPECT_EQ(bmp.Width, c.width);
    EXPECT_EQ(bmp.Height, 3);  // positive: bottom-up
    EXPECT_EQ(bmp.BitCount, BitsPerPixel(c.format));
    EXPECT_EQ(bmp.Palette, c.expectedTable);
    EXPECT_EQ(bmp.DataOffset, 54 + 4 * c.expectedTable.size());
    EXPECT_EQ(bmp.ImageSize, bitmap.RowBytes() * 3);
    EXPECT_EQ(bmp.FileSize, file.size());
    ASSERT_EQ(file.size(), bmp.DataOffset + bmp.ImageSize);
    for (int y = 0; y < 3; ++y) {
      // DecodeBmp gives rows from the top, so each must equal the bitmap's scan line of the same
      // index, padding included.
      EXPECT_EQ(bmp.RowsFromTop[y], std::string(reinterpret_cast<const char*>(bitmap.ScanLine(y)), bitmap.RowBytes()))
          << "row " << y;
    }
  }
}

TEST(BmpWriterTest, HeaderOfASmallPictureToTheByte) {
  TBitmap bitmap(1, 2, pf24bit);
  bitmap.ScanLine(0)[0] = 1;  // top row: blue 1
  bitmap.ScanLine(1)[2] = 2;  // bottom row: red 2
  // The file size is 62, which is 54 + 8, and the pixels start at 54. The header gives 40 bytes, 1
  // x 2, one plane, 24 bits, no compression and 8 bytes of pixels, then 16 zero bytes. Each row is
  // 3 bytes padded to 4, bottom row first: red 2, then blue 1.
  const std::string expected = std::string("BM") + std::string("\x3E\0\0\0\0\0\0\0\x36\0\0\0", 12) +
                               std::string("\x28\0\0\0\1\0\0\0\2\0\0\0\1\0\x18\0", 16) + std::string("\0\0\0\0", 4) +
                               std::string("\x08\0\0\0", 4) + std::string(16, '\0') +
                               std::string("\0\0\2\0\1\0\0\0", 8);
  EXPECT_EQ(WrittenBmp(bitmap), expected);
}

}  // namespace
}  // namespace kestrune
