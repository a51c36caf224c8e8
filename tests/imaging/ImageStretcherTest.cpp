#include "imaging/ImageStretcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/ImageFunctions.h"
#include "imaging/ImageStretcherPasses.h"
#include "platform/ParallelUtils.h"
#include "platform/Errors.h"

namespace kestrune {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using TValues = std::vector<int>;

// One row (or several equal rows) of grey pixels.
TBitmap GreyRows(const TValues& values, int rows = 1) {
  TBitmap bitmap(static_cast<int>(values.size()), rows, pf24bit);
  for (int y = 0; y < rows; ++y) {
    for (size_t x = 0; x < values.size(); ++x) RGBRow(bitmap, y)[x] = {uint8_t(values[x]), uint8_t(values[x]), uint8_t(values[x])};
  }
  return bitmap;
}

// Row y as grey values; a pixel whose channels differ shows as -1.
TValues GreyValues(const TBitmap& bitmap, int y = 0) {
  TValues values;
  for (int x = 0; x < bitmap.Width(); ++x) {
    const TRGBTriple p = RGBRow(bitmap, y)[x];
    values.push_back(p.B == p.G && p.G == p.R ? p.B : -1);
  }
  return values;
}

TBitmap RandomPicture(int width, int height, uint32_t seed) {
  TBitmap bitmap(width, height, pf24bit);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int i = 0; i < 3 * width; ++i) bitmap.ScanLine(y)[i] = static_cast<uint8_t>(random());
  }
  return bitmap;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), 3 * a.Width()) != 0) return false;
  }
  return true;
}

// Progress values as they arrive, from any thread, with the thread that sent each.
class TProgressLog {
 public:
  TProgressProc Proc() {
    return [this](int32_t value) {
      std::lock_guard lock(mutex_);
      values_.push_back(value);
      threads_.push_back(std::this_thread::get_id());
    };
  }
  TValues Values() const { return values_; }
  // The values of each chunk, after the pass's first report: a thread (the caller's among
  // them) may run several chunks one after the other, and a chunk ends with its report of end.
  std::vector<TValues> ChunkSequences(int end) const {
    std::map<std::thread::id, TValues> byThread;
    for (size_t i = 1; i < values_.size(); ++i) byThread[threads_[i]].push_back(values_[i]);
    std::vector<TValues> sequences;
    for (auto& [id, values] : byThread) {
      TValues chunk;
      for (const int value : values) {
        chunk.push_back(value);
        if (value == end) sequences.push_back(std::exchange(chunk, {}));
      }
      if (!chunk.empty()) sequences.push_back(chunk);
    }
    return sequences;
  }

 private:
  std::mutex mutex_;
  TValues values_;
  std::vector<std::thread::id> threads_;
};

// Runs a pass from a row of grey values to a row of dstW pixels.
TValues PassOnRow(TResizePass pass, const TValues& row, int dstW, bool linearLight = true) {
  const TBitmap src = GreyRows(row);
  TBitmap dst(dstW, 1, pf24bit);
  pass(src, dst, linearLight, NullProgress);
  return GreyValues(dst);
}

// The progress procedure that hands Proc each value plus Offset, as the second pass of a
// resize reports.
TProgressProc WithOffset(TProgressProc proc, int offset) {
  return [proc, offset](int32_t value) { proc(value + offset); };
}

// Stretch with its options given as the tests' tables give them.
void StretchBy(TBitmap* bitmap, int width, int height, int method, bool linearLight, const TProgressProc& proc = {}) {
  Stretch(bitmap, width, height, {method, linearLight}, proc);
}

// The parallel passes written as plain loops, one pixel and one channel at a time, the
// sums in the written order: the library's blocked, vectorised loops must match them.
namespace reference {

void PA1(const TBitmap& src, TBitmap& dst) {
  const int srcW = src.Width(), dstW = dst.Width();
  const TLinearizeLUT lin = LinearizeTable();
  const TGammaCorrectLUT gc = GammaCorrectTable();
  const double rval = static_cast<double>(dstW) / srcW;
  std::vector<int> tt(dstW + 1);
  std::vector<double> ft(dstW + 1);
  for (int t = 0; t <= dstW; ++t) {
    const double q = static_cast<double>(int64_t{t} * srcW) / dstW;
    tt[t] = static_cast<int>(q);
    ft[t] = q - tt[t];
  }
  for (int y = 0; y < dst.Height(); ++y) {
    const uint8_t* s = src.ScanLine(y);
    for (int x = 0; x < dstW; ++x) {
      const int a = tt[x], b = tt[x + 1];
      const double wa = 1 - ft[x], wb = ft[x + 1];
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = a + 1; k < b; ++k) sum += lin[s[3 * k + c]];
        sum += lin[s[3 * a + c]] * wa;
        if (wb != 0) sum += lin[s[3 * b + c]] * wb;
        dst.ScanLine(y)[3 * x + c] = static_cast<uint8_t>(gc[static_cast<int>(sum * rval * 4095 + 0.5)]);
      }
    }
  }
}

void PA2(const TBitmap& src, TBitmap& dst) {
  const int srcW = src.Width(), dstW = dst.Width();
  const int rval = static_cast<int>(dstW * 2097152.0 / srcW);
  std::vector<int> tt(dstW + 1), ft(dstW + 1);
  for (int t = 0; t <= dstW; ++t) {
    const double q = static_cast<double>(int64_t{t} * srcW) / dstW;
    tt[t] = static_cast<int>(q);
    ft[t] = static_cast<int>((q - tt[t]) * rval);
  }
  for (int y = 0; y < dst.Height(); ++y) {
    const uint8_t* s = src.ScanLine(y);
    for (int x = 0; x < dstW; ++x) {
      const int a = tt[x], b = tt[x + 1];
      const int wa = rval - ft[x], wb = ft[x + 1];
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int k = a + 1; k < b; ++k) sum += s[3 * k + c];
        int v = sum * rval + s[3 * a + c] * wa;
        if (wb != 0) v += s[3 * b + c] * wb;
        dst.ScanLine(y)[3 * x + c] = static_cast<uint8_t>((v + (1 << 20)) >> 21);
      }
    }
  }
}

double Kernel(double d, int a) {
  if (d <= -a || d >= a) return 0;
  if (d == 0) return 1;
  const double pi = 3.141592653589793;
  return (std::sin(pi * d) / (pi * d)) * (std::sin(pi * d / a) / (pi * d / a));
}

// linearLight: the variant in linear light, which always takes the reducing window.
void Lanczos(const TBitmap& src, TBitmap& dst, int lobes, bool linearLight) {
  const int srcW = src.Width(), dstW = dst.Width();
  const bool enlarge = !linearLight && dstW > srcW;
  const TLinearizeLUT lin = LinearizeTable();
  const TGammaCorrectLUT gc = GammaCorrectTable();
  for (int x = 0; x < dstW; ++x) {
    const double c = (x + 0.5) * srcW / dstW - 0.5;
    const int lo = enlarge ? static_cast<int>(std::ceil(c)) - lobes
                           : static_cast<int>(std::ceil((x - lobes + 0.5) * srcW / dstW - 0.5));
    const int hi = enlarge ? static_cast<int>(std::floor(c)) + lobes
                           : static_cast<int>(std::floor((x + lobes + 0.5) * srcW / dstW - 0.5));
    const auto distance = [&](int i) { return enlarge ? i - c : (i - c) / srcW * dstW; };
    double sum = 0;
    for (int i = lo; i <= hi; ++i) sum += Kernel(distance(i), lobes);
    std::vector<double> weights;
    for (int i = lo; i <= hi; ++i) weights.push_back(Kernel(distance(i), lobes) * (1 / sum));
    for (int y = 0; y < dst.Height(); ++y) {
      const uint8_t* s = src.ScanLine(y);
      for (int ch = 0; ch < 3; ++ch) {
        double acc = 0;
        int fixed = 0;
        for (int i = lo; i <= hi; ++i) {
          const double w = weights[i - lo];
          const uint8_t value = s[3 * std::clamp(i, 0, srcW - 1) + ch];
          acc += lin[value] * w;
          fixed += value * static_cast<int>(std::floor(w * 2097152 + 0.5));
        }
        dst.ScanLine(y)[3 * x + ch] =
            linearLight ? static_cast<uint8_t>(gc[std::clamp(static_cast<int>(acc * 4095 + 0.5), 0, 4095)])
                        : static_cast<uint8_t>(std::clamp(fixed + (1 << 20), 0, 255 << 21) >> 21);
      }
    }
  }
}

}  // namespace reference

// The variants as passes of their own.
void LanczosResize1Of3(const TBitmap& Src, TBitmap& Dst, bool, const TProgressProc& PProc) {
  LanczosResize1(Src, Dst, PProc, 3);
}
void PA1Pass(const TBitmap& Src, TBitmap& Dst, bool, const TProgressProc& PProc) { PA1(Src, Dst, PProc); }
void PA2Pass(const TBitmap& Src, TBitmap& Dst, bool, const TProgressProc& PProc) { PA2(Src, Dst, PProc); }

// Thread count back to the start-up value after every test.
class StretcherTest : public ::testing::Test {
 protected:
  void TearDown() override { SetThreadCount(0); }
};


TEST_F(StretcherTest, LinearLightTablesRoundTripEveryStoredValue) {
  const TLinearizeLUT linearize = LinearizeTable();
  const TGammaCorrectLUT gammaCorrect = GammaCorrectTable();
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(gammaCorrect[static_cast<int>(linearize[v] * 4095 + 0.5)], v);
  }
  EXPECT_EQ(gammaCorrect[0], 0);
  EXPECT_EQ(gammaCorrect[4095], 255);
  EXPECT_DOUBLE_EQ(linearize[255], 1.0);
  // Both branches of each formula: the straight part near black, the power curve above.
  EXPECT_DOUBLE_EQ(linearize[10], 10 / 255.0 / 12.92);
  EXPECT_EQ(gammaCorrect[3], 2);   // Trunc(3 / 4095 * 3294.6 + 0.5)
  EXPECT_EQ(gammaCorrect[2048], 188);
}

TEST_F(StretcherTest, PassProgressFollowsTheRowRule) {
  struct Case {
    int line;
    int offset;
    int rows;
    TValues expected;
  };
  const Case cases[] = {
      {__LINE__, 50, 11, {50, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100}},
      {__LINE__, 0, 3, {0, 0, 25, 50}},
      {__LINE__, 0, 1, {0, 50}},
      {__LINE__, 50, 1, {50, 100}},
      // 100 / 12 per row: rounded to the nearest, 8.33 to 8 and 16.67 to 17.
      {__LINE__, 0, 7, {0, 0, 8, 17, 25, 33, 42, 50}},
  };
  const TResizePass passes[] = {NearestResize, LinearResize};
  for (const Case& c : cases) {
    for (TResizePass pass : passes) {
      SCOPED_TRACE(c.line);
      const TBitmap src = RandomPicture(5, c.rows, 1);
      TBitmap dst(9, c.rows, pf24bit);
      TProgressLog log;
      pass(src, dst, true, WithOffset(log.Proc(), c.offset));
      EXPECT_EQ(log.Values(), c.expected);
    }
  }
}

TEST_F(StretcherTest, NearestAndLinearRows) {
  struct Case {
    int line;
    TResizePass pass;
    TValues row;
    int dstW;
    TValues expected;
  };
  const Case cases[] = {
      {__LINE__, LinearResize, {0, 255}, 4, {0, 64, 191, 255}},
      {__LINE__, LinearResize, {0, 255, 0}, 7, {0, 36, 146, 255, 146, 36, 0}},
      {__LINE__, LinearResize, {77}, 3, {77, 77, 77}},
      {__LINE__, LinearResize, {10, 200}, 3, {10, 105, 200}},
      {__LINE__, NearestResize, {10, 20, 30, 40}, 2, {20, 40}},
      {__LINE__, NearestResize, {10, 20}, 4, {10, 10, 20, 20}},
      {__LINE__, NearestResize, {10, 20, 30}, 3, {10, 20, 30}},
      {__LINE__, NearestResize, {10, 20, 30}, 7, {10, 10, 20, 20, 20, 30, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(PassOnRow(c.pass, c.row, c.dstW), c.expected);
  }
}

TEST_F(StretcherTest, LinearResizeKeepsChannelsApart) {
  TBitmap src(2, 1, pf24bit);
  RGBRow(src, 0)[0] = {0, 100, 255};
  RGBRow(src, 0)[1] = {255, 100, 0};
  TBitmap dst(4, 1, pf24bit);
  LinearResize(src, dst, true, NullProgress);
  EXPECT_THAT(std::vector<TRGBTriple>(RGBRow(dst, 0), RGBRow(dst, 0) + 4),
              ElementsAre(TRGBTriple{0, 100, 255}, TRGBTriple{64, 100, 191}, TRGBTriple{191, 100, 64},
                          TRGBTriple{255, 100, 0}));
}

TEST_F(StretcherTest, TransposeTurnsColumnsIntoRows) {
  struct Case {
    int line;
    int width;
    int height;
  };
  // Beyond one tile with ragged edges, single rows and columns, rows with and without padding.
  const Case cases[] = {{__LINE__, 3, 2}, {__LINE__, 70, 45}, {__LINE__, 1, 1}, {__LINE__, 1, 37},
                        {__LINE__, 37, 1}, {__LINE__, 4, 33}, {__LINE__, 64, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TBitmap src = RandomPicture(c.width, c.height, c.line);
    TBitmap dst(c.height, c.width, pf24bit);
    Transpose(src, dst);
    for (int y = 0; y < c.width; ++y) {
      for (int x = 0; x < c.height; ++x) ASSERT_EQ(RGBRow(dst, y)[x], RGBRow(src, x)[y]) << y << "," << x;
      // Padding stays clean.
      for (int64_t i = 3 * c.height; i < dst.RowBytes(); ++i) ASSERT_EQ(dst.ScanLine(y)[i], 0);
    }
  }
}

TEST_F(StretcherTest, AreaAverageRows) {
  struct Case {
    int line;
    TValues row;
    int dstW;
    TValues storedValues;  // PA2
    TValues linearLight;   // PA1
  };
  const Case cases[] = {
      {__LINE__, {0, 255, 0, 255}, 2, {128, 128}, {188, 188}},
      {__LINE__, {0, 255, 0}, 2, {85, 85}, {156, 156}},
      {__LINE__, {30, 60, 90}, 2, {40, 80}, {43, 81}},
      {__LINE__, {10, 20, 30, 40, 50}, 1, {30}, {33}},
      {__LINE__, {255, 255, 255, 255, 255, 255, 255}, 3, {255, 255, 255}, {255, 255, 255}},
      {__LINE__, {0, 0, 0, 0, 0, 0, 0}, 3, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(PassOnRow(PA2Pass, c.row, c.dstW), c.storedValues);
    EXPECT_EQ(PassOnRow(PA1Pass, c.row, c.dstW), c.linearLight);
    EXPECT_EQ(PassOnRow(PixelAverageResize, c.row, c.dstW, false), c.storedValues);
    EXPECT_EQ(PassOnRow(PixelAverageResize, c.row, c.dstW, true), c.linearLight);
  }
}

TEST_F(StretcherTest, LanczosRows) {
  struct Case {
    int line;
    TResizePass pass;
    int linearized;
    TValues row;
    int dstW;
    TValues expected;
  };
  const TValues step = {0, 0, 255, 255};
  const TValues wideStep = {0, 0, 0, 0, 255, 255, 255, 255};
  const TValues ramp = {10, 20, 30, 40, 50};
  const Case cases[] = {
      {__LINE__, Lanczos2Resize, 1, step, 8, {0, 0, 0, 55, 200, 255, 255, 255}},
      {__LINE__, Lanczos3Resize, 1, step, 8, {8, 0, 0, 54, 201, 255, 255, 247}},
      {__LINE__, Lanczos3Resize, 1, {0, 255}, 4, {0, 54, 201, 255}},
      {__LINE__, Lanczos3Resize, 1, {99}, 3, {99, 99, 99}},
      {__LINE__, Lanczos3Resize, 0, wideStep, 4, {0, 14, 241, 255}},
      {__LINE__, Lanczos3Resize, 1, wideStep, 4, {0, 66, 249, 255}},
      {__LINE__, Lanczos3Resize, 0, ramp, 1, {30}},
      {__LINE__, Lanczos3Resize, 1, ramp, 1, {33}},
      // The flag only chooses linear light for reductions.
      {__LINE__, Lanczos3Resize, 0, step, 8, {8, 0, 0, 54, 201, 255, 255, 247}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(PassOnRow(c.pass, c.row, c.dstW, c.linearized == 1), c.expected);
  }
}

TEST_F(StretcherTest, LanczosCutsRingingAtBlackAndWhite) {
  // A hard edge overshoots on both sides; the results stay 0 and 255, never wrap round.
  const TValues edge = {0, 0, 0, 255, 255, 255};
  for (int linearized : {0, 1}) {
    SCOPED_TRACE(linearized);
    const TValues enlarged = PassOnRow(Lanczos4Resize, edge, 17, linearized == 1);
    EXPECT_EQ(enlarged.front(), 0);
    EXPECT_EQ(enlarged.back(), 255);
    const TValues reduced = PassOnRow(Lanczos4Resize, {0, 0, 0, 0, 0, 255, 255, 255, 255, 255}, 4, linearized == 1);
    EXPECT_THAT(reduced, ElementsAre(0, ::testing::Lt(128), ::testing::Gt(128), 255));
  }
}

// Every pass that Stretch may run as a reducing pass, by field value.
const int ReduceFields[] = {1, 2, 3, 4, 5};

TEST_F(StretcherTest, EqualWidthsGiveEveryRowBack) {
  const TBitmap src = RandomPicture(37, 5, 3);
  for (int linearized : {0, 1}) {
    for (int field : ReduceFields) {
      SCOPED_TRACE(testing::Message() << "field " << field << " linear " << linearized);
      TBitmap dst(37, 5, pf24bit);
      SelectReduceMethod(field)(src, dst, linearized == 1, NullProgress);
      EXPECT_TRUE(SamePixels(src, dst));
    }
  }
}

TEST_F(StretcherTest, ConstantPictureStaysConstant) {
  struct Case {
    int line;
    int width;
    int height;
  };
  const Case sizes[] = {{__LINE__, 29, 13}, {__LINE__, 5, 61}, {__LINE__, 1, 1}};
  SetThreadCount(2);
  // Each channel constant on its own: the channels are resized independently.
  const TRGBTriple levels[] = {{0, 77, 255}, {1, 128, 254}};
  for (const Case& size : sizes) {
    for (int method = 0x11; method <= 0x55; ++method) {
      if ((method & 15) == 0 || (method & 15) > 5) continue;
      for (int linearized : {0, 1}) {
        for (const TRGBTriple level : levels) {
          SCOPED_TRACE(testing::Message() << "line " << size.line << " method " << std::hex << method << std::dec
                                          << " linear " << linearized << " level " << int(level.G));
          TBitmap bitmap(17, 11, pf24bit);
          for (int y = 0; y < 11; ++y) std::fill(RGBRow(bitmap, y), RGBRow(bitmap, y) + 17, level);
          StretchBy(&bitmap, size.width, size.height, method, linearized == 1);
          ASSERT_EQ(bitmap.Width(), size.width);
          ASSERT_EQ(bitmap.Height(), size.height);
          for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) ASSERT_EQ(RGBRow(bitmap, y)[x], level) << y << "," << x;
          }
        }
      }
    }
  }
}

TEST_F(StretcherTest, EightThreadsGiveTheBytesOfOne) {
  struct Case {
    int line;
    int width;
    int height;
  };
  const Case sizes[] = {{__LINE__, 23, 9}, {__LINE__, 71, 44}, {__LINE__, 3, 2}};
  const TBitmap source = RandomPicture(53, 31, 11);
  for (const Case& size : sizes) {
    for (int method : {0x22, 0x33, 0x44, 0x55}) {
      for (int linearized : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "line " << size.line << " method " << std::hex << method << std::dec
                                        << " linear " << linearized);
        TBitmap one, eight;
        one.Assign(source);
        eight.Assign(source);
        SetThreadCount(1);
        StretchBy(&one, size.width, size.height, method, linearized == 1);
        SetThreadCount(8);
        StretchBy(&eight, size.width, size.height, method, linearized == 1);
        EXPECT_TRUE(SamePixels(one, eight));
      }
    }
  }
}

TEST_F(StretcherTest, ThirtyTwoBitAndPalettePicturesComeBackTwentyFourBit) {
  TBitmap deep(6, 4, pf32bit);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) std::memcpy(deep.ScanLine(y) + 4 * x, "\x10\x20\x30\x99", 4);
  }
  StretchBy(&deep, 3, 9, 0x24, true);
  EXPECT_EQ(deep.PixelFormat(), pf24bit);
  EXPECT_EQ(deep.Width(), 3);
  EXPECT_EQ(deep.Height(), 9);
  EXPECT_EQ(RGBRow(deep, 8)[2], (TRGBTriple{0x10, 0x20, 0x30}));

  TBitmap indexed(5, 5, pf8bit);
  indexed.SetPalette({{0, 0, 0, 0}, {40, 50, 60, 0}});
  for (int y = 0; y < 5; ++y) std::memset(indexed.ScanLine(y), 1, 5);
  StretchBy(&indexed, 2, 7, 0x24, true);
  EXPECT_EQ(indexed.PixelFormat(), pf24bit);
  EXPECT_FALSE(indexed.HasPalette());
  EXPECT_EQ(indexed.Width(), 2);
  EXPECT_EQ(indexed.Height(), 7);
  EXPECT_EQ(RGBRow(indexed, 6)[1], (TRGBTriple{40, 50, 60}));
}

TEST_F(StretcherTest, NullOrEmptyBitmapIsLeftAlone) {
  TProgressLog log;
  StretchBy(nullptr, 10, 10, 0x24, true, log.Proc());
  TBitmap empty(0, 5, pf32bit);
  StretchBy(&empty, 10, 10, 0x24, true, log.Proc());
  EXPECT_EQ(empty.Width(), 0);
  EXPECT_EQ(empty.PixelFormat(), pf32bit);
  EXPECT_TRUE(log.Values().empty());
}

TEST_F(StretcherTest, BadSizeFailsAndChangesNothing) {
  struct Case {
    int line;
    int width;
    int height;
    std::string named;
  };
  const Case cases[] = {
      {__LINE__, 0, 10, "0 x 10"},
      {__LINE__, 10, 0, "10 x 0"},
      {__LINE__, -3, -4, "-3 x -4"},
      {__LINE__, 1 << 20, 1 << 20, "1048576 x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap(4, 3, pf32bit);
    bitmap.ScanLine(1)[5] = 42;
    TProgressLog log;
    try {
      StretchBy(&bitmap, c.width, c.height, 0x24, true, log.Proc());
      ADD_FAILURE() << "no error";
    } catch (const EKestruneError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.named));
    }
    EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(bitmap.ScanLine(1)[5], 42);
    EXPECT_TRUE(log.Values().empty());
  }
}

// Stretch by hand: the first pass on rows, transpose, the second pass, transpose back.
TBitmap TwoPasses(const TBitmap& source, int newWidth, int newHeight, TResizePass first, TResizePass second) {
  TBitmap wide(newWidth, source.Height(), pf24bit);
  first(source, wide, true, NullProgress);
  TBitmap turned(source.Height(), newWidth, pf24bit);
  Transpose(wide, turned);
  TBitmap tall(newHeight, newWidth, pf24bit);
  second(turned, tall, true, NullProgress);
  TBitmap result(newWidth, newHeight, pf24bit);
  Transpose(tall, result);
  return result;
}

TEST_F(StretcherTest, MethodChoosesTheEnlargingAndTheReducingPass) {
  struct Case {
    int line;
    int method;
    TResizePass enlarge;
    TResizePass reduce;
  };
  const Case cases[] = {
      {__LINE__, 0x00, Lanczos3Resize, Lanczos3Resize},
      {__LINE__, 0x21, NearestResize, PixelAverageResize},
      {__LINE__, 0x24, Lanczos3Resize, PixelAverageResize},
      {__LINE__, 0x124, Lanczos3Resize, PixelAverageResize},
      {__LINE__, 0x12, LinearResize, NearestResize},
      {__LINE__, 0x53, Lanczos2Resize, Lanczos4Resize},
      {__LINE__, 0x35, Lanczos4Resize, Lanczos2Resize},
      {__LINE__, 0xF6, Lanczos3Resize, Lanczos3Resize},
  };
  const TBitmap source = RandomPicture(13, 17, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Wider and lower: the first pass enlarges, the second reduces; then the other way.
    TBitmap widened;
    widened.Assign(source);
    StretchBy(&widened, 20, 9, c.method, true);
    EXPECT_TRUE(SamePixels(widened, TwoPasses(source, 20, 9, c.enlarge, c.reduce)));
    TBitmap heightened;
    heightened.Assign(source);
    StretchBy(&heightened, 6, 30, c.method, true);
    EXPECT_TRUE(SamePixels(heightened, TwoPasses(source, 6, 30, c.reduce, c.enlarge)));
  }
}

TEST_F(StretcherTest, EqualWidthReducesOnlyTheHeight) {
  const TBitmap source = RandomPicture(13, 17, 6);
  TBitmap bitmap;
  bitmap.Assign(source);
  StretchBy(&bitmap, 13, 8, 0x24, true);
  EXPECT_TRUE(SamePixels(bitmap, TwoPasses(source, 13, 8, PixelAverageResize, PixelAverageResize)));
  TBitmap heightOnly(13, 8, pf24bit);
  TBitmap turned(17, 13, pf24bit), reduced(8, 13, pf24bit);
  Transpose(source, turned);
  PixelAverageResize(turned, reduced, true, NullProgress);
  Transpose(reduced, heightOnly);
  EXPECT_TRUE(SamePixels(bitmap, heightOnly));
}

TEST_F(StretcherTest, StretchReportsBothPassesInOrder) {
  SetThreadCount(1);
  TBitmap bitmap = RandomPicture(8, 5, 9);
  TProgressLog log;
  StretchBy(&bitmap, 4, 3, 0x11, true, log.Proc());
  // Nearest neighbour both ways: 5 rows of the first pass, then 4 of the second.
  EXPECT_EQ(log.Values(), (TValues{0, 0, 13, 25, 38, 50, 50, 50, 67, 83, 100}));
}

TEST_F(StretcherTest, SingleRowSecondPassReportsFiftyThenHundred) {
  for (int method : {0x11, 0x12, 0x21, 0x22}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << std::hex << method << std::dec << " threads " << threads);
      SetThreadCount(threads);
      TBitmap bitmap = RandomPicture(6, 4, 10);
      TProgressLog log;
      StretchBy(&bitmap, 1, 2, method, true, log.Proc());
      const TValues values = log.Values();
      ASSERT_GE(values.size(), 2u);
      EXPECT_THAT(TValues(values.end() - 2, values.end()), ElementsAre(50, 100));
    }
  }
}

TEST_F(StretcherTest, ParallelPassesReportPerChunkFromWorkers) {
  struct Case {
    int line;
    TResizePass pass;
    int linearized;
    int srcW, srcH, dstW;  // the rows or columns of dstW x srcH are the units
    int threads;
    int offset;
    std::vector<TValues> sequences;  // per worker, sorted
  };
  const Case cases[] = {
      // Area average: rows are the units; 3 rows over 4 threads, one chunk empty.
      {__LINE__, PA1Pass, 1, 6, 3, 2, 4, 50, {{100}, {100}, {100}}},
      {__LINE__, PA2Pass, 0, 6, 3, 2, 4, 0, {{50}, {50}, {50}}},
      // 10 rows over 2 threads: chunks 0..4 and 5..9.
      {__LINE__, PA2Pass, 0, 6, 10, 2, 2, 0, {{0, 13, 25, 38, 50}, {0, 13, 25, 38, 50}}},
      // Lanczos: columns are the units; 7 columns over 3 threads: 0..1, 2..3, 4..6.
      {__LINE__, LanczosResize1Of3, 1, 20, 2, 7, 3, 50, {{50, 75, 100}, {50, 100}, {50, 100}}},
      {__LINE__, Lanczos3Resize, 0, 4, 2, 7, 3, 0, {{0, 25, 50}, {0, 50}, {0, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetThreadCount(c.threads);
    const TBitmap src = RandomPicture(c.srcW, c.srcH, 12);
    TBitmap dst(c.dstW, c.srcH, pf24bit);
    TProgressLog log;
    c.pass(src, dst, c.linearized == 1, WithOffset(log.Proc(), c.offset));
    ASSERT_FALSE(log.Values().empty());
    EXPECT_EQ(log.Values().front(), c.offset);  // from the calling thread, before any worker
    std::vector<TValues> sequences = log.ChunkSequences(c.offset + 50);
    std::sort(sequences.begin(), sequences.end());
    std::vector<TValues> expected = c.sequences;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sequences, expected);
  }
}

TEST_F(StretcherTest, ParallelPassesMatchThePlainLoops) {
  struct Case {
    int line;
    int srcW, height, dstW;
  };
  const Case cases[] = {
      {__LINE__, 53, 19, 17}, {__LINE__, 200, 9, 7},   {__LINE__, 64, 8, 64},  {__LINE__, 301, 3, 1},
      {__LINE__, 1000, 17, 237}, {__LINE__, 5, 23, 4}, {__LINE__, 1, 5, 1},   {__LINE__, 130, 1, 129},
      {__LINE__, 7, 11, 29},  {__LINE__, 1, 9, 6},     {__LINE__, 33, 16, 300},
      // Lanczos blocks narrowed to bound their span, and columns whose span is read in place.
      {__LINE__, 17011, 1, 151}, {__LINE__, 40009, 1, 3},
      // Area average by groups of rows: whole groups, groups and rows left over, single rows;
      // rows without padding, whose last pixel ends the picture; spans ending on the last pixel
      // or the one before; too few pixels for any group to read ahead.
      {__LINE__, 4, 4, 3},    {__LINE__, 8, 5, 8},     {__LINE__, 400, 7, 200}, {__LINE__, 401, 6, 200},
      {__LINE__, 799, 4, 400}, {__LINE__, 800, 1, 400}, {__LINE__, 600, 9, 400}, {__LINE__, 3, 4, 2},
      {__LINE__, 2, 8, 1},    {__LINE__, 1, 4, 1},     {__LINE__, 12, 12, 5},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "line " << c.line << " threads " << threads);
      SetThreadCount(threads);
      const TBitmap src = RandomPicture(c.srcW, c.height, c.line);
      TBitmap actual(c.dstW, c.height, pf24bit), expected(c.dstW, c.height, pf24bit);
      if (c.dstW <= c.srcW) {
        PA1(src, actual, NullProgress);
        reference::PA1(src, expected);
        EXPECT_TRUE(SamePixels(actual, expected)) << "PA1";
        PA2(src, actual, NullProgress);
        reference::PA2(src, expected);
        EXPECT_TRUE(SamePixels(actual, expected)) << "PA2";
      }
      for (int lobes : {2, 3, 4}) {
        if (c.dstW <= c.srcW) {
          LanczosResize1(src, actual, NullProgress, lobes);
          reference::Lanczos(src, expected, lobes, true);
          EXPECT_TRUE(SamePixels(actual, expected)) << "LanczosResize1 " << lobes;
        }
        LanczosResize2(src, actual, NullProgress, lobes);
        reference::Lanczos(src, expected, lobes, false);
        EXPECT_TRUE(SamePixels(actual, expected)) << "LanczosResize2 " << lobes;
      }
    }
  }
}

// Sources far longer than their destinations and pictures far higher than wide give the bytes
// of the plain loops, on one thread and on three.
TEST_F(StretcherTest, LongSidesGiveTheBytesOfThePlainLoops) {
  struct Case {
    int line;
    int srcW, height, dstW;
    TValues lobes;
  };
  const Case cases[] = {
      // Lanczos columns of 160 000 taps, summed in two parts, the second a short one; nine
      // rows, a group of eight and one more, each carrying its sums from part to part.
      {__LINE__, 40009, 9, 1, {2}},
      // Columns of 20 000 taps: blocks of six columns, then the two left.
      {__LINE__, 40009, 1, 8, {2}},
      // Far higher than wide: hundreds of row groups.
      {__LINE__, 3, 4099, 2, {2, 4}},
      {__LINE__, 1, 4099, 1, {3}},
  };
  for (const Case& c : cases) {
    const TBitmap src = RandomPicture(c.srcW, c.height, c.line);
    // Each pass beside its plain loop, which runs once.
    struct TPassPair {
      std::string name;
      std::function<void(TBitmap&)> library;
      std::function<void(TBitmap&)> plain;
    };
    std::vector<TPassPair> passes = {{"PA1", [&](TBitmap& dst) { PA1(src, dst, NullProgress); },
                                      [&](TBitmap& dst) { reference::PA1(src, dst); }}};
    if (!NeedsWideAverage(c.srcW, c.dstW)) {
      passes.push_back({"PA2", [&](TBitmap& dst) { PA2(src, dst, NullProgress); },
                        [&](TBitmap& dst) { reference::PA2(src, dst); }});
    }
    for (int lobes : c.lobes) {
      passes.push_back({"LanczosResize1 " + std::to_string(lobes),
                        [&src, lobes](TBitmap& dst) { LanczosResize1(src, dst, NullProgress, lobes); },
                        [&src, lobes](TBitmap& dst) { reference::Lanczos(src, dst, lobes, true); }});
      passes.push_back({"LanczosResize2 " + std::to_string(lobes),
                        [&src, lobes](TBitmap& dst) { LanczosResize2(src, dst, NullProgress, lobes); },
                        [&src, lobes](TBitmap& dst) { reference::Lanczos(src, dst, lobes, false); }});
    }
    std::vector<TBitmap> expected;
    for (const TPassPair& pass : passes) {
      expected.emplace_back(c.dstW, c.height, pf24bit);
      pass.plain(expected.back());
    }
    for (int threads : {1, 3}) {
      SetThreadCount(threads);
      for (size_t i = 0; i < passes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " threads " << threads << " " << passes[i].name);
        TBitmap actual(c.dstW, c.height, pf24bit);
        passes[i].library(actual);
        EXPECT_TRUE(SamePixels(actual, expected[i]));
      }
    }
  }
}

// A grey row whose values rise from 0 to 255 along its width.
TBitmap GreyRamp(int width) {
  TBitmap bitmap(width, 1, pf24bit);
  for (int i = 0; i < width; ++i) std::memset(bitmap.ScanLine(0) + 3 * int64_t{i}, int(int64_t{i} * 256 / width), 3);
  return bitmap;
}

// The mean of source pixels x * srcW / dstW .. (x + 1) * srcW / dstW of a grey row, the end
// pixels weighted by their covered part.
double SpanMean(const TBitmap& row, int64_t dstW, int64_t x) {
  const int64_t srcW = row.Width();
  const double from = static_cast<double>(x * srcW) / dstW, to = static_cast<double>((x + 1) * srcW) / dstW;
  double sum = 0;
  for (auto i = static_cast<int64_t>(from); i < to; ++i) {
    sum += row.ScanLine(0)[3 * i] * (std::min<double>(to, i + 1) - std::max<double>(from, i));
  }
  return sum / (to - from);
}

// Area average on the stored values: where the 21-bit weights of every span keep a white
// span white, the bytes are those of the plain loop; where some span's weights lose more
// than half a level, 64-bit sums of 42-bit weights keep every span's mean.
TEST_F(StretcherTest, ExtremeReductionsKeepTheirLight) {
  struct Case {
    int line;
    int srcW, dstW;
    bool wide;
  };
  const Case cases[] = {
      // Spans of up to about 4112 pixels never lose half a level; the first that does.
      {__LINE__, 4185, 1, false},
      {__LINE__, 4186, 1, true},
      {__LINE__, 12507, 3, false},
      {__LINE__, 12508, 3, true},
      // White came out 182. A span of 2^21 pixels weighs each by 1; one pixel more, by 0.
      {__LINE__, 1500000, 1, true},
      {__LINE__, 1 << 21, 1, false},
      {__LINE__, (1 << 21) + 1, 3, true},
      // Sums of a span beyond 32 bits.
      {__LINE__, 8500000, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(NeedsWideAverage(c.srcW, c.dstW), c.wide);
    TBitmap white(c.srcW, 1, pf24bit), reduced(c.dstW, 1, pf24bit);
    std::memset(white.ScanLine(0), 255, 3 * size_t(c.srcW));
    PA2(white, reduced, NullProgress);
    EXPECT_EQ(GreyValues(reduced), TValues(size_t(c.dstW), 255));
    const TBitmap ramp = GreyRamp(c.srcW);
    PA2(ramp, reduced, NullProgress);
    if (c.wide) {
      const TValues values = GreyValues(reduced);
      for (int x = 0; x < c.dstW; ++x) EXPECT_NEAR(values[size_t(x)], SpanMean(ramp, c.dstW, x), 0.501) << x;
    } else {
      TBitmap expected(c.dstW, 1, pf24bit);
      reference::PA2(ramp, expected);
      EXPECT_TRUE(SamePixels(reduced, expected));
    }
  }
}

// A pass over many more units than progress values reports each value once, in order.
TEST_F(StretcherTest, PassesOverManyUnitsReportEachValueOnce) {
  struct Case {
    int line;
    TResizePass pass;
    int srcW, height, dstW;
  };
  const Case cases[] = {
      {__LINE__, NearestResize, 2, 30011, 1},
      {__LINE__, LinearResize, 1, 30011, 2},
      {__LINE__, PA1Pass, 2, 30011, 1},
      {__LINE__, PA2Pass, 2, 30011, 1},
      // Lanczos reports its columns.
      {__LINE__, Lanczos3Resize, 40009, 1, 30011},
  };
  TValues once = {0};
  for (int value = 0; value <= 50; ++value) once.push_back(value);
  SetThreadCount(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TBitmap src = RandomPicture(c.srcW, c.height, 13);
    TBitmap dst(c.dstW, c.height, pf24bit);
    TProgressLog log;
    c.pass(src, dst, true, log.Proc());
    EXPECT_EQ(log.Values(), once);
  }
}

// The picture fed to a banded stretch Rows rows at a time (0: as high as each band it hands
// out), as a decoder hands its rows over.
TBitmap StretchInBands(const TBitmap& source, int width, int height, int method, bool linearLight, int rows,
                       TProgressLog* firstPass = nullptr, TProgressLog* secondPass = nullptr) {
  TBandedStretch stretch(source.Width(), source.Height(), width, height, {method, linearLight},
                         firstPass ? firstPass->Proc() : TProgressProc());
  for (int y = 0; y < source.Height();) {
    TBitmap& band = stretch.Band();
    const int count = std::min(rows > 0 ? rows : band.Height(), source.Height() - y);
    for (int r = 0; r < count; ++r) std::memcpy(band.ScanLine(r), source.ScanLine(y + r), 3 * size_t(source.Width()));
    stretch.Filled(count);
    y += count;
  }
  TBitmap result;
  stretch.Finish(result, secondPass ? secondPass->Proc() : TProgressProc());
  return result;
}

// Every method both ways, in linear light and on stored values, at one thread and at eight,
// the picture in bands as big as the stretch hands out (the last one short) or in odd runs
// of rows: the bytes of Stretch of the whole picture.
TEST_F(StretcherTest, BandedStretchGivesTheBytesOfTheWholePicture) {
  struct Case {
    int line;
    int method;
    int width;
    int height;
    int rows;
  };
  const Case cases[] = {
      {__LINE__, 0x24, 331, 247, 0},  {__LINE__, 0x11, 331, 247, 0},  {__LINE__, 0x33, 331, 247, 0},
      {__LINE__, 0x44, 331, 247, 0},  {__LINE__, 0x55, 331, 247, 0},  {__LINE__, 0x24, 1031, 247, 0},
      {__LINE__, 0x42, 1300, 200, 0}, {__LINE__, 0x43, 1200, 700, 0}, {__LINE__, 0x04, 1031, 650, 0},
      {__LINE__, 0x44, 5, 3, 0},      {__LINE__, 0x24, 331, 247, 7},  {__LINE__, 0x44, 1100, 300, 37},
  };
  const TBitmap source = RandomPicture(1031, 600, 29);  // three bands, the last one short
  for (const Case& c : cases) {
    for (const bool linearLight : {false, true}) {
      SCOPED_TRACE(testing::Message() << "line " << c.line << " linear " << linearLight);
      TBitmap whole;
      whole.Assign(source);
      StretchBy(&whole, c.width, c.height, c.method, linearLight);
      for (const int threads : {1, 8}) {
        SetThreadCount(threads);
        EXPECT_TRUE(SamePixels(StretchInBands(source, c.width, c.height, c.method, linearLight, c.rows), whole))
            << threads << " threads";
      }
    }
  }
}

// The first pass reports 0 before its first band, then once a band as the rows go through,
// up to 50; Finish reports the second pass from 50 to 100, as Stretch does.
TEST_F(StretcherTest, BandedStretchReportsBothPassesInOrder) {
  const TBitmap source = RandomPicture(1031, 1107, 31);
  TProgressLog firstPass, secondPass;
  StretchInBands(source, 300, 200, 0x24, true, 0, &firstPass, &secondPass);
  // Bands of 256 rows: 0, then after 256, 512, 768, 1024 and 1107 rows.
  EXPECT_THAT(firstPass.Values(), ElementsAre(0, 12, 23, 35, 46, 50));
  const TValues second = secondPass.Values();
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.front(), 50);
  EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](int value) { return value >= 50 && value <= 100; }));
  EXPECT_NE(std::find(second.begin(), second.end(), 100), second.end());
}

// Sizes that Stretch refuses, and a Lanczos reduction whose weights would not fit a band
// pass's table, fail before anything is held; rows beyond the picture fail too.
TEST_F(StretcherTest, BandedStretchRefusesWhatItCannotDo) {
  const auto refused = [](int width, int height, int newWidth, int newHeight, int method) {
    try {
      TBandedStretch stretch(width, height, newWidth, newHeight, {method, true}, {});
      return false;
    } catch (const EKestruneError&) {
      return true;
    }
  };
  EXPECT_TRUE(refused(100, 100, 0, 10, 0x24));
  EXPECT_TRUE(refused(100, 100, 1 << 20, 1 << 20, 0x24));
  EXPECT_TRUE(refused(0, 100, 10, 10, 0x24));
  EXPECT_TRUE(refused(3000000, 1, 1, 1, 0x55));
  EXPECT_FALSE(refused(3000000, 1, 1, 1, 0x25));

  TBandedStretch stretch(20, 10, 5, 5, {0x24, true}, {});
  EXPECT_THROW(stretch.Filled(stretch.Band().Height() + 1), EKestruneError);
  TBitmap result;
  EXPECT_THROW(stretch.Finish(result, {}), EKestruneError);
}

TEST_F(StretcherTest, TableThatCannotBeHadFailsWithItsSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers end the process on an allocation of petabytes";
#else
  try {
    PassTable<int32_t>(size_t{1} << 50);
    ADD_FAILURE() << "no error";
  } catch (const EKestruneError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("4503599627370496 bytes"));
  }
#endif
}

}  // namespace
}  // namespace kestrune
