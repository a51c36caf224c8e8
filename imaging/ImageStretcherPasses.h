#pragma once
// The resize engine's inside: linear-light tables, progress, the horizontal passes and the
// transposition. For the engine's own sources and its tests; other units call Stretch.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "imaging/ImageStretcher.h"
#include "imaging/ImageTypes.h"
#include "platform/Bitmap.h"
#include "platform/ReusedMemory.h"

namespace kestrune {

// The linear light of each stored value, and the stored value of 4096 steps of linear light.
// Both depend on nothing else: built once for the process, on first use, from any thread.
using TLinearizeLUT = std::array<double, 256>;
using TGammaCorrectLUT = std::array<int32_t, 4096>;
const TLinearizeLUT& LinearizeTable();
const TGammaCorrectLUT& GammaCorrectTable();

// A table of Count entries for a pass: memory that cannot be had fails with the bytes asked.
template <typename T>
std::vector<T> PassTable(size_t Count) {
  try {
    return std::vector<T>(Count);
  } catch (const std::bad_alloc&) {
    ThrowOutOfMemory(Count * sizeof(T));
  }
}

// The value a pass reports after finishing unit K of the range First..Last: 0 to 50.
int32_t PassProgress(int32_t K, int32_t First, int32_t Last);

// The reports of one range of units, called as each unit finishes. A value equal to the one
// reported just before is left out, so that a pass over millions of rows reports about fifty
// times and not once a row. One thread.
class TPassReporter {
 public:
  TPassReporter(const TProgressProc& Proc, int32_t First, int32_t Last) : proc_(Proc), first_(First), last_(Last) {}
  void Done(int32_t K) {
    const int32_t value = PassProgress(K, first_, last_);
    if (value == reported_) return;
    reported_ = value;
    proc_(value);
  }

 private:
  const TProgressProc& proc_;
  int32_t first_;
  int32_t last_;
  int32_t reported_ = -1;
};

// A horizontal pass: Src and Dst are pf24bit of the same height, Dst already has the target
// width; every row of Dst is made from the same row of Src. LinearLight: reductions by area
// average or Lanczos work in linear light, otherwise on the stored values. PProc must not be
// empty; it gets 0 to 50.
using TResizePass = void (*)(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc);

void NearestResize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc);
// Dst must be wider than Src.
void LinearResize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc);
// Dst no wider than Src. PA1 averages in linear light, PA2 the stored values.
void PixelAverageResize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc);
void PA1(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc);
void PA2(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc);
// True when PA2's 21-bit weights of some destination pixel add up to less than a white span
// needs to stay white: 255 * weights + 2^20 below 255 * 2^21, more than half a level lost.
// PA2 then sums in 64 bits with 42-bit weights.
bool NeedsWideAverage(int32_t SrcW, int32_t DstW);
void Lanczos2Resize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc);
void Lanczos3Resize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc);
void Lanczos4Resize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc);
// LanczosResize1 reduces in linear light; LanczosResize2 works on the stored values.
void LanczosResize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc, int32_t WSize);
void LanczosResize1(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc, int32_t WSize);
void LanczosResize2(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc, int32_t WSize);

// Dst (Src.Height wide, at most Src.Width high) gets Src's columns as its rows.
void Transpose(const TBitmap& Src, TBitmap& Dst);
// Columns Column0..Column0 + Rows - 1 of Dst (at most Src.Width high) get Src's top Rows rows.
void TransposeInto(const TBitmap& Src, int32_t Rows, TBitmap& Dst, int32_t Column0);

// The pass of one 4-bit field of Method.
TResizePass SelectEnlargeMethod(int32_t Value);
TResizePass SelectReduceMethod(int32_t Value);

// Fails, before anything changes, when Stretch cannot make NewWidth x NewHeight of a
// picture Height high.
void CheckStretchSize(int32_t Height, int32_t NewWidth, int32_t NewHeight);
// Stretch after its first pass: Bitmap, the first pass's picture, becomes NewHeight high;
// PProc gets 50 to 100.
void StretchHeight(TBitmap& Bitmap, int32_t NewHeight, const TResizeOptions& Options, const TProgressProc& PProc);
// The same for the first pass's picture already transposed.
void StretchTransposed(TBitmap& Bitmap, int32_t NewHeight, const TResizeOptions& Options, const TProgressProc& PProc);

// A horizontal pass made ready once for rows of one width and then run on bands of rows:
// each row comes out as the pass over the whole picture makes it. No progress. One thread
// at a time calls Run; the pass itself may use the pool.
class TBandPass {
 public:
  virtual ~TBandPass() = default;
  // Src and Dst of the same height, of the widths the pass was made for.
  virtual void Run(const TBitmap& Src, TBitmap& Dst) const = 0;
};

// The first pass of Stretch from rows of SrcW pixels to DstW. A Lanczos pass whose weights
// would take more than a bounded table fails with EKestruneError.
std::unique_ptr<TBandPass> MakeFirstBandPass(int32_t SrcW, int32_t DstW, const TResizeOptions& Options);
// Lanczos with WSize lobes, its weights made once; null beyond the bounded table.
std::unique_ptr<TBandPass> MakeLanczosBandPass(int32_t SrcW, int32_t DstW, bool LinearLight, int32_t WSize);

}  // namespace kestrune
