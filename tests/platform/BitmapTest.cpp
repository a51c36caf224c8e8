/*
 * Checks TBitmap. Rows are padded to four bytes and laid out one after another. New pictures are
 * all zero, even in reused memory, while ForOverwrite zeroes only the bytes after the last pixel.
 * Sizes above a cap are refused without change, and SetSize keeps the overlapping pixels. Format
 * changes convert pixels through the palette, Assign makes a separate copy, and TakeOver moves the
 * pixel memory and empties the source.
 */
#include "platform/Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Errors.h"

namespace kestrune {
namespace {

TEST(BitmapTest, RowsArePaddedToFourBytes) {
  struct Case {
    int line;
    int width;
    TPixelFormat format;
    int64_t rowBytes;
  };
  // Row bytes worked out: 9 pixels at 4 bits take 4.5 bytes, stored as 5 and padded to 8. 5 pixels
  // at 24 bits take 15 bytes, padded to 16. One 4-bit pixel still takes a 4-byte row.
  const Case cases[] = {
      {__LINE__, 1, pf4bit, 4},  {__LINE__, 9, pf4bit, 8},   {__LINE__, 5, pf8bit, 8},
      {__LINE__, 1, pf24bit, 4}, {__LINE__, 3, pf24bit, 12}, {__LINE__, 5, pf24bit, 16},
      {__LINE__, 3, pf32bit, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap(c.width, 2, c.format);
    EXPECT_EQ(bitmap.RowBytes(), c.rowBytes);
    // A positive distance of one row shows that row 1 follows row 0 in memory.
    EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(0), c.rowBytes);
  }
}

TEST(BitmapTest, NewPicturesAreBlackAndEmptyOnesReportEmpty) {
  TBitmap bitmap(3, 2, pf24bit);
  EXPECT_FALSE(bitmap.Empty());
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < bitmap.RowBytes(); ++i) EXPECT_EQ(bitmap.ScanLine(y)[i], 0);
  EXPECT_TRUE(TBitmap().Empty());
  // A zero width or a zero height alone is enough to count as empty.
  EXPECT_TRUE(TBitmap(0, 5, pf24bit).Empty());
  EXPECT_TRUE(TBitmap(5, 0, pf24bit).Empty());
}

TEST(BitmapTest, LargePicturesAreBlackAlsoInReusedMemory) {
  // Large pictures take the huge-page path; memory freed by the last one may come back.
  for (int round = 0; round < 2; ++round) {
    TBitmap bitmap(2500, 1000, pf24bit);
    // Only every 97th row is sampled, to keep the check short.
    for (int y = 0; y < bitmap.Height(); y += 97) {
      for (int64_t i = 0; i < bitmap.RowBytes(); ++i) ASSERT_EQ(bitmap.ScanLine(y)[i], 0) << round << "," << y;
    }
    // Filling with 0xAB dirties the memory that the next round may get back.
    for (int y = 0; y < bitmap.Height(); ++y) std::memset(bitmap.ScanLine(y), 0xAB, bitmap.RowBytes());
  }
}

TEST(BitmapTest, PicturesForOverwriteHaveCleanRowEndsAlsoInReusedMemory) {
  // Large enough to take memory that the dirty picture before it gave back.
  struct Case {
    int line;
    int width;
    int height;
    TPixelFormat format;
    // E.g. 2001 pixels at 4 bits take 1000.5 bytes, so byte 1000 holds the last pixel's nibble.
    // That byte and every later one must be 0, while the pixel bytes before it may keep the old
    // 0xFF.
    int64_t firstSpareByte;  // the byte that holds the end of the last pixel, when shared
  };
  const Case cases[] = {
      {__LINE__, 2001, 5000, pf4bit, 1000},
      {__LINE__, 4001, 1200, pf8bit, 4001},
      {__LINE__, 1501, 1100, pf24bit, 4503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const uint8_t* dirtyPixels;
    {
      TBitmap dirty(c.width, c.height, c.format);
      for (int y = 0; y < c.height; ++y) std::memset(dirty.ScanLine(y), 0xFF, dirty.RowBytes());
      dirtyPixels = dirty.ScanLine(0);
    }
    const TBitmap bitmap = TBitmap::ForOverwrite(c.width, c.height, c.format);
    // The test needs the freed memory to come back; otherwise it would not check reuse.
    ASSERT_EQ(bitmap.ScanLine(0), dirtyPixels);
    ASSERT_EQ(bitmap.Width(), c.width);
    ASSERT_EQ(bitmap.PixelFormat(), c.format);
    for (int y = 0; y < c.height; ++y) {
      for (int64_t i = c.firstSpareByte; i < bitmap.RowBytes(); ++i) ASSERT_EQ(bitmap.ScanLine(y)[i], 0) << y << "," << i;
    }
  }
}

TEST(BitmapTest, SizesBeyondTheCapAreRefusedWithoutChange) {
  TBitmap bitmap(2, 2, pf24bit);
  // 32768 x 8193 is 268468224 pixels, just above the 16384 x 16384 = 268435456 accepted below.
  // Huge and negative sizes are refused as well.
  EXPECT_THROW(bitmap.SetSize(1 << 15, (1 << 13) + 1), EKestruneError);
  EXPECT_THROW(bitmap.SetSize(2147483647, 2147483647), EKestruneError);
  EXPECT_THROW(bitmap.SetSize(-1, 4), EKestruneError);
  // The refused calls leave the size unchanged.
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_NO_THROW(CheckPictureSize(1 << 14, 1 << 14));
}

TEST(BitmapTest, ResizeKeepsTheOverlap) {
  TBitmap bitmap(2, 2, pf8bit);
  bitmap.ScanLine(0)[0] = 7;
  bitmap.ScanLine(1)[1] = 9;
  // Growing keeps each old pixel at its coordinates and fills the new ones with 0.
  bitmap.SetSize(3, 3);
  EXPECT_EQ(bitmap.ScanLine(0)[0], 7);
  EXPECT_EQ(bitmap.ScanLine(1)[1], 9);
  EXPECT_EQ(bitmap.ScanLine(2)[2], 0);
}

TEST(BitmapTest, FormatChangesConvertAsThePlatformDoes) {
  TBitmap bitmap(2, 1, pf32bit);
  const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(bitmap.ScanLine(0), pixels, 8);
  // Going to 24 bits drops every fourth byte; going back to 32 bits sets that byte to 255.
  bitmap.SetPixelFormat(pf24bit);
  const uint8_t dropped[] = {1, 2, 3, 5, 6, 7};
  EXPECT_EQ(std::memcmp(bitmap.ScanLine(0), dropped, 6), 0);
  bitmap.SetPixelFormat(pf32bit);
  const uint8_t opaque[] = {1, 2, 3, 255, 5, 6, 7, 255};
  EXPECT_EQ(std::memcmp(bitmap.ScanLine(0), opaque, 8), 0);

  TBitmap indexed(3, 1, pf8bit);
  indexed.SetPalette({{10, 20, 30, 0}, {40, 50, 60, 0}});
  indexed.ScanLine(0)[0] = 1;
  indexed.ScanLine(0)[1] = 0;
  indexed.ScanLine(0)[2] = 1;
  // Two 4-bit indices go into each byte with the first pixel in the high nibble: indices 1, 0, 1
  // give 0x10, then 1 in the high nibble.
  indexed.SetPixelFormat(pf4bit);
  EXPECT_EQ(indexed.ScanLine(0)[0], 0x10);
  EXPECT_EQ(indexed.ScanLine(0)[1] >> 4, 1);
  // Each index is replaced by its palette entry's first three values.
  indexed.SetPixelFormat(pf24bit);
  const uint8_t expanded[] = {40, 50, 60, 10, 20, 30, 40, 50, 60};
  EXPECT_EQ(std::memcmp(indexed.ScanLine(0), expanded, 9), 0);
  EXPECT_TRUE(indexed.HasPalette());  // the handle stays until released
  // ReleasePalette hands back the entries and clears the palette.
  EXPECT_EQ(indexed.ReleasePalette().size(), 2u);
  EXPECT_FALSE(indexed.HasPalette());

  TBitmap direct(2, 1, pf24bit);
  const uint8_t colours[] = {38, 52, 61, 9, 21, 29};
  std::memcpy(direct.ScanLine(0), colours, 6);
  direct.SetPalette({{10, 20, 30, 0}, {40, 50, 60, 0}});
  // 38,52,61 lies next to entry 1 (40,50,60) and 9,21,29 next to entry 0.
  direct.SetPixelFormat(pf8bit);
  EXPECT_EQ(direct.ScanLine(0)[0], 1);
  EXPECT_EQ(direct.ScanLine(0)[1], 0);
}

TEST(BitmapTest, AssignCopiesAndTakeOverMoves) {
  TBitmap source(2, 2, pf8bit);
  source.SetPalette({{1, 2, 3, 0}});
  source.ScanLine(1)[1] = 5;
  TBitmap copy;
  copy.Assign(source);
  EXPECT_EQ(copy.Width(), 2);
  EXPECT_EQ(copy.PixelFormat(), pf8bit);
  EXPECT_EQ(copy.Palette(), source.Palette());
  EXPECT_EQ(copy.ScanLine(1)[1], 5);
  // A different pixel address shows that Assign copied the memory.
  EXPECT_NE(copy.ScanLine(0), source.ScanLine(0));

  const uint8_t* pixels = source.ScanLine(0);
  TBitmap taker(7, 7, pf24bit);
  // The taker's own 7x7 picture is given up for the source's pixels, format and palette.
  taker.TakeOver(source);
  EXPECT_EQ(taker.ScanLine(0), pixels);
  EXPECT_EQ(taker.PixelFormat(), pf8bit);
  EXPECT_EQ(taker.Palette().size(), 1u);
  EXPECT_TRUE(source.Empty());
  EXPECT_FALSE(source.HasPalette());
}

}  // namespace
}  // namespace kestrune
