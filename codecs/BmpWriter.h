#pragma once

#include "codecs/WriteProgress.h"
#include "platform/AtomicFile.h"
#include "platform/Bitmap.h"

namespace kestrune {

// The picture as a BMP file in its own pixel format (4, 8, 24 or 32 bits per pixel):
// file header, 40-byte info header, the colour table of an indexed picture, rows from the
// bottom up padded to 4 bytes.
// Progress is told of the rows written.
void WriteBmp(const TBitmap& Bitmap, TAtomicFile& File, const TWriteProgress& Progress = {});

}  // namespace kestrune
