// Lanczos resampling with 2, 3 or 4 lobes. The work is split by destination columns: a
// column's weights are computed once and applied down every row.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "imaging/ImageStretcherPasses.h"
#include "imaging/ParallelUtils.h"

namespace kestrune {
namespace {

constexpr double Pi = 3.141592653589793;
constexpr double FixedOne = 2097152;
constexpr int32_t FixedHalf = 1 << 20;
constexpr int32_t FixedMax = 255 << 21;

double Kernel(double d, int32_t lobes) {
  if (d <= -lobes || d >= lobes) return 0;
  if (d == 0) return 1;
  return (std::sin(Pi * d) / (Pi * d)) * (std::sin(Pi * d / lobes) / (Pi * d / lobes));
}

// The taps of destination column x: source pixels Lo..Hi and their kernel values.
struct TWindow {
  int32_t Lo;
  int32_t Hi;
  double Centre;
  bool Enlarge;
};

TWindow ColumnWindow(int32_t x, int32_t srcW, int32_t dstW, int32_t lobes, bool enlarge) {
  const double centre = (x + 0.5) * srcW / dstW - 0.5;
  if (enlarge) {
    return {static_cast<int32_t>(std::ceil(centre)) - lobes, static_cast<int32_t>(std::floor(centre)) + lobes, centre,
            true};
  }
  return {static_cast<int32_t>(std::ceil((x - lobes + 0.5) * srcW / dstW - 0.5)),
          static_cast<int32_t>(std::floor((x + lobes + 0.5) * srcW / dstW - 0.5)), centre, false};
}

double TapDistance(const TWindow& window, int32_t i, int32_t srcW, int32_t dstW) {
  return window.Enlarge ? i - window.Centre : (i - window.Centre) / srcW * dstW;
}

// The normalised kernel values of a window's taps, in tap order, and the source index of
// each tap limited to the row.
void ColumnTaps(const TWindow& window, int32_t srcW, int32_t dstW, int32_t lobes, std::vector<double>& weights,
                std::vector<int32_t>& indices) {
  const int32_t taps = window.Hi - window.Lo + 1;
  weights.resize(taps);
  indices.resize(taps);
  double sum = 0;
  for (int32_t i = window.Lo; i <= window.Hi; ++i) sum += Kernel(TapDistance(window, i, srcW, dstW), lobes);
  for (int32_t i = window.Lo; i <= window.Hi; ++i) {
    weights[i - window.Lo] = Kernel(TapDistance(window, i, srcW, dstW), lobes) * (1 / sum);
    indices[i - window.Lo] = std::clamp(i, 0, srcW - 1);
  }
}

struct TLanczosClosure {
  TProgressProc PProc;
  TGammaCorrectLUT GammaCorrectLUT;
  TLinearizeLUT LinearizeLUT;
  std::vector<uint8_t*> DPT;
  std::vector<const uint8_t*> SPT;
  int32_t WSize;
  bool Enlarge;
  TBitmap* Dst;
  const TBitmap* Src;
  int32_t Size;
};

void LanczosResize1Worker(const TLanczosClosure& c, int32_t first, int32_t last) {
  const int32_t srcW = c.Src->Width(), dstW = c.Dst->Width(), height = c.Dst->Height();
  std::vector<double> weights;
  std::vector<int32_t> indices;
  weights.reserve(c.Size);
  indices.reserve(c.Size);
  for (int32_t x = first; x <= last; ++x) {
    ColumnTaps(ColumnWindow(x, srcW, dstW, c.WSize, false), srcW, dstW, c.WSize, weights, indices);
    const auto taps = static_cast<int32_t>(weights.size());
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* src = c.SPT[y];
      uint8_t* dst = c.DPT[y] + 3 * x;
      for (int ch = 0; ch < 3; ++ch) {
        double acc = 0;
        for (int32_t t = 0; t < taps; ++t) acc += c.LinearizeLUT[src[3 * indices[t] + ch]] * weights[t];
        const auto v = std::clamp(static_cast<int32_t>(acc * 4095 + 0.5), 0, 4095);
        dst[ch] = static_cast<uint8_t>(c.GammaCorrectLUT[v]);
      }
    }
    c.PProc(PassProgress(x, first, last));
  }
}

void LanczosResize2Worker(const TLanczosClosure& c, int32_t first, int32_t last) {
  const int32_t srcW = c.Src->Width(), dstW = c.Dst->Width(), height = c.Dst->Height();
  std::vector<double> kernel;
  std::vector<int32_t> weights, indices;
  weights.reserve(c.Size);
  indices.reserve(c.Size);
  for (int32_t x = first; x <= last; ++x) {
    ColumnTaps(ColumnWindow(x, srcW, dstW, c.WSize, c.Enlarge), srcW, dstW, c.WSize, kernel, indices);
    const auto taps = static_cast<int32_t>(kernel.size());
    weights.resize(taps);
    for (int32_t t = 0; t < taps; ++t) weights[t] = static_cast<int32_t>(std::floor(kernel[t] * FixedOne + 0.5));
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* src = c.SPT[y];
      uint8_t* dst = c.DPT[y] + 3 * x;
      for (int ch = 0; ch < 3; ++ch) {
        int32_t acc = 0;
        for (int32_t t = 0; t < taps; ++t) acc += src[3 * indices[t] + ch] * weights[t];
        dst[ch] = static_cast<uint8_t>(std::clamp(acc + FixedHalf, 0, FixedMax) >> 21);
      }
    }
    c.PProc(PassProgress(x, first, last));
  }
}

std::shared_ptr<TLanczosClosure> MakeClosure(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc,
                                             int32_t WSize, bool enlarge) {
  auto closure = std::make_shared<TLanczosClosure>();
  closure->PProc = PProc;
  closure->WSize = WSize;
  closure->Dst = &Dst;
  closure->Src = &Src;
  PProc(ProgressOffset());
  closure->Enlarge = enlarge;
  closure->SPT.resize(Src.Height());
  closure->DPT.resize(Dst.Height());
  for (int32_t y = 0; y < Src.Height(); ++y) {
    closure->SPT[y] = Src.ScanLine(y);
    closure->DPT[y] = Dst.ScanLine(y);
  }
  closure->Size = closure->Enlarge
                      ? 2 * WSize + 3
                      : static_cast<int32_t>(std::ceil(WSize * 2.0 * Src.Width() / Dst.Width())) + 3;
  return closure;
}

}  // namespace

void Lanczos2Resize(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc) { LanczosResize(Src, Dst, PProc, 2); }
void Lanczos3Resize(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc) { LanczosResize(Src, Dst, PProc, 3); }
void Lanczos4Resize(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc) { LanczosResize(Src, Dst, PProc, 4); }

void LanczosResize(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc, int32_t WSize) {
  if (Dst.Width() < Src.Width() && LinearizedReductionFlag() == 1) {
    LanczosResize1(Src, Dst, PProc, WSize);
  } else {
    LanczosResize2(Src, Dst, PProc, WSize);
  }
}

void LanczosResize1(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc, int32_t WSize) {
  // Linear light is for reductions alone: this variant always takes the reducing window.
  const auto closure = MakeClosure(Src, Dst, PProc, WSize, false);
  closure->LinearizeLUT = MakeLinearizeLUT();
  closure->GammaCorrectLUT = MakeGammaCorrectLUT();
  ParallelFor(0, Dst.Width() - 1, [closure](int32_t first, int32_t last) { LanczosResize1Worker(*closure, first, last); });
}

void LanczosResize2(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc, int32_t WSize) {
  const auto closure = MakeClosure(Src, Dst, PProc, WSize, Dst.Width() > Src.Width());
  ParallelFor(0, Dst.Width() - 1, [closure](int32_t first, int32_t last) { LanczosResize2Worker(*closure, first, last); });
}

}  // namespace kestrune
