#include "imaging/ImageStretcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/ImageFunctions.h"
#include "imaging/ImageStretcherPasses.h"
#include "platform/Errors.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace {

constexpr int32_t FixedOne = 1 << 21;
constexpr int32_t FixedHalf = 1 << 20;

// Source position of the centre of destination pixel x.
double SourcePosition(int32_t x, int32_t srcW, int32_t dstW) { return (x + 0.5) * srcW / dstW - 0.5; }

// Transposes in square tiles, so that both the rows read and the rows written stay in cache.
constexpr int TransposeTile = 32;

}  // namespace

const TLinearizeLUT& LinearizeTable() {
  static const TLinearizeLUT lut = [] {
    TLinearizeLUT values;
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      values[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return values;
  }();
  return lut;
}

const TGammaCorrectLUT& GammaCorrectTable() {
  static const TGammaCorrectLUT lut = [] {
    TGammaCorrectLUT values;
    for (int i = 0; i < 4096; ++i) {
      const double c = std::clamp(i / 4095.0, 0.0, 1.0);
      values[i] = c <= 0.0031308
                      ? static_cast<int32_t>(c * 3294.6 + 0.5)
                      : static_cast<int32_t>((std::pow(c, 0.4166666666666667) * 1.055 - 0.055) * 255 + 0.5);
    }
    return values;
  }();
  return lut;
}

int32_t PassProgress(int32_t K, int32_t First, int32_t Last) {
  if (First == Last) return 50;
  // 64-bit products: a single row may be wider than 2^31 / 100 pixels.
  const int64_t done = (int64_t{K} - First) * 100;
  const int64_t range = 2 * (int64_t{Last} - First);
  return static_cast<int32_t>(static_cast<double>(done) / static_cast<double>(range) + 0.5);
}

void NearestResize(const TBitmap& Src, TBitmap& Dst, bool, const TProgressProc& PProc) {
  const int32_t srcW = Src.Width(), dstW = Dst.Width(), height = Dst.Height();
  PProc(0);
  TPassReporter reporter(PProc, 0, height - 1);
  std::vector<int32_t> index = PassTable<int32_t>(dstW);
  for (int32_t x = 0; x < dstW; ++x) index[x] = static_cast<int32_t>((x + 0.5) * srcW / dstW - 0.5 + 0.5);
  ParallelRows(
      0, height - 1, dstW,
      [&](int32_t y) {
        const TRGBTriple* src = RGBRow(Src, y);
        PRGBArray dst = RGBRow(Dst, y);
        for (int32_t x = 0; x < dstW; ++x) dst[x] = src[index[x]];
      },
      [&](int32_t y) { reporter.Done(y); });
}

void LinearResize(const TBitmap& Src, TBitmap& Dst, bool, const TProgressProc& PProc) {
  const int32_t srcW = Src.Width(), dstW = Dst.Width(), height = Dst.Height();
  PProc(0);
  TPassReporter reporter(PProc, 0, height - 1);
  // Both ends exist within the row when the row is enlarged; the limits keep any other call
  // inside it.
  int32_t left = 0;
  while (left < dstW && SourcePosition(left, srcW, dstW) < 0) ++left;
  int32_t right = left;
  while (right < dstW && SourcePosition(right, srcW, dstW) < srcW - 1) ++right;
  std::vector<int32_t> index = PassTable<int32_t>(dstW), weight = PassTable<int32_t>(dstW);
  for (int32_t x = 0; x < dstW; ++x) {
    const double pos = SourcePosition(x, srcW, dstW);
    index[x] = static_cast<int32_t>(pos);
    weight[x] = static_cast<int32_t>((pos - index[x]) * FixedOne);
  }
  ParallelRows(
      0, height - 1, dstW,
      [&](int32_t y) {
        const TRGBTriple* src = RGBRow(Src, y);
        PRGBArray dst = RGBRow(Dst, y);
        std::fill(dst, dst + left, src[0]);
        const uint8_t* srcBytes = Src.ScanLine(y);
        uint8_t* dstBytes = Dst.ScanLine(y);
        for (int32_t x = left; x < right; ++x) {
          const uint8_t* a = srcBytes + 3 * index[x];
          for (int c = 0; c < 3; ++c) {
            dstBytes[3 * x + c] =
                static_cast<uint8_t>((a[c] * FixedOne + (a[c + 3] - a[c]) * weight[x] + FixedHalf) >> 21);
          }
        }
        std::fill(dst + right, dst + dstW, src[srcW - 1]);
      },
      [&](int32_t y) { reporter.Done(y); });
}

void Transpose(const TBitmap& Src, TBitmap& Dst) {
  const int32_t dstW = Dst.Width(), dstH = Dst.Height();
  // Bands of tile rows on all threads: each destination row is written by one of them.
  ParallelRows(0, (dstH - 1) / TransposeTile, int64_t{TransposeTile} * dstW, [&](int32_t band) {
    const int32_t y0 = band * TransposeTile;
    const int32_t y1 = std::min(dstH, y0 + TransposeTile);
    for (int32_t x0 = 0; x0 < dstW; x0 += TransposeTile) {
      const int32_t x1 = std::min(dstW, x0 + TransposeTile);
      // Four bytes at a time: the fourth is the next source byte (the next source row
      // follows, except after the last one) and lands on the next destination pixel, which
      // is written after it (in this tile or the next one to the right). The last column
      // is copied exactly, so nothing is read or written beyond a row.
      const int32_t wide = std::min(x1, dstW - 1);
      const uint8_t* rows[TransposeTile];
      for (int32_t x = x0; x < x1; ++x) rows[x - x0] = Src.ScanLine(x);
      for (int32_t y = y0; y < y1; ++y) {
        uint8_t* dst = Dst.ScanLine(y);
        for (int32_t x = x0; x < wide; ++x) std::memcpy(dst + 3 * x, rows[x - x0] + 3 * y, 4);
        if (wide < x1) std::memcpy(dst + 3 * wide, rows[wide - x0] + 3 * y, 3);
      }
    }
  });
}

TResizePass SelectEnlargeMethod(int32_t Value) {
  switch (Value) {
    case 1: return NearestResize;
    case 2: return LinearResize;
    case 3: return Lanczos2Resize;
    case 5: return Lanczos4Resize;
    default: return Lanczos3Resize;
  }
}

TResizePass SelectReduceMethod(int32_t Value) {
  switch (Value) {
    case 1: return NearestResize;
    case 2: return PixelAverageResize;
    case 3: return Lanczos2Resize;
    case 5: return Lanczos4Resize;
    default: return Lanczos3Resize;
  }
}

namespace {

// One pass into a new pf24bit picture of width x height, which then replaces the bitmap.
void RunPass(TBitmap& bitmap, int32_t width, int32_t height, TResizePass pass, bool linearLight,
             const TProgressProc& proc) {
  TBitmap result(width, height, pf24bit);
  pass(bitmap, result, linearLight, proc);
  bitmap.TakeOver(result);
}

void TransposeInPlace(TBitmap& bitmap) {
  TBitmap result(bitmap.Height(), bitmap.Width(), pf24bit);
  Transpose(bitmap, result);
  bitmap.TakeOver(result);
}

}  // namespace

void Stretch(TBitmap* Bitmap, int32_t NewWidth, int32_t NewHeight, const TResizeOptions& Options,
             const TProgressProc& PProc) {
  if (Bitmap == nullptr || Bitmap->Empty()) return;
  if (NewWidth < 1 || NewHeight < 1) {
    throw EKestruneError("Cannot resize to " + std::to_string(NewWidth) + " x " + std::to_string(NewHeight) +
                         " pixels: both sides must be at least 1");
  }
  // Every picture of the way must fit, so that a size beyond the limit changes nothing.
  CheckPictureSize(NewWidth, Bitmap->Height());
  CheckPictureSize(NewWidth, NewHeight);
  Bitmap->SetPixelFormat(pf24bit);
  if (Bitmap->HasPalette()) Bitmap->ReleasePalette();
  const TProgressProc proc = OrNullProgress(PProc);
  const TResizePass enlarge = SelectEnlargeMethod(Options.Method & 15);
  const TResizePass reduce = SelectReduceMethod((Options.Method >> 4) & 15);
  const bool linearLight = Options.LinearizedReduction;

  RunPass(*Bitmap, NewWidth, Bitmap->Height(), NewWidth > Bitmap->Width() ? enlarge : reduce, linearLight, proc);
  TransposeInPlace(*Bitmap);
  const TProgressProc secondHalf = [&proc](int32_t Progress) { proc(Progress + 50); };
  RunPass(*Bitmap, NewHeight, NewWidth, NewHeight > Bitmap->Width() ? enlarge : reduce, linearLight, secondHalf);
  TransposeInPlace(*Bitmap);
}

}  // namespace kestrune
