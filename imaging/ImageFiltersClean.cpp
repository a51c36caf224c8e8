#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/ImageFiltersSteps.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace {

using filters_detail::HasPicture;
using filters_detail::OpenFrame;
using filters_detail::RowProgress;

struct TCleanWindow {
  int32_t Radius;
  int32_t Threshold;
  int32_t MaxX;
  int32_t MaxY;
  std::vector<const uint8_t*> Rows;
  // Entry n: 65536 / n rounded, for n from 1 to the window's size.
  std::vector<int32_t> Reciprocal;
};

TCleanWindow MakeCleanWindow(const TBitmap& Bitmap, int32_t Level, int32_t Radius) {
  TCleanWindow window{Radius, static_cast<int32_t>(std::max(Level, 1) / 4.696 + 0.5) + 1, Bitmap.Width() - 1,
                      Bitmap.Height() - 1, {}, {}};
  window.Rows.reserve(Bitmap.Height());
  for (int32_t y = 0; y < Bitmap.Height(); ++y) window.Rows.push_back(Bitmap.ScanLine(y));
  const int32_t size = (2 * Radius + 1) * (2 * Radius + 1);
  window.Reciprocal.resize(size + 1);
  for (int32_t n = 1; n <= size; ++n) window.Reciprocal[n] = (n / 2 + 65536) / n;
  return window;
}

// The mean of the window's values that differ from Center by less than the threshold.
// WindowRows are the window's 2 Radius + 1 rows, ColumnOf(dx) the byte of its column dx.
template <class TColumnOf>
uint8_t SelectiveMean(const TCleanWindow& Window, const uint8_t* const* WindowRows, int32_t Center,
                      TColumnOf&& ColumnOf) {
  const int32_t size = 2 * Window.Radius + 1;
  // 64 bits: a radius beyond the batch run's 1 and 2 must not overflow the sum either.
  int64_t sum = 0;
  int32_t count = 0;
  for (int32_t dy = 0; dy < size; ++dy) {
    const uint8_t* row = WindowRows[dy];
    for (int32_t dx = 0; dx < size; ++dx) {
      const int32_t v = row[ColumnOf(dx)];
      if (std::abs(v - Center) < Window.Threshold) {
        sum += v;
        ++count;
      }
    }
  }
  return static_cast<uint8_t>((sum * Window.Reciprocal[count] + 32768) >> 16);
}

// Sixteen channel values at once: the window's counts fit a byte and its sums 16 bits
// up to this radius (15 x 15 x 255 < 65536).
constexpr int32_t MaxVectorRadius = 7;
constexpr int64_t VectorBytes = 16;

using TBytes16 = uint8_t __attribute__((vector_size(16)));
using TWords8 = uint16_t __attribute__((vector_size(16)));

TBytes16 Load16(const uint8_t* p) {
  TBytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The selective mean of the 16 channel values from Source[i] on: the same comparisons and
// sums as SelectiveMean, lane by lane.
void SelectiveMean16(const TCleanWindow& Window, const uint8_t* const* WindowRows, const uint8_t* Source, int64_t i,
                     uint8_t* Dest) {
  const int32_t r = Window.Radius;
  const TBytes16 zero{};
  // |v - c| < T is |v - c| <= T - 1; a threshold above 255 lets every value in.
  const TBytes16 limit = zero + static_cast<uint8_t>(std::min(Window.Threshold, 256) - 1);
  const TBytes16 c = Load16(Source + i);
  TWords8 sumLow{}, sumHigh{};
  TBytes16 count{};
  for (int32_t dy = 0; dy <= 2 * r; ++dy) {
    const uint8_t* row = WindowRows[dy] + i - 3 * r;
    for (int32_t dx = 0; dx <= 2 * r; ++dx) {
      const TBytes16 v = Load16(row + 3 * dx);
      const TBytes16 difference = (v > c ? v : c) - (v < c ? v : c);
      const auto inside = reinterpret_cast<TBytes16>((difference < limit ? difference : limit) == difference);
      count -= inside;
      const TBytes16 counted = v & inside;
      sumLow += reinterpret_cast<TWords8>(__builtin_shufflevector(counted, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                                                  21, 6, 22, 7, 23));
      sumHigh += reinterpret_cast<TWords8>(__builtin_shufflevector(counted, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12,
                                                                   28, 13, 29, 14, 30, 15, 31));
    }
  }
  for (int32_t lane = 0; lane < 8; ++lane) {
    Dest[i + lane] = static_cast<uint8_t>((sumLow[lane] * Window.Reciprocal[count[lane]] + 32768) >> 16);
    Dest[i + 8 + lane] = static_cast<uint8_t>((sumHigh[lane] * Window.Reciprocal[count[lane + 8]] + 32768) >> 16);
  }
}

void CleanInteriorRow(const TCleanWindow& Window, int32_t y, uint8_t* Dest) {
  const int32_t r = Window.Radius;
  const uint8_t* const* windowRows = Window.Rows.data() + (y - r);
  const uint8_t* source = Window.Rows[y];
  const int64_t first = int64_t{3} * r;
  const int64_t last = int64_t{3} * (Window.MaxX - r + 1);
  if (r > MaxVectorRadius || last - first < VectorBytes) {
    for (int64_t i = first; i < last; ++i) {
      Dest[i] = SelectiveMean(Window, windowRows, source[i], [i, r](int32_t dx) { return i + 3 * (dx - r); });
    }
    return;
  }
  // The last block overlaps the one before it where the row is not a multiple of 16 bytes;
  // it writes the same values again.
  for (int64_t i = first; i < last; i += VectorBytes) {
    SelectiveMean16(Window, windowRows, source, std::min(i, last - VectorBytes), Dest);
  }
}

// Window positions outside the picture read its nearest edge: WindowRows are the clamped
// rows around y.
void CleanEdgePixel(const TCleanWindow& Window, const uint8_t* const* WindowRows, int32_t x, int32_t y,
                    uint8_t* Dest) {
  const int32_t r = Window.Radius;
  for (int32_t channel = 0; channel < 3; ++channel) {
    const int64_t i = int64_t{3} * x + channel;
    Dest[i] = SelectiveMean(Window, WindowRows, Window.Rows[y][i], [&](int32_t dx) {
      return int64_t{3} * std::clamp(x + dx - r, 0, Window.MaxX) + channel;
    });
  }
}

void CleanEdgeRow(const TCleanWindow& Window, int32_t y, uint8_t* Dest) {
  const int32_t r = Window.Radius;
  std::vector<const uint8_t*> windowRows(2 * r + 1);
  for (int32_t dy = 0; dy <= 2 * r; ++dy) windowRows[dy] = Window.Rows[std::clamp(y + dy - r, 0, Window.MaxY)];
  const auto filterColumns = [&](int32_t first, int32_t last) {
    for (int32_t x = first; x <= last; ++x) CleanEdgePixel(Window, windowRows.data(), x, y, Dest);
  };
  if (y < r || y > Window.MaxY - r) {
    filterColumns(0, Window.MaxX);
  } else {
    // The picture is at least 2 Radius wide, so the two bands do not overlap.
    filterColumns(0, r - 1);
    filterColumns(Window.MaxX - r + 1, Window.MaxX);
  }
}

// Level * centre minus 3 x each edge neighbour minus 2 x each corner, scaled by K and
// limited to a byte; 64 bits, so that no level can overflow it.
uint8_t SharpenChannel(int64_t Level, int64_t K, const uint8_t* Above, const uint8_t* Here, const uint8_t* Below,
                       int64_t i) {
  const int64_t v = Level * Here[i] - 3 * (Above[i] + Below[i] + Here[i - 3] + Here[i + 3]) -
                    2 * (Above[i - 3] + Above[i + 3] + Below[i - 3] + Below[i + 3]);
  if (v < 0) return 0;
  return static_cast<uint8_t>(std::min<int64_t>((v * K + 32768) >> 16, 255));
}

}  // namespace

void Clean(TBitmap* Bitmap, int32_t Level, int32_t Radius, const TProgressProc& PProc) {
  if (!HasPicture(Bitmap) || Radius < 1) return;
  if (Bitmap->Width() < int64_t{2} * Radius || Bitmap->Height() < int64_t{2} * Radius) return;
  const TProgressProc progress = OpenFrame(*Bitmap, PProc);
  progress(0);
  const TCleanWindow window = MakeCleanWindow(*Bitmap, Level, Radius);
  // The interior and the edge pass together write every pixel.
  TBitmap result(Bitmap->Width(), Bitmap->Height(), pf24bit);
  const int32_t width = Bitmap->Width();
  ParallelRows(
      Radius, window.MaxY - Radius, width, [&](int32_t y) { CleanInteriorRow(window, y, result.ScanLine(y)); },
      [&](int32_t y) { progress(RowProgress(y, window.MaxY - Radius)); });
  // The edge bands of the interior rows are a few pixels each.
  ParallelRows(0, window.MaxY, 4 * Radius, [&](int32_t y) { CleanEdgeRow(window, y, result.ScanLine(y)); });
  Bitmap->TakeOver(result);
}

void Sharpen(TBitmap* Bitmap, int32_t Level, const TProgressProc& PProc) {
  if (!HasPicture(Bitmap)) return;
  const TProgressProc progress = OpenFrame(*Bitmap, PProc);
  progress(0);
  const int64_t level = std::max(Level, 21);
  const int64_t k = (((level - 20) >> 1) + 65536) / (level - 20);
  TBitmap result;
  result.Assign(*Bitmap);
  const int64_t last = int64_t{3} * (Bitmap->Width() - 1);
  ParallelRows(
      1, Bitmap->Height() - 2, Bitmap->Width(),
      [&](int32_t y) {
        const uint8_t* above = Bitmap->ScanLine(y - 1);
        const uint8_t* here = Bitmap->ScanLine(y);
        const uint8_t* below = Bitmap->ScanLine(y + 1);
        uint8_t* dest = result.ScanLine(y);
        for (int64_t i = 3; i < last; ++i) dest[i] = SharpenChannel(level, k, above, here, below, i);
      },
      [&](int32_t y) { progress(RowProgress(y, Bitmap->Height() - 2)); });
  Bitmap->TakeOver(result);
}

}  // namespace kestrune
