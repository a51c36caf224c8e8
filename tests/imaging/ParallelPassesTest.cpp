// Every pass that runs on the worker threads gives the same bytes, and the filters the same
// progress reports, whatever the thread count.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ImageFiltersTestSupport.h"
#include "imaging/ImageFilters.h"
#include "imaging/ImageStretcher.h"
#include "imaging/ImageStretcherPasses.h"
#include "platform/Bitmap.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace {

using testing::SamePicture;

// Noise whose range grows from the first pixel to the last, so that every part of the
// picture has a darkest and brightest value of its own.
TBitmap RampedNoise(int32_t width, int32_t height) {
  // Every pass reads this one noise picture, so all the ranges below are cut from the same values.
  const TBitmap noise = testing::NoisePicture(width, height, 7);
  // The pixel count is kept in 64 bits so that the multiplication on the next line cannot overflow
  // for long, thin shapes.
  const int64_t count = int64_t{width} * height;
  return testing::MakePicture(width, height, [&](int32_t x, int32_t y) {
    // Range grows with the pixel's index. For 211x197 (41567 pixels): index 0 gives 1, so every
    // channel becomes 0; index 20783 gives 1 + 5299665 / 41567 = 128; the last index gives 255.
    // The modulo therefore keeps every channel below 255.
    const int64_t range = 1 + 255 * (int64_t{y} * width + x) / count;
    const TRGBTriple p = testing::PixelAt(noise, x, y);
    // The three values go in as B, G, R, each reduced by the same range.
    return TRGBTriple{static_cast<uint8_t>(p.B % range), static_cast<uint8_t>(p.G % range),
                      static_cast<uint8_t>(p.R % range)};
  });
}

using TPass = std::function<void(TBitmap& Bitmap, const TProgressProc& Progress)>;

// Name goes into SCOPED_TRACE, so a failure tells which pass differed.
struct TNamedPass {
  std::string Name;
  TPass Run;
};

// The bitmap is taken by value, so the caller can move it in and take the converted one back.
TBitmap InFormat(TBitmap bitmap, TPixelFormat format) {
  bitmap.SetPixelFormat(format);
  return bitmap;
}

// The target is width*2/3+1 by height*3/2+1, so one side shrinks while the other grows. For
// 211x197 that is 141x296, and for 1x33013 it is 1x49520; the +1 keeps a one-pixel side from
// becoming 0.
TPass Resize(int32_t method, int32_t linearized) {
  return [method, linearized](TBitmap& bitmap, const TProgressProc&) {
    // Progress is not passed on, so for these passes both report logs stay empty and only the
    // bytes are compared.
    Stretch(&bitmap, bitmap.Width() * 2 / 3 + 1, bitmap.Height() * 3 / 2 + 1, {method, linearized == 1}, {});
  };
}

// Adapts a filter with the plain (bitmap pointer, progress) signature to TPass.
TPass Filter(void (*filter)(TBitmap*, const TProgressProc&)) {
  return [filter](TBitmap& bitmap, const TProgressProc& progress) { filter(&bitmap, progress); };
}

// The list is built again on each call; each entry changes the bitmap it is given in place.
std::vector<TNamedPass> Passes() {
  return {
      {"32 to 24 bits", [](TBitmap& b, const TProgressProc&) { b = InFormat(InFormat(std::move(b), pf32bit), pf24bit); }},
      {"24 to 8 bits and back",
       [](TBitmap& b, const TProgressProc&) {
         // The 8-bit step works against this four-entry palette, and the return to 24 bits expands
         // the indices through it, so both conversions run.
         b.SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}, {40, 90, 200, 0}, {200, 30, 60, 0}});
         b.SetPixelFormat(pf8bit);
         b.SetPixelFormat(pf24bit);
       }},
      {"Assign", [](TBitmap& b, const TProgressProc&) { b = testing::CopyOf(b); }},
      {"Transpose",
       [](TBitmap& b, const TProgressProc&) {
         // The target has width and height swapped.
         TBitmap turned(b.Height(), b.Width(), pf24bit);
         Transpose(b, turned);
         b = std::move(turned);
       }},
      {"Stretch area average and linear", Resize(0x22, 1)},
      {"Stretch Lanczos 3", Resize(0x44, 1)},
      {"Stretch nearest", Resize(0x11, 1)},
      {"ContrastFix", [](TBitmap& b, const TProgressProc& p) { ContrastFix(&b, 1.3, p); }},
      {"GammaFix", [](TBitmap& b, const TProgressProc& p) { GammaFix(&b, 0.8, p); }},
      {"LumaFix", [](TBitmap& b, const TProgressProc& p) { LumaFix(&b, 16, 235, p); }},
      {"White", [](TBitmap& b, const TProgressProc& p) { White(&b, 200, p); }},
      {"Grayscale BT.601", [](TBitmap& b, const TProgressProc& p) { MakeGrayscale(&b, 0, p); }},
      {"Grayscale red", [](TBitmap& b, const TProgressProc& p) { MakeGrayscale(&b, 2, p); }},
      {"Normalize", [](TBitmap& b, const TProgressProc& p) { Normalize(&b, 10, 240, p); }},
      {"LMap", [](TBitmap& b, const TProgressProc& p) { LMap(&b, "0,0,64,90,255,255", p); }},
      {"Clean radius 1", [](TBitmap& b, const TProgressProc& p) { Clean(&b, 40, 1, p); }},
      {"Clean radius 2", [](TBitmap& b, const TProgressProc& p) { Clean(&b, 40, 2, p); }},
      {"Sharpen", [](TBitmap& b, const TProgressProc& p) { Sharpen(&b, 30, p); }},
      {"TurnOver", Filter(TurnOver)},
      {"Rotate 90", [](TBitmap& b, const TProgressProc& p) { Rotate(&b, 90, p); }},
      {"Rotate 180", [](TBitmap& b, const TProgressProc& p) { Rotate(&b, 180, p); }},
      {"Rotate 270", [](TBitmap& b, const TProgressProc& p) { Rotate(&b, 270, p); }},
      {"TrimWithColor", [](TBitmap& b, const TProgressProc& p) { TrimWithColor(&b, {-3, -2, -2, -1}, {1, 2, 3}, p); }},
      {"ConvertTo4Bit",
       [](TBitmap& b, const TProgressProc& p) {
         // The ramped source is replaced by a palette picture of the same size, so this pass
         // starts from indexed pixels.
         b = testing::PalettePicture(b.Width(), b.Height());
         ConvertTo4Bit(&b, p);
       }},
  };
}

// One picture shape for the test.
struct TShape {
  int32_t Width;
  int32_t Height;
};

class ParallelPassesTest : public ::testing::TestWithParam<TShape> {
 protected:
  // Count 0 sets the default again, so no fixed count is carried into later tests.
  void TearDown() override { SetThreadCount(0); }
};

TEST_P(ParallelPassesTest, SameBytesAndReportsAtEveryThreadCount) {
  const TShape shape = GetParam();
  const TBitmap source = RampedNoise(shape.Width, shape.Height);
  for (const TNamedPass& pass : Passes()) {
    SCOPED_TRACE(pass.Name);
    // One thread gives the reference bytes and progress reports.
    SetThreadCount(1);
    TBitmap expected = testing::CopyOf(source);
    testing::TProgressLog expectedReports;
    // Each run works on its own copy, so the const source is the same input for every thread
    // count.
    pass.Run(expected, expectedReports.Proc());
    for (const int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      SetThreadCount(threads);
      TBitmap actual = testing::CopyOf(source);
      testing::TProgressLog reports;
      pass.Run(actual, reports.Proc());
      EXPECT_TRUE(SamePicture(actual, expected));
      // The reports must match value for value and in the same order.
      EXPECT_EQ(reports.Values, expectedReports.Values);
    }
  }
}

// Large enough to be shared out among the threads: one pixel wide, one row, primes.
INSTANTIATE_TEST_SUITE_P(OddShapes, ParallelPassesTest,
                         ::testing::Values(TShape{1, 33013}, TShape{33013, 1}, TShape{211, 197}),
                         [](const ::testing::TestParamInfo<TShape>& info) {
                           // Test names read as width x height, e.g. "211x197".
                           return std::to_string(info.param.Width) + "x" + std::to_string(info.param.Height);
                         });

}  // namespace
}  // namespace kestrune
