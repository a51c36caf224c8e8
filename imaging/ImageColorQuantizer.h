#pragma once

#include "platform/Bitmap.h"

namespace kestrune {

// Reduces a picture of any pixel format, in place, to a pf8bit picture with a palette of
// Colors entries, with error diffusion when Dither is set. Colors must be 16 or 256; any
// other value throws EKestruneError and leaves the bitmap untouched. Pumps messages as it goes.
void QuantizeColors(TBitmap& Bitmap, int Colors, bool Dither);

}  // namespace kestrune
