/*
 * Checks the luminance-mapping path. ApplyLMap maps each pixel's luminance, scaled by 16 to
 * 0..4080, through a table and recombines it with the pixel's colour differences;
 * BuildLMapFromText builds such a table from points written as text, and LMap does both on a
 * picture. ReferenceMapLuma restates the fixed-point recombination so that ApplyLMap can be
 * compared over every 24-bit colour. Normalize, which stretches the used luminance range onto a
 * target, and the spline helpers are checked on small inputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "ImageFiltersTestSupport.h"
#include "imaging/ImageFilters.h"
#include "imaging/ImageFiltersSteps.h"
#include "platform/Errors.h"

namespace kestrune {
namespace {

using namespace testing;
using filters_detail::TLMapTable;

// Fills index j with entry(j); a plain function pointer lets the cases use captureless lambdas.
TLMapTable TableOf(int32_t (*entry)(int32_t)) {
  TLMapTable table;
  for (int32_t j = 0; j < filters_detail::LMapSize; ++j) table[j] = entry(j);
  return table;
}

// Greys 0..255 in one row.
TBitmap GreyRamp() { return MakePicture(256, 1, [](int32_t x, int32_t) { return Grey(uint8_t(x)); }); }

TEST(ApplyLMapTest, IdentityTableGivesEveryColourBack) {
  // 4096 * 4096 pixels hold each of the 2^24 colours exactly once, so the identity table must lose
  // nothing to the fixed-point rounding.
  const TBitmap source = MakePicture(4096, 4096, [](int32_t x, int32_t y) {
    const uint32_t c = uint32_t(y) * 4096 + uint32_t(x);
    return TRGBTriple{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
  });
  TBitmap bitmap = CopyOf(source);
  filters_detail::ApplyLMap(&bitmap, TableOf([](int32_t j) { return j; }), {});
  EXPECT_TRUE(SamePicture(bitmap, source));
}

// The recombination exactly as written, in 32 bits, for one pixel.
TRGBTriple ReferenceMapLuma(TRGBTriple p, const TLMapTable& table) {
  // The weights sum to 1024, and shifting by 6 leaves luminance times 16: grey 255 gives (261120 +
  // 32) >> 6 = 4080.
  const int32_t y16 = (306 * p.R + 601 * p.G + 117 * p.B + 32) >> 6;
  // Adding 0x3FC00000 makes every reachable product non-negative before the unsigned shift, and
  // subtracting 0xFF000 (that offset shr 10) takes it back out. The extra 0x200 is half of 1024,
  // so the result is v / 1024 rounded with halves up, for negative v too.
  const auto floorShift = [](int32_t v) { return int32_t((uint32_t(v) + 0x3FC00200u) >> 10) - 0xFF000; };
  // For a grey pixel 16 * B equals y16, so cb and cr are both 0.
  const int32_t cb = floorShift((16 * p.B - y16) * 578);
  const int32_t cr = floorShift((16 * p.R - y16) * 730);
  const int32_t y = table[y16] * 1024;
  // 4177920 is 255 shl 14, so anything above it gives 255 and anything negative gives 0.
  const auto byte = [](int32_t v) { return uint8_t(v > 4177920 ? 255 : v < 0 ? 0 : v >> 14); };
  // 8192 is half of 1 shl 14, so each channel is rounded to the nearest byte.
  return {byte(y + 1815 * cb + 8192), byte(y - 352 * cb - 731 * cr + 8192), byte(y + 1436 * cr + 8192)};
}

TEST(ApplyLMapTest, EveryColourAsTheRecombinationWritesIt) {
  struct Case {
    int line;
    int32_t (*entry)(int32_t);
  };
  // The tables cover a reversal, a square, a scramble, a line past both ends of 0..4080 and
  // alternating ±70000, so clamping is tested both ways.
  const Case cases[] = {
      {__LINE__, [](int32_t j) { return 4080 - j; }},
      {__LINE__, [](int32_t j) { return j * j / 4080; }},
      {__LINE__, [](int32_t j) { return (j * 7919) % 4081; }},
      {__LINE__, [](int32_t j) { return 3 * j - 4000; }},  // beyond 0..4080 both ways
      {__LINE__, [](int32_t j) { return j % 2 ? 70000 : -70000; }},
  };
  // Every colour once, in rows of an odd width so that the blocks end mid-row.
  constexpr int32_t W = 4099;
  // 4094 rows of 4099 give 16781306 pixels, a few more than 2^24, and the mask wraps the extra
  // pixels back to the first colours.
  const TBitmap source = MakePicture(W, (1 << 24) / W + 1, [](int32_t x, int32_t y) {
    const uint32_t c = (uint32_t(y) * W + uint32_t(x)) & 0xFFFFFF;
    return TRGBTriple{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TLMapTable table = TableOf(c.entry);
    TBitmap bitmap = CopyOf(source);
    filters_detail::ApplyLMap(&bitmap, table, {});
    // ASSERT_EQ ends the test at the first mismatch instead of reporting millions of them.
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      for (int32_t x = 0; x < W; ++x)
        ASSERT_EQ(PixelAt(bitmap, x, y), ReferenceMapLuma(PixelAt(source, x, y), table)) << x << ", " << y;
  }
}

TEST(ApplyLMapTest, GreyStaysGreyThroughTheTableEntry) {
  struct Case {
    int line;
    int32_t (*entry)(int32_t);
    uint8_t grey, expected;
  };
  // For grey v, y16 is 16 * v and cb = cr = 0, so every channel is (entry * 1024 + 8192) shr 14,
  // clamped. An entry of 5000 gives 5128192, above 4177920, so 255; entry 4080 at grey 0 also
  // gives 255.
  const Case cases[] = {
      {__LINE__, [](int32_t j) { return j / 2; }, 200, 100},  // (1600 * 1024 + 8192) shr 14
      {__LINE__, [](int32_t j) { return j / 2; }, 1, 1},
      {__LINE__, [](int32_t) { return 5000; }, 10, 255},
      {__LINE__, [](int32_t) { return -5; }, 250, 0},
      {__LINE__, [](int32_t j) { return 4080 - j; }, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = UniformPicture(2, 2, Grey(c.grey));
    filters_detail::ApplyLMap(&bitmap, TableOf(c.entry), {});
    EXPECT_EQ(PixelAt(bitmap, 1, 1), Grey(c.expected));
  }
}

TEST(NormalizeTest, StretchesTheUsedRangeOntoTheTarget) {
  struct Case {
    int line;
    std::vector<uint8_t> greys;
    int32_t lo, hi;
    std::vector<uint8_t> expected;
  };
  // The range in use is stretched onto lo..hi: 100 in 50..150 lands halfway at 127.5, shown as
  // 128, and 10 in 0..255 reversed lands at 245.
  const Case cases[] = {
      {__LINE__, {50, 100, 150}, 0, 255, {0, 128, 255}},
      {__LINE__, {0, 100, 255}, 0, 255, {0, 100, 255}},
      {__LINE__, {0, 10, 255}, 255, 0, {255, 245, 0}},
      {__LINE__, {20, 30}, 100, 200, {100, 200}},
      // The middle of the widest target range is about 0.
      {__LINE__, {20, 25, 30}, INT_MIN, INT_MAX, {0, 0, 255}},
      {__LINE__, {20, 25, 30}, INT_MAX, INT_MIN, {255, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = MakePicture(int32_t(c.greys.size()), 1, [&](int32_t x, int32_t) { return Grey(c.greys[x]); });
    Normalize(&bitmap, c.lo, c.hi);
    for (size_t x = 0; x < c.greys.size(); ++x) EXPECT_EQ(PixelAt(bitmap, int32_t(x), 0), Grey(c.expected[x])) << x;
  }
}

TEST(NormalizeTest, FullRangePictureComesBackUnchanged) {
  TBitmap source = NoisePicture(64, 32);
  // The black and white pixels make the used range 0..255 already, so Normalize has nothing to
  // stretch whatever the noise holds.
  RGBRow(source, 0)[0] = Grey(0);
  RGBRow(source, 0)[1] = Grey(255);
  TBitmap bitmap = CopyOf(source);
  Normalize(&bitmap, 0, 255);
  EXPECT_TRUE(SamePicture(bitmap, source));
}

TEST(NormalizeTest, PictureOfOneLuminanceOnlyChangesItsFormat) {
  TBitmap bitmap(3, 2, pf8bit);
  bitmap.SetPalette({{90, 90, 90, 0}});
  TProgressLog log;
  Normalize(&bitmap, 0, 255, log.Proc());
  // With one luminance there is no range to stretch, yet the picture still comes back at 24 bits
  // without a palette, and only the starting 0 is reported.
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  EXPECT_FALSE(bitmap.HasPalette());
  EXPECT_EQ(PixelAt(bitmap, 2, 1), Grey(90));
  EXPECT_EQ(log.Values, std::vector<int32_t>{0});
}

TEST(BuildLMapFromTextTest, SamplesTheCurveEverySixteenth) {
  struct Probe {
    int32_t index, value;
  };
  struct Case {
    int line;
    const char* text;
    std::vector<Probe> probes;
  };
  // Index j stands for grey j / 16, and each value is a grey times 16: with 50=0,200=255, index
  // 2000 is grey 125, halfway, so 127.5 * 16 = 2040. The cases show the first value for a repeated
  // name kept, line breaks accepted between points, a sign, leading blank, $ or 0x accepted in
  // values, and results clamped to 0..4080: 0=-100,255=355 at index 1600 gives (-100 + 100 * 455 /
  // 255) * 16, about 1255. Malformed, empty or single-point text gives the identity.
  const Case cases[] = {
      {__LINE__, "0=0,255=255", {{0, 0}, {1000, 1000}, {4080, 4080}}},
      {__LINE__, "0=0,64=64,192=192,255=255", {{0, 0}, {1, 1}, {2047, 2047}, {4080, 4080}}},
      {__LINE__, "50=0,200=255", {{0, 0}, {800, 0}, {2000, 2040}, {3200, 4080}, {4080, 4080}}},
      {__LINE__, "0=0,128=160,255=255", {{0, 0}, {2048, 2560}, {4080, 4080}}},
      // The blank makes the third name " 255": the curve is the line y = 1.25 x.
      {__LINE__, "0=0,128=160, 255=255", {{1600, 2000}, {3263, 4079}, {3264, 4080}, {4080, 4080}}},
      {__LINE__, "10=20,10=90,300=5,-5=7,255=255", {{160, 320}, {4080, 4080}}},
      {__LINE__, "0=0\r\n255=128\n", {{4080, 2048}}},
      {__LINE__, "0= 10,255=+10", {{0, 160}, {4080, 160}}},
      {__LINE__, "0=$10,255=0x10", {{0, 256}, {4080, 256}}},
      {__LINE__, "0=-100,255=355", {{0, 0}, {4080, 4080}, {1600, 1255}}},
      {__LINE__, "0=0,00=50,255=255", {{1600, 1600}}},
      // An empty first value for 10 hides the later one; one point is no curve.
      {__LINE__, "10=,10=90,255=255", {{0, 0}, {160, 160}, {4080, 4080}}},
      {__LINE__, "", {{0, 0}, {1234, 1234}, {4080, 4080}}},
      {__LINE__, "5=7", {{80, 80}, {4080, 4080}}},
      {__LINE__, "abc,=,=5,1 0=3", {{160, 160}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TLMapTable table{};
    filters_detail::BuildLMapFromText(c.text, table);
    for (const Probe& p : c.probes) EXPECT_EQ(table[p.index], p.value) << "index " << p.index;
    // Whatever the text, every entry must stay within 0..4080.
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](int32_t v) { return v >= 0 && v <= 4080; }));
  }
}

TEST(BuildLMapFromTextTest, BrighteningCurveRisesSteadily) {
  TLMapTable table{};
  filters_detail::BuildLMapFromText("0=0,128=160,255=255", table);
  // The curve must rise steadily and lift index 1024, grey 64, above itself.
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
  EXPECT_GT(table[1024], 1024);
}

TEST(BuildLMapFromTextTest, ValueThatIsNotAnIntegerIsAnErrorQuotingItAndLeavesTheTable) {
  // None of these is an integer: letters, a fraction, values past INT_MAX, a bare sign or prefix,
  // and a trailing blank, although a leading blank is accepted.
  for (const char* text : {"10=abc", "0=0,10=1.5", "10=99999999999", "10=2147483648", "10=-", "10=5 ", "10=$"}) {
    SCOPED_TRACE(text);
    TLMapTable table;
    // The table is filled with 7 first so that any write made before the error would show.
    table.fill(7);
    try {
      filters_detail::BuildLMapFromText(text, table);
      ADD_FAILURE() << "no error";
    } catch (const EKestruneError& e) {
      // The quoted text is everything after the last '='.
      const std::string value = std::string(text).substr(std::string(text).rfind('=') + 1);
      EXPECT_NE(std::string(e.what()).find("'" + value + "'"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](int32_t v) { return v == 7; }));
  }
  TLMapTable table{};
  // INT_MIN and INT_MAX themselves parse and are clamped to 0 and 4080.
  filters_detail::BuildLMapFromText("0=-2147483648,255=2147483647", table);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[4080], 4080);
}

TEST(LMapTest, IdentityCurvesGiveThePictureBack) {
  const TBitmap source = NoisePicture(40, 30);
  // Both identity point lists and the empty text must return every pixel unchanged.
  for (const char* text : {"0=0,255=255", "0=0,64=64,192=192,255=255", ""}) {
    SCOPED_TRACE(text);
    TBitmap bitmap = CopyOf(source);
    LMap(&bitmap, text);
    EXPECT_TRUE(SamePicture(bitmap, source));
  }
}

TEST(LMapTest, LineThroughTwoPointsClipsBeyondThem) {
  TBitmap bitmap = GreyRamp();
  LMap(&bitmap, "50=0,200=255");
  // Grey 125 is halfway from 50 to 200, giving 127.5 and so 128.
  for (int32_t v = 0; v <= 50; ++v) EXPECT_EQ(PixelAt(bitmap, v, 0), Grey(0)) << v;
  for (int32_t v = 200; v <= 255; ++v) EXPECT_EQ(PixelAt(bitmap, v, 0), Grey(255)) << v;
  EXPECT_EQ(PixelAt(bitmap, 125, 0), Grey(128));
}

TEST(LMapTest, BadPointValueThrowsAndLeavesThePixels) {
  TBitmap bitmap = PalettePicture(3, 2);
  TBitmap expected = CopyOf(bitmap);
  // The expected picture is the 24-bit, palette-free form: the picture is converted and 0 is
  // reported even though the text then fails.
  expected.SetPixelFormat(pf24bit);
  expected.ReleasePalette();
  TProgressLog log;
  EXPECT_THROW(LMap(&bitmap, "0=0,10=abc", log.Proc()), EKestruneError);
  EXPECT_TRUE(SamePicture(bitmap, expected));
  EXPECT_EQ(log.Values, std::vector<int32_t>{0});
}

TEST(SplineTest, NaturalCubicThroughThreePoints) {
  const std::vector<double> x = {0, 1, 2}, y = {0, 1, 0};
  // z starts at 99 so that any entry left unwritten would show; the natural spline keeps 0 at both
  // ends.
  std::vector<double> z(3, 99);
  filters_detail::SplineSecondDerivatives(x, y, z);
  EXPECT_EQ(z, (std::vector<double>{0, -0.5, 0}));
  // 1.5 t - 0.5 t^3 on the first segment, continued before it.
  struct Case {
    int line;
    double t, value;
  };
  // t = 0.5 gives 0.75 - 0.0625 = 0.6875. The second segment mirrors the first about t = 1, so 1.5
  // matches 0.5 and 3 matches -1.
  const Case cases[] = {{__LINE__, 0.5, 0.6875}, {__LINE__, 1, 1}, {__LINE__, 1.5, 0.6875}, {__LINE__, -1, -1},
                        {__LINE__, 0, 0},        {__LINE__, 3, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_DOUBLE_EQ(filters_detail::SplineValue(c.t, x, y, z), c.value);
  }
}

TEST(SplineTest, PointsOnALineGiveZeroCoefficients) {
  // Every point lies on y = 5 + 2 x, so all second derivatives are 0, for five points and for two.
  const std::vector<double> x = {0, 10, 30, 31, 255}, y = {5, 25, 65, 67, 515};
  std::vector<double> z(5, 99);
  filters_detail::SplineSecondDerivatives(x, y, z);
  EXPECT_EQ(z, std::vector<double>(5, 0));
  std::vector<double> two(2, 99);
  filters_detail::SplineSecondDerivatives(std::vector<double>{3, 9}, std::vector<double>{1, 4}, two);
  EXPECT_EQ(two, std::vector<double>(2, 0));
  // With zero second derivatives the value follows the straight line: 7 is two thirds of the way
  // from 3 to 9, so 1 + 3 * 2/3 = 3.
  EXPECT_DOUBLE_EQ(filters_detail::SplineValue(7, std::vector<double>{3, 9}, std::vector<double>{1, 4}, two), 3);
}

}  // namespace
}  // namespace kestrune
