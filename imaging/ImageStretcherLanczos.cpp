// Lanczos resampling with 2, 3 or 4 lobes. The work is split by destination columns: a
// column's weights are computed once and applied down every row.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "imaging/ImageStretcherKernel.h"
#include "imaging/ImageStretcherPasses.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace {

constexpr double Pi = 3.141592653589793;
constexpr double FixedOne = 2097152;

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

// The normalised kernel values of column x's taps, in rising order; taps beyond an edge read
// the edge pixel.
void AddColumnTaps(TTapTable<double>& taps, int32_t x, int32_t srcW, int32_t dstW, int32_t lobes, bool enlarge) {
  const TWindow window = ColumnWindow(x, srcW, dstW, lobes, enlarge);
  const size_t start = taps.Weight.size();
  const int32_t count = window.Hi - window.Lo + 1;
  taps.Weight.resize(start + count);
  double* const weight = taps.Weight.data() + start;
  // The column of a long reduction has millions of taps: their values on all threads, the
  // sum in tap order here.
  ParallelForPixels(0, count - 1, count, [&](int32_t first, int32_t last) {
    for (int32_t k = first; k <= last; ++k) weight[k] = Kernel(TapDistance(window, window.Lo + k, srcW, dstW), lobes);
  });
  double sum = 0;
  for (int32_t k = 0; k < count; ++k) sum += weight[k];
  for (int32_t k = 0; k < count; ++k) weight[k] = weight[k] * (1 / sum);
  taps.EndColumn(window.Lo);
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

// Columns are finished a block at a time, down every row, then reported one by one.
constexpr int32_t ReportColumns = 256;

TTapTable<double> ChunkTaps(const TLanczosClosure& c, int32_t first, int32_t last) {
  TTapTable<double> taps;
  taps.Column0 = first;
  taps.Limit = c.Src->Width() - 1;
  taps.Weight.reserve(size_t(last - first + 1) * c.Size);
  for (int32_t x = first; x <= last; ++x) AddColumnTaps(taps, x, c.Src->Width(), c.Dst->Width(), c.WSize, c.Enlarge);
  return taps;
}

template <typename TSum>
void RunColumns(const TLanczosClosure& c, int32_t first, int32_t last, TSum sum) {
  const auto height = static_cast<int32_t>(c.DPT.size());
  for (int32_t block = first; block <= last; block += ReportColumns) {
    const int32_t blockLast = std::min(last, block + ReportColumns - 1);
    for (int32_t top = 0; top < height; top += GroupRows) {
      TRowGroup group{};
      group.Rows = std::min(GroupRows, height - top);
      for (int32_t r = 0; r < group.Rows; ++r) {
        group.Src[r] = c.SPT[top + r];
        group.Dst[r] = c.DPT[top + r];
        if (top + GroupRows + r < height) group.Next[r] = c.SPT[top + GroupRows + r];
      }
      sum(group, block, blockLast);
    }
    for (int32_t x = block; x <= blockLast; ++x) c.PProc(PassProgress(x, first, last));
  }
}

void LanczosResize1Worker(const TLanczosClosure& c, int32_t first, int32_t last) {
  if (first > last) return;
  const TTapTable<double> taps = ChunkTaps(c, first, last);
  const TLinearLightSums sums{&c.LinearizeLUT, &c.GammaCorrectLUT};
  RunColumns(c, first, last, [&](const TRowGroup& group, int32_t from, int32_t to) {
    SumLinearLight(group, taps, from, to, sums);
  });
}

void LanczosResize2Worker(const TLanczosClosure& c, int32_t first, int32_t last) {
  if (first > last) return;
  const TTapTable<double> kernel = ChunkTaps(c, first, last);
  const TTapTable<int32_t> taps = kernel.WithWeights<int32_t>(
      [](double w) { return static_cast<int32_t>(std::floor(w * FixedOne + 0.5)); });
  RunColumns(c, first, last, [&](const TRowGroup& group, int32_t from, int32_t to) {
    SumStoredValues(group, taps, from, to);
  });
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
