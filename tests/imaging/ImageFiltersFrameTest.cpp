/*
 * Runs every whole-picture filter through the same checks of their shared frame. These cover the
 * progress values for one-row and five-row pictures, running with an empty progress procedure,
 * doing nothing on a null or zero-width bitmap, and the format a palette picture ends up in.
 * Routines builds the list, each entry a lambda that fixes the filter's own parameters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ImageFiltersTestSupport.h"
#include "imaging/ImageFilters.h"
#include "imaging/ImageFiltersSteps.h"

namespace kestrune {
namespace {

using namespace testing;

using TRoutine = std::function<void(TBitmap*, const TProgressProc&)>;

// The two report lists are the exact progress sequences expected for a 4-pixel-wide noise picture
// of one and of five rows.
struct TRoutineCase {
  int line;
  std::string name;
  TRoutine run;
  std::vector<int32_t> oneRowReports;
  std::vector<int32_t> fiveRowReports;
};

std::vector<int32_t> Then(std::vector<int32_t> head, const std::vector<int32_t>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<TRoutineCase> Routines() {
  // filter is one opening 0 followed by the per-row reports for five rows; twice starts with two
  // zeros, the sequence expected from Normalize and LMap.
  const auto filter = Then({0}, RowReports(5));
  const auto twice = Then({0, 0}, RowReports(5));
  filters_detail::TLMapTable identity;
  for (int32_t j = 0; j < filters_detail::LMapSize; ++j) identity[j] = j;
  // Clean and Sharpen differ from the rest: with one row Clean reports nothing and Sharpen reports
  // only 0, and with five rows both report just the three interior rows, as 33, 66 and 100.
  return {
      {__LINE__, "ApplyLMap", [identity](TBitmap* b, const TProgressProc& p) { filters_detail::ApplyLMap(b, identity, p); },
       {0, 100}, filter},
      {__LINE__, "Normalize", [](TBitmap* b, const TProgressProc& p) { Normalize(b, 0, 255, p); }, {0, 0, 100}, twice},
      {__LINE__, "LMap", [](TBitmap* b, const TProgressProc& p) { LMap(b, "0=0,128=160,255=255", p); }, {0, 0, 100},
       twice},
      {__LINE__, "ContrastFix", [](TBitmap* b, const TProgressProc& p) { ContrastFix(b, 1.5, p); }, {0, 100}, filter},
      {__LINE__, "GammaFix", [](TBitmap* b, const TProgressProc& p) { GammaFix(b, 2.2, p); }, {0, 100}, filter},
      {__LINE__, "LumaFix", [](TBitmap* b, const TProgressProc& p) { LumaFix(b, 10, 240, p); }, {0, 100}, filter},
      {__LINE__, "White", [](TBitmap* b, const TProgressProc& p) { White(b, 230, p); }, {0, 100}, filter},
      {__LINE__, "MakeGrayscale", [](TBitmap* b, const TProgressProc& p) { MakeGrayscale(b, 0, p); }, {0, 100}, filter},
      {__LINE__, "Clean", [](TBitmap* b, const TProgressProc& p) { Clean(b, 24, 1, p); }, {}, {0, 33, 66, 100}},
      {__LINE__, "Sharpen", [](TBitmap* b, const TProgressProc& p) { Sharpen(b, 61, p); }, {0}, {0, 33, 66, 100}},
  };
}

TEST(FilterFrameTest, ReportsZeroFirstThenAfterEveryRow) {
  for (const TRoutineCase& c : Routines()) {
    SCOPED_TRACE(c.name);
    for (const int32_t height : {1, 5}) {
      TBitmap bitmap = NoisePicture(4, height);
      TProgressLog log;
      c.run(&bitmap, log.Proc());
      EXPECT_EQ(log.Values, height == 1 ? c.oneRowReports : c.fiveRowReports) << height << " rows";
    }
  }
}

TEST(FilterFrameTest, WorksWithoutAProgressProcedure) {
  for (const TRoutineCase& c : Routines()) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap = NoisePicture(4, 5);
    c.run(&bitmap, {});
    EXPECT_EQ(bitmap.Height(), 5);
  }
}

TEST(FilterFrameTest, NullAndEmptyBitmapsAreLeftAlone) {
  for (const TRoutineCase& c : Routines()) {
    SCOPED_TRACE(c.name);
    TProgressLog log;
    c.run(nullptr, log.Proc());
    TBitmap empty(0, 4, pf8bit);
    c.run(&empty, log.Proc());
    EXPECT_TRUE(log.Values.empty());
    EXPECT_EQ(empty.PixelFormat(), pf8bit);
    EXPECT_EQ(empty.Height(), 4);
  }
}

TEST(FilterFrameTest, PalettePictureIsWorkedOnAt24BitsWithoutItsPalette) {
  for (const TRoutineCase& c : Routines()) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap = PalettePicture(4, 5);
    c.run(&bitmap, {});
    // MakeGrayscale is the one routine that ends in 8 bits, with the grey palette; every other
    // routine leaves a palette picture at 24 bits with its palette gone.
    if (c.name == "MakeGrayscale") {
      EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
      EXPECT_EQ(bitmap.Palette(), filters_detail::GreyPalette());
    } else {
      EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
      EXPECT_FALSE(bitmap.HasPalette());
    }
  }
}

}  // namespace
}  // namespace kestrune
