#pragma once

#include "platform/Bitmap.h"

namespace kestrune {

// The colour table that the file writers store for an indexed picture: its palette, or the
// grey ramp of its format when it has none, cut to the entries that the format can index
// and lengthened with black ones so that every index the pixels use names an entry.
TPalette WriterPalette(const TBitmap& Bitmap);

// The palette index of pixel x in row (pf4bit: high nibble first).
inline int PixelIndex(const uint8_t* row, int x, TPixelFormat format) {
  return format == pf8bit ? row[x] : (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
}

}  // namespace kestrune
