#pragma once

#include <cstdint>

#include "platform/Bitmap.h"

namespace kestrune {

// Reduces a picture of any pixel format, in place, to a pf8bit picture with a palette of
// Colors entries, with error diffusion when Dither is set. Colors must be 16 or 256; any
// other value throws EKestruneError and leaves the bitmap untouched. Pumps messages as it goes.
void QuantizeColors(TBitmap& Bitmap, int Colors, bool Dither);

// What QuantizeColors holds at most beside the picture it reduces, for a picture of this
// size and format: its tables, a list of the distinct colours (as many as the pixels, or all
// 2^24), the 32-bit conversion of an indexed picture and the indexed result.
uint64_t QuantizerBytes(int32_t Width, int32_t Height, TPixelFormat Format);

}  // namespace kestrune
