#pragma once

// Inside the filter unit only: the frame shared by its routines and the tone-curve steps
// (declared here so that the tests can reach them).

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "imaging/ImageTypes.h"
#include "platform/ParallelUtils.h"

namespace kestrune::filters_detail {

inline bool HasPicture(const TBitmap* Bitmap) { return Bitmap != nullptr && !Bitmap->Empty(); }

// Brings the picture to pf24bit without a palette; gives the progress procedure to use.
TProgressProc OpenFrame(TBitmap& Bitmap, const TProgressProc& PProc);

// Row * 100 div Divisor; a divisor of 0 (a one-row result) gives 100.
int32_t RowProgress(int64_t Row, int64_t Divisor);

// Trunc(Value) limited to Lo..Hi, without ever converting a value that does not fit;
// NaN gives Lo. Without branches: the pixel loops call it per channel.
inline int32_t ClampTrunc(double Value, int32_t Lo, int32_t Hi) {
  const double low = Value > Lo ? Value : Lo;
  return static_cast<int32_t>(low < Hi ? low : Hi);
}

// Runs Row(y) for every row of Width pixels, rows on all threads, and reports after each
// one in order from the top, here. Row(y) may change row y and read any row no other Row
// call changes.
template <class TRowProc>
void ForEachRow(int32_t Height, int32_t Width, const TProgressProc& Progress, TRowProc&& Row) {
  ParallelRows(0, Height - 1, Width, Row, [&](int32_t y) { Progress(RowProgress(y, Height - 1)); });
}

// The frame of a filter that computes every pixel from the same pixel of the picture (or
// every row from the same row): reports 0, then Row(row, width) changes each row in place.
// No pixel is read after it is written and nothing can fail mid-way, so the outcome is that
// of building the result aside, without a fresh picture's page faults.
template <class TRowProc>
void MapRows(TBitmap* Bitmap, const TProgressProc& PProc, TRowProc&& Row) {
  if (!HasPicture(Bitmap)) return;
  const TProgressProc progress = OpenFrame(*Bitmap, PProc);
  progress(0);
  const int32_t width = Bitmap->Width();
  ForEachRow(Bitmap->Height(), width, progress, [&](int32_t y) { Row(RGBRow(*Bitmap, y), width); });
}

// MapRows for a filter that computes every pixel from the same pixel of the picture.
template <class TPixelProc>
void MapPixels(TBitmap* Bitmap, const TProgressProc& PProc, TPixelProc&& Pixel) {
  MapRows(Bitmap, PProc, [&Pixel](PRGBArray row, int32_t width) {
    for (int32_t x = 0; x < width; ++x) row[x] = Pixel(row[x]);
  });
}

// 256 entries, entry i the grey i.
TPalette GreyPalette();

// Luminance on the 16-fold scale, 0..4080.
inline int32_t Luma16(TRGBTriple p) { return (306 * p.R + 601 * p.G + 117 * p.B + 32) >> 6; }

constexpr int32_t LMapSize = 4081;
// New luminance for every luminance, both on the 16-fold scale.
using TLMapTable = std::array<int32_t, LMapSize>;

void ApplyLMap(TBitmap* Bitmap, const TLMapTable& LMapTable, const TProgressProc& PProc);
// Fills the whole table from the curve text; throws before changing it when a point value
// is not an integer.
void BuildLMapFromText(const std::string& Text, TLMapTable& LMapTable);

// Natural cubic spline through (X[i], Y[i]), X strictly ascending, at least 2 points:
// Z receives one sixth of the second derivative at every point.
void SplineSecondDerivatives(std::span<const double> X, std::span<const double> Y, std::span<double> Z);
double SplineValue(double T, std::span<const double> X, std::span<const double> Y, std::span<const double> Z);

}  // namespace kestrune::filters_detail
