#include "imaging/ImageColorQuantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/ImageColorQuantizerSteps.h"
#include "platform/Errors.h"
#include "platform/MessagePump.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace {

using namespace quantizer_detail;

using TPixelSource = std::function<TByteQuad(int x, int y)>;

TBitmap MakePicture(int width, int height, const TPixelSource& pixel, TPixelFormat format = pf32bit) {
  TBitmap bitmap(width, height, pf32bit);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const TByteQuad p = pixel(x, y);
      uint8_t* to = bitmap.ScanLine(y) + 4 * x;
      to[0] = p.B;
      to[1] = p.G;
      to[2] = p.R;
      to[3] = p.A;
    }
  }
  if (format != pf32bit) bitmap.SetPixelFormat(format);
  return bitmap;
}

TByteQuad PixelAt(const TBitmap& bitmap, int x, int y) {
  const uint8_t* p = bitmap.ScanLine(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

TByteQuad ResultColor(const TBitmap& result, int x, int y) {
  return result.Palette()[result.ScanLine(y)[x]];
}

bool SameColor(TByteQuad a, TByteQuad b) { return a.B == b.B && a.G == b.G && a.R == b.R; }

int32_t WeightedDistance(TByteQuad a, TByteQuad b) {
  const int32_t db = a.B - b.B, dg = a.G - b.G, dr = a.R - b.R;
  return 107 * db * db + 720 * dg * dg + 195 * dr * dr;
}

// The lowest palette index at the smallest weighted distance, by trying every entry.
uint32_t BruteForceNearest(const TPalette& palette, TByteQuad color) {
  uint32_t best = 0;
  for (uint32_t i = 1; i < palette.size(); ++i) {
    if (WeightedDistance(palette[i], color) < WeightedDistance(palette[best], color)) best = i;
  }
  return best;
}

uint32_t NextRandom(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

// Mean squared error per channel of the quantised picture against its source.
double MeanSquaredError(const TBitmap& source, const TBitmap& result) {
  double squares = 0.0;
  for (int y = 0; y < source.Height(); ++y) {
    for (int x = 0; x < source.Width(); ++x) {
      const TByteQuad a = PixelAt(source, x, y), b = ResultColor(result, x, y);
      const int db = a.B - b.B, dg = a.G - b.G, dr = a.R - b.R;
      squares += db * db + dg * dg + dr * dr;
    }
  }
  return squares / (3.0 * source.Width() * source.Height());
}

// Pictures whose colours all survive: every box ends holding one colour of the picture.
TEST(QuantizeColorsTest, FewColoursComeBackExactly) {
  struct Case {
    int line;
    std::string name;
    std::vector<TByteQuad> colors;  // laid out in turn, pixel by pixel
    int paletteColors;
    std::vector<TByteQuad> sortedPalette;  // empty: not checked
  };
  const TByteQuad black{0, 0, 0, 0}, c1{10, 200, 30, 0}, c2{250, 5, 90, 0};
  const std::vector<TByteQuad> fifteenBlack(15, black), fourteenBlack(14, black);
  const auto with = [](std::vector<TByteQuad> head, std::vector<TByteQuad> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  std::vector<TByteQuad> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({static_cast<uint8_t>(25 * i + 3), static_cast<uint8_t>(251 - 23 * i),
                                              static_cast<uint8_t>((97 * i) % 256), 0});
  const Case cases[] = {
      {__LINE__, "one colour", {c1}, 16, with(fifteenBlack, {c1})},
      {__LINE__, "one colour, black", {black}, 16, std::vector<TByteQuad>(16, black)},
      {__LINE__, "one colour, 256 entries", {c2}, 256, with(std::vector<TByteQuad>(255, black), {c2})},
      // c2 packs to a larger value than c1: red weighs most in the sort key.
      {__LINE__, "two colours", {c2, c1, c1}, 16, with(fourteenBlack, {c1, c2})},
      {__LINE__, "fewer colours than asked", ten, 16, {}},
      {__LINE__, "fewer colours than asked, 256 entries", ten, 256, {}},
  };
  for (const Case& c : cases) {
    for (const bool dither : {false, true}) {
      SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.name << (dither ? ", diffused" : ""));
      const int width = 37, height = 11;
      const TBitmap source = MakePicture(width, height, [&](int x, int y) {
        TByteQuad p = c.colors[(y * width + x) % c.colors.size()];
        p.A = 255;
        return p;
      });
      TBitmap bitmap;
      bitmap.Assign(source);
      QuantizeColors(bitmap, c.paletteColors, dither);
      ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
      ASSERT_EQ(bitmap.Palette().size(), static_cast<size_t>(c.paletteColors));
      if (!c.sortedPalette.empty()) {
        EXPECT_EQ(bitmap.Palette(), c.sortedPalette);
      }
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          ASSERT_TRUE(SameColor(ResultColor(bitmap, x, y), PixelAt(source, x, y))) << "pixel " << x << ", " << y;
        }
      }
    }
  }
}

// The window stays responsive: one pump after every box split and after every output row.
TEST(QuantizeColorsTest, PumpsMessagesAfterEverySplitAndRow) {
  struct Case {
    int line;
    int distinctColors;  // grey levels 0, 100, 200 ...: one split per level beyond the first
    bool dither;
    int expectedPumps;
  };
  const int height = 7;
  const Case cases[] = {
      {__LINE__, 1, false, height},
      {__LINE__, 1, true, height},
      {__LINE__, 2, true, height + 1},
      {__LINE__, 3, false, height + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int pumps = 0;
    SetMessagePumpHook([&] { ++pumps; });
    TBitmap bitmap = MakePicture(5, height, [&](int x, int) {
      const auto level = static_cast<uint8_t>(100 * (x % c.distinctColors));
      return TByteQuad{level, level, level, 255};
    });
    QuantizeColors(bitmap, 16, c.dither);
    SetMessagePumpHook(nullptr);
    EXPECT_EQ(pumps, c.expectedPumps);
  }
}

TEST(QuantizeColorsTest, RefusesOtherPaletteSizes) {
  for (const int colors : {-1, 0, 2, 8, 15, 17, 128, 255, 257, 1 << 20}) {
    SCOPED_TRACE(colors);
    TBitmap bitmap = MakePicture(5, 3, [](int x, int y) { return TByteQuad{uint8_t(x), uint8_t(y), 7, 255}; }, pf24bit);
    EXPECT_THROW(QuantizeColors(bitmap, colors, true), EKestruneError);
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    EXPECT_EQ(bitmap.Width(), 5);
  }
}

TEST(QuantizeColorsTest, EmptyPictureGetsABlackPalette) {
  for (const auto& [width, height] : {std::pair{0, 0}, std::pair{7, 0}, std::pair{0, 4}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    TBitmap bitmap(width, height, pf24bit);
    QuantizeColors(bitmap, 256, true);
    EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
    EXPECT_EQ(bitmap.Width(), width);
    EXPECT_EQ(bitmap.Height(), height);
    EXPECT_EQ(bitmap.Palette(), TPalette(256, TByteQuad{0, 0, 0, 0}));
  }
}

// Indexed inputs are expanded through their palette first; their old palette goes.
TEST(QuantizeColorsTest, IndexedInputIsExpandedFirst) {
  for (const TPixelFormat format : {pf8bit, pf4bit}) {
    SCOPED_TRACE(BitsPerPixel(format));
    TBitmap bitmap(9, 4, pf8bit);
    bitmap.SetPalette({{200, 0, 0, 0}, {0, 200, 0, 0}, {0, 0, 200, 0}});
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 9; ++x) bitmap.ScanLine(y)[x] = static_cast<uint8_t>((x + y) % 3);
    }
    bitmap.SetPixelFormat(format);
    TBitmap expanded;
    expanded.Assign(bitmap);
    expanded.SetPixelFormat(pf32bit);
    QuantizeColors(bitmap, 16, true);
    ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 9; ++x) EXPECT_TRUE(SameColor(ResultColor(bitmap, x, y), PixelAt(expanded, x, y)));
    }
  }
}

TEST(QuantizeColorsTest, GreyRampStaysGrey) {
  const TBitmap source = MakePicture(256, 3, [](int x, int) { return TByteQuad{uint8_t(x), uint8_t(x), uint8_t(x), 255}; });
  for (const int colors : {16, 256}) {
    SCOPED_TRACE(colors);
    TBitmap bitmap;
    bitmap.Assign(source);
    QuantizeColors(bitmap, colors, false);
    for (const TByteQuad entry : bitmap.Palette()) {
      EXPECT_TRUE(entry.B == entry.G && entry.G == entry.R) << int(entry.B) << " " << int(entry.G) << " " << int(entry.R);
    }
    int worst = 0;
    for (int x = 0; x < 256; ++x) worst = std::max(worst, std::abs(ResultColor(bitmap, x, 1).G - x));
    // Sixteen levels over 256 values: no pixel more than one step's half width off.
    EXPECT_LE(worst, colors == 16 ? 12 : 1);
  }
}

TEST(QuantizeColorsTest, PlainMappingTakesTheNearestEntry) {
  uint32_t seed = 99;
  // Random pixels, fourth byte included, with both extreme values among them.
  const TBitmap source = MakePicture(97, 61, [&](int x, int y) {
    if (x == 0 && y == 0) return TByteQuad{255, 255, 255, 255};
    if (x == 1 && y == 0) return TByteQuad{0, 0, 0, 0};
    const uint32_t r = NextRandom(seed);
    return TByteQuad{uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(NextRandom(seed))};
  });
  for (const int colors : {16, 256}) {
    SCOPED_TRACE(colors);
    TBitmap bitmap;
    bitmap.Assign(source);
    QuantizeColors(bitmap, colors, false);
    const TPalette& palette = bitmap.Palette();
    ASSERT_EQ(palette.size(), static_cast<size_t>(colors));
    for (int y = 0; y < source.Height(); ++y) {
      for (int x = 0; x < source.Width(); ++x) {
        ASSERT_EQ(bitmap.ScanLine(y)[x], BruteForceNearest(palette, PixelAt(source, x, y))) << x << ", " << y;
      }
    }
  }
}

// Error diffusion of a grey picture against 16 grey entries, worked out by hand from the rules:
// weights 1, 5, 3 above and 7 to the left, the sum divided by 16 toward zero, the error taken
// from the source pixel, nothing from outside the picture.
TEST(QuantizeColorsTest, ErrorDiffusionByHand) {
  TPalette palette(16);
  for (int k = 0; k < 16; ++k) palette[k] = {uint8_t(17 * k), uint8_t(17 * k), uint8_t(17 * k), 0};
  const int greys[3][4] = {{250, 42, 3, 26}, {26, 59, 250, 3}, {3, 250, 100, 60}};
  const int expected[3][4] = {{15, 2, 0, 2}, {2, 3, 15, 0}, {0, 15, 6, 4}};
  const TBitmap source = MakePicture(4, 3, [&](int x, int y) {
    const auto g = static_cast<uint8_t>(greys[y][x]);
    return TByteQuad{g, g, g, 255};
  });
  TBitmap result(4, 3, pf8bit);
  TCellLists cellLists;
  TNearestCache cache;
  TSourceRows rows(source);
  MapWithErrorDiffusion(rows, result, palette, cellLists, cache);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(result.ScanLine(y)[x], expected[y][x]) << x << ", " << y;
  }
}

// The diffused mapping of a whole picture, pixel by pixel as the rules give it, with every
// search done over the whole palette: what the cell lists, the cache and any faster arithmetic
// must reproduce to the byte, fourth bytes and ties included.
TEST(QuantizeColorsTest, DiffusionFollowsTheRulesPixelByPixel) {
  uint32_t seed = 7;
  // A gradient with strong grain: many near-equal colours that share cache entries.
  const TBitmap source = MakePicture(83, 57, [&](int x, int y) {
    const auto channel = [&](int base) { return uint8_t(std::clamp(base + int(NextRandom(seed) % 97) - 48, 0, 255)); };
    return TByteQuad{channel(3 * x), channel(4 * y), channel(255 - 2 * x - y), uint8_t(NextRandom(seed) % 3 * 127)};
  });
  for (const int colors : {16, 256}) {
    SCOPED_TRACE(colors);
    TBitmap bitmap;
    bitmap.Assign(source);
    QuantizeColors(bitmap, colors, true);
    const TPalette& palette = bitmap.Palette();
    const int width = source.Width();
    std::vector<std::array<int32_t, 3>> above(width + 2), current(width + 2);
    for (int y = 0; y < source.Height(); ++y) {
      std::fill(current.begin(), current.end(), std::array<int32_t, 3>{});
      for (int x = 0; x < width; ++x) {
        const TByteQuad pixel = PixelAt(source, x, y);
        const int32_t levels[3] = {pixel.B, pixel.G, pixel.R};
        uint8_t adjusted[3];
        for (int c = 0; c < 3; ++c) {
          const int32_t sum = above[x][c] + 5 * above[x + 1][c] + 3 * above[x + 2][c] + 7 * current[x][c];
          adjusted[c] = uint8_t(std::clamp(levels[c] + sum / 16, 0, 255));
        }
        const uint32_t expected = BruteForceNearest(palette, {adjusted[0], adjusted[1], adjusted[2], pixel.A});
        ASSERT_EQ(bitmap.ScanLine(y)[x], expected) << x << ", " << y;
        const TByteQuad chosen = palette[expected];
        current[x + 1] = {levels[0] - chosen.B, levels[1] - chosen.G, levels[2] - chosen.R};
      }
      std::swap(above, current);
    }
  }
}

// The error that reaches a pixel is its neighbours' own, never carried further, so a flat area
// within a quarter of the spacing from an entry stays on that entry, and any other flat area
// mixes the two entries around it: the mean stays within a quarter of the spacing, where plain
// mapping is off by up to half of it.
TEST(QuantizeColorsTest, DiffusionKeepsTheMeanOfAFlatArea) {
  TPalette palette(16);
  for (int k = 0; k < 16; ++k) palette[k] = {uint8_t(17 * k), uint8_t(17 * k), uint8_t(17 * k), 0};
  const int size = 64;
  double worst = 0.0;
  for (int grey = 0; grey < 256; ++grey) {
    const auto g = static_cast<uint8_t>(grey);
    const TBitmap source = MakePicture(size, size, [&](int, int) { return TByteQuad{g, g, g, 255}; });
    TBitmap result(size, size, pf8bit);
    TCellLists cellLists;
    TNearestCache cache;
    TSourceRows rows(source);
    MapWithErrorDiffusion(rows, result, palette, cellLists, cache);
    double sum = 0.0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) sum += palette[result.ScanLine(y)[x]].G;
    }
    const double mean = sum / (size * size);
    if (grey == 76) {
      EXPECT_NEAR(mean, 76.5, 0.5);  // halfway between 68 and 85
    }
    worst = std::max(worst, std::abs(mean - grey));
  }
  EXPECT_LE(worst, 17 / 4.0);
}

// A smooth gradient with texture and a few edges, the same on every run.
TBitmap PhotoLikePicture(int width, int height) {
  uint32_t seed = 2024;
  return MakePicture(width, height, [&](int x, int y) {
    const double fx = double(x) / width, fy = double(y) / height;
    const int grain = int(NextRandom(seed) % 13) - 6;
    const int texture = int(18 * std::sin(x * 0.31) * std::cos(y * 0.17));
    const int edge = (x - 2 * y > width / 3) ? 40 : 0;
    const auto channel = [&](double base) { return uint8_t(std::clamp(int(base) + grain + texture, 0, 255)); };
    return TByteQuad{channel(40 + 150 * fx + edge), channel(60 + 120 * fy * fx + 30 * std::sin(fy * 6)),
                     channel(200 - 160 * fy + edge), 255};
  });
}

TEST(QuantizeColorsTest, PhotoLikePicture) {
  struct Case {
    int line;
    int colors;
    bool dither;
    double maxMeanSquaredError;
  };
  const Case cases[] = {
      // Measured 26.8, 22.3, 227.0 and 182.4; the arithmetic is exact, so only a change of
      // method moves them.
      {__LINE__, 256, true, 29.0},
      {__LINE__, 256, false, 24.5},
      {__LINE__, 16, true, 250.0},
      {__LINE__, 16, false, 200.0},
  };
  const TBitmap source = PhotoLikePicture(320, 240);
  TBitmap source24;
  source24.Assign(source);
  source24.SetPixelFormat(pf24bit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap;
    bitmap.Assign(source24);
    QuantizeColors(bitmap, c.colors, c.dither);
    ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
    ASSERT_EQ(bitmap.Width(), 320);
    ASSERT_EQ(bitmap.Height(), 240);
    ASSERT_EQ(bitmap.Palette().size(), static_cast<size_t>(c.colors));
    EXPECT_LT(MeanSquaredError(source, bitmap), c.maxMeanSquaredError);
    // A 24-bit picture gives what its 32-bit form gives.
    TBitmap wide;
    wide.Assign(source);
    QuantizeColors(wide, c.colors, c.dither);
    ASSERT_EQ(wide.Palette(), bitmap.Palette());
    for (int y = 0; y < 240; ++y) ASSERT_EQ(0, std::memcmp(wide.ScanLine(y), bitmap.ScanLine(y), 320)) << y;
  }
}

// Large pictures are cut among the threads (histogram, elements, refinement, both mappings);
// every thread count gives the bytes of one thread, also where parts come out empty or ragged:
// one column, one row, prime sides. Blue and green count the pixels up, so there are enough
// distinct colours for the refinement to be cut as well; red and the fourth byte are grain.
TEST(QuantizeColorsTest, EveryThreadCountGivesTheBytesOfOne) {
  struct Case {
    int line;
    int width, height;
    TPixelFormat format;
    int colors;
    bool dither;
  };
  const Case cases[] = {
      {__LINE__, 1, 16411, pf32bit, 256, true},
      {__LINE__, 16411, 1, pf24bit, 16, true},
      {__LINE__, 127, 131, pf24bit, 256, true},
      {__LINE__, 1031, 17, pf24bit, 16, true},
      {__LINE__, 131, 127, pf32bit, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    uint32_t seed = 11;
    const TBitmap source = MakePicture(c.width, c.height, [&](int x, int y) {
      const int i = y * c.width + x;
      const uint32_t r = NextRandom(seed);
      return TByteQuad{uint8_t(i), uint8_t(i >> 8), uint8_t(96 + r % 24), uint8_t(r >> 8)};
    }, c.format);
    TBitmap oneThread;
    SetThreadCount(1);
    oneThread.Assign(source);
    QuantizeColors(oneThread, c.colors, c.dither);
    for (const int threads : {2, 3, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      SetThreadCount(threads);
      TBitmap bitmap;
      bitmap.Assign(source);
      QuantizeColors(bitmap, c.colors, c.dither);
      ASSERT_EQ(bitmap.Palette(), oneThread.Palette());
      for (int y = 0; y < c.height; ++y) {
        ASSERT_EQ(0, std::memcmp(bitmap.ScanLine(y), oneThread.ScanLine(y), c.width)) << y;
      }
    }
  }
  SetThreadCount(0);
}

// The steps, on fixtures too small or too large to reach through whole pictures.

TElementList ElementsOf(const TBitmap& picture) {
  THistogram histogram;
  TSourceRows rows(picture);
  BuildHistogram(rows, histogram);
  return HistogramToElements(histogram);
}

// Two channels whose weighted variances are exactly equal; the first split takes the lower one.
TEST(QuantizerStepsTest, EqualVariancesSplitOnTheLowerChannel) {
  struct Case {
    int line;
    int pixels;        // a power of two, so every mean and variance is exact
    int lower, upper;  // the two channels
    int lowerCount, lowerValue;  // this many pixels take the value on the lower channel, the rest 0
    int upperCount, upperValue;
  };
  const Case cases[] = {
      {__LINE__, 512, 0, 1, 256, 135, 107, 64},
      {__LINE__, 128, 0, 2, 21, 195, 63, 107},
      {__LINE__, 64, 1, 2, 12, 2, 32, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TBitmap picture = MakePicture(c.pixels, 1, [&](int x, int) {
      uint8_t v[3] = {50, 50, 50};
      v[c.lower] = x < c.lowerCount ? uint8_t(c.lowerValue) : 0;
      v[c.upper] = x >= c.pixels - c.upperCount ? uint8_t(c.upperValue) : 0;
      return TByteQuad{v[0], v[1], v[2], 255};
    });
    const TElementList elements = ElementsOf(picture);
    const TColorBox first = FirstBox(elements);
    ASSERT_EQ(first.Channel[c.lower].Variance, first.Channel[c.upper].Variance);
    EXPECT_EQ(SplitChannel(first), c.lower);
    const TBoxList boxes = SplitBoxes(elements, 2);
    ASSERT_EQ(boxes.size(), 2u);
    for (const TColorBox& box : boxes) EXPECT_EQ(box.Channel[c.lower].Min, box.Channel[c.lower].Max);
  }
}

TEST(QuantizerStepsTest, WholeNumberMeanLeavesItsPlaneInBothHalves) {
  // Blue 0, 10 and 20, once each: the mean is 10, the halves [0, 10] and [10, 20] of equal
  // variance, the lower half first.
  const TBitmap picture = MakePicture(3, 1, [](int x, int) { return TByteQuad{uint8_t(10 * x), 9, 9, 255}; });
  const TBoxList boxes = SplitBoxes(ElementsOf(picture), 2);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].Channel[0].Min, 0);
  EXPECT_EQ(boxes[0].Channel[0].Max, 10);
  EXPECT_EQ(boxes[0].Channel[0].Mean, 5.0);
  EXPECT_EQ(boxes[1].Channel[0].Min, 10);
  EXPECT_EQ(boxes[1].Channel[0].Max, 20);
  EXPECT_EQ(boxes[1].Channel[0].Mean, 15.0);
}

// Counts whose sums pass 2^32: the means and refined colours of exact arithmetic.
TEST(QuantizerStepsTest, LargeCountsAreSummedExactly) {
  const auto element = [](uint8_t v, uint32_t count) {
    return THistogramElement{{v, v, v, 0}, count, {double(count) * v, double(count) * v, double(count) * v}};
  };
  const TElementList elements = {element(0, 1000000), element(254, 9000000), element(255, 9000000)};
  const TColorBox box = FirstBox(elements);
  for (int channel = 0; channel < 3; ++channel) EXPECT_EQ(box.Channel[channel].Mean, (254.0 + 255.0) * 9 / 19);

  TPalette palette(16, TByteQuad{0, 0, 0, 0});
  palette[15] = {254, 254, 254, 0};
  TCellLists cellLists;
  TErrorList accumulators(16);
  RefinePaletteOnce(elements, palette, cellLists, accumulators);
  EXPECT_EQ(palette[15], (TByteQuad{255, 255, 255, 0}));  // Trunc(254.5 + 0.5)
  EXPECT_EQ(palette[0], (TByteQuad{0, 0, 0, 0}));
}

// The cache never answers for a pixel it does not hold: an empty entry, or another pixel of
// the same key, is a miss.
TEST(QuantizerStepsTest, CacheAnswersOnlyForItsOwnPixel) {
  TPalette palette(16, TByteQuad{255, 255, 255, 0});
  palette[5] = {0, 0, 0, 0};
  palette[9] = {64, 0, 0, 0};
  palette[12] = {0, 0, 0, 0};  // a later entry at the same distance never wins
  TCellLists cellLists;
  TNearestCache cache;
  const TByteQuad sequence[] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {64, 0, 0, 0}, {0, 0, 0, 0},
                                {0, 0, 0, 7}, {255, 255, 255, 255}, {191, 191, 191, 255}};
  for (const TByteQuad pixel : sequence) {
    SCOPED_TRACE(testing::Message() << int(pixel.B) << " " << int(pixel.G) << " " << int(pixel.R) << " " << int(pixel.A));
    EXPECT_EQ(FindNearestColorCached(palette, cellLists, cache, pixel), BruteForceNearest(palette, pixel));
  }
}

// Every colour of a cell has its nearest entry in the cell's list.
TEST(QuantizerStepsTest, CellListsHoldTheNearestEntry) {
  uint32_t seed = 7;
  TPalette palette(256);
  for (TByteQuad& entry : palette) {
    const uint32_t r = NextRandom(seed);
    entry = {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), 0};
  }
  TCellLists cellLists;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t r = NextRandom(seed);
    const TByteQuad color{uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), 0};
    ASSERT_EQ(FindNearestColor(palette, cellLists, color), BruteForceNearest(palette, color)) << i;
  }
  for (int cell = 0; cell < CellCount; ++cell) {
    for (int i = 0; i < cellLists.Length(cell); ++i) {
      const TCandidateBlock& block = cellLists.Blocks(cell)[i / LaneCount];
      const int lane = i % LaneCount;
      const TByteQuad entry = palette[block.Index[lane]];
      EXPECT_EQ(block.Twice[1][lane], 2 * 720 * entry.G);
      EXPECT_EQ(block.Square[lane], WeightedDistance(entry, TByteQuad{0, 0, 0, 0}));
      if (lane > 0) {
        EXPECT_LT(block.Index[lane - 1], block.Index[lane]);
      }
    }
  }
}

}  // namespace
}  // namespace kestrune
