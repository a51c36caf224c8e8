#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/ImageFiltersSteps.h"
#include "platform/Errors.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace {

using filters_detail::ForEachRow;
using filters_detail::HasPicture;
using filters_detail::OpenFrame;
using filters_detail::RowProgress;

// A destination column and row, and the source's largest column and row, give one source
// coordinate.
using TCoordFunc = int32_t (*)(int32_t X, int32_t Y, int32_t MaxX, int32_t MaxY);

constexpr int32_t RotX(int32_t X, int32_t, int32_t, int32_t) { return X; }
constexpr int32_t RotY(int32_t, int32_t Y, int32_t, int32_t) { return Y; }
constexpr int32_t RotMaxXMinusX(int32_t X, int32_t, int32_t MaxX, int32_t) { return MaxX - X; }
constexpr int32_t RotMaxXMinusY(int32_t, int32_t Y, int32_t MaxX, int32_t) { return MaxX - Y; }
constexpr int32_t RotMaxYMinusX(int32_t X, int32_t, int32_t, int32_t MaxY) { return MaxY - X; }
constexpr int32_t RotMaxYMinusY(int32_t, int32_t Y, int32_t, int32_t MaxY) { return MaxY - Y; }

// Square tiles of this many pixels: 64 source rows of 64 pixels fit the first-level cache.
constexpr int32_t RotateTile = 64;

struct TRotateSource {
  std::vector<const TRGBTriple*> Rows;
  int32_t MaxX;
  int32_t MaxY;
};

// The source bytes that destination pixels X, FirstY .. FirstY + Rows - 1 of a quarter turn
// read: one run within one source row.
template <TCoordFunc ColumnOf, TCoordFunc RowOf>
void PrefetchSourceRun(const TRotateSource& Source, int32_t X, int32_t FirstY, int32_t Rows) {
  const int32_t a = ColumnOf(X, FirstY, Source.MaxX, Source.MaxY);
  const int32_t b = ColumnOf(X, FirstY + Rows - 1, Source.MaxX, Source.MaxY);
  const auto* row = reinterpret_cast<const uint8_t*>(Source.Rows[RowOf(X, FirstY, Source.MaxX, Source.MaxY)]);
  const uint8_t* last = row + 3 * int64_t{std::max(a, b)};
  for (const uint8_t* p = row + 3 * int64_t{std::min(a, b)}; p < last + 64; p += 64) __builtin_prefetch(p);
}

// A band of destination rows of a quarter turn, filled tile by tile: the source rows that
// a tile reads stay in the cache while the tile is written row by row, and the next
// tile's source is fetched meanwhile. Within a tile the rows go the way that reads each
// source row upwards in memory, which the hardware's own prefetch follows. The coordinate
// functions are template arguments so that the pixel loop has no call in it.
template <TCoordFunc ColumnOf, TCoordFunc RowOf>
void TurnBand(const TRotateSource& Source, const PRGBArray* Dest, int32_t FirstY, int32_t Rows, int32_t Width) {
  constexpr bool upwards = ColumnOf(0, 1, 1, 1) > ColumnOf(0, 0, 1, 1);
  for (int32_t firstX = 0; firstX < Width; firstX += RotateTile) {
    const int32_t lastX = std::min(firstX + RotateTile, Width);
    for (int32_t X = lastX; X < std::min(lastX + RotateTile, Width); ++X) {
      PrefetchSourceRun<ColumnOf, RowOf>(Source, X, FirstY, Rows);
    }
    for (int32_t i = 0; i < Rows; ++i) {
      const int32_t b = upwards ? i : Rows - 1 - i;
      const int32_t Y = FirstY + b;
      const PRGBArray dest = Dest[b];
      for (int32_t X = firstX; X < lastX; ++X) {
        dest[X] = Source.Rows[RowOf(X, Y, Source.MaxX, Source.MaxY)][ColumnOf(X, Y, Source.MaxX, Source.MaxY)];
      }
    }
  }
}

using TTurnBandProc = void (*)(const TRotateSource&, const PRGBArray*, int32_t, int32_t, int32_t);

// Indexed by the number of clockwise quarter turns: source column, source row. A half
// turn is done in place (below) and never takes its entry.
constexpr TTurnBandProc TurnBandProcs[4] = {
    TurnBand<RotX, RotY>,
    TurnBand<RotY, RotMaxYMinusX>,
    TurnBand<RotMaxXMinusX, RotMaxYMinusY>,
    TurnBand<RotMaxXMinusY, RotX>,
};

int32_t QuarterTurns(int32_t Angle) {
  int32_t a = Angle % 360;
  if (a < 0) a += 360;
  return a / 90;
}

// The trim rectangle with negative far sides resolved, in 64 bits.
struct TTrimArea {
  int64_t Left;
  int64_t Top;
  int32_t Width;
  int32_t Height;
};

std::string RectText(const TRect& Rect) {
  return "(" + std::to_string(Rect.Left) + ", " + std::to_string(Rect.Top) + ", " + std::to_string(Rect.Right) +
         ", " + std::to_string(Rect.Bottom) + ")";
}

// The rectangle comes from a settings file: one without area, or bigger than a picture may
// be, is refused before anything is allocated.
TTrimArea ResolveTrimRect(const TRect& Rect, int32_t Width, int32_t Height) {
  const int64_t right = Rect.Right < 0 ? int64_t{Rect.Right} + Width : Rect.Right;
  const int64_t bottom = Rect.Bottom < 0 ? int64_t{Rect.Bottom} + Height : Rect.Bottom;
  const int64_t width = right - Rect.Left;
  const int64_t height = bottom - Rect.Top;
  const std::string picture = " on a picture of " + std::to_string(Width) + " x " + std::to_string(Height);
  if (width <= 0 || height <= 0) {
    throw EKestruneError("Trim rectangle " + RectText(Rect) + " has no area" + picture);
  }
  if (width > MaxPixelCount / height) {
    throw EKestruneError("Trim rectangle " + RectText(Rect) + picture + " asks for " + std::to_string(width) +
                         " x " + std::to_string(height) + " pixels, more than the limit of " +
                         std::to_string(MaxPixelCount));
  }
  return {Rect.Left, Rect.Top, static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// In place: each row's pixels swap in pairs, so nothing is read after it is written and
// no fresh picture is needed.
void TurnOver(TBitmap* Bitmap, const TProgressProc& PProc) {
  if (!HasPicture(Bitmap)) return;
  const TProgressProc progress = OpenFrame(*Bitmap, PProc);
  const int32_t width = Bitmap->Width();
  ForEachRow(Bitmap->Height(), width, progress, [&](int32_t y) {
    const PRGBArray row = RGBRow(*Bitmap, y);
    std::reverse(row, row + width);
  });
}

namespace {

// A half turn in place: result row Y is source row MaxY - Y mirrored, so the two rows of a
// pair swap, mirrored; a middle row is mirrored alone. Rows of the lower half were done
// with their pair and only report.
void HalfTurn(TBitmap& Bitmap, const TProgressProc& Progress) {
  const int32_t width = Bitmap.Width();
  const int32_t maxY = Bitmap.Height() - 1;
  ForEachRow(Bitmap.Height(), width, Progress, [&](int32_t y) {
    const PRGBArray row = RGBRow(Bitmap, y);
    if (y == maxY - y) {
      std::reverse(row, row + width);
    } else if (y < maxY - y) {
      std::swap_ranges(row, row + width, std::reverse_iterator(RGBRow(Bitmap, maxY - y) + width));
    }
  });
}

}  // namespace

void Rotate(TBitmap* Bitmap, int32_t Angle, const TProgressProc& PProc) {
  const int32_t turns = QuarterTurns(Angle);
  if (turns == 0 || !HasPicture(Bitmap)) return;
  const TProgressProc progress = OpenFrame(*Bitmap, PProc);
  if (turns == 2) {
    HalfTurn(*Bitmap, progress);
    return;
  }
  TRotateSource source{{}, Bitmap->Width() - 1, Bitmap->Height() - 1};
  source.Rows.reserve(Bitmap->Height());
  for (int32_t y = 0; y < Bitmap->Height(); ++y) source.Rows.push_back(RGBRow(*Bitmap, y));

  TBitmap result(Bitmap->Height(), Bitmap->Width(), pf24bit);
  const TTurnBandProc turnBand = TurnBandProcs[turns];
  const int32_t height = result.Height();
  const auto rowsOf = [height](int32_t band) { return std::min(RotateTile, height - band * RotateTile); };
  ParallelRows(
      0, (height - 1) / RotateTile, int64_t{RotateTile} * result.Width(),
      [&](int32_t band) {
        PRGBArray rows[RotateTile];
        for (int32_t b = 0; b < rowsOf(band); ++b) rows[b] = RGBRow(result, band * RotateTile + b);
        turnBand(source, rows, band * RotateTile, rowsOf(band), result.Width());
      },
      [&](int32_t band) {
        for (int32_t b = 0; b < rowsOf(band); ++b) progress(RowProgress(band * RotateTile + b, height - 1));
      });
  Bitmap->TakeOver(result);
}

void TrimWithColor(TBitmap* Bitmap, const TRect& Rect, TRGBTriple Color, const TProgressProc& PProc) {
  if (!HasPicture(Bitmap)) return;
  const TTrimArea area = ResolveTrimRect(Rect, Bitmap->Width(), Bitmap->Height());
  const TProgressProc progress = OpenFrame(*Bitmap, PProc);
  // The columns of the result that come from the picture: [copyFirst, copyLast).
  const int64_t sourceWidth = Bitmap->Width();
  const int32_t copyFirst = static_cast<int32_t>(std::clamp<int64_t>(-area.Left, 0, area.Width));
  const int32_t copyLast = static_cast<int32_t>(std::clamp<int64_t>(sourceWidth - area.Left, copyFirst, area.Width));

  TBitmap result(area.Width, area.Height, pf24bit);
  ForEachRow(area.Height, area.Width, progress, [&](int32_t row) {
    PRGBArray dest = RGBRow(result, row);
    const int64_t y = area.Top + row;
    if (y < 0 || y >= Bitmap->Height()) {
      std::fill(dest, dest + area.Width, Color);
      return;
    }
    std::fill(dest, dest + copyFirst, Color);
    if (copyLast > copyFirst) {
      const TRGBTriple* source = RGBRow(*Bitmap, static_cast<int32_t>(y)) + (area.Left + copyFirst);
      std::copy(source, source + (copyLast - copyFirst), dest + copyFirst);
    }
    std::fill(dest + copyLast, dest + area.Width, Color);
  });
  Bitmap->TakeOver(result);
}

void TrimWithColorText(TBitmap* Bitmap, const TRect& Rect, const std::string& ColorText, const TProgressProc& PProc) {
  TrimWithColor(Bitmap, Rect, ParseHexColor(ColorText), PProc);
}

TRGBTriple ParseHexColor(const std::string& Text) {
  const TRGBTriple black{0, 0, 0};
  if (Text.size() != 7 || Text[0] != '#') return black;
  int digits[6];
  for (int i = 0; i < 6; ++i) {
    digits[i] = HexDigit(Text[i + 1]);
    if (digits[i] < 0) return black;
  }
  return {static_cast<uint8_t>(digits[4] * 16 + digits[5]), static_cast<uint8_t>(digits[2] * 16 + digits[3]),
          static_cast<uint8_t>(digits[0] * 16 + digits[1])};
}

}  // namespace kestrune
