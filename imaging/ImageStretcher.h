#pragma once

#include <cstdint>

#include "imaging/ImageTypes.h"
#include "platform/Bitmap.h"

namespace kestrune {

// 1: area-average and Lanczos reductions work in linear light; any other value: on the
// stored values. Set before every resize; starts at 1.
void SetLinearizedReductionFlag(int32_t Value);

// Added to every progress value that a pass reports (0 in the first pass, 50 in the second).
void SetProgressOffset(int32_t Value);

// Resizes Bitmap in place to NewWidth x NewHeight, 24 bits per pixel, without palette.
// Method: bits 0-3 choose the enlarging method, bits 4-7 the reducing method (1 nearest
// neighbour, 2 linear / area average, 3-5 Lanczos with 2-4 lobes, anything else Lanczos 3).
// A null or empty bitmap is left alone. A size below 1, or one beyond the pixel limit,
// throws EKestruneError before anything changes. PProc may be empty.
void Stretch(TBitmap* Bitmap, int32_t NewWidth, int32_t NewHeight, int32_t Method, const TProgressProc& PProc);

}  // namespace kestrune
