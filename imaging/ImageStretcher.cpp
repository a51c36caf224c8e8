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

void Transpose(const TBitmap& Src, TBitmap& Dst) { TransposeInto(Src, Src.Height(), Dst, 0); }

void TransposeInto(const TBitmap& Src, int32_t Rows, TBitmap& Dst, int32_t Column0) {
  const int32_t dstH = Dst.Height();
  // Bands of tile rows on all threads: each destination row is written by one of them.
  ParallelRows(0, (dstH - 1) / TransposeTile, int64_t{TransposeTile} * Rows, [&](int32_t band) {
    const int32_t y0 = band * TransposeTile;
    const int32_t y1 = std::min(dstH, y0 + TransposeTile);
    for (int32_t x0 = 0; x0 < Rows; x0 += TransposeTile) {
      const int32_t x1 = std::min(Rows, x0 + TransposeTile);
      // Four bytes at a time: the fourth is the next source byte (the next source row
      // follows, except after the last one) and lands on the next destination pixel, which
      // is written after it (in this tile or the next one to the right). The last column
      // is copied exactly, so nothing is read or written beyond a row or the columns.
      const int32_t wide = std::min(x1, Rows - 1);
      const uint8_t* rows[TransposeTile];
      for (int32_t x = x0; x < x1; ++x) rows[x - x0] = Src.ScanLine(x);
      for (int32_t y = y0; y < y1; ++y) {
        uint8_t* dst = Dst.ScanLine(y) + 3 * int64_t{Column0};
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

// The pass that Method's enlarging or reducing field chooses.
TResizePass SelectPass(const TResizeOptions& options, bool enlarge) {
  return enlarge ? SelectEnlargeMethod(options.Method & 15) : SelectReduceMethod((options.Method >> 4) & 15);
}

// The lobes of the Lanczos pass that the field chooses; 0 for the other passes.
int32_t LanczosLobes(const TResizeOptions& options, bool enlarge) {
  switch (enlarge ? options.Method & 15 : (options.Method >> 4) & 15) {
    case 1:
    case 2: return 0;
    case 3: return 2;
    case 5: return 4;
    default: return 3;
  }
}

// A pass whose tables cost little beside its rows, made again for each band.
class TWholePassOnBands final : public TBandPass {
 public:
  TWholePassOnBands(TResizePass pass, bool linearLight) : pass_(pass), linearLight_(linearLight) {}
  void Run(const TBitmap& Src, TBitmap& Dst) const override { pass_(Src, Dst, linearLight_, NullProgress); }

 private:
  TResizePass pass_;
  bool linearLight_;
};

}  // namespace

void CheckStretchSize(int32_t Height, int32_t NewWidth, int32_t NewHeight) {
  if (NewWidth < 1 || NewHeight < 1) {
    throw EKestruneError("Cannot resize to " + std::to_string(NewWidth) + " x " + std::to_string(NewHeight) +
                         " pixels: both sides must be at least 1");
  }
  // Every picture of the way must fit, so that a size beyond the limit changes nothing.
  CheckPictureSize(NewWidth, Height);
  CheckPictureSize(NewWidth, NewHeight);
}

void StretchHeight(TBitmap& Bitmap, int32_t NewHeight, const TResizeOptions& Options, const TProgressProc& PProc) {
  TransposeInPlace(Bitmap);
  StretchTransposed(Bitmap, NewHeight, Options, PProc);
}

void StretchTransposed(TBitmap& Bitmap, int32_t NewHeight, const TResizeOptions& Options, const TProgressProc& PProc) {
  const int32_t newWidth = Bitmap.Height();
  const TProgressProc secondHalf = [&PProc](int32_t Progress) { PProc(Progress + 50); };
  RunPass(Bitmap, NewHeight, newWidth, SelectPass(Options, NewHeight > Bitmap.Width()), Options.LinearizedReduction,
          secondHalf);
  TransposeInPlace(Bitmap);
}

std::unique_ptr<TBandPass> MakeFirstBandPass(int32_t SrcW, int32_t DstW, const TResizeOptions& Options) {
  const bool enlarge = DstW > SrcW;
  if (const int32_t lobes = LanczosLobes(Options, enlarge)) {
    auto pass = MakeLanczosBandPass(SrcW, DstW, Options.LinearizedReduction, lobes);
    if (!pass) throw EKestruneError("The first pass's weights are beyond a band pass's table");
    return pass;
  }
  return std::make_unique<TWholePassOnBands>(SelectPass(Options, enlarge), Options.LinearizedReduction);
}

void Stretch(TBitmap* Bitmap, int32_t NewWidth, int32_t NewHeight, const TResizeOptions& Options,
             const TProgressProc& PProc) {
  if (Bitmap == nullptr || Bitmap->Empty()) return;
  CheckStretchSize(Bitmap->Height(), NewWidth, NewHeight);
  Bitmap->SetPixelFormat(pf24bit);
  if (Bitmap->HasPalette()) Bitmap->ReleasePalette();
  const TProgressProc proc = OrNullProgress(PProc);
  RunPass(*Bitmap, NewWidth, Bitmap->Height(), SelectPass(Options, NewWidth > Bitmap->Width()),
          Options.LinearizedReduction, proc);
  StretchHeight(*Bitmap, NewHeight, Options, proc);
}

}  // namespace kestrune
