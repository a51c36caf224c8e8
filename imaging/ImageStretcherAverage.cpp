// Area-average reduction: every destination pixel is the mean of the source pixels its
// span covers, the two partly covered end pixels weighted by the covered part.

#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/ImageStretcherKernel.h"
#include "imaging/ImageStretcherPasses.h"
#include "imaging/ParallelUtils.h"

namespace kestrune {
namespace {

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

// The taps of every destination pixel: PA1 adds the inner pixels first, then the two
// partly covered ends; PA2's integer sum takes them in any order.
TTapTable<double> PA1Taps(const TSpans& spans) {
  TTapTable<double> taps;
  const auto dstW = static_cast<int32_t>(spans.TT.size()) - 1;
  for (int32_t x = 0; x < dstW; ++x) {
    const int32_t a = spans.TT[x], b = spans.TT[x + 1];
    for (int32_t k = a + 1; k < b; ++k) taps.Add(k, 1.0);
    taps.Add(a, 1 - spans.Fraction[x]);
    // The last boundary is the row's end: its pixel is not read.
    if (spans.Fraction[x + 1] != 0) taps.Add(b, spans.Fraction[x + 1]);
    taps.EndColumn();
  }
  return taps;
}

TTapTable<int32_t> PA2Taps(const TSpans& spans, const std::vector<int32_t>& FT, int32_t RVAL) {
  TTapTable<int32_t> taps;
  const auto dstW = static_cast<int32_t>(spans.TT.size()) - 1;
  for (int32_t x = 0; x < dstW; ++x) {
    const int32_t a = spans.TT[x], b = spans.TT[x + 1];
    taps.Add(a, RVAL - FT[x]);
    for (int32_t k = a + 1; k < b; ++k) taps.Add(k, RVAL);
    if (FT[x + 1] != 0) taps.Add(b, FT[x + 1]);
    taps.EndColumn();
  }
  return taps;
}

// Rows First..Last in groups, each written completely before its rows are reported.
template <typename TSum>
void RunRows(const TBitmap& src, TBitmap& dst, const TProgressProc& proc, int32_t first, int32_t last, TSum sum) {
  for (int32_t top = first; top <= last; top += GroupRows) {
    TRowGroup group{};
    group.Rows = std::min(GroupRows, last - top + 1);
    for (int32_t r = 0; r < group.Rows; ++r) {
      group.Src[r] = src.ScanLine(top + r);
      group.Dst[r] = dst.ScanLine(top + r);
    }
    sum(group, dst.Width() - 1);
    for (int32_t r = top; r < top + group.Rows; ++r) proc(PassProgress(r, first, last));
  }
}

struct TPA1Closure {
  TProgressProc PProc;
  double RVAL;
  TGammaCorrectLUT GammaCorrectLUT;
  TLinearizeLUT LinearizeLUT;
  TTapTable<double> Taps;
  const TBitmap* Src;
  TBitmap* Dst;

  void Run(int32_t first, int32_t last) const {
    const TLinearLightSums sums{&LinearizeLUT, &GammaCorrectLUT, true, RVAL};
    RunRows(*Src, *Dst, PProc, first, last,
            [&](const TRowGroup& group, int32_t lastColumn) { SumLinearLight(group, Taps, 0, lastColumn, sums); });
  }
};

struct TPA2Closure {
  TProgressProc PProc;
  TTapTable<int32_t> Taps;
  const TBitmap* Src;
  TBitmap* Dst;

  void Run(int32_t first, int32_t last) const {
    RunRows(*Src, *Dst, PProc, first, last,
            [&](const TRowGroup& group, int32_t lastColumn) { SumStoredValues(group, Taps, 0, lastColumn); });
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
  closure->Taps = PA1Taps(MakeSpans(srcW, dstW));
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
  const auto RVAL = static_cast<int32_t>(dstW * 2097152.0 / srcW);
  const TSpans spans = MakeSpans(srcW, dstW);
  std::vector<int32_t> FT(dstW + 1);
  for (int32_t t = 0; t <= dstW; ++t) FT[t] = static_cast<int32_t>(spans.Fraction[t] * RVAL);
  closure->Taps = PA2Taps(spans, FT, RVAL);
  ParallelFor(0, Dst.Height() - 1, [closure](int32_t first, int32_t last) { closure->Run(first, last); });
}

}  // namespace kestrune
