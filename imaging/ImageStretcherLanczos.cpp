// Lanczos resampling with 2, 3 or 4 lobes. The work is split by destination columns: a
// column's weights are computed once and applied down every row. The weights are made a
// block of columns at a time, and a column with more taps than a block holds (a reduction of
// millions of pixels to a few) is summed a part of its taps at a time, so that the memory of
// a pass stays the same whatever the length of the source.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "imaging/ImageStretcherKernel.h"
#include "imaging/ImageStretcherPasses.h"
#include "platform/ParallelUtils.h"
#include "platform/ReusedMemory.h"

namespace kestrune {
namespace {

constexpr double Pi = 3.141592653589793;
constexpr double FixedOne = 2097152;

// The most taps of one block of columns, and of one part of a longer column.
constexpr int32_t BlockTaps = 1 << 17;
// Columns are finished a block at a time, down every row, then reported one by one.
constexpr int32_t ReportColumns = 256;

double Kernel(double d, int32_t lobes) {
  if (d <= -lobes || d >= lobes) return 0;
  if (d == 0) return 1;
  return (std::sin(Pi * d) / (Pi * d)) * (std::sin(Pi * d / lobes) / (Pi * d / lobes));
}

// The taps of destination column x: source pixels Lo..Hi. A reduction to one pixel with four
// lobes has 2^31 taps, so the count takes 64 bits.
struct TWindow {
  int64_t Lo;
  int64_t Hi;
  double Centre;
  bool Enlarge;
  int64_t Count() const { return Hi - Lo + 1; }
};

TWindow ColumnWindow(int32_t x, int32_t srcW, int32_t dstW, int32_t lobes, bool enlarge) {
  const double centre = (x + 0.5) * srcW / dstW - 0.5;
  if (enlarge) {
    return {static_cast<int64_t>(std::ceil(centre)) - lobes, static_cast<int64_t>(std::floor(centre)) + lobes, centre,
            true};
  }
  return {static_cast<int64_t>(std::ceil((x - lobes + 0.5) * srcW / dstW - 0.5)),
          static_cast<int64_t>(std::floor((x + lobes + 0.5) * srcW / dstW - 0.5)), centre, false};
}

struct TLanczosClosure {
  TProgressProc PProc;
  int32_t WSize;
  bool Enlarge;
  int32_t SrcW;
  int32_t DstW;
  TBitmap* Dst;
  const TBitmap* Src;
  // Set by the first chunk that fails, so that the others stop at their next block.
  std::atomic<bool> Failed{false};

  TWindow Window(int32_t x) const { return ColumnWindow(x, SrcW, DstW, WSize, Enlarge); }

  // Kernel values of the window's taps From..From + Count - 1, on all threads.
  void KernelValues(const TWindow& window, int64_t from, int32_t count, double* values) const {
    const int32_t srcW = SrcW, dstW = DstW;
    ParallelForPixels(0, count - 1, count, [&](int32_t first, int32_t last) {
      for (int32_t k = first; k <= last; ++k) {
        const auto i = static_cast<double>(window.Lo + from + k);
        values[k] = Kernel(window.Enlarge ? i - window.Centre : (i - window.Centre) / srcW * dstW, WSize);
      }
    });
  }

  // Appends to Taps, as one column, the kernel values of the window's taps From..From +
  // Count - 1, and returns where they are; taps beyond an edge read the edge pixel.
  double* AppendColumn(TTapTable<double>& taps, const TWindow& window, int64_t from, int32_t count) const {
    const size_t start = taps.Weight.size();
    taps.Weight.resize(start + count);
    KernelValues(window, from, count, taps.Weight.data() + start);
    taps.EndColumn(static_cast<int32_t>(window.Lo + from));
    return taps.Weight.data() + start;
  }

  // Appends column x's weights to Taps.
  void AddColumn(TTapTable<double>& taps, int32_t x) const {
    const TWindow window = Window(x);
    const auto count = static_cast<int32_t>(window.Count());
    double* const weight = AppendColumn(taps, window, 0, count);
    double sum = 0;
    for (int32_t k = 0; k < count; ++k) sum += weight[k];
    Normalise(weight, count, sum);
  }

  // The sum of a window's kernel values in tap order, made a part at a time in Part.
  double KernelSum(const TWindow& window, std::vector<double>& part) const {
    double sum = 0;
    for (int64_t from = 0; from < window.Count(); from += BlockTaps) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(BlockTaps, window.Count() - from));
      part.resize(count);
      KernelValues(window, from, count, part.data());
      for (int32_t k = 0; k < count; ++k) sum += part[k];
    }
    return sum;
  }

  // Taps holds taps From..From + Count - 1 of column x's window afterwards, as its one
  // column, normalised by the window's Sum.
  void PartOfColumn(TTapTable<double>& taps, int32_t x, const TWindow& window, int64_t from, int32_t count,
                    double sum) const {
    taps.Restart(x);
    Normalise(AppendColumn(taps, window, from, count), count, sum);
  }

  static void Normalise(double* weight, int32_t count, double sum) {
    for (int32_t k = 0; k < count; ++k) weight[k] = weight[k] * (1 / sum);
  }

  bool Stopped() const { return Failed.load(std::memory_order_relaxed); }

  // Row group of the eight rows from Top on.
  TRowGroup Group(int32_t top) const {
    const int32_t height = Dst->Height();
    TRowGroup group{};
    group.Rows = std::min(GroupRows, height - top);
    for (int32_t r = 0; r < group.Rows; ++r) {
      group.Src[r] = Src->ScanLine(top + r);
      group.Dst[r] = Dst->ScanLine(top + r);
      if (top + GroupRows + r < height) group.Next[r] = Src->ScanLine(top + GroupRows + r);
    }
    return group;
  }

  int32_t Groups() const { return (Dst->Height() + GroupRows - 1) / GroupRows; }
};

// LanczosResize1: double weights, sums in linear light.
struct TLinearLightVariant {
  using TWeight = double;
  TLinearLightSums Sums;

  static double Weight(double w) { return w; }
  void Sum(const TRowGroup& group, const TTapTable<double>& taps, int32_t first, int32_t last) const {
    SumLinearLight(group, taps, first, last, Sums);
  }
  void Add(const TRowGroup& group, const TTapTable<double>& taps, TCarry<double>& carry) const {
    AddLinearLight(group, taps, carry, Sums);
  }
  void Store(const TRowGroup& group, int32_t x, const TCarry<double>& carry) const {
    StoreLinearLight(group, x, carry, Sums);
  }
};

// LanczosResize2: 21-bit weights, sums of the stored values.
struct TStoredValueVariant {
  using TWeight = int32_t;

  static int32_t Weight(double w) { return static_cast<int32_t>(std::floor(w * FixedOne + 0.5)); }
  void Sum(const TRowGroup& group, const TTapTable<int32_t>& taps, int32_t first, int32_t last) const {
    SumStoredValues(group, taps, first, last);
  }
  void Add(const TRowGroup& group, const TTapTable<int32_t>& taps, TCarry<int32_t>& carry) const {
    AddStoredValues(group, taps, carry);
  }
  void Store(const TRowGroup& group, int32_t x, const TCarry<int32_t>& carry) const {
    StoreStoredValues(group, x, carry);
  }
};

// The memory of one chunk, all of it taken before its first column, so that an allocation
// that fails ends the pass before any work.
template <typename TWeight>
struct TChunkTables {
  TTapTable<double> Kernel;
  TTapTable<TWeight> Taps;  // unused for double weights, which stay in Kernel
  std::vector<TCarry<TWeight>> Carries;  // one per row group, for columns of many taps

  TChunkTables(const TLanczosClosure& c, bool longColumns) {
    const size_t columns = ReportColumns;
    size_t bytes = TTapTable<double>::Bytes(columns, BlockTaps);
    if constexpr (!std::is_same_v<TWeight, double>) bytes += TTapTable<TWeight>::Bytes(columns, BlockTaps);
    if (longColumns) bytes += size_t(c.Groups()) * sizeof(TCarry<TWeight>);
    try {
      Kernel.Limit = c.SrcW - 1;
      Kernel.Reserve(columns, BlockTaps);
      if constexpr (!std::is_same_v<TWeight, double>) Taps.Reserve(columns, BlockTaps);
      if (longColumns) Carries.resize(size_t(c.Groups()));
    } catch (const std::bad_alloc&) {
      ThrowOutOfMemory(bytes);
    }
  }

  // The weights of Kernel as the variant sums them.
  template <typename TVariant>
  const TTapTable<TWeight>& Weights() {
    if constexpr (std::is_same_v<TWeight, double>) {
      return Kernel;
    } else {
      Taps.CopyWith(Kernel, TVariant::Weight);
      return Taps;
    }
  }
};

// Columns First.. that make one block: at most ReportColumns, BlockTaps taps in all. Returns
// the last; none (First - 1) when column First alone has more taps than a block.
int32_t BlockEnd(const TLanczosClosure& c, int32_t first, int32_t last) {
  int64_t taps = 0;
  int32_t x = first;
  for (; x <= last && x < first + ReportColumns; ++x) {
    taps += c.Window(x).Count();
    if (taps > BlockTaps) break;
  }
  return x - 1;
}

// Columns First..Last, each with its taps made at once, down every row.
template <typename TVariant>
void RunBlock(const TLanczosClosure& c, const TVariant& variant, TChunkTables<typename TVariant::TWeight>& tables,
              int32_t first, int32_t last) {
  tables.Kernel.Restart(first);
  for (int32_t x = first; x <= last; ++x) c.AddColumn(tables.Kernel, x);
  const auto& taps = tables.template Weights<TVariant>();
  for (int32_t g = 0; g < c.Groups() && !c.Stopped(); ++g) variant.Sum(c.Group(g * GroupRows), taps, first, last);
}

// Column x of more taps than a block holds: its kernel sum first, then its taps a part at a
// time, each part added to the sums of every row.
template <typename TVariant>
void RunLongColumn(const TLanczosClosure& c, const TVariant& variant, TChunkTables<typename TVariant::TWeight>& tables,
                   int32_t x) {
  const TWindow window = c.Window(x);
  const double sum = c.KernelSum(window, tables.Kernel.Weight);
  std::fill(tables.Carries.begin(), tables.Carries.end(), TCarry<typename TVariant::TWeight>());
  for (int64_t from = 0; from < window.Count(); from += BlockTaps) {
    if (c.Stopped()) return;
    const auto count = static_cast<int32_t>(std::min<int64_t>(BlockTaps, window.Count() - from));
    c.PartOfColumn(tables.Kernel, x, window, from, count, sum);
    const auto& taps = tables.template Weights<TVariant>();
    for (int32_t g = 0; g < c.Groups(); ++g) variant.Add(c.Group(g * GroupRows), taps, tables.Carries[size_t(g)]);
  }
  for (int32_t g = 0; g < c.Groups(); ++g) variant.Store(c.Group(g * GroupRows), x, tables.Carries[size_t(g)]);
}

// The chunk of destination columns First..Last, reported column by column.
template <typename TVariant>
void RunChunk(TLanczosClosure& c, const TVariant& variant, int32_t first, int32_t last) {
  if (first > last) return;
  try {
    int64_t widest = 0;
    for (int32_t x = first; x <= last; ++x) widest = std::max(widest, c.Window(x).Count());
    TChunkTables<typename TVariant::TWeight> tables(c, widest > BlockTaps);
    TPassReporter reporter(c.PProc, first, last);
    for (int32_t x = first; x <= last && !c.Stopped();) {
      int32_t end = BlockEnd(c, x, last);
      if (end < x) {
        end = x;
        RunLongColumn(c, variant, tables, x);
      } else {
        RunBlock(c, variant, tables, x, end);
      }
      for (; x <= end; ++x) reporter.Done(x);
    }
  } catch (...) {
    c.Failed = true;
    throw;
  }
}

std::shared_ptr<TLanczosClosure> MakeClosure(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc,
                                             int32_t WSize, bool enlarge) {
  auto closure = std::make_shared<TLanczosClosure>();
  closure->PProc = PProc;
  closure->WSize = WSize;
  closure->SrcW = Src.Width();
  closure->DstW = Dst.Width();
  closure->Dst = &Dst;
  closure->Src = &Src;
  PProc(0);
  closure->Enlarge = enlarge;
  return closure;
}

// The most taps that a band pass keeps for all its columns.
constexpr int64_t BandPassTaps = int64_t{1} << 22;

// Every column's weights made once, in blocks as a pass makes them, then summed for each
// band of rows: a column's weights depend on nothing but the widths, so each row comes out
// as the pass over the whole picture makes it.
template <typename TVariant>
class TLanczosBandPass final : public TBandPass {
 public:
  using TWeight = typename TVariant::TWeight;

  TLanczosBandPass(int32_t srcW, int32_t dstW, int32_t wSize, bool enlarge, TVariant variant)
      : variant_(variant), srcW_(srcW), dstW_(dstW), wSize_(wSize), enlarge_(enlarge) {}

  // False when some column has more taps than a block, or all more than the table keeps.
  bool MakeWeights() {
    TLanczosClosure c;
    Describe(c);
    TTapTable<double> kernel;
    kernel.Limit = srcW_ - 1;
    int64_t taps = 0;
    for (int32_t x = 0; x < dstW_;) {
      const int32_t end = BlockEnd(c, x, dstW_ - 1);
      if (end < x) return false;
      kernel.Restart(x);
      for (int32_t column = x; column <= end; ++column) c.AddColumn(kernel, column);
      taps += int64_t(kernel.Weight.size());
      if (taps > BandPassTaps) return false;
      blocks_.push_back(AsWeights(kernel));
      lastColumns_.push_back(end);
      x = end + 1;
    }
    return true;
  }

  void Run(const TBitmap& Src, TBitmap& Dst) const override {
    TLanczosClosure c;
    Describe(c);
    c.Src = &Src;
    c.Dst = &Dst;
    ParallelFor(0, static_cast<int32_t>(blocks_.size()) - 1, [&](int32_t first, int32_t last) {
      for (int32_t b = first; b <= last; ++b) {
        const TTapTable<TWeight>& taps = blocks_[size_t(b)];
        for (int32_t g = 0; g < c.Groups(); ++g) variant_.Sum(c.Group(g * GroupRows), taps, taps.Column0, lastColumns_[size_t(b)]);
      }
    });
  }

 private:
  void Describe(TLanczosClosure& c) const {
    c.WSize = wSize_;
    c.Enlarge = enlarge_;
    c.SrcW = srcW_;
    c.DstW = dstW_;
  }

  static TTapTable<TWeight> AsWeights(const TTapTable<double>& kernel) {
    TTapTable<TWeight> weights;
    if constexpr (std::is_same_v<TWeight, double>) {
      weights = kernel;
    } else {
      weights.CopyWith(kernel, TVariant::Weight);
    }
    return weights;
  }

  TVariant variant_;
  int32_t srcW_, dstW_, wSize_;
  bool enlarge_;
  std::vector<TTapTable<TWeight>> blocks_;
  std::vector<int32_t> lastColumns_;
};

template <typename TVariant>
std::unique_ptr<TBandPass> MadeBandPass(std::unique_ptr<TLanczosBandPass<TVariant>> pass) {
  if (!pass->MakeWeights()) return nullptr;
  return pass;
}

}  // namespace

void Lanczos2Resize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc) {
  LanczosResize(Src, Dst, LinearLight, PProc, 2);
}
void Lanczos3Resize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc) {
  LanczosResize(Src, Dst, LinearLight, PProc, 3);
}
void Lanczos4Resize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc) {
  LanczosResize(Src, Dst, LinearLight, PProc, 4);
}

void LanczosResize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc, int32_t WSize) {
  if (Dst.Width() < Src.Width() && LinearLight) {
    LanczosResize1(Src, Dst, PProc, WSize);
  } else {
    LanczosResize2(Src, Dst, PProc, WSize);
  }
}

std::unique_ptr<TBandPass> MakeLanczosBandPass(int32_t SrcW, int32_t DstW, bool LinearLight, int32_t WSize) {
  // The choices of LanczosResize and of its two variants.
  if (DstW < SrcW && LinearLight) {
    return MadeBandPass(std::make_unique<TLanczosBandPass<TLinearLightVariant>>(
        SrcW, DstW, WSize, false, TLinearLightVariant{{&LinearizeTable(), &GammaCorrectTable()}}));
  }
  return MadeBandPass(
      std::make_unique<TLanczosBandPass<TStoredValueVariant>>(SrcW, DstW, WSize, DstW > SrcW, TStoredValueVariant()));
}

void LanczosResize1(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc, int32_t WSize) {
  // Linear light is for reductions alone: this variant always takes the reducing window.
  const auto closure = MakeClosure(Src, Dst, PProc, WSize, false);
  const TLinearLightVariant variant{{&LinearizeTable(), &GammaCorrectTable()}};
  ParallelFor(0, Dst.Width() - 1, [closure, variant](int32_t first, int32_t last) {
    RunChunk(*closure, variant, first, last);
  });
}

void LanczosResize2(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc, int32_t WSize) {
  const auto closure = MakeClosure(Src, Dst, PProc, WSize, Dst.Width() > Src.Width());
  ParallelFor(0, Dst.Width() - 1, [closure](int32_t first, int32_t last) {
    RunChunk(*closure, TStoredValueVariant(), first, last);
  });
}

}  // namespace kestrune
