/*
 * Checks two palette conversions. AutoIndex turns a direct-colour picture of at most 256 colours
 * into an 8-bit indexed one, and reports through isGray whether every pixel was grey.
 * ConvertTo4Bit packs an 8-bit indexed picture two pixels per byte. The helpers build 24-bit
 * sources from colour lists, and Expanded turns an indexed result back into 24 bits so SamePicture
 * can compare it pixel for pixel with the source. Colour palettes are expected in ascending Key
 * order, with unused entries black.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ImageFiltersTestSupport.h"
#include "imaging/ImageFilters.h"

namespace kestrune {
namespace {

using namespace testing;

// Blue goes to the top byte and red to the bottom, so ordering by Key sorts by B, then G, then R.
// For example, {0, 0, 255} gives 255 and sorts before {0, 1, 0}, which gives 256.
uint32_t Key(TRGBTriple p) { return uint32_t{p.B} << 16 | uint32_t{p.G} << 8 | p.R; }

// A picture whose pixel k (row by row) has colour k of the list.
TBitmap PictureOf(const std::vector<TRGBTriple>& colors, int32_t width) {
  // Rows are rounded up, so 7 colours at width 3 give (7 + 2) / 3 = 3 rows.
  const auto height = static_cast<int32_t>((colors.size() + width - 1) / width);
  return MakePicture(width, height, [&](int32_t x, int32_t y) {
    const size_t k = size_t(y) * width + x;
    // Pixels past the end of the list repeat the first colour, so padding never adds a colour to
    // the picture.
    return k < colors.size() ? colors[k] : colors.front();
  });
}

std::vector<TRGBTriple> DistinctColors(int32_t count) {
  std::vector<TRGBTriple> colors;
  // B is k times 7 modulo 256 and G is k shr 8; because 7 is odd, the pair fixes k, so the colours
  // all differ for counts up to 65536. For the counts used here G stays below 20 while R stays at
  // 198 or more, so no colour is grey.
  for (int32_t k = 0; k < count; ++k) colors.push_back({uint8_t(k * 7), uint8_t(k >> 8), uint8_t(200 - k % 3)});
  return colors;
}

TBitmap Expanded(const TBitmap& indexed) {
  TBitmap copy = CopyOf(indexed);
  copy.SetPixelFormat(pf24bit);
  // The palette is released because SamePicture compares palettes as well as pixels.
  copy.ReleasePalette();
  return copy;
}

TEST(AutoIndexTest, GreyPictureGetsThe256GreyPaletteAndIndicesEqualToTheGrey) {
  const TBitmap source = MakePicture(5, 3, [](int32_t x, int32_t y) { return Grey(uint8_t(x * 60 + y)); });
  TBitmap bitmap = CopyOf(source);
  bool isGray = false;
  TProgressLog log;
  AutoIndex(&bitmap, isGray, log.Proc());
  EXPECT_TRUE(isGray);
  ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
  ASSERT_EQ(bitmap.Palette().size(), 256u);
  // A grey picture gets the 256-entry grey ramp, so in the loop below each index must equal the G
  // channel of its source pixel.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(bitmap.Palette()[i], (TByteQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0}));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(bitmap.ScanLine(y)[x], PixelAt(source, x, y).G);
  // Only the starting 0 is reported for this picture.
  EXPECT_EQ(log.Values, std::vector<int32_t>{0});
}

TEST(AutoIndexTest, ColourPictureGetsItsColoursInKeyOrderPaddedWithBlack) {
  // Seven pixels hold six colours, with {9, 9, 9} twice. Two of them are grey and the rest are
  // not, so isGray, which starts true, must be cleared.
  const std::vector<TRGBTriple> colors = {{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {0, 0, 255}, {0, 1, 0}, {9, 9, 9}, {40, 30, 20}};
  const TBitmap source = PictureOf(colors, 3);
  TBitmap bitmap = CopyOf(source);
  bool isGray = true;
  AutoIndex(&bitmap, isGray);
  EXPECT_FALSE(isGray);
  ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
  const TPalette& palette = bitmap.Palette();
  ASSERT_EQ(palette.size(), 256u);
  // In Key order: black is 0, {0, 0, 255} is 255, {0, 1, 0} is 256, {1, 0, 0} is 65536, then come
  // {9, 9, 9} and {40, 30, 20}.
  const std::vector<TByteQuad> head = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {9, 9, 9, 0}, {40, 30, 20, 0}};
  EXPECT_EQ(std::vector<TByteQuad>(palette.begin(), palette.begin() + 6), head);
  // The remaining 250 entries must all be black.
  EXPECT_TRUE(std::all_of(palette.begin() + 6, palette.end(), [](TByteQuad q) { return q == TByteQuad{0, 0, 0, 0}; }));
  EXPECT_TRUE(SamePicture(Expanded(bitmap), source));
}

TEST(AutoIndexTest, IndexesUpTo256ColoursAndLeavesMoreAt24Bits) {
  struct Case {
    int line;
    int32_t colors;
    TPixelFormat format;
  };
  // 256 is the largest count that still gets indexed, and 257 must stay at 24 bits. __LINE__ lets
  // SCOPED_TRACE name the failing case.
  const Case cases[] = {{__LINE__, 1, pf8bit}, {__LINE__, 256, pf8bit}, {__LINE__, 257, pf24bit}, {__LINE__, 5000, pf24bit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<TRGBTriple> colors = DistinctColors(c.colors);
    // Width 17 gives 16 rows for 257 colours, with the last row padded with the first colour.
    const TBitmap source = PictureOf(colors, 17);
    TBitmap bitmap = CopyOf(source);
    bool isGray = true;
    AutoIndex(&bitmap, isGray);
    EXPECT_FALSE(isGray);
    ASSERT_EQ(bitmap.PixelFormat(), c.format);
    if (c.format == pf8bit) {
      EXPECT_TRUE(SamePicture(Expanded(bitmap), source));
      // Palette quads are rebuilt as triples in B, G, R order so that the same Key decides the
      // expected order.
      EXPECT_TRUE(std::is_sorted(bitmap.Palette().begin(), bitmap.Palette().begin() + c.colors,
                                 [](TByteQuad a, TByteQuad b) { return Key({a.B, a.G, a.R}) < Key({b.B, b.G, b.R}); }));
    } else {
      // With too many colours the picture must come back untouched.
      EXPECT_TRUE(SamePicture(bitmap, source));
    }
  }
}

TEST(AutoIndexTest, OneColouredPixelAmongGreysGivesTheExactPalette) {
  // The picture holds greys 0, 16, 32 and 48 plus one colour at (3, 3). One non-grey pixel is
  // enough to rule out the grey ramp, so the palette is built from the five actual colours.
  TBitmap bitmap = MakePicture(4, 4, [](int32_t x, int32_t y) { return x == 3 && y == 3 ? TRGBTriple{1, 2, 3} : Grey(uint8_t(x * 16)); });
  bool isGray = true;
  AutoIndex(&bitmap, isGray);
  EXPECT_FALSE(isGray);
  EXPECT_EQ(bitmap.Palette()[0], (TByteQuad{0, 0, 0, 0}));
  EXPECT_EQ(bitmap.Palette()[1], (TByteQuad{1, 2, 3, 0}));
  // {1, 2, 3} has Key 66051, which lies between black's 0 and grey 16's 1052688, hence index 1.
  EXPECT_EQ(bitmap.ScanLine(3)[3], 1);
  EXPECT_EQ(bitmap.ScanLine(3)[2], 3);  // black, the colour, grey 16, grey 32
}

TEST(AutoIndexTest, ColoursThatShareACacheEntryKeepTheirOwnIndex) {
  // Equal in the low six bits of every channel.
  const std::vector<TRGBTriple> colors = {{5, 6, 7}, {69, 70, 71}, {5, 6, 7}, {133, 6, 199}, {69, 70, 71}, {5, 6, 7}};
  const TBitmap source = PictureOf(colors, 6);
  TBitmap bitmap = CopyOf(source);
  bool isGray = true;
  AutoIndex(&bitmap, isGray);
  // In Key order {5, 6, 7}, {69, 70, 71} and {133, 6, 199} take indices 0, 1 and 2, whatever their
  // low bits share.
  EXPECT_EQ(std::vector<uint8_t>(bitmap.ScanLine(0), bitmap.ScanLine(0) + 6), (std::vector<uint8_t>{0, 1, 0, 2, 1, 0}));
  EXPECT_TRUE(SamePicture(Expanded(bitmap), source));
}

TEST(AutoIndexTest, ThirtyTwoBitPictureComesBackAt24Bits) {
  TBitmap bitmap = NoisePicture(30, 30);
  // The expected result is the 24-bit copy taken before the switch to 32 bits, so the picture must
  // return at 24 bits with the same pixels.
  const TBitmap expected = CopyOf(bitmap);
  bitmap.SetPixelFormat(pf32bit);
  bool isGray = true;
  AutoIndex(&bitmap, isGray);
  EXPECT_FALSE(isGray);
  EXPECT_TRUE(SamePicture(bitmap, expected));
}

TEST(AutoIndexTest, NullOrEmptyBitmapLeavesIsGrayAndReportsNothing) {
  TProgressLog log;
  // Both starting values are tried so that an untouched flag can be told apart from one set to
  // either answer.
  for (const bool before : {false, true}) {
    bool isGray = before;
    AutoIndex(nullptr, isGray, log.Proc());
    // The picture has zero rows but a nonzero width.
    TBitmap empty(4, 0, pf24bit);
    AutoIndex(&empty, isGray, log.Proc());
    EXPECT_EQ(isGray, before);
  }
  EXPECT_TRUE(log.Values.empty());
}

// Builds an 8-bit picture over a fixed 256-entry palette. Its G channel is 255 - i, so no two
// entries are equal, and index picks each pixel's entry.
TBitmap IndexPicture(int32_t width, int32_t height, const std::function<uint8_t(int32_t, int32_t)>& index) {
  TBitmap bitmap(width, height, pf8bit);
  TPalette palette;
  for (int i = 0; i < 256; ++i) palette.push_back({uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 11), 0});
  bitmap.SetPalette(palette);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) bitmap.ScanLine(y)[x] = index(x, y);
  return bitmap;
}

TEST(ConvertTo4BitTest, PacksTheFirstPixelIntoTheHighNibble) {
  // Indices 1, 2 and 3: the first two share byte 0 as 0x12, and the third sits in the high nibble
  // of byte 1, whose low nibble is left unchecked.
  TBitmap bitmap = IndexPicture(3, 1, [](int32_t x, int32_t) { return uint8_t(x + 1); });
  TProgressLog log;
  ConvertTo4Bit(&bitmap, log.Proc());
  ASSERT_EQ(bitmap.PixelFormat(), pf4bit);
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0x12);
  EXPECT_EQ(bitmap.ScanLine(0)[1] & 0xF0, 0x30);
  // One row reports 0, then 100.
  EXPECT_EQ(log.Values, (std::vector<int32_t>{0, 100}));
}

TEST(ConvertTo4BitTest, RoundTripsThroughExpansionTo24Bits) {
  for (const int32_t width : {1, 2, 7, 16}) {
    SCOPED_TRACE(width);
    // Indices stay below 16, so packing must keep each one exactly; widths 1 and 7 leave a
    // half-used last byte.
    const TBitmap source = IndexPicture(width, 5, [](int32_t x, int32_t y) { return uint8_t((x * 5 + y * 3) % 16); });
    TBitmap bitmap = CopyOf(source);
    TProgressLog log;
    ConvertTo4Bit(&bitmap, log.Proc());
    ASSERT_EQ(bitmap.PixelFormat(), pf4bit);
    EXPECT_EQ(bitmap.Palette(), source.Palette());
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t byte = bitmap.ScanLine(y)[x / 2];
        EXPECT_EQ(x % 2 == 0 ? byte >> 4 : byte & 15, source.ScanLine(y)[x]);
      }
    EXPECT_TRUE(SamePicture(Expanded(bitmap), Expanded(source)));
    std::vector<int32_t> expected{0};
    // Five rows report the starting 0, then 0, 25, 50, 75 and 100.
    for (int32_t v : RowReports(5)) expected.push_back(v);
    EXPECT_EQ(log.Values, expected);
  }
}

TEST(ConvertTo4BitTest, IndexOf16OrMoreTakesTheNearestOfTheFirst16Colours) {
  TBitmap bitmap = IndexPicture(2, 1, [](int32_t x, int32_t) { return uint8_t(x == 0 ? 200 : 4); });
  TPalette palette = bitmap.Palette();
  // Entry 200 becomes entry 9 with B changed by one. Entries 0 to 15 all differ in G, so entry 9
  // is the closest; pixel 1 keeps index 4, giving 0x94.
  palette[200] = palette[9];
  palette[200].B ^= 1;
  bitmap.SetPalette(palette);
  ConvertTo4Bit(&bitmap);
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0x94);
}

TEST(ConvertTo4BitTest, LeavesDirectColourAndMissingPicturesAlone) {
  // Direct-colour formats and a picture already at 4 bits must be left as they are, with no
  // progress reported.
  for (const TPixelFormat format : {pf24bit, pf32bit, pf4bit}) {
    SCOPED_TRACE(format);
    TBitmap bitmap = PalettePicture(3, 2);
    bitmap.SetPixelFormat(format);
    const TBitmap original = CopyOf(bitmap);
    TProgressLog log;
    ConvertTo4Bit(&bitmap, log.Proc());
    EXPECT_TRUE(SamePicture(bitmap, original));
    EXPECT_TRUE(log.Values.empty());
  }
  TProgressLog log;
  ConvertTo4Bit(nullptr, log.Proc());
  TBitmap empty(0, 0, pf8bit);
  ConvertTo4Bit(&empty, log.Proc());
  EXPECT_TRUE(log.Values.empty());
}

}  // namespace
}  // namespace kestrune
