/*
 * Checks Clean and Sharpen on small synthetic pictures. Clean is compared pixel by pixel with
 * ReferenceClean, a direct per-channel mean over a clamped window. It is also probed on levels and
 * sizes that must change nothing, on hand-worked averages and on which rows report progress.
 * Sharpen is checked at a vertical edge, on uniform pictures, on its untouched outer frame and on
 * pictures too thin to work on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "ImageFiltersTestSupport.h"
#include "imaging/ImageFilters.h"

namespace kestrune {
namespace {

using namespace testing;

// Every pixel by the selective mean over its window, positions outside clamped into the
// picture: what the interior and edge passes together must give.
TBitmap ReferenceClean(const TBitmap& source, int32_t threshold, int32_t radius) {
  TBitmap result = CopyOf(source);
  const int32_t maxX = source.Width() - 1, maxY = source.Height() - 1;
  for (int32_t y = 0; y <= maxY; ++y) {
    for (int32_t x = 0; x <= maxX; ++x) {
      for (int32_t channel = 0; channel < 3; ++channel) {
        const int32_t c = source.ScanLine(y)[3 * x + channel];
        int32_t sum = 0, count = 0;
        for (int32_t yy = y - radius; yy <= y + radius; ++yy) {
          for (int32_t xx = x - radius; xx <= x + radius; ++xx) {
            const int32_t v = source.ScanLine(std::clamp(yy, 0, maxY))[3 * std::clamp(xx, 0, maxX) + channel];
            // The centre value always passes with a difference of 0, because every threshold used
            // here is at least 1, so count is never zero.
            if (std::abs(v - c) < threshold) {
              sum += v;
              ++count;
            }
          }
        }
        // Divides by count in 16.16 fixed point with rounding: for count 9 and sum 908 the
        // reciprocal is 65540/9 = 7282, and (908 × 7282 + 32768) >> 16 gives 101.
        result.ScanLine(y)[3 * x + channel] = uint8_t((sum * ((count / 2 + 65536) / count) + 32768) >> 16);
      }
    }
  }
  return result;
}

// Values that stay close enough to each other to mix.
TBitmap SoftNoise(int32_t width, int32_t height) {
  const TBitmap noise = NoisePicture(width, height, 7);
  return MakePicture(width, height, [&](int32_t x, int32_t y) {
    const TRGBTriple p = PixelAt(noise, x, y);
    // Each channel is confined to a band 16, 40 or 9 values wide, which bounds how far neighbours
    // can differ.
    return TRGBTriple{uint8_t(100 + p.B % 16), uint8_t(p.G % 40), uint8_t(200 + p.R % 9)};
  });
}

TEST(CleanTest, MatchesTheClampedSelectiveMeanEverywhere) {
  struct Case {
    int line;
    int32_t width, height, level, radius, threshold;
  };
  // Each row pairs a Clean level with the threshold ReferenceClean must use for it, such as level
  // 24 with 6; levels 0 and -50 both give 1. Sizes include the smallest a radius allows: 4x4 at
  // radius 2, and 2x5 or 6x2 at radius 1.
  const Case cases[] = {
      {__LINE__, 9, 7, 24, 1, 6},   {__LINE__, 9, 7, 100, 2, 22}, {__LINE__, 4, 4, 12, 2, 4},
      {__LINE__, 2, 5, 24, 1, 6},   {__LINE__, 6, 2, 60, 1, 14},  {__LINE__, 4, 9, 100, 2, 22},
      {__LINE__, 13, 11, 0, 1, 1},  {__LINE__, 13, 11, -50, 2, 1}, {__LINE__, 8, 8, 50, 3, 12},
      {__LINE__, 23, 5, 24, 1, 6},  {__LINE__, 40, 9, 100, 2, 22}, {__LINE__, 41, 15, 1191, 7, 255},
      {__LINE__, 40, 16, 2000, 7, 427}, {__LINE__, 40, 18, 300, 8, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (const TBitmap& source : {SoftNoise(c.width, c.height), NoisePicture(c.width, c.height)}) {
      TBitmap bitmap = CopyOf(source);
      Clean(&bitmap, c.level, c.radius);
      EXPECT_TRUE(SamePicture(bitmap, ReferenceClean(source, c.threshold, c.radius)));
    }
  }
}

TEST(CleanTest, LowLevelsAndUniformPicturesStayUnchanged) {
  const TBitmap noise = NoisePicture(10, 8);
  for (const int32_t level : {INT_MIN, 0, 1, 2}) {
    SCOPED_TRACE(level);
    TBitmap bitmap = CopyOf(noise);
    Clean(&bitmap, level, 1);
    Clean(&bitmap, level, 2);
    EXPECT_TRUE(SamePicture(bitmap, noise));
  }
  const TBitmap uniform = UniformPicture(6, 5, {17, 128, 250});
  for (const int32_t level : {3, 24, 100, INT_MAX}) {
    SCOPED_TRACE(level);
    TBitmap bitmap = CopyOf(uniform);
    Clean(&bitmap, level, 1);
    Clean(&bitmap, level, 2);
    EXPECT_TRUE(SamePicture(bitmap, uniform));
  }
}

TEST(CleanTest, AveragesTheWindowValuesWithinTheThreshold) {
  // Level 24 gives threshold 6, and all nine values lie within 4 of the centre 103, so all count;
  // their sum 915 over 9 is 101.7, rounded to 102.
  const uint8_t values[3][3] = {{100, 102, 104}, {101, 103, 105}, {99, 100, 101}};
  TBitmap bitmap = MakePicture(3, 3, [&](int32_t x, int32_t y) { return Grey(values[y][x]); });
  Clean(&bitmap, 24, 1);
  EXPECT_EQ(PixelAt(bitmap, 1, 1), Grey(102));
}

TEST(CleanTest, IsolatedSpotKeepsItsContrast) {
  const TBitmap source = MakePicture(7, 7, [](int32_t x, int32_t y) { return Grey(x == 3 && y == 3 ? 200 : 100); });
  TBitmap bitmap = CopyOf(source);
  Clean(&bitmap, 24, 1);
  Clean(&bitmap, 12, 2);
  EXPECT_TRUE(SamePicture(bitmap, source));
}

TEST(CleanTest, EdgeWindowReadsTheClampedRowTwice) {
  // At (1,0) the row above clamps to row 0, so the 104 is read twice: 304 from each copy of row 0
  // plus 300 from row 1.
  TBitmap bitmap = MakePicture(4, 4, [](int32_t x, int32_t y) { return Grey(x == 1 && y == 0 ? 104 : 100); });
  Clean(&bitmap, 24, 1);
  EXPECT_EQ(PixelAt(bitmap, 1, 0), Grey(101));  // 908 / 9
}

TEST(CleanTest, PictureBelowTwiceTheRadiusOrRadiusBelowOneIsLeftEntirelyAlone) {
  struct Case {
    int line;
    int32_t width, height, radius;
  };
  // Each case has a width or height below twice the radius, or a radius of zero, a negative radius
  // or INT_MAX; none of them may even make the opening 0 report.
  const Case cases[] = {{__LINE__, 3, 1, 2}, {__LINE__, 3, 4, 2}, {__LINE__, 4, 3, 2}, {__LINE__, 1, 9, 1},
                        {__LINE__, 5, 5, 0}, {__LINE__, 5, 5, -3}, {__LINE__, 5, 5, INT_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TBitmap source = PalettePicture(c.width, c.height);
    TBitmap bitmap = CopyOf(source);
    TProgressLog log;
    Clean(&bitmap, 100, c.radius, log.Proc());
    EXPECT_TRUE(SamePicture(bitmap, source));
    EXPECT_TRUE(log.Values.empty());
  }
}

TEST(CleanTest, ReportsAfterEveryInteriorRowOnly) {
  struct Case {
    int line;
    int32_t height, radius;
    std::vector<int32_t> reports;
  };
  // After an opening 0, only rows at least radius away from the top and bottom report, each as its
  // index times 100 over the last such row, height-1-radius. Height 7 with radius 2 has rows 2 to
  // 4 over 4, giving 50, 75 and 100. Heights 2 and 4 at radii 1 and 2 have no such row and report
  // just 0.
  const Case cases[] = {
      {__LINE__, 2, 1, {0}},
      {__LINE__, 3, 1, {0, 100}},
      {__LINE__, 6, 1, {0, 25, 50, 75, 100}},
      {__LINE__, 4, 2, {0}},
      {__LINE__, 7, 2, {0, 50, 75, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = NoisePicture(5, c.height);
    TProgressLog log;
    Clean(&bitmap, 24, c.radius, log.Proc());
    EXPECT_EQ(log.Values, c.reports);
  }
}

TBitmap VerticalEdge() { return MakePicture(6, 3, [](int32_t x, int32_t) { return Grey(x < 3 ? 100 : 200); }); }

TEST(SharpenTest, VerticalEdgeAtEachLevel) {
  struct Case {
    int line;
    int32_t level;
    uint8_t dark, bright;
  };
  // Lower levels push the two edge columns further apart, reaching 0 and 255 at level 21 and
  // below; columns 1 and 4 see only one side and keep 100 and 200.
  const Case cases[] = {{__LINE__, 121, 93, 207}, {__LINE__, 61, 83, 217}, {__LINE__, 21, 0, 255},
                        {__LINE__, 5, 0, 255},    {__LINE__, INT_MIN, 0, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = VerticalEdge();
    Sharpen(&bitmap, c.level);
    EXPECT_EQ(PixelAt(bitmap, 2, 1), Grey(c.dark));
    EXPECT_EQ(PixelAt(bitmap, 3, 1), Grey(c.bright));
    EXPECT_EQ(PixelAt(bitmap, 1, 1), Grey(100));
    EXPECT_EQ(PixelAt(bitmap, 4, 1), Grey(200));
  }
}

TEST(SharpenTest, UniformPicturesAndTheOuterFrameStayUnchanged) {
  const TBitmap uniform = UniformPicture(5, 4, {0, 77, 255});
  for (int32_t level = 21; level <= 121; ++level) {
    TBitmap bitmap = CopyOf(uniform);
    Sharpen(&bitmap, level);
    EXPECT_TRUE(SamePicture(bitmap, uniform)) << level;
  }
  const TBitmap noise = NoisePicture(7, 6);
  for (const int32_t level : {21, 61, 121, INT_MAX}) {
    SCOPED_TRACE(level);
    TBitmap bitmap = CopyOf(noise);
    Sharpen(&bitmap, level);
    for (int32_t x = 0; x < 7; ++x) {
      EXPECT_EQ(PixelAt(bitmap, x, 0), PixelAt(noise, x, 0));
      EXPECT_EQ(PixelAt(bitmap, x, 5), PixelAt(noise, x, 5));
    }
    for (int32_t y = 0; y < 6; ++y) {
      EXPECT_EQ(PixelAt(bitmap, 0, y), PixelAt(noise, 0, y));
      EXPECT_EQ(PixelAt(bitmap, 6, y), PixelAt(noise, 6, y));
    }
  }
}

TEST(SharpenTest, PicturesOfFewerThanThreeRowsOrColumnsAreOnlyCopied) {
  struct Case {
    int line;
    int32_t width, height;
    std::vector<int32_t> reports;
  };
  // Fewer than three rows gives only the opening 0. With three or more rows, the interior rows are
  // still walked and reported over height minus 2, even when the picture is too narrow to change:
  // height 4 reports 50 and 100, and height 5 reports 33, 66 and 100.
  const Case cases[] = {{__LINE__, 5, 1, {0}},
                        {__LINE__, 5, 2, {0}},
                        {__LINE__, 2, 4, {0, 50, 100}},
                        {__LINE__, 1, 5, {0, 33, 66, 100}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TBitmap source = NoisePicture(c.width, c.height);
    TBitmap bitmap = CopyOf(source);
    TProgressLog log;
    Sharpen(&bitmap, 21, log.Proc());
    EXPECT_TRUE(SamePicture(bitmap, source));
    EXPECT_EQ(log.Values, c.reports);
  }
}

}  // namespace
}  // namespace kestrune
