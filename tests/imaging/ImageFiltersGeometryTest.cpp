/*
 * Tests the geometric operations. TurnOver mirrors each row, Rotate turns the picture clockwise by
 * whole quarter turns, and TrimWithColor cuts a rectangle that may reach past the picture and
 * fills the outside part with a colour. Each is checked pixel by pixel against the expected source
 * position, and also for the 24-bit format it leaves a palette picture in, for which rows report
 * progress, and for doing nothing on null or zero-width bitmaps. ParseHexColor is checked for the
 * exact text form it accepts.
 */
#include <gtest/gtest.h>

#include <climits>

#include "imaging/ImageFilters.h"
#include "ImageFiltersTestSupport.h"
#include "platform/Errors.h"

namespace kestrune {
namespace {

using namespace testing;

constexpr TRGBTriple Fill{1, 2, 3};

TEST(TurnOverTest, MirrorsEveryRowAndTwiceGivesThePictureBack) {
  const TBitmap original = NoisePicture(7, 3);
  TBitmap bitmap = CopyOf(original);
  TurnOver(&bitmap);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(PixelAt(bitmap, x, y), PixelAt(original, 6 - x, y));
  TurnOver(&bitmap);
  EXPECT_TRUE(SamePicture(bitmap, original));
}

TEST(TurnOverTest, OnePixelWidePictureOnlyChangesItsFormat) {
  TBitmap bitmap = PalettePicture(1, 4);
  TBitmap expected = CopyOf(bitmap);
  // Mirroring one column moves no pixel, but TurnOver still converts to 24 bits and drops the
  // palette, so the expected copy is converted the same way.
  expected.SetPixelFormat(pf24bit);
  expected.ReleasePalette();
  TurnOver(&bitmap);
  EXPECT_TRUE(SamePicture(bitmap, expected));
}

TEST(RotateTest, CornersLandWhereAClockwiseTurnPutsThem) {
  const TBitmap source = NoisePicture(5, 3);
  const auto corner = [&](int32_t x, int32_t y) { return PixelAt(source, x, y); };
  struct Case {
    int line;
    int32_t angle;
    int32_t width, height;
    TRGBTriple topLeft, topRight, bottomLeft;
  };
  // For the 5x3 source, a 90-degree turn gives a 3x5 picture whose top left is the old bottom left
  // (0,2) and whose top right is the old top left.
  const Case cases[] = {
      {__LINE__, 90, 3, 5, corner(0, 2), corner(0, 0), corner(4, 2)},
      {__LINE__, 180, 5, 3, corner(4, 2), corner(0, 2), corner(4, 0)},
      {__LINE__, 270, 3, 5, corner(4, 0), corner(4, 2), corner(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = CopyOf(source);
    Rotate(&bitmap, c.angle);
    ASSERT_EQ(bitmap.Width(), c.width);
    ASSERT_EQ(bitmap.Height(), c.height);
    EXPECT_EQ(PixelAt(bitmap, 0, 0), c.topLeft);
    EXPECT_EQ(PixelAt(bitmap, c.width - 1, 0), c.topRight);
    EXPECT_EQ(PixelAt(bitmap, 0, c.height - 1), c.bottomLeft);
  }
}

TEST(RotateTest, EveryPixelComesFromItsTurnedPosition) {
  constexpr int32_t W = 37, H = 21;
  const TBitmap source = NoisePicture(W, H);
  struct Case {
    int line;
    int32_t angle;
    int32_t width;
    int32_t (*column)(int32_t x, int32_t y);
    int32_t (*row)(int32_t x, int32_t y);
  };
  // column and row map a result position back to the source: after 90 degrees, result pixel (x, y)
  // comes from source column y, row H-1-x.
  const Case cases[] = {
      {__LINE__, 90, H, [](int32_t, int32_t y) { return y; }, [](int32_t x, int32_t) { return H - 1 - x; }},
      {__LINE__, 180, W, [](int32_t x, int32_t) { return W - 1 - x; }, [](int32_t, int32_t y) { return H - 1 - y; }},
      {__LINE__, 270, H, [](int32_t, int32_t y) { return W - 1 - y; }, [](int32_t x, int32_t) { return x; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = CopyOf(source);
    Rotate(&bitmap, c.angle);
    ASSERT_EQ(bitmap.Width(), c.width);
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      for (int32_t x = 0; x < bitmap.Width(); ++x)
        ASSERT_EQ(PixelAt(bitmap, x, y), PixelAt(source, c.column(x, y), c.row(x, y))) << x << ", " << y;
  }
}

TEST(RotateTest, AnglesCountInWholeClockwiseQuarterTurns) {
  const TBitmap source = NoisePicture(4, 3);
  struct Case {
    int line;
    int32_t angle;
    int32_t sameAs;
  };
  // Angles are reduced modulo whole turns, with negatives counted back from 360, and then rounded
  // down to a quarter turn: -90 gives 270, and 135 gives 90. INT_MAX is 127 past a whole number of
  // turns, giving 90; INT_MIN is 128 short of one, that is 232, giving 180.
  const Case cases[] = {
      {__LINE__, 450, 90},  {__LINE__, -90, 270}, {__LINE__, -450, 270}, {__LINE__, 135, 90},
      {__LINE__, 200, 180}, {__LINE__, 359, 270}, {__LINE__, INT_MIN, 180}, {__LINE__, INT_MAX, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap turned = CopyOf(source);
    Rotate(&turned, c.angle);
    TBitmap expected = CopyOf(source);
    Rotate(&expected, c.sameAs);
    EXPECT_TRUE(SamePicture(turned, expected));
  }
}

TEST(RotateTest, LessThanAQuarterTurnLeavesEvenThePaletteAlone) {
  // Once reduced, angles under a quarter turn, including 360, -360 and 720, must leave the format
  // and palette as they were and report nothing.
  for (const int32_t angle : {0, 45, 89, 360, -360, 720}) {
    SCOPED_TRACE(angle);
    const TBitmap original = PalettePicture(3, 2);
    TBitmap bitmap = CopyOf(original);
    TProgressLog log;
    Rotate(&bitmap, angle, log.Proc());
    EXPECT_TRUE(SamePicture(bitmap, original));
    EXPECT_TRUE(log.Values.empty());
  }
}

TEST(RotateTest, FourQuarterTurnsGiveThePictureBack) {
  const TBitmap original = NoisePicture(6, 5);
  for (const int32_t angle : {90, 180, 270}) {
    SCOPED_TRACE(angle);
    TBitmap bitmap = CopyOf(original);
    for (int i = 0; i < 4; ++i) Rotate(&bitmap, angle);
    EXPECT_TRUE(SamePicture(bitmap, original));
  }
  TBitmap bitmap = CopyOf(original);
  Rotate(&bitmap, 90);
  Rotate(&bitmap, -90);
  EXPECT_TRUE(SamePicture(bitmap, original));
}

TEST(RotateTest, PalettePictureComesBackAs24BitWithoutPalette) {
  TBitmap bitmap = PalettePicture(3, 2);
  Rotate(&bitmap, 180);
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  EXPECT_FALSE(bitmap.HasPalette());
  EXPECT_EQ(PixelAt(bitmap, 2, 1), (TRGBTriple{10, 20, 30}));  // index 0 was at the top left
}

// Every result pixel is the source pixel it covers, or the fill colour where it lies outside.
void ExpectTrimmed(const TBitmap& source, const TBitmap& result, int64_t left, int64_t top) {
  for (int32_t r = 0; r < result.Height(); ++r) {
    for (int32_t c = 0; c < result.Width(); ++c) {
      // x and y are formed in 64 bits, so adding the column or row to a left or top near the int32
      // limits cannot overflow.
      const int64_t x = left + c, y = top + r;
      const bool inside = x >= 0 && x < source.Width() && y >= 0 && y < source.Height();
      ASSERT_EQ(PixelAt(result, c, r), inside ? PixelAt(source, int32_t(x), int32_t(y)) : Fill)
          << "result pixel " << c << ", " << r;
    }
  }
}

TEST(TrimWithColorTest, CutsAndFillsExactlyTheOutsidePart) {
  constexpr int32_t W = 20, H = 15;
  const TBitmap source = NoisePicture(W, H);
  struct Case {
    int line;
    TRect rect;
    int32_t width, height;
  };
  // A negative right or bottom counts back from the picture's right or bottom edge: {0,0,-10,-10}
  // on 20x15 ends at column 10 and row 5, giving 10x5. {30,40,33,42} lies wholly outside and comes
  // out as 3x2, all fill.
  const Case cases[] = {
      {__LINE__, {0, 0, W, H}, W, H},
      {__LINE__, {0, 0, -10, -10}, 10, 5},
      {__LINE__, {-5, -5, W + 5, H + 5}, W + 10, H + 10},
      {__LINE__, {12, 9, 30, 25}, 18, 16},
      {__LINE__, {-7, 4, 3, -1}, 10, 10},
      {__LINE__, {30, 40, 33, 42}, 3, 2},
      {__LINE__, {-9, -9, -W - 1, -H - 2}, 8, 7},
      {__LINE__, {5, 3, 6, 4}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = CopyOf(source);
    TrimWithColor(&bitmap, c.rect, Fill);
    ASSERT_EQ(bitmap.Width(), c.width);
    ASSERT_EQ(bitmap.Height(), c.height);
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    ExpectTrimmed(source, bitmap, c.rect.Left, c.rect.Top);
  }
}

TEST(TrimWithColorTest, IdentityRectangleGivesAnIdenticalPicture) {
  const TBitmap source = NoisePicture(9, 4);
  TBitmap bitmap = CopyOf(source);
  TrimWithColor(&bitmap, {0, 0, 9, 4}, Fill);
  EXPECT_TRUE(SamePicture(bitmap, source));
}

TEST(TrimWithColorTest, RefusesRectanglesWithoutAreaOrAboveTheLimitBeforeTouchingThePicture) {
  struct Case {
    int line;
    TRect rect;
  };
  // A rectangle is refused when its right or bottom is at or before its left or top, including
  // after counting back from the edge. It is also refused when it is too large: INT_MIN to INT_MAX
  // spans 2^32-1 columns, and 32768 by 8193 is 268,468,224 pixels, one row more than 32768 by
  // 8192.
  const Case cases[] = {
      {__LINE__, {3, 0, 3, 4}},
      {__LINE__, {4, 0, 2, 4}},
      {__LINE__, {0, 2, 5, 2}},
      {__LINE__, {0, 0, -5, 4}},  // -5 + width 5 = 0
      {__LINE__, {0, 0, -6, -8}},
      {__LINE__, {INT_MAX, 0, INT_MIN, 4}},
      {__LINE__, {INT_MIN, 0, INT_MAX, 1}},  // 2^32 - 1 columns
      {__LINE__, {0, 0, 1 << 15, (1 << 13) + 1}},
      {__LINE__, {-(1 << 20), -(1 << 20), 1 << 20, 1 << 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap(5, 4, pf32bit);
    TProgressLog log;
    EXPECT_THROW(TrimWithColor(&bitmap, c.rect, Fill, log.Proc()), EKestruneError);
    EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_TRUE(log.Values.empty());
  }
}

TEST(TrimWithColorTest, ReportsAfterEveryResultRowWithoutALeadingZero) {
  TBitmap bitmap = NoisePicture(4, 4);
  TProgressLog log;
  // Cutting rows 100 to 150 gives 50 result rows, all fill, each reporting once as its index times
  // 100 over 49, so index 25 reports 51; the first value is row 0's own 0.
  TrimWithColor(&bitmap, {0, 100, 4, 150}, Fill, log.Proc());
  ASSERT_EQ(log.Values.size(), 50u);
  EXPECT_EQ(log.Values.front(), 0);
  EXPECT_EQ(log.Values[25], 51);
  EXPECT_EQ(log.Values.back(), 100);
  EXPECT_EQ(log.Values, RowReports(50));
}

TEST(TrimWithColorTextTest, FillsWithTheParsedColour) {
  TBitmap bitmap = UniformPicture(2, 2, Grey(0));
  // Column 2 lies past the 2-wide picture, so it takes the parsed colour, which holds the last
  // digit pair in its first field.
  TrimWithColorText(&bitmap, {0, 0, 3, 2}, "#FF8001");
  EXPECT_EQ(PixelAt(bitmap, 2, 0), (TRGBTriple{0x01, 0x80, 0xFF}));
  EXPECT_EQ(PixelAt(bitmap, 1, 0), Grey(0));
}

TEST(ParseHexColorTest, OnlyHashAndSixHexDigitsGiveAColour) {
  struct Case {
    int line;
    const char* text;
    TRGBTriple color;
  };
  // Only '#' followed by exactly six hex digits, in either case, is accepted. A missing '#', a
  // short string, a non-hex digit, surrounding or inner spaces, or a sign all give {0,0,0}.
  const Case cases[] = {
      {__LINE__, "#ffffff", {255, 255, 255}}, {__LINE__, "#FFFFFF", {255, 255, 255}},
      {__LINE__, "#ff0000", {0, 0, 255}},     {__LINE__, "#0000ff", {255, 0, 0}},
      {__LINE__, "#12aB9c", {0x9C, 0xAB, 0x12}}, {__LINE__, "ffffff", {0, 0, 0}},
      {__LINE__, "#fff", {0, 0, 0}},          {__LINE__, "#12345g", {0, 0, 0}},
      {__LINE__, " #ffffff", {0, 0, 0}},      {__LINE__, "#ffffff ", {0, 0, 0}},
      {__LINE__, "", {0, 0, 0}},              {__LINE__, "#-fffff", {0, 0, 0}},
      {__LINE__, "#ff ff0", {0, 0, 0}},       {__LINE__, "$ffffff", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseHexColor(c.text), c.color);
  }
}

TEST(GeometryProgressTest, ReportsAfterEveryResultRowOnly) {
  struct Case {
    int line;
    int32_t width, height;
    std::function<void(TBitmap*, const TProgressProc&)> run;
    int32_t resultRows;
  };
  const auto turnOver = [](TBitmap* b, const TProgressProc& p) { TurnOver(b, p); };
  const auto rotate90 = [](TBitmap* b, const TProgressProc& p) { Rotate(b, 90, p); };
  const auto rotate180 = [](TBitmap* b, const TProgressProc& p) { Rotate(b, 180, p); };
  const auto trim = [](TBitmap* b, const TProgressProc& p) { TrimWithColor(b, {-1, -1, 3, -1}, Fill, p); };
  // Result rows, not source rows, set the count: a 90-degree turn of a 40x3 picture reports 40
  // times, and {-1,-1,3,-1} on a picture of height h ends at row h-1, so the result has h rows.
  const Case cases[] = {
      {__LINE__, 3, 1, turnOver, 1},  {__LINE__, 3, 5, turnOver, 5},  {__LINE__, 1, 3, rotate90, 1},
      {__LINE__, 5, 1, rotate90, 5},  {__LINE__, 4, 1, rotate180, 1}, {__LINE__, 4, 6, rotate180, 6},
      {__LINE__, 3, 2, trim, 2},      {__LINE__, 3, 7, trim, 7},      {__LINE__, 40, 3, rotate90, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = NoisePicture(c.width, c.height);
    TProgressLog log;
    c.run(&bitmap, log.Proc());
    EXPECT_EQ(log.Values, RowReports(c.resultRows));
  }
}

TEST(GeometryFrameTest, NullAndEmptyBitmapsAreLeftAlone) {
  TProgressLog log;
  TurnOver(nullptr, log.Proc());
  Rotate(nullptr, 90, log.Proc());
  // These calls must not throw with this rectangle and must report nothing; the zero-width 32-bit
  // bitmap must keep its format and height.
  TrimWithColor(nullptr, {0, 0, 0, 0}, Fill, log.Proc());
  TBitmap empty(0, 3, pf32bit);
  TurnOver(&empty, log.Proc());
  Rotate(&empty, 90, log.Proc());
  TrimWithColor(&empty, {0, 0, 0, 0}, Fill, log.Proc());
  EXPECT_TRUE(log.Values.empty());
  EXPECT_EQ(empty.PixelFormat(), pf32bit);
  EXPECT_EQ(empty.Height(), 3);
}

}  // namespace
}  // namespace kestrune
