#pragma once

#include <cstdint>

#include "imaging/ImageTypes.h"
#include "platform/Bitmap.h"

namespace kestrune {

// How Stretch resizes. Method: bits 0-3 choose the enlarging method, bits 4-7 the reducing
// method (1 nearest neighbour, 2 linear / area average, 3-5 Lanczos with 2-4 lobes, anything
// else Lanczos 3). LinearizedReduction: area-average and Lanczos reductions work in linear
// light, otherwise on the stored values.
struct TResizeOptions {
  int32_t Method = 0x24;
  bool LinearizedReduction = true;
};

// Resizes Bitmap in place to NewWidth x NewHeight, 24 bits per pixel, without palette.
// A null or empty bitmap is left alone. A size below 1, or one beyond the pixel limit,
// throws EKestruneError before anything changes. PProc may be empty.
void Stretch(TBitmap* Bitmap, int32_t NewWidth, int32_t NewHeight, const TResizeOptions& Options,
             const TProgressProc& PProc);

}  // namespace kestrune
