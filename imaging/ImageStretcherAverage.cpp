// Area-average reduction: every destination pixel is the mean of the source pixels its
// span covers, the two partly covered end pixels weighted by the covered part.

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "imaging/ImageStretcherPasses.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace {

// The fixed point of the weights: 21 bits, or 42 where 21 lose more than half a level.
template <typename TFixed>
constexpr int FixedBits = sizeof(TFixed) == 4 ? 21 : 42;

// Span boundaries t = 0..DstW: the source pixel each falls in, and the part of that pixel
// left of it. The last boundary is exactly SrcW.
struct TSpans {
  std::vector<int32_t> TT;
  std::vector<double> Fraction;
};

TSpans MakeSpans(int32_t srcW, int32_t dstW) {
  TSpans spans{PassTable<int32_t>(size_t(dstW) + 1), PassTable<double>(size_t(dstW) + 1)};
  for (int32_t t = 0; t <= dstW; ++t) {
    const double q = static_cast<double>(int64_t{t} * srcW) / dstW;
    spans.TT[t] = static_cast<int32_t>(q);
    spans.Fraction[t] = q - spans.TT[t];
  }
  return spans;
}

// Rows go through N at a time and the three channels side by side, so that several sums are
// in flight; each channel's sum still adds its terms in the order of the plain loop.
template <int32_t N, typename TRows>
void ForRowGroups(int32_t first, int32_t last, const TProgressProc& proc, TRows rows) {
  TPassReporter reporter(proc, first, last);
  for (int32_t top = first; top <= last; top += N) {
    if (last - top + 1 >= N) {
      rows(top, std::integral_constant<int32_t, N>());
    } else {
      for (int32_t r = top; r <= last; ++r) rows(r, std::integral_constant<int32_t, 1>());
    }
    for (int32_t r = top; r <= std::min(last, top + N - 1); ++r) reporter.Done(r);
  }
}

constexpr int32_t PA1Rows = 2;
constexpr int32_t PA2Rows = 2;

struct TPA1Closure {
  TProgressProc PProc;
  double RVAL;
  const TGammaCorrectLUT& GammaCorrectLUT = GammaCorrectTable();
  const TLinearizeLUT& LinearizeLUT = LinearizeTable();
  std::vector<double> FT;
  std::vector<int32_t> TT;
  const TBitmap* Src;
  TBitmap* Dst;

  template <int32_t N>
  void Rows(int32_t top) const {
    const uint8_t* src[N];
    uint8_t* dst[N];
    #pragma GCC unroll 4
    for (int32_t n = 0; n < N; ++n) {
      src[n] = Src->ScanLine(top + n);
      dst[n] = Dst->ScanLine(top + n);
    }
    const int32_t dstW = Dst->Width();
    for (int32_t x = 0; x < dstW; ++x) {
      const int32_t a = TT[x], b = TT[x + 1];
      const double wa = 1 - FT[x], wb = FT[x + 1];
      double sum[N][3] = {};
      for (int32_t k = a + 1; k < b; ++k) {
        #pragma GCC unroll 4
        for (int32_t n = 0; n < N; ++n) {
          #pragma GCC unroll 3
          for (int32_t c = 0; c < 3; ++c) sum[n][c] += LinearizeLUT[src[n][3 * k + c]];
        }
      }
      #pragma GCC unroll 4
      for (int32_t n = 0; n < N; ++n) {
        #pragma GCC unroll 3
        for (int32_t c = 0; c < 3; ++c) sum[n][c] += LinearizeLUT[src[n][3 * a + c]] * wa;
      }
      if (wb != 0) {
        #pragma GCC unroll 4
        for (int32_t n = 0; n < N; ++n) {
          #pragma GCC unroll 3
          for (int32_t c = 0; c < 3; ++c) sum[n][c] += LinearizeLUT[src[n][3 * b + c]] * wb;
        }
      }
      #pragma GCC unroll 4
      for (int32_t n = 0; n < N; ++n) {
        #pragma GCC unroll 3
        for (int32_t c = 0; c < 3; ++c) {
          // The index cannot exceed 4095 for a reduction; the limit keeps any call in bounds.
          const auto index = static_cast<int32_t>(sum[n][c] * RVAL * 4095 + 0.5);
          dst[n][3 * x + c] = static_cast<uint8_t>(GammaCorrectLUT[std::min(index, 4095)]);
        }
      }
    }
  }

  void Run(int32_t first, int32_t last) const {
    ForRowGroups<PA1Rows>(first, last, PProc, [this](int32_t top, auto n) { Rows<decltype(n)::value>(top); });
  }
};

// TFixed: int32_t sums and weights of 21 bits as the method is written, or int64_t with
// 42 bits where those lose light.
template <typename TFixed>
struct TPA2Closure {
  static constexpr int Bits = FixedBits<TFixed>;
  TProgressProc PProc;
  std::vector<TFixed> FT;
  TFixed RVAL;
  std::vector<int32_t> TT;
  const TBitmap* Src;
  TBitmap* Dst;

  template <int32_t N>
  void Rows(int32_t top) const {
    const uint8_t* src[N];
    uint8_t* dst[N];
#pragma GCC unroll 4
    for (int32_t n = 0; n < N; ++n) {
      src[n] = Src->ScanLine(top + n);
      dst[n] = Dst->ScanLine(top + n);
    }
    const int32_t dstW = Dst->Width();
    for (int32_t x = 0; x < dstW; ++x) {
      const int32_t a = TT[x], b = TT[x + 1];
      const TFixed wa = RVAL - FT[x], wb = FT[x + 1];
      TFixed sum[N][3] = {};
      for (int32_t k = a + 1; k < b; ++k) {
#pragma GCC unroll 4
        for (int32_t n = 0; n < N; ++n) {
#pragma GCC unroll 3
          for (int32_t c = 0; c < 3; ++c) sum[n][c] += src[n][3 * k + c];
        }
      }
#pragma GCC unroll 4
      for (int32_t n = 0; n < N; ++n) {
#pragma GCC unroll 3
        for (int32_t c = 0; c < 3; ++c) {
          TFixed v = sum[n][c] * RVAL + src[n][3 * a + c] * wa;
          if (wb != 0) v += src[n][3 * b + c] * wb;
          dst[n][3 * x + c] = static_cast<uint8_t>((v + (TFixed{1} << (Bits - 1))) >> Bits);
        }
      }
    }
  }

  void Run(int32_t first, int32_t last) const {
    ForRowGroups<PA2Rows>(first, last, PProc, [this](int32_t top, auto n) { Rows<decltype(n)::value>(top); });
  }
};

// The weight of one whole source pixel, so that a whole span weighs about 2^Bits; exactly
// 2^Bits when the widths are equal.
template <typename TFixed>
TFixed PixelWeight(int32_t srcW, int32_t dstW) {
  return static_cast<TFixed>(dstW * static_cast<double>(TFixed{1} << FixedBits<TFixed>) / srcW);
}

// The part of each boundary's pixel left of it, in the weights' fixed point.
template <typename TFixed>
std::vector<TFixed> BoundaryWeights(const TSpans& spans, TFixed rval) {
  std::vector<TFixed> ft = PassTable<TFixed>(spans.Fraction.size());
  for (size_t t = 0; t < ft.size(); ++t) ft[t] = static_cast<TFixed>(spans.Fraction[t] * rval);
  return ft;
}

template <typename TFixed>
void RunPA2(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc) {
  const int32_t srcW = Src.Width(), dstW = Dst.Width();
  auto closure = std::make_shared<TPA2Closure<TFixed>>();
  closure->PProc = PProc;
  closure->Src = &Src;
  closure->Dst = &Dst;
  PProc(0);
  closure->RVAL = PixelWeight<TFixed>(srcW, dstW);
  TSpans spans = MakeSpans(srcW, dstW);
  closure->FT = BoundaryWeights(spans, closure->RVAL);
  closure->TT = std::move(spans.TT);
  ParallelFor(0, Dst.Height() - 1, [closure](int32_t first, int32_t last) { closure->Run(first, last); });
}

}  // namespace

void PixelAverageResize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc) {
  if (LinearLight) {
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
  PProc(0);
  closure->RVAL = static_cast<double>(dstW) / srcW;
  TSpans spans = MakeSpans(srcW, dstW);
  closure->TT = std::move(spans.TT);
  closure->FT = std::move(spans.Fraction);
  ParallelFor(0, Dst.Height() - 1, [closure](int32_t first, int32_t last) { closure->Run(first, last); });
}

bool NeedsWideAverage(int32_t SrcW, int32_t DstW) {
  constexpr int64_t one = int64_t{1} << 21;
  const TSpans spans = MakeSpans(SrcW, DstW);
  const int32_t rval = PixelWeight<int32_t>(SrcW, DstW);
  const std::vector<int32_t> ft = BoundaryWeights(spans, rval);
  for (int32_t x = 0; x < DstW; ++x) {
    // The weights of the span as PA2 adds them: whole pixels, the left one less the part
    // before its boundary, the right one's part up to its boundary.
    const int64_t weights = int64_t{rval} * (spans.TT[x + 1] - spans.TT[x]) - ft[x] + ft[x + 1];
    if (255 * weights + one / 2 < 255 * one) return true;
  }
  return false;
}

void PA2(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc) {
  if (NeedsWideAverage(Src.Width(), Dst.Width())) {
    RunPA2<int64_t>(Src, Dst, PProc);
  } else {
    RunPA2<int32_t>(Src, Dst, PProc);
  }
}

}  // namespace kestrune
