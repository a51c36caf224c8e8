// Area-average reduction: every destination pixel is the mean of the source pixels its
// span covers, the two partly covered end pixels weighted by the covered part.

#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/ImageStretcherPasses.h"
#include "imaging/ParallelUtils.h"

namespace kestrune {
namespace {

constexpr int32_t FixedHalf = 1 << 20;

// Span boundaries t = 0..DstW: the source pixel each falls in, and the part of that pixel
// left of it. The last boundary is exactly SrcW.
struct TSpans {
  std::vector<int32_t> TT;
  std::vector<double> Fraction;
};

TSpans MakeSpans(int32_t srcW, int32_t dstW) {
  TSpans spans{std::vector<int32_t>(dstW + 1), std::vector<double>(dstW + 1)};
  for (int32_t t = 0; t <= dstW; ++t) {
    const double q = static_cast<double>(int64_t{t} * srcW) / dstW;
    spans.TT[t] = static_cast<int32_t>(q);
    spans.Fraction[t] = q - spans.TT[t];
  }
  return spans;
}

struct TPA1Closure {
  TProgressProc PProc;
  double RVAL;
  TGammaCorrectLUT GammaCorrectLUT;
  TLinearizeLUT LinearizeLUT;
  std::vector<double> FT;
  std::vector<int32_t> TT;
  const TBitmap* Src;
  TBitmap* Dst;

  void Run(int32_t first, int32_t last) const {
    const int32_t dstW = Dst->Width();
    for (int32_t r = first; r <= last; ++r) {
      const uint8_t* src = Src->ScanLine(r);
      uint8_t* dst = Dst->ScanLine(r);
      for (int32_t x = 0; x < dstW; ++x) {
        const int32_t a = TT[x], b = TT[x + 1];
        const double wa = 1 - FT[x], wb = FT[x + 1];
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          for (int32_t k = a + 1; k < b; ++k) sum += LinearizeLUT[src[3 * k + c]];
          sum += LinearizeLUT[src[3 * a + c]] * wa;
          if (wb != 0) sum += LinearizeLUT[src[3 * b + c]] * wb;
          // The index cannot exceed 4095 for a reduction; the limit keeps any call in bounds.
          const auto index = static_cast<int32_t>(sum * RVAL * 4095 + 0.5);
          dst[3 * x + c] = static_cast<uint8_t>(GammaCorrectLUT[std::min(index, 4095)]);
        }
      }
      PProc(PassProgress(r, first, last));
    }
  }
};

struct TPA2Closure {
  TProgressProc PProc;
  std::vector<int32_t> FT;
  int32_t RVAL;
  std::vector<int32_t> TT;
  const TBitmap* Src;
  TBitmap* Dst;

  void Run(int32_t first, int32_t last) const {
    const int32_t dstW = Dst->Width();
    for (int32_t r = first; r <= last; ++r) {
      const uint8_t* src = Src->ScanLine(r);
      uint8_t* dst = Dst->ScanLine(r);
      for (int32_t x = 0; x < dstW; ++x) {
        const int32_t a = TT[x], b = TT[x + 1];
        const int32_t wa = RVAL - FT[x], wb = FT[x + 1];
        for (int c = 0; c < 3; ++c) {
          int32_t s = 0;
          for (int32_t k = a + 1; k < b; ++k) s += src[3 * k + c];
          int32_t v = s * RVAL + src[3 * a + c] * wa;
          if (wb != 0) v += src[3 * b + c] * wb;
          dst[3 * x + c] = static_cast<uint8_t>((v + FixedHalf) >> 21);
        }
      }
      PProc(PassProgress(r, first, last));
    }
  }
};

}  // namespace

void PixelAverageResize(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc) {
  if (LinearizedReductionFlag() == 1) {
    PA1(Src, Dst, PProc);
  } else {
    PA2(Src, Dst, PProc);
  }
}

void PA1(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc) {
  const int32_t srcW = Src.Width(), dstW = Dst.Width();
  auto closure = std::make_shared<TPA1Closure>();
  closure->PProc = PProc;
  closure->Src = &Src;
  closure->Dst = &Dst;
  PProc(ProgressOffset());
  closure->RVAL = static_cast<double>(dstW) / srcW;
  TSpans spans = MakeSpans(srcW, dstW);
  closure->TT = std::move(spans.TT);
  closure->FT = std::move(spans.Fraction);
  closure->LinearizeLUT = MakeLinearizeLUT();
  closure->GammaCorrectLUT = MakeGammaCorrectLUT();
  ParallelFor(0, Dst.Height() - 1, [closure](int32_t first, int32_t last) { closure->Run(first, last); });
}

void PA2(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc) {
  const int32_t srcW = Src.Width(), dstW = Dst.Width();
  auto closure = std::make_shared<TPA2Closure>();
  closure->PProc = PProc;
  closure->Src = &Src;
  closure->Dst = &Dst;
  PProc(ProgressOffset());
  closure->RVAL = static_cast<int32_t>(dstW * 2097152.0 / srcW);
  const TSpans spans = MakeSpans(srcW, dstW);
  closure->TT = spans.TT;
  closure->FT.resize(dstW + 1);
  for (int32_t t = 0; t <= dstW; ++t) closure->FT[t] = static_cast<int32_t>(spans.Fraction[t] * closure->RVAL);
  ParallelFor(0, Dst.Height() - 1, [closure](int32_t first, int32_t last) { closure->Run(first, last); });
}

}  // namespace kestrune
