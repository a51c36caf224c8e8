#pragma once
// The resize engine's inside: module state, linear-light tables, the horizontal passes
// and the transposition. For the engine's own sources and its tests; other units call
// Stretch.

#include <array>
#include <cstdint>

#include "imaging/ImageTypes.h"
#include "platform/Bitmap.h"

namespace kestrune {

int32_t LinearizedReductionFlag();
int32_t ProgressOffset();

// The linear light of each stored value, and the stored value of 4096 steps of linear light.
using TLinearizeLUT = std::array<double, 256>;
using TGammaCorrectLUT = std::array<int32_t, 4096>;
TLinearizeLUT MakeLinearizeLUT();
TGammaCorrectLUT MakeGammaCorrectLUT();

// The value a pass reports after finishing unit K of the range First..Last.
int32_t PassProgress(int32_t K, int32_t First, int32_t Last);

// A horizontal pass: Src and Dst are pf24bit of the same height, Dst already has the target
// width; every row of Dst is made from the same row of Src. PProc must not be empty.
using TResizePass = void (*)(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc);

void NearestResize(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc);
// Dst must be wider than Src.
void LinearResize(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc);
// Dst no wider than Src. PA1 averages in linear light, PA2 the stored values.
void PixelAverageResize(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc);
void PA1(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc);
void PA2(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc);
void Lanczos2Resize(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc);
void Lanczos3Resize(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc);
void Lanczos4Resize(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc);
// LanczosResize1 reduces in linear light; LanczosResize2 works on the stored values.
void LanczosResize(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc, int32_t WSize);
void LanczosResize1(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc, int32_t WSize);
void LanczosResize2(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc, int32_t WSize);

// Dst (Src.Height wide, at most Src.Width high) gets Src's columns as its rows.
void Transpose(const TBitmap& Src, TBitmap& Dst);

// The pass of one 4-bit field of Method.
TResizePass SelectEnlargeMethod(int32_t Value);
TResizePass SelectReduceMethod(int32_t Value);

}  // namespace kestrune
