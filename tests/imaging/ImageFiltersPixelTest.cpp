/*
 * Checks the per-pixel tone filters ContrastFix, GammaFix, LumaFix, White and MakeGrayscale on
 * small pictures. ChannelCurve runs a filter over a 256-pixel ramp, reads the curve off the blue
 * channel, and checks that green and red followed the same curve. ExpectCurves then compares
 * chosen points per case, or the whole curve when built with Everywhere. The other tests compare
 * single pixels of uniform pictures with expected values.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "ImageFiltersTestSupport.h"
#include "imaging/ImageFilters.h"

namespace kestrune {
namespace {

using namespace testing;

using TFilter = std::function<void(TBitmap*)>;

// What a per-channel filter makes of each channel value: a ramp whose channels differ,
// checked to map every channel through the same curve.
std::vector<int32_t> ChannelCurve(const TFilter& filter) {
  // B runs through 0 to 255 once along the row, so reading B gives the whole curve. G falls and R
  // steps by 7 modulo 256, so their values are checked against entries learnt from B.
  const auto pixel = [](int32_t v) { return TRGBTriple{uint8_t(v), uint8_t(255 - v), uint8_t((v * 7) % 256)}; };
  TBitmap bitmap = MakePicture(256, 1, [&](int32_t x, int32_t) { return pixel(x); });
  filter(&bitmap);
  std::vector<int32_t> curve(256);
  for (int32_t v = 0; v < 256; ++v) curve[v] = PixelAt(bitmap, v, 0).B;
  for (int32_t v = 0; v < 256; ++v) {
    const TRGBTriple p = pixel(v);
    // Each channel of the output must be the curve applied to that channel of the input.
    const TRGBTriple expected{uint8_t(curve[p.B]), uint8_t(curve[p.G]), uint8_t(curve[p.R])};
    EXPECT_EQ(PixelAt(bitmap, v, 0), expected) << v;
  }
  return curve;
}

struct TCurveCase {
  int line;
  TFilter filter;
  std::vector<std::pair<int32_t, int32_t>> points;  // input, output
};

void ExpectCurves(const std::vector<TCurveCase>& cases) {
  for (const TCurveCase& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<int32_t> curve = ChannelCurve(c.filter);
    for (const auto& [in, out] : c.points) EXPECT_EQ(curve[in], out) << "input " << in;
  }
}

// Lists all 256 inputs with f of each, for cases whose whole curve is known.
std::vector<std::pair<int32_t, int32_t>> Everywhere(const std::function<int32_t(int32_t)>& f) {
  std::vector<std::pair<int32_t, int32_t>> points;
  for (int32_t v = 0; v < 256; ++v) points.emplace_back(v, f(v));
  return points;
}

TEST(ContrastFixTest, ChannelTable) {
  // Each factor is captured in a closure so that the case table can hold it as a TFilter.
  const auto contrast = [](double factor) { return [factor](TBitmap* b) { ContrastFix(b, factor); }; };
  // The factor-2 points fit (v - 127.5) * 2 + 127.5 with halves rounded up: 100 gives 72.5,
  // expected 73, and 64 gives 0.5, expected 1. Huge factors split the ramp at 127.5 into 0 and
  // 255.
  ExpectCurves({
      {__LINE__, contrast(1), Everywhere([](int32_t v) { return v; })},
      {__LINE__, contrast(0), Everywhere([](int32_t) { return 128; })},
      {__LINE__, contrast(-1), Everywhere([](int32_t v) { return 255 - v; })},
      {__LINE__, contrast(2), {{0, 0}, {64, 1}, {100, 73}, {127, 127}, {128, 129}, {200, 255}, {255, 255}}},
      {__LINE__, contrast(1e300), {{0, 0}, {127, 0}, {128, 255}}},
      {__LINE__, contrast(-1e300), {{0, 255}, {127, 255}, {128, 0}}},
  });
}

TEST(GammaFixTest, ChannelTable) {
  const auto gamma = [](double exponent) { return [exponent](TBitmap* b) { GammaFix(b, exponent); }; };
  // The points fit 255 * (v / 255) raised to the exponent, then rounded: 192 with exponent 2 gives
  // 144.6, expected 145, and 64 with 0.5 gives 127.75, expected 128. Exponent 0 maps even 0 to
  // 255.
  ExpectCurves({
      {__LINE__, gamma(1), Everywhere([](int32_t v) { return v; })},
      {__LINE__, gamma(2), {{0, 0}, {64, 16}, {128, 64}, {192, 145}, {255, 255}}},
      {__LINE__, gamma(0.5), {{0, 0}, {64, 128}, {128, 181}, {192, 221}, {255, 255}}},
      {__LINE__, gamma(0), Everywhere([](int32_t) { return 255; })},
      // Below 0 the curve lies above 255 everywhere (infinite at 0) and is limited to it.
      {__LINE__, gamma(-1), Everywhere([](int32_t) { return 255; })},
  });
}

TEST(LumaFixTest, RemapsLuminanceKeepingColourDifferences) {
  struct Case {
    int line;
    int32_t lo, hi;
    TRGBTriple in, out;
  };
  // Grey 128 mapped into 50..200 gives 50 + 128 * 150 / 255 = 125.3, expected 125. A lo above hi
  // inverts the range, and the widest int range still keeps black black and white white.
  const Case cases[] = {
      {__LINE__, 0, 255, {255, 0, 0}, {250, 0, 0}},  // pure blue
      {__LINE__, 0, 255, {0, 0, 255}, {2, 0, 255}},  // pure red
      {__LINE__, 50, 200, Grey(128), Grey(125)},
      {__LINE__, 50, 200, Grey(0), Grey(50)},
      {__LINE__, 255, 0, Grey(255), Grey(0)},
      {__LINE__, INT_MIN, INT_MAX, Grey(0), Grey(0)},
      {__LINE__, INT_MIN, INT_MAX, Grey(255), Grey(255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = UniformPicture(2, 1, c.in);
    LumaFix(&bitmap, c.lo, c.hi);
    EXPECT_EQ(PixelAt(bitmap, 1, 0), c.out);
  }
}

// A 0..255 target must leave every grey exactly as it was.
TEST(LumaFixTest, FullRangeKeepsEveryGrey) {
  TBitmap bitmap = MakePicture(256, 1, [](int32_t x, int32_t) { return Grey(uint8_t(x)); });
  const TBitmap source = CopyOf(bitmap);
  LumaFix(&bitmap, 0, 255);
  EXPECT_TRUE(SamePicture(bitmap, source));
}

TEST(WhiteTest, PixelsFromTheThresholdOnBecomeWhite) {
  const TRGBTriple white{255, 255, 255};
  struct Case {
    int line;
    int32_t threshold;
    TRGBTriple in, out;
  };
  // {250, 250, 10} has a Y of about 178.2, below 230, and {255, 255, 254} about 254.7, below 255,
  // so both stay. A threshold above 255 still leaves white as white.
  const Case cases[] = {
      {__LINE__, 0, Grey(0), white},           {__LINE__, 256, white, white},
      {__LINE__, 256, Grey(254), Grey(254)},   {__LINE__, 255, white, white},
      {__LINE__, 255, {255, 255, 254}, {255, 255, 254}},
      {__LINE__, 230, {250, 250, 200}, white},  // Y 235.05
      {__LINE__, 230, {250, 250, 10}, {250, 250, 10}},
      {__LINE__, INT_MIN, Grey(0), white},     {__LINE__, INT_MAX, white, white},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = UniformPicture(1, 2, c.in);
    White(&bitmap, c.threshold);
    EXPECT_EQ(PixelAt(bitmap, 0, 1), c.out);
  }
}

TEST(MakeGrayscaleTest, WeightsOfEachMode) {
  struct Case {
    int line;
    int32_t mode;
    TRGBTriple in;
    uint8_t grey;
  };
  // The expected greys fit weights 0.299, 0.587, 0.114 for mode 0 and 0.2126, 0.7152, 0.0722 for
  // mode 1: pure red gives 0.299 * 255 = 76.2 and 0.2126 * 255 = 54.2. Mode 2 gives 255 for red
  // and 0 for green, and modes 7 and -1 give mode 0's values.
  const Case cases[] = {
      {__LINE__, 0, {0, 0, 255}, 76},   {__LINE__, 1, {0, 0, 255}, 54},   {__LINE__, 2, {0, 0, 255}, 255},
      {__LINE__, 7, {0, 0, 255}, 76},   {__LINE__, -1, {0, 255, 0}, 150}, {__LINE__, 1, {0, 255, 0}, 182},
      {__LINE__, 2, {0, 255, 0}, 0},    {__LINE__, 0, {255, 0, 0}, 29},   {__LINE__, 1, {255, 0, 0}, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = UniformPicture(2, 1, c.in);
    MakeGrayscale(&bitmap, c.mode);
    // The result is 8-bit, so byte 1 of row 0 is the grey of the second pixel.
    EXPECT_EQ(bitmap.ScanLine(0)[1], c.grey);
  }
}

TEST(MakeGrayscaleTest, KeepsBlackAndWhiteAndAlwaysGives8BitGrey) {
  for (const int32_t mode : {0, 1, 2}) {
    for (const TPixelFormat format : {pf24bit, pf32bit, pf8bit}) {
      SCOPED_TRACE(mode * 10 + format);
      TBitmap bitmap = MakePicture(2, 1, [](int32_t x, int32_t) { return Grey(x == 0 ? 0 : 255); });
      // Each input format, 8-bit included, must come out as 8-bit grey with the 256-entry ramp
      // palette.
      bitmap.SetPixelFormat(format);
      MakeGrayscale(&bitmap, mode);
      ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
      EXPECT_EQ(bitmap.ScanLine(0)[0], 0);
      EXPECT_EQ(bitmap.ScanLine(0)[1], 255);
      ASSERT_EQ(bitmap.Palette().size(), 256u);
      // Entry 77 stands for the whole ramp, in which entry i is grey i.
      EXPECT_EQ(bitmap.Palette()[77], (TByteQuad{77, 77, 77, 0}));
    }
  }
}

}  // namespace
}  // namespace kestrune
